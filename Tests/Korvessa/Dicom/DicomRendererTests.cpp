/*
 * Renders tiny hand-made frames and reads single output bytes back, so each expected grey can be
 * worked out by hand from the stored words, the window and the view. Small helpers build the frame
 * description and the raw bytes, and the tests pass both to a renderer with an output description.
 * They cover windowing, sampling, the lifetime of returned pictures and rotation.
 */
#include "Korvessa/Dicom/DicomRenderer.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvessa;

namespace {
DicomSeries::Info info(int columns, int rows) {
    DicomSeries::Info i;
    i.frames = 1;
    i.columns = columns;
    i.rows = rows;
    i.mask = 0xFFFF;
    return i;
}

// Copies the words in the host's byte order, two bytes each, as the renderer takes raw bytes.
std::vector<std::uint8_t> wordBytes(const std::vector<std::uint16_t>& values) {
    std::vector<std::uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Reads the first of a pixel's four bytes; rows are stepped by bytesPerRow because a row may be
// padded beyond width * 4.
int grey(const PixelBuffer& b, int x, int y) { return b.plane(0)[static_cast<std::size_t>(y) * b.bytesPerRow(0) + static_cast<std::size_t>(x) * 4]; }
} // namespace

TEST(DicomRendererTest, WindowSignAndEdges) {
    // 0x0800 has the sign bit set, so it reads as 2048 - 4096 = -2048. In 0xF7FF the mask first
    // drops the high bits, leaving 0x07FF = 2047 with the sign bit clear.
    EXPECT_EQ(DicomRenderer::storedValue(0x0800, 0x0FFF, 0x0800), -2048);
    EXPECT_EQ(DicomRenderer::storedValue(0xF7FF, 0x0FFF, 0x0800), 2047);

    DicomRenderer renderer(2);
    auto i = info(4, 1);
    const auto pixels = wordBytes({98, 99, 100, 101});
    // Width 1: up to centre - 1 black, white from the centre, nothing divides by zero.
    PixelBuffer b = renderer.render(i, pixels, {100, 0.5}, false, {4, 1, {}, 1});
    ASSERT_TRUE(b);
    EXPECT_EQ(grey(b, 0, 0), 0);
    EXPECT_EQ(grey(b, 1, 0), 0);
    EXPECT_EQ(grey(b, 2, 0), 255);
    EXPECT_EQ(grey(b, 3, 0), 255);
    EXPECT_FLOAT_EQ(DicomRenderer::params(i, {100, 0.5}, false, {4, 1, {}, 1}).width, 1.f);

    // Invert, and a re-render without pixels uses the frame already uploaded.
    b = renderer.render(i, {}, {100, 0.5}, true, {4, 1, {}, 1});
    EXPECT_EQ(grey(b, 0, 0), 255);
    EXPECT_EQ(grey(b, 3, 0), 0);

    // Outside the frame (panned by zoom and centre): opaque black.
    DicomView v;
    v.zoom = 2;
    // At zoom 2 the four output pixels span source columns -1 to 1, so pixel 0 lies left of the
    // frame. The window spans roughly 97.5 to 101.5, where even the lowest word, 98, is not black,
    // so a 0 here can't come from the picture.
    v.center = DicomPoint {0, 0.5};
    b = renderer.render(i, {}, {99.5, 4}, false, {4, 1, v, 1});
    EXPECT_EQ(grey(b, 0, 0), 0);
    EXPECT_EQ(b.plane(0)[3], 255);
}

TEST(DicomRendererTest, SamplingRules) {
    auto i = info(2, 1);
    DicomView v;
    v.zoom = 2;
    EXPECT_EQ(DicomRenderer::params(i, {0, 10}, false, {2, 1, v, 3}).smooth, 0u);  // 6: nearest
    // Zoom times output scale decides: 2 x 3 reached 6 above, while 5.9 x 1 stays just under it
    // and is still interpolated.
    v.zoom = 5.9;
    EXPECT_EQ(DicomRenderer::params(i, {0, 10}, false, {2, 1, v, 1}).smooth, 1u);

    // Bilinear at the right edge reads the last column twice (clamped), never outside.
    DicomRenderer renderer(1);
    const auto pixels = wordBytes({0, 200});
    // The window runs from 0 to 200, so the two columns are exactly black and white and the pixels
    // between them show the blend.
    PixelBuffer b = renderer.render(i, pixels, {100.5, 201}, false, {2, 1, {}, 4});
    ASSERT_TRUE(b);
    ASSERT_EQ(b.width(), 8);
    EXPECT_EQ(grey(b, 7, 0), 255);
    EXPECT_EQ(grey(b, 0, 0), 0);
    EXPECT_GT(grey(b, 4, 0), grey(b, 3, 0));

    // Colour ignores window and inversion.
    auto c = info(1, 1);
    c.color = true;
    const std::vector<std::uint8_t> bgra {10, 20, 30, 255};
    // A window this far above the bytes, with inversion on, would change all three channels if it
    // were applied.
    b = renderer.render(c, bgra, {1000, 1}, true, {1, 1, {}, 1});
    ASSERT_TRUE(b);
    EXPECT_EQ(b.plane(0)[0], 10);
    EXPECT_EQ(b.plane(0)[1], 20);
    EXPECT_EQ(b.plane(0)[2], 30);
}

TEST(DicomRendererTest, HeldPictureIsNeverWrittenAgain) {
    DicomRenderer renderer(2);
    auto i = info(16, 16);
    std::vector<std::uint16_t> values(256, 100);
    const auto dark = wordBytes(values);
    PixelBuffer held = renderer.render(i, dark, {1000, 10}, false, {16, 16, {}, 1});
    ASSERT_TRUE(held);
    // A copy is needed: plane(0) refers to the held buffer itself, which would always equal itself
    // later.
    const std::vector<std::uint8_t> before(held.plane(0).begin(), held.plane(0).end());
    std::fill(values.begin(), values.end(), 5000);
    const auto bright = wordBytes(values);
    // Far more renders than any fixed ring would hold: none may land in the held picture.
    for (int n = 0; n < 12; ++n) {
        PixelBuffer other = renderer.render(i, bright, {1000, 10}, n % 2, {16, 16, {}, 1});
        ASSERT_TRUE(other);
        // The address is compared as well as the bytes, because odd rounds render 5000 inverted,
        // which is as black as the held picture.
        EXPECT_NE(other.plane(0).data(), held.plane(0).data());
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), held.plane(0).begin()));
}

TEST(DicomRendererTest, ATurnedPictureIsTheSamePictureTurned) {
    DicomRenderer straight(1), turned(3);
    auto i = info(3, 2);
    const auto pixels = wordBytes({0, 100, 200, 300, 400, 500});
    const PixelBuffer a = straight.render(i, pixels, {250, 500}, false, {3, 2, {}, 4});
    DicomView quarter;
    quarter.rotation = 1;
    const PixelBuffer b = turned.render(i, pixels, {250, 500}, false, {3, 2, quarter, 4});
    ASSERT_EQ(a.width(), 12);
    ASSERT_EQ(b.width(), 8);
    ASSERT_EQ(b.height(), 12);
    // A quarter turn clockwise takes the bottom-left corner to the top-left: b(0, 0) is a(0, 7).
    // One grey level of rounding is allowed.
    for (int oy = 0; oy < 12; ++oy)
        for (int ox = 0; ox < 8; ++ox) EXPECT_NEAR(grey(b, ox, oy), grey(a, oy, 7 - ox), 1) << ox << "," << oy;
}
