#include "DicomReader/FrameDecoder.hpp"

#include "DicomReader/FileStructure.hpp"
#include "DicomReader/GdcmSetup.hpp"
#include "DicomReader/TextValues.hpp"

#include <gdcmDataSet.h>
#include <gdcmImage.h>
#include <gdcmImageApplyLookupTable.h>
#include <gdcmImageChangePhotometricInterpretation.h>
#include <gdcmImageChangePlanarConfiguration.h>
#include <gdcmImageReader.h>
#include <gdcmSequenceOfItems.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

namespace korvessa::dicomreader {

namespace {

const gdcm::Tag kSliceThickness(0x0018, 0x0050);
const gdcm::Tag kSpacingBetweenSlices(0x0018, 0x0088);
const gdcm::Tag kPixelSpacing(0x0028, 0x0030);
const gdcm::Tag kSharedFunctionalGroups(0x5200, 0x9229);
const gdcm::Tag kPixelMeasures(0x0028, 0x9110);
const gdcm::Tag kUltrasoundRegions(0x0018, 0x6011);
const gdcm::Tag kPhysicalUnitsX(0x0018, 0x6024);
const gdcm::Tag kPhysicalUnitsY(0x0018, 0x6026);
const gdcm::Tag kPhysicalDeltaX(0x0018, 0x602C);
const gdcm::Tag kPhysicalDeltaY(0x0018, 0x602E);
const gdcm::Tag kImagerPixelSpacing(0x0018, 0x1164);
const gdcm::Tag kWindowCenter(0x0028, 0x1050);
const gdcm::Tag kWindowWidth(0x0028, 0x1051);
const gdcm::Tag kCineRate(0x0018, 0x0040);
const gdcm::Tag kFrameTime(0x0018, 0x1063);
const gdcm::Tag kRecommendedFrameRate(0x0008, 0x2144);

constexpr int kCentimetres = 3;

std::string elementText(const gdcm::DataSet& ds, const gdcm::Tag& tag)
{
    if (!ds.FindDataElement(tag))
        return {};
    const gdcm::ByteValue* value = ds.GetDataElement(tag).GetByteValue();
    if (!value || !value->GetPointer())
        return {};
    return trimmed(std::string_view(value->GetPointer(), value->GetLength()));
}

std::optional<gdcm::DataSet> firstItem(const gdcm::DataSet& ds, const gdcm::Tag& tag)
{
    if (!ds.FindDataElement(tag))
        return std::nullopt;
    const gdcm::SmartPointer<gdcm::SequenceOfItems> sequence = ds.GetDataElement(tag).GetValueAsSQ();
    if (!sequence || sequence->GetNumberOfItems() == 0)
        return std::nullopt;
    return sequence->GetItem(1).GetNestedDataSet();
}

// A binary number of the given kind (US or FD) or a text number, whichever the element holds.
std::optional<double> elementNumber(const gdcm::DataSet& ds, const gdcm::Tag& tag, gdcm::VR binary)
{
    if (!ds.FindDataElement(tag))
        return std::nullopt;
    const gdcm::DataElement& de = ds.GetDataElement(tag);
    const gdcm::ByteValue* value = de.GetByteValue();
    if (!value || !value->GetPointer())
        return std::nullopt;
    const gdcm::VR vr = de.GetVR();
    const char* bytes = value->GetPointer();
    const std::size_t length = value->GetLength();
    if (vr == gdcm::VR::DS || vr == gdcm::VR::IS)
        return leadingNumber(std::string_view(bytes, length));
    const bool asBinary = vr == binary || vr == gdcm::VR::INVALID || vr == gdcm::VR::UN;
    if (asBinary && binary == gdcm::VR::US && length >= 2) {
        uint16_t v;
        std::memcpy(&v, bytes, 2);
        return v;
    }
    if (asBinary && binary == gdcm::VR::FD && length >= 8) {
        double v;
        std::memcpy(&v, bytes, 8);
        return v;
    }
    return std::nullopt;
}

bool takeSpacing(const gdcm::DataSet& ds, Decoded& d)
{
    const auto values = numbers(elementText(ds, kPixelSpacing));
    if (values.size() < 2 || !(values[0] > 0) || !(values[1] > 0))
        return false;
    d.spacingKind = 1;
    d.rowSpacing = values[0];
    d.columnSpacing = values[1];
    return true;
}

double thicknessOf(const gdcm::DataSet& ds)
{
    return std::max(firstNumber(elementText(ds, kSliceThickness), 0), 0.0);
}

double gapOf(const gdcm::DataSet& ds)
{
    return std::fabs(firstNumber(elementText(ds, kSpacingBetweenSlices), 0));
}

bool takeUltrasoundSpacing(const gdcm::DataSet& ds, Decoded& d)
{
    const auto region = firstItem(ds, kUltrasoundRegions);
    if (!region)
        return false;
    const auto unitsX = elementNumber(*region, kPhysicalUnitsX, gdcm::VR::US);
    const auto unitsY = elementNumber(*region, kPhysicalUnitsY, gdcm::VR::US);
    const auto deltaX = elementNumber(*region, kPhysicalDeltaX, gdcm::VR::FD);
    const auto deltaY = elementNumber(*region, kPhysicalDeltaY, gdcm::VR::FD);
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

void readSpacing(const gdcm::DataSet& ds, Decoded& d)
{
    d.sliceThickness = thicknessOf(ds);
    d.sliceGap = gapOf(ds);
    if (takeSpacing(ds, d))
        return;
    if (const auto shared = firstItem(ds, kSharedFunctionalGroups)) {
        if (const auto measures = firstItem(*shared, kPixelMeasures); measures && takeSpacing(*measures, d)) {
            if (d.sliceThickness == 0)
                d.sliceThickness = thicknessOf(*measures);
            if (d.sliceGap == 0)
                d.sliceGap = gapOf(*measures);
            return;
        }
    }
    if (takeUltrasoundSpacing(ds, d))
        return;
    const auto imager = numbers(elementText(ds, kImagerPixelSpacing));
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

double frameRateOf(const gdcm::DataSet& ds)
{
    if (const double cine = firstNumber(elementText(ds, kCineRate), 0); cine > 0)
        return cine;
    if (const double frameTime = firstNumber(elementText(ds, kFrameTime), 0); frameTime > 0)
        return 1000 / frameTime;
    if (const double recommended = firstNumber(elementText(ds, kRecommendedFrameRate), 0); recommended > 0)
        return recommended;
    return 0;
}

using ImagePtr = gdcm::SmartPointer<gdcm::Image>;

// GDCM's filters keep their input by reference count, so every image they see lives on the heap.
void normaliseColour(ImagePtr& image, bool& ybrFull422)
{
    using PI = gdcm::PhotometricInterpretation;
    if (image->GetPixelFormat().GetSamplesPerPixel() == 1 && image->GetPhotometricInterpretation() == PI::PALETTE_COLOR) {
        gdcm::ImageApplyLookupTable filter;
        filter.SetInput(*image);
        if (filter.Apply())
            image = new gdcm::Image(filter.GetOutput());
    }
    if (image->GetPixelFormat().GetSamplesPerPixel() == 3 && image->GetPhotometricInterpretation() != PI::RGB) {
        if (image->GetPhotometricInterpretation() == PI::YBR_FULL_422) {
            // GDCM decodes this to full-resolution YBR_FULL samples but its filter refuses the
            // label, which would leave Y, Cb, Cr shown as red, green, blue.
            ybrFull422 = true;
        } else {
            gdcm::ImageChangePhotometricInterpretation filter;
            filter.SetInput(*image);
            filter.SetPhotometricInterpretation(PI::RGB);
            if (filter.Change())
                image = new gdcm::Image(filter.GetOutput());
        }
    }
    if (image->GetPixelFormat().GetSamplesPerPixel() == 3 && image->GetPlanarConfiguration() != 0) {
        gdcm::ImageChangePlanarConfiguration filter;
        filter.SetInput(*image);
        filter.SetPlanarConfiguration(0);
        if (filter.Change())
            image = new gdcm::Image(filter.GetOutput());
    }
}

template <typename T>
void ybrToRgb(uint8_t* bytes, uint64_t pixels, unsigned short bitsStored)
{
    auto* samples = reinterpret_cast<T*>(bytes);
    for (uint64_t i = 0; i < pixels; ++i) {
        T ybr[3] = {samples[3 * i], samples[3 * i + 1], samples[3 * i + 2]};
        gdcm::ImageChangePhotometricInterpretation::YBR2RGB<T>(samples + 3 * i, ybr, bitsStored);
    }
}

} // namespace

PixelBlock::PixelBlock(std::size_t size)
    : data_(static_cast<uint8_t*>(std::calloc(size ? size : 1, 1)))
    , size_(size)
{
    if (!data_)
        throw std::bad_alloc();
}

std::shared_ptr<Decoded> decodeFile(const std::string& path)
{
    quietGdcm();
    auto d = std::make_shared<Decoded>();

    gdcm::ImageReader reader;
    reader.SetFileName(path.c_str());
    if (!hasSoundStructure(path) || !reader.Read()) {
        d->error = kErrorNotReadable;
        return d;
    }
    ImagePtr image = new gdcm::Image(reader.GetImage());
    const gdcm::DataSet& ds = reader.GetFile().GetDataSet();

    readSpacing(ds, *d);
    d->inverted = image->GetPhotometricInterpretation() == gdcm::PhotometricInterpretation::MONOCHROME1;

    bool ybrFull422 = false;
    normaliseColour(image, ybrFull422);

    const unsigned dimensions = image->GetNumberOfDimensions();
    const unsigned columns = dimensions >= 1 ? image->GetDimension(0) : 0;
    const unsigned rows = dimensions >= 2 ? image->GetDimension(1) : 0;
    const unsigned frameCount = dimensions == 3 && image->GetDimension(2) > 1 ? image->GetDimension(2) : 1;

    const gdcm::PixelFormat& format = image->GetPixelFormat();
    const unsigned samples = format.GetSamplesPerPixel();
    const unsigned bitsAllocated = format.GetBitsAllocated();
    const unsigned bitsStored = format.GetBitsStored();
    if (bitsStored > bitsAllocated || format.GetHighBit() >= bitsStored)
        throw std::runtime_error("inconsistent pixel format");
    const bool isSigned = format.GetPixelRepresentation() != 0;
    d->slope = image->GetSlope();
    d->intercept = image->GetIntercept();
    if (d->slope == 0 || !std::isfinite(d->slope))
        d->slope = 1;
    if (!std::isfinite(d->intercept))
        d->intercept = 0;

    if (columns < 1 || rows < 1 || columns > kMaxEdge || rows > kMaxEdge ||
        frameCount > static_cast<unsigned>(std::numeric_limits<int32_t>::max())) {
        d->error = kErrorSize;
        return d;
    }
    d->columns = static_cast<int32_t>(columns);
    d->rows = static_cast<int32_t>(rows);
    d->frames = static_cast<int32_t>(frameCount);
    const uint64_t pixelCount = uint64_t(columns) * rows * frameCount;

    // Uncompressed pixel data shorter than the header claims is caught here, before GDCM
    // hands back a full-size buffer whose tail was never in the file.
    const uint64_t bufferLength = image->GetBufferLength();
    uint64_t available = bufferLength;
    const gdcm::ByteValue* raw = image->GetDataElement().GetByteValue();
    if (raw && !image->GetTransferSyntax().IsEncapsulated()) {
        uint64_t rawLength = raw->GetLength();
        if (ybrFull422)
            rawLength = rawLength / 2 * 3; // two luma samples share one Cb, Cr pair
        available = std::min(available, rawLength);
    }
    if (available == 0) {
        d->error = kErrorUndecodable;
        return d;
    }
    PixelBlock decoded;
    if (available >= bufferLength) {
        decoded = PixelBlock(bufferLength);
        if (!image->GetBuffer(reinterpret_cast<char*>(decoded.data()))) {
            d->error = kErrorUndecodable;
            return d;
        }
    }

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
        const auto centres = numbers(elementText(ds, kWindowCenter));
        const auto widths = numbers(elementText(ds, kWindowWidth));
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
        if (ybrFull422) {
            if (bitsAllocated == 8)
                ybrToRgb<uint8_t>(decoded.data(), pixelCount, storedForYbr);
            else
                ybrToRgb<uint16_t>(decoded.data(), pixelCount, storedForYbr);
        }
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
    d->frameRate = frameRateOf(ds);
    return d;
}

} // namespace korvessa::dicomreader
