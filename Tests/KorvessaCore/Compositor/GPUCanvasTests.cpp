// The program canvas on llvmpipe: frames, pipelines, sources, NV12 both ways, effects.

#include <gtest/gtest.h>

#include "CanvasTestSupport.hpp"

using namespace korvessa;
using namespace korvessa::test;

namespace {

constexpr int W = 320, H = 180;

class GPUCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        if (!canvas.prepare(&error)) GTEST_SKIP() << "no OpenGL 4.5: " << error;
    }
    GPUCanvas canvas;
};

TEST_F(GPUCanvasTest, EmptyFrameIsOpaqueBlackAndRowsRunTopFirst) {
    ASSERT_TRUE(canvas.begin(W, H, false));
    canvas.draw(solidImage(4, 4, Qt::red), {0, 0, 1, 1}, {0, 0, W, H / 2.0}, W, H);
    auto frame = endFrame(canvas, W, H);
    ASSERT_TRUE(frame.output);
    EXPECT_EQ(frame.output.width(), W);
    EXPECT_EQ(frame.output.bytesPerRow(0) % 256, 0u);
    EXPECT_TRUE(near(pixelUp(frame.output, 10, 10), 255, 0, 0));
    EXPECT_TRUE(near(pixelUp(frame.output, 10, H - 10), 0, 0, 0));
    EXPECT_EQ(pixelUp(frame.output, 10, H - 10).a, 255);
}

} // namespace
