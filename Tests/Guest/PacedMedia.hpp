#pragma once
// What the whole-visit tests feed the guest and the host with: solid pictures and steps paced
// by the wall clock on a thread of their own.

#include "Platform/DispatchQueue.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Support/Eventually.hpp"

#include <QColor>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>

namespace korvessa::test {

// Runs `step` with the seconds since it started, every 5 ms, until it goes.
class Paced {
public:
    explicit Paced(std::function<void(double)> step) : step_(std::move(step)), thread_([this] { run(); }) {}
    ~Paced() {
        running_ = false;
        thread_.join();
    }

private:
    void run() {
        const auto start = std::chrono::steady_clock::now();
        while (running_) {
            step_(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::function<void(double)> step_;
    std::atomic<bool> running_ {true};
    std::thread thread_;
};

inline PixelBuffer solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r, bool shared = false) {
    PixelBuffer picture = PixelBuffer::create(width, height, PixelFormat::bgra, kPixelRowAlignment, shared);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.plane(0).data() + std::size_t(y) * picture.bytesPerRow(0);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 255;
        }
    }
    return picture;
}

inline bool near(QRgb a, int r, int g, int b, int tolerance = 40) {
    return std::abs(qRed(a) - r) < tolerance && std::abs(qGreen(a) - g) < tolerance && std::abs(qBlue(a) - b) < tolerance;
}

inline ::testing::AssertionResult pumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return eventuallyOnMainQueue(done, timeout);
}

} // namespace korvessa::test
