#pragma once
// Feeds numbered pictures to a running camera service at 30 a second and notes when each first
// lands in a PipeWire client's NV12 buffer: the delay a camera reader sees, picture by picture.
// Shared by the camera tests and the camera benchmark. Needs pw_init and a reachable PipeWire.

#include "KorvessaCamera/SinkSender.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct spa_pod;
struct spa_pod_builder;

namespace korvessa::test {

// The EnumFormat of NV12 pictures of a size at 30 fps, built in `builder`: what either end of
// the measured stream offers.
const spa_pod* nv12Format(spa_pod_builder& builder, int width, int height);

// A reader that takes `width` x `height` NV12 pictures from `target`, pauses its own stream for
// `pause` once it has had a few, and resumes: the pictures before and after, and the stream's
// error if it ended in one.
struct PausedRead {
    int before = 0;
    int after = 0;
    std::string error;
};
PausedRead readPausingOnce(const std::string& target, int width, int height, std::chrono::milliseconds pause);

struct CameraDelays {
    int sent = 0;                 // pictures measured (after the client's first frames)
    std::vector<double> delayMs;  // sorted, one per measured picture the client saw
    double percentile(double q) const;
};

// `sender` must be open; `target` is the camera's node name. Empty delays and `error` set when
// no client could be made or no picture arrived. The pictures are sent in `source`'s format
// (BGRA or NV12 video range). With `lateEvery` n > 0, every nth picture is sent 20 ms late
// while the others keep their times, as from a studio whose frame now and then runs long.
CameraDelays measureCameraDelays(SinkSender& sender, const std::string& target, int width, int height, int count,
                                 std::string* error, PixelFormat source = PixelFormat::bgra, int lateEvery = 0);
// The same for any sender of pictures to the node `target` (the benchmark's bare PipeWire pair).
CameraDelays measureCameraDelays(const std::function<void(const PixelBuffer&)>& send, const std::string& target,
                                 int width, int height, int count, std::string* error, PixelFormat source,
                                 int lateEvery = 0);

} // namespace korvessa::test
