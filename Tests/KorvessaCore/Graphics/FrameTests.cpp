// The graphics frame builder on a driven clock with a stand-in rasteriser that records what it
// was asked to draw.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "StoreFixture.hpp"
#include "Support/Eventually.hpp"

using namespace korvessa;
using korvessa::test::DrivenStore;

namespace {

struct Recorder {
    int draws = 0;
    std::vector<ShowLayerDrawRequest> last;
    std::map<std::string, double> progressOf;
    ShowLayerRasterizer rasterizer() {
        return [this](const ShowLayerDrawRequest& r) -> std::optional<ShowOverlayDraw> {
            ++draws;
            last.push_back(r);
            progressOf[r.layer->id] = r.progress;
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

// A still video layer of the 4 s clip "clip.mp4", put into the store's folder.
ShowGraphic clipLayer(DrivenStore& d, std::string id) {
    d.asset("clip.mp4", 4);
    auto layer = textLayer(std::move(id), ShowGraphicMotion::none);
    layer.kind = ShowGraphicKind::image;
    layer.assetID = "clip.mp4";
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
    EXPECT_NEAR(recorder.progressOf["b"], 0.5, 1e-9);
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
    EXPECT_NEAR(recorder.progressOf["b"], 0.5, 1e-9);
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

// A layer moved without changing size reuses its picture, at its new place, in the program and
// in the editor's preview whichever of them drew it first.
TEST(GraphicsFrames, AMovedLayerIsDrawnWhereItIsNow) {
    DrivenStore d;
    auto& store = *d.store;
    Recorder recorder;
    store.rasterizer = recorder.rasterizer();
    auto layer = textLayer("a", ShowGraphicMotion::none);
    layer.norm = {0.1, 0.1, 0.3, 0.1};
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays = {layer}; });
    const struct {
        bool firstPreview, thenPreview;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays[0].norm = {0.1, 0.1, 0.3, 0.1}; });
        store.snapshot("S", {}, canvas, content, c.firstPreview);
        const int drawn = recorder.draws;
        store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays[0].norm = {0.5, 0.6, 0.3, 0.1}; });
        const auto frame = store.snapshot("S", {}, canvas, content, c.thenPreview);
        ASSERT_EQ(frame.overlays.size(), 1u);
        EXPECT_EQ(frame.overlays[0].rect, (Rect {960, 648, 576, 108})) << c.firstPreview << c.thenPreview;
        EXPECT_EQ(recorder.draws, drawn) << "the picture was drawn again for a move";
    }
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
    auto box = *ShowGraphicsStore::overlayBox(turned, {}, content);
    EXPECT_EQ(*frame.overlays[0].turnRect, box);
    EXPECT_NEAR(frame.overlays[0].rect.midX(), box.midX(), 1e-9);  // the turned box around it
    EXPECT_GT(frame.overlays[0].rect.height, box.height);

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

TEST(GraphicsDraws, LayerDrawEdgeCases) {
    DrivenStore d;
    auto& store = *d.store;
    QImage picture(1000, 40, QImage::Format_ARGB32_Premultiplied);
    int rastered = 0;
    store.rasterizer = [&](const ShowLayerDrawRequest& r) -> std::optional<ShowOverlayDraw> {
        ++rastered;
        ShowOverlayDraw draw;
        draw.image = r.layer->flow != ShowTextFlow::none ? picture : QImage(30, 30, QImage::Format_ARGB32_Premultiplied);
        draw.rect = r.box;
        return draw;
    };
    auto layer = textLayer("x", ShowGraphicMotion::none);
    layer.norm = {0.1, 0.1, 0.001, 0.5};
    EXPECT_FALSE(ShowGraphicsStore::overlayBox(layer, {}, content));

    Rect box {100, 100, 600, 60};
    layer.opacity = 0.02;
    EXPECT_FALSE(store.overlayDraw(layer, box, "", 1, 0, false, false, false));
    layer.opacity = 0.03;
    EXPECT_TRUE(store.overlayDraw(layer, box, "", 1, 0, false, false, false));
    layer.opacity = 1;

    layer.rotation = 360.3;
    EXPECT_EQ(store.overlayDraw(layer, box, "", 1, 0, false, false, false)->degrees, 0);
    layer.rotation = -10;
    EXPECT_EQ(store.overlayDraw(layer, box, "", 1, 0, false, false, false)->degrees, -10);
    layer.rotation = 0;

    // The same picture is not drawn again.
    store.overlayDraw(layer, box, "", 1, 0, false, false, false);
    int before = rastered;
    store.overlayDraw(layer, box, "", 1, 5, false, false, false);
    EXPECT_EQ(rastered, before);

    auto ticker = textLayer("tick", ShowGraphicMotion::none);
    ticker.flow = ShowTextFlow::ltr;
    ticker.flowSpeed = 0;
    auto draw = store.overlayDraw(ticker, box, "", 1, 60, false, false, false);
    EXPECT_EQ(draw->travel, 400);
    EXPECT_NEAR(draw->look.x, 0.08, 1e-9);
    EXPECT_NEAR(draw->look.width, 0.6, 1e-9);
    ticker.flow = ShowTextFlow::rtl;
    EXPECT_NEAR(store.overlayDraw(ticker, box, "", 1, 60, false, false, false)->look.x, 0.32, 1e-9);

    auto glass = textLayer("glass", ShowGraphicMotion::none);
    glass.textLook.box = ShowTextBox::glass;
    glass.textLook.blur = 100;
    glass.textLook.boxShadow = 0.5;
    draw = store.overlayDraw(glass, box, "", 1, 0, false, false, false);
    EXPECT_EQ(draw->frostRadius, 80);
    EXPECT_EQ(draw->frostInset, 13);

    // The animation's fade reaches the draw's alpha (live frames and the frosted backdrop use
    // it), times the layer's opacity; a layer all but faded out draws nothing.
    store.rasterizer = [](const ShowLayerDrawRequest& r) -> std::optional<ShowOverlayDraw> {
        ShowOverlayDraw draw;
        draw.image = QImage(30, 30, QImage::Format_ARGB32_Premultiplied);
        draw.rect = r.box;
        draw.alpha = r.progress;  // stands for the pose's fade
        return draw;
    };
    glass.animation = ShowGraphicMotion::fade;
    glass.opacity = 0.5;
    EXPECT_NEAR(store.overlayDraw(glass, box, "", 0.4, 0, false, false, false)->alpha, 0.2, 1e-9);
    EXPECT_NEAR(store.overlayDraw(glass, box, "", 0.4, 0, false, false, true)->alpha, 0.2, 1e-9);
    EXPECT_FALSE(store.overlayDraw(glass, box, "", 0.03, 0, false, false, true));

    // Ring: a 244 x 144 picture around 200 x 100, grown by 33 at phase 0.5.
    Size asked;
    store.ringPicture = [&](Size size, double, double, const std::string&) {
        asked = size;
        return QImage(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_ARGB32_Premultiplied);
    };
    auto ring = store.ringDraw(layer, {0, 0, 200, 100}, 0.5);
    ASSERT_TRUE(ring);
    EXPECT_EQ(asked, (Size {244, 144}));
    EXPECT_NEAR(ring->rect.x, -33, 1e-9);
    EXPECT_NEAR(ring->alpha, 0.425, 1e-9);
    int margin = 0;
    store.glowPicture = [&](const QImage& source, const std::string&, int m) {
        margin = m;
        return source;
    };
    ShowOverlayDraw thirty;
    thirty.image = QImage(30, 30, QImage::Format_ARGB32_Premultiplied);
    thirty.rect = {0, 0, 30, 30};
    store.glowDraw(layer, thirty, 0.5);
    EXPECT_EQ(margin, 7);
    auto other = layer;
    other.id = "y";
    thirty.image = QImage(20, 20, QImage::Format_ARGB32_Premultiplied);
    store.glowDraw(other, thirty, 0.5);
    EXPECT_EQ(margin, 6);
}

TEST(GraphicsDraws, VideoLayersShareOnePlayerUntilHidden) {
    DrivenStore d;
    auto& store = *d.store;
    store.rasterizer = [](const ShowLayerDrawRequest& r) -> std::optional<ShowOverlayDraw> {
        ShowOverlayDraw draw;
        draw.rect = r.box;
        return draw;
    };
    auto video = clipLayer(d, "v1");
    video.mask = ShowImageMask::rounded;
    video.corner = 500;
    auto second = video;
    second.id = "v2";
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays = {video, second}; });
    store.snapshot("S", {}, canvas, content, false);
    EXPECT_EQ(store.overlayPlayerCount(), 1u);
    d.engineFor("clip.mp4")->sink.picture(PixelBuffer::create(64, 36, PixelFormat::bgra));
    d.advance(0.1);
    auto frame = store.snapshot("S", {}, canvas, content, false);
    ASSERT_EQ(frame.overlays.size(), 2u);
    EXPECT_TRUE(frame.overlays[0].video);
    EXPECT_EQ(frame.overlays[0].mask, ShowImageMask::rounded);
    EXPECT_NEAR(frame.overlays[0].radius, std::min(frame.overlays[0].rect.width, frame.overlays[0].rect.height) / 2, 1e-9);
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays[0].visible = false; });
    store.snapshot("S", {}, canvas, content, false);
    EXPECT_EQ(store.overlayPlayerCount(), 1u);
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays[1].visible = false; });
    store.snapshot("S", {}, canvas, content, false);
    EXPECT_EQ(store.overlayPlayerCount(), 0u);
}

namespace {

// Keys a frame by copying its first byte (which frame it was keyed from), noting the thread.
struct KeyingLog {
    std::mutex lock;
    std::vector<bool> onMain;  // one per keying
    std::function<PixelBuffer(const PixelBuffer&, ShowKeyMode, double)> keyer() {
        return [this](const PixelBuffer& frame, ShowKeyMode, double) {
            PixelBuffer keyed = PixelBuffer::create(frame.width(), frame.height(), PixelFormat::bgra);
            keyed.plane(0)[0] = frame.plane(0)[0];
            std::lock_guard guard(lock);
            onMain.push_back(DispatchQueue::isMainThread());
            return keyed;
        };
    }
    std::vector<bool> keyings() {
        std::lock_guard guard(lock);
        return onMain;
    }
};

void deliverClipFrame(DrivenStore& d, std::uint8_t mark, double time) {
    PixelBuffer frame = PixelBuffer::create(64, 36, PixelFormat::bgra);
    frame.plane(0)[0] = mark;
    frame.setPresentationTime(MediaTime::fromSeconds(time));
    d.engineFor("clip.mp4")->sink.picture(frame);
    d.advance(0.05);
}

// The layer's keyed frame once it is the one keyed from `mark` (waits for the worker).
std::optional<PixelBuffer> keyedFrameOf(ShowGraphicsStore& store, const ShowGraphic& video, std::uint8_t mark) {
    std::optional<PixelBuffer> frame;
    // The caller checks the frame it gets.
    (void)test::eventually(
        [&] {
            frame = store.videoFrame(video);
            return frame && frame->plane(0)[0] == mark;
        },
        std::chrono::seconds(10), test::Waiting {std::chrono::milliseconds(2)});
    return frame;
}

} // namespace

// A keyed video layer's frame is keyed once: at once the first time and for a new key, later
// frames off the main thread while the last keyed one is shown.
TEST(GraphicsDraws, KeyedVideoFramesAreKeyedOnceAndLaterOnesOffTheMainThread) {
    DrivenStore d;
    auto& store = *d.store;
    KeyingLog log;
    store.keyFrame = log.keyer();
    const auto keyings = [&] { return log.keyings(); };
    auto video = clipLayer(d, "v1");
    video.key = ShowKeyMode::green;
    video.keyStrength = 0.5;
    const auto deliver = [&](std::uint8_t mark, double time) { deliverClipFrame(d, mark, time); };
    ASSERT_FALSE(store.videoFrame(video));
    deliver(11, 1);
    auto first = store.videoFrame(video);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->plane(0)[0], 11);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(store.videoFrame(video)->plane(0)[0], 11);
    EXPECT_EQ(keyings(), std::vector<bool> {true}) << "one frame, keyed once, at once";

    deliver(22, 2);
    EXPECT_EQ(store.videoFrame(video)->plane(0)[0], 11) << "the last keyed frame while the new one is keyed";
    const auto later = keyedFrameOf(store, video, 22);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->plane(0)[0], 22);
    EXPECT_EQ(keyings(), (std::vector<bool> {true, false}));

    video.keyStrength = 0.9;
    EXPECT_EQ(store.videoFrame(video)->plane(0)[0], 22);
    EXPECT_EQ(keyings(), (std::vector<bool> {true, false, true})) << "a new key shows at once";
}

// Drawing ahead, the first frame and a new key are keyed off the main thread too: nothing shows
// until the first keyed frame is in, and the old key's frame stays until the new one is.
TEST(GraphicsDraws, KeyedVideoFramesDrawnAheadAreAllKeyedOffTheMainThread) {
    DrivenStore d;
    auto& store = *d.store;
    KeyingLog log;
    store.keyFrame = log.keyer();
    store.drawLayersAhead(true);
    auto video = clipLayer(d, "v1");
    video.key = ShowKeyMode::green;
    video.keyStrength = 0.5;
    ASSERT_FALSE(store.videoFrame(video));  // starts its player
    deliverClipFrame(d, 11, 1);
    EXPECT_FALSE(store.videoFrame(video)) << "never the unkeyed frame";
    const auto first = keyedFrameOf(store, video, 11);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->plane(0)[0], 11);

    video.keyStrength = 0.9;
    deliverClipFrame(d, 22, 2);
    const auto meanwhile = store.videoFrame(video);
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(meanwhile->plane(0)[0], 11) << "the old key's frame while the new one is keyed";
    ASSERT_TRUE(keyedFrameOf(store, video, 22));
    EXPECT_EQ(log.keyings(), (std::vector<bool> {false, false}));
}

TEST(GraphicsBackground, WindowsPanAndZoomAndCachedPictures) {
    ShowBackground b;
    b.intensity = 1;
    b.motion = ShowMotionPreset::starCruise;
    EXPECT_NEAR(ShowGraphicsStore::kenBurns(b, 22.5), 1.06, 1e-9);
    b.motion = ShowMotionPreset::softGradient;
    EXPECT_NEAR(ShowGraphicsStore::kenBurns(b, 12.5), 1.04, 1e-9);
    b.intensity = 0.01;
    EXPECT_EQ(ShowGraphicsStore::kenBurns(b, 12.5), 1);
    b.intensity = 1;
    EXPECT_EQ(ShowGraphicsStore::kenBurns(b, 12.5, true), 1);

    DrivenStore d;
    auto& store = *d.store;
    QImage big(4000, 3000, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(QString::fromStdString((d.dir / "big.png").string())));
    auto id = store.importFile(d.dir / "big.png");
    ASSERT_TRUE(id);
    store.update("S", false, false, [&](ShowSetGraphics& s) {
        s.background.kind = ShowBackgroundKind::image;
        s.background.assetID = *id;
        s.background.intensity = 0;
    });
    auto frame = store.snapshot("S", {}, canvas, content, false);
    EXPECT_EQ(frame.backgroundImage.width(), 1920);  // decoded at most 1920 on its longer side
    EXPECT_NEAR(frame.backgroundCrop.y, 0.125, 1e-9);
    EXPECT_NEAR(frame.backgroundCrop.height, 0.75, 1e-9);
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.background.fit = ShowFitMode::fit; });
    EXPECT_EQ(store.snapshot("S", {}, canvas, content, false).backgroundCrop, (Rect {0, 0, 1, 1}));
    // Panning and zooming on the program only.
    store.update("S", false, false, [&](ShowSetGraphics& s) {
        s.background.fit = ShowFitMode::fill;
        s.background.intensity = 1;
    });
    d.clock = 12.5;
    EXPECT_LT(store.snapshot("S", {}, canvas, content, false).backgroundCrop.width, 0.99);
    EXPECT_EQ(store.snapshot("S", {}, canvas, content, true).backgroundCrop.width, 1);

    int drawn = 0;
    store.ambiance = [&](const ShowBackground&, Size size, double) {
        ++drawn;
        return QImage(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_ARGB32_Premultiplied);
    };
    ShowBackground solid;
    solid.kind = ShowBackgroundKind::solid;
    store.motionFrame(solid, {1920, 1080}, 0);
    store.motionFrame(solid, {1920, 1080}, 5);
    EXPECT_EQ(drawn, 1);
    store.motionFrame(solid, {1280, 720}, 5);
    EXPECT_EQ(drawn, 2);

    // The brand pattern is laid out once per logo, style and canvas size, not per frame.
    int laid = 0;
    store.brandMark = [&](const QImage& logo, ShowBrandStyle, Size) {
        ++laid;
        return logo;
    };
    store.update("S", false, false, [&](ShowSetGraphics& s) {
        s.background.brandAssetID = *id;
        s.background.brandStyle = ShowBrandStyle::pattern;
    });
    EXPECT_FALSE(store.snapshot("S", {}, canvas, content, false).brand.isNull());
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.background.brandOpacity = 0.5; });
    EXPECT_EQ(store.snapshot("S", {}, canvas, content, false).brandOpacity, 0.5);
    EXPECT_FALSE(store.stillFrame("S", {}, canvas, content).brand.isNull());
    EXPECT_EQ(laid, 1);
    store.snapshot("S", {}, {1280, 720}, {0, 0, 1280, 720}, false);
    EXPECT_EQ(laid, 2);
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.background.brandStyle = ShowBrandStyle::watermark; });
    store.snapshot("S", {}, {1280, 720}, {0, 0, 1280, 720}, false);
    EXPECT_EQ(laid, 3);
}

TEST(GraphicsRehearsal, NameplatePartsEnterHoldLeaveAndFinish) {
    DrivenStore d;
    auto& store = *d.store;
    store.rasterizer = [](const ShowLayerDrawRequest& r) -> std::optional<ShowOverlayDraw> {
        ShowOverlayDraw draw;
        draw.image = QImage(10, 10, QImage::Format_ARGB32_Premultiplied);
        draw.rect = r.box;
        draw.alpha = r.progress;  // stands for the pose's fade
        return draw;
    };
    auto part = textLayer("plate.title", ShowGraphicMotion::slide);
    part.motionDelay = 0.2;
    auto qr = textLayer("plate.qr-own", ShowGraphicMotion::none);
    auto thin = textLayer("plate.thin", ShowGraphicMotion::none);
    thin.norm.height = 2.0 / 1080;
    std::vector<ShowGraphic> plate {part, qr, thin};
    Size size {1920, 1080};
    auto at = [&](double elapsed) { return store.nameplateRehearsal(plate, size, "plate", elapsed); };
    EXPECT_EQ(at(0.1).pictures.size(), 1u);  // only the QR part; the title waits, the thin one never shows
    EXPECT_EQ(at(0.1).pictures[0].part, "qr-own");
    auto half = at(0.45);
    ASSERT_EQ(half.pictures.size(), 2u);
    EXPECT_EQ(half.pictures[0].part, "text");
    EXPECT_FALSE(half.finished);
    EXPECT_EQ(at(2.39).finished, false);
    auto done = at(2.4);
    EXPECT_TRUE(done.finished);
    EXPECT_EQ(done.pictures.size(), 1u);
    EXPECT_TRUE(ShowGraphicsStore::nameplateMoves(plate));
    auto ring = qr;
    ring.emphasis = ShowEmphasis::ring;
    EXPECT_TRUE(ShowGraphicsStore::nameplateMoves({ring}));
    EXPECT_FALSE(ShowGraphicsStore::nameplateMoves({qr}));
    EXPECT_TRUE(store.nameplateRehearsal({qr}, size, "plate", 99).finished);
}

// The rehearsal shows the window of a part's picture that the program shows: a window over the
// upper half (y up) is the picture's top rows.
TEST(GraphicsRehearsal, APartsWindowIsCutAsTheProgramShowsIt) {
    DrivenStore d;
    auto& store = *d.store;
    QImage halves(10, 10, QImage::Format_ARGB32_Premultiplied);
    halves.fill(Qt::blue);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) halves.setPixelColor(x, y, Qt::red);
    store.rasterizer = [&](const ShowLayerDrawRequest& r) -> std::optional<ShowOverlayDraw> {
        ShowOverlayDraw draw;
        draw.image = halves;
        draw.rect = r.box;
        draw.look = {0, 0.5, 1, 0.5};  // stands for a rising pose's window
        return draw;
    };
    auto part = textLayer("plate.title", ShowGraphicMotion::rise);
    auto run = store.nameplateRehearsal({part}, {1920, 1080}, "plate", 0.25);
    ASSERT_EQ(run.pictures.size(), 1u);
    const QImage& cut = run.pictures[0].image;
    ASSERT_EQ(cut.size(), QSize(10, 5));
    EXPECT_EQ(cut.pixelColor(5, 2), QColor(Qt::red));
}
