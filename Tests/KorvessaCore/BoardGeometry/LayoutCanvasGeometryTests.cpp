/*
 * Checks the layout canvas geometry with worked rectangles: resizing and clamping, the rounding
 * handle, the shape that a drag along the handle's track gives, and the stage inside a view.
 * Resized and clamped rectangles are fractions of the stage, while handles and drags use the
 * stage's own units. The tests call the functions directly and share no state.
 */
#include <gtest/gtest.h>

#include "KorvessaCore/BoardGeometry/LayoutCanvasGeometry.hpp"

using namespace korvessa;
using namespace korvessa::LayoutCanvasGeometry;

namespace {
void expectCanvasRect(const Rect& got, const Rect& want, double tolerance = 1e-4) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.width, want.width, tolerance);
    EXPECT_NEAR(got.height, want.height, tolerance);
}
} // namespace

TEST(LayoutCanvasGeometry, Resized) {
    struct Case {
        Rect in;
        ContainerCorner corner;
        double dx, dy;
        Rect want;
    };
    // The corner opposite the dragged one stays put and y grows upwards. In the second row the
    // right edge holds at 0.7 while the width stops at 0.02, so x becomes 0.68.
    const Case cases[] = {
        {{0.2, 0.2, 0.5, 0.5}, ContainerCorner::topRight, 0.1, 0.1, {0.2, 0.2, 0.6, 0.6}},
        {{0.2, 0.2, 0.5, 0.5}, ContainerCorner::bottomLeft, 0.6, 0, {0.68, 0.2, 0.02, 0.5}},
        {{0.9, 0.9, 0.1, 0.1}, ContainerCorner::topRight, 0.5, 0.5, {0.9, 0.9, 0.1, 0.1}},
        {{0.2, 0.2, 0.5, 0.5}, ContainerCorner::bottomLeft, -0.5, -0.5, {0, 0, 0.7, 0.7}},
        {{0, 0, 0.5, 0.5}, ContainerCorner::bottomRight, -0.6, 0.6, {0, 0.48, 0.02, 0.02}},
    };
    for (const auto& c : cases) expectCanvasRect(resized(c.in, c.corner, c.dx, c.dy), c.want);
    expectCanvasRect(clamped({0.9, -0.1, 0.3, 0.005}), {0.7, 0, 0.3, 0.02});
}

TEST(LayoutCanvasGeometry, RoundHandle) {
    // The handle's centre runs along the top edge at y 200, from x 116 to 150, half the short
    // side.
    expectCanvasRect(roundHandle({100, 100, 200, 100}, 0), {108, 192, 16, 16});
    expectCanvasRect(roundHandle({100, 100, 200, 100}, 0.5), {125, 192, 16, 16});
    expectCanvasRect(roundHandle({100, 100, 200, 100}, 1), {142, 192, 16, 16});
    for (double c : {0.0, 0.5, 1.0}) expectCanvasRect(roundHandle({100, 100, 20, 20}, c), {96, 112, 16, 16});
}

TEST(LayoutCanvasGeometry, RoundedShapeAlongTheTrack) {
    const Rect start {100, 100, 300, 100}, stage {0, 0, 800, 450};
    struct Case {
        double x;
        Rect norm;
        double radius;
    };
    const Case cases[] = {
        {100, {0.125, 0.2222, 0.375, 0.2222}, 0},
        {150, {0.125, 0.2222, 0.375, 0.2222}, 1},
        {166, {0.145, 0.2222, 0.335, 0.2222}, 1},
        {250, {0.25, 0.2222, 0.125, 0.2222}, 1},
        {266, {0.27, 0.2578, 0.085, 0.1511}, 1},
        {300, {0.305, 0.32, 0.015, 0.0267}, 1},
        {900, {0.305, 0.32, 0.015, 0.0267}, 1},
    };
    // Past 150 the sides move in by x - 150: at 166 that is 16 each, so the left edge is 116 / 800
    // = 0.145.
    for (const auto& c : cases) {
        const auto shape = roundedShape(start, stage, {c.x, 0});
        expectCanvasRect(shape.norm, c.norm);
        EXPECT_NEAR(shape.radius, c.radius, 1e-4) << c.x;
    }
    // Rounding grows between 116 and 150, so 140 gives 24 / 34.
    EXPECT_NEAR(roundedShape(start, stage, {140, 0}).radius, 0.7059, 1e-4);
}

TEST(LayoutCanvasGeometry, StageRect) {
    expectCanvasRect(stageRect({1000, 652}, 16.0 / 9), {16, 27.75, 968, 544.5});
    expectCanvasRect(stageRect({1000, 652}, 0), stageRect({1000, 652}, 4.0 / 3));
}
