#include "KorvessaCore/Recording/IsolatedRecording.hpp"
#include "KorvessaCore/Recording/TestMedia.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

std::string readText(const std::filesystem::path& file) {
    std::string text;
    Paths::readFile(file, text);
    return text;
}

std::string run(const std::vector<std::string>& argv, int* status = nullptr) {
    auto result = ChildProcess::run(argv);
    if (status) *status = result ? result->status : -1;
    return result ? result->out : std::string();
}

std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Times, time codes and the folder's own path are what a real session makes differently from
// run to run; everything else follows the document templates exactly.
std::string shape(std::string text, const std::filesystem::path& folder) {
    const std::string url = IsolatedEdit::fileURL(folder);
    for (std::size_t at; (at = text.find(url)) != std::string::npos;) text.replace(at, url.size(), "@FOLDER@");
    text = std::regex_replace(text, std::regex(" (duration|offset|start)=\"(0s|\\d+/\\d+s)\""), " $1=\"@T@\"");
    text = std::regex_replace(text, std::regex("\\d\\d:\\d\\d:\\d\\d:\\d\\d"), "@TC@");
    text = std::regex_replace(text, std::regex("\"(duration|offset|time)\": [0-9]+\\.[0-9]+(e-?[0-9]+)?"), "\"$1\": @N@");
    text = std::regex_replace(text, std::regex("\"started\": \"[0-9T:Z-]+\""), "\"started\": \"@DATE@\"");
    return text;
}

class IsolatedRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffprobe", "soxi", "xmllint"})
            if (!test::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
        DispatchQueue::main();
        folder = test::makeTempDir("iso") / "Korvessa 2024-05-01 10-15-30 ISO";
        iso.setSoftwarePreset("ultrafast");
    }

    void begin() { iso.start(folder, "Korvessa 2024-05-01 10-15-30.mov", 30, 1280, 720, false); }

    int finish() {
        std::optional<int> kept;
        iso.stop([&](int count) { kept = count; });
        EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return kept.has_value(); }, 30s));
        return kept.value_or(-1);
    }

    // One program job every 33 ms with three 10 ms mix steps, as the wiring and the desk hand
    // them over; `step` decides what each job offers.
    void feed(double seconds, const std::function<void(double elapsed, std::vector<IsolatedRecording::Source>&,
                                                       IsolatedRecording::SoundBlocks&)>& step) {
        const auto begin = std::chrono::steady_clock::now();
        const double beginHost = HostClock::nowSeconds();
        double fed = 0;
        IsolatedRecording::SoundBlocks blocks;
        // 10 ms mix steps keep pace with the clock, as the microphone drives them.
        auto soundUpTo = [&](double until) {
            for (; !blocks.empty() && fed < until * 48000; fed += 480) {
                IsolatedRecording::SoundBlocks stepBlocks;
                for (const auto& [bus, kind] : blocks)
                    stepBlocks[bus] = kind.empty() ? std::vector<float>(960, 0.0f) : test::tone(480, 440, phase);
                iso.appendSound(stepBlocks, beginHost + fed / 48000);
            }
        };
        for (;;) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            if (elapsed >= seconds) break;
            std::vector<IsolatedRecording::Source> sources;
            blocks.clear();
            step(elapsed, sources, blocks);
            iso.capture(sources);
            soundUpTo(elapsed);
            DispatchQueue::main().drain();
            std::this_thread::sleep_for(33ms);
            ++index;
        }
        // The whole stretch has sound however late the last turn ran on a busy machine.
        soundUpTo(seconds);
    }

    IsolatedRecording::Source camera() { return {"cam1", "Camera 1", "camera", test::makeFrame(160, 90, index)}; }

    std::filesystem::path folder;
    IsolatedRecording iso;
    int index = 0;
    double phase = 0;
};

// Blocks marked empty stand for a silent bus; any other marks a bus with sound.
const std::vector<float> silent;
const std::vector<float> sound {1};

TEST_F(IsolatedRecordingTest, RecordsEverySourceAndBusWithManifestAndEditLists) {
    begin();
    ASSERT_TRUE(iso.isOpen());
    feed(1.5, [&](double t, auto& sources, auto& blocks) {
        sources.push_back(camera());
        if (t > 0.35) sources.push_back({"scr1", "Screen", "screen", test::makeFrame(96, 64, index, PixelFormat::bgra)});
        iso.noteAir(t < 0.6 ? "cam1" : t < 1.0 ? "scr1" : "cam1", t < 1.0 ? "Intro" : "Talk", HostClock::nowSeconds());
        blocks[KorvessaAudioBus::mic] = sound;
        blocks[KorvessaAudioBus::desktop] = t < 0.5 ? silent : sound;  // starts late: leading silence
        blocks[KorvessaAudioBus::media] = silent;                       // never sounds: no file
        blocks[KorvessaAudioBus::camera2] = sound;
    });
    EXPECT_EQ(finish(), 5);
    EXPECT_FALSE(iso.isOpen());

    EXPECT_EQ(filesIn(folder), (std::set<std::string> {"Camera 1.mov", "Camera 2 audio.wav", "Desktop.wav", "Edit.edl",
                                                       "Edit.fcpxml", "Mic.wav", "Screen.mov", "session.json"}));
    // The folder and every file in it are the user's alone.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    for (const auto& name : filesIn(folder))
        EXPECT_EQ(std::filesystem::status(folder / name).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << name;

    // Every WAV file: 24-bit stereo 48 kHz, all of one length, as long as the manifest says.
    const auto manifest = nlohmann::json::parse(readText(folder / "session.json"));
    std::set<std::string> lengths;
    for (const auto& wav : {"Mic.wav", "Desktop.wav", "Camera 2 audio.wav"}) {
        const auto file = (folder / wav).string();
        EXPECT_EQ(run({"soxi", "-b", file}), "24\n") << wav;
        EXPECT_EQ(run({"soxi", "-r", file}), "48000\n") << wav;
        EXPECT_EQ(run({"soxi", "-c", file}), "2\n") << wav;
        lengths.insert(run({"soxi", "-s", file}));
        const auto streams = test::probe(file)["streams"];
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0]["codec_name"], "pcm_s24le");
    }
    ASSERT_EQ(lengths.size(), 1u);
    const double seconds = std::stod(*lengths.begin()) / 48000.0;
    EXPECT_GT(seconds, 1.2);
    for (const auto& wav : manifest["audio"]) EXPECT_NEAR(wav["duration"].get<double>(), seconds, 0.001);

    // Each source movie holds its own full frame and no sound.
    const auto cam = test::probe(folder / "Camera 1.mov")["streams"];
    ASSERT_EQ(cam.size(), 1u);
    EXPECT_EQ(cam[0]["width"], 160);
    EXPECT_EQ(cam[0]["height"], 90);
    const auto screen = test::probe(folder / "Screen.mov")["streams"];
    ASSERT_EQ(screen.size(), 1u);
    EXPECT_EQ(screen[0]["width"], 96);
    ASSERT_EQ(manifest["video"].size(), 2u);
    EXPECT_GT(manifest["video"][1]["offset"].get<double>(), 0.3);  // the screen went live late

    // Repeated notes of one picture and scene log once.
    ASSERT_EQ(manifest["cuts"].size(), 3u);
    EXPECT_EQ(manifest["cuts"][1]["source"], "scr1");
    EXPECT_EQ(manifest["cuts"][2]["scene"], "Talk");

    int status = -1;
    run({"xmllint", "--noout", (folder / "Edit.fcpxml").string()}, &status);
    EXPECT_EQ(status, 0);
    const auto golden = test::sourceDir() / "Tests/KorvessaCore/Recording/Golden";
    EXPECT_EQ(shape(readText(folder / "Edit.fcpxml"), folder), readText(golden / "RecordedSession.fcpxml"));
    EXPECT_EQ(shape(readText(folder / "Edit.edl"), folder), readText(golden / "RecordedSession.edl"));
    EXPECT_EQ(shape(readText(folder / "session.json"), folder), readText(golden / "RecordedSession.json"));
}

TEST_F(IsolatedRecordingTest, PausedTimeIsCutOutOfEveryFileAndTheLog) {
    begin();
    auto step = [&](double, auto& sources, auto& blocks) {
        sources.push_back(camera());
        blocks[KorvessaAudioBus::mic] = sound;
    };
    iso.noteAir("cam1", "One", HostClock::nowSeconds());
    feed(0.4, step);
    iso.pause();
    iso.noteAir("cam1", "During the pause", HostClock::nowSeconds());
    feed(0.6, step);
    iso.resume();
    feed(0.4, step);
    iso.noteAir("cam1", "Two", HostClock::nowSeconds());
    feed(0.1, step);
    EXPECT_EQ(finish(), 2);

    const auto manifest = nlohmann::json::parse(readText(folder / "session.json"));
    ASSERT_EQ(manifest["cuts"].size(), 2u);
    EXPECT_EQ(manifest["cuts"][1]["scene"], "Two");
    EXPECT_NEAR(manifest["cuts"][1]["time"].get<double>(), 0.8, 0.15);
    EXPECT_NEAR(manifest["audio"][0]["duration"].get<double>(), 0.9, 0.15);
    EXPECT_LT(manifest["video"][0]["duration"].get<double>(), 1.05);
}

TEST_F(IsolatedRecordingTest, SoundLandsWhereTheMixClockPutsItNotWhereItsCountWould) {
    // The session's clock starts somewhere within start(): on a busy machine the steps below
    // may begin up to that long after it, and land that much later.
    const double before = HostClock::nowSeconds();
    begin();
    const double origin = HostClock::nowSeconds();
    const double late = origin - before;
    const IsolatedRecording::SoundBlocks step {{KorvessaAudioBus::mic, test::tone(480, 440, phase)}};
    // 100 ms of steps, then steps that come 200 ms late, then one that repeats written time.
    for (int k = 0; k < 10; ++k) iso.appendSound(step, origin + k * 0.01);
    for (int k = 30; k < 40; ++k) iso.appendSound(step, origin + k * 0.01);
    iso.appendSound(step, origin + 0.35);
    EXPECT_EQ(finish(), 1);

    const auto file = (folder / "Mic.wav").string();
    // Where the first step landed (the left channel as floats).
    const std::string raw = run({"sox", file, "-t", "f32", "-", "remix", "1"});
    std::vector<float> left(raw.size() / sizeof(float));
    std::memcpy(left.data(), raw.data(), left.size() * sizeof(float));
    const auto loud = std::find_if(left.begin(), left.end(), [](float v) { return std::fabs(v) > 0.05f; });
    ASSERT_NE(loud, left.end()) << "no sound was written";
    const long lead = static_cast<long>(loud - left.begin());
    EXPECT_LE(lead, std::lround(late * 48000) + 240) << "the first step landed after its time";
    const long frames = std::stol(run({"soxi", "-s", file}));
    EXPECT_NEAR(frames, lead + 40 * 480, 240);
    // sox prints its statistics on stderr.
    auto peak = [&](const char* from, const char* length) {
        auto result = ChildProcess::run({"sox", file, "-n", "trim", from, length, "stat"});
        const std::string text = result ? result->err : "";
        const auto at = text.find("Maximum amplitude:");
        return at == std::string::npos ? -1.0 : std::stod(text.substr(at + 18));
    };
    const auto at = [&](double seconds) { return std::to_string(seconds + static_cast<double>(lead) / 48000); };
    EXPECT_GT(peak(at(0.01).c_str(), "0.08"), 0.1);
    EXPECT_LT(peak(at(0.11).c_str(), "0.18"), 0.001) << "the late steps' gap is silence";
    EXPECT_GT(peak(at(0.31).c_str(), "0.08"), 0.1);
}

TEST_F(IsolatedRecordingTest, TinyFramesWaitAndAnEmptySessionKeepsOnlyItsManifest) {
    begin();
    feed(0.2, [&](double, auto& sources, auto&) { sources.push_back({"cam3", "Camera 3", "camera", test::makeFrame(15, 15, index)}); });
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(filesIn(folder), (std::set<std::string> {"session.json"}));
    EXPECT_EQ(finish(), 0);  // a second stop reports nothing kept

    begin();
    feed(0.5, [&](double t, auto& sources, auto&) {
        sources.push_back({"cam3", "Camera 3", "camera", test::makeFrame(t < 0.2 ? 15 : 32, t < 0.2 ? 15 : 32, index)});
    });
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(std::filesystem::exists(folder / "Camera 3.mov"));
    EXPECT_TRUE(std::filesystem::exists(folder / "Edit.edl"));
}

TEST(IsolatedNaming, NamesAreUniqueWithoutRegardToCaseAndFreeOfSeparators) {
    std::set<std::string> used;
    const std::pair<const char*, const char*> cases[] = {
        {"Camera", "Camera"}, {"Camera", "Camera 2"}, {"CAMERA", "CAMERA 3"}, {"///", "Track"},
        {"", "Track 2"},      {"a:b/../c", "a b .. c"}, {" Guest 1\tAda \n", "Guest 1 Ada"},
    };
    for (const auto& [title, expected] : cases) EXPECT_EQ(IsolatedRecording::uniqueName(title, "mov", used), expected) << title;
    EXPECT_EQ(IsolatedRecording::uniqueName("Camera", "wav", used), "Camera");  // another extension

    EXPECT_EQ(IsolatedRecording::movieBitrate(1920, 1080, 30, false), 9'953'280);
    EXPECT_EQ(IsolatedRecording::movieBitrate(1920, 1080, 30, true), 6'220'800);
    EXPECT_EQ(IsolatedRecording::movieBitrate(640, 480, 30, false), 4'000'000);
    EXPECT_EQ(IsolatedRecording::movieBitrate(3840, 2160, 60, false), 60'000'000);
}

} // namespace
