#pragma once
// DICOM files made for the tests with the dcmtk and GDCM command-line tools: a data set is
// written as a dump2dcm text (pixel data from a side file), then optionally re-encoded.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korvessa::test::dicom {

enum class Syntax {
    ExplicitLittle,  // dump2dcm
    ImplicitLittle,  // dump2dcm +ti
    JpegLossless,    // dcmcjpeg (process 14, first-order prediction)
    JpegBaseline,    // dcmcjpeg +eb (lossy; colour becomes YBR_FULL_422)
    JpegLs,          // dcmcjpls (lossless)
    Rle,             // dcmcrle
    Jpeg2000,        // gdcmconv --j2k (lossless)
    GdcmJpegLs,      // gdcmconv --jpegls
    GdcmRle,         // gdcmconv --rle
};

const char* syntaxName(Syntax syntax);

class DicomFile {
public:
    // A greyscale picture with the header a CT slice needs (16 bits allocated, unsigned).
    static DicomFile grey(int columns, int rows, int bitsAllocated = 16, int bitsStored = 12);
    // An 8-bit RGB picture, interleaved.
    static DicomFile rgb(int columns, int rows);

    // Sets one element: key "(gggg,eeee)", VR, value as dump2dcm reads it ("[text]", numbers).
    DicomFile& set(const std::string& tag, const std::string& vr, const std::string& value);
    // Sets an element from raw dump lines (sequences), keyed by its tag for ordering.
    DicomFile& setLines(const std::string& tag, const std::string& lines);
    DicomFile& remove(const std::string& tag);
    DicomFile& text(const std::string& tag, const std::string& vr, const std::string& value)
    {
        return set(tag, vr, "[" + value + "]");
    }
    DicomFile& series(const std::string& uid) { return text("(0020,000e)", "UI", uid); }
    DicomFile& frames(int count);

    DicomFile& pixels16(const std::vector<uint16_t>& words);
    DicomFile& pixels8(const std::vector<uint8_t>& bytes);

    // Writes the file; fails the current test (and returns false) when a tool fails.
    bool write(const std::filesystem::path& path, Syntax syntax = Syntax::ExplicitLittle) const;

private:
    std::map<std::string, std::string> lines_;
    std::vector<uint8_t> pixelBytes_;
    std::string pixelVr_ = "OW";
};

// Runs a tool; true on exit status 0, else a test failure with its output.
bool runTool(const std::vector<std::string>& arguments);

// A 4 x 2 grey picture in explicit little endian, written here byte by byte, whose header
// holds `depth` sequences of undefined length, each inside the one item of the one before.
void writeNestedSequences(const std::filesystem::path& path, int depth);

// A 24-bit bottom-up BMP of the given pixels (row-major from the top, RGB triplets).
void writeBmp(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgb);

// Words 0, step, 2 * step ... masked to `mask`, so every pixel is known.
std::vector<uint16_t> ramp(std::size_t count, uint16_t start, uint16_t step, uint16_t mask = 0x0FFF);

bool haveTools();

} // namespace korvessa::test::dicom

#include "DicomReader/kvdicom.h"

#include <memory>

namespace korvessa::test::dicom {

struct StudyFree {
    void operator()(kvdicom_study* s) const { kvdicom_study_free(s); }
};
struct SeriesClose {
    void operator()(kvdicom_series* s) const { kvdicom_close(s); }
};
using StudyPtr = std::unique_ptr<kvdicom_study, StudyFree>;
using SeriesPtr = std::unique_ptr<kvdicom_series, SeriesClose>;

inline StudyPtr scan(const std::filesystem::path& path) { return StudyPtr(kvdicom_scan(path.c_str())); }
kvdicom_series_entry entryOf(const kvdicom_study* study, int32_t index);
kvdicom_series_info infoOf(const kvdicom_series* series);
// Opens a series; on failure the error text lands in `error` (when given) and null returns.
SeriesPtr open(const kvdicom_study* study, int32_t index = 0, std::string* error = nullptr);
// The error text of a failing open, or "" when it opened.
std::string openError(const std::filesystem::path& path);
std::vector<uint16_t> readGrey(kvdicom_series* series, int32_t frame);
std::vector<uint8_t> readColour(kvdicom_series* series, int32_t frame);

} // namespace korvessa::test::dicom
