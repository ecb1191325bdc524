#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "KorvessaCore/Scene/SceneModel.hpp"
#include "SceneTestSupport.hpp"

using namespace korvessa;
using korvessa::test::box;
using korvessa::test::expectRect;

TEST(ShowContainer, CellRects) {
    auto c = box("a", {0, 0, 1, 1});
    EXPECT_TRUE(c.cellRects().empty());
    c.fills = {StageFill::web()};
    ASSERT_EQ(c.cellRects().size(), 1u);
    expectRect(c.cellRects()[0], {0, 0, 1, 1});
    c.fills = {StageFill::web(), StageFill::slide(), StageFill::media()};
    auto cells = c.cellRects();
    for (int i = 0; i < 3; ++i) expectRect(cells[i], {i / 3.0, 0, 1 / 3.0, 1});
    c.flow = ContainerFlow::vertical;
    cells = c.cellRects();
    const double ys[] = {2 / 3.0, 1 / 3.0, 0};
    for (int i = 0; i < 3; ++i) expectRect(cells[i], {0, ys[i], 1, 1 / 3.0});
}

TEST(StackMove, MovesFirstOccurrence) {
    const std::vector<std::string> ids {"a", "b", "c"};
    using V = std::vector<std::string>;
    EXPECT_EQ(apply(StackMove::toFront, ids, "a"), (V {"b", "c", "a"}));
    EXPECT_EQ(apply(StackMove::forward, ids, "a"), (V {"b", "a", "c"}));
    EXPECT_EQ(apply(StackMove::backward, ids, "a"), ids);
    EXPECT_EQ(apply(StackMove::toBack, ids, "a"), ids);
    EXPECT_EQ(apply(StackMove::forward, ids, "c"), ids);
    EXPECT_EQ(apply(StackMove::toBack, ids, "zz"), ids);
    EXPECT_EQ(apply(StackMove::toBack, V {"a", "b", "a"}, "a"), (V {"a", "b", "a"}));
    EXPECT_EQ(apply(StackMove::toFront, V {"a", "b", "a"}, "a"), (V {"b", "a", "a"}));
    EXPECT_EQ(fromRawValue<StackMove>("toBack"), StackMove::toBack);
    EXPECT_FALSE(fromRawValue<ContainerFlow>("Vertical"));
}

TEST(EdgeFeather, OverlapFromOutsideOnly) {
    auto c = box("c", {0.2, 0.2, 0.4, 0.4});
    // Touching boxes and a box inside give nothing; an amount of 0.001 gives nothing.
    EXPECT_TRUE(EdgeFeather::overlap(c, {box("t", {0.6, 0.2, 0.3, 0.4})}, 1).isZero());
    EXPECT_TRUE(EdgeFeather::overlap(c, {box("i", {0.3, 0.3, 0.1, 0.1})}, 1).isZero());
    EXPECT_TRUE(EdgeFeather::overlap(c, {box("r", {0.5, 0.1, 0.4, 0.6})}, 0.001).isZero());
    // A box reaching over the right edge from outside.
    auto f = EdgeFeather::overlap(c, {box("r", {0.5, 0.1, 0.4, 0.6})}, 0.5);
    EXPECT_NEAR(f.right, 0.05, 1e-12);
    EXPECT_EQ(f.left, 0);
    // Never more than half the box.
    f = EdgeFeather::overlap(c, {box("r", {0.21, 0.1, 0.8, 0.6}), box("b", {0.1, 0.0, 0.8, 0.59})}, 1);
    EXPECT_NEAR(f.right, 0.2, 1e-12);
    EXPECT_NEAR(f.bottom, 0.2, 1e-12);
    // The box's own id is skipped.
    EXPECT_TRUE(EdgeFeather::overlap(c, {box("c", {0.5, 0.1, 0.4, 0.6})}, 1).isZero());
}

TEST(ContainerFrame, JSONDecoding) {
    EXPECT_EQ(ContainerFrame::fromJSON(nlohmann::json::object()), ContainerFrame {});
    EXPECT_FALSE(ContainerFrame::fromJSON({{"style", "dotted"}}));
    EXPECT_FALSE(ContainerFrame::fromJSON({{"width", "2"}}));
    auto onlyWidth = ContainerFrame::fromJSON({{"width", 2}});
    ASSERT_TRUE(onlyWidth);
    EXPECT_TRUE(onlyWidth->shows());
    EXPECT_FALSE((ContainerFrame {.width = 0.4}).shows());
    EXPECT_FALSE((ContainerFrame {.width = 2, .opacity = 0.005}).shows());
    ContainerFrame styled {.width = 3, .colorHex = "FF0000", .style = ContainerFrameStyle::flowing, .radius = 0.2};
    EXPECT_EQ(ContainerFrame::fromJSON(styled.toJSON()), styled);
    EXPECT_EQ(titleKey(ContainerFrameStyle::glow), "frame.style.glow");
}

TEST(CellFrame, JSONNeedsAllKeys) {
    EXPECT_FALSE(CellFrame::fromJSON({{"border", 3}, {"shadow", 0.3}}));
    EXPECT_FALSE(CellFrame::fromJSON({{"border", 3}, {"borderHex", 1}, {"shadow", 0.3}}));
    CellFrame frame {3, "00FF00", 0.35};
    EXPECT_EQ(CellFrame::fromJSON(frame.toJSON()), frame);
}

TEST(SourcePicture, ShownFraction) {
    SourcePicture picture {nullptr, {0, 0, 1, 1}, 16.0 / 9.0};
    auto s = picture.shown(1, 0.5);
    EXPECT_NEAR(s.width, 0.5625, 1e-12);
    EXPECT_NEAR(s.height, 1, 1e-12);
    s = picture.shown(0, 1);
    EXPECT_EQ(s, (Size {1, 1}));
    s = picture.shown(4, 2);
    EXPECT_NEAR(s.width, 0.5, 1e-12);
    EXPECT_NEAR(s.height, 16.0 / 9.0 / 4 / 2, 1e-12);
}

TEST(SceneValues, EqualityCoversEveryField) {
    auto a = box("a", {0, 0, 1, 1});
    auto b = a;
    b.order = 0;
    EXPECT_NE(a, b);
    LayoutPiece p, q;
    q.overChrome = true;
    EXPECT_NE(p, q);
}
