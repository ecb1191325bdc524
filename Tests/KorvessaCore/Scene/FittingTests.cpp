#include <regex>

#include <gtest/gtest.h>

#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "SceneTestSupport.hpp"

using namespace korvessa;
using korvessa::test::box;
using korvessa::test::expectRect;

TEST(Fitting, PixelSpan) {
    struct Case {
        Size source, canvas, expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {1920, 1080}, {1, 1}},
        {{3840, 2160}, {1920, 1080}, {1, 1}},
        {{640, 360}, {1920, 1080}, {1 / 3.0, 1 / 3.0}},
        {{1080, 1920}, {1920, 1080}, {0.5625 / (1920.0 / 1080), 1}},
        {{0, 0}, {0, 0}, {1, 1}},
    };
    for (const auto& c : cases) {
        auto span = ShowContainers::pixelSpan(c.source, c.canvas);
        EXPECT_NEAR(span.width, c.expected.width, 1e-12);
        EXPECT_NEAR(span.height, c.expected.height, 1e-12);
    }
}

TEST(Fitting, ResizedInPlaceKeepsTouchedEdges) {
    auto left = ShowContainers::resizedInPlace(box("b", {0.02, 0.3, 0.6, 0.4}), {640, 360}, {1920, 1080});
    expectRect(left.rect(), {0.02, 1 / 3.0, 1 / 3.0, 1 / 3.0});
    auto right = ShowContainers::resizedInPlace(box("b", {0.5, 0.3, 0.48, 0.4}), {640, 360}, {1920, 1080});
    EXPECT_NEAR(right.x, 0.98 - 1 / 3.0, 1e-12);
    auto middle = ShowContainers::resizedInPlace(box("b", {0.3, 0.3, 0.4, 0.4}), {640, 360}, {1920, 1080});
    EXPECT_NEAR(middle.x, 1 / 3.0, 1e-12);
    auto both = ShowContainers::resizedInPlace(box("b", {0, 0, 1, 1}), {640, 360}, {1920, 1080});
    expectRect(both.rect(), {1 / 3.0, 1 / 3.0, 1 / 3.0, 1 / 3.0});
}

TEST(Fitting, AnalyzeEmptySceneInARow) {
    auto made = ShowContainers::analyze({}, {{StageFill::camera("cam1"), {1920, 1080}}, {StageFill::slide(), {1920, 1080}}},
                                        {1920, 1080});
    ASSERT_EQ(made.size(), 2u);
    expectRect(made[0].rect(), {0, 0.25, 0.5, 0.5});
    expectRect(made[1].rect(), {0.5, 0.25, 0.5, 0.5});
    EXPECT_TRUE(std::regex_match(made[0].id, std::regex("a[0-9A-F]{6}")));
    EXPECT_EQ(made[1].fills, std::vector<StageFill> {StageFill::slide()});
    // Very wide pictures stack in a column, the first at the top.
    auto column = ShowContainers::packSources({box("a", {0, 0, 0.9, 0.1}), box("b", {0, 0, 0.9, 0.1})}, 16.0 / 9);
    expectRect(column[0].rect(), {0, 0.5, 1, 0.5});
    expectRect(column[1].rect(), {0, 0, 1, 0.5});
    // Tall ones side by side in a row.
    auto row = ShowContainers::packSources({box("a", {0, 0, 0.1, 0.9}), box("b", {0, 0, 0.1, 0.9})}, 16.0 / 9);
    expectRect(row[1].rect(), {0.5, 0, 0.5, 1});
    EXPECT_TRUE(ShowContainers::analyze({box("x", {0, 0, 1, 1})}, {}, {1920, 1080})[0] == box("x", {0, 0, 1, 1}));
}

TEST(Fitting, AnalyzeExistingBoxes) {
    auto shared = box("s", {0.3, 0.3, 0.4, 0.4}, {StageFill::camera("cam1"), StageFill::slide()});
    auto other = box("o", {0, 0, 0.2, 0.2}, {StageFill::media()});
    auto result = ShowContainers::analyze({shared, other},
                                          {{StageFill::slide(), {960, 540}},
                                           {StageFill::camera("cam1"), {640, 360}},
                                           {StageFill::web(), {1920, 1080}},
                                           {StageFill::web(), {960, 1080}}},
                                          {1920, 1080});
    ASSERT_EQ(result.size(), 3u);
    expectRect(result[0].rect(), {1 / 3.0, 1 / 3.0, 1 / 3.0, 1 / 3.0});  // resized by its first source
    EXPECT_EQ(result[1], other);
    EXPECT_EQ(result[2].fills, std::vector<StageFill> {StageFill::web()});
    expectRect(result[2].rect(), {0.25, 0, 0.5, 1});  // the last size of the source counts
}

TEST(Fitting, NewBoxes) {
    expectRect(ShowContainers::newBox({}, true, {}).rect(), {0.06, 0.35, 0.88, 0.3});
    expectRect(ShowContainers::newBox({}, false, {}).rect(), {0.03, 0.14, 0.34, 0.72});
    auto full = box("f", {0, 0, 1, 1});
    auto fallback = ShowContainers::newBox({full}, false, {StageFill::web()});
    expectRect(fallback.rect(), {0.67, 0.66, 0.3, 0.3});
    EXPECT_EQ(fallback.fills, std::vector<StageFill> {StageFill::web()});
    // A box made for a picture other than a camera's shows it whole; an empty one, or one made
    // for a camera, crops to fill.
    EXPECT_TRUE(fallback.fit);
    EXPECT_TRUE(ShowContainers::newBox({}, false, {StageFill::media()}).fit);
    EXPECT_FALSE(ShowContainers::newBox({}, false, {StageFill::camera("cam1")}).fit);
    EXPECT_FALSE(ShowContainers::newBox({}, false, {}).fit);
    EXPECT_TRUE(std::regex_match(fallback.id, std::regex("c[0-9A-F]{6}")));
    // The landscape search starts at the bottom right, the vertical one at the top left.
    auto left = box("l", {0, 0, 0.5, 1});
    expectRect(ShowContainers::newBox({left}, false, {}).rect(), {0.64, 0.02, 0.34, 0.72});
    auto bottom = box("b", {0, 0, 1, 0.5});
    auto vertical = ShowContainers::newBox({bottom}, true, {});
    expectRect(vertical.rect(), {0.02, 0.68, 0.88, 0.3});
}

TEST(Fitting, BoxesFromPieces) {
    LayoutPiece a, b, c;
    a.fill = StageFill::camera("cam1");
    a.rect = {0.1, 0.1, 0.1, 0.5};
    b.fill = StageFill::camera("cam1");
    c.fill = StageFill::web();
    c.rect = {0.95, -0.5, 0.3, 0.3};
    auto result = ShowContainers::boxes({a, b, c});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].id, "p1");
    expectRect(result[0].rect(), {0.1, 0.1, 0.16, 0.5});
    EXPECT_EQ(result[1].id, "p2");
    expectRect(result[1].rect(), {0.92, -0.22, 0.3, 0.3});
}
