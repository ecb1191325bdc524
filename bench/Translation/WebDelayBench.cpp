// The 1080p program at 30 fps with a 1080p web page alone on air (new BGRA pictures at 30 a
// second, as the page paints them), once with translation off and once with the page's picture
// held back 2 s and 10 s: processor time per frame of the whole process, frame time, and the
// resident memory the held pictures take. Each case runs in a process of its own.
//
// usage: korvessa-web-delay-bench [seconds per case, default 12] [--delay seconds]

#include "Korvessa/TranslationPanels/DelayedPicture.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace korvessa;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

double cpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory in MiB ("VmRSS", or "VmHWM" for the peak).
double residentMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field) + 1) / 1024;
    return 0;
}

int runCase(double delay, double seconds) {
    auto compositor = ShowCompositor::create(false, FrameBus::Channel::main);
    ShowJob job;
    job.width = kWidth;
    job.height = kHeight;
    job.sceneKey = "bench";
    LayoutPiece piece;
    piece.fill = StageFill::web();
    piece.rect = {0, 0, 1, 1};
    piece.box = {0, 0, 1, 1};
    piece.boxID = "W";
    job.pieces.push_back(piece);
    compositor->gather = [job] { return job; };
    std::atomic<int> frames {0};
    std::atomic<double> frameWall {0};
    compositor->programTap = [&](const PixelBuffer&) { ++frames; };
    auto page = std::make_shared<LatestPicture>();
    auto delayed = std::make_shared<DelayedPicture>(
        page, [delay] { return delay > 0; }, [delay] { return delay; }, HostClock::nowSeconds);
    compositor->sources()->add(StageFill::web().token(), delayed);
    std::atomic<bool> painting {true};
    std::thread painter([&] {
        for (int n = 0; painting; ++n) {
            PixelBuffer picture = PixelBuffer::create(kWidth, kHeight, PixelFormat::bgra);
            auto bytes = picture.plane(0);
            std::fill(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(40 + n % 180));
            page->publish(std::move(picture), HostClock::nowSeconds());
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    compositor->start(kWidth, kHeight, 30);
    auto run = [&](double s) {
        const double until = HostClock::nowSeconds() + s;
        DispatchQueue::main().drainUntil([&] { return HostClock::nowSeconds() >= until; },
                                         std::chrono::milliseconds(static_cast<int>(s * 1000) + 2000));
    };
    // Warm-up past the delay, so the line holds all it will.
    run(std::max(2.0, delay + 1.0));
    const int before = frames;
    const double start = HostClock::nowSeconds(), cpuStart = cpuSeconds();
    run(seconds);
    const int made = frames - before;
    const double wall = HostClock::nowSeconds() - start, cpu = cpuSeconds() - cpuStart;
    const double rss = residentMiB("VmRSS:"), peak = residentMiB("VmHWM:");
    const std::size_t held = delayed->held();
    compositor->stop();
    painting = false;
    painter.join();
    std::printf("%-14s %6.1f fps  %6.2f ms processor per frame  %6.1f %% of a core  %4zu pictures held  %7.0f MiB resident "
                "(peak %.0f)\n",
                delay > 0 ? (std::to_string(static_cast<int>(delay)) + " s delay").c_str() : "translation off", made / wall,
                made > 0 ? cpu * 1000 / made : 0.0, cpu / wall * 100, held, rss, peak);
    std::fflush(stdout);
    return made > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 12;
    double delay = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--delay" && i + 1 < argc) delay = std::clamp(std::atof(argv[++i]), 0.0, 10.0);
        else seconds = std::max(2.0, std::atof(arg.c_str()));
    }
    if (delay < 0) {
        // Each case in a fresh process, so memory is its own.
        std::printf("1920x1080 program at 30 fps, a 1920x1080 web page on air painting 30 pictures a second\n");
        std::fflush(stdout);
        int failed = 0;
        for (const char* d : {"0", "2", "10"}) {
            const pid_t child = fork();
            if (child == 0) {
                const std::string s = std::to_string(seconds);
                execl("/proc/self/exe", argv[0], s.c_str(), "--delay", d, static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(child, &status, 0);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        return failed ? 1 : 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    DispatchQueue::bindMainThread();
    GPUCanvas probe;
    if (auto prepared = probe.prepare(false); !prepared) {
        std::fprintf(stderr, "no OpenGL 4.5: %s\n", prepared.error().detail.c_str());
        return 1;
    }
    return runCase(delay, seconds);
}
