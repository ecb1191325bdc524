#pragma once
/* The face finder module (libkorvessa-faces.so): OpenCV's frontal-face cascade and dlib's
 * 68-point landmarks behind plain C types. The studio loads it when a look first asks for faces,
 * so that neither library is in memory before. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVFACES_POINTS 68

typedef struct kvfaces kvfaces;

typedef struct kvfaces_face {
    /* The box in parts of the picture's width and height. */
    double x, y, width, height;
    /* 0, or KVFACES_POINTS landmarks in the picture's pixels. */
    int point_count;
    double points[KVFACES_POINTS][2];
} kvfaces_face;

/* Told why a model file did not load. */
typedef void (*kvfaces_report)(const char* message);

/* Models are read when first needed; the landmark model once a process. */
kvfaces* kvfaces_open(const char* cascade_path, const char* landmarks_path, kvfaces_report report);
/* A picture of 1 (grey) or 4 (BGRA) bytes a pixel: the faces written (at most capacity), or -1
 * when the cascade cannot be loaded. */
int kvfaces_find(kvfaces* finder, const uint8_t* pixels, int width, int height, size_t bytes_per_row,
                 int bytes_per_pixel, int with_landmarks, kvfaces_face* faces, int capacity);
void kvfaces_close(kvfaces* finder);

#ifdef __cplusplus
}
#endif
