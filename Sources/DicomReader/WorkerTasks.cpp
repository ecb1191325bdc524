#include "DicomReader/WorkerTasks.hpp"

#include "DicomReader/GdcmSetup.hpp"
#include "DicomReader/HeaderDump.hpp"
#include "DicomReader/WireFormat.hpp"
#include "DicomReader/WorkerProtocol.hpp"
#include "DicomReader/WorkerSink.hpp"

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

const gdcm::Tag kScanTags[kScanValueCount] = {
    {0x0020, 0x000E}, {0x0020, 0x0013}, {0x0020, 0x0032}, {0x0020, 0x0037}, {0x0028, 0x0010},
    {0x0028, 0x0011}, {0x0028, 0x0008}, {0x0008, 0x0060}, {0x0008, 0x103E},
};

bool scanTask(const std::vector<std::string>& paths, WorkerSink& sink)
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

bool pictureTask(const std::string& path, WorkerSink& sink)
{
    quietGdcm();
    PictureFacts p;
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
            p.status = PictureFacts::Status::Read;
        }
    } catch (...) {  // GDCM's codecs may throw anything on a damaged picture
        logWorkerFailure("picture", currentFailure());
        p.status = PictureFacts::Status::Threw;
    }
    return sink.writeDescription(describePicture(p));
}

bool headerTask(const std::string& path, WorkerSink& sink)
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
    } catch (...) {  // GDCM's printer may throw anything on a damaged header
        logWorkerFailure("header printer", currentFailure());
        listing = plainListing(reader.GetFile().GetDataSet());
    }
    return sink.writeDescription(listing);
}

} // namespace

std::string describePicture(const PictureFacts& p)
{
    WireWriter out;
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
    return out.bytes();
}

bool runWorkerTask(std::string_view task, std::string_view request, WorkerSink& sink)
{
    WireReader in(request);
    if (task == worker::kTaskScan) {
        const auto count = in.number<uint64_t>();
        std::vector<std::string> paths;
        for (uint64_t i = 0; i < count && in.ok(); ++i)
            paths.push_back(in.text());
        return in.ok() && scanTask(paths, sink);
    }
    const std::string path = in.text();
    if (!in.ok())
        return false;
    if (task == worker::kTaskPicture)
        return pictureTask(path, sink);
    if (task == worker::kTaskHeader)
        return headerTask(path, sink);
    return false;
}

} // namespace korvessa::dicomreader
