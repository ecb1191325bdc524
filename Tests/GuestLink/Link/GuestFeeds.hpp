#pragma once
// A guest link's camera and microphone for the link tests, at the pace of real time: numbered
// pictures (320 x 240 at 30 per second) and a stereo tone in 10 ms blocks; and the readings
// of the sound and the numbered pictures that come back.

#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/NumberedPictures.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace korvessa::test {

inline constexpr int kCameraWidth = 320, kCameraHeight = 240, kCameraFps = 30;

// 480 stereo frames of a sine at half scale, starting at `sample`.
inline void toneBlock(std::vector<float>& block, double hz, std::int64_t sample) {
    block.resize(2 * 480);
    for (int i = 0; i < 480; ++i)
        block[2 * i] = block[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * double(sample + i) / 48000.0));
}

// Calls `step(elapsedSeconds)` every 5 ms on a thread of its own until destroyed.
class Paced {
public:
    template <class Step>
    explicit Paced(Step step)
        : thread_([this, step]() mutable {
              const auto start = std::chrono::steady_clock::now();
              while (running_) {
                  step(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~Paced() {
        running_ = false;
        thread_.join();
    }
    Paced(const Paced&) = delete;
    Paced& operator=(const Paced&) = delete;

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

class Camera {
public:
    explicit Camera(std::shared_ptr<KVGuestLink> link)
        : paced_([link = std::move(link), picture = 0](double elapsed) mutable {
              for (; picture < elapsed * kCameraFps; ++picture)
                  link->submitVideo(numberedPicture(kCameraWidth, kCameraHeight, kCameraFps, picture % 4096),
                                    MediaTime{picture, kCameraFps});
          }) {}

private:
    Paced paced_;
};

class Microphone {
public:
    explicit Microphone(std::shared_ptr<KVGuestLink> link, double hz = 440)
        : paced_([link = std::move(link), hz, sample = std::int64_t{0}, block = std::vector<float>()](double elapsed) mutable {
              for (; sample < elapsed * 48000; sample += 480) {
                  toneBlock(block, hz, sample);
                  link->submitAudio(block.data(), 480);
              }
          }) {}

private:
    Paced paced_;
};

// The largest magnitude over the last `frames` stereo frames.
inline float loudest(const std::vector<float>& stereo, std::size_t frames) {
    float most = 0;
    for (std::size_t i = stereo.size() - 2 * frames; i < stereo.size(); ++i)
        most = std::max(most, std::fabs(stereo[i]));
    return most;
}

// The frequency of a tone from its zero crossings over the last `frames` frames.
inline double pitch(const std::vector<float>& stereo, std::size_t frames) {
    const std::size_t total = stereo.size() / 2;
    int crossings = 0;
    for (std::size_t i = total - frames + 1; i < total; ++i)
        crossings += (stereo[2 * (i - 1)] < 0) != (stereo[2 * i] < 0);
    return crossings / (2.0 * double(frames) / 48000.0);
}

// The numbers of the pictures that arrive, in arrival order.
struct PictureNumbers {
    Watch watch;
    std::vector<int> seen;
    void add(const PixelBuffer& picture) {
        const int number = readPictureNumber(picture);
        watch.update([&] { seen.push_back(number); });
    }
    std::size_t count() {
        std::lock_guard lock(watch.mutex);
        return seen.size();
    }
    bool atLeast(std::size_t count) {
        return watch.waitFor([&] { return seen.size() >= count; }, std::chrono::seconds(180));
    }
    // At least `count` pictures, and at least `holes` holes given up among them.
    bool atLeast(std::size_t count, long holes) {
        return watch.waitFor([&] { return seen.size() >= count && skips(stepsOf(seen)) >= holes; }, std::chrono::seconds(180));
    }
    // Steps from each picture to the next, in sent pictures (numbers wrap at 4096). A smeared
    // picture reads as a wrong number, so it shows as a step of 0 or a step backwards.
    std::vector<int> steps() {
        std::lock_guard lock(watch.mutex);
        return stepsOf(seen);
    }
    static std::vector<int> stepsOf(const std::vector<int>& numbers) {
        std::vector<int> out;
        for (std::size_t i = 1; i < numbers.size(); ++i)
            out.push_back(((numbers[i] - numbers[i - 1]) % 4096 + 4096 + 2048) % 4096 - 2048);
        return out;
    }
    // Of the steps, those that skip pictures and those that go nowhere or back.
    static long skips(const std::vector<int>& steps) {
        return std::count_if(steps.begin(), steps.end(), [](int step) { return step > 1; });
    }
    static long broken(const std::vector<int>& steps) {
        return std::count_if(steps.begin(), steps.end(), [](int step) { return step < 1; });
    }
};

} // namespace korvessa::test
