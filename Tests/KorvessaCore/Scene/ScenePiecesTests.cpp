#include <gtest/gtest.h>

#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "SceneTestSupport.hpp"

using namespace korvessa;
using korvessa::test::box;
using korvessa::test::expectRect;

namespace {
std::vector<std::string> ids(const std::vector<ShowContainer>& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes) out.push_back(b.id);
    return out;
}
} // namespace

TEST(ScenePieces, EmptyScene) {
    EXPECT_TRUE(ShowContainers::pieces({}).empty());
    EXPECT_TRUE(ShowContainers::melting({}).empty());
}

TEST(ScenePieces, DrawingOrder) {
    using V = std::vector<std::string>;
    auto big = box("big", {0, 0, 1, 1}), small = box("small", {0.5, 0.5, 0.2, 0.2}), twin = box("twin", {0, 0, 1, 1});
    EXPECT_EQ(ids(ShowContainers::stacking({small, big, twin})), (V {"big", "twin", "small"}));
    auto ordered = small;
    ordered.order = 0;
    EXPECT_EQ(ids(ShowContainers::stacking({big, ordered})), (V {"small", "big"}));
    auto restacked = ShowContainers::restacked({box("main", {0, 0, 1, 1}), box("cam", {0.7, 0, 0.3, 0.3})}, {"cam", "main"});
    EXPECT_EQ(restacked[0].order, 1);
    EXPECT_EQ(restacked[1].order, 0);
    EXPECT_EQ(ids(ShowContainers::stacking(restacked)), (V {"cam", "main"}));
    for (const auto& b : ShowContainers::restacked(restacked, {})) EXPECT_FALSE(b.order);
}

TEST(ScenePieces, CellsAndOuterEdges) {
    auto cells = ShowContainers::cells(3, ContainerFlow::vertical);
    ASSERT_EQ(cells.size(), 3u);
    expectRect(cells[0], {0, 2 / 3.0, 1, 1 / 3.0});
    expectRect(cells[2], {0, 0, 1, 1 / 3.0});
    EXPECT_TRUE(ShowContainers::cells(0, ContainerFlow::horizontal).empty());
    EdgeFeather f {0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(ShowContainers::outerEdges({0, 0, 1 / 3.0, 1}, f), (EdgeFeather {0.1, 0, 0.3, 0.4}));
    EXPECT_EQ(ShowContainers::outerEdges({1 / 3.0, 0, 1 / 3.0, 1}, f), (EdgeFeather {0, 0, 0.3, 0.4}));
}

TEST(ScenePieces, PiecesCarryBoxSettings) {
    auto main = box("main", {0, 0, 1, 1}, {StageFill::slide()});
    auto cams = box("cams", {0.5, 0.2, 0.6, 0.4}, {StageFill::camera("cam1"), StageFill::camera("cam2"), StageFill::web()});
    cams.melt = 0.5;
    cams.fit = true;
    cams.opacity = 0.7;
    cams.focus["camera"] = {0.2, 0.8};
    cams.zoom["camera:cam2"] = 2;
    cams.masks["camera:cam2"] = ShowImageMask::circle;
    cams.maskStyles["camera:cam2"] = {0.1, 0.9, 0};
    cams.cellFrames["web"] = {3, "FF0000", 0.2};
    cams.frame.width = 2;
    auto tiny = box("tiny", {0.1, 0.1, 0.005, 0.3}, {StageFill::media()});
    auto empty = box("empty", {0, 0, 0.2, 0.2});
    auto pieces = ShowContainers::pieces({cams, tiny, main, empty});
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0].fill, StageFill::slide());
    EXPECT_FALSE(pieces[0].underChrome);
    // The three cells of "cams", left to right; the feather only on the outer edges.
    const auto& first = pieces[1];
    expectRect(first.rect, {0.5, 0.2, 0.2, 0.4});
    EXPECT_EQ(first.focus, (Point {0.2, 0.8}));
    EXPECT_TRUE(first.fit);
    EXPECT_DOUBLE_EQ(first.opacity, 0.7);
    EXPECT_TRUE(first.underChrome);
    EXPECT_FALSE(first.overChrome);
    EXPECT_EQ(first.boxID, "cams");
    EXPECT_EQ(first.box, cams.rect());
    EXPECT_GT(first.feather.left, 0);
    EXPECT_EQ(pieces[2].zoom, 2);
    EXPECT_EQ(pieces[2].mask, ShowImageMask::circle);
    EXPECT_EQ(pieces[2].maskStyle, (CellMaskStyle {0.1, 0.9, 0}));
    EXPECT_EQ(pieces[2].feather.left, 0);
    EXPECT_EQ(pieces[3].cellFrame, (CellFrame {3, "FF0000", 0.2}));
    EXPECT_TRUE(pieces[3].overChrome);
    EXPECT_EQ(pieces[3].focus, (Point {0.5, 0.5}));
    EXPECT_EQ(pieces[3].crop, (Rect {0, 0, 1, 1}));
    // A very thin box still yields a piece 0.01 wide.
    EXPECT_DOUBLE_EQ(pieces[4].rect.width, 0.01);
}

TEST(ScenePieces, FeatherReachesOnlyOuterCells) {
    auto back = box("back", {0, 0, 0.5, 1}, {StageFill::slide()});
    auto front = box("front", {0.3, 0.2, 0.6, 0.6}, {StageFill::web(), StageFill::media(), StageFill::conference()});
    front.melt = 0.5;
    auto pieces = ShowContainers::pieces({back, front});
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_GT(pieces[1].feather.left, 0);
    EXPECT_EQ(pieces[2].feather.left, 0);
    EXPECT_EQ(pieces[3].feather.left, 0);
    front.flow = ContainerFlow::vertical;
    pieces = ShowContainers::pieces({back, front});
    for (int i = 1; i < 4; ++i) EXPECT_GT(pieces[i].feather.left, 0);
    front.melt = 0.001;
    EXPECT_TRUE(ShowContainers::melting({back, front}).empty());
}

TEST(ScenePieces, InvisibleFrameSetsNoChrome) {
    auto b = box("b", {0, 0, 1, 1}, {StageFill::web()});
    for (auto frame : {ContainerFrame {.width = 0.4}, ContainerFrame {.width = 2, .opacity = 0.005}}) {
        b.frame = frame;
        auto pieces = ShowContainers::pieces({b});
        EXPECT_FALSE(pieces[0].underChrome || pieces[0].overChrome);
    }
    b.frame.width = 2;
    b.frame.opacity = 1;
    auto pieces = ShowContainers::pieces({b});
    EXPECT_TRUE(pieces[0].underChrome && pieces[0].overChrome);
}

TEST(ScenePieces, InsetsAndShortcuts) {
    EXPECT_EQ(ShowContainers::insets(box("b", {0.1, 0.2, 0.8, 0.5}), {1920, 1080}), (BoxInsets {192, 192, 324, 216}));
    EXPECT_EQ(ShowContainers::insets(box("b", {0.5, 0.5, 0.25, 0.25}), {0, 0}), (BoxInsets {1, 0, 0, 1}));
    EXPECT_EQ(ShowContainers::insets(box("b", {-0.1, 0, 1.2, 1}), {100, 100}), (BoxInsets {-10, -10, 0, 0}));
    EXPECT_EQ(ShowContainers::shortcut(0), "\u21E7" "1");
    EXPECT_EQ(ShowContainers::shortcut(8), "\u21E7" "9");
    EXPECT_FALSE(ShowContainers::shortcut(9));
    EXPECT_FALSE(ShowContainers::shortcut(-1));
}
