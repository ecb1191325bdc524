// The program compositor with four guests on air, their slots' pictures arriving as a host
// link delivers them (1280x720 NV12 at 30 a second, each on its own thread), in a 2x2 grid at
// 1280x720: frames per second and processor time per frame when the compositor is asked for
// far more than it can make, and the time the frame's guest pictures take to fetch from the
// registry (four lookups, as the compositor does for every frame) while the links deliver.
//
// usage: korvessa-guest-program-bench [seconds, default 6]

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "GuestLink/Link/KVHostLink.hpp"
#include "Korvessa/Controllers/GuestsProgram.hpp"
#include "Korvessa/Guests/GuestSession.hpp"
#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"

using namespace korvessa;

namespace {

// Runs the real compositor against a live guest session and prints its frame rate, processor cost
// and picture lookup times. Four threads push pictures into the session's link under the names g1
// to g4, while the layout asks for slots guest1 to guest4. The main thread pumps its queue, and
// the compositor's tap counts finished frames in an atomic. Warm-up comes first, then the counted
// stretch, then the lookups with the compositor stopped, and the feeding threads are joined last.
double cpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

ShowJob guestGrid(int width, int height) {
    ShowJob job;
    job.width = width;
    job.height = height;
    job.sceneKey = "guests";
    for (int i = 0; i < 4; ++i) {
        LayoutPiece piece;
        piece.fill = StageFill::guest("guest" + std::to_string(i + 1));
        // The remainder picks the column and the integer division the row: i = 3 lands at 0.51,
        // 0.52 and ends at 0.98, 0.96, so neighbours never overlap.
        piece.rect = {0.02 + (i % 2) * 0.49, 0.04 + (i / 2) * 0.48, 0.47, 0.44};
        piece.box = {0, 0, 1, 1};
        piece.boxID = "grid";
        job.pieces.push_back(piece);
    }
    return job;
}

// The identifier must match the string the feeding threads pass to onGuestPicture, "g1" for the
// first guest.
KVLinkGuest linkGuest(int n) {
    KVLinkGuest g;
    g.identifier = "g" + std::to_string(n);
    g.name = "Guest " + std::to_string(n);
    return g;
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin when constructed; a
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DispatchQueue::bindMainThread();
    // Text that is not a number reads as 0 and so becomes one second.
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 6.0;
    const int width = 1280, height = 720;
    GPUCanvas probe;
    if (auto prepared = probe.prepare(false); !prepared) {
        std::fprintf(stderr, "no OpenGL 4.5: %s\n", prepared.error().detail.c_str());
        return 1;
    }

    auto compositor = ShowCompositor::create(false, FrameBus::Channel::main);
    const PixelBuffer placeholder = PixelBuffer::create(320, 180, PixelFormat::bgra);
    GuestsProgram::registerSlots(*compositor->sources(), [&](const StageFill&) { return placeholder; });
    auto session = GuestSession::create(GuestRoomService::Room {}, GuestServiceEndpoint {});
    session->activateForTesting();
    session->reconcile({linkGuest(1), linkGuest(2), linkGuest(3), linkGuest(4)});
    // Taken after reconcile(), for the link generation current at that moment; all four threads
    // share it.
    const auto link = session->linkEventsForTesting(session->linkGeneration());

    std::atomic<bool> feeding {true};
    std::vector<std::thread> links;
    // Each thread copies its own i, since the loop variable moves on, and captures the rest by
    // reference, so main must join them before those locals go away.
    for (int i = 1; i <= 4; ++i)
        links.emplace_back([&, i] {
            PixelBufferPool pool(1280, 720, PixelFormat::nv12Video);
            for (int n = 0; feeding; ++n) {
                PixelBuffer picture = pool.get();
                auto luma = picture.plane(0);
                // Brightness steps by 3 a picture and stays within 60 to 209: guest 1 starts at
                // 100 and wraps to 61 at picture 37. Chroma is constant, 110 to 140 by guest.
                std::fill(luma.begin(), luma.end(), static_cast<std::uint8_t>(60 + (n * 3 + i * 40) % 150));
                auto chroma = picture.plane(1);
                std::fill(chroma.begin(), chroma.end(), static_cast<std::uint8_t>(100 + i * 10));
                link->onGuestPicture("g" + std::to_string(i), picture);
                // The sleep follows the work, so each link delivers slightly fewer than 1000 / 33
                // = 30.3 pictures a second.
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });

    const ShowJob job = guestGrid(width, height);
    compositor->gather = [job] { return job; };
    std::atomic<int> frames {0};
    compositor->programTap = [&](const PixelBuffer&) { ++frames; };
    compositor->start(width, height, 1000);
    auto run = [&](double s) {
        const double until = HostClock::nowSeconds() + s;
        // The condition also pumps Qt's events, so both queues advance on this thread. The time
        // limit is a backstop two seconds past the request, 8000 ms for a six second run.
        DispatchQueue::main().drainUntil(
            [&] {
                QCoreApplication::processEvents();
                return HostClock::nowSeconds() >= until;
            },
            std::chrono::milliseconds(static_cast<int>(s * 1000) + 2000));
    };
    run(2.0);  // warm-up; the slots go live
    int live = 0;
    for (const auto& f : session->feeds()) live += f->live.load() ? 1 : 0;
    // Frames, wall time and processor time are all taken as differences from here, which keeps the
    // warm-up out of the results.
    const int before = frames;
    const double start = HostClock::nowSeconds(), cpuStart = cpuSeconds();
    run(seconds);
    const int made = frames - before;
    // Divides by the time that really passed, as run() can overshoot. The processor time is the
    // whole process's, so the feeding threads' fills are part of it.
    const double wall = HostClock::nowSeconds() - start, cpu = cpuSeconds() - cpuStart;
    compositor->stop();

    // The frame's guest pictures, fetched as the compositor fetches them, while the links deliver.
    const auto sources = compositor->sources();
    std::vector<std::string> tokens;
    // Built ahead of the loop so that making the strings is not timed.
    for (int i = 1; i <= 4; ++i) tokens.push_back(StageFill::guest("guest" + std::to_string(i)).token());
    std::vector<double> fetches;
    int shown = 0;
    for (int round = 0; round < 20000; ++round) {
        const double t0 = HostClock::nowSeconds();
        for (const std::string& token : tokens) shown += sources->pictureAt(token, t0) ? 1 : 0;
        // The clock is read before push_back runs, so growth of the vector stays out of the
        // sample.
        fetches.push_back((HostClock::nowSeconds() - t0) * 1e6);
    }
    std::sort(fetches.begin(), fetches.end());
    // Cleared only now, so the lookups above compete with live deliveries; a thread may finish one
    // more sleep before it sees the change.
    feeding = false;
    for (std::thread& t : links) t.join();
    session->stop();

    std::printf("program compositor, four live guests (%d of 4 live, %d of %zu fetched pictures shown) in a 2x2 grid at %dx%d\n",
                live, shown, fetches.size() * 4, width, height);
    std::printf("%.1f frames per second (%.2f ms per frame), %.2f ms of processor time per frame\n", made / wall,
                made > 0 ? wall * 1000 / made : 0.0, made > 0 ? cpu * 1000 / made : 0.0);
    // With 20000 sorted samples these are entries 10000 and 19800.
    std::printf("guest pictures of one frame: median %.2f us, 99th percentile %.2f us\n", fetches[fetches.size() / 2],
                fetches[fetches.size() * 99 / 100]);
    return 0;
}
