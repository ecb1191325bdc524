// A half-transparent keyed and background-removed camera picture drawn by the program canvas on
// llvmpipe: over black and over white its edge shows the pixel's own colour weighted by its
// alpha, as a picture composited once should.

#include "../Compositor/CanvasTestSupport.hpp"
#include "KorvessaCore/Looks/CameraLookProcessor.hpp"

#include <gtest/gtest.h>

using namespace korvessa;
using namespace korvessa::test;

namespace {

constexpr int W = 64, H = 36;

// Sees every pixel as half person, like the soft edge of a person mask.
struct HalfPerson : LookVision {
    std::vector<FaceLandmarks> faces(const PixelBuffer&, bool) override { return {}; }
    std::optional<LookKernels::Plane> personMask(const PixelBuffer&) override {
        LookKernels::Plane plane;
        plane.width = plane.height = 16;
        plane.bytes.assign(16 * 16, 128);
        return plane;
    }
};

std::shared_ptr<CameraLookProcessor> processor() {
    LookProcessorOptions options;
    options.clock = [] { return 100.0; };
    options.inlineWork = true;
    options.makeVision = [] { return std::make_shared<HalfPerson>(); };
    return std::make_shared<CameraLookProcessor>(options);
}

class KeyedEdge : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    }
    // The middle pixel of a program frame: the keyed picture over a black or white backdrop.
    BGRA over(const PixelBuffer& keyed, bool white) {
        EXPECT_TRUE(canvas.begin(W, H, false));
        if (white) canvas.drawFill(solidImage(8, 8, Qt::white), {0, 0, 1, 1}, {0, 0, W, H}, W, H);
        canvas.draw(keyed, {0, 0, 1, 1}, {0, 0, W, H}, W, H, 0);
        return pixelAt(endFrame(canvas, W, H).output, W / 2, H / 2);
    }
    GPUCanvas canvas;
};

} // namespace

TEST_F(KeyedEdge, HalfTransparentEdgesAreCompositedOnce) {
    // A greenish grey that the key takes half away; full spill removal leaves grey 40. The
    // removal stage keeps a grey 120 at the mask's half-way value.
    CameraLook chroma;
    chroma.backdrop = CameraBackdrop::chroma;
    chroma.chromaSpill = 1;
    CameraLook removal;
    removal.backdrop = CameraBackdrop::remove;
    const struct {
        const char* name;
        CameraLook look;
        std::array<std::uint8_t, 3> bgr;
        int grey;
    } cases[] = {{"chroma key", chroma, {40, 56, 40}, 40}, {"background removal", removal, {120, 120, 120}, 120}};
    for (const auto& c : cases) {
        auto looks = processor();
        PixelBuffer camera = solidBGRA(32, 32, c.bgr[2], c.bgr[1], c.bgr[0]);
        looks->process(camera, c.look);  // the person mask arrives with the first picture
        const auto keyed = looks->process(camera, c.look);
        ASSERT_TRUE(keyed) << c.name;
        const double alpha = pixelAt(*keyed, 16, 16).a / 255.0;
        ASSERT_GT(alpha, 0.25) << c.name;
        ASSERT_LT(alpha, 0.75) << c.name;
        const BGRA black = over(*keyed, false), white = over(*keyed, true);
        const double onBlack = c.grey * alpha, onWhite = c.grey * alpha + 255 * (1 - alpha);
        for (int channel : {black.r, black.g, black.b}) EXPECT_NEAR(channel, onBlack, 3) << c.name << " over black";
        for (int channel : {white.r, white.g, white.b}) EXPECT_NEAR(channel, onWhite, 3) << c.name << " over white";
    }
}
