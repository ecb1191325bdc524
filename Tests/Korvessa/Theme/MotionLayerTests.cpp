/*
 * Checks the animated gradient layer: the pixel size it draws at, when its redraw timer runs, and
 * whether a drawn frame reaches the widget. The tests give the layer a motion from gradient(),
 * then a size and a scale. From there they call prepare() or tick() for one step by hand, or
 * drive() to start or stop the timer according to the host's state. Pixels are compared only where
 * the OpenGL renderer is available. The last test covers the segments and titles of the source
 * shape switch.
 */
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "Korvessa/Theme/ShowMotionLayer.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Support/Eventually.hpp"
#include "Support/QtApplication.hpp"

using namespace korvessa;

namespace {

// Red is c1 and blue is c2. The drawing test expects blue at the top and red at the bottom, so
// swapping the two breaks its pixel checks.
ShowMotionDraw gradient() {
    ShowMotionDraw draw;
    draw.c1 = ShowMotionDraw::rgb("FF0000");
    draw.c2 = ShowMotionDraw::rgb("0000FF");
    return draw;
}

} // namespace

TEST(ShowMotionLayer, DrawableSizeIsCappedAt960) {
    test::ensureApplication();
    ShowMotionLayer layer;
    EXPECT_FALSE(layer.prepare());  // no motion
    layer.setMotion(gradient());
    layer.setContentsScale(2);
    struct Case {
        QSize points, pixels;
    };
    // At scale 2, 1200x600 points are 2400x1200 pixels, shrunk by 0.4 to 960x480. 300x200 becomes
    // 600x400 and stays under the cap, while 2000x100 becomes 4000x200, shrunk by 0.24 to 960x48.
    const Case cases[] = {{{1200, 600}, {960, 480}}, {{300, 200}, {600, 400}}, {{2000, 100}, {960, 48}}};
    for (const auto& c : cases) {
        layer.resize(c.points);
        EXPECT_TRUE(layer.prepare());
        EXPECT_EQ(layer.drawableSize(), c.pixels);
    }
    layer.setContentsScale(1);
    // The lower limit: a drawable of 2x2 pixels is still prepared, one of 1x1 is refused.
    layer.resize(2, 2);
    EXPECT_TRUE(layer.prepare());
    EXPECT_EQ(layer.drawableSize(), QSize(2, 2));
    layer.resize(1, 1);
    EXPECT_FALSE(layer.prepare());
    // Back to a usable size first, so that the refusal below can only come from the missing
    // motion.
    layer.resize(100, 100);
    layer.setMotion(std::nullopt);
    EXPECT_TRUE(layer.isHidden());
    EXPECT_FALSE(layer.prepare());
}

TEST(ShowMotionLayer, LinkRunsOnlyWithMotionAndWindow) {
    test::ensureApplication();
    QWidget host;
    host.resize(320, 180);
    auto* layer = new ShowMotionLayer(&host);
    layer->setGeometry(0, 0, 320, 180);
    layer->setMotion(gradient());
    layer->drive(&host);  // not in a window yet
    EXPECT_FALSE(layer->isLinkRunning());
    host.show();
    layer->drive(&host);
    ASSERT_TRUE(layer->isLinkRunning());
    const QTimer* first = layer->link();
    layer->drive(&host);
    // Driving again with nothing changed must keep the same timer, not replace it; 33 ms is about
    // 30 ticks a second.
    EXPECT_EQ(layer->link(), first);
    EXPECT_EQ(first->interval(), 33);
    // Without a motion the layer hides, the link keeps running until the next drive, and ticks do nothing.
    layer->setMotion(std::nullopt);
    EXPECT_TRUE(layer->isHidden());
    EXPECT_TRUE(layer->isLinkRunning());
    layer->tick();
    EXPECT_TRUE(layer->frame().isNull());
    layer->drive(&host);
    EXPECT_FALSE(layer->isLinkRunning());
}

TEST(ShowMotionLayer, TickDrawsTheBackgroundIntoTheView) {
    test::ensureApplication();
    if (!ShowMotionRenderer::shared().isAvailable()) GTEST_SKIP() << "no OpenGL 4.5";
    QWidget host;
    host.resize(320, 180);
    auto* layer = new ShowMotionLayer(&host);
    layer->setGeometry(0, 0, 320, 180);
    layer->setContentsScale(1);
    layer->setMotion(gradient());
    host.show();
    QApplication::processEvents();
    layer->drive(&host);
    // Ticked by hand, so the first frame does not depend on when the timer fires.
    layer->tick();
    ASSERT_FALSE(layer->frame().isNull());
    EXPECT_EQ(layer->frame().size(), QSize(320, 180));
    // The view shows it: blue at the top, red at the bottom.
    const QImage shot = host.grab().toImage();
    EXPECT_GT(shot.pixelColor(160, 3).blue(), 200);
    EXPECT_GT(shot.pixelColor(160, 176).red(), 200);
    // The link keeps drawing while the window shows.
    QImage before = layer->frame();
    EXPECT_TRUE(test::eventually([&] { return layer->frame().constBits() != before.constBits(); }, std::chrono::seconds(10),
                                 test::Waiting {std::chrono::milliseconds(10), test::qtEventsBetween}))
        << "no new frame while the window shows";
    // A hidden window costs nothing.
    host.hide();
    QApplication::processEvents();
    before = layer->frame();
    layer->tick();
    EXPECT_EQ(layer->frame().constBits(), before.constBits());
}

TEST(SourceShapeControl, SegmentsAndTitles) {
    test::ensureApplication();
    AppLanguage::setCurrent(AppLanguage::en);
    std::unique_ptr<SourceShapeSwitch> control(SourceShapeControl::control());
    ASSERT_EQ(control->segmentCount(), 3);
    EXPECT_EQ(control->label(0), "16:9");
    EXPECT_EQ(control->label(1), "4:3");
    EXPECT_EQ(control->label(2), "Phone 9:16");
    EXPECT_EQ(control->selectedSegment(), 0);
    control->setSelectedSegment(2);
    EXPECT_EQ(control->selectedSegment(), 2);
    EXPECT_EQ(control->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    // Only the segments a control has are relabelled.
    SourceShapeSwitch two;
    two.setSegmentCount(2);
    // Placeholder titles, so that the relabelling can be seen.
    two.setLabel("x", 0);
    two.setLabel("y", 1);
    SourceShapeControl::refreshTitles(two);
    EXPECT_EQ(two.label(0), "16:9");
    EXPECT_EQ(two.label(1), "4:3");
    EXPECT_EQ(two.segmentCount(), 2);
}
