// The editing canvas against the program compositor on llvmpipe: a picture layer in Screen, Plus
// and Multiply over the same backdrop comes out within a few levels on both, so what the
// operator sees while editing is what goes on air.

#include "Korvessa/GraphicsEditor/GraphicsCanvasView.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Korvessa/SceneEditor/EditorStore.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#include "CanvasTestSupport.hpp"

#include <QTest>

#include <tuple>

#include <gtest/gtest.h>

namespace korvessa::test {
namespace {

const auto* const xServer = ::testing::AddGlobalTestEnvironment(new OwnXServer);

// An OpenGL compositor beside an editor store with one solid picture imported.
class CanvasBlend : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::bindMainThread();
        ensureApplication();
        if (auto prepared = compositor.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
        folder = makeTempDir("canvasblend");
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json", "");
        owned = makeEditorStore(folder, *defaults);
        ShowGraphicRaster::attach(*owned);
    }
    // The picture a layer can show: `width` x `height` of one colour.
    std::optional<std::string> importSolid(int width, int height, const QColor& colour) {
        const auto file = folder / "solid.png";
        if (!solidImage(width, height, colour).save(QString::fromStdString(file.string()))) return std::nullopt;
        return owned->importFile(file);
    }
    // A desk of scene "s1" drawing a canvas of `width` x `height` over `backdrop`.
    GPUCanvas compositor;
    std::filesystem::path folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ShowGraphicsStore> owned;
};

TEST_F(CanvasBlend, ScreenPlusAndMultiplyMatchTheCompositor) {
    ShowGraphicsStore& store = *owned;
    const auto asset = importSolid(64, 64, QColor(200, 90, 40));
    ASSERT_TRUE(asset);

    constexpr int W = 320, H = 180;
    const QColor backdrop(70, 140, 210);
    graphicseditor::GraphicsDesk desk(store);
    desk.setID = "s1";
    desk.canvasSize = {W, H};
    desk.contentAspect = double(W) / H;
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, backdrop);
    host.setPalette(palette);
    host.resize(W, H);
    QWidget* view = desk.canvas()->view();
    view->setParent(&host);
    view->setGeometry(0, 0, W, H);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    desk.setActive(true);

    for (const ShowBlendMode mode : {ShowBlendMode::screen, ShowBlendMode::add, ShowBlendMode::multiply}) {
        store.update("s1", false, true, [&](ShowSetGraphics& set) {
            ShowGraphic layer = ShowGraphic::make("tint", ShowGraphicKind::image, ShowWidgetKind::titleCard);
            layer.assetID = *asset;
            layer.animation = ShowGraphicMotion::none;
            layer.norm = {0.25, 0.25, 0.5, 0.5};
            layer.blend = mode;
            set.overlays = {layer};
        });
        desk.reload();
        const auto& draws = static_cast<graphicseditor::GraphicsCanvasView*>(desk.canvas())->previewOverlays();
        const auto draw = std::find_if(draws.begin(), draws.end(), [](const ShowOverlayDraw& d) { return d.key == "tint"; });
        ASSERT_NE(draw, draws.end()) << rawValue(mode);
        ASSERT_EQ(draw->blend, mode);

        const QImage shown = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor onCanvas = shown.pixelColor(W / 2, H / 2);

        ASSERT_TRUE(compositor.begin(W, H, false));
        compositor.drawFill(solidImage(8, 8, backdrop), {0, 0, 1, 1}, {0, 0, W, H}, W, H);
        compositor.setBlend(draw->blend);
        compositor.draw(draw->image, {0, 0, 1, 1}, draw->rect, W, H);
        compositor.setBlend(ShowBlendMode::normal);
        const FrameResult program = endFrame(compositor, W, H);
        ASSERT_TRUE(program.output);
        const BGRA onAir = pixelUp(program.output, W / 2, H / 2);
        EXPECT_NEAR(onCanvas.red(), onAir.r, 3) << rawValue(mode);
        EXPECT_NEAR(onCanvas.green(), onAir.g, 3) << rawValue(mode);
        EXPECT_NEAR(onCanvas.blue(), onAir.b, 3) << rawValue(mode);
        // And the blend is really there: neither picture nor backdrop as they are.
        EXPECT_NE(onCanvas, QColor(200, 90, 40)) << rawValue(mode);
        EXPECT_NE(onCanvas, backdrop) << rawValue(mode);
    }
    view->setParent(nullptr);
}

// A picture the compositor turns itself (a moving one: here any, with the store's own turning
// off) stands on the canvas where the compositor stands it.
TEST_F(CanvasBlend, ATurnedPictureStandsWhereTheCompositorTurnsIt) {
    ShowGraphicsStore& store = *owned;
    store.turnPicture = nullptr;
    const auto asset = importSolid(64, 16, QColor(240, 200, 30));
    ASSERT_TRUE(asset);

    constexpr int W = 320, H = 180;
    graphicseditor::GraphicsDesk desk(store);
    desk.setID = "s1";
    desk.canvasSize = {W, H};
    desk.contentAspect = double(W) / H;
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, Qt::black);
    host.setPalette(palette);
    host.resize(W, H);
    QWidget* view = desk.canvas()->view();
    view->setParent(&host);
    view->setGeometry(0, 0, W, H);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    desk.setActive(true);
    store.update("s1", false, true, [&](ShowSetGraphics& set) {
        ShowGraphic layer = ShowGraphic::make("bar", ShowGraphicKind::image, ShowWidgetKind::titleCard);
        layer.assetID = *asset;
        layer.animation = ShowGraphicMotion::none;
        layer.overlayFit = ShowFitMode::stretch;
        layer.norm = {0.2, 0.45, 0.6, 0.1};
        layer.rotation = 45;
        set.overlays = {layer};
    });
    desk.reload();
    const auto& draws = static_cast<graphicseditor::GraphicsCanvasView*>(desk.canvas())->previewOverlays();
    const auto draw = std::find_if(draws.begin(), draws.end(), [](const ShowOverlayDraw& d) { return d.key == "bar"; });
    ASSERT_NE(draw, draws.end());
    ASSERT_TRUE(draw->turnRect) << "the compositor turns this picture";
    const QImage shown = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(compositor.begin(W, H, false));
    compositor.quad(compositor.stillTexture(draw->image), *draw->turnRect, draw->look, draw->degrees);
    const FrameResult program = endFrame(compositor, W, H);
    ASSERT_TRUE(program.output);
    // Turned an eighth of a turn counter-clockwise on the picture, the bar runs up to the right: the
    // corner of its bounding box below it stays empty.
    for (const auto& [x, yUp, inside] :
         std::vector<std::tuple<int, int, bool>> {{W / 2 + 40, H / 2 + 40, true}, {W / 2 - 40, H / 2 - 40, true}, {W / 2 + 40, H / 2 - 40, false}}) {
        const QColor canvas = shown.pixelColor(x, H - 1 - yUp);
        const BGRA onAir = pixelUp(program.output, x, yUp);
        EXPECT_NEAR(canvas.red(), onAir.r, 8) << x << "," << yUp;
        EXPECT_NEAR(canvas.green(), onAir.g, 8) << x << "," << yUp;
        EXPECT_EQ(canvas.red() > 128, inside) << x << "," << yUp;
    }
    view->setParent(nullptr);
}

} // namespace
} // namespace korvessa::test
