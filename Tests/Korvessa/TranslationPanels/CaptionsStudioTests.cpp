// Live captions in the whole studio: read-aloud speech played into the private microphone the
// desk uses, captions switched on by Ctrl+Alt+C through XTEST, the card in the virtual camera
// with its Apertium line, gone 3.5 s after the speech, and SubRip files beside the recording.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/TranslationPanels/CaptionsControl.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// Drives a launched studio end to end and judges it by what comes out: pixels read back from the
// virtual camera, widgets of the settings window and files in the recording folder. Each fixture
// prepares devices and stored defaults in beforeLaunch, since the studio reads them as it starts;
// the tests then act through keys, clicks or the delegate and poll with settleUntil.
// CaptionsStudio supplies the clip player and the frame reader, and CaptionsAtDefaults inherits
// both. Speech takes one path: this file is converted, played into the test microphone,
// recognised, drawn as a card and written as subtitles.
const std::filesystem::path clip = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";
// Length of the clip, used to bound how late a subtitle cue may end.
constexpr double clipSeconds = 7.1;
// The camera is started at this size and its raw frames are cut up by it, so both uses must agree:
// one frame is 640 * 360 * 4 = 921600 bytes.
constexpr int width = 640, height = 360;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Near-white pixels in the band where the card stands (above 7 % from the bottom), the most in
// any of the frames read.
int brightInCardBand(const std::string& frames) {
    // Four bytes per pixel, widened before multiplying. Less than one whole frame gives -1, which
    // the caller can tell from 0, a frame without bright pixels.
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    if (frames.size() < size) return -1;
    int most = 0;
    // Steps a whole frame at a time; a partial frame at the end of the file is left out. Taking
    // the maximum means one frame showing the card is enough, even if others were read before it
    // appeared.
    for (std::size_t at = 0; at + size <= frames.size(); at += size) {
        const auto* pixels = reinterpret_cast<const unsigned char*>(frames.data() + at);
        int bright = 0;
        // At 640 x 360 the band is rows 180 to 334 and columns 80 to 559: 360 * 7 / 100 is 25 in
        // whole numbers, and 360 - 25 = 335 is the excluded end. Rows count from the top here.
        for (int y = height / 2; y < height - height * 7 / 100; ++y)
            for (int x = width / 8; x < width * 7 / 8; ++x) {
                const unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
                // The three colour bytes must all pass, so their order does not matter; the fourth
                // byte is ignored.
                if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++bright;
            }
        most = std::max(most, bright);
    }
    return most;
}

class CaptionsStudio : public test::StudioFixture {
protected:
    // The microphone and the default source must exist before launch for the desk to take them.
    // The ASSERT lines return from this method alone, so a failed step skips the settings after
    // it.
    void beforeLaunch() override {
        const std::string error = startVirtualCamera(width, height);
        ASSERT_TRUE(error.empty()) << error;
        // A null sink with a source's media class has input ports to play into and shows up as a
        // microphone. The linger property keeps the node alive after pw-cli, which created it, has
        // exited.
        const std::string props = "{ factory.name=support.null-audio-sink node.name=test-mic node.description=\"Test "
                                  "Microphone\" media.class=Audio/Source/Virtual object.linger=true audio.position=[FL FR] }";
        ASSERT_EQ(pipewire->tool({"pw-cli", "create-node", "adapter", props}), 0);
        ASSERT_EQ(pipewire->tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.source",
                                  "{ \"name\": \"test-mic\" }", "Spa:String:JSON"}),
                  0);
        auto& defaults = UserDefaults::standard();
        folder = test::makeTempDir("captions-recordings");
        defaults.set("korvessa.record.folder", folder.string());
        defaults.set("korvessa.record.countdown", false);
        defaults.set("korvessa.record.quality", "low");
        defaults.set("korvessa.captions.on", false);
        defaults.set("korvessa.captions.language", "en-US");
        // The empty code stands for the spoken line, so the card carries the English original with
        // Spanish under it.
        defaults.set("korvessa.captions.screen", nlohmann::json::array({"", "es"}));
        defaults.set("korvessa.captions.srtLanguages", nlohmann::json::array({"es"}));
    }

    // The clip at the desk's rate, played into the microphone's input ports.
    std::unique_ptr<ChildProcess> playClip() {
        // Returns null when the conversion fails, because a method with a return value cannot use
        // ASSERT; callers assert on the pointer instead.
        const auto wav = test::makeTempDir("clip") / "clip.wav";
        const auto converted = ChildProcess::run({"ffmpeg", "-v", "error", "-i", clip.string(), "-ar", "48000", "-ac", "2", wav.string()});
        if (!converted || converted->status != 0) return nullptr;
        // With autoconnect off the player is not routed to any other device; the sound reaches the
        // microphone only through the links made below.
        auto player = pipewire->spawn({"pw-play", "-P", "{ node.name = clip-voice node.autoconnect = false }", wav.string()});
        for (const char* channel : {"FL", "FR"}) {
            const std::string out = std::string("clip-voice:output_") + channel, in = std::string("test-mic:input_") + channel;
            // The player's ports appear some time after the process starts, so pw-link is tried
            // again until it succeeds or 5 s pass.
            settleUntil([&] { return pipewire->tool({"pw-link", out, in}) == 0; }, 5s);
        }
        return player;
    }

    std::string cameraFrames() {
        const auto file = test::makeTempDir("camera") / "frames.bgra";
        auto reader = readVirtualCamera(30, file);
        if (!reader) return {};
        // Waits for the reader to end by itself, up to 20 s, and stops it before the file is read.
        settleUntil([&] { return reader->tryWait().has_value(); }, 20s);
        reader->stop();
        // For looking at the pictures by hand: the variable is a path prefix and the counter is
        // appended, so /tmp/f gives /tmp/f1, /tmp/f2 and so on. GoogleTest builds a new fixture
        // for each test, so the count starts again at 1.
        if (const char* keep = std::getenv("CAPTIONS_KEEP_FRAMES")) std::filesystem::copy_file(file, std::string(keep) + std::to_string(++kept), std::filesystem::copy_options::overwrite_existing);
        return readFile(file);
    }

    std::filesystem::path folder;
    int kept = 0;
};

TEST_F(CaptionsStudio, SpeechIsCaptionedOnTheCameraAndBesideTheRecording) {
    if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is missing";
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    AudioDesk& desk = *studio().audio().desk();
    // Speech played before the desk has opened this device would be lost, so the test goes on only
    // once it runs and is the right one.
    ASSERT_TRUE(settleUntil([&] { return desk.microphoneRunning() && desk.uidOf(desk.micDevice()) == "test-mic"; }, 20s))
        << "the desk did not take the private microphone";

    const std::string display = std::getenv("DISPLAY");
    ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool key ctrl+alt+c >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(settleUntil([&] { return studio().translation().captions()->engine().isOn(); }, 60s)) << "captions did not start";
    EXPECT_TRUE(UserDefaults::standard().boolValue("korvessa.captions.on"));
    // The picture may hold near-white pixels of its own. This count, taken before any speech, is
    // the baseline for the later comparison.
    const int before = brightInCardBand(cameraFrames());
    ASSERT_GE(before, 0) << "the virtual camera gave no frame";

    OutputControl& outputs = *studio().outputs().control();
    outputs.beginRecording();
    // A first recorded frame shows that the recording is under way, so the seconds read below can
    // be compared with the cue times.
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recorder().snapshot().frames > 0; }, 30s));
    auto player = playClip();
    ASSERT_TRUE(player);
    // The clip sounds from its links on, made just before.
    const double spokenAt = studio().outputs().recorder().snapshot().seconds;

    // The spoken line, then its Spanish line under it.
    ASSERT_TRUE(settleUntil([&] {
        // The translation can arrive after the original, so both are awaited before the card is
        // measured.
        auto line = studio().translation().captions()->line();
        return line && line->original && !line->original->empty() && !line->translations.empty();
    }, 60s)) << "no spoken line with its translation";
    const auto job = studio().program().wiring()->compositeJob();
    ASSERT_TRUE(job.caption);
    // 7 % of 360 is 25.2, hence 25 with a tolerance of 1.
    EXPECT_NEAR(job.caption->rect.y, 25, 1) << "7 % of the height above the bottom, y upward";
    const int during = brightInCardBand(cameraFrames());
    EXPECT_GT(during, before + 30) << "the card's text did not reach the virtual camera";

    settleUntil([&] { return player->tryWait().has_value(); }, 30s);
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(settleUntil([&] { return !studio().translation().captions()->line(); }, 30s)) << "the card never left";
    // The clock starts at the player's exit, which can come after the last spoken word, so the
    // bound is a second below the full linger time.
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 2500ms) << "the card lingers 3.5 s after the last words";
    // A loaded machine may still be decoding the clip's end: the card may come back once.
    auto quietSince = std::chrono::steady_clock::now();
    // Each sighting of a line restarts the clock, so this passes only after more than 4 s on end
    // without a card.
    ASSERT_TRUE(settleUntil([&] {
        if (studio().translation().captions()->line()) quietSince = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - quietSince > 4s;
    }, 60s));
    const int after = brightInCardBand(cameraFrames());
    EXPECT_LT(after, during);

    outputs.stopRecording();
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recordPhase() == RecordPhase::idle; }, 30s));
    const auto movie = folder / outputs.recordFileName();
    const auto stem = movie.parent_path() / movie.stem();
    // The subtitle files are awaited separately from the recorder's idle phase. They share the
    // movie's name without its extension: show.mov would give show.en.srt and show.es.srt.
    ASSERT_TRUE(settleUntil([&] {
        return std::filesystem::exists(stem.string() + ".en.srt") && std::filesystem::exists(stem.string() + ".es.srt");
    }, 60s)) << stem;
    const std::string english = readFile(stem.string() + ".en.srt");
    // On a loaded machine the words vary; some of the clip's are always heard ("mr" is how the
    // recogniser writes "mister").
    std::set<std::string> heardWords;
    {
        // Splits at white space only, so a word counts when it stands exactly as listed, in lower
        // case and without punctuation. The set makes repeats count once.
        std::istringstream words(english);
        for (std::string w; words >> w;) heardWords.insert(w);
    }
    int known = 0;
    for (const char* word : {"mr", "mister", "john", "dashwood", "then", "leisure", "consider", "how", "much", "there", "might",
                             "prudently", "his", "power", "for", "them"})
        known += heardWords.count(word);
    EXPECT_GE(known, 2) << english;
    const std::regex stampLine(R"((\d\d):(\d\d):(\d\d),(\d\d\d) --> (\d\d):(\d\d):(\d\d),(\d\d\d))");
    int cues = 0;
    for (auto it = std::sregex_iterator(english.begin(), english.end(), stampLine); it != std::sregex_iterator(); ++it) {
        // Groups 1 to 4 are a cue's start and 5 to 8 its end, so i is 1 or 5. For example
        // 01:02:03,500 becomes 3600 + 120 + 3 + 0.5 = 3723.5.
        auto seconds = [&](int i) {
            return std::stoi((*it)[i]) * 3600 + std::stoi((*it)[i + 1]) * 60 + std::stoi((*it)[i + 2]) + std::stoi((*it)[i + 3]) / 1000.0;
        };
        // The start was noted only after both links were made, so a cue may begin up to a second
        // earlier.
        EXPECT_GE(seconds(1), spokenAt - 1.0) << english;
        // The latest end allowed is the clip's length plus the linger time: 7.1 + 3.5 = 10.6 s
        // after the start.
        EXPECT_LE(seconds(5), spokenAt + clipSeconds + 3.5) << english;
        ++cues;
    }
    // Without this, an empty file would pass, as the loop would check nothing and the Spanish
    // count would match at zero.
    EXPECT_GE(cues, 1);
    const std::string spanish = readFile(stem.string() + ".es.srt");
    // Each stamp line has one arrow and so one '>', which makes this count the number of Spanish
    // cues.
    EXPECT_EQ(std::count(spanish.begin(), spanish.end(), '>'), cues) << spanish;
}

// At the defaults the spoken language is Turkish, which this machine cannot hear: Settings >
// Translation says so beside the captions switch and offers English; ticking the switch turns
// captions off again, and the offer turns them on in English, where the clip is heard.
class CaptionsAtDefaults : public CaptionsStudio {
protected:
    // Replaces the inherited setup without calling it, so no caption settings are stored. Removing
    // the keys makes the studio fall back on its built-in choices, which the test confirms as
    // tr-TR.
    void beforeLaunch() override {
        for (const char* key : {"korvessa.captions.on", "korvessa.captions.language", "korvessa.translate.you"})
            UserDefaults::standard().remove(key);
        const std::string error = startVirtualCamera(width, height);
        ASSERT_TRUE(error.empty()) << error;
        const std::string props = "{ factory.name=support.null-audio-sink node.name=test-mic node.description=\"Test "
                                  "Microphone\" media.class=Audio/Source/Virtual object.linger=true audio.position=[FL FR] }";
        ASSERT_EQ(pipewire->tool({"pw-cli", "create-node", "adapter", props}), 0);
        ASSERT_EQ(pipewire->tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.source",
                                  "{ \"name\": \"test-mic\" }", "Spa:String:JSON"}),
                  0);
    }
};

TEST_F(CaptionsAtDefaults, ALanguageWithoutARecogniserIsSaidWhereCaptionsTurnOnAndEnglishIsOffered) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    ASSERT_EQ(LiveCaptions::language(UserDefaults::standard()), "tr-TR");
    AudioDesk& desk = *studio().audio().desk();
    ASSERT_TRUE(settleUntil([&] { return desk.microphoneRunning() && desk.uidOf(desk.micDevice()) == "test-mic"; }, 20s));
    delegate->openSettings();
    auto* settings = dynamic_cast<SettingsWindow*>(studio().settings().window());
    ASSERT_NE(settings, nullptr);
    settings->showPage(SettingsWindow::translation);
    auto* box = settings->findChild<QCheckBox*>("korvessa.captions.on");
    auto* missing = settings->findChild<QWidget*>("captions.noRecogniser");
    auto* said = settings->findChild<QLabel*>("captions.noRecogniser.text");
    auto* english = settings->findChild<QPushButton*>("captions.use.en-US");
    // Widgets are looked up by object name, and a lookup gives null if a name changes; all four
    // are checked here before use.
    ASSERT_TRUE(box && missing && said && english);
    EXPECT_TRUE(missing->isVisible());
    EXPECT_NE(said->text().indexOf("Turkish"), -1) << said->text().toStdString();
    EXPECT_NE(english->text().indexOf("English"), -1) << english->text().toStdString();
    EXPECT_EQ(settings->findChildren<QPushButton*>(QRegularExpression("^captions\\.use\\.")).size(), 1)
        << "only languages with a recogniser are offered";

    box->click();
    // Both the stored value and the box must go back, so that the page does not show a state the
    // engine is not in.
    ASSERT_TRUE(settleUntil([&] { return !UserDefaults::standard().boolValue("korvessa.captions.on", false) && !box->isChecked(); }, 30s))
        << "captions stayed on without a recogniser";
    EXPECT_FALSE(studio().translation().captions()->engine().isOn());
    EXPECT_TRUE(missing->isVisible());

    english->click();
    ASSERT_TRUE(settleUntil([&] { return studio().translation().captions()->engine().isOn(); }, 60s)) << "English did not start";
    EXPECT_EQ(LiveCaptions::language(UserDefaults::standard()), "en-US");
    // The notice depends on the chosen language and must go once English is picked, while the box
    // follows the engine back on.
    EXPECT_TRUE(settleUntil([&] { return box->isChecked() && !missing->isVisible(); }, 10s));
    auto player = playClip();
    ASSERT_TRUE(player);
    EXPECT_TRUE(settleUntil([&] {
        auto line = studio().translation().captions()->line();
        return line && line->original && !line->original->empty();
    }, 60s)) << "the clip was not heard";
    settleUntil([&] { return player->tryWait().has_value(); }, 30s);
    settings->close();
}

// Captions left on start with the studio and stop when it quits.
class CaptionsAtLaunch : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        UserDefaults::standard().set("korvessa.captions.language", "en-US");
        UserDefaults::standard().set("korvessa.captions.on", true);
    }
};

TEST_F(CaptionsAtLaunch, CaptionsLeftOnStartAtLaunchAndStopAtQuit) {
    ASSERT_TRUE(settleUntil([&] { return studio().translation().captions()->engine().isOn(); }, 60s));
    // Called directly to play the quit. The engine is checked on the next line without waiting, so
    // it must have stopped by the time this call returns.
    delegate->applicationWillTerminate();
    EXPECT_FALSE(studio().translation().captions()->engine().isOn());
    EXPECT_TRUE(UserDefaults::standard().boolValue("korvessa.captions.on")) << "the choice is kept for the next launch";
}

// Settings > Translation shows the captions as they run: opened once, closed, captions switched
// on with Ctrl+Alt+C and English picked in the Scenes menu; opened again, the box is ticked and
// the spoken language English, and switched off again the box follows.
class CaptionsInSettings : public test::StudioFixture {
protected:
    void beforeLaunch() override { UserDefaults::standard().set("korvessa.translate.you", "en"); }
};

TEST_F(CaptionsInSettings, TheTranslationPageShowsTheCaptionsSwitchAndLanguageAsTheyRun) {
    if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is missing";
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    delegate->openSettings();
    auto* settings = dynamic_cast<SettingsWindow*>(studio().settings().window());
    ASSERT_NE(settings, nullptr);
    settings->showPage(SettingsWindow::translation);
    auto* box = settings->findChild<QCheckBox*>("korvessa.captions.on");
    auto* spoken = settings->findChild<QComboBox*>("korvessa.captions.language");
    ASSERT_TRUE(box && spoken);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(spoken->currentData().toString().toStdString(), LiveCaptions::language(UserDefaults::standard()));
    // The same window and widget pointers are used again below, so closing must hide the window
    // and not delete it.
    settings->close();

    const std::string display = std::getenv("DISPLAY");
    ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool key ctrl+alt+c >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(settleUntil([&] { return studio().translation().captions()->isOn(); }, 30s)) << "captions did not start";
    // Changes the language while the page is closed, so the reopened page has to read it afresh.
    studio().translation().captions()->pickLanguage("en-US");
    delegate->openSettings();
    settings->showPage(SettingsWindow::translation);
    EXPECT_TRUE(settleUntil([&] { return box->isChecked(); }, 10s)) << "the box is unticked while captions run";
    EXPECT_TRUE(settleUntil([&] { return spoken->currentData().toString() == "en-US"; }, 10s))
        << "the spoken language shows " << spoken->currentText().toStdString();

    // This time the page is open while the shortcut switches captions off, so the box must follow
    // without being reopened.
    ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool key ctrl+alt+c >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(settleUntil([&] { return !studio().translation().captions()->isOn(); }, 30s));
    EXPECT_TRUE(settleUntil([&] { return !box->isChecked(); }, 10s)) << "the box stays ticked with captions off";
    settings->close();
}

} // namespace
} // namespace korvessa
