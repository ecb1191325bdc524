// The sound hot keys: which shortcuts get a key (the table), and on a private X server keys
// pressed and released through xdotool: a hold pad sounds while its key is down and stops on
// release, a one-shot pad plays on, the stop-all key stops everything, and a combination that
// another program holds is traced while the rest work.

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "Korvessa/ControlSurfaces/SoundHotKeys.hpp"
#include "KorvessaCore/Soundboard/JingleLibrary.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "JinglePlayerProbe.hpp"
#include "SoundFiles.hpp"
#include "Support/Eventually.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using S = SoundShortcut;

// The id doubles as the pad's name and the stem of its file, so the plan's expected maps can tell
// pads apart by id alone.
SoundPad padWith(const std::string& id, std::optional<S> shortcut, PadMode mode = PadMode::oneShot) {
    return {id, id, id + ".wav", "E5484D", 1.0f, mode, shortcut};
}
Jingle jingleWith(const std::string& id, std::optional<S> shortcut) { return {id, id, id + ".mp4", 1.0f, shortcut}; }

TEST(SoundHotKeyPlan, FirstOwnerKeepsACombinationAndGlobalOrBadOnesGetNone) {
    // global1 and globalWithShift differ by Shift alone. The first is taken and the second is
    // free, so a combination is compared with all its modifiers. The last three carry a negative
    // key code, a modifier bit outside the known ones and a key code without a key.
    const S f5 {96, 0, "F5"}, ctrlK {40, S::control, "K"}, global1 {18, S::control | S::option, "1"},
        globalWithShift {18, S::control | S::option | S::shift, "1"}, negative {-3, S::control, "?"},
        foreignBits {40, S::control | 0x10000, "K"}, unknownKey {999, S::control, "?"};
    // Numbers follow a pad's position counted from 1, and pads that get no key still use theirs
    // up: "e" is fifth and gets 5, "i" is ninth and gets 9. Jingles count from 4096, so j1 at
    // index 1 becomes 4097.
    const auto plan = SoundHotKeys::plan(
        {padWith("a", f5), padWith("b", f5), padWith("c", std::nullopt), padWith("d", global1), padWith("e", globalWithShift),
         padWith("f", negative), padWith("g", foreignBits), padWith("h", unknownKey), padWith("i", ctrlK, PadMode::hold)},
        ctrlK, {jingleWith("j0", f5), jingleWith("j1", S {122, 0, "F1"})});
    EXPECT_EQ(plan.pads, (std::map<std::uint32_t, std::string> {{1, "a"}, {5, "e"}, {9, "i"}}));
    EXPECT_EQ(plan.jingles, (std::map<std::uint32_t, std::string> {{4097, "j1"}}));
    // Each text is number:key code:modifiers, and the list is in string order, which puts "4097"
    // before "5".
    EXPECT_EQ(plan.texts, (std::vector<std::string> {"1:96:0", "4097:122:0", "5:18:6656", "9:40:4096"}))
        << "the stop-all key lost Ctrl+K to pad i; the jingle j0 lost F5 to pad a";
    EXPECT_TRUE(SoundHotKeys::isTaken(global1));
    EXPECT_FALSE(SoundHotKeys::isTaken(globalWithShift));
    EXPECT_FALSE(SoundHotKeys::isTaken(f5));

    // With no pad on Ctrl+K the stop-all key keeps it, and its entry follows that of the pad.
    const auto stopAll = SoundHotKeys::plan({padWith("a", f5)}, ctrlK, {});
    ASSERT_EQ(stopAll.wanted.size(), 2u);
    EXPECT_EQ(stopAll.wanted[1].first, SoundHotKeys::stopAllNumber);
}

// The arguments go through a shell and are split at spaces, so one call can carry several xdotool
// commands. A status other than 0 counts as failure.
bool xdotool(const std::string& display, const std::string& args) {
    return std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

std::string traceText() {
    std::string text;
    Paths::readFile(ShowTrace::fileURL(), text);
    return text;
}

TEST(SoundHotKeysOnX, AHoldPadStopsOnReleaseAndAKeyHeldElsewhereIsTraced) {
    if (!test::haveProgram("xdotool") || !test::haveProgram("ffmpeg")) GTEST_SKIP() << "xdotool or ffmpeg missing";
    // The waits below run the main queue on this thread, so it has to be bound as the main thread
    // first.
    DispatchQueue::bindMainThread();
    ShowTrace::bootForTesting();
    test::XvfbServer server;
    ASSERT_TRUE(server.running());
    ::setenv("DISPLAY", server.display().c_str(), 1);

    const auto sources = test::makeTempDir("keys-src");
    // The 30 second tone outlasts the 1.2 second hold plus the 20 second wait for the stop, so a
    // pad that falls silent was stopped and did not run out.
    const auto tone = test::makeTone(sources / "long.wav", 440, 30.0, 0.3);
    ASSERT_FALSE(tone.empty());
    Soundboard board(test::makeTempDir("keys-board"));
    JingleLibrary library(test::makeTempDir("keys-jingles"));
    const auto made = board.add({tone, tone, tone});
    ASSERT_EQ(made.size(), 3u);
    // Ctrl+Shift+H holds, Ctrl+Shift+O plays once, Ctrl+Shift+X is held by another program,
    // Ctrl+Shift+Z stops everything.
    SoundPad hold = made[0], once = made[1], blocked = made[2];
    // These are copies: the board learns of the mode and the shortcuts through the update calls
    // further down.
    hold.mode = PadMode::hold;
    hold.shortcut = S {4, S::control | S::shift, "H"};
    once.shortcut = S {31, S::control | S::shift, "O"};
    blocked.shortcut = S {7, S::control | S::shift, "X"};

    // xcb_connect hands back a connection object even when it fails, so the error has to be asked
    // for separately.
    xcb_connection_t* other = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // The checked request waits for the server's verdict, and null means no error. The grab is
    // therefore in place before the pads ask for their keys.
    ASSERT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, 0x0004 | 0x0001, 53, XCB_GRAB_MODE_ASYNC,
                                                            XCB_GRAB_MODE_ASYNC)),
              nullptr);

    // This is a shared object that outlives the test, so its keys are taken away again at the end.
    SoundHotKeys& keys = SoundHotKeys::shared();
    // Connected before the first shortcut is set, so each change below applies the keys anew. The
    // lambdas refer to board and library, and the connections are cleared while both still exist.
    Connections registering;
    registering += board.onShortcutsChanged.connect([&] { keys.apply(board, library); });
    registering += library.onShortcutsChanged.connect([&] { keys.apply(board, library); });
    // A jingle on F9 alone (function keys need no modifier).
    const auto clip = test::makeClip(sources / "Intro.mp4", 0.5);
    ASSERT_FALSE(clip.empty());
    const auto player = std::make_shared<test::JinglePlayerProbe>();
    library.setPlayer(player);
    Jingle jingle = library.add({clip})[0];
    jingle.shortcut = S {101, 0, "F9"};
    library.update(jingle);
    board.update(hold);
    board.update(once);
    board.update(blocked);
    board.setStopShortcut(S {6, S::control | S::shift, "Z"});
    // Pad 3 is absent because its combination is held by the other connection. The jingle at index
    // 0 has the first jingle number.
    EXPECT_EQ(keys.registered(), (std::vector<std::uint32_t> {1, 2, SoundHotKeys::stopAllNumber, SoundHotKeys::firstJingleNumber}));
    EXPECT_NE(traceText().find("soundboard hotkey Ctrl+Shift+X unavailable 10"), std::string::npos) << traceText();

    // Held for a second (the server's key repeat runs meanwhile): one press, the sound goes on.
    ASSERT_TRUE(xdotool(server.display(), "keydown ctrl+shift+h"));
    ASSERT_TRUE(test::eventuallyOnMainQueue([&] { return board.isPlaying(hold.id); }, 20s));
    // A condition that stays false makes this a fixed wait of 1.2 seconds during which the main
    // queue is served.
    DispatchQueue::main().drainUntil([] { return false; }, 1200ms);
    EXPECT_TRUE(board.isPlaying(hold.id));
    // After 1.2 of 30 seconds the progress is near 0.04. A pad started anew by each repeat would
    // stay close to 0.
    EXPECT_GT(board.progress(hold.id), 0.01) << "key repeat did not fire the pad again";
    ASSERT_TRUE(xdotool(server.display(), "keyup h keyup shift keyup ctrl"));
    EXPECT_TRUE(test::eventuallyOnMainQueue([&] { return !board.isPlaying(hold.id); }, 20s)) << "released: the hold pad stops";

    // A one-shot pad plays on after its release; the stop-all key stops it.
    ASSERT_TRUE(xdotool(server.display(), "key ctrl+shift+o"));
    // xdotool's key command presses and releases at once, so the release is already over when the
    // pad is checked again 300 ms later.
    ASSERT_TRUE(test::eventuallyOnMainQueue([&] { return board.isPlaying(once.id); }, 20s));
    DispatchQueue::main().drainUntil([] { return false; }, 300ms);
    EXPECT_TRUE(board.isPlaying(once.id));
    ASSERT_TRUE(xdotool(server.display(), "key ctrl+shift+z"));
    EXPECT_TRUE(test::eventuallyOnMainQueue([&] { return !board.isPlaying(once.id); }, 20s));
    // The held combination reaches the other program, never the pad.
    ASSERT_TRUE(xdotool(server.display(), "key ctrl+shift+x"));
    DispatchQueue::main().drainUntil([] { return false; }, 300ms);
    EXPECT_FALSE(board.isPlaying(blocked.id));

    ASSERT_TRUE(xdotool(server.display(), "key F9"));
    EXPECT_TRUE(test::eventuallyOnMainQueue([&] { return player->played.size() == 1; }, 20s));
    ASSERT_EQ(player->played.size(), 1u);
    EXPECT_EQ(player->played[0].first, jingle.file);
    EXPECT_EQ(library.currentID, jingle.id);

    // Shortcuts removed: nothing stays grabbed.
    for (SoundPad pad : board.pads()) {
        pad.shortcut.reset();
        board.update(pad);
    }
    board.setStopShortcut(std::nullopt);
    jingle.shortcut.reset();
    library.update(jingle);
    EXPECT_TRUE(keys.registered().empty());
    board.stopAll();
    registering.clear();
    xcb_disconnect(other);
}

} // namespace
} // namespace korvessa
