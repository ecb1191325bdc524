// Frames per second of the program compositor at 1280x720 and 1920x1080: four 720p NV12
// cameras in masked, framed cells, a container frame, a translucent lower third over a frosted
// panel and a logo, the record picture (NV12) and the preview. By default the compositor is
// asked for far more frames than it can make, so the count is what the render path sustains;
// with a rate it runs at that output rate, as the studio does, and also reports the frame grid's
// ticks it skipped.
// With --still the same scene without its animated container frame runs at preview demand
// (30 fps, the docked preview shown), once with the cameras still and once with them moving:
// the processor time of a program where nothing changes against one where everything does.
//
// usage: korvessa-compositor-bench [seconds per size, default 6] [--rate fps] [--size WxH] [--still]

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"

using namespace korvessa;

namespace {

QImage lowerThird(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(20, 30, 60, 190));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, width, height), 12, 12);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(height / 3);
    p.setFont(font);
    p.drawText(QRectF(24, 0, width - 48, height), Qt::AlignVCenter, QStringLiteral("Korvessa Studio, program benchmark"));
    return image;
}

ShowJob benchJob(int width, int height) {
    ShowJob job;
    job.width = width;
    job.height = height;
    job.sceneKey = "bench";
    QImage background(64, 36, QImage::Format_ARGB32_Premultiplied);
    background.fill(QColor(24, 24, 28));
    job.backgroundImage = background;
    const ShowImageMask masks[4] = {ShowImageMask::rounded, ShowImageMask::circle, ShowImageMask::squircle, ShowImageMask::heart};
    for (int i = 0; i < 4; ++i) {
        LayoutPiece piece;
        piece.fill = StageFill::camera("cam" + std::to_string(i + 1));
        piece.rect = {0.02 + (i % 2) * 0.49, 0.04 + (i / 2) * 0.48, 0.47, 0.44};
        piece.box = {0, 0, 1, 1};
        piece.boxID = "grid";
        piece.mask = masks[i];
        piece.cellFrame = {4, "FFFFFF", 0.4};
        piece.frame.width = 6;
        piece.frame.colorHex = "7C3AED";
        piece.overChrome = i == 0;
        job.pieces.push_back(piece);
    }
    ShowOverlayDraw third;
    third.image = lowerThird(width * 6 / 10, height / 9);
    third.rect = {width * 0.05, height * 0.06, width * 0.6, height / 9.0};
    third.frostRadius = 12;
    third.frostCorner = 12;
    ShowOverlayDraw logo;
    QImage mark(height / 8, height / 8, QImage::Format_ARGB32_Premultiplied);
    mark.fill(QColor(255, 255, 255, 200));
    logo.image = mark;
    logo.rect = {width - height / 8.0 - 20, height - height / 8.0 - 20, height / 8.0, height / 8.0};
    job.overlays = {third, logo};
    return job;
}

double cpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double fps;
    double cpuMs;  // processor time of the whole process per frame (all threads)
    std::uint64_t skipped;
    double cpuShare;  // processor time per second of wall time
    std::uint64_t kept;
};

struct Still {
    bool on = false;     // preview demand, no animated frame
    bool moving = true;  // the cameras send new pictures
};

Result measure(int width, int height, double seconds, int rate, Still still = {}) {
    auto compositor = ShowCompositor::create(false, FrameBus::Channel::main);
    ShowJob job = benchJob(width, height);
    if (still.on) {
        for (LayoutPiece& piece : job.pieces) piece.overChrome = false;
        compositor->setDemand(ShowCompositor::Demand::preview);
        compositor->onPreview = [](const PixelBuffer&) {};
    }
    compositor->gather = [job] { return job; };
    std::atomic<int> frames {0};
    compositor->programTap = [&](const PixelBuffer&) { ++frames; };
    if (!still.on) compositor->gpu().setRecording(true, width, height);
    // Cameras at 30 frames a second, each picture new.
    PixelBufferPool pool(1280, 720, PixelFormat::nv12Video);
    // Each camera's shelf, registered as the camera slots register theirs.
    std::vector<std::shared_ptr<CameraBufferShelf>> shelves;
    for (int i = 1; i <= 4; ++i) {
        shelves.push_back(std::make_shared<CameraBufferShelf>());
        compositor->sources()->add(StageFill::camera("cam" + std::to_string(i)).token(), shelves.back());
    }
    std::atomic<bool> feeding {true};
    std::thread cameras([&] {
        int n = 0;
        while (feeding) {
            for (int i = 1; i <= 4; ++i) {
                PixelBuffer picture = pool.get();
                auto luma = picture.plane(0);
                std::fill(luma.begin(), luma.end(), static_cast<std::uint8_t>(60 + (n * 3 + i * 40) % 150));
                auto chroma = picture.plane(1);
                std::fill(chroma.begin(), chroma.end(), static_cast<std::uint8_t>(100 + i * 10));
                shelves[static_cast<std::size_t>(i - 1)]->store(picture, HostClock::nowSeconds());
            }
            ++n;
            if (!still.moving) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    compositor->start(width, height, rate);
    auto run = [&](double s) {
        const double until = HostClock::nowSeconds() + s;
        DispatchQueue::main().drainUntil([&] { return HostClock::nowSeconds() >= until; },
                                         std::chrono::milliseconds(static_cast<int>(s * 1000) + 2000));
    };
    run(2.0);  // warm-up: programs, caches, surfaces
    const int before = frames;
    const std::uint64_t skippedBefore = compositor->ticksSkipped(), keptBefore = compositor->framesKept();
    const double start = HostClock::nowSeconds(), cpuStart = cpuSeconds();
    run(seconds);
    const int made = frames - before;
    const double wall = HostClock::nowSeconds() - start, cpu = cpuSeconds() - cpuStart;
    const Result result {made / wall, made > 0 ? cpu * 1000 / made : 0, compositor->ticksSkipped() - skippedBefore, cpu / wall,
                         compositor->framesKept() - keptBefore};
    compositor->stop();
    feeding = false;
    cameras.join();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // for the lower third's text
    DispatchQueue::bindMainThread();
    double seconds = 6.0;
    int rate = 1000;  // far more than it can make
    std::vector<std::pair<int, int>> sizes {{1280, 720}, {1920, 1080}};
    bool still = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--still") {
            still = true;
        } else if (arg == "--rate" && i + 1 < argc) {
            rate = std::clamp(std::atoi(argv[++i]), 1, 1000);
        } else if (arg == "--size" && i + 1 < argc) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 2 || h < 2) {
                std::fprintf(stderr, "--size wants WIDTHxHEIGHT\n");
                return 2;
            }
            sizes = {{w, h}};
        } else {
            seconds = std::max(1.0, std::atof(arg.c_str()));
        }
    }
    GPUCanvas probe;
    if (auto prepared = probe.prepare(false); !prepared) {
        std::fprintf(stderr, "no OpenGL 4.5: %s\n", prepared.error().detail.c_str());
        return 1;
    }
    if (still) {
        std::printf("program compositor at preview demand, 30 fps: processor time, all threads\n");
        for (const auto& [w, h] : sizes)
            for (const bool moving : {false, true}) {
                const Result r = measure(w, h, seconds, 30, {true, moving});
                std::printf("%dx%d cameras %s: %.1f %% of a core, %.1f frames drawn and %.1f kept per second\n", w, h,
                            moving ? "moving" : "still ", r.cpuShare * 100, r.fps, r.kept / seconds);
                std::fflush(stdout);
            }
        return 0;
    }
    std::printf("program compositor, 4 NV12 cameras with masks and frames, frosted lower third, logo, NV12 record\n");
    for (const auto& [w, h] : sizes) {
        const Result r = measure(w, h, seconds, rate);
        std::printf("%dx%d%s: %.1f frames per second (%.1f ms per frame), %.1f ms of processor time per frame", w, h,
                    rate < 1000 ? (" at " + std::to_string(rate) + " fps").c_str() : "", r.fps, r.fps > 0 ? 1000 / r.fps : 0.0,
                    r.cpuMs);
        if (rate < 1000) std::printf(", %llu ticks skipped", static_cast<unsigned long long>(r.skipped));
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
