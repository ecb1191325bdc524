// The delay of a guest camera picture through a private Janus gateway: a guest link sends
// numbered pictures (320x240 unless told) at 30 per second, a host link in the same room decodes them, and
// each picture's delay runs from submitVideo to the host's onGuestPicture (encode, packets,
// the gateway, reordering, decode). Prints the median and the 90th percentile after the first
// seconds. Needs root (network namespace). Usage: guest_janus_latency_bench [seconds] [width height]
// KORVESSA_FORCE_H264=1 sends H.264.

#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/NumberedPictures.hpp"
#include "Support/PrivateJanus.hpp"

#include <algorithm>
#include <array>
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

struct Times {
    std::mutex lock;
    std::array<Clock::time_point, 4096> sent {};
    std::vector<double> delays;  // ms
    bool counting = false;
    int width = 0, height = 0;
    int resized = 0;  // pictures the link sent smaller, whose numbers do not read
    int otherWidth = 0, otherHeight = 0;
};

struct Host : KVHostLinkDelegate {
    explicit Host(Times& times) : times(times) {}
    void onGuestPicture(const std::string&, const PixelBuffer& picture) override {
        const auto now = Clock::now();
        const int number = test::readPictureNumber(picture);
        std::lock_guard guard(times.lock);
        if (picture.width() != times.width || picture.height() != times.height) {
            times.resized += times.counting;
            times.otherWidth = picture.width();
            times.otherHeight = picture.height();
            return;
        }
        if (times.counting && times.sent[std::size_t(number)] != Clock::time_point {})
            times.delays.push_back(std::chrono::duration<double, std::milli>(now - times.sent[std::size_t(number)]).count());
    }
    Times& times;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
    const int width = argc > 3 ? std::max(64, std::atoi(argv[2])) & ~1 : 320;
    const int height = argc > 3 ? std::max(64, std::atoi(argv[3])) & ~1 : 240;
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    if (!gateway.start()) {
        std::fprintf(stderr, "no gateway: %s\n", gateway.error().c_str());
        return 1;
    }
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    Times times;
    times.width = width;
    times.height = height;
    auto owner = std::make_shared<Host>(times);
    auto host = KVHostLink::create(room);
    host->setDelegate(owner);
    host->start();
    auto guest = KVGuestLink::create(room, "Bench", "bench");
    guest->setCameraFormats(std::to_string(width) + "x" + std::to_string(height) + "@30");
    guest->start();

    const auto start = Clock::now();
    for (int picture = 0;; ++picture) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * picture / kFps));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed > seconds + 5)
            break;
        const int number = picture % 4096;
        {
            std::lock_guard guard(times.lock);
            times.counting = elapsed > 5;  // past the join and the first key frames
            times.sent[std::size_t(number)] = Clock::now();
        }
        guest->submitVideo(test::numberedPicture(width, height, kFps, number), MediaTime {picture, kFps});
    }
    guest->stop();
    host->stop();
    std::lock_guard guard(times.lock);
    if (times.delays.empty()) {
        std::fprintf(stderr, "no picture arrived at %dx%d (%d at %dx%d)\n%s\n", times.width, times.height, times.resized,
                     times.otherWidth, times.otherHeight, gateway.log().c_str());
        return 1;
    }
    std::printf("guest camera %dx%d@%d through Janus: %zu pictures, median %.1f ms, 90th percentile %.1f ms\n", width,
                height, kFps, times.delays.size(), percentile(times.delays, 0.5), percentile(times.delays, 0.9));
    if (times.resized > 0)
        std::printf("(%d pictures arrived smaller and were not counted)\n", times.resized);
    return 0;
}
