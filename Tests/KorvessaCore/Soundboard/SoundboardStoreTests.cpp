// The pads and the jingles as files: pads.json and jingles.json read back with jq, what a
// damaged or hand-edited file loads as (and that it is kept aside before a write), adding,
// moving and removing, shortcuts from key presses.

#include "KorvessaCore/Soundboard/JingleLibrary.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsSetAside.hpp"
#include "Platform/UserDefaults.hpp"
#include "JinglePlayerProbe.hpp"
#include "SoundFiles.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

namespace korvessa {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller loads it. Opening truncates, so a second write to the same name replaces the first.
void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// A directory lists in no fixed order, so the names are sorted before tests compare them. Digits,
// capitals and a to f sort before "jingles.json", which is why a clip named by its id is expected
// ahead of the list.
std::vector<std::string> files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Sources lie in one temporary folder and the store in another, so whatever appears in the store's
// folder was put there by the code under test or by the test itself.
class SoundboardStore : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies can use
    // the tone without checking it again. jq reads the written files independently of the loader
    // being tested.
    void SetUp() override {
        if (!test::haveProgram("ffmpeg") || !test::haveProgram("jq")) GTEST_SKIP() << "ffmpeg or jq missing";
        sources = test::makeTempDir("sources");
        folder = test::makeTempDir("soundboard");
        // The capital extension is deliberate: the title drops it and the stored copy ends in
        // ".wav".
        tone = test::makeTone(sources / "Applause.WAV", 440, 0.3);
        ASSERT_FALSE(tone.empty());
    }
    fs::path sources, folder, tone;
};

TEST_F(SoundboardStore, AddedPadsAreCopiedColouredByPositionAndWrittenCompactly) {
    // The same bytes without an extension: this file is accepted for its content, not its name.
    fs::copy_file(tone, sources / "bare");
    Soundboard board(folder);
    int changes = 0;
    std::vector<std::string> notes;
    const Connection changing = board.onChange.connect([&] { ++changes; });
    const Connection noting = board.onNote.connect([&](const std::string& n) { notes.push_back(n); });
    int registrations = 0;
    const Connection registering = board.onShortcutsChanged.connect([&] { ++registrations; });

    // Two files in one call make one change and one save, so both counters stand at 1 and not at
    // 2.
    const auto made = board.add({tone, sources / "bare"});
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(registrations, 1) << "every save registers the hot keys again";
    EXPECT_EQ(made[0].title, "Applause");
    EXPECT_EQ(made[0].file, made[0].id + ".wav");
    EXPECT_EQ(made[1].file, made[1].id) << "a source without an extension gives a bare id";
    // 36 characters is the length of a UUID in text: 32 hex digits and four hyphens. The next
    // check upper-cases a copy and compares, so a single small letter would fail it.
    EXPECT_EQ(made[0].id.size(), 36u);
    EXPECT_EQ(made[0].id, [&] { std::string u = made[0].id; for (char& c : u) c = static_cast<char>(std::toupper(c)); return u; }());

    // Saves are written on another thread. Without this wait jq could look before pads.json is
    // there.
    board.flushSaves();
    const fs::path file = folder / "pads.json";
    EXPECT_EQ(test::jq("[.[].colorHex]", file), "[\"E5484D\",\"F5A524\"]\n");
    // jq's keys sorts the names, so this fixes which fields are written, not their order in the
    // file. No shortcut field appears for a pad that has none.
    EXPECT_EQ(test::jq("[.[] | keys]", file),
              "[[\"colorHex\",\"file\",\"id\",\"mode\",\"title\",\"volume\"],[\"colorHex\",\"file\",\"id\",\"mode\",\"title\",\"volume\"]]\n");
    EXPECT_EQ(test::jq(".[0] | [.mode, .volume, .title]", file), "[\"oneShot\",1,\"Applause\"]\n");
    std::string text;
    std::ifstream(file) >> text;
    EXPECT_EQ(text.find(' '), std::string::npos) << "compact";

    // Seven more: the ninth pad takes the first colour again.
    std::vector<fs::path> more(7, tone);
    // The same source seven times gives seven pads; duplicates are not merged. With the two above
    // that makes nine, and index 8 is back at the colour of index 0.
    board.add(more);
    board.flushSaves();
    EXPECT_EQ(test::jq(".[8].colorHex", file), "\"E5484D\"\n");

    // A text file named like a sound: no copy, no pad, one note, no change.
    write(sources / "fake.mp3", "not a sound");
    // The adds above have raised the counter, so it starts again at zero for the refused file.
    changes = 0;
    const auto before = files(folder);
    EXPECT_TRUE(board.add({sources / "fake.mp3"}).empty());
    EXPECT_EQ(files(folder), before);
    // The list of notes was never cleared, so a size of one also shows that the successful adds
    // gave none.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("fake.mp3"), std::string::npos);
    EXPECT_EQ(changes, 0);
}

// One board is taken through reordering, editing and removal, with pads followed by id because
// their positions change. The last step loads a second board from the same folder to show that the
// file holds everything the first one has in memory.
TEST_F(SoundboardStore, MovesClampRemovalsDeleteTheFileAndShortcutsRoundTrip) {
    Soundboard board(folder);
    const auto made = board.add({tone, tone, tone});
    const std::string a = made[0].id, b = made[1].id, c = made[2].id;
    const fs::path file = folder / "pads.json";
    auto order = [&] {
        std::vector<std::string> ids;
        for (const SoundPad& p : board.pads()) ids.push_back(p.id);
        return ids;
    };
    // A position below zero counts as the front: a, b, c becomes c, a, b.
    board.move(c, -4);
    EXPECT_EQ(order(), (std::vector<std::string> {c, a, b}));
    // A position past the end counts as the last one, so 99 in a list of three brings back a, b,
    // c.
    board.move(c, 99);
    EXPECT_EQ(order(), (std::vector<std::string> {a, b, c}));

    // This is a copy; the board changes when the copy is handed to update, which finds the pad by
    // its id.
    SoundPad edited = *board.pad(b);
    edited.mode = PadMode::hold;
    edited.volume = 0.5f;
    edited.shortcut = SoundShortcut {96, 0x1100, "F5"};
    board.update(edited);
    // An update with an id the board doesn't hold is ignored. It must not add a pad, so the count
    // stays at three.
    SoundPad stranger = edited;
    stranger.id = "NOT-THERE";
    board.update(stranger);
    EXPECT_EQ(board.pads().size(), 3u);
    board.flushSaves();
    // 4352 is 0x1100 in decimal, the control bit 0x1000 together with the command bit 0x0100. The
    // volume 0.5 has an exact binary form, so it reads back without rounding.
    EXPECT_EQ(test::jq(".[1] | [.mode, .volume, .shortcut]", file), "[\"hold\",0.5,{\"code\":96,\"key\":\"F5\",\"mods\":4352}]\n");
    // jq's has is true even for a null value, so the two false results mean the field is left out
    // altogether when a pad has no shortcut.
    EXPECT_EQ(test::jq("[.[] | has(\"shortcut\")]", file), "[false,true,false]\n");

    board.remove(a);
    // Looked at before any flushSaves: the sound is gone when remove returns, while the list may
    // still be waiting to be written. The name comes from the earlier result, which the removal
    // doesn't touch.
    EXPECT_FALSE(fs::exists(folder / made[0].file));
    EXPECT_FALSE(board.pad(a));

    // What a fresh board reads back is what was written.
    board.flushSaves();
    // The first board is still alive, so it has to be flushed before the second one reads. The
    // comparison covers whole pads, including the middle one's mode, volume and shortcut.
    Soundboard again(folder);
    EXPECT_EQ(again.pads(), board.pads());
}

// Each row replaces pads.json, loads a new board and counts the pads that survive. Where a good
// pad stands beside a bad one the count is 1; where the bad one stands alone it is 0.
TEST_F(SoundboardStore, HandEditedPadsFilesLoadAsTheTableSaysAndADamagedOneIsKeptAside) {
    const std::string sound = "A.wav";
    fs::copy_file(tone, folder / sound);
    // The pad that must survive beside a damaged neighbour. Its sound was copied into the folder
    // above, since a pad whose file is missing is dropped.
    const std::string good = R"({"id":"A","title":"a","file":"A.wav","colorHex":"E5484D","volume":1,"mode":"loop"})";
    struct Case {
        const char* name;
        std::string text;
        std::size_t pads;
    };
    // Order matters at the end: the last row's text is still on disk when the loop is over, and
    // the steps after it rely on that. In the volume row, 1e39 is a valid double but lies beyond
    // the largest 32-bit float, about 3.4e38.
    const Case cases[] = {
        {"valid, no shortcut", "[" + good + "]", 1},
        {"unknown keys are ignored", R"([{"id":"A","title":"a","file":"A.wav","colorHex":"x","volume":0.5,"mode":"hold","extra":[1]}])", 1},
        {"missing sound file is dropped", "[" + good + R"(,{"id":"B","title":"b","file":"gone.wav","colorHex":"x","volume":1,"mode":"loop"}])", 1},
        {"a bad mode costs only its own pad", "[" + good + R"(,{"id":"B","title":"b","file":"A.wav","colorHex":"x","volume":1,"mode":"twice"}])", 1},
        {"a cut-off file keeps the pads before the cut", "[" + good + R"(,{"id":"B","title":"b","fi)", 1},
        {"shortcut without key", R"([{"id":"A","title":"a","file":"A.wav","colorHex":"x","volume":1,"mode":"loop","shortcut":{"code":1,"mods":0}}])", 0},
        {"volume as text", R"([{"id":"A","title":"a","file":"A.wav","colorHex":"x","volume":"1","mode":"loop"}])", 0},
        // It would play at an endless gain and be written back as null, losing the pad later.
        {"a volume beyond a 32-bit float costs only its own pad", "[" + good + R"(,{"id":"B","title":"b","file":"A.wav","colorHex":"x","volume":1e39,"mode":"loop"}])", 1},
        {"a file outside the folder", R"([{"id":"A","title":"a","file":"../A.wav","colorHex":"x","volume":1,"mode":"loop"}])", 0},
        {"not JSON", "[{", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(folder / "pads.json", c.text);
        Soundboard board(folder);
        EXPECT_EQ(board.pads().size(), c.pads);
    }

    // The last one was unreadable: the next write keeps it under another name first.
    Soundboard board(folder);
    // The board loaded nothing from "[{", so this add is its first change and brings on the write
    // that has to keep the old text.
    board.add({tone});
    board.flushSaves();
    // Rows above may have left kept copies of their own. Each match overwrites the flag, so the
    // copy that sorts last by name decides.
    bool keptAside = false;
    for (const std::string& name : files(folder))
        if (name.rfind("pads.json.broken-", 0) == 0) {
            std::string text;
            std::ifstream(folder / name) >> text;
            keptAside = text == "[{";
        }
    EXPECT_TRUE(keptAside);
    EXPECT_EQ(test::jq("length", folder / "pads.json"), "1\n");
}

// Follows a partly readable file through the load: the good pad stays, the original text is kept
// under another name, the list is rewritten and a notice describes the loss.
TEST_F(SoundboardStore, OneBadPadCostsOnlyItselfAndTheUserIsToldWhichFile) {
    fs::copy_file(tone, folder / "A.wav");
    const std::string good = R"({"id":"A","title":"a","file":"A.wav","colorHex":"E5484D","volume":1,"mode":"loop"})";
    const std::string damaged = "[" + good + R"(,{"id":"B","title":"b","file":"A.wav","colorHex":"x","volume":1,"mode":"twice"}])";
    write(folder / "pads.json", damaged);
    // Notices are collected outside the board, so older ones are taken out first. Otherwise the
    // count of one below could include those of earlier loads.
    SettingsSetAside::takeAll();
    {
        // The board goes at the end of this block, and a board that goes finishes its waiting
        // writes, so the files can be read afterwards without a flushSaves.
        Soundboard board(folder);
        ASSERT_EQ(board.pads().size(), 1u);
        EXPECT_EQ(board.pads()[0].id, "A");
    }
    const auto notices = SettingsSetAside::takeAll();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].document, "pads");
    EXPECT_EQ(notices[0].file, folder / "pads.json");
    // Partly means that some of the list was read. Two entries were in the file and one loaded, so
    // one is reported lost.
    EXPECT_TRUE(notices[0].partly);
    EXPECT_EQ(notices[0].lost, 1);
    std::string kept;
    ASSERT_TRUE(Paths::readFile(notices[0].keptAs, kept));
    EXPECT_EQ(kept, damaged) << "the file as it was is kept";
    // The pad that read is in place at once, before any change.
    EXPECT_EQ(test::jq("[.[].id]", folder / "pads.json"), "[\"A\"]\n");
}

// A volume dragged, a pad moved: the main thread never waits for the disk (each whole write
// waits for it twice), the newest list is what stays, and nothing waiting is lost when the
// board or the library goes.
TEST_F(SoundboardStore, SavesAreWrittenOffTheCallersThreadAndTheNewestStays) {
    // The hook captures nothing, so it can reach the mutex and the list just because they are
    // static. It runs on the writing thread, hence the lock around the list.
    static std::mutex lock;
    static std::vector<std::pair<fs::path, std::thread::id>> writes;
    Paths::setAtomicWriteHookForTesting([](const fs::path& file) {
        std::lock_guard hold(lock);
        writes.emplace_back(file, std::this_thread::get_id());
    });
    // Takes the hook off however the test ends, including the early return of a failed ASSERT.
    // Left in place, it would go on recording the writes of later tests.
    struct Unhook {
        ~Unhook() { Paths::setAtomicWriteHookForTesting(nullptr); }
    } unhook;
    const auto clip = test::makeClip(sources / "Intro.mp4", 0.6);
    ASSERT_FALSE(clip.empty());
    const auto folderJ = test::makeTempDir("jingles-off");
    {
        // Both stores live inside this block because their end is part of the test: the checks
        // after it expect the removals to have reached the disk with no flush.
        Soundboard board(folder);
        JingleLibrary library(folderJ);
        SoundPad pad = board.add({tone, tone})[0];
        Jingle jingle = library.add({clip})[0];
        // Eighty updates follow one another without a pause, with volumes from 1/40 = 0.025 up to
        // 40/40, which is exactly 1. Whatever is skipped on the way, 1 must be what stays.
        for (int step = 1; step <= 40; ++step) {
            pad.volume = static_cast<float>(step) / 40;
            board.update(pad);
            jingle.volume = static_cast<float>(step) / 40;
            library.update(jingle);
        }
        board.move(pad.id, 1);
        board.flushSaves();
        library.flushSaves();
        EXPECT_EQ(test::jq("[.[1].id, .[1].volume]", folder / "pads.json"), "[\"" + pad.id + "\",1]\n");
        EXPECT_EQ(test::jq(".[0].volume", folderJ / "jingles.json"), "1\n");
        // Left waiting as they go.
        board.remove(pad.id);
        library.remove(jingle.id);
    }
    EXPECT_EQ(test::jq("length", folder / "pads.json"), "1\n");
    EXPECT_EQ(test::jq("length", folderJ / "jingles.json"), "0\n");
    std::lock_guard hold(lock);
    // Without this the loop below would pass on an empty list and prove nothing about threads.
    ASSERT_FALSE(writes.empty());
    for (const auto& [file, thread] : writes) EXPECT_NE(thread, std::this_thread::get_id()) << file;
}

// Each row takes an X keycode, modifiers and typed text to a stored shortcut and back. The stored
// code is a different number from the X one: 71 becomes 96 for F5, 45 becomes 40 for K. Rows
// expecting no shortcut leave their label uncompared.
TEST(SoundShortcut, KeyPressesMakeShortcutsWithLabelsAndXKeys) {
    using S = SoundShortcut;
    struct Case {
        const char* name;
        std::uint8_t x;
        std::int64_t mods;
        const char* text;
        std::optional<S> expected;
        const char* label;
    };
    const Case cases[] = {
        {"F5 alone", 71, 0, "", S {96, 0, "F5"}, "F5"},
        {"k alone", 45, 0, "k", std::nullopt, ""},
        {"Super+Shift+k", 45, S::command | S::shift, "k", S {40, 0x300, "K"}, "Shift+Super+K"},
        {"Ctrl+Space", 65, S::control, " ", S {49, 0x1000, "Space"}, "Ctrl+Space"},
        {"Ctrl+Super+F5", 71, S::control | S::command, "", S {96, 0x1100, "F5"}, "Ctrl+Super+F5"},
        {"a key the table lacks", 118, S::control, "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // F5 is accepted without modifiers, while a plain letter such as k is refused. Typed text
        // is stored as a capital, and the label names the modifiers in its own order, Shift before
        // Super.
        const auto made = S::fromKey(c.x, c.mods, c.text);
        EXPECT_EQ(made, c.expected);
        if (made) {
            EXPECT_EQ(made->label(), c.label);
            EXPECT_EQ(made->xKeycode(), c.x) << "the same physical key";
        }
    }
    // 0x1800 is the control bit 0x1000 plus 0x0800; they turn into 0x0004 and 0x0008, which X11
    // calls Control and Mod1.
    EXPECT_EQ((S {1, 0x1800, "S"}).xModifiers(), 0x0004 | 0x0008);
    // Modifiers with unknown bits give no value at all, rather than the known part of them. -1 has
    // every bit set, and the next line sets one foreign bit.
    EXPECT_EQ((S {1, -1, "S"}).xModifiers(), std::nullopt);
    EXPECT_EQ((S {1, 0x1 << 20, "S"}).xModifiers(), std::nullopt);
    EXPECT_EQ((S {9999, 0x1000, "S"}).xKeycode(), std::nullopt);
}

// The shortcut lives in the user settings under one key, not in the board's folder. The first
// board is gone before the second reads it, so the value must have been stored.
TEST(SoundboardSettings, TheStopAllShortcutIsStoredAndRemoved) {
    const auto folder = test::makeTempDir("stopkey");
    {
        Soundboard board(folder);
        board.setStopShortcut(SoundShortcut {53, 0x1000, "⎋"});
    }
    Soundboard board(folder);
    EXPECT_EQ(board.stopShortcut(), (SoundShortcut {53, 0x1000, "⎋"}));
    // Setting no shortcut removes the key instead of storing an empty value. Text that can't be
    // read as a shortcut then counts as none.
    board.setStopShortcut(std::nullopt);
    EXPECT_FALSE(UserDefaults::standard().contains(Soundboard::stopKeySetting));
    UserDefaults::standard().set(Soundboard::stopKeySetting, "garbage");
    EXPECT_FALSE(Soundboard(folder).stopShortcut());
}

// Takes over the folders, the tone and the skip rule, and gives the jingle test a suite name of
// its own.
class JingleFiles : public SoundboardStore {};

TEST_F(JingleFiles, ShortClipsAreRefusedTheListIsWrittenAsJinglesAndADamagedOneIsKeptAside) {
    const auto longer = test::makeClip(sources / "Intro.MP4", 0.6);
    // A real clip, but at 0.04 seconds too short: it is refused with the same note as a file that
    // can't be read.
    const auto tiny = test::makeClip(sources / "blip.mp4", 0.04);
    ASSERT_FALSE(longer.empty());
    ASSERT_FALSE(tiny.empty());
    const auto folderJ = test::makeTempDir("jingles");
    JingleLibrary library(folderJ);
    std::vector<std::string> notes;
    int changes = 0;
    const Connection noting = library.onNote.connect([&](const std::string& n) { notes.push_back(n); });
    const Connection changing = library.onChange.connect([&] { ++changes; });
    const auto player = std::make_shared<test::JinglePlayerProbe>();
    library.setPlayer(player);

    // The refused clip comes first, which shows that it doesn't stop the one after it.
    const auto made = library.add({tiny, longer});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(notes, std::vector<std::string> {"blip.mp4 is not a readable video."});
    EXPECT_EQ(made[0].title, "Intro");
    EXPECT_EQ(made[0].file, made[0].id + ".mp4");
    library.flushSaves();
    // An exact listing: no copy of the refused clip may be left in the folder.
    EXPECT_EQ(files(folderJ), (std::vector<std::string> {made[0].file, "jingles.json"}));
    EXPECT_EQ(test::jq("[.[] | keys]", folderJ / "jingles.json"), "[[\"file\",\"id\",\"title\",\"volume\"]]\n");
    EXPECT_TRUE(library.add({tiny}).empty());
    EXPECT_EQ(changes, 1) << "nothing added, nothing saved";

    Jingle quiet = made[0];
    quiet.volume = 0.3f;
    quiet.shortcut = SoundShortcut {122, 0, "F1"};
    library.update(quiet);
    library.flushSaves();
    // 0.3f widened to a double is about 0.3000000119. The file has to show the plain 0.3, so the
    // number must be written with a float's precision.
    EXPECT_EQ(test::jq(".[0] | [.volume, .shortcut.key]", folderJ / "jingles.json"), "[0.3,\"F1\"]\n");
    library.play(quiet.id);
    // The player gets the stored file name, not the title, and the volume set by the update above.
    EXPECT_EQ(player->played.back(), (std::pair<std::string, float> {quiet.file, 0.3f}));
    EXPECT_EQ(library.currentID, quiet.id);
    EXPECT_EQ(JingleLibrary(folderJ).jingles(), library.jingles());

    // Removing the current jingle ends it on air, even after it ended by itself.
    library.remove(quiet.id);
    // Exactly one stop: neither the update nor the play before it may have stopped the player.
    EXPECT_EQ(player->stops, 1);
    EXPECT_FALSE(library.currentID);
    library.flushSaves();
    EXPECT_EQ(test::jq(".", folderJ / "jingles.json"), "[]\n");

    // An unreadable list loads as none and is kept under another name before the next write.
    const auto damaged = test::makeTempDir("jingles-damaged");
    write(damaged / "jingles.json", "[{");
    JingleLibrary spoiled(damaged);
    EXPECT_TRUE(spoiled.jingles().empty());
    ASSERT_EQ(spoiled.add({longer}).size(), 1u);
    spoiled.flushSaves();
    std::string keptText;
    for (const std::string& name : files(damaged))
        if (name.rfind("jingles.json.broken-", 0) == 0)
            std::ifstream(damaged / name) >> keptText;
    EXPECT_EQ(keptText, "[{");
    EXPECT_EQ(test::jq("length", damaged / "jingles.json"), "1\n");

    // One bad entry costs only itself, and the user is told which file it was.
    const auto partly = test::makeTempDir("jingles-partly");
    // The stored name needn't be the id; an entry loads with whatever name it gives as long as the
    // file is in the folder. The second entry names the same clip, so its missing volume is the
    // reason it is dropped.
    fs::copy_file(damaged / spoiled.jingles()[0].file, partly / "clip.mov");
    write(partly / "jingles.json", R"([{"id":"J","title":"j","file":"clip.mov","volume":1},{"id":"K","title":"k","file":"clip.mov"}])");
    // The damaged list loaded just above may have left a notice, which mustn't be counted with
    // this one.
    SettingsSetAside::takeAll();
    JingleLibrary kept(partly);
    ASSERT_EQ(kept.jingles().size(), 1u);
    EXPECT_EQ(kept.jingles()[0].id, "J");
    const auto notices = SettingsSetAside::takeAll();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].document, "jingles");
    EXPECT_TRUE(notices[0].partly);
}

} // namespace
} // namespace korvessa
