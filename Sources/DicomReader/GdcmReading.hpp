#pragma once
// Everything the reader asks of GDCM, each call run in the worker program: header values for
// the scan, a file's picture as GDCM decodes it, and the header listing. The results are plain
// data; the reader's own rules are applied to them in this process.

#include "DicomReader/FrameDecoder.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::dicomreader {

// The nine scan elements of one file, in this order.
enum ScanValue : std::size_t {
    kScanSeriesUid,
    kScanInstanceNumber,
    kScanImagePosition,
    kScanImageOrientation,
    kScanRows,
    kScanColumns,
    kScanNumberOfFrames,
    kScanModality,
    kScanSeriesDescription,
    kScanValueCount
};
using ScanValues = std::array<std::string, kScanValueCount>;

struct ScanOutcome {
    enum class Kind {
        Read,        // `values`: per candidate, what GDCM's scanner read (untrimmed), or none
                     // when it did not read the file as DICOM
        Refused,     // the scanner reported failure
        Crashed,     // the worker died or hung: some file brought GDCM down
        Unavailable, // the worker could not be started
    };
    Kind kind = Kind::Refused;
    std::vector<std::optional<ScanValues>> values;
};
ScanOutcome scanHeaderValues(const std::vector<std::string>& paths);

// One element GDCM read, by its path from the top-level data set ("00280030", or
// "52009229/00289110/00280030" through the first item of each sequence).
struct RawElement {
    std::string vr; // GDCM's name of its value representation, empty when none is known
    std::string bytes;
};

// What GDCM made of a file's picture after its colour normalisation, with the facts the
// reader needs.
struct PictureFacts {
    enum class Status : uint8_t {
        Read,
        NotReadable,
        Threw,
        NoWorker, // never sent by the worker: it could not be started
    } status = Status::NotReadable;
    uint32_t dimensions = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint32_t frames = 1;
    uint16_t samples = 1;
    uint16_t bitsAllocated = 0;
    uint16_t bitsStored = 0;
    uint16_t highBit = 0;
    uint16_t pixelRepresentation = 0;
    bool monochrome1 = false;  // before any conversion
    bool ybrFull422 = false;   // decoded samples are full-resolution YBR_FULL still to convert
    double slope = 1;
    double intercept = 0;
    uint64_t bufferLength = 0; // GDCM's length of the whole decoded picture
    uint64_t available = 0;    // what the file can fill of it (uncompressed data may be short)
    bool decoded = false;      // GDCM delivered the buffer (asked only when the picture is sane)
    std::map<std::string, RawElement> elements;
};

struct RawPicture : PictureFacts {
    PixelBlock pixels;   // the decoded buffer when `decoded`
    std::string problem; // why, with Status::NoWorker
};

// Never throws; a crashed or failed worker gives Status::NotReadable. `expectedBytes` is the
// decoded size to allow time for.
RawPicture readRawPicture(const std::string& path, uint64_t expectedBytes);

// Reads the worker's description of a picture back (describePicture writes it); none when it
// is malformed.
std::optional<RawPicture> parseRawPicture(std::string_view description, PixelBlock payload);

// GDCM's printer output, or the plain listing when the printer throws; none when the header
// cannot be read.
std::optional<std::string> printHeader(const std::string& path);

} // namespace korvessa::dicomreader
