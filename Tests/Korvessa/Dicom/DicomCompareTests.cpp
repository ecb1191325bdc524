// Our window renderer at scale 1 against dcmj2pnm with the same window, on series that dcmtk
// made and dcmodify changed the way real files differ.
#include "DicomSeriesMaker.hpp"

#include "Korvessa/Dicom/DicomRenderer.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace korvessa;
using namespace korvessa::test::dicom;
using korvessa::test::haveProgram;

namespace {
struct Case {
    const char* name;
    SeriesSpec spec;
    std::optional<DicomWindow> window;  // none: the file's saved window
};

std::vector<std::uint16_t> signedRamp(int, int count) {
    std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) words[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((i * 37) & 0x0FFF);
    return words;
}

SeriesSpec spec(std::vector<std::string> modify, bool signedSamples = false) {
    SeriesSpec s;
    s.columns = 61;
    s.rows = 47;
    s.modify = std::move(modify);
    s.signedSamples = signedSamples;
    if (signedSamples) s.pixels = signedRamp;
    return s;
}

// Renders the first frame of the one series in `folder` at scale 1 and compares it with
// dcmj2pnm's picture of `file` (in that folder) with the same window: within 1 grey level.
void compareWithDcmj2pnm(const std::filesystem::path& folder, const std::string& file, std::optional<DicomWindow> wanted) {
    auto study = DicomStudy::scan(folder);
    ASSERT_TRUE(study);
    auto opened = DicomSeries::open(*study, 0);
    ASSERT_TRUE(opened) << opened.error().detail;
    auto series = std::move(*opened);
    const auto& info = series->info();
    DicomWindow window;
    if (wanted) {
        window = *wanted;
    } else {
        ASSERT_TRUE(info.hasSavedWindow);
        window = {info.savedCenter, info.savedWidth};
    }
    std::vector<std::uint8_t> pixels(info.frameBytes());
    ASSERT_EQ(series->readFrame(0, pixels.data(), pixels.size()), pixels.size());
    DicomRenderer renderer;
    const PixelBuffer ours = renderer.render(info, pixels, window, info.monochrome1,
                                             {static_cast<double>(info.columns), static_cast<double>(info.rows), {}, 1});
    ASSERT_TRUE(ours);
    const Pgm theirs = dcmj2pnm(folder / file, window.center, window.width);
    ASSERT_EQ(theirs.width, ours.width());
    ASSERT_EQ(theirs.height, ours.height());
    int worst = 0, distinct = 0, previous = -1;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const int a = ours.plane(0)[static_cast<std::size_t>(y) * ours.bytesPerRow(0) + static_cast<std::size_t>(x) * 4];
            const int b = theirs.grey[static_cast<std::size_t>(y * theirs.width + x)];
            worst = std::max(worst, std::abs(a - b));
            distinct += a != previous;
            previous = a;
        }
    std::printf("%s, window %g/%g: worst difference %d, %d grey runs\n", file.c_str(), window.center, window.width, worst, distinct);
    EXPECT_LE(worst, 1);
    EXPECT_GT(distinct, 10);  // the picture is not flat: the comparison means something
}
} // namespace

TEST(DicomCompare, RendererMatchesDcmj2pnm) {
    if (!haveProgram("dump2dcm") || !haveProgram("dcmodify") || !haveProgram("dcmj2pnm")) GTEST_SKIP() << "dcmtk is not installed";
    const std::vector<Case> cases {
        {"plain", spec({}), DicomWindow {2048, 4096}},
        {"narrow", spec({}), DicomWindow {300, 120}},
        {"rescale", spec({"(0028,1052)=-1000", "(0028,1053)=2"}), DicomWindow {1000, 3000}},
        {"saved", spec({"(0028,1050)=500", "(0028,1051)=1000"}), std::nullopt},
        {"signed12", spec({}, true), DicomWindow {0, 4096}},
        {"signedNarrow", spec({}, true), DicomWindow {-300, 900}},
        {"monochrome1", spec({"(0028,0004)=MONOCHROME1"}), DicomWindow {2000, 3000}},
        {"spacing", spec({"(0028,0030)=0.5\\0.5"}), DicomWindow {1500, 2500}},
        {"ct", spec({"(0008,0060)=CT", "(0028,1052)=-1024", "(0028,1053)=1"}), DicomWindow {-600, 1500}},
        {"cine", spec({"(0018,0040)=25"}), DicomWindow {2048, 4096}},
    };
    const auto root = test::makeTempDir("dicom-compare");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesSpec s = c.spec;
        s.uid = std::string("1.2.826.0.1.3680043.2.1143.9.") + std::to_string(&c - cases.data());
        const auto folder = root / c.name;
        ASSERT_TRUE(makeSeries(folder, s));
        compareWithDcmj2pnm(folder, "f1000.dcm", c.window);
    }
}

// Real scanner files from a DICOM toolkit's test data (Debian's python3-pydicom): several
// transfer syntaxes (explicit and implicit little endian, big endian, RLE), signed 16-bit
// samples, a CT rescale and a saved window.
TEST(DicomCompare, RendererMatchesDcmj2pnmOnToolkitTestFiles) {
    const std::filesystem::path data = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
    if (!haveProgram("dcmj2pnm") || !std::filesystem::exists(data / "CT_small.dcm"))
        GTEST_SKIP() << "dcmtk or the toolkit test files (python3-pydicom) are not installed";
    struct File {
        const char* name;
        std::optional<DicomWindow> window;  // none: the file's saved window
    };
    const File files[] {
        {"CT_small.dcm", DicomWindow {40, 400}},
        {"CT_small.dcm", DicomWindow {-600, 1500}},
        {"MR_small.dcm", std::nullopt},
        {"MR_small_implicit.dcm", DicomWindow {900, 700}},
        {"MR_small_bigendian.dcm", std::nullopt},
        {"MR_small_RLE.dcm", std::nullopt},
    };
    const auto root = test::makeTempDir("dicom-real");
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // A folder of its own: the series is the one file.
        const auto folder = root / std::to_string(&f - files);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(data / f.name, folder / f.name);
        compareWithDcmj2pnm(folder, f.name, f.window);
    }
}
