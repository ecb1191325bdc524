/*
 * Checks the chroma key's lookup tables at three levels: the rounded settings that name a table,
 * the colours and alpha stored in it, and the cache that hands it out. The settings text decides
 * which requests share a table, so the cache test builds on the rounding test. Cube entries are
 * read directly, without drawing a picture.
 */
#include "KorvessaCore/Looks/CameraChromaKey.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvessa;

namespace {

// Red runs fastest, then green, then blue, with 33 steps per axis and four floats per entry. Index
// 16 stands for 16 / 32 = 0.5.
const float* entry(const LookKernels::ColourCube& cube, int r, int g, int b) {
    return cube.data.data() + 4 * ((static_cast<std::size_t>(b) * 33 + g) * 33 + r);
}

} // namespace

TEST(ChromaKey, QuantisedKeys) {
    struct Case {
        double tolerance;
        const char* key;
    };
    // Settings are stored in fiftieths: 0.509 x 50 = 25.45 gives 25, while 0.51 x 50 = 25.5 goes
    // up to 26. Values outside 0 to 1 end at 0 or 50.
    const Case cases[] = {{0.5, "green|25|20|35"}, {0.501, "green|25|20|35"}, {0.509, "green|25|20|35"},
                          {0.52, "green|26|20|35"}, {0.51, "green|26|20|35"},  {-1, "green|0|20|35"},
                          {7, "green|50|20|35"}};
    for (const auto& c : cases) EXPECT_EQ(CameraChromaKey::key(ChromaScreen::green, c.tolerance, 0.4, 0.7), c.key) << c.tolerance;
    EXPECT_EQ(CameraChromaKey::key(ChromaScreen::blue, 0.5, 0.4, 0.7), "blue|25|20|35");
}

TEST(ChromaKey, CubeAtTheKnownColours) {
    const auto cube = CameraChromaKey::makeCube(ChromaScreen::green, 0.5f, 0.4f, 0.7f);
    // 33 x 33 x 33 entries x 4 floats = 143748.
    ASSERT_EQ(cube.data.size(), 143748u);
    const float* black = entry(cube, 0, 0, 0);
    EXPECT_FLOAT_EQ(black[3], 1);
    EXPECT_FLOAT_EQ(black[1], 0);
    EXPECT_FLOAT_EQ(entry(cube, 0, 32, 0)[3], 0);  // screen green is keyed out
    const float* grey = entry(cube, 16, 16, 16);
    EXPECT_FLOAT_EQ(grey[3], 1);
    EXPECT_FLOAT_EQ(grey[1], 0.5f);
    // A greenish skin tone (r 0.75, g 0.8125, b 0.5): excess 0.0625, kept, green pulled down by 70 %.
    const float* skin = entry(cube, 24, 26, 16);
    EXPECT_NEAR(skin[3], 1, 1e-6);
    EXPECT_NEAR(skin[1], 0.75f + 0.3f * 0.0625f, 1e-5);
    EXPECT_NEAR(skin[0], 0.75f, 1e-6);
    // The blue screen keys blue, not green.
    const auto blue = CameraChromaKey::makeCube(ChromaScreen::blue, 0.5f, 0.4f, 0.7f);
    EXPECT_FLOAT_EQ(entry(blue, 0, 0, 32)[3], 0);
    EXPECT_FLOAT_EQ(entry(blue, 0, 32, 0)[3], 1);
}

TEST(ChromaKey, CacheSharesImmutableTablesAndEmptiesPastSixtyFour) {
    const auto a = CameraChromaKey::cube(ChromaScreen::green, 0.501, 0.4, 0.7);
    const auto b = CameraChromaKey::cube(ChromaScreen::green, 0.509, 0.4, 0.7);
    EXPECT_EQ(a.get(), b.get());
    // Both loops test the count, since leaving only the inner one would let the outer one start
    // another row and empty the cache early.
    for (int i = 0; i <= 50 && CameraChromaKey::cachedCount() <= 64; ++i)
        for (int j = 0; j <= 50 && CameraChromaKey::cachedCount() <= 64; ++j)
            CameraChromaKey::cube(ChromaScreen::blue, i / 50.0, j / 50.0, 0.1);
    EXPECT_EQ(CameraChromaKey::cachedCount(), 65u);
    // A new key arriving at 65 tables clears the cache first, so only this one remains.
    CameraChromaKey::cube(ChromaScreen::green, 0.9, 0.9, 0.9);
    EXPECT_EQ(CameraChromaKey::cachedCount(), 1u);
    // A table handed out before the cache emptied stays whole.
    EXPECT_FLOAT_EQ(entry(*a, 0, 32, 0)[3], 0);
}
