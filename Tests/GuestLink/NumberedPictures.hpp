#pragma once
// Test pictures for the guest link: NV12 with the frame number written as 12 black or white
// 16x16 blocks on the top rows over a moving (or noisy) background, read back after a codec or a
// gateway; and a condition wait for events that arrive on other threads.

#include "Platform/PixelBuffer.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvessa::test {

inline constexpr int kNumberCell = 16;

// `noisy` fills the background with fresh noise, so that the rate limits what comes out.
inline PixelBuffer numberedPicture(int width, int height, int fps, int number, bool noisy = false) {
    PixelBuffer frame = PixelBuffer::create(width, height, PixelFormat::nv12Video);
    auto luma = frame.plane(0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int v = 60 + (x + 2 * y + 3 * number) % 120;
            if (noisy) v = 60 + static_cast<int>((static_cast<unsigned>(x * 7919 + y * 104729 + number * 1299709) * 2654435761u) >> 25);
            if (y < 2 * kNumberCell && x < 12 * kNumberCell) v = ((number >> (x / kNumberCell)) & 1) ? 235 : 16;
            luma[y * frame.bytesPerRow(0) + x] = static_cast<std::uint8_t>(v);
        }
    auto chroma = frame.plane(1);
    std::fill(chroma.begin(), chroma.end(), std::uint8_t {128});
    frame.setPresentationTime(MediaTime {number, fps});
    return frame;
}

inline int readPictureNumber(const PixelBuffer& picture) {
    int number = 0;
    for (int bit = 0; bit < 12; ++bit)
        if (picture.plane(0)[kNumberCell * picture.bytesPerRow(0) + bit * kNumberCell + kNumberCell / 2] > 128)
            number |= 1 << bit;
    return number;
}

// Waits for a condition under a mutex with a generous deadline.
class Watch {
public:
    template <class Change>
    void update(Change&& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
    template <class Predicate>
    bool waitFor(Predicate&& predicate, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, deadline, predicate);
    }
    std::mutex mutex;
    std::condition_variable changed;
};

} // namespace korvessa::test
