// Our window renderer at scale 1 against dcmj2pnm with the same window, on series that dcmtk
// made and dcmodify changed the way real files differ.
#include "DicomSeriesMaker.hpp"

#include "Korvessa/Dicom/DicomRenderer.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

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
        std::string error;
        auto study = DicomStudy::scan(folder);
        ASSERT_TRUE(study);
        auto series = DicomSeries::open(*study, 0, error);
        ASSERT_TRUE(series) << error;
        const auto& info = series->info();
        DicomWindow window;
        if (c.window) {
            window = *c.window;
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
        const Pgm theirs = dcmj2pnm(folder / "f1000.dcm", window.center, window.width);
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
        EXPECT_LE(worst, 1);
        EXPECT_GT(distinct, 10);  // the picture is not flat: the comparison means something
    }
}
