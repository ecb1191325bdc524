// The graphics frame builder on a driven clock with a stand-in rasteriser that records what it
// was asked to draw.
#include <gtest/gtest.h>

#include "StoreFixture.hpp"

using namespace korvessa;
using korvessa::test::DrivenStore;

namespace {

struct Recorder {
    int draws = 0;
    std::vector<ShowLayerDrawRequest> last;
    ShowLayerRasterizer rasterizer() {
        return [this](const ShowLayerDrawRequest& r) -> std::optional<ShowOverlayDraw> {
            ++draws;
            last.push_back(r);
            ShowOverlayDraw draw;
            draw.rect = r.box;
            draw.alpha = r.progress;
            return draw;
        };
    }
};

const Size canvas {1920, 1080};
const Rect content {0, 0, 1920, 1080};

ShowGraphic textLayer(std::string id, ShowGraphicMotion motion = ShowGraphicMotion::fade) {
    auto layer = ShowGraphic::make(std::move(id), ShowGraphicKind::text, ShowWidgetKind::lowerThird, "Hello");
    layer.animation = motion;
    return layer;
}

} // namespace

TEST(GraphicsFrames, EmptySceneRemembersNothingAndStillScenesAreNotRedrawn) {
    DrivenStore d;
    auto& store = *d.store;
    Recorder recorder;
    store.rasterizer = recorder.rasterizer();
    auto frame = store.snapshot("empty", {}, canvas, content, false);
    EXPECT_TRUE(frame.isEmpty());
    EXPECT_EQ(frame.backgroundOpacity, 1);
    EXPECT_EQ(frame.backgroundCrop, (Rect {0, 0, 1, 1}));
    EXPECT_TRUE(store.lastSnapKey().empty());

    store.update("S", false, false, [](ShowSetGraphics& s) {
        s.background.kind = ShowBackgroundKind::solid;
        s.overlays = {textLayer("a", ShowGraphicMotion::none)};
    });
    auto first = store.snapshot("S", {}, canvas, content, false);
    ASSERT_EQ(first.overlays.size(), 1u);
    EXPECT_FALSE(first.backgroundImage.isNull());
    EXPECT_EQ(first.overlays[0].key, "a");
    int drawn = recorder.draws;
    d.advance(1);
    auto second = store.snapshot("S", {}, canvas, content, false);
    EXPECT_EQ(recorder.draws, drawn);
    EXPECT_EQ(second.overlays[0].rect, first.overlays[0].rect);
}

TEST(GraphicsFrames, LayersEnterLeaveAboveTheRestAndComeBack) {
    DrivenStore d;
    auto& store = *d.store;
    Recorder recorder;
    store.rasterizer = recorder.rasterizer();
    auto a = textLayer("a");
    a.z = 5;
    auto b = textLayer("b");
    b.z = 1;
    auto still = textLayer("still", ShowGraphicMotion::none);
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays = {a, b, still}; });

    auto frame = store.snapshot("S", {}, canvas, content, false);
    ASSERT_EQ(frame.overlays.size(), 1u);  // a and b at progress 0 are left out
    EXPECT_EQ(frame.overlays[0].key, "still");
    d.advance(0.25);
    frame = store.snapshot("S", {}, canvas, content, false);
    ASSERT_EQ(frame.overlays.size(), 3u);
    EXPECT_EQ(frame.overlays[0].key, "still");  // sorted by z
    EXPECT_EQ(frame.overlays[1].key, "b");
    EXPECT_EQ(frame.overlays[2].key, "a");
    EXPECT_NEAR(frame.overlays[1].alpha, 0.5, 1e-9);
    d.advance(0.5);
    store.snapshot("S", {}, canvas, content, false);

    // b and still are hidden: b leaves above the others over 0.5 s, still goes at once.
    store.update("S", false, false, [&](ShowSetGraphics& s) {
        s.overlays[1].visible = false;
        s.overlays[2].visible = false;
    });
    frame = store.snapshot("S", {}, canvas, content, false);
    ASSERT_EQ(frame.overlays.size(), 2u);
    EXPECT_EQ(frame.overlays[1].key, "b");
    EXPECT_TRUE(recorder.last.back().exiting);
    d.advance(0.25);
    frame = store.snapshot("S", {}, canvas, content, false);
    ASSERT_EQ(frame.overlays.size(), 2u);
    EXPECT_NEAR(frame.overlays[1].alpha, 0.5, 1e-9);
    // Visible again during its exit: drawn as a layer, its entrance starting over.
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays[1].visible = true; });
    d.advance(0.1);
    frame = store.snapshot("S", {}, canvas, content, false);
    EXPECT_EQ(frame.overlays.size(), 1u);
    d.advance(0.3);
    frame = store.snapshot("S", {}, canvas, content, false);
    EXPECT_EQ(frame.overlays.size(), 2u);
    EXPECT_FALSE(recorder.last.back().exiting);

    // The preview never adds exits and shows layers fully in.
    recorder.last.clear();
    auto preview = store.snapshot("S", {}, canvas, content, true);
    for (const auto& request : recorder.last) EXPECT_EQ(request.progress, 1);
    EXPECT_EQ(preview.overlays.size(), 2u);
}

TEST(GraphicsFrames, TurnedLayersCarryTheirAngleAndChannelsKeepTheirOwnMemory) {
    DrivenStore d;
    auto& store = *d.store;
    Recorder recorder;
    store.rasterizer = recorder.rasterizer();
    auto turned = textLayer("t", ShowGraphicMotion::none);
    turned.kind = ShowGraphicKind::image;
    turned.assetID = "clip.mp4";
    turned.rotation = 30;
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays = {turned}; });
    auto frame = store.snapshot("S", {}, canvas, content, false);
    ASSERT_EQ(frame.overlays.size(), 1u);
    EXPECT_EQ(frame.overlays[0].degrees, 30);
    ASSERT_TRUE(frame.overlays[0].turnRect);
    EXPECT_EQ(*frame.overlays[0].turnRect, frame.overlays[0].rect);

    auto key = store.lastSnapKey();
    ASSERT_FALSE(key.empty());
    store.update("S.v", false, false, [&](ShowSetGraphics& s) { s.overlays = {textLayer("vertical", ShowGraphicMotion::none)}; });
    store.snapshot("S", {}, canvas, content, false);
    key = store.lastSnapKey();
    auto vertical = store.channelSnapshot(1, "S", {}, {1080, 1920}, {0, 0, 1080, 1920});
    ASSERT_EQ(vertical.overlays.size(), 1u);
    EXPECT_EQ(vertical.overlays[0].key, "vertical");
    EXPECT_EQ(store.lastSnapKey(), key);
    EXPECT_FALSE(store.extraChannels.at(1).lastSnapKey.empty());

    ShowGraphicsStore::ChannelState fresh;
    store.exchange(fresh);
    EXPECT_TRUE(store.lastSnapKey().empty());
    store.exchange(fresh);
    EXPECT_EQ(store.lastSnapKey(), key);
}

TEST(GraphicsFrames, StingersJinglesAndHiddenLayers) {
    DrivenStore d;
    auto& store = *d.store;
    Recorder recorder;
    store.rasterizer = recorder.rasterizer();
    d.asset("jingle.mov", 3);
    store.playJingle(d.dir / "Graphics" / "jingle.mov", 1);
    auto frame = store.snapshot("empty", {}, canvas, content, false);
    EXPECT_FALSE(frame.jingle);  // no picture decoded yet
    d.engineFor("jingle.mov")->sink.picture(PixelBuffer::create(32, 32, PixelFormat::bgra));
    frame = store.snapshot("empty", {}, canvas, content, false);
    EXPECT_TRUE(frame.jingle);

    store.update("S", false, false, [](ShowSetGraphics& s) {
        s.background.kind = ShowBackgroundKind::motion;
        s.overlays = {textLayer("a", ShowGraphicMotion::none)};
    });
    store.setOverlaysHidden(true);
    frame = store.snapshot("S", {}, canvas, content, false);
    EXPECT_TRUE(frame.overlays.empty());
    ASSERT_TRUE(frame.backgroundMotion);
    EXPECT_EQ(frame.backgroundMotion->intensity, 0.25f);
}
