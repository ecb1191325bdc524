#include <gtest/gtest.h>

#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "SceneTestSupport.hpp"

using namespace korvessa;
using korvessa::test::box;
using korvessa::test::expectRect;
using L = ContainerAutoLayout;
using K = ContainerAutoLayout::Kind;

namespace {

std::vector<ShowContainer> boxes(int n) {
    std::vector<ShowContainer> out;
    for (int i = 0; i < n; ++i) {
        auto b = box("b" + std::to_string(i), {0.1 * i, 0.05, 0.1, 0.1}, {StageFill::web()});
        b.title = "t" + std::to_string(i);
        out.push_back(b);
    }
    return out;
}

void expectRects(const std::vector<ShowContainer>& result, const std::vector<Rect>& expected) {
    ASSERT_EQ(result.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(result[i].id);
        expectRect(result[i].rect(), expected[i], 1e-9);
        EXPECT_EQ(result[i].title, "t" + std::to_string(i));
    }
}

} // namespace

TEST(AutoArrange, Choices) {
    auto s = L::simple;
    EXPECT_TRUE(L::choices(0).empty());
    EXPECT_EQ(L::choices(1), std::vector<L> {s(K::full)});
    EXPECT_EQ(L::choices(2).back(), L::pip(ContainerPlace::topLeft));
    EXPECT_EQ(L::choices(3).size(), 9u);
    EXPECT_EQ(L::choices(4).front(), L::grid(2, 2));
    EXPECT_EQ(L::choices(5)[8], L::grid(3, 2));
    EXPECT_EQ(L::choices(6)[1], L::grid(2, 3));
    auto seven = L::choices(7);
    EXPECT_EQ(seven.front(), L::grid(3, 3));
    EXPECT_EQ(seven.size(), 12u);
    EXPECT_EQ(seven.back(), L::bandBottom(3));
    auto eight = L::choices(8);
    EXPECT_EQ(eight.front(), L::grid(3, 3));
    EXPECT_EQ(eight.back(), L::grid(4, 2));
    auto ten = L::choices(10);
    EXPECT_EQ(ten[0], L::grid(3, 4));
    EXPECT_EQ(ten[1], L::grid(4, 3));
    EXPECT_EQ(ten.back(), L::grid(4, 3));
    EXPECT_NE(L::grid(2, 3), L::grid(3, 2));
    EXPECT_EQ(L::pip(ContainerPlace::center).titleKey(), "scenes.auto.pipBR");
    EXPECT_EQ(L::pip(ContainerPlace::topLeft).titleKey(), "scenes.auto.pipTL");
}

TEST(AutoArrange, EveryArrangement) {
    struct Case {
        const char* name;
        L layout;
        int count;
        std::string main;
        std::vector<Rect> expected;
    };
    const double third = 1 / 3.0;
    const Case cases[] = {
        {"full", L::simple(K::full), 2, "b1", {{0, 0.05, 0.1, 0.1}, {0, 0, 1, 1}}},
        {"pip bottom right on three", L::pip(ContainerPlace::bottomRight), 3, "b0",
         {{0, 0, 1, 1}, {0.72, 0, 0.28, 0.32}, {0.2, 0.05, 0.1, 0.1}}},
        {"pip top left", L::pip(ContainerPlace::topLeft), 2, "b1", {{0, 0.68, 0.28, 0.32}, {0, 0, 1, 1}}},
        {"pip alone", L::pip(ContainerPlace::topLeft), 1, "b0", {{0, 0, 1, 1}}},
        {"grid 2x2 on five", L::grid(2, 2), 5, "b0",
         {{0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0, 0.5, 0.5}}},
        {"grid 1x0", L::grid(1, 0), 2, "b0", {{0, 0, 1, 1}, {0, 0, 1, 1}}},
        {"columns", L::simple(K::columns), 3, "b0", {{0, 0, third, 1}, {third, 0, third, 1}, {2 * third, 0, third, 1}}},
        {"rows", L::simple(K::rows), 3, "b2", {{0, 2 * third, 1, third}, {0, third, 1, third}, {0, 0, 1, third}}},
        {"band top 2 of 3", L::bandTop(2), 3, "b0", {{0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {0, 0, 1, 0.5}}},
        {"band top 0", L::bandTop(0), 3, "b0", {{0, 0.5, 1, 0.5}, {0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}}},
        {"band top 1", L::bandTop(1), 3, "b0", {{0, 0.5, 1, 0.5}, {0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}}},
        {"band top 3 of 3", L::bandTop(3), 3, "b0", {{0, 0, third, 1}, {third, 0, third, 1}, {2 * third, 0, third, 1}}},
        {"band bottom 2 of 3", L::bandBottom(2), 3, "b0", {{0, 0.5, 1, 0.5}, {0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}}},
        {"split side by side", L::simple(K::splitH), 2, "b1", {{0.5, 0, 0.5, 1}, {0, 0, 0.5, 1}}},
        {"split top and bottom", L::simple(K::splitV), 2, "b0", {{0, 0.5, 1, 0.5}, {0, 0, 1, 0.5}}},
        {"splitH on three is mainRight", L::simple(K::splitH), 3, "b0", {{0, 0, 0.7, 1}, {0.7, 0.5, 0.3, 0.5}, {0.7, 0, 0.3, 0.5}}},
        {"splitV on three is mainBottom", L::simple(K::splitV), 3, "b0", {{0, 0.7, 1, 0.3}, {0, 0, 0.5, 0.7}, {0.5, 0, 0.5, 0.7}}},
        {"main right, main in the middle", L::simple(K::mainRight), 3, "b1",
         {{0.7, 0.5, 0.3, 0.5}, {0, 0, 0.7, 1}, {0.7, 0, 0.3, 0.5}}},
        {"main left", L::simple(K::mainLeft), 3, "b0", {{0.3, 0, 0.7, 1}, {0, 0.5, 0.3, 0.5}, {0, 0, 0.3, 0.5}}},
        {"main top", L::simple(K::mainTop), 3, "b0", {{0, 0, 1, 0.7}, {0, 0.7, 0.5, 0.3}, {0.5, 0.7, 0.5, 0.3}}},
        {"main bottom", L::simple(K::mainBottom), 3, "b0", {{0, 0.7, 1, 0.3}, {0, 0, 0.5, 0.7}, {0.5, 0, 0.5, 0.7}}},
        {"main right alone", L::simple(K::mainRight), 1, "x", {{0, 0, 1, 1}}},
        {"mosaic on five", L::simple(K::mosaic), 5, "b0",
         {{0, 0.3, 0.7, 0.7}, {0.7, 0.65, 0.3, 0.35}, {0.7, 0.3, 0.3, 0.35}, {0, 0, 0.5, 0.3}, {0.5, 0, 0.5, 0.3}}},
        {"mosaic on two", L::simple(K::mosaic), 2, "b0", {{0, 0.3, 1, 0.7}, {0, 0, 1, 0.3}}},
        {"mosaic alone", L::simple(K::mosaic), 1, "b0", {{0, 0, 1, 1}}},
        {"unknown main is the first box", L::simple(K::splitH), 2, "nobody", {{0, 0, 0.5, 1}, {0.5, 0, 0.5, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRects(ShowContainers::autoArrange(boxes(c.count), c.layout, c.main), c.expected);
    }
    for (const auto& layout : L::choices(4)) EXPECT_TRUE(ShowContainers::autoArrange({}, layout, "a").empty());
}
