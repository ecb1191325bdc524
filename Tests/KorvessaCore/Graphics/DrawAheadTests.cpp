// Program layer pictures drawn on the worker: the frame builder never waits for the
// rasteriser, an entering layer starts its entrance once its picture is ready, and a changed
// layer keeps its old picture until the new one is drawn.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "StoreFixture.hpp"

using namespace korvessa;
using namespace std::chrono_literals;
using korvessa::test::DrivenStore;

namespace {

// A rasteriser that holds every drawing until the test opens its gate; the picture's one pixel
// carries the layer's title length and the alpha the progress, so the test can tell them apart.
struct GatedRasterizer {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int drawn = 0;
    ShowLayerRasterizer rasterizer() {
        return [this](const ShowLayerDrawRequest& r) -> std::optional<ShowOverlayDraw> {
            std::unique_lock guard(lock);
            // Stills are drawn on the caller's thread: they never wait.
            changed.wait(guard, [&] { return open || r.still; });
            ++drawn;
            changed.notify_all();
            ShowOverlayDraw draw;
            draw.rect = r.box;
            draw.alpha = std::max(r.progress, 0.05);
            draw.image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
            draw.image.fill(QColor(int(r.layer->title.size()), 0, 0));
            return draw;
        };
    }
    void setOpen(bool value) {
        std::lock_guard guard(lock);
        open = value;
        changed.notify_all();
    }
    int count() {
        std::lock_guard guard(lock);
        return drawn;
    }
};

const Size aheadCanvas {1920, 1080};
const Rect aheadContent {0, 0, 1920, 1080};

ShowGraphic fadingLayer(const std::string& title) {
    auto layer = ShowGraphic::make("third", ShowGraphicKind::text, ShowWidgetKind::lowerThird, title);
    layer.animation = ShowGraphicMotion::fade;
    layer.motionSeconds = 0.5;
    return layer;
}

const ShowOverlayDraw* layerDraw(const ShowGfxFrame& frame) {
    for (const auto& draw : frame.overlays)
        if (draw.key == "third") return &draw;
    return nullptr;
}

// Program frames at 30 a second until `done` holds (the worker runs in real time meanwhile).
template <typename Done>
ShowGfxFrame framesUntil(DrivenStore& d, Done done) {
    ShowGfxFrame frame;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        d.advance(1.0 / 30);
        frame = d.store->snapshot("S", {}, aheadCanvas, aheadContent, false);
        if (done(frame)) return frame;
        std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "the frames never showed what was waited for";
    return frame;
}

// A store drawing its program layers ahead through the gate (open unless a test closes it).
class GraphicsDrawAhead : public ::testing::Test {
protected:
    GraphicsDrawAhead() {
        gate.setOpen(true);
        d.store->rasterizer = gate.rasterizer();
        d.store->drawLayersAhead(true);
    }
    void show(const ShowGraphic& layer) {
        d.store->update("S", false, false, [&](ShowSetGraphics& s) { s.overlays = {layer}; });
    }
    GatedRasterizer gate;  // outlives the store's worker
    DrivenStore d;
};

} // namespace

TEST_F(GraphicsDrawAhead, AnEnteringLayerWaitsForItsPictureThenEntersFromTheStart) {
    gate.setOpen(false);
    show(fadingLayer("Evening News"));

    // While the worker cannot draw, a second of frames shows nothing and none of them waits.
    for (int i = 0; i < 30; ++i) {
        d.advance(1.0 / 30);
        EXPECT_EQ(layerDraw(d.store->snapshot("S", {}, aheadCanvas, aheadContent, false)), nullptr);
    }
    gate.setOpen(true);
    // Its first frame on air is the entrance's first, not half a second in.
    const auto first = framesUntil(d, [](const ShowGfxFrame& f) { return layerDraw(f) != nullptr; });
    ASSERT_NE(layerDraw(first), nullptr);
    EXPECT_LE(layerDraw(first)->alpha, 0.2);
    // Then it fades in as usual and settles.
    const auto settled = framesUntil(d, [](const ShowGfxFrame& f) { return layerDraw(f) && layerDraw(f)->alpha >= 0.999; });
    EXPECT_NE(layerDraw(settled), nullptr);
}

TEST_F(GraphicsDrawAhead, AChangedLayerKeepsItsPictureUntilTheNewOneIsDrawn) {
    show(fadingLayer("Old"));
    auto frame = framesUntil(d, [](const ShowGfxFrame& f) { return layerDraw(f) && layerDraw(f)->alpha >= 0.999; });
    ASSERT_NE(layerDraw(frame), nullptr);
    EXPECT_EQ(layerDraw(frame)->image.pixelColor(0, 0).red(), 3);

    gate.setOpen(false);
    show(fadingLayer("Brand new"));
    for (int i = 0; i < 10; ++i) {
        d.advance(1.0 / 30);
        frame = d.store->snapshot("S", {}, aheadCanvas, aheadContent, false);
        ASSERT_NE(layerDraw(frame), nullptr) << "the layer vanished while its new picture was drawn";
        EXPECT_EQ(layerDraw(frame)->image.pixelColor(0, 0).red(), 3);
    }
    gate.setOpen(true);
    frame = framesUntil(d, [](const ShowGfxFrame& f) { return layerDraw(f) && layerDraw(f)->image.pixelColor(0, 0).red() == 9; });
    EXPECT_EQ(layerDraw(frame)->image.pixelColor(0, 0).red(), 9);
    // Settled again: the frame is remembered, nothing more is drawn.
    const int drawn = gate.count();
    for (int i = 0; i < 5; ++i) framesUntil(d, [](const ShowGfxFrame&) { return true; });
    EXPECT_EQ(gate.count(), drawn);
}

TEST_F(GraphicsDrawAhead, AStillOfTheSetIsNoStandInForTheProgram) {
    show(fadingLayer("Old"));
    framesUntil(d, [](const ShowGfxFrame& f) { return layerDraw(f) != nullptr; });
    // Mid-entrance every frame asks for a new picture; with the worker stopped the last one stands in.
    gate.setOpen(false);
    for (int i = 0; i < 3; ++i) {
        d.advance(1.0 / 30);
        ASSERT_NE(layerDraw(d.store->snapshot("S", {}, aheadCanvas, aheadContent, false)), nullptr);
        std::this_thread::sleep_for(5ms);
    }
    // A board still of the set, drawn at its own small size in between.
    ASSERT_EQ(d.store->stillFrame("S", {}, {384, 216}, {0, 0, 384, 216}).overlays.size(), 1u);
    for (int i = 0; i < 5; ++i) {
        d.advance(1.0 / 30);
        const auto frame = d.store->snapshot("S", {}, aheadCanvas, aheadContent, false);
        ASSERT_NE(layerDraw(frame), nullptr) << "the layer vanished after a still was drawn";
        EXPECT_GT(layerDraw(frame)->rect.width, 400) << "the still's picture stood in";
    }
    gate.setOpen(true);
}

TEST_F(GraphicsDrawAhead, ALayerThePreviewDrewFirstEntersTheProgram) {
    auto layer = fadingLayer("Both");
    layer.animation = ShowGraphicMotion::none;
    show(layer);
    // The preview draws it first, at once; the program finds that very picture in the cache.
    ASSERT_NE(layerDraw(d.store->snapshot("S", {}, aheadCanvas, aheadContent, true)), nullptr);
    const auto frame = framesUntil(d, [](const ShowGfxFrame& f) { return layerDraw(f) != nullptr; });
    EXPECT_NE(layerDraw(frame), nullptr) << "the program held the layer back for good";
}
