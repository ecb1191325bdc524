// Decoding series made by dcmtk and GDCM tools in every transfer syntax, the picture facts an
// opened series reports, and the error texts of broken files.

#include "DicomReader/DicomFixtures.hpp"
#include "DicomReader/FrameDecoder.hpp"
#include "DicomReader/ValueRepresentation.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <gdcmImageChangePhotometricInterpretation.h>
#include <gdcmVR.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using namespace korvessa::test;
using namespace korvessa::test::dicom;

namespace {

class DicomDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "dcmtk or GDCM tools missing";
        root = makeTempDir("decode");
    }

    // Scans one file and opens its only series.
    SeriesPtr openFile(const DicomFile& file, const std::string& name, Syntax syntax = Syntax::ExplicitLittle,
                       std::string* error = nullptr)
    {
        const fs::path path = root / name;
        if (!file.write(path, syntax))
            return nullptr;
        auto study = scan(path);
        if (!study) {
            ADD_FAILURE() << name << ": no study";
            return nullptr;
        }
        return open(study.get(), 0, error);
    }

    fs::path root;
};

std::string describe(const ::testing::TestParamInfo<Syntax>& info) { return syntaxName(info.param); }

class DicomSyntax : public DicomDecode, public ::testing::WithParamInterface<Syntax> {};

// Three single-frame slices and one three-frame file, each frame with its own ramp of 12-bit
// values, come back word for word and in viewing order.
TEST_P(DicomSyntax, SeriesDecodeToTheStoredWords)
{
    const Syntax syntax = GetParam();
    const int columns = 16, rows = 8, count = columns * rows;
    fs::create_directories(root / "slices");
    const double heights[] = {30, -12, 7};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(DicomFile::grey(columns, rows)
                        .text("(0020,0032)", "DS", "0\\0\\" + std::to_string(heights[i]))
                        .text("(0020,0037)", "DS", "1\\0\\0\\0\\1\\0")
                        .text("(0028,1052)", "DS", "-1024")
                        .pixels16(ramp(count, uint16_t(i * 1000), 29))
                        .write(root / "slices" / ("IM" + std::to_string(i)), syntax));
    }
    auto study = scan(root / "slices");
    ASSERT_TRUE(study);
    auto series = open(study.get());
    ASSERT_TRUE(series);
    auto info = infoOf(series.get());
    EXPECT_EQ(info.frames, 3);
    EXPECT_EQ(info.columns, columns);
    EXPECT_EQ(info.rows, rows);
    EXPECT_EQ(info.colour, 0);
    EXPECT_EQ(info.intercept, -1024);
    const int order[] = {1, 2, 0}; // by height: -12, 7, 30
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(readGrey(series.get(), f), ramp(count, uint16_t(order[f] * 1000), 29)) << "frame " << f;

    std::vector<uint16_t> all;
    for (int i = 0; i < 3; ++i) {
        const auto part = ramp(count, uint16_t(500 + i * 700), 13);
        all.insert(all.end(), part.begin(), part.end());
    }
    auto multi = openFile(DicomFile::grey(columns, rows).frames(3).pixels16(all), "multi.dcm", syntax);
    ASSERT_TRUE(multi);
    info = infoOf(multi.get());
    ASSERT_EQ(info.frames, 3);
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(readGrey(multi.get(), f), std::vector<uint16_t>(all.begin() + f * count, all.begin() + (f + 1) * count));
    EXPECT_TRUE(readGrey(multi.get(), 3).empty());
}

INSTANTIATE_TEST_SUITE_P(Syntaxes, DicomSyntax,
                         ::testing::Values(Syntax::ExplicitLittle, Syntax::ImplicitLittle, Syntax::JpegLossless,
                                           Syntax::JpegLs, Syntax::Rle, Syntax::Jpeg2000, Syntax::GdcmJpegLs,
                                           Syntax::GdcmRle),
                         describe);

TEST_F(DicomDecode, EightBitGreyIsWidened)
{
    std::vector<uint8_t> bytes(6 * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 11);
    for (Syntax syntax : {Syntax::ExplicitLittle, Syntax::Rle}) {
        auto series = openFile(DicomFile::grey(6, 4, 8, 8).pixels8(bytes), std::string("grey8_") + syntaxName(syntax), syntax);
        ASSERT_TRUE(series);
        const auto info = infoOf(series.get());
        EXPECT_EQ(info.stored_mask, 255);
        EXPECT_EQ(info.sign_bit, 0);
        EXPECT_EQ(readGrey(series.get(), 0), std::vector<uint16_t>(bytes.begin(), bytes.end()));
    }
}

TEST_F(DicomDecode, SignedSamplesKeepTheirStoredBits)
{
    // 12 bits stored: 0x0FFF is -1 and 0x0800 is -2048; one writer sign-extends, one does not.
    const std::vector<uint16_t> words = {0x0FFF, 0xFFFF, 0x0800, 0xF800, 0x0000, 0x07FF, 0x0001, 0x0002};
    auto series = openFile(DicomFile::grey(4, 2).set("(0028,0103)", "US", "1").pixels16(words), "signed.dcm");
    ASSERT_TRUE(series);
    const auto info = infoOf(series.get());
    EXPECT_EQ(info.stored_mask, 4095);
    EXPECT_EQ(info.sign_bit, 2048);
    // Decoders may sign-extend the stored bits; the samples the words mean stay the same.
    std::vector<int> samples;
    for (uint16_t word : readGrey(series.get(), 0)) {
        int s = word & info.stored_mask;
        if (word & info.sign_bit)
            s -= 2 * info.sign_bit;
        samples.push_back(s);
    }
    EXPECT_EQ(samples, (std::vector<int>{-1, -1, -2048, -2048, 0, 2047, 1, 2}));
    EXPECT_EQ(info.min_value, -2048);
    EXPECT_EQ(info.max_value, 2047);

    auto unsigned12 = openFile(DicomFile::grey(2, 1).pixels16({1, 2}), "unsigned.dcm");
    ASSERT_TRUE(unsigned12);
    EXPECT_EQ(infoOf(unsigned12.get()).stored_mask, 4095);
    EXPECT_EQ(infoOf(unsigned12.get()).sign_bit, 0);
}

TEST_F(DicomDecode, AutomaticWindowFromTheHistogram)
{
    const struct {
        const char* what;
        DicomFile file;
        double center, width, min, max;
    } cases[] = {
        // 200 pixels: half a percent is one pixel, cut at each end.
        {"ramp", DicomFile::grey(20, 10).pixels16(ramp(200, 0, 1)), 99.5, 197, 0, 199},
        {"uniform", DicomFile::grey(4, 4).text("(0028,1052)", "DS", "-1024").pixels16(std::vector<uint16_t>(16, 100)),
         -924, 1, -924, -924},
        {"negative slope", DicomFile::grey(64, 64).text("(0028,1053)", "DS", "-1").text("(0028,1052)", "DS", "0")
                               .pixels16(ramp(4096, 0, 1)),
         -2047.5, 4055, -4095, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto series = openFile(c.file, "window" + std::to_string(n++));
        ASSERT_TRUE(series) << c.what;
        const auto info = infoOf(series.get());
        EXPECT_DOUBLE_EQ(info.auto_center, c.center) << c.what;
        EXPECT_DOUBLE_EQ(info.auto_width, c.width) << c.what;
        EXPECT_DOUBLE_EQ(info.min_value, c.min) << c.what;
        EXPECT_DOUBLE_EQ(info.max_value, c.max) << c.what;
    }
}

const char* kRegionCm = R"((0018,6011) SQ (Sequence with undefined length #=1)
(fffe,e000) na (Item with undefined length #=4)
(0018,6024) US 3
(0018,6026) US 3
(0018,602c) FD 0.01
(0018,602e) FD 0.02
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem))";

const char* kSharedMeasures = R"((5200,9229) SQ (Sequence with undefined length #=1)
(fffe,e000) na (Item with undefined length #=1)
(0028,9110) SQ (Sequence with undefined length #=1)
(fffe,e000) na (Item with undefined length #=2)
(0018,0050) DS [3]
(0028,0030) DS [0.25\0.3]
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem))";

TEST_F(DicomDecode, PictureFactsFromTheHeader)
{
    auto base = [] { return DicomFile::grey(2, 2).pixels16({1, 2, 3, 4}); };
    std::string region = kRegionCm;
    std::string regionMm = region;
    regionMm.replace(regionMm.find("(0018,6024) US 3"), 16, "(0018,6024) US 4");
    const struct {
        const char* what;
        DicomFile file;
        int32_t kind;
        double rowSpacing, columnSpacing, thickness, sliceSpacing, fps;
    } cases[] = {
        {"pixel spacing", base().text("(0028,0030)", "DS", "0.5\\0.7"), 1, 0.5, 0.7, 0, 0, 0},
        {"zero pixel spacing falls to the detector", base().text("(0028,0030)", "DS", "0\\0.7").text("(0018,1164)", "DS", "0.3\\0.4"),
         2, 0.3, 0.4, 0, 0, 0},
        {"nothing", base(), 0, 1, 1, 0, 0, 0},
        {"functional groups", base().setLines("(5200,9229)", kSharedMeasures), 1, 0.25, 0.3, 3, 0, 0},
        {"ultrasound region in cm", base().setLines("(0018,6011)", region), 1, 0.2, 0.1, 0, 0, 0},
        {"ultrasound region not in cm", base().setLines("(0018,6011)", regionMm), 0, 1, 1, 0, 0, 0},
        {"frame time", base().text("(0018,1063)", "DS", "40"), 0, 1, 1, 0, 0, 25},
        {"cine rate first", base().text("(0018,1063)", "DS", "40").text("(0018,0040)", "IS", "12"), 0, 1, 1, 0, 0, 12},
        {"recommended rate", base().text("(0008,2144)", "IS", "15"), 0, 1, 1, 0, 0, 15},
        {"thickness and gap", base().text("(0018,0050)", "DS", "-2").text("(0018,0088)", "DS", "-3"), 0, 1, 1, 0, 3, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto series = openFile(c.file, "facts" + std::to_string(n++));
        ASSERT_TRUE(series) << c.what;
        const auto info = infoOf(series.get());
        EXPECT_EQ(info.spacing_kind, c.kind) << c.what;
        EXPECT_DOUBLE_EQ(info.row_spacing, c.rowSpacing) << c.what;
        EXPECT_DOUBLE_EQ(info.column_spacing, c.columnSpacing) << c.what;
        EXPECT_DOUBLE_EQ(info.slice_thickness, c.thickness) << c.what;
        EXPECT_DOUBLE_EQ(info.slice_spacing, c.sliceSpacing) << c.what;
        EXPECT_DOUBLE_EQ(info.frame_rate, c.fps) << c.what;
    }
}

TEST_F(DicomDecode, WindowRescaleAndPolarity)
{
    auto base = [] { return DicomFile::grey(2, 2).pixels16({1, 2, 3, 4}); };
    auto windowed = openFile(base().text("(0028,1050)", "DS", "40\\400").text("(0028,1051)", "DS", "80\\1500")
                                 .text("(0028,1053)", "DS", "0").text("(0028,0004)", "CS", "MONOCHROME1"),
                             "windowed");
    ASSERT_TRUE(windowed);
    auto info = infoOf(windowed.get());
    EXPECT_EQ(info.has_window, 1);
    EXPECT_EQ(info.window_center, 40);
    EXPECT_EQ(info.window_width, 80);
    EXPECT_EQ(info.slope, 1) << "a zero slope counts as 1";
    EXPECT_EQ(info.inverted, 1);
    EXPECT_EQ(std::string(info.modality), "CT");

    auto narrow = openFile(base().text("(0028,1050)", "DS", "40").text("(0028,1051)", "DS", "0.5"), "narrow");
    ASSERT_TRUE(narrow);
    info = infoOf(narrow.get());
    EXPECT_EQ(info.has_window, 0);
    EXPECT_EQ(info.window_center, 0);
    EXPECT_EQ(info.inverted, 0);
}

TEST_F(DicomDecode, ColourPicturesBecomeBgra)
{
    const int w = 16, h = 8; // GDCM's JPEG 2000 writer fails on very small colour pictures
    std::vector<uint8_t> rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb.insert(rgb.end(), {uint8_t(x * 16), uint8_t(y * 30), 200});
    std::vector<uint8_t> bgra;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        bgra.insert(bgra.end(), {rgb[i + 2], rgb[i + 1], rgb[i], 255});

    writeBmp(root / "picture.bmp", w, h, rgb);
    const fs::path captured = root / "captured.dcm";
    ASSERT_TRUE(runTool({"img2dcm", "-q", "-i", "BMP", (root / "picture.bmp").string(), captured.string()}));
    ASSERT_TRUE(runTool({"dcmcrle", "-q", captured.string(), (root / "rle.dcm").string()}));
    ASSERT_TRUE(runTool({"gdcmconv", "--j2k", captured.string(), (root / "j2k.dcm").string()}));
    ASSERT_TRUE(runTool({"dcmcjpls", "-q", captured.string(), (root / "jls.dcm").string()}));
    for (const char* name : {"captured.dcm", "rle.dcm", "j2k.dcm", "jls.dcm"}) {
        auto study = scan(root / name);
        ASSERT_TRUE(study) << name;
        auto series = open(study.get());
        ASSERT_TRUE(series) << name;
        const auto info = infoOf(series.get());
        EXPECT_EQ(info.colour, 1) << name;
        EXPECT_EQ(info.stored_mask, 65535) << name;
        EXPECT_EQ(info.auto_width, 0) << name;
        EXPECT_EQ(readColour(series.get(), 0), bgra) << name;
    }

    // Lossy JPEG keeps YCbCr 4:2:2 in the file; it must come back as the right colours.
    ASSERT_TRUE(runTool({"dcmcjpeg", "-q", "+eb", captured.string(), (root / "lossy.dcm").string()}));
    auto study = scan(root / "lossy.dcm");
    ASSERT_TRUE(study);
    auto series = open(study.get());
    ASSERT_TRUE(series);
    const auto lossy = readColour(series.get(), 0);
    ASSERT_EQ(lossy.size(), bgra.size());
    for (std::size_t i = 0; i < bgra.size(); ++i)
        EXPECT_NEAR(int(lossy[i]), int(bgra[i]), 28) << "byte " << i;
}

TEST_F(DicomDecode, SixteenBitAndPlanarColour)
{
    // 12 of 16 bits stored: shifted down by 4 and clamped.
    DicomFile wide = DicomFile::rgb(2, 1);
    wide.set("(0028,0100)", "US", "16").set("(0028,0101)", "US", "12").set("(0028,0102)", "US", "11")
        .pixels16({0x0FFF, 0x0800, 0x0010, 0xFFFF, 0x0000, 0x0123});
    auto series = openFile(wide, "wide.dcm");
    ASSERT_TRUE(series);
    EXPECT_EQ(readColour(series.get(), 0), (std::vector<uint8_t>{0x01, 0x80, 0xFF, 255, 0x12, 0x00, 0xFF, 255}));

    // Planes R R G G B B become interleaved pixels.
    DicomFile planar = DicomFile::rgb(2, 1);
    planar.set("(0028,0006)", "US", "1").pixels8({10, 11, 20, 21, 30, 31});
    series = openFile(planar, "planar.dcm");
    ASSERT_TRUE(series);
    EXPECT_EQ(readColour(series.get(), 0), (std::vector<uint8_t>{30, 20, 10, 255, 31, 21, 11, 255}));
}

TEST_F(DicomDecode, PaletteColourIsApplied)
{
    DicomFile palette = DicomFile::grey(4, 1, 8, 8);
    palette.text("(0028,0004)", "CS", "PALETTE COLOR")
        .set("(0028,1101)", "US", "4\\0\\16")
        .set("(0028,1102)", "US", "4\\0\\16")
        .set("(0028,1103)", "US", "4\\0\\16")
        .set("(0028,1201)", "OW", "ffff\\0000\\0000\\ffff")
        .set("(0028,1202)", "OW", "0000\\ffff\\0000\\ffff")
        .set("(0028,1203)", "OW", "0000\\0000\\ffff\\ffff")
        .pixels8({0, 1, 2, 3});
    auto series = openFile(palette, "palette.dcm");
    ASSERT_TRUE(series);
    EXPECT_EQ(infoOf(series.get()).colour, 1);
    EXPECT_EQ(readColour(series.get(), 0),
              (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}));
}

TEST_F(DicomDecode, BrokenFilesGiveTheirErrorTexts)
{
    const struct {
        const char* what;
        DicomFile file;
        const char* error;
    } cases[] = {
        {"32-bit grey", DicomFile::grey(2, 1, 32, 32).pixels16({1, 0, 2, 0}),
         "Only 8 and 16-bit grayscale DICOM pictures are supported."},
        {"16385 columns", DicomFile::grey(16385, 1).pixels16(std::vector<uint16_t>(16385, 7)),
         "The picture size is not supported."},
        {"short pixel data", DicomFile::grey(4, 4).pixels16({1, 2, 3, 4}), "The pixel data is shorter than the picture says."},
        {"four samples", DicomFile::rgb(1, 1).set("(0028,0002)", "US", "4").text("(0028,0004)", "CS", "ARGB")
                             .pixels8({1, 2, 3, 4}),
         "This colour format is not supported."},
        {"no pixel data", DicomFile::grey(2, 2), "This file is not a readable DICOM picture."},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path path = root / ("broken" + std::to_string(n++));
        ASSERT_TRUE(c.file.write(path)) << c.what;
        EXPECT_EQ(openError(path), c.error) << c.what;
    }
    // The largest accepted edge.
    const fs::path edge = root / "edge";
    ASSERT_TRUE(DicomFile::grey(16384, 1).pixels16(std::vector<uint16_t>(16384, 7)).write(edge));
    EXPECT_EQ(openError(edge), "");

    auto study = scan(edge);
    std::string error;
    EXPECT_FALSE(open(study.get(), 1, &error));
    EXPECT_EQ(error, "No picture in this DICOM.");
    EXPECT_FALSE(open(study.get(), -1, &error));
    EXPECT_EQ(error, "No picture in this DICOM.");
}

TEST_F(DicomDecode, FilesBrokenAfterTheScanGiveTheirErrorTexts)
{
    // Noise, so the compressed stream is long enough to damage its middle.
    std::vector<uint16_t> words(64 * 64);
    uint32_t state = 12345;
    for (auto& w : words) {
        state = state * 1103515245u + 12345u;
        w = uint16_t((state >> 16) & 0x0FFF);
    }
    ASSERT_TRUE(DicomFile::grey(64, 64).pixels16(words).write(root / "cut.dcm"));
    ASSERT_TRUE(DicomFile::grey(64, 64).pixels16(words).write(root / "garbled.dcm", Syntax::JpegLs));
    auto cut = scan(root / "cut.dcm");
    auto garbled = scan(root / "garbled.dcm");
    ASSERT_TRUE(cut && garbled);

    // Cut inside the pixel data.
    fs::resize_file(root / "cut.dcm", fs::file_size(root / "cut.dcm") - 1000);
    std::string error;
    EXPECT_FALSE(open(cut.get(), 0, &error));
    EXPECT_EQ(error, "This file is not a readable DICOM picture.");

    // The JPEG-LS stream overwritten with bytes its decoder rejects.
    {
        std::fstream f(root / "garbled.dcm", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-600, std::ios::end);
        const std::string junk(500, '\xFF');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    EXPECT_FALSE(open(garbled.get(), 0, &error));
    EXPECT_EQ(error, "The pixel data could not be decoded (transfer syntax not supported).");
}

// Files on which GDCM aborts or crashes (it keeps its assertions in this build) cost only
// their own pictures.
TEST_F(DicomDecode, FilesThatBringGdcmDownAreLeftOutOrUnreadable)
{
    fs::create_directories(root / "mixed");
    ASSERT_TRUE(DicomFile::grey(4, 2).pixels16(ramp(8, 0, 1)).write(root / "mixed" / "IM1"));
    // Cut inside the meta header: GDCM's scanner asserts on it.
    fs::copy_file(root / "mixed" / "IM1", root / "mixed" / "IM2");
    fs::resize_file(root / "mixed" / "IM2", 150);
    auto study = scan(root / "mixed");
    ASSERT_TRUE(study);
    EXPECT_EQ(entryOf(study.get(), 0).files, 1);
    EXPECT_FALSE(scan(root / "mixed" / "IM2"));
    // Each time the file that brought the worker down is counted as one that could not be read.
    int32_t unreadable = 0;
    StudyPtr counted(kvdicom_scan_counted((root / "mixed").c_str(), &unreadable));
    EXPECT_TRUE(counted);
    EXPECT_EQ(unreadable, 1);
    EXPECT_FALSE(StudyPtr(kvdicom_scan_counted((root / "mixed" / "IM2").c_str(), &unreadable)));
    EXPECT_EQ(unreadable, 1);

    // A planar configuration other than 0 or 1: GDCM's image reader asserts.
    DicomFile planar = DicomFile::rgb(2, 1);
    planar.set("(0028,0006)", "US", "7").pixels8({1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(planar.write(root / "planar7.dcm"));
    EXPECT_EQ(openError(root / "planar7.dcm"), "This file is not a readable DICOM picture.");
}

TEST_F(DicomDecode, FrameReadsHonourTheContract)
{
    fs::create_directories(root / "pair");
    ASSERT_TRUE(DicomFile::grey(4, 2).text("(0020,0013)", "IS", "1").pixels16(ramp(8, 0, 1)).write(root / "pair" / "a"));
    // Same series and size, but colour: its frame can never be delivered as grey.
    ASSERT_TRUE(DicomFile::rgb(4, 2).series("1.2.826.0.1.3680043.2.1143.100").text("(0020,0013)", "IS", "2")
                    .pixels8(std::vector<uint8_t>(24, 9)).write(root / "pair" / "b"));
    auto study = scan(root / "pair");
    ASSERT_TRUE(study);
    auto series = open(study.get());
    ASSERT_TRUE(series);
    // The study may go while the series stays.
    study.reset();
    const auto info = infoOf(series.get());
    ASSERT_EQ(info.frames, 2);
    std::vector<uint8_t> buffer(64 + 16, 0xEE);
    EXPECT_EQ(kvdicom_read_frame(series.get(), 0, buffer.data(), 15), 0u) << "one byte short";
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(kvdicom_read_frame(series.get(), 0, buffer.data(), buffer.size()), 16u);
    EXPECT_EQ(buffer[16], 0xEE) << "nothing beyond the frame";
    EXPECT_EQ(kvdicom_read_frame(series.get(), 1, buffer.data(), buffer.size()), 0u) << "colour file in a grey series";
    EXPECT_EQ(kvdicom_read_frame(series.get(), 2, buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(kvdicom_read_frame(series.get(), -1, buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(kvdicom_read_frame(series.get(), 0, nullptr, buffer.size()), 0u);
}

} // namespace

// The studio's own reader works without GDCM loaded: its value representations and colour
// conversion must read files exactly as the worker's GDCM does.
TEST(DicomReaderBesideGdcm, KnowsTheSameValueRepresentations)
{
    using korvessa::dicomreader::ValueRepresentation;
    int known = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const char text[3] = {char(a), char(b), 0};
            const ValueRepresentation ours = ValueRepresentation::of(uint8_t(a), uint8_t(b));
            const bool valid = gdcm::VR::IsValid(text);
            ASSERT_EQ(ours.known, valid) << text;
            if (!valid)
                continue;
            ++known;
            const gdcm::VR::VRType theirs = gdcm::VR::GetVRTypeFromFile(text);
            EXPECT_EQ(ours.longLength, (theirs & gdcm::VR::VL32) != 0) << text;
            EXPECT_EQ(ours.sequence, theirs == gdcm::VR::SQ) << text;
            EXPECT_EQ(ours.unknown, theirs == gdcm::VR::UN) << text;
            EXPECT_EQ(ours.otherBytes, (theirs & gdcm::VR::OB_OW) != 0) << text;
        }
    }
    EXPECT_EQ(known, 34);
}

TEST(DicomReaderBesideGdcm, TurnsFullRangeYbrIntoTheSameRgb)
{
    // Every 8-bit triple, and 12 bits stored in 16 across their range and at its ends.
    std::vector<uint8_t> ours(3 << 24), theirs(3 << 24);
    for (uint32_t v = 0; v < (1u << 24); ++v) {
        const uint8_t ybr[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        std::memcpy(&ours[3 * v], ybr, 3);
        gdcm::ImageChangePhotometricInterpretation::YBR2RGB<uint8_t>(&theirs[3 * v], ybr, 8);
    }
    korvessa::dicomreader::ybrFullToRgb(ours.data(), 1u << 24, 8, 8);
    ASSERT_EQ(ours, theirs);

    std::vector<uint16_t> wide, expected;
    for (int y : {0, 1, 700, 2048, 4094, 4095})
        for (int cb = 0; cb < 4096; cb += 13)
            for (int cr : {0, 5, 1000, 2047, 2048, 3333, 4095}) {
                const uint16_t ybr[3] = {uint16_t(y), uint16_t(cb), uint16_t(cr)};
                uint16_t rgb[3];
                gdcm::ImageChangePhotometricInterpretation::YBR2RGB<uint16_t>(rgb, ybr, 12);
                wide.insert(wide.end(), ybr, ybr + 3);
                expected.insert(expected.end(), rgb, rgb + 3);
            }
    korvessa::dicomreader::ybrFullToRgb(reinterpret_cast<uint8_t*>(wide.data()), wide.size() / 3, 16, 12);
    EXPECT_EQ(wide, expected);
}
