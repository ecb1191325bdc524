#include "DicomReader/HeaderDump.hpp"

#include "DicomReader/TextValues.hpp"

#include <gdcmDataSet.h>
#include <gdcmSequenceOfItems.h>

#include <algorithm>
#include <cstdio>

namespace korvessa::dicomreader {

namespace {

const gdcm::Tag kPixelData(0x7FE0, 0x0010);
constexpr std::size_t kLongestShownValue = 256;

std::string valueText(const gdcm::DataElement& de)
{
    if (const gdcm::ByteValue* value = de.GetByteValue()) {
        const std::size_t length = value->GetLength();
        if (length == 0 || !value->GetPointer())
            return "(empty)";
        const std::string_view bytes(value->GetPointer(), length);
        const bool printable = length <= kLongestShownValue && std::all_of(bytes.begin(), bytes.end(), [](char c) {
            return c == '\0' || (c >= 0x20 && c <= 0x7E);
        });
        if (printable)
            return "[" + trimmed(bytes) + "]";
        return "<" + std::to_string(length) + " bytes>";
    }
    if (!de.IsEmpty() && dynamic_cast<const gdcm::SequenceOfItems*>(&de.GetValue()))
        return "<sequence>";
    return "(empty)";
}

} // namespace

std::string plainListing(const gdcm::DataSet& dataSet)
{
    std::string text = "# Plain listing (the file has a structure the full printer cannot read)\n";
    for (const gdcm::DataElement& de : dataSet.GetDES()) {
        const gdcm::Tag& tag = de.GetTag();
        if (tag == kPixelData)
            continue;
        const gdcm::VR vr = de.GetVR();
        const char* vrName = (vr == gdcm::VR::INVALID || vr == gdcm::VR::VR_END) ? nullptr : gdcm::VR::GetVRString(vr);
        char head[32];
        std::snprintf(head, sizeof head, "(%04x,%04x) %s ", tag.GetGroup(), tag.GetElement(), vrName ? vrName : "--");
        text += head;
        text += valueText(de);
        text += '\n';
    }
    return text;
}

} // namespace korvessa::dicomreader
