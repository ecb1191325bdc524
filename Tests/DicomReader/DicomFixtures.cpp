#include "DicomReader/DicomFixtures.hpp"

#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace korvessa::test::dicom {

namespace fs = std::filesystem;

const char* syntaxName(Syntax syntax)
{
    switch (syntax) {
    case Syntax::ExplicitLittle: return "explicit";
    case Syntax::ImplicitLittle: return "implicit";
    case Syntax::JpegLossless: return "jpeg_lossless";
    case Syntax::JpegBaseline: return "jpeg_baseline";
    case Syntax::JpegLs: return "jpeg_ls";
    case Syntax::Rle: return "rle";
    case Syntax::Jpeg2000: return "jpeg2000";
    case Syntax::GdcmJpegLs: return "gdcm_jpeg_ls";
    case Syntax::GdcmRle: return "gdcm_rle";
    }
    return "?";
}

DicomFile DicomFile::grey(int columns, int rows, int bitsAllocated, int bitsStored)
{
    DicomFile f;
    f.text("(0008,0016)", "UI", "1.2.840.10008.5.1.4.1.1.2")
        .text("(0008,0018)", "UI", "1.2.826.0.1.3680043.2.1143.1")
        .text("(0008,0060)", "CS", "CT")
        .series("1.2.826.0.1.3680043.2.1143.100")
        .set("(0028,0002)", "US", "1")
        .text("(0028,0004)", "CS", "MONOCHROME2")
        .set("(0028,0010)", "US", std::to_string(rows))
        .set("(0028,0011)", "US", std::to_string(columns))
        .set("(0028,0100)", "US", std::to_string(bitsAllocated))
        .set("(0028,0101)", "US", std::to_string(bitsStored))
        .set("(0028,0102)", "US", std::to_string(bitsStored - 1))
        .set("(0028,0103)", "US", "0");
    return f;
}

DicomFile DicomFile::rgb(int columns, int rows)
{
    DicomFile f = grey(columns, rows, 8, 8);
    f.text("(0008,0016)", "UI", "1.2.840.10008.5.1.4.1.1.7")
        .text("(0008,0060)", "CS", "OT")
        .set("(0028,0002)", "US", "3")
        .text("(0028,0004)", "CS", "RGB")
        .set("(0028,0006)", "US", "0");
    return f;
}

DicomFile& DicomFile::set(const std::string& tag, const std::string& vr, const std::string& value)
{
    lines_[tag] = tag + " " + vr + " " + value;
    return *this;
}

DicomFile& DicomFile::setLines(const std::string& tag, const std::string& lines)
{
    lines_[tag] = lines;
    return *this;
}

DicomFile& DicomFile::remove(const std::string& tag)
{
    lines_.erase(tag);
    return *this;
}

DicomFile& DicomFile::frames(int count)
{
    return text("(0028,0008)", "IS", std::to_string(count));
}

DicomFile& DicomFile::pixels16(const std::vector<uint16_t>& words)
{
    pixelBytes_.clear();
    for (uint16_t w : words) {
        pixelBytes_.push_back(uint8_t(w & 0xFF));
        pixelBytes_.push_back(uint8_t(w >> 8));
    }
    pixelVr_ = "OW";
    return *this;
}

DicomFile& DicomFile::pixels8(const std::vector<uint8_t>& bytes)
{
    pixelBytes_ = bytes;
    if (pixelBytes_.size() % 2)
        pixelBytes_.push_back(0);
    pixelVr_ = "OB";
    return *this;
}

bool runTool(const std::vector<std::string>& arguments)
{
    const auto result = ChildProcess::run(arguments, {}, std::chrono::seconds(60));
    if (!result) {
        ADD_FAILURE() << "could not start " << arguments.front();
        return false;
    }
    if (result->status != 0) {
        std::string command;
        for (const auto& a : arguments)
            command += a + " ";
        ADD_FAILURE() << command << "exited " << result->status << ": " << result->err << result->out;
        return false;
    }
    return true;
}

bool DicomFile::write(const fs::path& path, Syntax syntax) const
{
    const fs::path dump = path.string() + ".dump";
    const fs::path pixels = path.string() + ".pixels";
    {
        std::ofstream out(dump);
        for (const auto& [tag, line] : lines_)
            out << line << "\n";
        if (!pixelBytes_.empty()) {
            std::ofstream px(pixels, std::ios::binary);
            px.write(reinterpret_cast<const char*>(pixelBytes_.data()), std::streamsize(pixelBytes_.size()));
            out << "(7fe0,0010) " << pixelVr_ << " =" << pixels.string() << "\n";
        }
    }
    const bool direct = syntax == Syntax::ExplicitLittle || syntax == Syntax::ImplicitLittle;
    const fs::path raw = direct ? path : fs::path(path.string() + ".raw.dcm");
    bool ok = runTool({"dump2dcm", "-q", syntax == Syntax::ImplicitLittle ? "+ti" : "+te", dump.string(), raw.string()});
    if (ok && !direct) {
        switch (syntax) {
        case Syntax::JpegLossless: ok = runTool({"dcmcjpeg", "-q", raw.string(), path.string()}); break;
        case Syntax::JpegBaseline: ok = runTool({"dcmcjpeg", "-q", "+eb", raw.string(), path.string()}); break;
        case Syntax::JpegLs: ok = runTool({"dcmcjpls", "-q", raw.string(), path.string()}); break;
        case Syntax::Rle: ok = runTool({"dcmcrle", "-q", raw.string(), path.string()}); break;
        case Syntax::Jpeg2000: ok = runTool({"gdcmconv", "--j2k", raw.string(), path.string()}); break;
        case Syntax::GdcmJpegLs: ok = runTool({"gdcmconv", "--jpegls", raw.string(), path.string()}); break;
        case Syntax::GdcmRle: ok = runTool({"gdcmconv", "--rle", raw.string(), path.string()}); break;
        default: break;
        }
        fs::remove(raw);
    }
    fs::remove(dump);
    fs::remove(pixels);
    return ok;
}

void writeNestedSequences(const fs::path& path, int depth)
{
    std::string out(128, '\0');
    out += "DICM";
    const auto u16 = [](std::string& to, uint16_t v) {
        to += char(v & 0xFF);
        to += char(v >> 8);
    };
    const auto u32 = [&](std::string& to, uint32_t v) {
        u16(to, uint16_t(v & 0xFFFF));
        u16(to, uint16_t(v >> 16));
    };
    const auto element = [&](std::string& to, uint16_t group, uint16_t number, const std::string& vr, std::string value) {
        if (value.size() % 2)
            value += vr == "UI" || vr == "OB" ? '\0' : ' ';
        u16(to, group);
        u16(to, number);
        to += vr;
        if (vr == "OB" || vr == "OW") {
            u16(to, 0);
            u32(to, uint32_t(value.size()));
        } else {
            u16(to, uint16_t(value.size()));
        }
        to += value;
    };
    const auto us = [](uint16_t v) { return std::string {char(v & 0xFF), char(v >> 8)}; };
    const std::string secondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
    std::string meta;
    element(meta, 0x0002, 0x0001, "OB", std::string("\0\1", 2));
    element(meta, 0x0002, 0x0002, "UI", secondaryCapture);
    element(meta, 0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.2.1143.7");
    element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    std::string length;
    u32(length, uint32_t(meta.size()));
    element(out, 0x0002, 0x0000, "UL", length);
    out += meta;
    element(out, 0x0008, 0x0016, "UI", secondaryCapture);
    element(out, 0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.7");
    element(out, 0x0008, 0x0060, "CS", "OT");
    // Referenced Image Sequence, each item holding the next one.
    for (int i = 0; i < depth; ++i) {
        u16(out, 0x0008);
        u16(out, 0x1140);
        out += "SQ";
        u16(out, 0);
        u32(out, 0xFFFFFFFF);
        u16(out, 0xFFFE);
        u16(out, 0xE000);
        u32(out, 0xFFFFFFFF);
    }
    for (int i = 0; i < depth; ++i) {
        for (uint16_t delimiter : {uint16_t(0xE00D), uint16_t(0xE0DD)}) {
            u16(out, 0xFFFE);
            u16(out, delimiter);
            u32(out, 0);
        }
    }
    element(out, 0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.2.1143.8");
    element(out, 0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.2.1143.9");
    element(out, 0x0028, 0x0002, "US", us(1));
    element(out, 0x0028, 0x0004, "CS", "MONOCHROME2");
    element(out, 0x0028, 0x0010, "US", us(2));
    element(out, 0x0028, 0x0011, "US", us(4));
    element(out, 0x0028, 0x0100, "US", us(16));
    element(out, 0x0028, 0x0101, "US", us(12));
    element(out, 0x0028, 0x0102, "US", us(11));
    element(out, 0x0028, 0x0103, "US", us(0));
    std::string pixels;
    for (uint16_t v : ramp(8, 100, 1))
        u16(pixels, v);
    element(out, 0x7FE0, 0x0010, "OW", pixels);
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

void writeBmp(const fs::path& path, int width, int height, const std::vector<uint8_t>& rgb)
{
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const uint32_t dataSize = uint32_t(rowBytes * height);
    std::vector<uint8_t> file(54 + dataSize, 0);
    auto put16 = [&](std::size_t at, uint16_t v) { file[at] = uint8_t(v); file[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](std::size_t at, uint32_t v) { put16(at, uint16_t(v)); put16(at + 2, uint16_t(v >> 16)); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, dataSize);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = file.data() + 54 + std::size_t(height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = rgb.data() + (std::size_t(y) * width + x) * 3;
            row[x * 3] = p[2];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = p[0];
        }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

std::vector<uint16_t> ramp(std::size_t count, uint16_t start, uint16_t step, uint16_t mask)
{
    std::vector<uint16_t> words(count);
    for (std::size_t i = 0; i < count; ++i)
        words[i] = uint16_t((start + i * step) & mask);
    return words;
}

bool haveTools()
{
    for (const char* tool : {"dump2dcm", "dcmcjpeg", "dcmcjpls", "dcmcrle", "img2dcm", "gdcmconv", "gdcmdump"})
        if (!haveProgram(tool))
            return false;
    return true;
}

} // namespace korvessa::test::dicom

namespace korvessa::test::dicom {

kvdicom_series_entry entryOf(const kvdicom_study* study, int32_t index)
{
    kvdicom_series_entry entry;
    kvdicom_study_series(study, index, &entry);
    return entry;
}

kvdicom_series_info infoOf(const kvdicom_series* series)
{
    kvdicom_series_info info;
    kvdicom_info_get(series, &info);
    return info;
}

SeriesPtr open(const kvdicom_study* study, int32_t index, std::string* error)
{
    char text[256] = "";
    SeriesPtr series(kvdicom_open(study, index, text, sizeof text));
    if (error)
        *error = text;
    return series;
}

std::string openError(const std::filesystem::path& path)
{
    auto study = scan(path);
    if (!study)
        return "(no study)";
    std::string error;
    auto series = open(study.get(), 0, &error);
    return series ? std::string() : error;
}

std::vector<uint16_t> readGrey(kvdicom_series* series, int32_t frame)
{
    const auto info = infoOf(series);
    std::vector<uint16_t> words(std::size_t(info.columns) * info.rows);
    const std::size_t n = kvdicom_read_frame(series, frame, words.data(), words.size() * 2);
    if (n != words.size() * 2)
        words.clear();
    return words;
}

std::vector<uint8_t> readColour(kvdicom_series* series, int32_t frame)
{
    const auto info = infoOf(series);
    std::vector<uint8_t> bytes(std::size_t(info.columns) * info.rows * 4);
    const std::size_t n = kvdicom_read_frame(series, frame, bytes.data(), bytes.size());
    if (n != bytes.size())
        bytes.clear();
    return bytes;
}

} // namespace korvessa::test::dicom
