// The compositor's pure parts: geometry, pacing, caches, fades, the frame gate, diagnostics.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "KorvessaCore/Compositor/CameraFeedSink.hpp"
#include "KorvessaCore/Compositor/FrameDiagnostics.hpp"
#include "KorvessaCore/GraphicsRender/MaskOutline.hpp"
#include "KorvessaCore/Compositor/ProgramOverlays.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"
#include "KorvessaCore/Scene/WebElementScene.hpp"
#include "Platform/Paths.hpp"

using namespace korvessa;
namespace fs = std::filesystem;

namespace {

void expectRect(const Rect& actual, const Rect& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}

TEST(CompositorGeometry, ContentRectTakesTheAspectOrTheWholeOutput) {
    expectRect(ShowCompositor::contentRect(1920, 1080, 4.0 / 3.0), {240, 0, 1440, 1080});
    expectRect(ShowCompositor::contentRect(1920, 1080, 1.78), {0, 0, 1920, 1080});
    expectRect(ShowCompositor::contentRect(1920, 1080, 0), {240, 0, 1440, 1080});
    expectRect(ShowCompositor::contentRect(1080, 1920, 16.0 / 9.0), {0, 656.25, 1080, 607.5});
}

TEST(CompositorGeometry, PlacedFitsOnlyForFit) {
    expectRect(ShowCompositor::placed({1280, 720}, {240, 0, 1440, 1080}, ShowFitMode::fit), {240, 135, 1440, 810});
    expectRect(ShowCompositor::placed({1280, 720}, {240, 0, 1440, 1080}, ShowFitMode::fill), {240, 0, 1440, 1080});
    expectRect(ShowCompositor::placed({1, 720}, {240, 0, 1440, 1080}, ShowFitMode::fit), {240, 0, 1440, 1080});
}

TEST(CompositorGeometry, SourceCropsCompose) {
    expectRect(ShowCompositor::composed({0, 0, 0.5, 1}, {0, 0.5, 1, 0.5}), {0, 0.5, 0.5, 0.5});
}

TEST(CompositorGeometry, CoverLookCropsFillAndZoomsForMotion) {
    expectRect(ShowGraphicRaster::coverLook({1920, 1080}, {1440, 1080}, ShowFitMode::fill, 1), {0.125, 0, 0.75, 1});
    expectRect(ShowGraphicRaster::coverLook({1920, 1080}, {1440, 1080}, ShowFitMode::fit, 1), {0, 0, 1, 1});
    expectRect(ShowGraphicRaster::coverLook({1, 1080}, {1440, 1080}, ShowFitMode::fill, 1), {0, 0, 1, 1});
    expectRect(ShowGraphicRaster::coverLook({100, 100}, {100, 100}, ShowFitMode::fill, 2), {0.25, 0.25, 0.5, 0.5});
}

TEST(CompositorGeometry, FramingCoversWithFocusAndZoomInsideTheSourceCrop) {
    GPUCanvas canvas;  // framing needs no context
    canvas.focus = {0, 0.5};
    canvas.zoom = 2;
    auto placed = canvas.framing({0, 0, 1, 1}, {0, 0, 500, 500}, 1920, 1080);
    expectRect(placed.look, {0, 0.25, 0.28125, 0.5});
    expectRect(placed.box, {0, 0, 500, 500});
    ASSERT_TRUE(canvas.lastPlaced);
    // A crop of the right half of a 32:9 picture in a square box shows the middle of that half.
    canvas.focus = {0.5, 0.5};
    canvas.zoom = 1;
    placed = canvas.framing({0.5, 0, 0.5, 1}, {0, 0, 500, 500}, 3840, 1080);
    expectRect(placed.look, {0.609375, 0, 0.28125, 1});
    canvas.contain = true;
    placed = canvas.framing({0, 0, 1, 1}, {0, 0, 1600, 900}, 1200, 900);
    expectRect(placed.box, {200, 0, 1200, 900});
}

TEST(MaskOutline, ShapesTakeTheirOutlineInsideTheCell) {
    const Rect cell {0, 0, 200, 100};
    expectRect(MaskOutline::styledOutline(ShowImageMask::circle, cell, {}), {50, 0, 100, 100});
    expectRect(MaskOutline::styledOutline(ShowImageMask::rounded, cell, {}), cell);
    expectRect(MaskOutline::styledOutline(ShowImageMask::ellipse, cell, {0.12, 1, 1}), {50, 0, 100, 100});
    expectRect(MaskOutline::styledOutline(ShowImageMask::heart, cell, {0.12, 0.5, 0}), {75, 25, 50, 50});
    expectRect(MaskOutline::styledOutline(ShowImageMask::diamond, cell, {0.12, 0.1, 0}), {80, 40, 40, 20});
    EXPECT_DOUBLE_EQ(MaskOutline::styledCorner(ShowImageMask::rounded, cell, {0.7, 1, 0}), 50);
    EXPECT_DOUBLE_EQ(MaskOutline::styledCorner(ShowImageMask::circle, cell, {0.3, 1, 0}), 0);
    const int indices[] = {0, 0, 1, 1, 2, 3, 4, 5, 6};
    for (ShowImageMask mask : allCases<ShowImageMask>())
        EXPECT_EQ(MaskOutline::shaderIndex(mask), indices[static_cast<int>(mask)]) << rawValue(mask);
}

TEST(ChromePictures, CellChromeGrowsForTheShadowAndDrawsTheBorder) {
    const Rect outline {100, 100, 200, 100};
    auto chrome = ShowGraphicRaster::cellChrome(ShowImageMask::rounded, {4, "FF0000", 0.5}, outline, 1, std::nullopt);
    // p = 4 + 0.5 x 100 x 0.06 = 7; grown by ceil(11.2) = 12.
    expectRect(chrome.area, {88, 88, 224, 124});
    ASSERT_FALSE(chrome.under.isNull());
    ASSERT_FALSE(chrome.over.isNull());
    EXPECT_EQ(chrome.over.width(), 224);
    // The border runs along the outline; the shadow lies outside the shape, mostly below it.
    EXPECT_GT(qRed(chrome.over.pixel(12 + 100, 12 + 1)), 200);
    EXPECT_EQ(qAlpha(chrome.over.pixel(112, 60)), 0);
    EXPECT_EQ(qAlpha(chrome.under.pixel(112, 60)), 0) << "no shadow inside the shape";
    EXPECT_GT(qAlpha(chrome.under.pixel(112, 12 + 100 + 4)), qAlpha(chrome.under.pixel(112, 12 - 4)))
        << "cast downwards";
    // The clear middle that drawing leaves out is wholly transparent in both pictures.
    ASSERT_GT(chrome.hole.width, 100);
    const int top = static_cast<int>(chrome.area.height - chrome.hole.maxY());
    for (int y = top; y < top + static_cast<int>(chrome.hole.height); ++y)
        for (int x = static_cast<int>(chrome.hole.x); x < static_cast<int>(chrome.hole.maxX()); ++x)
            ASSERT_EQ(qAlpha(chrome.under.pixel(x, y)) + qAlpha(chrome.over.pixel(x, y)), 0) << x << "," << y;
    // Thin borders and weak shadows draw nothing; without a shadow the area is the outline.
    chrome = ShowGraphicRaster::cellChrome(ShowImageMask::circle, {0.4, "FFFFFF", 0.005}, outline, 1, std::nullopt);
    expectRect(chrome.area, outline);
    EXPECT_TRUE(chrome.under.isNull());
    EXPECT_TRUE(chrome.over.isNull());
    EXPECT_EQ(ShowGraphicRaster::readColor("7C3AED"), QColor(0x7C, 0x3A, 0xED));
    EXPECT_FALSE(ShowGraphicRaster::readColor("nonsense"));
    EXPECT_EQ(GPUCanvas::rgba("nonsense"), (std::array<float, 4> {1, 1, 1, 1}));
}

LayoutPiece framedPiece(double width) {
    LayoutPiece piece;
    piece.fill = StageFill::camera("cam1");
    piece.cellFrame = {3, "FFFFFF", 0.35};
    piece.box = {0, 0, width, 0.5};
    piece.boxID = "box";
    piece.frame.width = 4;
    return piece;
}

TEST(ProgramOverlays, ChromeCachesKeepAreasRelativeAndEmptyPast24) {
    GPUCanvas canvas;
    ProgramOverlays overlays(canvas);
    const LayoutPiece piece = framedPiece(0.5);
    const auto first = overlays.cellChrome(piece, {10, 10, 100, 80}, {}, 1080);
    const auto moved = overlays.cellChrome(piece, {50, 60, 100, 80}, {}, 1080);
    EXPECT_EQ(overlays.cellChromeCount(), 1u) << "moving a cell draws nothing new";
    EXPECT_DOUBLE_EQ(moved.area.x - first.area.x, 40);
    EXPECT_DOUBLE_EQ(moved.area.y - first.area.y, 50);
    EXPECT_EQ(moved.over.cacheKey(), first.over.cacheKey());
    for (int n = 1; n <= 24; ++n) overlays.cellChrome(piece, {0, 0, 100.0 + n, 80}, {}, 1080);
    EXPECT_EQ(overlays.cellChromeCount(), 25u);
    overlays.cellChrome(piece, {0, 0, 300, 80}, {}, 1080);
    EXPECT_EQ(overlays.cellChromeCount(), 1u) << "the 26th distinct chrome empties the cache first";
    // A fitted camera piece frames the visible picture, not the box.
    LayoutPiece fitted = piece;
    fitted.fit = true;
    const auto chrome = overlays.cellChrome(fitted, {0, 0, 400, 100}, PixelBuffer::create(64, 36, PixelFormat::bgra), 1080);
    EXPECT_NEAR(chrome.area.width - 2 * std::ceil((4 + 0.35 * 100 * 0.06) * 1.6), 400.0 * 100 / 225 + 1, 2);
    const auto container = overlays.containerChrome(piece, {0, 0, 1000, 500}, 1080);
    EXPECT_FALSE(container.over.isNull());
    EXPECT_EQ(overlays.containerChromeCount(), 1u);
}

TEST(ProgramOverlays, AwayCardFadesInAndOutInAThirdOfASecond) {
    GPUCanvas canvas;
    ProgramOverlays overlays(canvas);
    QImage card(4, 4, QImage::Format_ARGB32_Premultiplied);
    card.fill(Qt::blue);
    EXPECT_DOUBLE_EQ(overlays.awayFade({}, 10.0).second, 0);
    EXPECT_NEAR(overlays.awayFade(card, 10.0).second, 0, 1e-9);
    EXPECT_NEAR(overlays.awayFade(card, 10.175).second, 0.5, 1e-9);
    EXPECT_TRUE(overlays.isFading(card));
    auto [shown, level] = overlays.awayFade(card, 10.5);
    EXPECT_DOUBLE_EQ(level, 1);
    EXPECT_FALSE(overlays.isFading(card));
    EXPECT_TRUE(overlays.isFading({}));
    EXPECT_FALSE(shown.isNull());
    // Removed: the last card stays while it fades out.
    std::tie(shown, level) = overlays.awayFade({}, 10.675);
    EXPECT_NEAR(level, 0.5, 1e-9);
    EXPECT_EQ(shown.cacheKey(), card.cacheKey());
    std::tie(shown, level) = overlays.awayFade({}, 11.0);
    EXPECT_DOUBLE_EQ(level, 0);
    EXPECT_FALSE(overlays.isFading({}));
    EXPECT_TRUE(shown.isNull());
    EXPECT_FALSE(overlays.dimmer().isNull());
    EXPECT_EQ(qAlpha(overlays.dimmer().pixel(0, 0)), 255);
}

TEST(ShowJobLook, ACopyLooksTheSameAndEveryChangeLooksDifferent) {
    auto image = [](QColor colour) {
        QImage made(4, 4, QImage::Format_ARGB32_Premultiplied);
        made.fill(colour);
        return made;
    };
    auto picture = [] { return PixelBuffer::create(8, 8, PixelFormat::bgra); };
    ShowJob base;
    LayoutPiece piece;
    piece.fill = StageFill::camera("cam1");
    piece.rect = {0, 0, 0.5, 1};
    base.pieces = {piece};
    base.sceneKey = "s";
    base.pointer = ProgramPointer {StageFill::camera("cam1"), {0.5, 0.5}, PointerLook {}};
    base.lens = ProgramLens {StageFill::camera("cam1"), {0.5, 0.5}, LensShape::circle, {100, 100}, 2};
    base.regions["elem1"] = {PictureRegion {"web", {0, 0, 1, 1}, {0, 0, 1, 1}, "elem1"}};
    base.awayCard = image(Qt::gray);
    base.caption = CaptionPicture {image(Qt::white), {0, 0, 10, 10}};
    base.backgroundImage = image(Qt::blue);
    base.backgroundVideo = picture();
    ShowOverlayDraw layer;
    layer.key = "l1";
    layer.image = image(Qt::red);
    layer.rect = {0, 0, 100, 50};
    base.overlays = {layer};
    base.brand = image(Qt::green);
    const ShowJob copy = base;
    EXPECT_TRUE(sameLook(base, copy)) << "a copy shares every picture";
    EXPECT_FALSE(movesByItself(base));

    const std::vector<std::pair<const char*, std::function<void(ShowJob&)>>> changes {
        {"pointer moved", [](ShowJob& j) { j.pointer->point.x = 0.6; }},
        {"pointer look", [](ShowJob& j) { j.pointer->look.size = 3; }},
        {"lens zoom", [](ShowJob& j) { j.lens->zoom = 3; }},
        {"lens gone", [](ShowJob& j) { j.lens.reset(); }},
        {"pointer barred", [](ShowJob& j) { j.pointerless = {"slide"}; }},
        {"size", [](ShowJob& j) { j.width = 1280; }},
        {"aspect", [](ShowJob& j) { j.aspect = 4.0 / 3; }},
        {"piece moved", [](ShowJob& j) { j.pieces[0].rect.x = 0.1; }},
        {"piece opacity", [](ShowJob& j) { j.pieces[0].opacity = 0.5; }},
        {"scene", [](ShowJob& j) { j.sceneKey = "t"; }},
        {"region moved", [](ShowJob& j) { j.regions["elem1"][0].crop.x = 0.5; }},
        {"region added", [](ShowJob& j) { j.regions["elem1"].push_back(j.regions["elem1"][0]); }},
        {"away card", [&](ShowJob& j) { j.awayCard = image(Qt::gray); }},
        {"caption picture", [&](ShowJob& j) { j.caption->image = image(Qt::white); }},
        {"caption gone", [](ShowJob& j) { j.caption.reset(); }},
        {"background image", [&](ShowJob& j) { j.backgroundImage = image(Qt::blue); }},
        {"background drawn into", [](ShowJob& j) { j.backgroundImage.setPixel(0, 0, 0); }},
        {"background video", [&](ShowJob& j) { j.backgroundVideo = picture(); }},
        {"background opacity", [](ShowJob& j) { j.backgroundOpacity = 0.5; }},
        {"background fit", [](ShowJob& j) { j.backgroundFit = ShowFitMode::fit; }},
        {"layer picture", [&](ShowJob& j) { j.overlays[0].image = image(Qt::red); }},
        {"layer alpha", [](ShowJob& j) { j.overlays[0].alpha = 0.5; }},
        {"layer added", [&](ShowJob& j) { j.overlays.push_back(j.overlays[0]); }},
        {"brand", [&](ShowJob& j) { j.brand = QImage(); }},
        {"brand opacity", [](ShowJob& j) { j.brandOpacity = 0.5; }},
    };
    for (const auto& [what, change] : changes) {
        ShowJob changed = base;
        change(changed);
        EXPECT_FALSE(sameLook(base, changed)) << what;
    }

    const std::vector<std::pair<const char*, std::function<void(ShowJob&)>>> moving {
        {"motion background", [](ShowJob& j) { j.backgroundMotion = ShowMotionDraw {}; }},
        {"transition", [](ShowJob& j) { j.transition = ShowTransitionDraw {1, "fade", 0.5f, {}}; }},
        {"stinger", [&](ShowJob& j) { j.stinger = picture(); }},
        {"animated container frame",
         [](ShowJob& j) {
             j.pieces[0].overChrome = true;
             j.pieces[0].frame.width = 4;
         }},
    };
    for (const auto& [what, change] : moving) {
        ShowJob changed = base;
        change(changed);
        EXPECT_TRUE(movesByItself(changed)) << what;
    }
}

TEST(CameraPacing, DelayFollowsTheSlowestArrivalAndRelaxesPerWindow) {
    CameraBufferShelf shelf;
    const PixelBuffer picture = PixelBuffer::create(64, 36, PixelFormat::nv12Video);
    double now = 1000;
    auto arrive = [&](double lag) {
        shelf.store(picture, now - lag, now);
        now += 1.0 / 30;
    };
    arrive(0.030);
    EXPECT_NEAR(shelf.delay(), 0.038, 1e-9) << "the first store closes the initial window";
    const double windowStart = now - 1.0 / 30;
    arrive(0.120);
    EXPECT_NEAR(shelf.delay(), 0.128, 1e-9) << "a burst raises the delay at once";
    while (now < windowStart + 5.05) arrive(0.030);
    EXPECT_NEAR(shelf.delay(), 0.128, 1e-9) << "the window that saw the burst keeps it";
    while (now < windowStart + 10.1) arrive(0.030);
    EXPECT_NEAR(shelf.delay(), 0.038, 1e-9);
    arrive(1.0);
    EXPECT_NEAR(shelf.delay(), 0.15, 1e-9) << "at most 150 ms";
}

TEST(CameraPacing, PacedTakesTheNewestPictureOldEnough) {
    CameraBufferShelf shelf;
    std::vector<PixelBuffer> pictures;
    for (int i = 0; i < 5; ++i) pictures.push_back(PixelBuffer::create(64, 36, PixelFormat::nv12Video));
    const double now = 500;
    for (int i = 0; i < 5; ++i) shelf.store(pictures[i], now - 0.2 + i * 0.04, now);  // delay becomes 0.15
    EXPECT_EQ(shelf.timedCount(), 4u);
    EXPECT_EQ(shelf.paced(now).plane(0).data(), pictures[1].plane(0).data()) << "newest at or before now - delay";
    EXPECT_EQ(shelf.paced(now - 1).plane(0).data(), pictures[1].plane(0).data()) << "none old enough: the oldest";
    shelf.store(pictures[4], now - 0.04, now);  // the same capture time as the last one
    EXPECT_EQ(shelf.timedCount(), 1u);
    shelf.store(pictures[0], std::nullopt, now);
    EXPECT_EQ(shelf.timedCount(), 0u);
    EXPECT_EQ(shelf.paced(now).plane(0).data(), pictures[0].plane(0).data());
    shelf.store(PixelBuffer::create(63, 35, PixelFormat::nv12Video), std::nullopt, now);
    EXPECT_FALSE(shelf.paced(now)) << "an unusable picture is not handed out";
}

TEST(CompositorTiming, DemandPeriods) {
    using D = ShowCompositor::Demand;
    const struct {
        int fps;
        double idle, preview, full;
    } cases[] = {{60, 0.5, 0.05, 1.0 / 60}, {1, 1, 1, 1}, {0, 1, 1, 1}, {30, 0.5, 0.05, 1.0 / 30}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ShowCompositor::period(D::idle, c.fps), c.idle);
        EXPECT_DOUBLE_EQ(ShowCompositor::period(D::preview, c.fps), c.preview);
        EXPECT_DOUBLE_EQ(ShowCompositor::period(D::full, c.fps), c.full);
    }
}

TEST(CompositorTiming, FrameGateFreesOnlyAFrameStuckForOneAndAHalfSeconds) {
    FrameGate gate;
    EXPECT_TRUE(gate.enter(100));
    EXPECT_FALSE(gate.enter(101.4)) << "in flight: the tick skips";
    EXPECT_TRUE(gate.isBusy());
    EXPECT_FALSE(gate.enter(101.6)) << "stuck: freed, and this tick still skips";
    EXPECT_FALSE(gate.isBusy());
    EXPECT_TRUE(gate.enter(101.7));
    gate.leave();
    EXPECT_TRUE(gate.enter(101.71));
}

TEST(CompositorTiming, FrameGateLetsTwoFramesOverlapAndGivesUpFromTheOldest) {
    FrameGate gate(2);
    EXPECT_TRUE(gate.enter(100));
    EXPECT_FALSE(gate.isBusy());
    EXPECT_TRUE(gate.enter(100.03)) << "the next frame is drawn while the first is read back";
    EXPECT_TRUE(gate.isBusy());
    EXPECT_FALSE(gate.enter(100.06));
    gate.leave();  // the oldest came back
    EXPECT_TRUE(gate.enter(100.07));
    EXPECT_FALSE(gate.enter(101.5)) << "the oldest in flight started at 100.03";
    EXPECT_FALSE(gate.enter(101.56)) << "stuck: freed, and this tick still skips";
    EXPECT_FALSE(gate.isBusy());
    EXPECT_TRUE(gate.enter(101.6));
    gate.leave();
    gate.leave();  // more leaves than frames are harmless
    EXPECT_TRUE(gate.enter(101.7));
    EXPECT_TRUE(gate.enter(101.7));
}

TEST(CameraSinkSurface, BlackSurfaceIsOpaqueBlackWith64ByteRows) {
    for (const auto& [w, h, row] : {std::tuple {1920, 1080, 7680}, std::tuple {1001, 4, 4032}}) {
        const PixelBuffer black = CameraFeedSink::blackSurface(w, h);
        ASSERT_TRUE(black);
        EXPECT_EQ(black.bytesPerRow(0), static_cast<std::size_t>(row));
        EXPECT_GE(black.sharedFd(), 0);
        const auto bytes = black.plane(0);
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            ASSERT_EQ(bytes[i] + bytes[i + 1] + bytes[i + 2], 0);
            ASSERT_EQ(bytes[i + 3], 255);
        }
    }
    EXPECT_FALSE(CameraFeedSink::blackSurface(0, 10));
}

TEST(JobValues, ElementKeysAndPackedPixelSizes) {
    EXPECT_EQ(elementKey("elem1", 0), "elem1");
    EXPECT_EQ(elementKey("elem1", 1), "elem1~1");
    EXPECT_EQ(elementKey("elem1", 2), "elem1~2");
    EXPECT_TRUE((PackedPixels {QByteArray(4 * 4 * 3, 0), 4, 3, 0}.isComplete()));
    EXPECT_FALSE((PackedPixels {QByteArray(4 * 4 * 3 - 1, 0), 4, 3, 0}.isComplete())) << "short bytes are refused";
    EXPECT_FALSE((PackedPixels {QByteArray(64, 0), 4, 3, 8}.isComplete())) << "rows shorter than the width";
    const ShowJob empty;
    EXPECT_EQ(empty.width, 1920);
    EXPECT_EQ(empty.height, 1080);
    EXPECT_EQ(empty.fps, 30);
    EXPECT_DOUBLE_EQ(empty.aspect, 16.0 / 9.0);
}

TEST(FrameDiagnostics, EventLogKeepsTheLatest400) {
    FrameDiagnostics::EventLog log;
    for (int i = 0; i < 401; ++i) log.add("event " + std::to_string(i), 2.5);
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 400u);
    EXPECT_EQ(lines.front(), "2.500 event 1");
    EXPECT_EQ(log.size(), 0u);
}

TEST(FrameDiagnostics, TriggerFileRecordsFortyFramesIntoTheRuntimeFolder) {
    const fs::path trigger = FrameDiagnostics::triggerPath();
    ASSERT_FALSE(trigger.empty());
    EXPECT_EQ(trigger.parent_path(), Paths::runtimeDir());
    FrameDiagnostics diag;
    int asked = 0;
    auto line = [&] {
        ++asked;
        return std::string("frame");
    };
    diag.capture({}, line, 1.0);
    EXPECT_EQ(asked, 0) << "no dump, no line";
    std::ofstream(trigger) << "";
    FrameDiagnostics::events().add("before", 0.5);
    diag.capture({}, line, 1.2);
    EXPECT_FALSE(diag.isRecording()) << "the trigger is looked for at most twice a second";
    const PixelBuffer web = PixelBuffer::create(8, 4, PixelFormat::bgra);
    double now = 1.6;
    for (int i = 0; i < 40; ++i, now += 0.04) diag.capture(i == 3 ? web : PixelBuffer(), line, now);
    EXPECT_FALSE(diag.isRecording());
    diag.flush();
    EXPECT_EQ(asked, 40);
    EXPECT_FALSE(fs::exists(trigger));
    std::ifstream in(FrameDiagnostics::folder() / "log.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 1u + 1 + 1 + 40 + 1);
    EXPECT_EQ(lines[0], "events before dump:");
    EXPECT_EQ(lines[1], "0.500 before");
    EXPECT_EQ(lines[2], "frames:");
    EXPECT_EQ(lines[3], "00 t=0.000 frame");
    EXPECT_EQ(lines[42].substr(0, 3), "39 ");
    EXPECT_EQ(lines[43], "events during dump:");
    EXPECT_TRUE(fs::exists(FrameDiagnostics::folder() / "web-03.png"));
    EXPECT_FALSE(fs::exists(FrameDiagnostics::folder() / "web-04.png"));
}

} // namespace
