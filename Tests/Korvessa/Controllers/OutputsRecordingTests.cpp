// The recording session through countdown, start, pause, resume, stop and failure, with real
// movies read back by ffprobe; file names that never land on an earlier recording; marks,
// quitting, the companion isolated recording and the bitrate table.

#include "OutputsTestSupport.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Controllers/OutputPace.hpp"
#include "Korvessa/Controllers/RecordingQuality.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Recording/RecordMarks.hpp"
#include "KorvessaCore/Recording/ReplayBuffer.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "ViewFakes.hpp"

#include <QLabel>

#include <fstream>
#include <sstream>

namespace korvessa {
namespace {

using namespace test;

// Reads the whole file as text. A file that cannot be opened gives an empty string instead of an
// error, so a caller's check of the content fails in the ordinary way.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Finds the first stream of the given codec type in ffprobe's JSON, or null when there is none.
// The pointer reaches into info, so callers keep the probe result in a named variable; passing a
// temporary would leave it dangling.
const nlohmann::json* stream(const nlohmann::json& info, const std::string& type) {
    if (!info.contains("streams")) return nullptr;
    for (const auto& s : info["streams"])
        if (s.value("codec_type", "") == type) return &s;
    return nullptr;
}

// Turns a wall-clock time in the machine's own zone into a time_t. std::tm counts years from 1900
// and months from 0, so March 2026 is stored as 126 and 2.
std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies. A fixed 0 or 1 could
    // move the hour, and the file names the tests expect contain the hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

using RecordingSession = OutputBench;

// Walks one session through its phases and checks at each step what hangs on them: status line,
// badge, mix tap, meter, sleep inhibitor and editor lock. The finished movie is then probed to
// show that the pause left a gap in what was recorded, not in the file.
TEST_F(RecordingSession, CountdownCancelsOnSecondPressThenRecordsPausesResumesAndSaves) {
    UserDefaults::standard().set("korvessa.record.countdown", true);
    // Pins the clock so the movie's name is known in advance; the stamp is built from this moment.
    fixedNow = localTime(2026, 3, 5, 14, 7, 9);

    outputs->beginRecording();
    EXPECT_TRUE(countdown.running());
    EXPECT_EQ(lastStatus(), "Countdown running. Start again to cancel.");
    outputs->beginRecording();  // the second press within the countdown cancels it
    EXPECT_FALSE(countdown.running());
    EXPECT_EQ(lastStatus(), "Countdown cancelled.");
    // Lets some time pass before looking, so a countdown that outlived the cancel could still
    // start a recording and be noticed.
    settleFor(150ms);
    EXPECT_EQ(phase, RecordPhase::idle);
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    outputs->beginRecording();  // a third press counts down again, then records
    // An assertion, not an expectation: everything below needs a running recording. The wait is
    // there because the recording begins when the countdown ends, not within the call.
    ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::recording; }, 5s));
    EXPECT_EQ(outputs->recordFileName(), "Korvessa 2026-03-05 14-07-09.mov");
    EXPECT_EQ(lastStatus(), "Recording Korvessa 2026-03-05 14-07-09.mov");
    EXPECT_TRUE(canvasRecording);
    EXPECT_TRUE(outputs->mixTapInstalled());
    EXPECT_TRUE(outputs->recordMeterRunning());
    EXPECT_TRUE(outputs->sleepInhibitor().requested());
    EXPECT_EQ(badges.back(), RecordBadge::recording);
    // What must not change while recording is locked from the start on.
    ASSERT_FALSE(editor->busy.empty());
    EXPECT_TRUE(editor->busy.back());
    feed(20);

    outputs->beginResume();  // does not fit the phase: ignored
    EXPECT_EQ(phase, RecordPhase::recording);
    outputs->beginPause();
    EXPECT_EQ(phase, RecordPhase::paused);
    EXPECT_EQ(lastStatus(), "Paused");
    EXPECT_EQ(badges.back(), RecordBadge::paused);
    EXPECT_TRUE(editor->busy.back());  // a paused recording keeps the lock
    EXPECT_FALSE(canvasRecording);  // a paused recording alone keeps no NV12 frames
    feed(10);                       // dropped while paused
    outputs->beginResume();
    EXPECT_EQ(phase, RecordPhase::recording);
    feed(10);

    outputs->stopRecording();
    EXPECT_TRUE(saving);
    EXPECT_EQ(lastStatus(), "Saving recording…");
    outputs->stopRecording();  // a stop while saving is ignored
    // Waits for the idle phase and the end of saving together, because the checks below read the
    // finished file and the final summary.
    ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::idle && !saving; }));
    // rfind with position 0 can match at the start alone, so it serves as a prefix test. The text
    // stops at "00:00:0" because the last digit of the duration and what follows vary between
    // runs.
    EXPECT_EQ(lastStatus().rfind("Saved Korvessa 2026-03-05 14-07-09.mov · 00:00:0", 0), 0u) << lastStatus();
    EXPECT_FALSE(outputs->mixTapInstalled());
    EXPECT_FALSE(outputs->recordMeterRunning());
    EXPECT_FALSE(outputs->sleepInhibitor().requested());
    EXPECT_FALSE(outputs->shutdownInhibitor().requested());
    EXPECT_FALSE(editor->busy.back());
    EXPECT_EQ(badges.back(), RecordBadge::none);
    ASSERT_FALSE(reloaded.empty());
    EXPECT_EQ(reloaded.back(), folder / "Korvessa 2026-03-05 14-07-09.mov");

    const auto info = probe(folder / "Korvessa 2026-03-05 14-07-09.mov");
    const auto* video = stream(info, "video");
    ASSERT_NE(video, nullptr) << info.dump();
    EXPECT_EQ((*video)["width"], 160);
    EXPECT_EQ((*video)["height"], 90);
    EXPECT_NE(stream(info, "audio"), nullptr) << "the movie carries the program sound";
    // About a second recorded: the third of a second fed while paused is left out.
    const auto times = packetTimes(folder / "Korvessa 2026-03-05 14-07-09.mov", "v:0");
    // Frames still queued at the pause may go with it; the ten fed while paused never come.
    EXPECT_LE(times.size(), 30u);
    // 20 frames were fed before the pause and 10 after the resume, so 30 is the ceiling. The floor
    // of 26 allows up to four of them to be lost in the queue at the pause.
    EXPECT_GE(times.size(), 26u);
    // Readers take each picture's duration from the stream's own timing: a wrong one makes a
    // skipped frame collide with its neighbour on decode.
    for (double d : packetDurations(folder / "Korvessa 2026-03-05 14-07-09.mov", "v:0"))
        ASSERT_NEAR(d, 1.0 / format.fps, 1e-3);
    // ffprobe reports the duration as a string. If the field is absent the default "0" parses to
    // zero, which fails the lower bound below.
    const double seconds = std::stod(info["format"].value("duration", "0"));
    EXPECT_GT(seconds, 0.6);
    EXPECT_LT(seconds, 2.0);
}

// Checks who opens the show. The hold, the opening scene and its package belong to the output that
// starts first; a recording started beside a running stream must leave the scene on air alone and
// let the hold go.
TEST_F(RecordingSession, TheFirstOutputOpensTheShowAndTranslationAddsTheDub) {
    // The opening scene is "intro" while "main" is on air; live translation runs.
    std::vector<std::string>& used = scenes->used;
    std::vector<std::string> played;
    scenes->ids = {"main", "intro"};
    // Answers "intro" for a list of exactly two scenes, so the case also fails if the outputs do
    // not hand over the full list of ids.
    graphics->openingFn = [](const std::vector<std::string>& ids) {
        return ids.size() == 2 ? std::optional<std::string>("intro") : std::nullopt;
    };
    graphics->packageFn = [&](const std::string& id) { played.push_back(id); };
    captions->translating = true;

    // Each row gives the two inputs, then whether the show opens and how many audio tracks the
    // movie must have. Sound and opening are independent: the last row is silent yet still opens
    // the show.
    struct Case {
        bool streamRuns, sound;
        bool opens;
        std::size_t audioTracks;
    } cases[] = {
        {false, true, true, 2},   // the first output: hold, scene and package; sound and dub
        {true, true, false, 2},   // a stream opened the show already
        {false, false, true, 0},  // no sound, no dub either
    };
    // The cases share one fixture, so each puts "main" back on air and empties the logs first;
    // otherwise the scene or hold of the case before would be counted again.
    for (const auto& c : cases) {
        scenes->active = "main";
        used.clear();
        played.clear();
        holds.clear();
        releases = 0;
        streaming = c.streamRuns;
        UserDefaults::standard().set("korvessa.record.audio", c.sound);
        outputs->beginRecording();
        ASSERT_EQ(phase, RecordPhase::recording);
        // The stream flag matters for the decision made at the start. It is cleared before the
        // checks, so the rest of the case runs as a recording alone.
        streaming = false;
        EXPECT_EQ(holds, c.opens ? std::vector<double> {4.0} : std::vector<double> {}) << c.streamRuns;
        // Hold and release exclude each other here: an opening show is held and not yet released,
        // while a start that opens nothing releases once.
        EXPECT_EQ(releases, c.opens ? 0 : 1) << c.streamRuns;
        EXPECT_EQ(used, c.opens ? std::vector<std::string> {"intro"} : std::vector<std::string> {}) << c.streamRuns;
        EXPECT_EQ(played, used) << c.streamRuns;
        const auto movie = folder / outputs->recordFileName();
        feed(5);
        outputs->stopRecording();
        ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::idle; }));
        const auto info = probe(movie);
        std::size_t tracks = 0;
        for (const auto& s : info.value("streams", nlohmann::json::array()))
            if (s.value("codec_type", "") == "audio") ++tracks;
        EXPECT_EQ(tracks, c.audioTracks) << movie;
    }

    // Without an opening scene the hold is let go at once.
    graphics->openingFn = [](const std::vector<std::string>&) { return std::optional<std::string>(); };
    // Starts the counts afresh, since the last case of the table left a hold behind.
    holds.clear();
    releases = 0;
    outputs->beginRecording();
    EXPECT_TRUE(holds.empty());
    EXPECT_EQ(releases, 1);
}

// Records twice within the same frozen second. The existing ISO folder takes the plain stamp, so
// the first take becomes "2"; that movie then takes "2", so the second becomes "3".
TEST_F(RecordingSession, NamesNeverLandOnAnEarlierRecording) {
    const std::time_t start = localTime(2026, 3, 5, 14, 7, 9);
    fixedNow = start;
    // Another file of a recording with the same stamp (its isolated folder) already exists.
    std::filesystem::create_directories(folder / "Korvessa 2026-03-05 14-07-09 ISO");

    std::vector<std::int64_t> sizes;
    for (int take = 0; take < 2; ++take) {
        outputs->beginRecording();
        ASSERT_EQ(phase, RecordPhase::recording);
        feed(5);
        outputs->stopRecording();
        ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::idle && !saving; }));
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "Korvessa 2026-03-05 14-07-09 2.mov"));
    EXPECT_TRUE(std::filesystem::exists(folder / "Korvessa 2026-03-05 14-07-09 3.mov"));
    // No movie had the plain name, yet it must stay unused: the folder alone reserves the stamp
    // for the recording it belongs to.
    EXPECT_FALSE(std::filesystem::exists(folder / "Korvessa 2026-03-05 14-07-09.mov"));
    std::string log;
    // Decodes the first take after the second has finished, which would show damage if the later
    // take had written into it.
    EXPECT_TRUE(decodesCleanly(folder / "Korvessa 2026-03-05 14-07-09 2.mov", &log)) << log;
}

TEST(RecordNames, StampsAndFreeNames) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // With the zone set to UTC, 1772668800 is midnight of 5 March 2026, and the remaining 50829
    // seconds are 14 hours, 7 minutes and 9 seconds.
    EXPECT_EQ(RecordNames::stamp(1772719629), "2026-03-05 14-07-09");

    const auto folder = makeTempDir("names");
    const std::string stamp = "2026-03-05 14-07-09";
    // Lists what lies in the folder and the stamp that must come out. A movie, a vertical movie or
    // an ISO entry takes a number; a chapter file alone does not. With the plain movie and "2
    // vertical" present, both the bare stamp and 2 are taken, which leaves 3.
    struct Case {
        std::vector<std::string> existing;
        std::string expected;
    } cases[] = {
        {{}, stamp},
        {{"Korvessa 2026-03-05 14-07-09.mov"}, stamp + " 2"},
        {{"Korvessa 2026-03-05 14-07-09 vertical.mov"}, stamp + " 2"},
        {{"Korvessa 2026-03-05 14-07-09 ISO"}, stamp + " 2"},
        {{"Korvessa 2026-03-05 14-07-09.mov", "Korvessa 2026-03-05 14-07-09 2 vertical.mov"}, stamp + " 3"},
        {{"Korvessa 2026-03-05 14-07-09.chapters.txt"}, stamp},
    };
    for (const auto& c : cases) {
        // Empties the folder for each row, so names from the row before cannot push the number up.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Creates plain files for all names, the ISO one included, so the stamp must be found
        // taken by name and not by the kind of entry.
        for (const auto& name : c.existing) std::ofstream(folder / name) << "x";
        EXPECT_EQ(RecordNames::freeStamp(folder, stamp), c.expected) << c.existing.size();
    }
}

// Fails a start at two depths, first at the folder and then at the recorder, and checks that
// whatever was switched on before the failure is off again.
TEST_F(RecordingSession, FailedStartsLeaveNothingRunning) {
    // A record folder that cannot be made.
    std::ofstream(folder / "taken") << "a file, not a folder";
    // "taken" is a regular file, so no directory can be created beneath it, whatever rights the
    // test runs with.
    UserDefaults::standard().set("korvessa.record.folder", (folder / "taken" / "movies").string());
    outputs->beginRecording();
    EXPECT_EQ(phase, RecordPhase::idle);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(lastStatus(), "The recordings folder could not be created.") << "the system's detail goes to the log";
    EXPECT_FALSE(outputs->mixTapInstalled());
    EXPECT_FALSE(outputs->sleepInhibitor().requested());

    // A recorder that refuses the size.
    UserDefaults::standard().set("korvessa.record.folder", folder.string());
    // The folder is usable again by now, so this start gets past the first failure and stops at
    // the recorder, which has to turn down a 1 by 1 picture.
    format = {1, 1, 30};
    outputs->beginRecording();
    EXPECT_EQ(phase, RecordPhase::idle);
    EXPECT_EQ(lastStatus(), "The GPU recording could not be started.");
    EXPECT_FALSE(canvasRecording);
    EXPECT_FALSE(outputs->recordMeterRunning());
    EXPECT_EQ(badges.back(), RecordBadge::none);
}

// Stands in for the vertical compositor: the vertical movie is the companion under test.
struct IdleVertical : VerticalCompositor {
    // The overrides do nothing, and the callback given to setRecordFrame is dropped, so no picture
    // comes from this compositor. The vertical movie can still be opened and closed, which is what
    // the test looks at.
    void start(int, int, int) override {}
    void stop() override {}
    void setDemand(Demand) override {}
    void setRecording(bool, int, int) override {}
    void setPreviewOutput(bool) override {}
    void setRecordFrame(std::function<void(const PixelBuffer&)>) override {}
};

// Ends the recording from inside, through the low disk check, instead of through stopRecording.
// The session must still return to idle, explain itself and close the vertical movie along with
// the main one.
TEST_F(RecordingSession, ARecorderThatEndsByItselfEndsTheSession) {
    // The vertical movie ends with the main one: nothing would be left to stop it.
    auto dual = DualProgram::make(std::make_unique<IdleVertical>());
    dual->attach();
    dual->recorder().setSoftwarePreset("ultrafast");
    outputs->setDual(dual);
    UserDefaults::standard().set(DualSettings::recordKey, true);
    outputs->beginRecording();
    // Removed straight after the start and ahead of the assertions, since a failed assertion
    // returns from the test and would leave the setting behind.
    UserDefaults::standard().remove(DualSettings::recordKey);
    ASSERT_EQ(phase, RecordPhase::recording);
    ASSERT_TRUE(dual->recordingOpen());
    feed(5);
    // Reports 500,000,000 free bytes, half of the 1 GB a recording needs. The probe is swapped
    // after the start, so the shortage appears in the middle of the recording.
    recorder.setFreeSpaceProbe([](const std::filesystem::path&) { return std::optional<std::int64_t>(500'000'000); });
    outputs->refreshRecordMeter();  // the meter tick is the disk watchdog
    ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::idle; }));
    EXPECT_FALSE(saving);
    EXPECT_NE(lastStatus().find("Disk almost full: 500 MB free, a recording needs at least 1 GB."), std::string::npos) << lastStatus();
    // The summary opens with "Kept" here, where a recording stopped by the user reports "Saved".
    EXPECT_EQ(lastStatus().rfind("Kept ", 0), 0u) << lastStatus();
    EXPECT_FALSE(outputs->recordMeterRunning());
    EXPECT_TRUE(settleUntil([&] { return !dual->recordingOpen(); })) << "the vertical movie was left open";
    // A second end of the same session changes nothing.
    const auto count = statuses.size();
    // Ends the finished session again with an empty result. Comparing the number of statuses
    // catches a repeated message even if its text equals the last one.
    outputs->endRecording(ShowRecordResult {});
    EXPECT_EQ(statuses.size(), count);
}

// While the opening of a show is held, program frames stay out of the movie (the stream and
// replay still get them); once released they go in.
TEST_F(RecordingSession, HeldOpeningKeepsFramesOutOfTheMovie) {
    // Atomic, so the hold can be lifted here while another thread asks for it.
    std::atomic<bool> held {true};
    graphics->heldFn = [&] { return held.load(); };
    outputs->beginRecording();
    ASSERT_EQ(phase, RecordPhase::recording);
    feed(10);
    EXPECT_EQ(recorder.snapshot().frames, 0);
    held = false;
    feed(10);
    // Polls because a frame that was fed is not necessarily counted by the recorder when feed
    // returns.
    EXPECT_TRUE(settleUntil([&] { return recorder.snapshot().frames > 0; }));
    outputs->stopRecording();
    EXPECT_TRUE(settleUntil([this] { return phase == RecordPhase::idle && !saving; }));
}

// A quit that arrives during a recording must be answered once, and not before the movie is saved.
// The same run shows that a mark is refused while idle and that accepted marks reach the chapter
// file.
TEST_F(RecordingSession, QuitWaitsForTheSaveAndMarksAreWrittenBesideTheMovie) {
    outputs->addRecordMark();
    EXPECT_EQ(lastStatus(), "Markers can be added while recording.");
    outputs->beginRecording();
    feed(10);
    outputs->addRecordMark();
    EXPECT_EQ(lastStatus(), "Marker 1 at 00:00");
    EXPECT_EQ(sounds.back(), "Tink");
    const auto movie = folder / outputs->recordFileName();

    // Set before the stop, so the end of the save finds the pending quit. No reply may exist right
    // after stopRecording; exactly one must follow.
    quitAfterSave = true;
    outputs->stopRecording();
    EXPECT_EQ(quitReplies, 0);
    ASSERT_TRUE(settleUntil([this] { return quitReplies == 1; }));
    EXPECT_FALSE(quitAfterSave);
    EXPECT_EQ(lastStatus(), "Saving recording…") << "a quit shows no summary";
    EXPECT_TRUE(outputs->recordMarks().empty());
    // The chapter list begins with a "Start" entry at zero, ahead of the user's marks. A missing
    // file reads as empty and fails this check.
    EXPECT_EQ(read(RecordMarks::chapterFile(movie)).rfind("00:00 Start\n", 0), 0u);
}

TEST_F(RecordingSession, IsolatedTracksFinishBeforeTheSummary) {
    UserDefaults::standard().set("korvessa.record.iso", true);
    captureSlots->cameras = {"cam1", "cam3"};
    outputProgram->cameraFn = [this](const std::string&) { return makeFrame(64, 36, fed); };
    outputs->beginRecording();
    ASSERT_TRUE(outputs->iso().isOpen());
    // The isolated folder shares the movie's name without its extension, so the stem is kept now,
    // while the session still has a file name.
    const std::string stem = std::filesystem::path(outputs->recordFileName()).stem().string();
    for (int i = 0; i < 10; ++i) {
        outputs->noteProgramFrame();
        feed(1);
    }
    outputs->stopRecording();
    // The phase may turn idle only once the isolated tracks are closed, which the next check
    // relies on.
    ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::idle; }));
    EXPECT_FALSE(outputs->iso().isOpen());
    // The isolated count comes first; the session's summary last.
    auto saved = std::find_if(statuses.begin(), statuses.end(), [](const std::string& s) {
        return s.rfind("Isolated tracks saved: ", 0) == 0;
    });
    ASSERT_NE(saved, statuses.end());
    EXPECT_EQ(lastStatus().rfind("Saved ", 0), 0u) << lastStatus();
    EXPECT_TRUE(std::filesystem::is_directory(folder / (stem + " ISO")));
}

// The mix tap is shared by the recording and the replay buffer. Whichever ends first must leave it
// in place for the other, and it goes when neither needs it.
TEST_F(RecordingSession, MixTapFollowsWhatNeedsTheProgramSound) {
    EXPECT_FALSE(outputs->mixTapInstalled());
    UserDefaults::standard().set("korvessa.replay.on", true);
    UserDefaults::standard().set("korvessa.replay.seconds", 0);
    outputs->syncReplay();
    EXPECT_TRUE(outputs->mixTapInstalled());
    EXPECT_TRUE(canvasRecording);
    ASSERT_TRUE(outputs->replay().format().has_value());
    EXPECT_EQ(outputs->replay().seconds(), 30);  // "not above 0" keeps 30 seconds
    EXPECT_EQ(outputs->replay().format()->bitrate, 6'000'000);

    outputs->beginRecording();
    outputs->stopRecording();
    ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::idle; }));
    EXPECT_TRUE(outputs->mixTapInstalled()) << "the replay buffer still needs the sound";

    UserDefaults::standard().set("korvessa.replay.on", false);
    // The changed setting takes effect through this call, which drops both the tap and the
    // recording frames of the canvas now that nothing uses them.
    outputs->syncReplay();
    EXPECT_FALSE(outputs->mixTapInstalled());
    EXPECT_FALSE(canvasRecording);
    outputs->saveReplay();
    EXPECT_EQ(lastStatus(), "Turn on Replay in Settings › Recording first.");
}

// Follows the same phases as seen by the attached view: the buttons pressed, the badge and its
// pulse, the clock's colour and the saving flag.
TEST_F(RecordingSession, TransportMetersAndBadgeFollowThePhase) {
    using Output = TransportView::Output;
    using Role = TransportButton::Role;
    auto view = std::make_shared<RecordingTransportView>();
    outputs->attachView(view);

    outputs->startRecording();
    ASSERT_EQ(phase, RecordPhase::recording);
    EXPECT_EQ(view->phases.back(), RecordPhase::recording);
    EXPECT_EQ(view->pressed, std::vector<Role> {Role::record});
    // Asserted first because the badge is optional and the lines below dereference it.
    ASSERT_TRUE(view->badges[Output::record]);
    EXPECT_EQ(view->badges[Output::record]->text, "REC 00:00:00");
    EXPECT_TRUE(view->badges[Output::record]->pulsing);
    EXPECT_EQ(view->meters[Output::record].clock, "00:00:00");
    EXPECT_EQ(view->meters[Output::record].clockColour, SystemColors::label());

    feed(5);
    outputs->pauseRecording();
    EXPECT_EQ(view->phases.back(), RecordPhase::paused);
    EXPECT_EQ(view->pressed.back(), Role::pause);
    // Runs the meter tick by hand, so the paused text is checked without waiting for a timer.
    outputs->refreshRecordMeter();
    ASSERT_TRUE(view->badges[Output::record]);
    EXPECT_EQ(view->badges[Output::record]->text.rfind("PAUSED 00:00:00", 0), 0u) << view->badges[Output::record]->text;
    EXPECT_FALSE(view->badges[Output::record]->pulsing);
    EXPECT_EQ(view->meters[Output::record].detail.rfind("Paused · ", 0), 0u) << view->meters[Output::record].detail;
    EXPECT_EQ(view->meters[Output::record].clockColour, SystemColors::orange());

    outputs->stopRecording();
    EXPECT_EQ(view->saving, std::vector<bool> {true});
    ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::idle; }));
    // Compares the whole history, so a saving flag reported twice or in the wrong order fails as
    // well.
    EXPECT_EQ(view->saving, (std::vector<bool> {true, false}));
    EXPECT_EQ(view->phases.back(), RecordPhase::idle);
    EXPECT_FALSE(view->badges[Output::record]);
}

// Starves the writer for a few meter seconds, then feeds it fully. The meter must show the trouble
// while it lasts and drop it afterwards, while the status line mentions it a single time.
TEST_F(RecordingSession, ARecordingThatCannotKeepUpSaysSoPlainlyWhileItLasts) {
    using Output = TransportView::Output;
    auto view = std::make_shared<RecordingTransportView>();
    outputs->attachView(view);
    outputs->startRecording();
    ASSERT_EQ(phase, RecordPhase::recording);
    // An index, not an iterator: the list keeps growing during the test, and an iterator could be
    // invalidated by that.
    const std::size_t before = statuses.size();
    auto meter = [&] { return view->meters[Output::record]; };
    // Half the program's frames reach the writer, each meter second.
    for (int second = 0; second < 4; ++second) {
        // At 30 fps this feeds 15 frames with a step of 2, so they span 30 frame times, a full
        // second of the program.
        feed(format.fps / 2, 2);
        outputs->refreshRecordMeter();
    }
    EXPECT_EQ(meter().detail.rfind("Too busy · ", 0), 0u) << meter().detail;
    int kept = 0, offered = 0;
    // Cuts off the words before the first digit, leaving text such as "15 of 30 fps" for sscanf,
    // which must then fill both numbers.
    const std::string figures = meter().detail.substr(meter().detail.find_first_of("0123456789"));
    ASSERT_EQ(std::sscanf(figures.c_str(), "%d of %d fps", &kept, &offered), 2) << meter().detail;
    // A margin of 3 frames is left on both figures because the real writer's timing is part of the
    // measurement.
    EXPECT_NEAR(kept, format.fps / 2, 3);
    EXPECT_NEAR(offered, format.fps, 3);
    EXPECT_EQ(meter().detailColour, SystemColors::orange());
    EXPECT_NE(meter().tip.find("The recording cannot keep up"), std::string::npos) << meter().tip;
    const auto said = [&] {
        return std::count_if(statuses.begin() + static_cast<std::ptrdiff_t>(before), statuses.end(),
                             [](const std::string& s) { return s.rfind("The recording cannot keep up: it keeps ", 0) == 0; });
    };
    EXPECT_EQ(said(), 1) << "said once, not at every meter second";

    // Keeping up again, the meter goes back to its size and count.
    for (int second = 0; second < 6; ++second) {
        // Six full seconds push the starved ones out of the stretch that the pace is judged on.
        feed(format.fps);
        outputs->refreshRecordMeter();
    }
    EXPECT_EQ(meter().detail.find("Too busy"), std::string::npos) << meter().detail;
    EXPECT_NE(meter().detail.find("dropped"), std::string::npos) << meter().detail;
    // Recovery adds no second announcement; the count still covers everything since the recording
    // began.
    EXPECT_EQ(said(), 1);
}

TEST(OutputPace, BehindOnlyWhileAPlainShareIsLostOverSeconds) {
    // Readings are running totals, not amounts per second. In "half lost", seconds 1 to 4 add 45
    // kept and 45 dropped; over three seconds that is 15 kept of 30 offered, the expected pair.
    struct Case {
        const char* what;
        std::vector<std::array<double, 3>> readings;  // seconds, kept, dropped
        std::optional<std::pair<int, int>> behind;
    };
    // The other rows mark the limits. Losses across one second are too short to judge, 1 frame in
    // 30 is too few, and 20 dropped frames that no longer grow are past. When the seconds fall
    // from 12 back to 1, a new recording has begun and the old losses must not count.
    const std::vector<Case> cases {
        {"one reading", {{1, 30, 0}}, std::nullopt},
        {"keeping up", {{1, 30, 0}, {2, 60, 0}, {3, 90, 0}, {4, 120, 0}}, std::nullopt},
        {"too short to tell", {{1, 15, 15}, {2, 30, 30}}, std::nullopt},
        {"half lost", {{1, 15, 15}, {2, 30, 30}, {3, 45, 45}, {4, 60, 60}}, std::pair {15, 30}},
        {"a hiccup long ago", {{1, 10, 20}, {2, 40, 20}, {3, 70, 20}, {4, 100, 20}, {5, 130, 20}, {6, 160, 20}, {7, 190, 20}},
         std::nullopt},
        {"a few lost", {{1, 29, 1}, {2, 58, 2}, {3, 87, 3}, {4, 116, 4}}, std::nullopt},
        {"a new recording", {{10, 150, 150}, {11, 165, 165}, {12, 180, 180}, {1, 30, 0}, {2, 60, 0}, {3, 90, 0}, {4, 120, 0}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        OutputPace pace;
        for (const auto& r : c.readings) pace.note(r[0], static_cast<int>(r[1]), static_cast<int>(r[2]));
        const auto behind = pace.behind();
        // Both sides must agree on having a value before the comparison dereferences the expected
        // one.
        ASSERT_EQ(behind.has_value(), c.behind.has_value()) << c.what;
        if (behind) {
            EXPECT_EQ(std::pair(behind->kept, behind->offered), *c.behind) << c.what;
        }
    }
}

// Uses a real compositor in place of fed frames, to show that its NV12 copy is switched on by a
// recording and costs nothing before.
TEST_F(RecordingSession, CompositorFramesReachTheMovieOnlyWhileRecording) {
    GPUCanvas probeCanvas;
    // Tries to set up a canvas first, so a machine without the needed OpenGL skips the test
    // instead of failing it.
    if (auto prepared = probeCanvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    // The frame bus file goes into a temporary folder, which keeps the test away from a bus in use
    // elsewhere.
    auto compositor = ShowCompositor::create(false, FrameBus::Channel::main, nullptr, makeTempDir("bus") / FrameBus::busFileName);
    compositor->gather = [] { return ShowJob {}; };
    outputs->attachCompositors(compositor, nullptr);
    compositor->start(format.width, format.height, format.fps);
    settleFor(300ms);
    EXPECT_EQ(compositor->gpu().recordSize(), (std::pair<int, int> {0, 0})) << "no NV12 copy while nothing records";

    outputs->beginRecording();
    ASSERT_EQ(phase, RecordPhase::recording);
    EXPECT_EQ(compositor->gpu().recordSize(), (std::pair<int, int> {format.width, format.height}));
    // Nothing is fed here: the frames come at the compositor's own pace, hence the longer limit.
    ASSERT_TRUE(settleUntil([this] { return recorder.snapshot().frames >= 20; }, 10s));
    outputs->stopRecording();
    ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::idle; }));
    compositor->stop();
    EXPECT_EQ(lastStatus().rfind("Saved ", 0), 0u) << lastStatus();
    const auto info = probe(*reloaded.back());
    const auto* video = stream(info, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ((*video)["width"], format.width);
    EXPECT_EQ((*video)["height"], format.height);
}

TEST(RecordingQuality, BitrateTable) {
    // The rows sit on both sides of the limits. At 50 fps, width 1899 gets 3, 4, 6 and width 1900
    // gets 5, 8, 12; 2499 and 3799 still belong to the tier below the next. 50 fps is rated like
    // 60, and 25 like 30.
    struct Case {
        int width, fps, low, medium, high;
    } cases[] = {
        {1920, 30, 4, 6, 8},    {1920, 60, 5, 8, 12},   {2560, 30, 4, 6, 8},   {2560, 60, 10, 16, 24},
        {3840, 30, 20, 35, 45}, {3840, 60, 35, 53, 68}, {1280, 30, 3, 4, 6},   {1280, 60, 3, 4, 6},
        {1899, 50, 3, 4, 6},    {1900, 50, 5, 8, 12},   {2499, 25, 4, 6, 8},   {3799, 50, 10, 16, 24},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingQuality::bitrate("low", c.width, c.fps), c.low) << c.width << "@" << c.fps;
        EXPECT_EQ(RecordingQuality::bitrate("medium", c.width, c.fps), c.medium) << c.width << "@" << c.fps;
        EXPECT_EQ(RecordingQuality::bitrate("high", c.width, c.fps), c.high) << c.width << "@" << c.fps;
        EXPECT_EQ(RecordingQuality::bitrate("ultra", c.width, c.fps), c.high) << "an unknown tier is high";
    }
    EXPECT_EQ(RecordingQuality::fileBitrate(3, true), 2);
    // Both reduced results fit six tenths rounded to the nearest whole number: 3 gives 1.8, so 2,
    // and 68 gives 40.8, so 41. Without the flag the rate passes through unchanged.
    EXPECT_EQ(RecordingQuality::fileBitrate(68, true), 41);
    EXPECT_EQ(RecordingQuality::fileBitrate(8, false), 8);
    // 60 seconds at 8 megabits are 60,000,000 bytes. The flag adds 192,000 bits a second, another
    // 1,440,000 bytes.
    EXPECT_EQ(RecordingQuality::recordBytes(60, 8, true), 61'440'000);
    EXPECT_EQ(RecordingQuality::sizeText(61'440'000), "61.4 MB");
    // Sizes count in decimal units: 60 seconds at 6 megabits are 45,000,000 bytes, shown as 45 MB.
    // One decimal is kept when needed and a trailing ".0" is left out.
    EXPECT_EQ(RecordingQuality::sizeText(RecordingQuality::recordBytes(60, 6, false)), "45 MB");
    EXPECT_EQ(RecordingQuality::sizeText(RecordingQuality::recordBytes(3600, 8, false)), "3.6 GB");
    EXPECT_EQ(RecordingQuality::sizeText(2'000'000'000), "2 GB");
    EXPECT_EQ(RecordingQuality::sizeText(RecordingQuality::recordBytes(3600, 6, false)), "2.7 GB");
}

} // namespace
} // namespace korvessa
