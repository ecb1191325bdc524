// Cell masks: the feathered mask picture on its pixels, and the named masks cut on a host that
// records what it is given.

#include <gtest/gtest.h>

#include <cmath>

#include "KorvessaCore/GraphicsRender/Layers/ShowCellMasks.hpp"

using namespace korvessa;
using namespace korvessa::ShowGraphicRaster;

namespace {

struct RecordingHost final : CellMaskHost {
    QSizeF size;
    bool yDown = false;
    std::string name;
    QPainterPath path;
    QImage picture;
    int builds = 0;
    QSizeF bounds() const override { return size; }
    bool flipped() const override { return yDown; }
    std::string maskName() const override { return name; }
    void setShapeMask(const std::string& n, const QPainterPath& p) override {
        name = n, path = p, picture = {}, ++builds;
    }
    void setImageMask(const std::string& n, const QImage& p) override { name = n, picture = p, path = {}, ++builds; }
    void removeMask() override { name.clear(), path = {}, picture = {}; }
};

int alphaAt(const QImage& picture, int x, int y) { return qAlpha(picture.pixel(x, y)); }

} // namespace

TEST(CellMasks, SoftMaskSizesAndSmoothstepEdges) {
    EXPECT_EQ(softMask(ShowImageMask::none, {1920, 1080}, {0, 0, 1920, 1080}, {}, false, 0)->size(), QSize(480, 270));
    EXPECT_FALSE(softMask(ShowImageMask::none, {1, 100}, {0, 0, 1, 100}, {}, false, 0));
    EXPECT_FALSE(softMask(ShowImageMask::none, {NAN, 100}, {0, 0, 100, 100}, {}, false, 0));

    // A 200 x 100 rectangle faded over 20 points from its low-y edge: y up puts that edge at
    // the bottom row, y down at the top. Row centres 0.5 and 10.5 from the edge: 0 and 137.
    EdgeFeather low;
    low.bottom = 20;
    const QImage up = *softMask(ShowImageMask::none, {200, 100}, {0, 0, 200, 100}, low, false, 0);
    EXPECT_EQ(alphaAt(up, 100, 99), 0);
    EXPECT_EQ(alphaAt(up, 100, 89), 137);
    EXPECT_EQ(alphaAt(up, 100, 79), 255);
    EXPECT_EQ(alphaAt(up, 100, 0), 255);
    EXPECT_EQ(up.pixel(100, 89), qRgba(137, 137, 137, 137)) << "premultiplied white";
    const QImage down = *softMask(ShowImageMask::none, {200, 100}, {0, 0, 200, 100}, low, true, 0);
    EXPECT_EQ(alphaAt(down, 100, 0), 0);
    EXPECT_EQ(alphaAt(down, 100, 10), 137);
    EXPECT_EQ(alphaAt(down, 100, 99), 255);

    // Feathers follow the outline's sides, not the shape: a circle faded on its left.
    EdgeFeather left;
    left.left = 30;
    left.right = 0.5;  // 0.5 or less is a hard edge
    const QImage circle = *softMask(ShowImageMask::circle, {100, 100}, {0, 0, 100, 100}, left, false, std::nullopt);
    EXPECT_EQ(alphaAt(circle, 50, 50), 255);
    EXPECT_NEAR(alphaAt(circle, 5, 50), 23, 1);  // S(5.5 / 30)
    EXPECT_EQ(alphaAt(circle, 95, 50), 255);
    EXPECT_EQ(alphaAt(circle, 2, 2), 0) << "outside the circle";
}

TEST(CellMasks, NamedMasksAreBuiltOnceAndOnlyTheirsRemoved) {
    RecordingHost host;
    host.size = {320.4, 180};
    const CellMaskStyle style {0, 1, 1};
    cutCell(host, ShowImageMask::circle, style);
    EXPECT_EQ(host.name, "cell|circle|320x180|false|0.000,1.000,1.000");
    EXPECT_TRUE(host.path.contains(QPointF(160, 90)));
    EXPECT_FALSE(host.path.contains(QPointF(20, 90))) << "the circle takes the centred square";
    host.size = {320.9, 180};
    cutCell(host, ShowImageMask::circle, style);
    EXPECT_EQ(host.builds, 1) << "the same whole-point size keeps the mask";

    // Shape none removes masks made here, never another one.
    cutCell(host, ShowImageMask::none, style);
    EXPECT_TRUE(host.name.empty());
    host.name = "soft|x";
    cutCell(host, ShowImageMask::none, style);
    EXPECT_TRUE(host.name.empty());
    host.name = "theirs";
    cutCell(host, ShowImageMask::none, style);
    EXPECT_EQ(host.name, "theirs");
    host.size = {1, 180};
    host.name = "cell|old";
    cutCell(host, ShowImageMask::circle, style);
    EXPECT_TRUE(host.name.empty()) << "too small for a mask";

    // A feathered cell without feathers gets the shape mask; shape none with one feather an
    // image mask of its rectangle with that edge faded.
    host.size = {200, 100};
    cutCell(host, ShowImageMask::rounded, EdgeFeather {}, style);
    EXPECT_TRUE(host.name.starts_with("cell|rounded|200x100|false"));
    EdgeFeather feather;
    feather.left = 12;
    cutCell(host, ShowImageMask::none, feather, style);
    EXPECT_EQ(host.name, "soft|none|200x100|0|12.0,0.0,0.0,0.0|0.000,1.000,1.000");
    ASSERT_FALSE(host.picture.isNull());
    EXPECT_LT(alphaAt(host.picture, 0, 50), 10);
    EXPECT_EQ(alphaAt(host.picture, 199, 50), 255);
    const int builds = host.builds;
    cutCell(host, ShowImageMask::none, feather, style);
    EXPECT_EQ(host.builds, builds);
}

// A host whose y runs down gets the same shapes as one whose y runs up, as seen; a feathered
// mask's low-y (bottom) feather fades the bottom rows on both.
TEST(CellMasks, FlippedHostsShowTheSameShapes) {
    RecordingHost up, down;
    up.size = down.size = {300, 200};
    down.yDown = true;
    const CellMaskStyle style {0.1, 0.9, 0};
    cutCell(up, ShowImageMask::heart, style);
    cutCell(down, ShowImageMask::heart, style);
    EXPECT_TRUE(down.name.find("|true|") != std::string::npos);
    for (const QPointF p : {QPointF(150, 40), QPointF(150, 165), QPointF(100, 60), QPointF(150, 100)})
        EXPECT_EQ(down.path.contains(p), up.path.contains(QPointF(p.x(), 200 - p.y()))) << p.x() << "," << p.y();
    // On the widget-like host the heart's tip points down: above the tip inside, in the notch
    // between the lobes outside.
    EXPECT_TRUE(down.path.contains(QPointF(150, 175)));
    EXPECT_FALSE(down.path.contains(QPointF(150, 25)));

    EdgeFeather bottom;
    bottom.bottom = 40;
    cutCell(up, ShowImageMask::none, bottom, style);
    cutCell(down, ShowImageMask::none, bottom, style);
    ASSERT_FALSE(down.picture.isNull());
    EXPECT_EQ(down.picture, up.picture);
    EXPECT_LT(alphaAt(down.picture, 150, down.picture.height() - 12), alphaAt(down.picture, 150, 12));
}
