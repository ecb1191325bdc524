#include "Korvessa/Dicom/DicomGeometry.hpp"

#include <gtest/gtest.h>

using namespace korvessa;

namespace {
DicomGeometry geometry(double w, double h, double scale, DicomView view = {}) { return {w, h, view, scale}; }
void expectNear(DicomPoint a, DicomPoint b) {
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
}
} // namespace

TEST(DicomGeometry, OutputSizeFollowsTurnsNotZoom) {
    DicomView view;
    EXPECT_EQ(geometry(512, 256, 2, view).outWidth(), 1024);
    EXPECT_EQ(geometry(512, 256, 2, view).outHeight(), 512);
    view.rotation = 1;
    EXPECT_EQ(geometry(512, 256, 2, view).outWidth(), 512);
    EXPECT_EQ(geometry(512, 256, 2, view).outHeight(), 1024);
    view.rotation = 2;
    view.zoom = 3;
    EXPECT_EQ(geometry(512, 256, 2, view).outWidth(), 1024);
    EXPECT_EQ(geometry(0.2, 0.2, 1).outWidth(), 1);
}

TEST(DicomGeometry, OutputToSourceAtZoomOne) {
    const auto g = geometry(512, 256, 2);
    expectNear(g.outputToSource({0.5, 0.5}), {0.25, 0.25});
    expectNear(g.outputToSource({1024, 512}), {512, 256});
    const auto maps = g.kernelMaps();
    EXPECT_FLOAT_EQ(maps[0][0], 0.5f);
    EXPECT_FLOAT_EQ(maps[0][1], 0.f);
    EXPECT_FLOAT_EQ(maps[1][1], 0.5f);
}

TEST(DicomGeometry, TurnsAndMirrorsRoundTrip) {
    const DicomPoint p {13.25, 7.5};
    for (int r = 0; r < 4; ++r)
        for (int flips = 0; flips < 4; ++flips) {
            DicomView v;
            v.rotation = r;
            v.flipH = flips & 1;
            v.flipV = flips & 2;
            v.zoom = 2.5;
            v.center = DicomPoint {40, 30};
            const auto g = geometry(64, 48, 3, v);
            expectNear(g.toSource(g.toDisplay(p)), p);
            expectNear(g.outputToSource(g.toOutput(p)), p);
            // A source corner lands on a display corner.
            const DicomPoint d = g.toDisplay({0, 0});
            EXPECT_TRUE(d.x == 0 || d.x == g.displayWidth());
            EXPECT_TRUE(d.y == 0 || d.y == g.displayHeight());
            // The kernel's affine map agrees with outputToSource.
            const auto m = g.kernelMaps();
            const DicomPoint o {17.5, 99.5};
            const DicomPoint s = g.outputToSource(o);
            EXPECT_NEAR(m[0][0] * o.x + m[0][1] * o.y + m[0][2], s.x, 1e-3);
            EXPECT_NEAR(m[1][0] * o.x + m[1][1] * o.y + m[1][2], s.y, 1e-3);
        }
    DicomView quarter;
    quarter.rotation = 1;
    expectNear(geometry(64, 48, 1, quarter).toDisplay({0, 0}), {48, 0});
}
