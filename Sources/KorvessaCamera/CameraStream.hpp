#pragma once
// One virtual camera as a PipeWire Video/Source node that drives itself: it offers every size
// of its camera in BGRA and NV12 at 60, 50, 30, 25 and 24 frames a second. While a client
// watches, its graph cycles on the camera's own clock (about every 11 ms, whatever its
// clients do); each new studio picture goes out at the first cycle after it arrives, in the
// format that client chose (CameraPicture), and the last picture is repeated at the
// negotiated rate while the studio sends none, so a client never stalls. A client that keeps
// its buffers only misses pictures, and whatever PipeWire lets follow the camera keeps real
// time. Its node is suspended as soon as its last client goes, so that each new client starts
// with fresh buffers; buffers kept by a client that goes while others read on are taken back.
// Runs on its own PipeWire thread loop; reconnects when the PipeWire daemon goes away and comes
// back.

#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "Platform/Expected.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvessa {

class SinkInbox;

struct StreamFormat {
    FrameBus::Size size;
    PixelFormat format;  // bgra or nv12Video
    bool operator==(const StreamFormat&) const = default;
};

class CameraStream {
public:
    // The formats a camera offers, in order: for each of its sizes, BGRA then NV12.
    static std::vector<StreamFormat> makeFormats(FrameBus::Channel channel, FrameBus::Size saved);
    // When the last picture goes out again after one due at `due` went out at `now`: a frame
    // duration later on the same grid (1/30 s when not positive), or from `now` when the grid
    // has fallen more than a frame behind.
    static double nextRepeat(double due, double now, double frameDuration);
    // The same for a newly arrived studio picture: half the frame duration, so an early
    // (jittered) picture still goes out while a studio running at twice the rate is halved.
    static double arrivalGap(double frameDuration);
    // How long a newly arrived studio picture waits before it goes out (seconds), from the time
    // since the last send and the studio's mean time between pictures: 0 once the arrival gap
    // has passed; while the studio sends at about the client's rate, a picture that came sooner
    // (jittered, or its predecessor was late) waits out the gap instead of being lost; from a
    // studio sending much faster than the client reads, it is dropped (negative).
    static double arrivalWait(double sinceSent, double meanArrival, double frameDuration);
    // Whether the repeat stays quiet: a studio picture arrived within 1.5 frame durations.
    static bool arrivalsDrive(double sinceArrival, double frameDuration);

    // The inbox's listener is this camera's while it runs.
    CameraStream(FrameBus::Channel channel, SinkInbox& inbox, std::filesystem::path busFile, FrameBus::Size saved);
    ~CameraStream();
    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    // Starts the thread and connects to PipeWire (retrying every 2 s while it cannot).
    // Fails only when the thread cannot start.
    Expected<void> start();
    void stop();

    // The camera's status changed (a client started or stopped watching, or chose another
    // format). Called on the camera's thread.
    std::function<void(const CameraStatus&)> onStatus;

    const std::vector<StreamFormat>& formats() const;
    // The status before any client watches: not running, at the initial format.
    CameraStatus initialStatus() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
