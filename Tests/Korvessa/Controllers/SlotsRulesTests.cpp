// The slot decisions on their own: numbering, camera resolution when cameras come and go,
// screen menus, display adoption, capture need and the sources scenes offer.

#include "Korvessa/Controllers/SlotRules.hpp"
#include "Korvessa/Controllers/SourceNeed.hpp"

#include <functional>

#include <gtest/gtest.h>

using namespace korvessa;
using Resolution = CameraSlotRules::Resolution;
using Choice = ScreenSlotRules::Choice;

TEST(SlotRules, OrdinalsAndOrder) {
    // Whatever is not the prefix followed by a whole number above zero counts as 1: a stray
    // letter, a minus sign, another prefix, or a number too large to hold.
    const std::pair<const char*, int> cases[] = {
        {"cam", 1}, {"cam1", 1}, {"cam0", 1}, {"camX", 1}, {"cam2x", 1}, {"cam-3", 1}, {"scr4", 1},
        {"cam2", 2}, {"cam9", 9}, {"cam10", 10}, {"cam99999999999999999999", 1},
    };
    for (const auto& [id, ordinal] : cases) EXPECT_EQ(SlotOrdinal::of(id, "cam"), ordinal) << id;

    std::vector<std::string> ids {"cam10", "cam9", "camX", "cam2", "cam", "cam1"};
    // Sorts by number, where plain text order would put cam10 before cam2. camX, cam and cam1 all
    // count as 1 and keep the order they came in, so the sort has to be stable.
    SlotOrdinal::sort(ids, "cam");
    EXPECT_EQ(ids, (std::vector<std::string> {"camX", "cam", "cam1", "cam2", "cam9", "cam10"}));
}

// Each case gives the slots with their saved cameras, the cameras present and those plugged in
// while running, and expects a device for each slot.
TEST(SlotRules, CameraResolutionWhenCamerasComeAndGo) {
    struct Case {
        const char* name;
        std::vector<CameraSlotRules::Want> wants;
        std::vector<std::string> present;
        std::set<std::string> hotPlugged;
        std::vector<std::optional<std::string>> devices;  // per slot; none: unplugged
        // True only where the slot runs the camera it asked for. A fallback gives false, even when
        // the slot had no camera saved.
        std::vector<bool> ownLive;
    };
    // A camera is free when no other slot names it, whatever those slots fell back to. So cam1 and
    // cam2, wanting the absent A and B, both get C; but with A and B present and named by cam1 and
    // cam3, cam2 wanting X stays unplugged.
    const Case cases[] = {
        {"own present cameras are kept", {{"cam1", "A"}, {"cam2", "B"}}, {"A", "B"}, {}, {"A", "B"}, {true, true}},
        {"a vanished camera moves to the first free one",
         {{"cam1", "A"}, {"cam2", "B"}}, {"A", "C"}, {}, {"A", "C"}, {true, false}},
        {"no free camera leaves the slot unplugged",
         {{"cam1", "A"}, {"cam2", "B"}}, {"A"}, {}, {"A", std::nullopt}, {true, false}},
        {"a camera plugged in while running is not taken automatically",
         {{"cam1", "A"}, {"cam2", "B"}}, {"A", "D"}, {"D"}, {"A", std::nullopt}, {true, false}},
        {"the fallback skips a hot-plugged camera for a known one",
         {{"cam1", ""}}, {"D", "C"}, {"D"}, {"C"}, {false}},
        {"two slots without cameras fall back to the same free one",
         {{"cam1", "A"}, {"cam2", "B"}}, {"C"}, {}, {"C", "C"}, {false, false}},
        {"a slot keeps its camera whatever the others name",
         {{"cam1", "A"}, {"cam2", "A"}}, {"A", "B"}, {}, {"A", "A"}, {true, true}},
        {"a missing slot never takes another slot's camera",
         {{"cam1", "A"}, {"cam2", "X"}, {"cam3", "B"}}, {"A", "B"}, {}, {"A", std::nullopt, "B"}, {true, false, true}},
        {"no saved device takes the first camera", {{"cam1", ""}}, {"A", "B"}, {}, {"A"}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resolved = CameraSlotRules::resolve(c.wants, c.present, c.hotPlugged);
        // The loop reads the expected lists by position, so the sizes have to agree before it
        // starts.
        ASSERT_EQ(resolved.size(), c.wants.size());
        for (std::size_t i = 0; i < resolved.size(); ++i) {
            EXPECT_EQ(resolved[i].device, c.devices[i]) << resolved[i].slotID;
            EXPECT_EQ(resolved[i].ownLive, c.ownLive[i]) << resolved[i].slotID;
        }
    }
    // Devices other slots name only count while present.
    const auto taken = CameraSlotRules::resolve({{"cam1", "gone"}, {"cam2", ""}}, {"A"}, {});
    // cam1 names "gone", which is not present, so it blocks nothing for cam2.
    EXPECT_TRUE(taken[1].takenByOthers.empty());
    // The live choice wins over the saved one; an empty live choice means there is none.
    EXPECT_EQ(CameraSlotRules::wanted(std::string(), "saved"), "saved");
    EXPECT_EQ(CameraSlotRules::wanted(std::string("live"), "saved"), "live");
}

TEST(SlotRules, DeviceWatchMarksCamerasPluggedInWhileRunning) {
    CameraSlotRules::DeviceWatch watch;
    // These are looks made one after another by the same watch, not separate cases, so their order
    // matters.
    const std::pair<std::set<std::string>, std::set<std::string>> looks[] = {
        {{"A"}, {}},            // the first look only seeds
        {{"A", "B"}, {"B"}},    // B arrives
        {{"A"}, {}},            // and leaves again
        {{"A", "B"}, {"B"}},    // plugged in again: new again
        {{"A", "B", "C"}, {"B", "C"}},
    };
    for (const auto& [present, hot] : looks) {
        watch.look(present);
        EXPECT_EQ(watch.hotPlugged(), hot);
        // The watch remembers only the last look. Forgetting B when it leaves is what makes it
        // count as new when it returns.
        EXPECT_EQ(watch.known(), present);
    }
    // Choosing a camera by hand takes it off the hot-plugged set, which resolve skips when it
    // looks for a fallback. C was not chosen and stays.
    watch.selected("B");
    EXPECT_EQ(watch.hotPlugged(), (std::set<std::string> {"C"}));
}

// The first argument of plan is the position of the slot the menu is for; the wants of all slots,
// the displays present and the running applications follow. A want holds the slot, an application
// key and a display id, with empty and 0 for none.
TEST(SlotRules, ScreenMenus) {
    using W = ScreenSlotRules::Want;
    // The enabled flag is part of the expected choice, so these comparisons also cover which items
    // can be picked.
    const auto display = [](std::uint32_t id, bool enabled = true) { return Choice {Choice::Kind::display, id, {}, enabled}; };
    const auto app = [](std::string key, bool enabled = true) { return Choice {Choice::Kind::app, 0, std::move(key), enabled}; };

    // A new slot skips the display another slot uses.
    auto menu = ScreenSlotRules::plan(1, {W {"scr1", {}, 1}, W {"scr2", {}, 0}}, {1, 2}, {});
    // Display 1 stays in the menu but disabled, because scr1 shows it.
    EXPECT_EQ(menu.displays, (std::vector<Choice> {display(1, false), display(2)}));
    EXPECT_EQ(menu.selected, display(2));

    // One display in use and applications running: the first free application.
    menu = ScreenSlotRules::plan(1, {W {"scr1", {}, 1}, W {"scr2", {}, 0}, W {"scr3", "game", 0}}, {1}, {"game", "editor"});
    // "game" is disabled because scr3 follows it, which leaves "editor" as the first free
    // application.
    EXPECT_EQ(menu.apps, (std::vector<Choice> {app("game", false), app("editor")}));
    EXPECT_EQ(menu.selected, app("editor"));
    // ... and with nothing free at all (one screen, no application), a second view of the
    // screen the other slot shows rather than an empty menu.
    menu = ScreenSlotRules::plan(1, {W {"scr1", {}, 1}, W {"scr2", {}, 0}}, {1}, {});
    // Here display 1 is enabled although scr1 shows it, unlike in the first menu, where display 2
    // was free.
    EXPECT_EQ(menu.displays, (std::vector<Choice> {display(1)}));
    EXPECT_EQ(menu.selected, display(1));
    // Once both show it, each keeps the screen (its item disabled as another slot uses it).
    EXPECT_EQ(ScreenSlotRules::plan(0, {W {"scr1", {}, 1}, W {"scr2", {}, 1}}, {1}, {}).selected, display(1, false));
    EXPECT_EQ(ScreenSlotRules::plan(1, {W {"scr1", {}, 1}, W {"scr2", {}, 1}}, {1}, {}).selected, display(1, false));

    // An application that quit is listed first and stays selected.
    menu = ScreenSlotRules::plan(0, {W {"scr1", "quit", 0}}, {1}, {"editor"});
    // "quit" is not among the running applications; it is in the list only because the slot still
    // follows it.
    EXPECT_EQ(menu.apps, (std::vector<Choice> {app("quit"), app("editor")}));
    EXPECT_EQ(menu.selected, app("quit"));

    // An unplugged display gets a disabled placeholder that keeps the slot on it.
    menu = ScreenSlotRules::plan(0, {W {"scr1", {}, 7}}, {1}, {});
    // The slot does not move to display 1, although that one is present and free; the placeholder
    // carries the missing id 7.
    ASSERT_TRUE(menu.placeholder);
    EXPECT_EQ(*menu.selected, (Choice {Choice::Kind::placeholder, 7, {}, false}));

    // No display at all: "No display" unless the slot follows an application.
    EXPECT_TRUE(ScreenSlotRules::plan(0, {W {"scr1", {}, 0}}, {}, {"editor"}).noDisplay);
    menu = ScreenSlotRules::plan(0, {W {"scr1", "editor", 0}}, {}, {"editor"});
    EXPECT_FALSE(menu.noDisplay);
    EXPECT_EQ(menu.selected, app("editor"));
}

TEST(SlotRules, ScreenCaptureLimitAndDisplayWatch) {
    // The expected limits are one and a half times the longer side, kept between 1280 and 3840.
    // 1920 gives 2880, upright or not; 640 would give 960 and is raised to 1280; 3840 would give
    // 5760 and is held at 3840.
    const std::tuple<int, int, double> limits[] = {
        {1920, 1080, 2880}, {1280, 720, 1920}, {640, 480, 1280}, {3840, 2160, 3840}, {1080, 1920, 2880},
    };
    for (const auto& [w, h, limit] : limits) EXPECT_DOUBLE_EQ(ScreenSlotRules::captureLimit(w, h), limit);

    ScreenSlotRules::DisplayWatch watch;
    // The first look only records what is there. Later looks return the displays that are new
    // since the look before, so display 2 is reported again after it was unplugged.
    EXPECT_TRUE(watch.look({1}).empty());
    EXPECT_EQ(watch.look({1, 2}), (std::vector<std::uint32_t> {2}));
    EXPECT_TRUE(watch.look({1}).empty());
    EXPECT_EQ(watch.look({1, 2}), (std::vector<std::uint32_t> {2}));
}

// The questions are always about cam2 and scr2; each view gives at most one reason to capture
// them.
TEST(SlotRules, CaptureNeed) {
    struct Case {
        const char* name;
        SourceViews views;
        bool camera, screen;
    };
    SourceViews none;
    SourceViews pane;
    pane.cameraPaneShown = true;
    // A scene box asks for its camera but not for its screen, although the scene names both.
    SourceViews board;
    board.boardScenes = {StageFill::camera("cam2"), StageFill::screen("scr2")};
    SourceViews air;
    air.air = {StageFill::camera("cam2"), StageFill::screen("scr2")};
    SourceViews layouts;
    layouts.shownLayouts = {StageFill::camera("cam2"), StageFill::screen("scr2")};
    // No fill names a source here: an open isolated recording needs the camera and the screen by
    // itself.
    SourceViews iso;
    iso.isolatedOpen = true;
    // Being on air counts by slot, so cam1 and scr1 give no reason to run cam2 or scr2.
    SourceViews otherSlot;
    otherSlot.air = {StageFill::camera("cam1"), StageFill::screen("scr1")};
    const Case cases[] = {
        {"nothing", none, false, false},
        {"camera pane shown", pane, true, false},
        {"only in a scene box", board, true, false},
        {"on air", air, true, true},
        {"in a shown layout", layouts, true, true},
        {"isolated recording", iso, true, true},
        {"another slot on air", otherSlot, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SourceNeed::camera("cam2", c.views), c.camera) << c.name;
        EXPECT_EQ(SourceNeed::screen("scr2", c.views), c.screen) << c.name;
    }
}

// A screen only the program shows grabs nothing while nobody takes the program's picture; one
// that is seen elsewhere keeps grabbing.
TEST(SlotRules, ScreenPausedWhileOnlyAnUnwatchedProgramShowsIt) {
    struct Case {
        const char* name;
        // Changes a view that starts with scr2 on air and the program watched, so a row states
        // only what differs.
        std::function<void(SourceViews&)> set;
        bool paused;
    };
    // A pause needs three things at once: scr2 on air, nobody watching the program, and no other
    // place showing or recording it. The rows after the second each take one of these away.
    const Case cases[] = {
        {"on air, watched", [](SourceViews&) {}, false},
        {"on air, nobody watches", [](SourceViews& v) { v.programWatched = false; }, true},
        {"not on air, nobody watches", [](SourceViews& v) { v.programWatched = false, v.air.clear(); }, false},
        {"another screen on air", [](SourceViews& v) { v.programWatched = false, v.air = {StageFill::screen("scr1")}; }, false},
        {"its pane shown", [](SourceViews& v) { v.programWatched = false, v.screenPaneShown = true; }, false},
        {"in a shown layout", [](SourceViews& v) { v.programWatched = false, v.shownLayouts = v.air; }, false},
        {"an isolated recording", [](SourceViews& v) { v.programWatched = false, v.isolatedOpen = true; }, false},
    };
    for (const Case& c : cases) {
        SourceViews views;
        views.air = {StageFill::screen("scr2"), StageFill::slide()};
        c.set(views);
        EXPECT_EQ(SourceNeed::screenPaused("scr2", views), c.paused) << c.name;
        if (c.paused) {
            // Paused does not mean unneeded: screen() still answers true, so a caller going by it
            // keeps the stream through the pause.
            EXPECT_TRUE(SourceNeed::screen("scr2", views)) << c.name << ": keeps its stream";
        }
    }
}

TEST(SlotRules, SceneSourcesAndDropping) {
    const auto listed = SceneSources::listed({"cam1"}, {"scr1", "scr2"}, {});
    std::vector<std::string> tokens;
    for (const StageFill& fill : listed) tokens.push_back(fill.token());
    // One camera and two screens are given, yet the list is filled up to four cameras and four
    // guests: 4 cameras, 3 fills from the slide on, 2 screens, the conference and 4 guests make
    // 14.
    EXPECT_EQ(tokens.size(), 14u);
    EXPECT_EQ(listed.front(), StageFill::camera("cam1"));
    EXPECT_EQ(listed[3], StageFill::camera("cam4"));
    EXPECT_EQ(listed[4], StageFill::slide());
    EXPECT_EQ(listed[7], StageFill::screen("scr1"));
    EXPECT_EQ(listed[8], StageFill::screen("scr2"));
    EXPECT_EQ(listed[9], StageFill::conference());
    EXPECT_EQ(listed.back(), StageFill::guest("guest4"));
    const auto more = SceneSources::listed({"cam1", "cam6"}, {"scr1"}, {"guest2"});
    // cam6 follows the four standard cameras. The total is 14 again, with one camera more and one
    // screen fewer, and guest2 adds nothing as it is already among the four.
    EXPECT_EQ(more[4], StageFill::camera("cam6"));
    EXPECT_EQ(more.size(), 14u);

    ContainerSet scene;
    scene.id = "set1";
    ShowContainer box;
    box.id = "a";
    // cam3 is in the box twice, so dropping only the first match would leave one behind.
    box.fills = {StageFill::camera("cam3"), StageFill::web(), StageFill::camera("cam3")};
    ShowContainer only;
    only.id = "b";
    only.fills = {StageFill::camera("cam3")};
    scene.containers = {box, only};
    // Two scenes with the same content show that drop goes on after the first scene it changes.
    std::vector<ContainerSet> scenes {scene, scene};
    EXPECT_TRUE(SceneSources::drop(scenes, StageFill::camera("cam3")));
    for (const ContainerSet& s : scenes) {
        // Both containers have to remain, including the one whose only fill was cam3: drop empties
        // a container but does not remove it.
        ASSERT_EQ(s.containers.size(), 2u);
        EXPECT_EQ(s.containers[0].fills, (std::vector<StageFill> {StageFill::web()}));
        EXPECT_TRUE(s.containers[1].fills.empty());
    }
    // The result tells whether anything was removed, so a second drop of the same source returns
    // false.
    EXPECT_FALSE(SceneSources::drop(scenes, StageFill::camera("cam3")));
}
