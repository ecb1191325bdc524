#pragma once
// The compositor's view of a virtual camera's sink: the camera feed of the application (which
// talks to the camera service) implements it. All calls return at once; sends come one at a
// time, from the GPU completion thread, the render queue or the compositor's pace queue.

#include <string>

#include "Platform/PixelBuffer.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class CameraFeedSink {
public:
    virtual ~CameraFeedSink() = default;
    // The owner wants the feed: an open attempt starts now (or as soon as one may).
    virtual void open() = 0;
    virtual void stop() = 0;
    // One program frame. False when it was not delivered: the sink is not open (an open attempt
    // is then started) or the picture cannot be sent. True also when the camera's queue was
    // full and the frame was dropped.
    virtual bool send(const PixelBuffer& surface) = 0;
    // Whether the camera's client reads NV12 at this size: the compositor's NV12 picture then
    // goes out as it is instead of the BGRA one.
    virtual bool takesNV12(int width, int height) const {
        (void)width;
        (void)height;
        return false;
    }
    // Whether the camera service has taken every picture sent so far (none waits on its way);
    // false when unknown.
    virtual bool hasTakenAll() const { return false; }
    // Whether the sink itself holds each picture it sent for as long as the camera may read it:
    // the compositor need not keep sent pictures from being drawn into then.
    virtual bool holdsSent() const { return false; }
    // Each new state note of the sink, for the trace; on the sink's own thread.
    Signal<const std::string&> onNote;

    // An opaque black BGRA picture (rows of width x 4 bytes rounded up to 64), shareable with
    // the camera service; none when it cannot be made.
    static PixelBuffer blackSurface(int width, int height);
};

} // namespace korvessa
