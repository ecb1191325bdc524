// How long the studio's main thread goes without getting back to its event loop, while a
// display and a movie are on air at 1080p and the soundboard, mixer, settings and cut editor
// windows open and close: the worst stall, the 95th and 99th percentiles and how many passed
// one frame (33 ms), with the CPU the whole studio and its main thread took, for each step. A
// timing program, not a test: it prints its table.
//   bench_main_thread_stalls [--gtest_filter=...]
// The studio runs on Qt's own event loop with its main queue on it, as it does when launched; a
// precise heartbeat timer of 2 ms notes each turn of that loop, and a stall is the time between
// two of its turns.

#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Recordings/RecordingsDesk.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "BenchScene.hpp"
#include "Korvessa/SoundboardWindows/SoundboardDesk.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Qt/MainQueueBridge.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;

fs::path movie(const fs::path& folder, const std::string& name, int seconds) {
    const auto file = folder / name;
    auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=s=1280x720:r=30:d=" + std::to_string(seconds), "-f", "lavfi", "-i",
                                   "sine=f=440:r=48000:d=" + std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                                   "-pix_fmt", "yuv420p", "-g", "60", "-c:a", "aac", "-shortest", file.string()},
                                  {}, 120s);
    return made && made->status == 0 ? file : fs::path();
}

fs::path tone(const fs::path& folder, const std::string& name, int hz, int seconds) {
    const auto file = folder / name;
    auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=f=" + std::to_string(hz) + ":r=48000:d=" + std::to_string(seconds), file.string()},
                                  {}, 60s);
    return made && made->status == 0 ? file : fs::path();
}

class MainThreadStalls : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        folder = test::makeTempDir("stall-bench");
        startVirtualCamera(kWidth, kHeight);
        auto& defaults = UserDefaults::standard();
        FrameBus::store(kWidth, kHeight, 30);
        defaults.set("korvessa.output.preferred", std::to_string(kWidth) + "x" + std::to_string(kHeight));
        bench::saveDisplayAndMovieScene();
        fs::create_directories(folder / "recordings");
        defaults.set("korvessa.record.folder", (folder / "recordings").string());
        defaults.set("korvessa.media.list", nlohmann::json::array());
    }

    struct Step {
        std::string name;
        std::vector<double> gaps;  // ms
        double process = 0, mainThread = 0;  // CPU over the step, in cores
    };

    static double cpuSeconds(int who) {
        rusage usage {};
        ::getrusage(who, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    // Runs the loops for `seconds`, noting every turn of the main thread's event loop.
    void measure(const std::string& name, double seconds, const std::function<void()>& first = {}) {
        steps.push_back({name, {}});
        // For a profile beside it (perf record ... ; perf report --time from,to).
        std::fprintf(stderr, "step \"%s\" from %.3f s (monotonic)\n", name.c_str(),
                     std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
        auto last = Clock::now();
        QTimer heartbeat;
        heartbeat.setInterval(2);
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last).count();
            steps.back().gaps.push_back(gap);
            if (gap > 33.3)
                std::fprintf(stderr, "  stall %.1f ms ending at %.3f s\n", gap,
                             std::chrono::duration<double>(now.time_since_epoch()).count());
            last = now;
        });
        heartbeat.start();
        last = Clock::now();
        const double processBefore = cpuSeconds(RUSAGE_SELF), threadBefore = cpuSeconds(RUSAGE_THREAD);
        const auto began = Clock::now();
        if (first) first();
        // The studio's own loop: Qt's event loop with the main queue on it, as the studio runs.
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        heartbeat.stop();
        const double wall = std::chrono::duration<double>(Clock::now() - began).count();
        steps.back().process = (cpuSeconds(RUSAGE_SELF) - processBefore) / wall;
        steps.back().mainThread = (cpuSeconds(RUSAGE_THREAD) - threadBefore) / wall;
    }

    void report() const {
        std::printf("\n%-28s %8s %8s %8s %8s %8s %8s\n", "step", "worst", "p95", "p99", ">33ms", "cpu", "main");
        for (const auto& step : steps) {
            auto gaps = step.gaps;
            if (gaps.empty()) continue;
            std::sort(gaps.begin(), gaps.end());
            auto at = [&](double q) { return gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(q * gaps.size()))]; };
            const auto over = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 33.3; });
            std::printf("%-28s %8.1f %8.1f %8.1f %8ld %7.0f%% %7.0f%%\n", step.name.c_str(), gaps.back(), at(0.95), at(0.99),
                        static_cast<long>(over), step.process * 100, step.mainThread * 100);
        }
        std::fflush(stdout);
    }

    fs::path folder;
    std::vector<Step> steps;
};

TEST_F(MainThreadStalls, WhileWindowsOpenAndClose) {
    ASSERT_TRUE(pipewire) << "no private PipeWire";
    auto bridge = std::make_unique<MainQueueBridge>();
    const fs::path onAir = movie(folder, "on-air.mp4", 120);
    ASSERT_FALSE(onAir.empty());
    MediaLibrary& library = studio().sources().media()->liveMediaSession().deck->library;
    library.open({onAir.string()}, true, false);
    ASSERT_TRUE(settleUntil([&] { return library.duration() > 100; }, 30s));
    library.play();
    settleUntil([] { return false; }, 3s);

    OutputControl& outputs = *studio().outputs().control();
    // A recording the studio made, for the cut editor: 40 s of the program.
    measure("recording", 40, [&] { outputs.beginRecording(); });
    outputs.stopRecording();
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recordPhase() == RecordPhase::idle; }, 60s));
    const fs::path recorded = folder / "recordings" / outputs.recordFileName();

    measure("display and movie on air", 5);
    // Two pads, one of them playing while the window is open.
    const fs::path pads[] = {tone(folder, "Pad One.wav", 440, 8), tone(folder, "Pad Two.wav", 660, 20)};
    // The pads are read in the background; the second plays once it is there (waiting for it
    // here would be the bench's own stall).
    Soundboard& board = Soundboard::shared();
    const std::size_t padsBefore = board.pads().size();
    QTimer padWatch;
    padWatch.setInterval(20);
    QObject::connect(&padWatch, &QTimer::timeout, [&] {
        if (board.pads().size() <= padsBefore + 1) return;
        padWatch.stop();
        board.trigger(board.pads()[padsBefore + 1].id, 1.0f);
    });
    measure("soundboard open", 10, [&] {
        delegate->openSoundboard();
        studio().soundboard()->desk()->add({QString::fromStdString(pads[0].string()), QString::fromStdString(pads[1].string())});
        padWatch.start();
    });
    measure("soundboard closing", 5, [&] {
        if (studio().soundboard()->desk() && studio().soundboard()->desk()->panel()) studio().soundboard()->desk()->panel()->close();
    });
    measure("mixer open", 5, [&] { delegate->openMixer(); });
    measure("mixer closing", 5, [&] {
        if (studio().audio().settings() && studio().audio().settings()->mixerWindow) studio().audio().settings()->mixerWindow->close();
    });
    measure("settings open", 5, [&] { delegate->openSettings(); });
    measure("settings closing", 5, [&] {
        if (studio().settings().window()) studio().settings().window()->close();
    });
    // Two clicks, as a person opens the editor: the recordings window, then its cutter.
    measure("recordings open", 5, [&] {
        outputs.openRecordings();
        if (RecordingsDesk* desk = outputs.recordingsDesk()) desk->reload(recorded);
    });
    measure("cut editor open", 5, [&] {
        if (RecordingsDesk* desk = outputs.recordingsDesk()) desk->openEditor();
    });
    measure("cut editor playing", 5, [&] {
        if (RecordingsDesk* desk = outputs.recordingsDesk()) desk->togglePlay();
    });
    // The window closed while the editor plays, as with its close button.
    measure("cut editor closing", 20, [&] {
        if (RecordingsDesk* desk = outputs.recordingsDesk(); desk && desk->window()) desk->window()->close();
    });
    bridge.reset();
    report();
}

} // namespace
} // namespace korvessa
