// What the studio hands pads to: the graphics store's pad sounds (by pad id; a package's end
// lets a one-shot pad play out unless forced) and the studio's commands.

#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "Korvessa/SoundboardWindows/SoundboardCommands.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "SoundFiles.hpp"
#include "Support/Eventually.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// Two pads made from the same tone differ in their ids and mode, so every check here goes by id.
// The store's hooks are driven first, then the command object on the same board.
TEST(SoundboardWiring, GraphicsAndCommandsFirePadsByIdAndPackagesLetOneShotsPlayOut) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    DispatchQueue::bindMainThread();
    const auto dir = test::makeTempDir("wiring");
    const auto tone = test::makeTone(dir / "Bell.wav", 440, 20.0, 0.3);
    ASSERT_FALSE(tone.empty());
    Soundboard board(dir / "board");
    // Adding one file twice yields two pads with separate ids, so starting or stopping one must
    // leave the other alone.
    const auto made = board.add({tone, tone});
    SoundPad once = made[0], looping = made[1];
    looping.mode = PadMode::loop;
    board.update(looping);
    board.waitQueued();

    UserDefaults defaults(dir / "defaults.json", "");
    ShowGraphicsStore::Options options;
    options.defaults = &defaults;
    options.folder = dir / "Graphics";
    options.asideFolder = dir;
    options.observeImports = false;
    ShowGraphicsStore store(options);
    // Declared after the store and the board, so the connections are destroyed before either of
    // them.
    const Connections padSounds = GraphicsPlayoutWiring::installPadSounds(store, board);

    store.onTransitionSound("Bell");  // a title is not an id: nothing
    // Lets queued work finish first; otherwise the empty list could only mean that the sound had
    // not started yet.
    board.waitQueued();
    EXPECT_TRUE(board.playingIDs().empty());

    store.onPackageSound(once.id, 0.5f);
    store.onPackageSound(looping.id, 1.0f);
    // Both pads must be seen playing before the stops, or a later "not playing" would prove
    // nothing.
    ASSERT_TRUE(test::eventuallyOnMainQueue([&] { return board.isPlaying(once.id) && board.isPlaying(looping.id); }, 20s));
    // False asks for an unforced stop. Both pads get the same request, so only their mode can
    // explain the different outcome.
    store.onPackageSoundStop(once.id, false);
    store.onPackageSoundStop(looping.id, false);
    EXPECT_TRUE(test::eventuallyOnMainQueue([&] { return !board.isPlaying(looping.id); }, 20s));
    EXPECT_TRUE(board.isPlaying(once.id)) << "a one-shot pad plays out after its package";
    store.onPackageSoundStop(once.id, true);
    EXPECT_TRUE(test::eventuallyOnMainQueue([&] { return !board.isPlaying(once.id); }, 20s));

    SoundboardCommands commands(board);
    const auto pads = commands.pads();
    ASSERT_EQ(pads.size(), 2u);
    // Index 1 is the pad added second, the one switched to loop above.
    EXPECT_EQ(pads[1].mode, "loop");
    EXPECT_EQ(pads[1].colorHex, "F5A524");
    commands.trigger(looping.id, 1.0);
    // Comparing the whole list also shows that the one-shot pad stayed stopped after its forced
    // end.
    ASSERT_TRUE(test::eventuallyOnMainQueue([&] { return commands.playing() == std::vector<std::string> {looping.id}; }, 20s));
    commands.stopAll();
    EXPECT_TRUE(test::eventuallyOnMainQueue([&] { return commands.playing().empty(); }, 20s));
}

} // namespace
} // namespace korvessa
