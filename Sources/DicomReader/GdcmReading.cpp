#include "DicomReader/GdcmReading.hpp"

#include "DicomReader/GdcmSetup.hpp"
#include "DicomReader/HeaderDump.hpp"
#include "DicomReader/IsolatedCall.hpp"
#include "DicomReader/WireFormat.hpp"

#include <gdcmDataSet.h>
#include <gdcmImage.h>
#include <gdcmImageApplyLookupTable.h>
#include <gdcmImageChangePhotometricInterpretation.h>
#include <gdcmImageChangePlanarConfiguration.h>
#include <gdcmImageReader.h>
#include <gdcmPrinter.h>
#include <gdcmReader.h>
#include <gdcmScanner.h>
#include <gdcmSequenceOfItems.h>

#include <cstdio>
#include <limits>
#include <sstream>

namespace korvessa::dicomreader {

namespace {

// --- In the child -------------------------------------------------------------------------

const gdcm::Tag kScanTags[kScanValueCount] = {
    {0x0020, 0x000E}, {0x0020, 0x0013}, {0x0020, 0x0032}, {0x0020, 0x0037}, {0x0028, 0x0010},
    {0x0028, 0x0011}, {0x0028, 0x0008}, {0x0008, 0x0060}, {0x0008, 0x103E},
};

bool scanInChild(const std::vector<std::string>& paths, IsolatedSink& sink)
{
    quietGdcm();
    gdcm::Scanner scanner;
    for (const auto& tag : kScanTags)
        scanner.AddTag(tag);
    WireWriter out;
    if (!scanner.Scan(paths)) {
        out.number<uint8_t>(0);
        return sink.writeDescription(out.bytes());
    }
    out.number<uint8_t>(1);
    out.number<uint64_t>(paths.size());
    for (const auto& path : paths) {
        const bool read = scanner.IsKey(path.c_str());
        out.number<uint8_t>(read ? 1 : 0);
        if (!read)
            continue;
        for (const auto& tag : kScanTags) {
            const char* value = scanner.GetValue(path.c_str(), tag);
            out.text(value ? value : "");
        }
    }
    return sink.writeDescription(out.bytes());
}

std::string tagKey(const gdcm::Tag& tag)
{
    char key[9];
    std::snprintf(key, sizeof key, "%04X%04X", tag.GetGroup(), tag.GetElement());
    return key;
}

const gdcm::DataSet* firstItem(const gdcm::DataSet& ds, const gdcm::Tag& tag,
                               std::vector<gdcm::SmartPointer<gdcm::SequenceOfItems>>& keep)
{
    if (!ds.FindDataElement(tag))
        return nullptr;
    gdcm::SmartPointer<gdcm::SequenceOfItems> sequence = ds.GetDataElement(tag).GetValueAsSQ();
    if (!sequence || sequence->GetNumberOfItems() == 0)
        return nullptr;
    keep.push_back(sequence);
    return &sequence->GetItem(1).GetNestedDataSet();
}

void collect(const gdcm::DataSet& ds, const std::string& prefix, std::initializer_list<gdcm::Tag> tags,
             std::map<std::string, RawElement>& out)
{
    for (const auto& tag : tags) {
        if (!ds.FindDataElement(tag))
            continue;
        const gdcm::DataElement& de = ds.GetDataElement(tag);
        const gdcm::ByteValue* value = de.GetByteValue();
        if (!value || !value->GetPointer())
            continue;
        const gdcm::VR vr = de.GetVR();
        RawElement element;
        if (vr != gdcm::VR::INVALID && vr != gdcm::VR::VR_END)
            if (const char* name = gdcm::VR::GetVRString(vr))
                element.vr = name;
        element.bytes.assign(value->GetPointer(), value->GetLength());
        out[prefix + tagKey(tag)] = std::move(element);
    }
}

void collectElements(const gdcm::DataSet& ds, std::map<std::string, RawElement>& out)
{
    collect(ds, "",
            {{0x0018, 0x0050}, {0x0018, 0x0088}, {0x0028, 0x0030}, {0x0018, 0x1164}, {0x0028, 0x1050},
             {0x0028, 0x1051}, {0x0018, 0x0040}, {0x0018, 0x1063}, {0x0008, 0x2144}},
            out);
    std::vector<gdcm::SmartPointer<gdcm::SequenceOfItems>> keep;
    if (const auto* shared = firstItem(ds, {0x5200, 0x9229}, keep))
        if (const auto* measures = firstItem(*shared, {0x0028, 0x9110}, keep))
            collect(*measures, "52009229/00289110/", {{0x0028, 0x0030}, {0x0018, 0x0050}, {0x0018, 0x0088}}, out);
    if (const auto* region = firstItem(ds, {0x0018, 0x6011}, keep))
        collect(*region, "00186011/", {{0x0018, 0x6024}, {0x0018, 0x6026}, {0x0018, 0x602C}, {0x0018, 0x602E}}, out);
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

void describe(const RawPicture& p, WireWriter& out)
{
    out.number<uint8_t>(uint8_t(p.status));
    out.number(p.dimensions);
    out.number(p.columns);
    out.number(p.rows);
    out.number(p.frames);
    out.number(p.samples);
    out.number(p.bitsAllocated);
    out.number(p.bitsStored);
    out.number(p.highBit);
    out.number(p.pixelRepresentation);
    out.number<uint8_t>(p.monochrome1);
    out.number<uint8_t>(p.ybrFull422);
    out.number(p.slope);
    out.number(p.intercept);
    out.number(p.bufferLength);
    out.number(p.available);
    out.number<uint8_t>(p.decoded);
    out.number<uint64_t>(p.elements.size());
    for (const auto& [key, element] : p.elements) {
        out.text(key);
        out.text(element.vr);
        out.text(element.bytes);
    }
}

bool readPictureInChild(const std::string& path, IsolatedSink& sink)
{
    quietGdcm();
    RawPicture p;
    try {
        gdcm::ImageReader reader;
        reader.SetFileName(path.c_str());
        if (reader.Read()) {
            ImagePtr image = new gdcm::Image(reader.GetImage());
            collectElements(reader.GetFile().GetDataSet(), p.elements);
            p.monochrome1 = image->GetPhotometricInterpretation() == gdcm::PhotometricInterpretation::MONOCHROME1;
            normaliseColour(image, p.ybrFull422);

            p.dimensions = image->GetNumberOfDimensions();
            p.columns = p.dimensions >= 1 ? image->GetDimension(0) : 0;
            p.rows = p.dimensions >= 2 ? image->GetDimension(1) : 0;
            p.frames = p.dimensions == 3 && image->GetDimension(2) > 1 ? image->GetDimension(2) : 1;
            const gdcm::PixelFormat& format = image->GetPixelFormat();
            p.samples = format.GetSamplesPerPixel();
            p.bitsAllocated = format.GetBitsAllocated();
            p.bitsStored = format.GetBitsStored();
            p.highBit = format.GetHighBit();
            p.pixelRepresentation = format.GetPixelRepresentation();
            p.slope = image->GetSlope();
            p.intercept = image->GetIntercept();

            p.bufferLength = image->GetBufferLength();
            p.available = p.bufferLength;
            // Uncompressed pixel data shorter than the header claims: GDCM would hand back a
            // full-size buffer whose tail was never in the file.
            const gdcm::ByteValue* raw = image->GetDataElement().GetByteValue();
            if (raw && !image->GetTransferSyntax().IsEncapsulated()) {
                uint64_t rawLength = raw->GetLength();
                if (p.ybrFull422)
                    rawLength = rawLength / 2 * 3; // two luma samples share one Cb, Cr pair
                p.available = std::min(p.available, rawLength);
            }
            const bool sane = p.columns >= 1 && p.rows >= 1 && p.columns <= uint32_t(kMaxEdge) &&
                              p.rows <= uint32_t(kMaxEdge) && p.frames <= uint32_t(std::numeric_limits<int32_t>::max()) &&
                              p.bitsStored <= p.bitsAllocated && p.highBit < p.bitsStored;
            if (sane && p.bufferLength > 0 && p.available >= p.bufferLength) {
                if (uint8_t* buffer = sink.mapPayload(p.bufferLength))
                    p.decoded = image->GetBuffer(reinterpret_cast<char*>(buffer));
            }
            p.status = RawPicture::Status::Read;
        }
    } catch (...) {
        p.status = RawPicture::Status::Threw;
    }
    WireWriter out;
    describe(p, out);
    return sink.writeDescription(out.bytes());
}

bool printInChild(const std::string& path, IsolatedSink& sink)
{
    quietGdcm();
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    if (!reader.ReadUpToTag(gdcm::Tag(0x7FE0, 0x0010)))
        return false;
    std::string listing;
    try {
        gdcm::Printer printer;
        printer.SetFile(reader.GetFile());
        std::ostringstream text;
        printer.Print(text);
        listing = text.str();
    } catch (...) {
        listing = plainListing(reader.GetFile().GetDataSet());
    }
    return sink.writeDescription(listing);
}

} // namespace

// --- In the reader ------------------------------------------------------------------------

std::optional<std::vector<std::optional<ScanValues>>> scanHeaderValues(const std::vector<std::string>& paths,
                                                                       bool& crashed)
{
    crashed = false;
    // Slow disks and GDCM's long searches through garbage files are allowed for; only a scan
    // that stops making progress altogether is cut off.
    const auto timeout = std::chrono::seconds(60) + std::chrono::seconds(1) * paths.size();
    auto result = runIsolated([&](IsolatedSink& sink) { return scanInChild(paths, sink); }, timeout);
    if (!result) {
        crashed = true;
        return std::nullopt;
    }
    WireReader in(result->description);
    if (in.number<uint8_t>() != 1)
        return std::nullopt;
    if (in.number<uint64_t>() != paths.size()) {
        crashed = true;
        return std::nullopt;
    }
    std::vector<std::optional<ScanValues>> values(paths.size());
    for (auto& entry : values) {
        if (in.number<uint8_t>() == 0)
            continue;
        ScanValues v;
        for (auto& text : v)
            text = in.text();
        entry = std::move(v);
    }
    if (!in.ok())
        return std::nullopt;
    return values;
}

std::optional<RawPicture> parseRawPicture(std::string_view description, PixelBlock payload)
{
    RawPicture p;
    WireReader in(description);
    const auto status = in.number<uint8_t>();
    p.dimensions = in.number<uint32_t>();
    p.columns = in.number<uint32_t>();
    p.rows = in.number<uint32_t>();
    p.frames = in.number<uint32_t>();
    p.samples = in.number<uint16_t>();
    p.bitsAllocated = in.number<uint16_t>();
    p.bitsStored = in.number<uint16_t>();
    p.highBit = in.number<uint16_t>();
    p.pixelRepresentation = in.number<uint16_t>();
    p.monochrome1 = in.number<uint8_t>() != 0;
    p.ybrFull422 = in.number<uint8_t>() != 0;
    p.slope = in.number<double>();
    p.intercept = in.number<double>();
    p.bufferLength = in.number<uint64_t>();
    p.available = in.number<uint64_t>();
    p.decoded = in.number<uint8_t>() != 0;
    const auto count = in.number<uint64_t>();
    for (uint64_t i = 0; i < count && in.ok(); ++i) {
        std::string key = in.text();
        RawElement element;
        element.vr = in.text();
        element.bytes = in.text();
        p.elements[std::move(key)] = std::move(element);
    }
    if (!in.ok() || status > uint8_t(RawPicture::Status::Threw))
        return std::nullopt;
    p.status = RawPicture::Status(status);
    if (p.decoded) {
        if (payload.size() != p.bufferLength)
            return std::nullopt;
        p.pixels = std::move(payload);
    }
    return p;
}

RawPicture readRawPicture(const std::string& path)
{
    auto result = runIsolated([&](IsolatedSink& sink) { return readPictureInChild(path, sink); },
                              std::chrono::minutes(5));
    if (!result)
        return RawPicture{};
    auto picture = parseRawPicture(result->description, std::move(result->payload));
    return picture ? std::move(*picture) : RawPicture{};
}

std::optional<std::string> printHeader(const std::string& path)
{
    auto result = runIsolated([&](IsolatedSink& sink) { return printInChild(path, sink); });
    if (!result)
        return std::nullopt;
    return std::move(result->description);
}

} // namespace korvessa::dicomreader
