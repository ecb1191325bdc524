#include <gtest/gtest.h>

#include "KorvessaCore/Scene/DualOutput.hpp"
#include "KorvessaCore/Scene/SceneTransition.hpp"
#include "Platform/UserDefaults.hpp"
#include "SceneTestSupport.hpp"

using namespace korvessa;
using korvessa::test::box;
using korvessa::test::expectRect;

TEST(DualOutput, SizeTable) {
    struct Case {
        int height, width, expectedHeight;
    };
    const Case cases[] = {{0, 2, 4}, {1, 2, 4}, {2, 2, 4}, {3, 2, 4}, {480, 480, 852}, {481, 480, 852}, {540, 540, 960},
                          {720, 720, 1280}, {1080, 1080, 1920}, {1081, 1080, 1920}, {2160, 1080, 1920}, {-5, 2, 4}};
    for (const auto& c : cases) EXPECT_EQ(DualOutput::size(c.height), (DualOutput::PixelSize {c.width, c.expectedHeight})) << c.height;
}

TEST(VerticalLayout, DeriveTable) {
    EXPECT_TRUE(VerticalLayout::derive({box("a", {0, 0, 1, 1}), box("b", {0, 0, 0.5, 0.5})}).empty());

    auto both = box("both", {0.1, 0.1, 0.5, 0.5}, {StageFill::screen("scr1"), StageFill::camera("cam1")});
    both.order = 3;
    both.flow = ContainerFlow::vertical;
    auto one = VerticalLayout::derive({both});
    ASSERT_EQ(one.size(), 1u);
    expectRect(one[0].rect(), {0, 0, 1, 1});
    EXPECT_EQ(one[0].fills, std::vector<StageFill> {StageFill::screen("scr1")});
    EXPECT_EQ(one[0].waiting, std::vector<StageFill> {StageFill::camera("cam1")});
    EXPECT_FALSE(one[0].fit);
    EXPECT_FALSE(one[0].order);
    EXPECT_EQ(one[0].flow, ContainerFlow::horizontal);

    auto small1 = box("s1", {0, 0, 0.4, 0.5}, {StageFill::camera("cam2")});
    auto big = box("big", {0, 0, 1, 0.5}, {StageFill::slide()});
    auto small2 = box("s2", {0.5, 0.5, 0.5, 0.4}, {StageFill::web()});
    auto empty = box("e", {0, 0, 1, 1});
    auto three = VerticalLayout::derive({small1, empty, big, small2});
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].id, "big");
    expectRect(three[0].rect(), {0, 0.38, 1, 0.62});
    EXPECT_TRUE(three[0].fit);
    EXPECT_EQ(three[1].id, "s1");
    expectRect(three[1].rect(), {0, 0, 0.5, 0.38});
    EXPECT_FALSE(three[1].fit);
    EXPECT_EQ(three[2].id, "s2");
    expectRect(three[2].rect(), {0.5, 0, 0.5, 0.38});
}

TEST(VerticalLayout, Solo) {
    const auto A = StageFill::camera("cam1"), B = StageFill::web(), C = StageFill::media();
    auto b = box("x", {0, 0, 1, 1}, {A, B});
    b.waiting = {B, C};
    auto result = VerticalLayout::solo({b}, {{"x", B}});
    EXPECT_EQ(result[0].fills, std::vector<StageFill> {B});
    EXPECT_EQ(result[0].waiting, (std::vector<StageFill> {A, C}));
    result = VerticalLayout::solo({b}, {{"x", StageFill::slide()}});
    EXPECT_EQ(result[0].fills, std::vector<StageFill> {A});
    EXPECT_EQ(result[0].waiting, (std::vector<StageFill> {B, C}));
    auto single = box("y", {0, 0, 1, 1}, {A});
    single.waiting = {A};
    EXPECT_EQ(VerticalLayout::solo({single}, {})[0], single);
}

namespace {

LayoutPiece piece(StageFill fill, Rect rect) {
    LayoutPiece p;
    p.fill = std::move(fill);
    p.rect = rect;
    return p;
}

void setTransition(const char* kind, double duration) {
    UserDefaults::standard().set(SceneTransitions::kindKey, kind);
    UserDefaults::standard().set(SceneTransitions::durationKey, duration);
}

} // namespace

TEST(SceneTransitions, Settings) {
    struct Case {
        nlohmann::json stored;
        double expected;
    };
    const Case durations[] = {{10, 3}, {0.05, 0.1}, {0, 0.5}, {-1, 0.5}, {nullptr, 0.5}, {0.8, 0.8}};
    for (const auto& c : durations) {
        UserDefaults::standard().set(SceneTransitions::durationKey, c.stored);
        EXPECT_DOUBLE_EQ(SceneTransitions::duration(), c.expected);
    }
    UserDefaults::standard().set(SceneTransitions::kindKey, "wipe");
    EXPECT_EQ(SceneTransitions::kind(), SceneTransitionKind::fade);
    UserDefaults::standard().remove(SceneTransitions::kindKey);
    EXPECT_EQ(SceneTransitions::kind(), SceneTransitionKind::fade);
    SceneTransitions::setKind(SceneTransitionKind::move);
    EXPECT_EQ(UserDefaults::standard().string(SceneTransitions::kindKey), "move");
}

TEST(SceneTransitionState, TimingTable) {
    const auto cam = StageFill::camera("cam1");
    const std::vector<LayoutPiece> sceneA {piece(StageFill::slide(), {0, 0, 1, 1}), piece(cam, {0, 0, 0.5, 1})};
    const std::vector<LayoutPiece> sceneB {piece(cam, {0, 0, 1, 1}), piece(StageFill::web(), {0.7, 0, 0.3, 0.3})};
    struct Case {
        const char* kind;
        double duration, at;
        std::vector<double> alphas;
        double camX, camWidth;
    };
    // e = t^2 (3 - 2t): 0.5 at t = 0.5, 0.15625 at t = 0.25.
    const Case cases[] = {
        {"move", 1, 0.5, {0.5, 1, 0.5}, 0, 0.75},
        {"move", 1, 0.25, {0.84375, 1, 0.15625}, 0, 0.5 + 0.5 * 0.15625},
        {"move", 1, 1.0, {1, 1}, 0, 1},
        {"fade", 0.5, 0.25, {0.5, 0.5, 0.5, 0.5}, 0, 0.5},
        {"fade", 0.5, 0.5, {1, 1}, 0, 1},
        {"cut", 1, 0.1, {1, 1}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " at " + std::to_string(c.at));
        setTransition(c.kind, c.duration);
        SceneTransitionState state;
        auto first = state.draws("A", sceneA, 100);
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(first[0].alpha, 1);
        state.draws("A", sceneA, 100.5);
        state.draws("B", sceneB, 200);
        auto draws = state.draws("B", sceneB, 200 + c.at);
        ASSERT_EQ(draws.size(), c.alphas.size());
        for (std::size_t i = 0; i < draws.size(); ++i) EXPECT_NEAR(draws[i].alpha, c.alphas[i], 1e-12) << i;
        for (const auto& d : draws)
            if (d.piece.fill == cam && d.alpha == 1 && d.piece.rect.width != 0.5) {
                EXPECT_NEAR(d.piece.rect.x, c.camX, 1e-12);
                EXPECT_NEAR(d.piece.rect.width, c.camWidth, 1e-12);
            }
    }
}

TEST(SceneTransitionState, FadeListsOutgoingFirst) {
    setTransition("fade", 0.5);
    SceneTransitionState state;
    state.draws("A", {piece(StageFill::slide(), {0, 0, 1, 1})}, 1);
    auto draws = state.draws("B", {piece(StageFill::web(), {0, 0, 1, 1})}, 2);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].piece.fill, StageFill::slide());
    EXPECT_EQ(draws[0].alpha, 1);
    EXPECT_EQ(draws[1].alpha, 0);
    // The transition ends on the first call at or after its end, and stays idle.
    draws = state.draws("B", {piece(StageFill::web(), {0, 0, 1, 1})}, 2.5);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_FALSE(state.isRunning());
}

TEST(SceneTransitionState, MovePairsOncePerSource) {
    setTransition("move", 1);
    const auto cam = StageFill::camera("cam1");
    SceneTransitionState state;
    state.draws("A", {piece(cam, {0, 0, 0.5, 0.5}), piece(cam, {0.5, 0.5, 0.5, 0.5})}, 0);
    state.draws("B", {piece(cam, {0, 0, 1, 1})}, 10);
    auto draws = state.draws("B", {piece(cam, {0, 0, 1, 1})}, 10.5);
    ASSERT_EQ(draws.size(), 2u);
    expectRect(draws[0].piece.rect, {0.5, 0.5, 0.5, 0.5});
    EXPECT_DOUBLE_EQ(draws[0].alpha, 0.5);
    expectRect(draws[1].piece.rect, {0, 0, 0.75, 0.75});
    EXPECT_DOUBLE_EQ(draws[1].alpha, 1);
    // An empty new scene: the old pieces fade out.
    SceneTransitionState emptying;
    emptying.draws("A", {piece(cam, {0, 0, 1, 1})}, 0);
    emptying.draws("B", {}, 1);
    draws = emptying.draws("B", {}, 1.5);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_DOUBLE_EQ(draws[0].alpha, 0.5);
    // A change of pieces within one scene shows at once.
    SceneTransitionState editing;
    editing.draws("A", {piece(cam, {0, 0, 1, 1})}, 0);
    draws = editing.draws("A", {piece(cam, {0, 0, 0.5, 0.5})}, 0.1);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].piece.rect, (Rect {0, 0, 0.5, 0.5}));
}
