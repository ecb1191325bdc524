// The away screen's microphone rule, the isolated recording's sources and primary, the status
// line, and the stream keys leaving the settings.

#include "OutputsTestSupport.hpp"

#include "Korvessa/Recordings/RecordingsDesk.hpp"
#include "Korvessa/ShowAids/TeleprompterPanel.hpp"
#include "Korvessa/Controllers/StreamKeys.hpp"
#include "KorvessaCore/Streaming/StreamDestination.hpp"
#include "Platform/Keychain.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <fstream>

namespace korvessa {
namespace {

using namespace test;

using ShowTools = OutputBench;

bool micMuted(AudioDesk& desk) { return desk.busControls()[KorvessaAudioBus::mic].muted; }

TEST_F(ShowTools, AwayMutesOnlyAMicrophoneItMayGiveBack) {
    struct Case {
        bool mutesSetting;
        bool mutedBefore;
        bool unmuteWhileAway;
        bool mutedAway;
        bool mutedAfter;
    } cases[] = {
        {true, false, false, true, false},   // muted while away, given back
        {true, true, false, true, true},     // the operator's own mute stays
        {false, false, false, false, false}, // the setting keeps the microphone open
        {true, false, true, false, false},   // unmuted by hand meanwhile: coming back changes nothing
    };
    for (const auto& c : cases) {
        UserDefaults::standard().set("korvessa.away.mutes", c.mutesSetting);
        desk->setBus(KorvessaAudioBus::mic, c.mutedBefore, std::nullopt);
        outputs->toggleAway();
        EXPECT_TRUE(outputs->isAway());
        EXPECT_EQ(lastStatus(), "Away screen is on air.");
        if (c.unmuteWhileAway) desk->setBus(KorvessaAudioBus::mic, false, std::nullopt);
        EXPECT_EQ(micMuted(*desk), c.mutedAway && !c.unmuteWhileAway);
        outputs->toggleAway();
        EXPECT_FALSE(outputs->isAway());
        EXPECT_EQ(lastStatus(), "Back on air.");
        EXPECT_EQ(micMuted(*desk), c.mutedAfter);
    }
}

// Replay through the outputs: off, a save only says how to turn it on; on, the program's
// frames and sound go into the buffer and a save lands in the recordings folder.
TEST_F(ShowTools, ReplaySavesTheLastSecondsIntoTheRecordingsFolder) {
    outputs->saveReplay();
    EXPECT_EQ(lastStatus(), "Turn on Replay in Settings \u203a Recording first.");
    UserDefaults::standard().set("korvessa.replay.on", true);
    UserDefaults::standard().set("korvessa.replay.seconds", 2.0);
    outputs->syncReplay();
    feed(120);  // four seconds
    outputs->saveReplay();
    EXPECT_EQ(lastStatus(), "Saving replay\u2026");
    ASSERT_TRUE(settleUntil([this] { return lastStatus().rfind("Saved ", 0) == 0; }, std::chrono::seconds(20))) << lastStatus();
    EXPECT_EQ(sounds.back(), "Glass");
    std::vector<std::filesystem::path> saved;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("Korvessa Replay ", 0) == 0) saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(lastStatus(), "Saved " + saved[0].filename().string());
    const double seconds = std::stod(test::probe(saved[0])["format"].value("duration", "0"));
    // At least the two seconds asked for; segments are ten seconds long, so the save holds
    // all that was fed (four seconds) and no more.
    EXPECT_GE(seconds, 1.9);
    EXPECT_LE(seconds, 4.2);
    UserDefaults::standard().set("korvessa.replay.on", false);
    outputs->syncReplay();
}

// The teleprompter opens at the top of the screen and closes again from the same command.
TEST_F(ShowTools, TeleprompterTogglesOpenAndClosed) {
    TeleprompterPanel& panel = TeleprompterPanel::shared();
    ASSERT_FALSE(panel.isVisible());
    outputs->toggleTeleprompter();
    EXPECT_TRUE(panel.isVisible());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        EXPECT_EQ(panel.y(), screen->availableGeometry().top() + 4);
    }
    outputs->toggleTeleprompter();
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(ShowTools, IsolatedSourcesAndPrimary) {
    captureSlots->cameras = {"cam1", "cam3", "cam4"};
    outputProgram->cameraFn = [](const std::string& id) {
        if (id == "cam4") return PixelBuffer();  // no picture yet
        return makeFrame(64, 36, 0);
    };
    captureSlots->screens = {"scr1", "scr2", "scr3"};
    captureSlots->screenFn = [](const std::string& id) { return id == "scr3" ? PixelBuffer() : makeFrame(64, 36, 0, PixelFormat::bgra); };
    guests->guestsFn = [] {
        ProgramGuest hidden {"guest1", "Ada", true, true, true, makeFrame(32, 18, 0), makeFrame(32, 18, 1), {}};
        ProgramGuest named {"guest2", " \tGrace ", false, false, true, PixelBuffer(), makeFrame(32, 18, 2), {}};
        ProgramGuest blank {"guest3", "", false, false, false, PixelBuffer(), PixelBuffer(), {}};
        ProgramGuest pasted {"guest4", "\u00A0Linus\n", false, false, true, PixelBuffer(), makeFrame(32, 18, 3), {}};
        return std::vector<ProgramGuest> {hidden, named, blank, pasted};
    };
    const auto sources = outputs->isolatedSources();
    std::vector<std::string> titles, kinds;
    for (const auto& s : sources) {
        titles.push_back(s.title);
        kinds.push_back(s.kind);
    }
    EXPECT_EQ(titles, (std::vector<std::string> {"Camera 1", "Camera 3", "Screen", "Screen 2",
                                                 StageFill::guest("guest2").localizedTitle() + " Grace",
                                                 StageFill::guest("guest4").localizedTitle() + " Linus"}));
    EXPECT_EQ(kinds, (std::vector<std::string> {"camera", "camera", "screen", "screen", "guest", "guest"}));

    outputProgram->piecesFn = [] {
        return std::vector<OutputControl::AirPiece> {
            {StageFill::web(), 1920, 1080},        // not a source of its own
            {StageFill::camera("cam3"), 640, 360},
            {StageFill::screen("scr2"), 360, 640},  // the same area: the earlier piece wins
            {StageFill::guest("guest2"), 320, 180},
        };
    };
    EXPECT_EQ(outputs->isolatedPrimary(), "cam3");
    outputProgram->piecesFn = [] { return std::vector<OutputControl::AirPiece> {{StageFill::slide(), 100, 100}}; };
    EXPECT_EQ(outputs->isolatedPrimary(), std::nullopt);
}

TEST_F(ShowTools, StatusLineJoinsTheRunningOutputs) {
    outputs->refreshOutputStatus(std::string("fallback"));
    EXPECT_EQ(lastStatus(), "fallback");
    UserDefaults::standard().set("korvessa.stream.service", "twitch");
    streaming = true;
    // What just ended stays news beside the outputs still running.
    outputs->refreshOutputStatus(std::string("fallback"));
    EXPECT_EQ(lastStatus(), "fallback · Streaming to Twitch");
    phase = RecordPhase::paused;
    outputs->refreshOutputStatus(std::nullopt);
    EXPECT_EQ(lastStatus(), "Paused · Streaming to Twitch");
    streaming = false;
    phase = RecordPhase::idle;
    const auto count = statuses.size();
    outputs->refreshOutputStatus(std::nullopt);
    EXPECT_EQ(statuses.size(), count) << "nothing to say leaves the line alone";
}

TEST_F(ShowTools, ChosenFolderIsWhereRecordingsGoAndWhatTheWindowLists) {
    const auto chosen = makeTempDir("chosen");
    std::ofstream(chosen / "Korvessa 2026-01-02 03-04-05.mov") << "movie";
    std::string askedAt;
    outputSettings->pickFn = [&](const std::string& current) -> std::optional<std::string> {
        askedAt = current;
        return chosen.string();
    };
    std::string label;
    outputSettings->folderFn = [&](const std::string& path) { label = path; };
    outputs->openRecordings();
    ASSERT_NE(outputs->recordingsDesk(), nullptr);
    EXPECT_TRUE(outputs->recordingsDesk()->items().empty());

    outputs->chooseRecordFolder();
    EXPECT_EQ(askedAt, folder.string());
    EXPECT_EQ(label, chosen.string());
    EXPECT_EQ(outputs->recordFolder(), chosen);
    ASSERT_TRUE(settleUntil([&] { return outputs->recordingsDesk()->items().size() == 1u; }, std::chrono::seconds(5)));
    EXPECT_EQ(outputs->recordingsDesk()->items()[0].name, "Korvessa 2026-01-02 03-04-05.mov");

    outputSettings->pickFn = [](const std::string&) { return std::optional<std::string>(); };  // cancelled
    outputs->chooseRecordFolder();
    EXPECT_EQ(outputs->recordFolder(), chosen);
}

// The recordings window's messages reach the studio's status line, and so does its word that a
// refused rename's message no longer holds.
TEST_F(ShowTools, TheRecordingsWindowsMessagesComeAndGoOnTheStatusLine) {
    outputs->openRecordings();
    RecordingsDesk* desk = outputs->recordingsDesk();
    ASSERT_NE(desk, nullptr);
    desk->onStatus(StatusText::of("saved.rename.exists"));
    EXPECT_EQ(lastStatus(), "A file with that name already exists.");
    shell->ended.clear();
    desk->onStatusEnd("saved.rename.exists");
    EXPECT_EQ(shell->ended, std::vector<std::string> {"saved.rename.exists"});
}

// Outputs made without the studio around them name what they lack and leave things as they are.
TEST_F(ShowTools, MissingOutputProvidersAreNamedAndChangeNothing) {
    EXPECT_TRUE(outputs->outputProviders().missingConcerns().empty());
    std::atomic<RecordPhase> barePhase {RecordPhase::idle};
    std::atomic<bool> bareStreaming {false};
    bool bareSaving = false, bareQuit = false;
    auto bare = OutputControl::make(OutputFlags {barePhase, bareStreaming, bareSaving, bareQuit}, recorder, streamer, countdown, nullptr);
    EXPECT_EQ(bare->outputProviders().missingConcerns(),
              (std::vector<std::string> {"output-program", "output-settings", "output-shell"}));
    // No folder picker: no dialog, and the folder stays.
    bare->chooseRecordFolder();
    EXPECT_EQ(bare->recordFolder(), folder);
    bare->addRecordMark();
    EXPECT_TRUE(bare->recordMarks().empty());
    bare->shutdown();
}

TEST(StreamKeysTest, KeysLeftInTheSettingsMoveToTheKeychain) {
    auto& defaults = UserDefaults::standard();
    defaults.set(StreamKeys::mainKey, "live_123");
    defaults.set(StreamKeys::verticalKey, "vert_456");
    StreamKeys::migrate();
    EXPECT_FALSE(defaults.contains(StreamKeys::mainKey));
    EXPECT_FALSE(defaults.contains(StreamKeys::verticalKey));
    EXPECT_EQ(StreamKeys::read(StreamKeys::mainKey), "live_123");
    EXPECT_EQ(Keychain::read(StreamKeys::verticalKey), "vert_456");

    // An extra destination list left in the settings, with its key, moves as well.
    defaults.set(StreamDestination::mainKey,
                 nlohmann::json::array({{{"on", true}, {"service", "twitch"}, {"server", "rtmp://a/app"}, {"key", "x1"}}}));
    StreamKeys::migrate();
    EXPECT_FALSE(defaults.contains(StreamDestination::mainKey));
    const auto moved = StreamDestination::load(false);
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved.front().key, "x1");
    EXPECT_EQ(moved.front().service, "twitch");
}

} // namespace
} // namespace korvessa
