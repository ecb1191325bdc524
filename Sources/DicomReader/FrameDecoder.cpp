#include "DicomReader/FrameDecoder.hpp"

#include "DicomReader/FileStructure.hpp"
#include "DicomReader/GdcmReading.hpp"
#include "DicomReader/TextValues.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

namespace korvessa::dicomreader {

namespace {

using Elements = std::map<std::string, RawElement>;

const char* const kSliceThickness = "00180050";
const char* const kSpacingBetweenSlices = "00180088";
const char* const kPixelSpacing = "00280030";
const char* const kMeasures = "52009229/00289110/";
const char* const kPhysicalUnitsX = "00186011/00186024";
const char* const kPhysicalUnitsY = "00186011/00186026";
const char* const kPhysicalDeltaX = "00186011/0018602C";
const char* const kPhysicalDeltaY = "00186011/0018602E";
const char* const kImagerPixelSpacing = "00181164";
const char* const kWindowCenter = "00281050";
const char* const kWindowWidth = "00281051";
const char* const kCineRate = "00180040";
const char* const kFrameTime = "00181063";
const char* const kRecommendedFrameRate = "00082144";

constexpr int kCentimetres = 3;

std::string elementText(const Elements& elements, const std::string& key)
{
    const auto it = elements.find(key);
    return it == elements.end() ? std::string() : trimmed(std::string_view(it->second.bytes));
}

// A binary number of the given kind ("US" or "FD") or a text number, whichever the element holds.
std::optional<double> elementNumber(const Elements& elements, const std::string& key, std::string_view binary)
{
    const auto it = elements.find(key);
    if (it == elements.end())
        return std::nullopt;
    const std::string& vr = it->second.vr;
    const std::string& bytes = it->second.bytes;
    if (vr == "DS" || vr == "IS")
        return leadingNumber(bytes);
    if (vr != binary && !vr.empty() && vr != "UN")
        return std::nullopt;
    if (binary == "US" && bytes.size() >= 2) {
        uint16_t v;
        std::memcpy(&v, bytes.data(), 2);
        return v;
    }
    if (binary == "FD" && bytes.size() >= 8) {
        double v;
        std::memcpy(&v, bytes.data(), 8);
        return v;
    }
    return std::nullopt;
}

bool takeSpacing(const Elements& elements, const std::string& prefix, Decoded& d)
{
    const auto values = numbers(elementText(elements, prefix + kPixelSpacing));
    if (values.size() < 2 || !(values[0] > 0) || !(values[1] > 0))
        return false;
    d.spacingKind = 1;
    d.rowSpacing = values[0];
    d.columnSpacing = values[1];
    return true;
}

double thicknessOf(const Elements& elements, const std::string& prefix)
{
    return std::max(firstNumber(elementText(elements, prefix + kSliceThickness), 0), 0.0);
}

double gapOf(const Elements& elements, const std::string& prefix)
{
    return std::fabs(firstNumber(elementText(elements, prefix + kSpacingBetweenSlices), 0));
}

bool takeUltrasoundSpacing(const Elements& elements, Decoded& d)
{
    const auto unitsX = elementNumber(elements, kPhysicalUnitsX, "US");
    const auto unitsY = elementNumber(elements, kPhysicalUnitsY, "US");
    const auto deltaX = elementNumber(elements, kPhysicalDeltaX, "FD");
    const auto deltaY = elementNumber(elements, kPhysicalDeltaY, "FD");
    if (!unitsX || !unitsY || !deltaX || !deltaY)
        return false;
    if (*unitsX != kCentimetres || *unitsY != kCentimetres)
        return false;
    auto usable = [](double v) { return std::isfinite(v) && v != 0; };
    if (!usable(*deltaX) || !usable(*deltaY))
        return false;
    d.spacingKind = 1;
    d.rowSpacing = std::fabs(*deltaY) * 10;
    d.columnSpacing = std::fabs(*deltaX) * 10;
    return true;
}

void readSpacing(const Elements& elements, Decoded& d)
{
    d.sliceThickness = thicknessOf(elements, "");
    d.sliceGap = gapOf(elements, "");
    if (takeSpacing(elements, "", d))
        return;
    if (takeSpacing(elements, kMeasures, d)) {
        if (d.sliceThickness == 0)
            d.sliceThickness = thicknessOf(elements, kMeasures);
        if (d.sliceGap == 0)
            d.sliceGap = gapOf(elements, kMeasures);
        return;
    }
    if (takeUltrasoundSpacing(elements, d))
        return;
    const auto imager = numbers(elementText(elements, kImagerPixelSpacing));
    if (imager.size() >= 2 && imager[0] > 0 && imager[1] > 0) {
        d.spacingKind = 2;
        d.rowSpacing = imager[0];
        d.columnSpacing = imager[1];
        return;
    }
    d.spacingKind = 0;
    d.rowSpacing = 1;
    d.columnSpacing = 1;
}

double frameRateOf(const Elements& elements)
{
    if (const double cine = firstNumber(elementText(elements, kCineRate), 0); cine > 0)
        return cine;
    if (const double frameTime = firstNumber(elementText(elements, kFrameTime), 0); frameTime > 0)
        return 1000 / frameTime;
    if (const double recommended = firstNumber(elementText(elements, kRecommendedFrameRate), 0); recommended > 0)
        return recommended;
    return 0;
}

// Full-range YCbCr to RGB with the exact BT.601 factors (T.871), each value rounded half up and
// held to the sample's range.
template <typename T>
void ybrToRgb(uint8_t* bytes, uint64_t pixels, unsigned short bitsStored)
{
    auto* samples = reinterpret_cast<T*>(bytes);
    const double half = double(1 << (bitsStored - 1));
    auto held = [](double v) {
        const int rounded = int(v + 0.5);
        return T(std::clamp<int>(rounded, 0, std::numeric_limits<T>::max()));
    };
    for (uint64_t i = 0; i < pixels; ++i) {
        T* p = samples + 3 * i;
        const double y = p[0], cb = p[1] - half, cr = p[2] - half;
        p[0] = held(y + 1.402 * cr);
        p[1] = held(y - (0.114 * 1.772 * cb + 0.299 * 1.402 * cr) / 0.587);
        p[2] = held(y + 1.772 * cb);
    }
}

} // namespace

void ybrFullToRgb(uint8_t* bytes, uint64_t pixels, unsigned bitsAllocated, unsigned short bitsStored)
{
    if (bitsAllocated == 8)
        ybrToRgb<uint8_t>(bytes, pixels, bitsStored);
    else
        ybrToRgb<uint16_t>(bytes, pixels, bitsStored);
}

PixelBlock::PixelBlock(std::size_t size)
    : data_(static_cast<uint8_t*>(std::calloc(size ? size : 1, 1)))
    , size_(size)
{
    if (!data_)
        throw std::bad_alloc();
}

PixelBlock PixelBlock::mapped(int fd, std::size_t size)
{
    if (size == 0)
        return PixelBlock(0);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    PixelBlock block;
    block.data_ = static_cast<uint8_t*>(p);
    block.size_ = size;
    block.isMapping_ = true;
    return block;
}

PixelBlock::PixelBlock(PixelBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
    , isMapping_(std::exchange(other.isMapping_, false))
{
}

PixelBlock& PixelBlock::operator=(PixelBlock&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        isMapping_ = std::exchange(other.isMapping_, false);
    }
    return *this;
}

PixelBlock::~PixelBlock()
{
    release();
}

void PixelBlock::release()
{
    if (isMapping_)
        ::munmap(data_, size_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = 0;
    isMapping_ = false;
}

std::shared_ptr<Decoded> decodeFile(const std::string& path, uint64_t expectedBytes)
{
    if (const Structure structure = fileStructure(path); structure == Structure::Cut || structure == Structure::Nested) {
        auto d = std::make_shared<Decoded>();
        d->error = kErrorNotReadable;
        return d;
    }
    RawPicture picture = readRawPicture(path, expectedBytes);
    return decodePicture(picture);
}

std::shared_ptr<Decoded> decodePicture(RawPicture& picture)
{
    auto d = std::make_shared<Decoded>();
    if (picture.status == RawPicture::Status::Threw)
        throw std::runtime_error("GDCM could not read the picture");
    if (picture.status == RawPicture::Status::NoWorker) {
        d->error = picture.problem;
        return d;
    }
    if (picture.status != RawPicture::Status::Read) {
        d->error = kErrorNotReadable;
        return d;
    }

    readSpacing(picture.elements, *d);
    d->inverted = picture.monochrome1;

    const unsigned samples = picture.samples;
    const unsigned bitsAllocated = picture.bitsAllocated;
    const unsigned bitsStored = picture.bitsStored;
    if (bitsStored > bitsAllocated || picture.highBit >= bitsStored)
        throw std::runtime_error("inconsistent pixel format");
    const bool isSigned = picture.pixelRepresentation != 0;
    d->slope = picture.slope;
    d->intercept = picture.intercept;
    if (d->slope == 0 || !std::isfinite(d->slope))
        d->slope = 1;
    if (!std::isfinite(d->intercept))
        d->intercept = 0;

    const uint32_t columns = picture.columns;
    const uint32_t rows = picture.rows;
    const uint32_t frameCount = picture.frames;
    if (columns < 1 || rows < 1 || columns > uint32_t(kMaxEdge) || rows > uint32_t(kMaxEdge) ||
        frameCount > uint32_t(std::numeric_limits<int32_t>::max())) {
        d->error = kErrorSize;
        return d;
    }
    d->columns = int32_t(columns);
    d->rows = int32_t(rows);
    d->frames = int32_t(std::max<uint32_t>(frameCount, 1));
    const uint64_t pixelCount = uint64_t(columns) * rows * uint64_t(d->frames);

    // Uncompressed data too short to fill the picture was never handed to the decoder; it fails
    // below as short data once the format is known.
    const uint64_t available = picture.available;
    if (available == 0 || (available >= picture.bufferLength && !picture.decoded)) {
        d->error = kErrorUndecodable;
        return d;
    }
    PixelBlock& decoded = picture.pixels;
    if (samples == 1) {
        d->colour = 0;
        d->frameBytes = int64_t(columns) * rows * 2;
        if (bitsAllocated != 8 && bitsAllocated != 16) {
            d->error = kErrorGreyDepth;
            return d;
        }
        const uint64_t sourceBytes = pixelCount * (bitsAllocated / 8);
        if (available < sourceBytes || decoded.size() < sourceBytes) {
            d->error = kErrorShort;
            return d;
        }
        if (bitsAllocated == 16) {
            if (decoded.size() == pixelCount * 2) {
                d->pixels = std::move(decoded);
            } else {
                d->pixels = PixelBlock(pixelCount * 2);
                std::memcpy(d->pixels.data(), decoded.data(), pixelCount * 2);
            }
        } else {
            d->pixels = PixelBlock(pixelCount * 2);
            auto* words = reinterpret_cast<uint16_t*>(d->pixels.data());
            const uint8_t* bytes = decoded.data();
            for (uint64_t i = 0; i < pixelCount; ++i)
                words[i] = bytes[i];
        }
        const unsigned b = std::clamp(bitsStored, 1u, 16u);
        d->storedMask = bitsStored >= 16 ? 65535 : int32_t((1u << b) - 1);
        d->signBit = isSigned ? int32_t(1u << (b - 1)) : 0;
        const auto centres = numbers(elementText(picture.elements, kWindowCenter));
        const auto widths = numbers(elementText(picture.elements, kWindowWidth));
        if (!centres.empty() && !widths.empty() && widths.front() >= 1) {
            d->hasWindow = true;
            d->windowCenter = centres.front();
            d->windowWidth = widths.front();
        }
    } else {
        d->colour = 1;
        d->frameBytes = int64_t(columns) * rows * 4;
        if (samples != 3 || (bitsAllocated != 8 && bitsAllocated != 16)) {
            d->error = kErrorColourFormat;
            return d;
        }
        const uint64_t sourceBytes = pixelCount * 3 * (bitsAllocated / 8);
        if (available < sourceBytes || decoded.size() < sourceBytes) {
            d->error = kErrorShort;
            return d;
        }
        const auto storedForYbr = static_cast<unsigned short>(std::clamp(bitsStored, 1u, bitsAllocated));
        if (picture.ybrFull422)
            ybrFullToRgb(decoded.data(), pixelCount, bitsAllocated, storedForYbr);
        d->pixels = PixelBlock(pixelCount * 4);
        uint8_t* out = d->pixels.data();
        if (bitsAllocated == 8) {
            const uint8_t* in = decoded.data();
            for (uint64_t i = 0; i < pixelCount; ++i, in += 3, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = 255;
            }
        } else {
            const auto* in = reinterpret_cast<const uint16_t*>(decoded.data());
            const unsigned shift = bitsStored > 8 ? bitsStored - 8 : 0;
            auto narrow = [shift](uint16_t v) { return static_cast<uint8_t>(std::min<unsigned>(v >> shift, 255)); };
            for (uint64_t i = 0; i < pixelCount; ++i, in += 3, out += 4) {
                out[0] = narrow(in[2]);
                out[1] = narrow(in[1]);
                out[2] = narrow(in[0]);
                out[3] = 255;
            }
        }
    }
    d->frameRate = frameRateOf(picture.elements);
    return d;
}

} // namespace korvessa::dicomreader
