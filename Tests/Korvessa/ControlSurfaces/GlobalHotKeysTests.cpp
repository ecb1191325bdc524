// The global hot keys on a private X server: keys pressed through XTEST (xdotool) reach
// `onAction` on the main queue; a combination another client holds is left out; the setting
// switches the grabs off and on; and in the studio a key takes a scene on air and hides the
// graphics.

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/Eventually.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace korvessa {
namespace {

using Kind = GlobalHotKeyAction::Kind;

bool press(const std::string& display, const std::string& keys) {
    return std::system(("DISPLAY=" + display + " xdotool key " + keys + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(GlobalHotKeyTable, EighteenKeysOnCtrlAltWhateverTheLocks) {
    const auto& table = GlobalHotKeys::table();
    ASSERT_EQ(table.size(), 18u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(table[static_cast<std::size_t>(i)].action, GlobalHotKeyAction::sceneAt(i));
    const Kind rest[] = {Kind::graphics, Kind::record, Kind::pause, Kind::replay, Kind::away,
                         Kind::mark, Kind::prompter, Kind::prompterPlay, Kind::captions};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(table[9 + i].action, GlobalHotKeyAction::plain(rest[i]));

    const std::uint8_t r = 27, digit7 = 16, keypad1 = 87;
    const std::uint16_t ctrl = 0x4, shift = 0x1, alt = 0x8, caps = 0x2, numLock = 0x10, super = 0x40;
    struct Row {
        std::uint8_t key;
        std::uint16_t state;
        std::optional<GlobalHotKeyAction> expected;
    };
    const Row rows[] = {
        {r, ctrl | alt, GlobalHotKeyAction::plain(Kind::record)},
        {r, ctrl | alt | caps | numLock, GlobalHotKeyAction::plain(Kind::record)},
        {r, ctrl | alt | shift, std::nullopt},  // the mask must be exactly Control and Alt
        {r, ctrl | alt | super, std::nullopt},
        {r, ctrl, std::nullopt},
        {digit7, ctrl | alt, GlobalHotKeyAction::sceneAt(6)},
        {keypad1, ctrl | alt, std::nullopt},  // the digit row, not the keypad
    };
    for (const Row& row : rows) EXPECT_EQ(GlobalHotKeys::actionFor(row.key, row.state), row.expected) << int(row.key) << " " << row.state;

    // The setting: on when missing or not a boolean.
    auto& defaults = UserDefaults::standard();
    defaults.remove(GlobalHotKeys::settingsKey);
    EXPECT_TRUE(GlobalHotKeys::enabled());
    defaults.set(GlobalHotKeys::settingsKey, "no");
    EXPECT_TRUE(GlobalHotKeys::enabled());
    defaults.set(GlobalHotKeys::settingsKey, false);
    EXPECT_FALSE(GlobalHotKeys::enabled());
    defaults.remove(GlobalHotKeys::settingsKey);
}

TEST(GlobalHotKeysOnX, PressesReachTheStudioAndTheSettingSwitchesThemOffAndOn) {
    if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is missing";
    DispatchQueue::bindMainThread();
    test::XvfbServer server;
    ASSERT_TRUE(server.running());
    ::setenv("DISPLAY", server.display().c_str(), 1);
    UserDefaults::standard().remove(GlobalHotKeys::settingsKey);

    // Another program holds Ctrl+Alt+G first.
    xcb_connection_t* other = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    ASSERT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, GlobalHotKeys::modifiers, 42, XCB_GRAB_MODE_ASYNC,
                                                            XCB_GRAB_MODE_ASYNC)),
              nullptr);

    GlobalHotKeys& keys = GlobalHotKeys::shared();
    std::vector<GlobalHotKeyAction> got;
    Connection hearing = keys.onAction.connect([&](const GlobalHotKeyAction& action) { got.push_back(action); });
    keys.apply();
    keys.apply();  // twice: each combination once
    auto registered = keys.registered();
    EXPECT_EQ(registered.size(), 17u);
    EXPECT_EQ(std::count(registered.begin(), registered.end(), GlobalHotKeyAction::plain(Kind::graphics)), 0);
    // Ours now: the other program cannot take Ctrl+Alt+R.
    xcb_generic_error_t* refused =
        xcb_request_check(other, xcb_grab_key_checked(other, 1, root, GlobalHotKeys::modifiers, 27, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->error_code, 10);  // BadAccess
    std::free(refused);

    const auto waitFor = [&](std::size_t count) {
        return test::eventually([&] { return got.size() >= count; }, std::chrono::seconds(5),
                                test::Waiting(std::chrono::milliseconds(10), test::mainQueueBetween,
                                              [&] { return std::to_string(got.size()) + " actions"; }));
    };
    ASSERT_TRUE(press(server.display(), "ctrl+alt+r"));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(got.back(), GlobalHotKeyAction::plain(Kind::record));
    ASSERT_TRUE(press(server.display(), "ctrl+alt+3"));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(got.back(), GlobalHotKeyAction::sceneAt(2));
    // Not ours: Shift added, and the combination the other program holds.
    ASSERT_TRUE(press(server.display(), "ctrl+alt+shift+r ctrl+alt+g"));
    DispatchQueue::main().drainUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(got.size(), 2u);

    // Switched off: nothing grabbed, a press does nothing; on again: it works.
    UserDefaults::standard().set(GlobalHotKeys::settingsKey, false);
    keys.apply();
    EXPECT_TRUE(keys.registered().empty());
    ASSERT_TRUE(press(server.display(), "ctrl+alt+c"));
    DispatchQueue::main().drainUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(got.size(), 2u);
    UserDefaults::standard().remove(GlobalHotKeys::settingsKey);
    keys.apply();
    ASSERT_TRUE(press(server.display(), "ctrl+alt+c"));
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(got.back(), GlobalHotKeyAction::plain(Kind::captions));

    // Held past the key repeat's delay, a combination still acts once; the next press acts again.
    const auto xdotool = [&](const std::string& args) {
        return std::system(("DISPLAY=" + server.display() + " xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
    };
    ASSERT_TRUE(xdotool("keydown ctrl+alt+m"));
    ASSERT_TRUE(waitFor(4));
    DispatchQueue::main().drainUntil([] { return false; }, std::chrono::milliseconds(1200));
    ASSERT_TRUE(xdotool("keyup m keyup alt keyup ctrl"));
    DispatchQueue::main().drainUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(got.size(), 4u) << "a held Ctrl+Alt+M adds one mark";
    EXPECT_EQ(got.back(), GlobalHotKeyAction::plain(Kind::mark));
    ASSERT_TRUE(press(server.display(), "ctrl+alt+m"));
    ASSERT_TRUE(waitFor(5));
    EXPECT_EQ(got.back(), GlobalHotKeyAction::plain(Kind::mark));

    hearing.disconnect();
    xcb_disconnect(other);
}

// The studio installs the keys at launch: Ctrl+Alt+2 takes the second scene on air, Ctrl+Alt+G
// hides the on-air graphics and shows them again.
class HotKeyStudio : public test::StudioFixture {};

TEST_F(HotKeyStudio, KeysTakeScenesAndHideGraphics) {
    ASSERT_TRUE(studio().sceneControl().wiring());
    // The keys' commands reach what the studio has: every part is in this build.
    StudioCommands& commands = studio().sceneControl().wiring()->commands();
    EXPECT_TRUE(commands.remoteState().unavailable.empty());
    EXPECT_TRUE(commands.streamDeckState().unavailable.empty());
    if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is missing";
    SceneControl& scenes = studio().sceneControl().wiring()->scenes();
    const std::string first = studio().program().state().activeSetID;
    scenes.createScene("Second");
    const std::string second = studio().program().state().activeSetID;
    ASSERT_NE(first, second);
    scenes.useContainerSet(first);
    ASSERT_EQ(studio().program().state().activeSetID, first);
    ASSERT_EQ(studio().program().state().containerSets.size(), 2u);
    const std::string display = std::getenv("DISPLAY");

    ASSERT_TRUE(press(display, "ctrl+alt+2"));
    EXPECT_TRUE(settleUntil([&] { return studio().program().state().activeSetID == second; }, std::chrono::seconds(5)));
    ASSERT_TRUE(press(display, "ctrl+alt+7"));  // two scenes: nothing
    settle();
    EXPECT_EQ(studio().program().state().activeSetID, second);

    ShowGraphicsStore& store = ShowGraphicsStore::shared();
    const bool hidden = store.overlaysHidden();
    ASSERT_TRUE(press(display, "ctrl+alt+g"));
    EXPECT_TRUE(settleUntil([&] { return store.overlaysHidden() != hidden; }, std::chrono::seconds(5)));
    ASSERT_TRUE(press(display, "ctrl+alt+g"));
    EXPECT_TRUE(settleUntil([&] { return store.overlaysHidden() == hidden; }, std::chrono::seconds(5)));
}

} // namespace
} // namespace korvessa
