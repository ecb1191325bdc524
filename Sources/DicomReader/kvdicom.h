/* The DICOM reader's function interface: folders of DICOM files become studies of ordered
 * series; an opened series hands out decoded frames, its picture facts, slice locations and
 * header listings. Handles are opaque; structures are provided by the caller and filled whole.
 * No exception crosses this boundary and nothing is logged. */
#ifndef KORVESSA_KVDICOM_H
#define KORVESSA_KVDICOM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvdicom_study kvdicom_study;
typedef struct kvdicom_series kvdicom_series;

/* One series of a study (232 bytes; the player reads it at these offsets). */
typedef struct kvdicom_series_entry {
    char uid[72];          /* Series Instance UID of the first file; empty when none */
    char modality[16];
    char description[128]; /* or the folder / file name when the series has none */
    int32_t frames;        /* summed over the files */
    int32_t columns;
    int32_t rows;
    int32_t files;
} kvdicom_series_entry;

/* The facts of an opened series (296 bytes), fixed when it opens. */
typedef struct kvdicom_series_info {
    int32_t frames;
    int32_t columns;
    int32_t rows;
    int32_t colour;         /* 0: 16-bit stored grey samples; 1: BGRA */
    int32_t stored_mask;    /* 2^bits stored - 1, 65535 for 16 bits and for colour */
    int32_t sign_bit;       /* 2^(bits stored - 1) for signed samples, else 0 */
    double slope;
    double intercept;
    int32_t has_window;
    int32_t reserved0;
    double window_center;
    double window_width;
    double auto_center;     /* from the sampled frame's histogram, rescaled units */
    double auto_width;      /* at least 1 */
    double min_value;
    double max_value;
    int32_t inverted;       /* MONOCHROME1: low values are shown bright */
    int32_t reserved1;
    double frame_rate;      /* 0 when the file gives none */
    char modality[16];
    char description[128];
    int32_t spacing_kind;   /* 0 none, 1 calibrated in the patient, 2 at the detector */
    int32_t reserved2;
    double row_spacing;     /* millimetres */
    double column_spacing;
    double slice_thickness;
    double slice_spacing;
} kvdicom_series_info;

/* 1 for a regular file with the "DICM" marker at byte 128 or a .dcm/.dic/.dicom name. */
int32_t kvdicom_looks_like_dicom(const char* path);

/* Scans a folder (recursively) or one file; null when nothing usable was found. */
kvdicom_study* kvdicom_scan(const char* path);
/* The same; `unreadable`, when not null, receives how many files could not be read at all
 * (sequences nested deeper than the reader follows, or a file that brought its worker down). */
kvdicom_study* kvdicom_scan_counted(const char* path, int32_t* unreadable);
int32_t kvdicom_study_series_count(const kvdicom_study* study);
/* Zeroes the entry, then fills it when the index is valid. */
void kvdicom_study_series(const kvdicom_study* study, int32_t index, kvdicom_series_entry* entry);
void kvdicom_study_free(kvdicom_study* study);

/* Opens one series; on failure null and a message in `error` (cut to error_size - 1 bytes).
 * The series stays usable after its study is freed. */
kvdicom_series* kvdicom_open(const kvdicom_study* study, int32_t index, char* error, size_t error_size);
/* Copies the series facts; zeroes the structure for a null series. */
void kvdicom_info_get(const kvdicom_series* series, kvdicom_series_info* info);
/* Copies one frame (columns x rows x 2 bytes for grey, x 4 for colour); 0 on any failure. */
size_t kvdicom_read_frame(kvdicom_series* series, int32_t frame, void* destination, size_t capacity);
/* 1 and the slice location in millimetres when known, else 0 with the output untouched. */
int32_t kvdicom_frame_location(const kvdicom_series* series, int32_t frame, double* location);
/* Window preset 0..7 (name, centre, width in rescaled units); 0 for any other index. */
int32_t kvdicom_preset(int32_t index, const char** name, double* center, double* width);
/* Header listing of the file holding the frame; returns its full length (copy cut to fit). */
size_t kvdicom_dump(const kvdicom_series* series, int32_t frame, char* destination, size_t capacity);
void kvdicom_close(kvdicom_series* series);

/* Called, on a thread of the reader's, when its worker program ended by itself (event 0: it was
 * reaped and is started again after a pause) and when it runs again (event 1). A null observer
 * stops the calls; the call that sets one returns after any call to the previous one. */
void kvdicom_set_worker_observer(void (*observer)(int32_t event, void* context), void* context);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The player reads these structures at fixed offsets. */
#ifdef __cplusplus
#define KVDICOM_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define KVDICOM_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
KVDICOM_STATIC_ASSERT(sizeof(kvdicom_series_entry) == 232, "series entry is 232 bytes");
KVDICOM_STATIC_ASSERT(offsetof(kvdicom_series_entry, frames) == 216, "entry frames at 216");
KVDICOM_STATIC_ASSERT(offsetof(kvdicom_series_entry, files) == 228, "entry files at 228");
KVDICOM_STATIC_ASSERT(sizeof(kvdicom_series_info) == 296, "series info is 296 bytes");
KVDICOM_STATIC_ASSERT(offsetof(kvdicom_series_info, slope) == 24, "info slope at 24");
KVDICOM_STATIC_ASSERT(offsetof(kvdicom_series_info, window_center) == 48, "info window at 48");
KVDICOM_STATIC_ASSERT(offsetof(kvdicom_series_info, inverted) == 96, "info inverted at 96");
KVDICOM_STATIC_ASSERT(offsetof(kvdicom_series_info, modality) == 112, "info modality at 112");
KVDICOM_STATIC_ASSERT(offsetof(kvdicom_series_info, spacing_kind) == 256, "info spacing kind at 256");
KVDICOM_STATIC_ASSERT(offsetof(kvdicom_series_info, slice_spacing) == 288, "info slice spacing at 288");
#undef KVDICOM_STATIC_ASSERT

#endif
