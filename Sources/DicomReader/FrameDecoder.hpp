#pragma once
// Decodes one DICOM file into the delivered frame form: 16-bit stored grey samples or BGRA,
// with the facts the viewer needs (spacing, rescale, window, frame rate).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvessa::dicomreader {

inline constexpr const char* kErrorNoPicture = "No picture in this DICOM.";
inline constexpr const char* kErrorNotReadable = "This file is not a readable DICOM picture.";
inline constexpr const char* kErrorSize = "The picture size is not supported.";
inline constexpr const char* kErrorUndecodable = "The pixel data could not be decoded (transfer syntax not supported).";
inline constexpr const char* kErrorGreyDepth = "Only 8 and 16-bit grayscale DICOM pictures are supported.";
inline constexpr const char* kErrorColourFormat = "This colour format is not supported.";
inline constexpr const char* kErrorShort = "The pixel data is shorter than the picture says.";
inline constexpr const char* kErrorFirstPicture = "The first picture could not be decoded.";
inline constexpr const char* kErrorOpen = "The DICOM could not be opened.";

inline constexpr int32_t kMaxEdge = 16384;

// A zero-filled block of pixel memory: from the heap, or a private mapping of a memory file
// handed over by the GDCM worker. Large blocks come straight from the kernel untouched, so a
// header that claims a huge picture costs memory only for what a decoder actually writes.
class PixelBlock {
public:
    PixelBlock() = default;
    explicit PixelBlock(std::size_t size);
    // Maps `size` bytes of the file copy-on-write; throws std::bad_alloc when it cannot.
    static PixelBlock mapped(int fd, std::size_t size);
    PixelBlock(PixelBlock&& other) noexcept;
    PixelBlock& operator=(PixelBlock&& other) noexcept;
    ~PixelBlock();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void release();
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool isMapping_ = false;
};

struct Decoded {
    int32_t spacingKind = 0;
    double rowSpacing = 1;
    double columnSpacing = 1;
    double sliceThickness = 0;
    double sliceGap = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t frames = 0;
    int32_t colour = 0;
    int64_t frameBytes = 0;
    PixelBlock pixels;
    int32_t storedMask = 65535;
    int32_t signBit = 0;
    double slope = 1;
    double intercept = 0;
    bool hasWindow = false;
    double windowCenter = 0;
    double windowWidth = 0;
    double frameRate = 0;
    bool inverted = false;
    std::string error;
};

// Never null. A file that cannot be decoded gives its message in `error`; exceptions (GDCM's
// pixel-format checks, exhausted memory) pass to the caller. `expectedBytes`, the decoded size
// the file's header promised at the scan, sets how long the decode may take.
std::shared_ptr<Decoded> decodeFile(const std::string& path, uint64_t expectedBytes = 0);

struct RawPicture;
// The same from what GDCM made of a file (takes its pixels).
std::shared_ptr<Decoded> decodePicture(RawPicture& picture);

// YBR_FULL samples (three a pixel, 8 or 16 bits allocated) to RGB in place.
void ybrFullToRgb(uint8_t* bytes, uint64_t pixels, unsigned bitsAllocated, unsigned short bitsStored);

} // namespace korvessa::dicomreader
