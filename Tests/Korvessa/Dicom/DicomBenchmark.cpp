// Not a test: figures for the viewer. Run by hand: build/bin/dicom_benchmark (or wherever the
// build puts it). Prints ms per rendered and painted picture and cine frames per second.
#include "DicomSeriesMaker.hpp"

#include "Korvessa/Dicom/DicomPainter.hpp"
#include "Korvessa/Dicom/DicomRenderer.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

using namespace korvessa;
using namespace korvessa::test::dicom;
using korvessa::test::haveProgram;
using Clock = std::chrono::steady_clock;

namespace {
double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
} // namespace

TEST(DicomBenchmark, RenderAndPaint) {
    test::ensureApplication();
    for (int side : {1024, 2048}) {
        DicomSeries::Info info;
        info.frames = 10;
        info.columns = info.rows = side;
        info.mask = 0x0FFF;
        info.modality = "CT";
        info.intercept = -1024;
        info.spacingKind = 1;
        info.rowSpacing = info.columnSpacing = 0.4;
        std::vector<std::uint8_t> pixels(info.frameBytes());
        std::mt19937 random(1);
        for (auto& b : pixels) b = static_cast<std::uint8_t>(random());
        DicomRenderer renderer;
        DicomPaint paint;
        paint.geometry = {static_cast<double>(side), static_cast<double>(side), {}, 1};
        paint.info = info;
        paint.frames = 10;
        paint.window = {40, 400};
        paint.edit.annotations = {{QUuid::createUuid(), DicomShape::length, 0, {{100, 100}, {900, 700}}, {}},
                                  {QUuid::createUuid(), DicomShape::ellipse, 0, {{200, 200}, {600, 500}}, {}}};
        paint.edit.selected = paint.edit.annotations[1].id;
        const int rounds = 20;
        double renderMs = 0, paintMs = 0, newFrameMs = 0;
        for (int i = 0; i < rounds; ++i) {
            auto start = Clock::now();
            PixelBuffer b = renderer.render(info, i % 2 ? std::span<const std::uint8_t> {} : std::span<const std::uint8_t>(pixels),
                                            {40.0 + i, 400}, false, paint.geometry);
            (i % 2 ? renderMs : newFrameMs) += msSince(start);
            const DicomFrameReader reader(info, pixels);
            paint.reader = &reader;
            start = Clock::now();
            DicomPainter::draw(paint, b);
            paintMs += msSince(start);
        }
        std::printf("%d x %d: render %.2f ms (window change), %.2f ms (new frame), paint %.2f ms\n", side, side,
                    renderMs / (rounds / 2), newFrameMs / (rounds / 2), paintMs / rounds);
    }
}

TEST(DicomBenchmark, CineThroughTheIsolatedReader) {
    if (!haveProgram("dump2dcm") || !haveProgram("dcmj2pnm") || !haveProgram("gdcmconv")) GTEST_SKIP();
    const auto root = test::makeTempDir("dicom-bench");
    const int frames = 30;
    for (Syntax syntax : {Syntax::ExplicitLittle, Syntax::Jpeg2000}) {
        const auto folder = root / syntaxName(syntax);
        std::filesystem::create_directories(folder);
        for (int n = 0; n < frames; ++n) {
            DicomFile f = DicomFile::grey(512, 512, 16, 12);
            f.series("1.2.826.0.1.3680043.2.1143.77").text("(0008,0018)", "UI", "1.2.826.0.1.3680043.2.1143.77." + std::to_string(n + 1))
                .text("(0020,0013)", "IS", std::to_string(n + 1));
            f.pixels16(ramp(512 * 512, static_cast<std::uint16_t>(n), 1));
            ASSERT_TRUE(f.write(folder / ("f" + std::to_string(1000 + n) + ".dcm"), syntax));
        }
        auto study = DicomStudy::scan(folder);
        ASSERT_TRUE(study);
        auto opened = DicomSeries::open(*study, 0);
        ASSERT_TRUE(opened) << opened.error().detail;
        auto series = std::move(*opened);
        std::vector<std::uint8_t> buffer(series->info().frameBytes());
        for (const char* pass : {"cold", "cached"}) {
            const auto start = Clock::now();
            for (int n = 0; n < frames; ++n) ASSERT_EQ(series->readFrame(n, buffer.data(), buffer.size()), buffer.size());
            std::printf("%s %s: %.1f frames/s through the reader\n", syntaxName(syntax), pass, frames / (msSince(start) / 1000));
        }
        if (syntax != Syntax::ExplicitLittle) continue;  // dcmtk here has no JPEG 2000 decoder
        const auto start = Clock::now();
        for (int n = 0; n < frames; ++n) {
            const auto file = folder / ("f" + std::to_string(1000 + n) + ".dcm");
            ASSERT_TRUE(runTool({"dcmj2pnm", "-q", "+Wm", file.string(), (root / "out.pgm").string()}));
        }
        std::printf("%s: %.1f frames/s through dcmj2pnm (one process per frame)\n", syntaxName(syntax), frames / (msSince(start) / 1000));
    }
}
