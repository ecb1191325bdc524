// The program as a guest plays it through a private Janus gateway: a host link sends a moving
// 1080p program at 30 pictures a second, a guest link decodes it and counts what it shows (as
// the guest client does), with a 1080p camera of its own going the other way, which the host
// decodes in turn. Every few seconds it prints the rate the guest played, the camera's rate at
// the host, the program's budget and picture edge; at the end the medians after the first
// seconds. Run it on the cores a visit gets (taskset -c ...). Needs root (network namespace).
// Usage: guest_program_rate_bench [seconds]

#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "Support/PrivateJanus.hpp"
#include "Support/TestEnvironment.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace korvessa;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFps = 30;

// A textured picture whose bars move, so the encoder has real work every picture.
PixelBuffer movingPicture(int width, int height, int i, PixelFormat format) {
    PixelBuffer f = PixelBuffer::create(width, height, format);
    if (format == PixelFormat::bgra) {
        for (int r = 0; r < height; ++r) {
            std::uint8_t* row = f.plane(0).data() + std::size_t(r) * f.bytesPerRow(0);
            for (int c = 0; c < width; ++c) {
                const unsigned h = static_cast<unsigned>(c * 7919 + r * 104729) * 2654435761u;
                const std::uint8_t v = static_cast<std::uint8_t>(40 + ((c + 8 * i) / 40 % 2) * 110 + (h >> 29) * 3);
                row[4 * c + 0] = v;
                row[4 * c + 1] = static_cast<std::uint8_t>(255 - v);
                row[4 * c + 2] = static_cast<std::uint8_t>(v / 2 + 60);
                row[4 * c + 3] = 255;
            }
        }
        return f;
    }
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const unsigned h = static_cast<unsigned>(c * 7919 + r * 104729) * 2654435761u;
            f.plane(0)[std::size_t(r) * f.bytesPerRow(0) + std::size_t(c)] =
                static_cast<std::uint8_t>(32 + ((c + 6 * i) / 32 % 2) * 96 + (h >> 29) * 2);
        }
    auto uv = f.plane(1);
    std::fill(uv.begin(), uv.end(), std::uint8_t(128));
    return f;
}

struct Host : KVHostLinkDelegate {
    void onGuestPicture(const std::string&, const PixelBuffer&) override { shownCount.fetch_add(1); }
    std::atomic<int> shownCount {0};
};

struct Guest : KVGuestLinkDelegate {
    void onProgramPicture(const PixelBuffer& picture, std::uint32_t) override {
        if (auto shown = link.lock())
            shown->noteProgramFrame();
        shownCount.fetch_add(1);
        width.store(picture.width());
    }
    std::weak_ptr<KVGuestLink> link;
    std::atomic<int> shownCount {0}, width {0};
};

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    // The gateway's run folder goes under a private temporary root, not the working directory.
    test::setUpTestRoot();
    struct RootGuard {
        ~RootGuard() { test::tearDownTestRoot(); }
    } rootGuard;
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    if (!gateway.start()) {
        std::fprintf(stderr, "no gateway: %s\n", gateway.error().c_str());
        return 1;
    }
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto host = KVHostLink::create(room);
    auto studio = std::make_shared<Host>();
    host->setDelegate(studio);
    host->start();
    auto owner = std::make_shared<Guest>();
    auto guest = KVGuestLink::create(room, "Bench", "bench");
    owner->link = guest;
    guest->setDelegate(owner);
    guest->setCameraFormats("1920x1080@30");
    guest->start();

    constexpr int kPictures = 30;  // distinct pictures, played round
    std::vector<PixelBuffer> program, camera;
    for (int i = 0; i < kPictures; ++i) {
        program.push_back(movingPicture(1920, 1080, i, PixelFormat::bgra));
        camera.push_back(movingPicture(1920, 1080, i, PixelFormat::nv12Video));
    }
    std::atomic<bool> running {true};
    // The camera on its own thread, as the capture queue hands it over.
    std::thread cameraThread([&] {
        const auto start = Clock::now();
        for (int i = 0; running; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / kFps));
            guest->submitVideo(camera[std::size_t(i % kPictures)], MediaTime {i, kFps});
        }
    });
    std::vector<double> rates, cameraRates, budgets, edges;
    const auto start = Clock::now();
    int lastShown = 0, lastCamera = 0;
    auto lastAt = start;
    for (int i = 0;; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / kFps));
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (elapsed > seconds)
            break;
        host->submitProgram(program[std::size_t(i % kPictures)], MediaTime {i, kFps});
        if (now - lastAt >= std::chrono::seconds(5)) {
            const int shown = owner->shownCount.load(), camera = studio->shownCount.load();
            const double span = std::chrono::duration<double>(now - lastAt).count();
            const double fps = (shown - lastShown) / span, cameraFps = (camera - lastCamera) / span;
            lastShown = shown;
            lastCamera = camera;
            lastAt = now;
            std::printf("%5.0f s: guest plays %.1f fps at %d px, host gets its camera at %.1f fps; budget %d kbps, edge %d px\n",
                        elapsed, fps, owner->width.load(), cameraFps, host->programBudgetBps() / 1000, host->programAdaptiveEdge());
            std::fflush(stdout);
            if (elapsed > 15) {
                rates.push_back(fps);
                cameraRates.push_back(cameraFps);
                budgets.push_back(host->programBudgetBps() / 1000.0);
                edges.push_back(host->programAdaptiveEdge());
            }
        }
    }
    running = false;
    cameraThread.join();
    std::printf("after the first 15 s: guest plays %.1f fps, host gets the camera at %.1f fps (medians), budget %.0f kbps, edge %.0f "
                "px; at the end budget %d kbps, edge %d px\n",
                median(rates), median(cameraRates), median(budgets), median(edges), host->programBudgetBps() / 1000,
                host->programAdaptiveEdge());
    guest->stop();
    host->stop();
    return 0;
}
