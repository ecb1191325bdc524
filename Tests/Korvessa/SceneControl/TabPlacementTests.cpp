// Tab placement rules: the front rule, tab selection across scenes, the box offer's buttons,
// waiting kinds and the closest-layout ranking.

#include "Korvessa/Controllers/ProgramRules.hpp"
#include "Korvessa/Controllers/TabPlacement.hpp"
#include "Korvessa/StudioKit/SourcePlacement.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/DualOutput.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using F = StageFill;
using Fills = std::vector<StageFill>;

ShowContainer box(std::string id, Fills shown, Fills waiting = {}) {
    ShowContainer c;
    c.id = std::move(id);
    c.fills = std::move(shown);
    c.waiting = std::move(waiting);
    return c;
}

ContainerSet scene(std::string id, std::vector<ShowContainer> boxes, std::string title = {}) {
    return {std::move(id), std::move(title), std::move(boxes)};
}

TEST(TabPlacement, TheFrontRuleKeepsTheBoxsOwnSourceOfTheKind) {
    struct Case {
        const char* name;
        ShowContainer box;
        StageFill request;
        Fills shown, waiting;
    };
    const Case cases[] = {
        {"own waiting camera wins over the request's id", box("a", {F::screen("scr1")}, {F::camera("cam2")}), F::camera("cam1"),
         {F::camera("cam2")}, {F::screen("scr1")}},
        {"shown of the kind when none waits", box("b", {F::camera("cam2"), F::screen("scr1")}, {F::media()}), F::camera("cam1"),
         {F::camera("cam2")}, {F::media(), F::screen("scr1")}},
        {"else the source itself", box("c", {F::slide()}), F::camera("cam1"), {F::camera("cam1")}, {F::slide()}},
        {"an element is the web page kind", box("d", {F::slide()}, {F::elem("elem1")}), F::web(), {F::elem("elem1")}, {F::slide()}},
        {"duplicates are not appended twice", box("e", {F::slide(), F::media()}, {F::media()}), F::camera("cam1"),
         {F::camera("cam1")}, {F::media(), F::slide()}},
    };
    for (const Case& c : cases) {
        StageFill chosen = F::web();
        const ShowContainer out = TabPlacement::front(c.box, c.request, &chosen);
        EXPECT_EQ(out.fills, c.shown) << c.name;
        EXPECT_EQ(out.waiting, c.waiting) << c.name;
        EXPECT_EQ(chosen, c.shown.front()) << c.name;
        EXPECT_EQ(out.id, c.box.id) << c.name;
    }
}

// A page and its picked elements are one kind to the tabs and the program's spots; every other
// built-in kind is its own, whatever the source.
TEST(TabPlacement, EveryBuiltInKindIsItsOwnButAPageAndItsElements) {
    const StageFill fills[] = {F::web(), F::slide(), F::camera("cam1"), F::screen("scr1"), F::media(), F::conference(), F::elem("e1"), F::guest("g1")};
    static_assert(std::size(fills) == static_cast<std::size_t>(StageFill::Kind::open), "one row per built-in kind");
    for (std::size_t a = 0; a < std::size(fills); ++a)
        for (std::size_t b = 0; b < std::size(fills); ++b) {
            const bool page = (a == 0 || a == 6) && (b == 0 || b == 6);
            EXPECT_EQ(TabPlacement::sameKind(fills[a], fills[b]), a == b || page) << fills[a].token() << " " << fills[b].token();
            EXPECT_EQ(ProgramRules::sameKind(fills[a], fills[b]), a == b || page) << fills[a].token() << " " << fills[b].token();
        }
    EXPECT_TRUE(TabPlacement::sameKind(F::camera("cam1"), F::camera("cam2")));
    EXPECT_TRUE(ProgramRules::sameKind(F::guest("g1"), F::guest("g2")));
    EXPECT_TRUE(ProgramRules::admitsSpot(F::elem("e2"), F::web()));
    EXPECT_FALSE(ProgramRules::admitsSpot(F::screen("scr1"), F::camera("cam1")));
}

TEST(TabPlacement, SwapDecisionTable) {
    struct Case {
        const char* name;
        ShowContainer box;
        StageFill tab;
        std::optional<Fills> shown;  // none: unchanged
    };
    const Case cases[] = {
        {"one kind only, two cameras in two cells", box("a", {F::camera("cam1"), F::camera("cam2")}), F::camera("cam1"), std::nullopt},
        {"web and an element only", box("b", {F::web(), F::elem("elem1")}), F::slide(), std::nullopt},
        {"web and an element, web tab", box("b2", {F::web(), F::elem("elem1")}), F::web(), std::nullopt},
        {"kind not held", box("c", {F::camera("cam2")}, {F::slide()}), F::media(), std::nullopt},
        {"already shows the kind alone", box("d", {F::camera("cam2")}, {F::slide()}), F::camera("cam1"), std::nullopt},
        {"document tab brings the document", box("e", {F::camera("cam2")}, {F::slide()}), F::slide(), Fills {F::slide()}},
        {"two cells collapse", box("f", {F::camera("cam1"), F::screen("scr1")}, {F::media()}), F::camera("cam1"), Fills {F::camera("cam1")}},
    };
    for (const Case& c : cases) {
        const auto out = TabPlacement::swapped(c.box, c.tab);
        ASSERT_EQ(out.has_value(), c.shown.has_value()) << c.name;
        if (out) {
            EXPECT_EQ(out->fills, *c.shown) << c.name;
        }
    }
    // Two cells (camera, screen) with media waiting: media, then the screen wait.
    EXPECT_EQ(TabPlacement::swapped(cases[6].box, F::camera("cam1"))->waiting, (Fills {F::media(), F::screen("scr1")}));
}

TEST(TabPlacement, SelectingATabRebuildsOtherScenesAndPicksTheSelectedCandidate) {
    const std::vector<ContainerSet> sets = {
        scene("s1", {}),
        scene("s2", {box("x", {F::camera("cam1")}, {F::slide()}), box("y", {F::media()})}),
    };
    const TabPlacement::VerticalSets vertical = {{"s1", {box("v", {F::camera("cam1")}, {F::slide()})}}};
    const std::vector<ShowContainer> live = {box("a", {F::camera("cam1")}, {F::slide()}), box("b", {F::camera("cam1")}, {F::slide()}),
                                             box("c", {F::camera("cam1"), F::slide()}), box("d", {F::media()})};
    const auto plan = TabPlacement::selectTab(F::slide(), sets, vertical, "s1", live, "b");
    EXPECT_TRUE(plan.setsChanged);
    EXPECT_EQ(plan.sets[1].containers[0].fills, Fills {F::slide()});
    EXPECT_EQ(plan.sets[1].containers[1].fills, Fills {F::media()});
    EXPECT_TRUE(plan.verticalChanged);
    EXPECT_EQ(plan.verticalSets.at("s1").front().fills, Fills {F::slide()});
    ASSERT_EQ(plan.winner, 1);
    EXPECT_EQ(plan.containers[0].fills, Fills {F::slide()});  // rebuilt silently
    EXPECT_EQ(plan.containers[1], live[1]);                   // left for bringToAir
    EXPECT_EQ(plan.containers[2].fills, Fills {F::slide()});
    EXPECT_EQ(plan.containers[3], live[3]);

    // No selected candidate: the first; only other scenes hold the kind: no winner.
    EXPECT_EQ(TabPlacement::selectTab(F::slide(), sets, {}, "s1", live, "zzz").winner, 0);
    const auto elsewhere = TabPlacement::selectTab(F::slide(), sets, {}, "s1", {box("d", {F::media()})}, "d");
    EXPECT_FALSE(elsewhere.winner);
    EXPECT_TRUE(elsewhere.setsChanged);
}

TEST(TabPlacement, VerticalBoxIsTakenByIDNeverByAnotherListsIndex) {
    const std::vector<ShowContainer> vertical = {box("v1", {F::web()}), box("v2", {F::slide()})};
    EXPECT_EQ(TabPlacement::boxByID(vertical, "v2"), 1);
    EXPECT_EQ(TabPlacement::boxByID(vertical, "landscape-3"), 0);
    EXPECT_FALSE(TabPlacement::boxByID({}, "v1"));
}

TEST(TabPlacement, OfferButtonsAndHolders) {
    std::vector<ContainerSet> sets;
    for (int i = 0; i < 11; ++i)
        sets.push_back(scene("s" + std::to_string(i), {box("b" + std::to_string(i), {i % 2 ? F::camera("cam9") : F::slide()})}));
    // Scenes 1, 3, 5, 7, 9 show a camera; the active one (s1) is skipped; waiting does not count.
    sets[3].containers.push_back(box("wait", {F::media()}, {F::camera("cam1")}));
    const auto holders = TabPlacement::holding(sets, "s1", F::camera("cam1"));
    ASSERT_EQ(holders.size(), 4u);
    EXPECT_EQ(holders[0], (TabPlacement::Holder {"s3", 3, "b3", 0}));
    EXPECT_EQ(holders[3].scenePosition, 9);

    using A = TabPlacement::OfferButton::Answer;
    const std::vector<ShowContainer> active = {box("a", {F::web()}), box("sel", {F::media()})};
    const auto buttons = TabPlacement::offerButtons(holders, sets, active, "sel");
    ASSERT_EQ(buttons.size(), 6u);  // three holders, add to, new, cancel
    EXPECT_EQ(buttons[0].text, "⇧4 " + ContainerSets::title(sets[3], 3) + " · " + ShowContainers::title(sets[3].containers[0], 0));
    EXPECT_EQ(buttons[3].answer, A::addTo);
    EXPECT_EQ(buttons[3].text, L10n::t("source.addTo", ShowContainers::title(active[1], 1)));
    EXPECT_EQ(buttons[4].answer, A::newBox);
    EXPECT_EQ(buttons[5].answer, A::cancel);

    // The ninth scene carries ⇧9 and a space; the tenth no key at all.
    const auto late = TabPlacement::offerButtons({{"s8", 8, "b8", 0}, {"s9", 9, "b9", 0}}, sets, {}, "");
    EXPECT_EQ(late[0].text.rfind("⇧9 ", 0), 0u);
    EXPECT_EQ(late[1].text.find("⇧"), std::string::npos);
    // No box in the active scene: holders, new and cancel only.
    ASSERT_EQ(late.size(), 4u);
    EXPECT_EQ(late[2].answer, A::newBox);
}

TEST(TabPlacement, WaitingLooksInEveryBoxList) {
    const std::vector<ContainerSet> sets = {scene("s1", {box("a", {F::media()})}), scene("s2", {box("b", {F::camera("c")})})};
    struct Case {
        const char* name;
        std::vector<ShowContainer> live;
        std::optional<std::vector<ShowContainer>> edited;
        TabPlacement::VerticalSets vertical;
        StageFill fill;
        bool waiting;
    };
    const Case cases[] = {
        {"live waiting", {box("l", {F::web()}, {F::slide()})}, std::nullopt, {}, F::slide(), true},
        {"edited vertical", {}, std::vector<ShowContainer> {box("v", {F::slide()})}, {}, F::slide(), true},
        {"other scene, any camera id", {}, std::nullopt, {}, F::camera("cam1"), true},
        {"the active scene's stored boxes do not count", {}, std::nullopt, {}, F::media(), false},
        {"an inactive vertical scene", {}, std::nullopt, {{"s9", {box("v", {F::elem("elem1")})}}}, F::web(), true},
        {"nowhere", {box("l", {F::web()})}, std::nullopt, {}, F::guest("g"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(TabPlacement::isWaiting(c.fill, c.live, c.edited, sets, "s1", c.vertical), c.waiting) << c.name;
}

ShowLayout layout(std::string id, Fills fills) {
    ShowLayout l;
    l.id = std::move(id);
    for (const StageFill& f : fills) {
        LayoutPiece piece;
        piece.fill = f;
        l.pieces.push_back(piece);
    }
    return l;
}

std::vector<std::string> ids(const std::vector<ShowLayout>& layouts) {
    std::vector<std::string> out;
    for (const auto& l : layouts) out.push_back(l.id);
    return out;
}

TEST(TabPlacement, ClosestLayoutsRankByCoverageThenFewestExtras) {
    const std::vector<ShowLayout> candidates = {
        layout("cam", {F::camera("cam1")}),
        layout("four", {F::camera("cam1"), F::screen("scr1"), F::media(), F::slide()}),
        layout("two", {F::camera("cam1"), F::screen("scr1")}),
        layout("twoAgain", {F::screen("scr1"), F::camera("cam1")}),
        layout("otherCam", {F::camera("cam2"), F::screen("scr1")}),
        layout("empty", {}),
    };
    const Fills wanted = {F::camera("cam1"), F::screen("scr1"), F::web()};
    EXPECT_EQ(ids(TabPlacement::closestLayouts(wanted, candidates)), (std::vector<std::string> {"two", "twoAgain", "four"}));
    EXPECT_TRUE(TabPlacement::closestLayouts({}, candidates).empty());
    EXPECT_TRUE(TabPlacement::closestLayouts({F::guest("g")}, candidates).empty());
    EXPECT_EQ(ids(TabPlacement::exactLayouts({}, candidates)), std::vector<std::string> {"empty"});
    EXPECT_EQ(TabPlacement::includingLayouts({}, candidates).size(), candidates.size());

    const auto offer = TabPlacement::stripOffer(wanted, candidates);
    EXPECT_EQ(ids(offer.layouts), (std::vector<std::string> {"two", "twoAgain", "four"}));
    EXPECT_EQ(offer.note, L10n::t("strip.note.closest", SourcePlacement::sourceList({wanted.begin(), wanted.end()}), F::web().localizedTitle()));
    EXPECT_EQ(TabPlacement::stripOffer({}, {}).note, L10n::t("strip.note.noEmpty"));
    EXPECT_EQ(TabPlacement::stripOffer({F::camera("cam1")}, candidates).note,
              L10n::t("strip.note.exact", F::camera("cam1").localizedTitle()));
}

TEST(TabPlacement, TheBoardShowsTheOutputsShapeAndEachScenesBoxes) {
    struct Shape {
        int width, height;
        double aspect;
        bool showsOrientation;
    };
    const Shape shapes[] = {
        {1920, 1080, 1920.0 / 1080, true},
        {1080, 1920, 0.5625, false},   // portrait output outside vertical editing
        {1920, 0, 1920, true},         // no height counts as one line
        {10, 1000, 16.0 / 9.0, false}, // a sliver falls back to 16:9
    };
    for (const Shape& shape : shapes) {
        TabPlacement::BoardFacts facts;
        facts.outputWidth = shape.width;
        facts.outputHeight = shape.height;
        const auto view = TabPlacement::boardView(facts);
        EXPECT_DOUBLE_EQ(view.aspect, shape.aspect) << shape.width << "x" << shape.height;
        EXPECT_EQ(view.showsOrientation, shape.showsOrientation) << shape.width << "x" << shape.height;
    }

    auto placed = [](ShowContainer c, double x, double w) {
        c.x = x;
        c.y = 0;
        c.w = w;
        c.h = 1;
        return c;
    };
    const std::vector<ShowContainer> stored = {placed(box("a", {F::camera("cam1")}), 0, 0.5), placed(box("b", {F::web()}), 0.5, 0.5)};
    const std::vector<ShowContainer> live = {placed(box("a", {F::camera("cam1")}), 0, 0.3), placed(box("c", {F::media()}), 0.3, 0.7)};
    const std::vector<ShowContainer> other = {placed(box("d", {F::slide(), F::screen("scr1")}), 0, 1)};
    TabPlacement::BoardFacts facts;
    facts.outputWidth = 1920;
    facts.outputHeight = 1080;
    facts.layoutAspect = 4.0 / 3.0;
    facts.verticalSize = {1080, 1920};
    facts.activeSetID = "s1";
    facts.sets = {scene("s1", stored), scene("s2", other), scene("s3", other)};
    facts.live = live;
    facts.verticalSets = {{"s3", other}};

    // Landscape: the active scene shows its live boxes, the others as stored.
    auto view = TabPlacement::boardView(facts);
    EXPECT_EQ(view.graphicsSetID, "s1");
    EXPECT_DOUBLE_EQ(view.contentAspect, 4.0 / 3.0);
    EXPECT_EQ(view.sets[0].containers, live);
    EXPECT_EQ(view.sets[1].containers, other);
    EXPECT_EQ(view.editing, live);

    // Vertical editing: a scene without its own vertical boxes shows them derived from its
    // landscape ones (the live ones for the active scene); a stored one shows one source a box.
    facts.editingVertical = true;
    view = TabPlacement::boardView(facts);
    EXPECT_EQ(view.graphicsSetID, "s1.v");
    EXPECT_DOUBLE_EQ(view.aspect, 0.5625);
    EXPECT_EQ(view.canvas, (Size {1080, 1920}));
    EXPECT_EQ(view.sets[0].containers, VerticalLayout::derive(live));
    EXPECT_EQ(view.editing, VerticalLayout::derive(live));
    EXPECT_FALSE(view.sets[1].containers.empty());
    EXPECT_EQ(view.sets[1].containers, VerticalLayout::derive(other));
    ASSERT_EQ(view.sets[2].containers.size(), 1u);
    EXPECT_EQ(view.sets[2].containers[0].fills.size(), 1u);
    EXPECT_EQ(view.sets[2].containers, VerticalLayout::solo(other, {}));
}

} // namespace
} // namespace korvessa

// ---- Through the scene control -------------------------------------------------------------------

#include "SceneControlFixture.hpp"

namespace korvessa::test {
namespace {

using F = StageFill;
using Fills = std::vector<StageFill>;

TEST_F(SceneControlTest, SelectingATabRebuildsEveryChoiceBoxAndReportsTheSelectedOne) {
    stored({{"a", "", {sceneBox("a1", {F::camera("cam2")}, {F::slide()}), sceneBox("a2", {F::camera("cam1")}, {F::slide()}),
                       sceneBox("a3", {F::camera("cam1"), F::slide()}), sceneBox("a4", {F::media()})}},
            {"b", "", {sceneBox("b1", {F::camera("cam1")}, {F::slide()})}}},
           "a");
    program->selectedContainerID = "a2";
    statuses.clear();
    scenes->showTabSourceInContainer(F::slide());
    const auto& live = program->containers();
    for (int i : {0, 1, 2}) EXPECT_EQ(live[static_cast<std::size_t>(i)].fills, Fills {F::slide()}) << i;
    EXPECT_EQ(live[0].waiting, Fills {F::camera("cam2")});
    EXPECT_EQ(live[3].fills, Fills {F::media()});
    EXPECT_EQ(program->selectedContainerID, "a2");
    EXPECT_EQ(stored("a").containers, live) << "one commit saves all three";
    EXPECT_EQ(stored("b").containers[0].fills, Fills {F::slide()});
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], L10n::t("source.status.swapped", F::slide().localizedTitle(), ShowContainers::title(live[1], 1)));

    // A kind only another scene holds: that scene is saved, the active one and the status stay.
    statuses.clear();
    const auto before = program->containers();
    scenes->showTabSourceInContainer(F::camera("cam1"));
    EXPECT_EQ(stored("b").containers[0].fills, Fills {F::camera("cam1")});
    EXPECT_EQ(program->containers()[3], before[3]);
    EXPECT_TRUE(statuses.empty() || statuses.back().find(F::camera("cam1").localizedTitle()) != std::string::npos);
}

TEST_F(SceneControlTest, TheOffersAnswersPlaceTheSourceOrSwitchScenes) {
    stored({{"a", "", {sceneBox("x", {F::slide()})}}, {"b", "Two", {sceneBox("y", {}), sceneBox("z", {F::screen("s2")})}}}, "a");
    scenes->addInNewBox(F::media());
    const auto& live = program->containers();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[1].fills, Fills {F::media()});
    EXPECT_EQ(program->selectedContainerID, live[1].id);
    EXPECT_EQ(statuses.back(), L10n::t("source.status.newBox", F::media().localizedTitle(), ShowContainers::title(live[1], 1)));
    EXPECT_EQ(stored("a").containers, live);

    const auto holders = scenes->containersHolding(F::screen("s1"));
    ASSERT_EQ(holders.size(), 1u);
    scenes->useHolder(F::screen("s1"), holders[0]);
    EXPECT_EQ(state->activeSetID, "b");
    EXPECT_EQ(program->selectedContainerID, "z");
    EXPECT_EQ(statuses.back(), L10n::t("source.status.on", F::screen("s1").localizedTitle(), ShowContainers::title(stored("b").containers[1], 1)));
    EXPECT_EQ(stored("b").containers[1].fills, Fills {F::screen("s2")}) << "the source is not added anywhere";
}

TEST_F(SceneControlTest, WhileEditingVerticalTheSelectedVerticalBoxTakesTheRequest) {
    stored({{"a", "", {sceneBox("l1", {F::web()}), sceneBox("l2", {F::web()}), sceneBox("l3", {F::camera("c")}, {F::slide()})}}}, "a");
    program->setVerticalSet("a", std::vector<ShowContainer> {sceneBox("v1", {F::web()}), sceneBox("v2", {F::media()}, {F::camera("c")})});
    program->setEditingVertical(true);
    program->selectedContainerID = "v2";
    statuses.clear();
    scenes->showTabSourceInContainer(F::slide());  // the landscape winner is the third box
    EXPECT_EQ(program->containers()[2].fills, Fills {F::slide()});
    EXPECT_EQ(scenes->selectedEditIndex(), 1);
    ASSERT_FALSE(statuses.empty());
    EXPECT_NE(statuses.back().find(ShowContainers::title(program->activeVerticalBoxes()[1], 1)), std::string::npos);
}

} // namespace
} // namespace korvessa::test
