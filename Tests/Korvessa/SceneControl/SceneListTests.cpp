// The scene list: first start, the list operations and what a restart brings back, scene
// lookup by number and name, air requests by kind, and deleting the scene the question named.

#include "SceneControlFixture.hpp"

#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>

namespace korvessa::test {
namespace {

TEST_F(SceneControlTest, FirstStartMakesOneSceneFromTheOlderListOrTheDefaults) {
    struct Case {
        std::vector<ShowContainer> legacy;
        std::vector<ShowContainer> expected;
    };
    const std::vector<ShowContainer> older {sceneBox("old1", {StageFill::camera("cam1")})};
    for (const Case& c : {Case {{}, ShowContainers::corner()}, Case {older, older}}) {
        SetUp();
        if (!c.legacy.empty()) ShowContainers::save(c.legacy);
        restart();
        scenes->ensureSets();
        ASSERT_EQ(ids(), std::vector<std::string> {"set1"});
        EXPECT_EQ(state->activeSetID, "set1");
        EXPECT_EQ(stored("set1").title, "");
        EXPECT_EQ(stored("set1").containers.size(), c.expected.size());
        EXPECT_EQ(ContainerSets::load(ContainerSets::setsKey).size(), 1u);
        EXPECT_EQ(UserDefaults::standard().string(ContainerSets::activeKey), "set1");
        EXPECT_FALSE(ShowContainers::load().empty());
        EXPECT_EQ(program->selectedContainerID, stored("set1").containers.front().id);
    }
}

TEST_F(SceneControlTest, ListOperationsSurviveARestart) {
    stored({{"a", "Intro", {sceneBox("a1", {})}}, {"b", "", {sceneBox("b1", {})}}, {"c", "Talk", {sceneBox("c1", {})}}}, "a");

    scenes->createScene("  " + L10n::t("scenes.numbered", 4) + "  ");
    const std::string made = state->activeSetID;
    EXPECT_EQ(stored(made).title, "") << "the numbered default is stored as an unnamed scene";
    EXPECT_EQ(scenes->displayTitle(3), L10n::t("scenes.numbered", 4));
    ASSERT_EQ(stored(made).containers.size(), 1u);
    EXPECT_EQ(stored(made).containers.front().rect(), (Rect {0.03, 0.14, 0.34, 0.72}));
    EXPECT_EQ(made.size(), 7u);
    EXPECT_EQ(made[0], 's');

    scenes->renameScene("b", L10n::t("scenes.numbered", 4));
    EXPECT_EQ(stored("b").title, L10n::t("scenes.numbered", 4)) << "not the default at its own position";
    scenes->renameScene("c", "  ");
    EXPECT_EQ(stored("c").title, "");

    scenes->moveScene("a", 99);
    EXPECT_EQ(ids(), (std::vector<std::string> {"b", "c", made, "a"}));
    scenes->moveScene(made, -3);
    EXPECT_EQ(ids(), (std::vector<std::string> {made, "b", "c", "a"}));

    scenes->useContainerSet("a");
    EXPECT_TRUE(scenes->removeScene("a"));
    EXPECT_EQ(state->activeSetID, "c") << "removing the active last scene activates the new last one";
    EXPECT_EQ(program->selectedContainerID, "c1");

    // An edit of the working copy is stored with the switch away from it.
    program->containers().front().fills = {StageFill::web()};
    scenes->useContainerSet("b", "b1");

    const auto before = state->containerSets;
    restart();
    scenes->ensureSets();
    EXPECT_EQ(state->containerSets, before);
    EXPECT_EQ(state->activeSetID, "b");
    EXPECT_EQ(stored("c").containers.front().fills, std::vector<StageFill> {StageFill::web()});
}

TEST_F(SceneControlTest, UnknownIdsAndTheLastSceneChangeNothing) {
    stored({{"a", "", {sceneBox("a1", {}), sceneBox("a2", {})}}}, "a");
    scenes->useContainerSet("a", "a2");
    EXPECT_EQ(program->selectedContainerID, "a2") << "the active scene with a box to select selects it";

    const auto before = state->containerSets;
    scenes->useContainerSet("nope", "a1");
    EXPECT_EQ(program->selectedContainerID, "a2");
    EXPECT_FALSE(scenes->removeScene("a"));
    EXPECT_FALSE(scenes->removeScene("nope"));
    scenes->renameScene("nope", "X");
    scenes->moveScene("nope", 0);
    EXPECT_EQ(state->containerSets, before);

    scenes->createScene("Empty", std::vector<ShowContainer> {});
    EXPECT_TRUE(program->containers().empty());
    EXPECT_EQ(program->selectedContainerID, "");
}

TEST_F(SceneControlTest, RemovingASceneDropsItsOwnAndItsVerticalGraphics) {
    stored({{"a", "", {sceneBox("a1", {})}}, {"b", "", {sceneBox("b1", {})}}}, "a");
    addLayer("b", "L1");
    addLayer("b.v", "L2");
    addLayer("a", "L3");
    ASSERT_TRUE(scenes->removeScene("b"));
    EXPECT_FALSE(store->hasGraphics("b"));
    EXPECT_FALSE(store->hasGraphics("b.v"));
    EXPECT_TRUE(store->hasGraphics("a"));
}

TEST_F(SceneControlTest, ScenesResolveByNumberThenByTitleWithoutCase) {
    stored({{"a", "Intro", {}}, {"b", "", {}}}, "a");
    struct Case {
        int index;
        std::optional<std::string> name;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {0, std::nullopt, 0},
        {1, std::nullopt, 0},
        {2, "Intro", 1},
        {3, std::nullopt, std::nullopt},
        {9, "INTRO", 0},
        {-1, L10n::t("scenes.numbered", 2), 1},
        {-1, QString::fromStdString(L10n::t("scenes.numbered", 2)).toLower().toStdString(), 1},
        {-1, " Intro", std::nullopt},  // no trimming
    };
    for (const Case& c : cases) EXPECT_EQ(scenes->resolvedScene(c.index, c.name), c.expected) << c.index << " " << c.name.value_or("-");
}

TEST_F(SceneControlTest, DeleteRemovesTheSceneItAskedAboutEvenWhenARemoteSwitchedMeanwhile) {
    stored({{"a", "First", {sceneBox("a1", {})}}, {"b", "Second", {sceneBox("b1", {})}}, {"c", "Third", {sceneBox("c1", {})}}},
           "a");
    // The operator's answer; the first one comes while a remote switches the scene.
    struct Operator final : SceneControl::Questions {
        std::function<bool(const std::string&)> answer;
        bool compositorLive() override { return false; }
        bool confirmDelete(const std::string& title) override { return answer(title); }
    } asker;
    scenes->hooks.questions = &asker;
    std::string asked;
    asker.answer = [&](const std::string& title) {
        asked = title;
        RemoteCommand go;
        go.id = "7";
        go.op = RemoteOp::sceneGo;
        go.scene = "c";
        EXPECT_TRUE(commands->handleRemote(go).ok);
        EXPECT_EQ(state->activeSetID, "c");
        return true;
    };
    scenes->deleteContainerSet();
    EXPECT_EQ(asked, "First");
    EXPECT_EQ(ids(), (std::vector<std::string> {"b", "c"}));
    EXPECT_EQ(state->activeSetID, "c");

    asker.answer = [](const std::string&) { return false; };
    scenes->deleteContainerSet();
    EXPECT_EQ(ids().size(), 2u) << "cancel deletes nothing";

    asker.answer = [](const std::string&) { return true; };
    scenes->deleteContainerSet();
    scenes->deleteContainerSet();
    EXPECT_EQ(ids().size(), 1u);
    EXPECT_EQ(statuses.back(), L10n::t("scenes.delete.keep"));
}

TEST_F(SceneControlTest, DuplicateInsertsACopyAfterTheSceneWithItsGraphicsAndMakesItActive) {
    stored({{"a", "", {sceneBox("a1", {})}}, {"b", "", {sceneBox("b1", {StageFill::web()})}}, {"c", "", {}}}, "b");
    addLayer("b", "L1");
    scenes->duplicateContainerSet();
    ASSERT_EQ(state->containerSets.size(), 4u);
    const ContainerSet& copy = state->containerSets[2];
    EXPECT_EQ(copy.title, L10n::t("scenes.duplicate.name", L10n::t("scenes.numbered", 2)));
    EXPECT_EQ(copy.containers, stored("b").containers);
    EXPECT_EQ(state->activeSetID, copy.id);
    EXPECT_EQ(store->graphics(copy.id).overlays.size(), 1u);
}

// ---- Air requests ----

TEST_F(SceneControlTest, AnAirRequestTakesItsWholeKindOffTheScene) {
    const StageFill cam1 = StageFill::camera("cam1"), cam2 = StageFill::camera("cam2"), cam3 = StageFill::camera("cam3");
    stored({{"a", "", {sceneBox("x", {cam1, StageFill::slide()}, {cam1}), sceneBox("y", {cam2}), sceneBox("z", {StageFill::web()})}}},
           "a");
    scenes->putSourceOnAirInSet(cam3);
    const auto& boxes = program->containers();
    EXPECT_EQ(boxes[0].fills, std::vector<StageFill> {StageFill::slide()});
    EXPECT_EQ(boxes[0].waiting, std::vector<StageFill> {cam1}) << "a source already waiting is not added twice";
    EXPECT_EQ(boxes[1].fills, std::vector<StageFill> {});
    EXPECT_EQ(boxes[1].waiting, std::vector<StageFill> {cam2});
    EXPECT_EQ(statuses.back(), L10n::t("source.status.off", cam3.localizedTitle()));
    EXPECT_EQ(stored("a").containers, boxes) << "saved in the same step";

    // A page element is of the web page's kind.
    const StageFill element = StageFill::elem("el1");
    scenes->putSourceOnAirInSet(element);
    EXPECT_EQ(program->containers()[2].waiting, std::vector<StageFill> {StageFill::web()});
    EXPECT_EQ(statuses.back(), L10n::t("source.status.off", element.localizedTitle()));
}

// A guest tile's stage button works on its one guest: another guest on air stays there.
TEST_F(SceneControlTest, AGuestGoesOnStageBesideTheGuestOnAirAndOffAloneIntoItsBoxesWaiting) {
    const StageFill g1 = StageFill::guest("guest1"), g2 = StageFill::guest("guest2"), g3 = StageFill::guest("guest3");
    const StageFill cam1 = StageFill::camera("cam1");
    stored({{"a", "", {sceneBox("x", {cam1}), sceneBox("y", {g1})}}}, "a");
    const auto& boxes = program->containers();
    scenes->putGuestOnStage("guest2", true);
    EXPECT_EQ(boxes[1].fills, (std::vector<StageFill> {g1, g2})) << "beside the guest on air";
    EXPECT_EQ(boxes[0].fills, std::vector<StageFill> {cam1});
    EXPECT_EQ(statuses.back(), L10n::t("source.status.on", g2.localizedTitle(), ShowContainers::title(boxes[1], 1)));
    EXPECT_EQ(stored("a").containers, boxes) << "saved in the same step";

    scenes->putGuestOnStage("guest1", false);
    EXPECT_EQ(boxes[1].fills, std::vector<StageFill> {g2}) << "only that guest goes";
    EXPECT_EQ(boxes[1].waiting, std::vector<StageFill> {g1});
    EXPECT_EQ(statuses.back(), L10n::t("source.status.off", g1.localizedTitle()));
    scenes->putGuestOnStage("guest1", false);  // already off: nothing
    EXPECT_EQ(boxes[1].waiting, std::vector<StageFill> {g1});

    // Back where it waits, even with no other guest on air.
    scenes->putGuestOnStage("guest2", false);
    scenes->putGuestOnStage("guest1", true);
    EXPECT_EQ(boxes[1].fills, std::vector<StageFill> {g1});
    EXPECT_EQ(boxes[1].waiting, std::vector<StageFill> {g2});
    const std::size_t before = statuses.size();
    scenes->putGuestOnStage("guest1", true);  // already on: nothing
    EXPECT_EQ(statuses.size(), before);
    EXPECT_TRUE(offered.empty());

    // No guest on air and none of this one waiting: the operator is asked, nothing changes.
    scenes->putGuestOnStage("guest1", false);
    const auto unchanged = boxes;
    scenes->putGuestOnStage("guest3", true);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].fill, g3);
    EXPECT_EQ(boxes, unchanged);
}

TEST_F(SceneControlTest, AWaitingSourceComesBackInTheFirstBoxThatKeepsOne) {
    const StageFill cam1 = StageFill::camera("cam1"), cam2 = StageFill::camera("cam2");
    stored({{"a", "", {sceneBox("x", {StageFill::slide()}, {cam1}), sceneBox("y", {}, {cam2})}}}, "a");
    scenes->putSourceOnAirInSet(StageFill::camera("cam9"));
    const auto& boxes = program->containers();
    EXPECT_EQ(boxes[0].fills, std::vector<StageFill> {cam1}) << "the waiting camera, not the one asked for";
    EXPECT_EQ(boxes[0].waiting, std::vector<StageFill> {StageFill::slide()});
    EXPECT_EQ(boxes[1].waiting, std::vector<StageFill> {cam2});
    EXPECT_EQ(program->selectedContainerID, "x");
    EXPECT_TRUE(offered.empty());
}

TEST_F(SceneControlTest, ASourceWithNoBoxAsksTheOperatorWithTheBoxesOfOtherScenes) {
    stored({{"a", "", {sceneBox("x", {StageFill::slide()})}}, {"b", "", {sceneBox("y", {}), sceneBox("z", {StageFill::screen("s2")})}}},
           "a");
    const auto before = program->containers();
    scenes->putSourceOnAirInSet(StageFill::screen("s1"));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].holders, (std::vector<SceneControl::Holder> {{"b", 1, "z", 1}}));
    EXPECT_EQ(program->containers(), before);
}

TEST_F(SceneControlTest, GuestSlotsWorkOnTheirGuestBuses) {
    struct Case {
        std::string slot;
        std::optional<std::string> bus;
    };
    for (const Case& c : {Case {"guest3", "guest3"}, Case {"guest", "guest1"}, Case {"guestx", "guest1"}, Case {"guest0", "guest1"},
                          Case {"other", "guest1"}, Case {"guest7", std::nullopt}, Case {"guest0000002", "guest2"},
                          Case {"guest123456789", std::nullopt}, Case {"guest99999999999999999999", "guest1"}}) {
        const auto bus = StudioCommands::guestBus(c.slot);
        EXPECT_EQ(bus ? std::optional<std::string>(std::string(bus->rawValue())) : std::nullopt, c.bus) << c.slot;
    }
    auto mixer = std::make_shared<FakeMixer>();
    commands->providers().mixer = mixer;
    std::map<std::string, AudioBusControl>& controls = mixer->buses;
    controls = {{"guest1", {false, 0.5f, 0.25f}}};
    EXPECT_EQ(commands->guestPeak("guest1"), 0.25f);
    EXPECT_EQ(commands->guestVolume("guest7"), 1.0f);
    EXPECT_EQ(commands->guestPeak("guest7"), 0.0f);
    commands->setGuestVolume("guest7", 0.1f);
    EXPECT_EQ(controls.size(), 1u);
    commands->swapGuestSlots("guest1", "guest2");
    EXPECT_EQ(controls["guest1"].volume, 1.0f);
    EXPECT_EQ(controls["guest2"].volume, 0.5f);
}

} // namespace
} // namespace korvessa::test

namespace korvessa::test {
namespace {

// ---- The scenes board's requests ----

TEST_F(SceneControlTest, ABoxOrALayerAppliedToAllScenesArrivesWhereItBelongs) {
    ShowContainer logo = sceneBox("logo", {StageFill::web()});
    logo.x = 0.7;
    stored({{"a", "", {sceneBox("a1", {}), logo}},
            {"b", "", {sceneBox("logo", {StageFill::slide()})}},
            {"c", "", {sceneBox("c1", {})}}},
           "a");
    store->update("a", true, false, [](ShowSetGraphics& set) {
        for (const char* id : {"L1", "L2", "L3"}) {
            ShowGraphic g;
            g.id = id;
            set.overlays.push_back(g);
        }
        set.overlays[1].boxID = "logo";
        set.overlays[2].boxID = "gone";
    });
    store->update("b", true, false, [](ShowSetGraphics& set) { set.overlays = {ShowGraphic {}, ShowGraphic {}, ShowGraphic {}}; });

    EXPECT_EQ(scenes->applyToAllScenes("logo", true), 2);
    EXPECT_EQ(stored("b").containers.front(), logo) << "a box with the same id is replaced";
    EXPECT_EQ(stored("c").containers.back(), logo) << "a scene without it gets it appended";
    EXPECT_EQ(store->graphics("b").overlays[1].id, "L2") << "second among the active layers, second here";
    EXPECT_EQ(store->graphics("c").overlays.back().id, "L2");
    EXPECT_EQ(ContainerSets::load(ContainerSets::setsKey), state->containerSets);

    // A layer whose box is gone arrives free, and no box travels with it.
    EXPECT_EQ(scenes->applyToAllScenes("L3", false), 2);
    const auto inC = store->graphics("c").overlays;
    const auto free = std::find_if(inC.begin(), inC.end(), [](const ShowGraphic& g) { return g.id == "L3"; });
    ASSERT_NE(free, inC.end());
    EXPECT_EQ(free->boxID, "");
    EXPECT_EQ(stored("c").containers.size(), 2u);
    EXPECT_EQ(scenes->applyToAllScenes("nothing", false), 0);
}

TEST_F(SceneControlTest, TheBoardsEditsReachTheSceneTheyNameAndSaveOnlyWhenCommitted) {
    stored({{"a", "", {sceneBox("a1", {})}}, {"b", "", {sceneBox("b1", {})}}}, "a");
    std::vector<ShowContainer> edited {sceneBox("b1", {StageFill::web()}), sceneBox("b2", {})};
    scenes->editSetBoxes("b", edited, "b2", false);
    EXPECT_EQ(state->activeSetID, "b") << "an edit of another scene makes it active";
    EXPECT_EQ(program->selectedContainerID, "b2");
    EXPECT_EQ(program->containers(), edited);
    EXPECT_EQ(ContainerSets::load(ContainerSets::setsKey)[1].containers.size(), 1u) << "a preview stores nothing";
    scenes->editSetBoxes("b", edited, "", true);
    EXPECT_EQ(ContainerSets::load(ContainerSets::setsKey)[1].containers, edited);

    scenes->removeContainer();
    EXPECT_EQ(program->containers().size(), 1u);
    EXPECT_EQ(program->containers().front().id, "b1") << "the selected box went";
    program->selectedContainerID.clear();
    scenes->addContainer();
    EXPECT_EQ(program->containers().size(), 2u);
    EXPECT_EQ(program->selectedContainerID, program->containers().back().id);
    program->selectedContainerID = "none";
    scenes->removeContainer();
    EXPECT_EQ(program->containers().front().id, program->selectedContainerID) << "with no box selected the first goes";

    scenes->analyzeOpenSources();
    EXPECT_EQ(statuses.back(), L10n::t("scenes.analyze.empty"));
    struct OneCamera final : SceneControl::TabQuestions {
        std::optional<int> tabKindIndex(const StageFill&) override { return std::nullopt; }
        std::vector<std::pair<StageFill, Size>> openSourceProfiles() override { return {{StageFill::camera("cam1"), {1280, 720}}}; }
    } tabs;
    scenes->hooks.tabs = &tabs;
    scenes->analyzeOpenSources();
    EXPECT_EQ(statuses.back(), "Scene fitted to 1 source.");
}

// The reports count in the language's plural forms: one scene, two scenes; one source, two.
TEST_F(SceneControlTest, ApplyAndFitReportsCountInTheirPluralForm) {
    stored({{"a", "", {sceneBox("a1", {})}}, {"b", "", {sceneBox("b1", {})}}}, "a");
    ASSERT_EQ(scenes->applyToAllScenes("a1", true), 1);
    EXPECT_EQ(statuses.back(), "Applied to 1 other scene.");
    scenes->createScene("C");
    scenes->useContainerSet("a");
    ASSERT_EQ(scenes->applyToAllScenes("a1", true), 2);
    EXPECT_EQ(statuses.back(), "Applied to 2 other scenes.");
    struct TwoSources final : SceneControl::TabQuestions {
        std::optional<int> tabKindIndex(const StageFill&) override { return std::nullopt; }
        std::vector<std::pair<StageFill, Size>> openSourceProfiles() override {
            return {{StageFill::camera("cam1"), {1280, 720}}, {StageFill::web(), {1920, 1080}}};
        }
    } tabs;
    scenes->hooks.tabs = &tabs;
    scenes->analyzeOpenSources();
    EXPECT_EQ(statuses.back(), "Scene fitted to 2 sources.");
}

} // namespace
} // namespace korvessa::test


namespace korvessa::test {
namespace {

TEST_F(SceneControlTest, TheScenesBoardAsksAndFollowsTheSceneControl) {
    stored({{"a", "", {sceneBox("a1", {})}}, {"b", "Talk", {sceneBox("b1", {})}}}, "a");
    SceneControlWiring wiring(*state, *program, nullptr, nullptr, store.get(), std::make_unique<BareShell>());
    ContainerBoard board;
    wiring.connectBoard(board);
    ASSERT_EQ(board.sets().size(), 2u);
    EXPECT_EQ(board.activeSetID(), "a");

    board.onAdd("a");
    EXPECT_EQ(board.sets()[0].containers.size(), 2u) << "the board shows the active scene's working copy";
    board.onSelectSet("b");
    EXPECT_EQ(board.activeSetID(), "b");
    board.onRemove("a");
    EXPECT_EQ(state->activeSetID, "a") << "a remove request for another scene only activates it";
    EXPECT_EQ(program->containers().size(), 2u);
    board.onChoose("b", "b1");
    EXPECT_EQ(board.selectedID, "b1");
    const std::size_t held = board.sets()[0].containers.size();
    board.onApplyAll("b1", true);
    ASSERT_EQ(board.sets()[0].containers.size(), held + 1) << "the one other scene takes a copy";
    EXPECT_EQ(board.sets()[0].containers.back().id, "b1");
}

} // namespace
} // namespace korvessa::test

namespace korvessa::test {
namespace {

// The file dialog of a user background or transition says what the file must define.
TEST_F(SceneControlTest, TheShaderDialogsSayWhatTheFileMustDefine) {
    SceneControlWiring wiring(*state, *program, nullptr, nullptr, store.get(), std::make_unique<BareShell>());
    graphicseditor::GraphicsDesk desk(*store);
    wiring.useGraphicsDesk(desk);
    using FileKind = graphicseditor::GraphicsDesk::FileKind;
    const std::pair<FileKind, const char*> cases[] = {
        {FileKind::shader, "shader.hint"}, {FileKind::transition, "transition.hint"}, {FileKind::picture, "common.choose"}};
    for (const auto& [kind, key] : cases) {
        SCOPED_TRACE(key);
        QString title;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget* shown : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(shown); dialog && dialog->isVisible()) {
                    title = dialog->windowTitle();
                    dialog->reject();
                }
        });
        look.start(20);
        EXPECT_FALSE(desk.pickFile(kind)) << "cancelled";
        EXPECT_EQ(title.toStdString(), L10n::t(key));
    }
}

// The scene title the outputs note (the isolated recording's edit list) is the one the list shows.
TEST_F(SceneControlTest, TheOutputsSeeTheSceneTitleTheListShows) {
    stored({{"a", " Talk ", {sceneBox("a1", {})}}, {"b", "", {sceneBox("b1", {})}}, {"c", "Set 7", {sceneBox("c1", {})}}}, "a");
    SceneControlWiring wiring(*state, *program, nullptr, nullptr, store.get(), std::make_unique<BareShell>());
    wiring.install();
    ProgramScenes& outputs = *program->providers().scenes;
    const std::pair<const char*, std::string> cases[] = {
        {"a", "Talk"}, {"b", L10n::t("scenes.numbered", 2)}, {"c", L10n::t("scenes.numbered", 3)}};
    for (const auto& [id, title] : cases) {
        scenes->useContainerSet(id);
        EXPECT_EQ(outputs.sceneTitle(), title) << id;
    }
}

// With the studio's own board refresh installed it alone brings the board along: a box picked
// while the vertical scene is edited puts no landscape boxes on the board beside it.
TEST_F(SceneControlTest, APickedBoxRefreshesTheBoardOnlyThroughTheStudiosRefresh) {
    stored({{"a", "", {sceneBox("a1", {StageFill::camera("cam1")}), sceneBox("a2", {StageFill::web()})}}}, "a");
    SceneControlWiring wiring(*state, *program, nullptr, nullptr, store.get(), std::make_unique<BareShell>());
    wiring.install();
    ContainerBoard board;
    wiring.connectBoard(board);
    int refreshes = 0;
    wiring.refreshBoardWith([&] { ++refreshes; });
    program->setEditingVertical(true);
    const std::vector<ShowContainer> vertical = program->activeVerticalBoxes();
    ASSERT_FALSE(vertical.empty());
    board.setSets({});
    refreshes = 0;
    board.onChoose("a", vertical.back().id);
    EXPECT_EQ(program->selectedContainerID, vertical.back().id);
    EXPECT_GT(refreshes, 0);
    EXPECT_TRUE(board.sets().empty()) << "a second refresh showed the landscape boxes";
}

TEST_F(SceneControlTest, TheBoardFollowsTheProgramsSelectionAndARunningOutputLocksTheLibraryAndMenus) {
    stored({{"a", "", {sceneBox("a1", {}), sceneBox("a2", {})}}, {"b", "", {sceneBox("b1", {})}}}, "a");
    LayoutLibrary library;
    SceneControlWiring wiring(*state, *program, nullptr, nullptr, store.get(), std::make_unique<BareShell>(&library));
    wiring.install();
    ContainerBoard board;
    wiring.connectBoard(board);

    // The program picks a box itself (the vertical scene opens on its first box): the board shows it.
    scenes->useContainerSet("a", "a2");
    EXPECT_EQ(board.selectedID, "a2");
    program->setEditingVertical(true);
    ASSERT_TRUE(program->editingVertical());
    EXPECT_NE(program->selectedContainerID, "a2") << "the vertical scene has boxes of its own";
    EXPECT_EQ(board.selectedID, program->selectedContainerID);

    // The settings' format menus read the lock again at each format notice.
    int formatNotices = 0;
    const Connection noticing = program->onFormatChange.connect([&] { ++formatNotices; });
    ProgramEditor& editor = *program->providers().editor;
    ASSERT_TRUE(editor.available());
    for (const bool busy : {true, false}) {
        const int before = formatNotices;
        editor.outputsBusy(busy);
        EXPECT_GT(formatNotices, before);
        EXPECT_EQ(library.recording, busy);
        EXPECT_EQ(library.shapes()->isEnabled(), !busy);
        ASSERT_TRUE(library.tool("new"));
        EXPECT_EQ(library.tool("new")->isEnabled(), !busy) << "a new layout waits for the output to end";
    }
}

} // namespace
} // namespace korvessa::test
