#pragma once
// A running capture of one display (minus some windows) or of one window, grabbed on a serial
// queue at a fixed pace and scaled to the configured size. The stream reports once when it can
// go on no longer: the X server went away, or the window was closed.

#include "Platform/Capture/XScreens.hpp"
#include "Platform/Expected.hpp"
#include "Platform/PixelBuffer.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvessa {

class DispatchQueue;

struct XCaptureFilter {
    // A display with the listed windows left out, or, when `window` is set, that window alone.
    XDisplay display;
    std::vector<std::uint32_t> excludedWindows;
    std::uint32_t window = 0;
};

struct XStreamConfiguration {
    int width = 0;   // pixels of the delivered pictures
    int height = 0;
    double minimumFrameInterval = 1.0 / 30;
    bool showsCursor = true;
};

class XCaptureStream {
public:
    using FrameHandler = std::function<void(PixelBuffer)>;
    using StopHandler = std::function<void(const std::string& reason)>;

    // Connects to `displayName` (empty: $DISPLAY); the reason when it cannot, or when the
    // window to capture does not exist.
    static Expected<std::unique_ptr<XCaptureStream>> create(const std::string& displayName, XCaptureFilter filter,
                                                            XStreamConfiguration configuration);
    ~XCaptureStream();
    XCaptureStream(const XCaptureStream&) = delete;
    XCaptureStream& operator=(const XCaptureStream&) = delete;

    // Grabs on `queue` from now on; `onFrame` and `onStopped` run there too.
    Expected<void> start(DispatchQueue& queue, FrameHandler onFrame, StopHandler onStopped);
    void stop();
    // A paused stream keeps its connection and grabs nothing; resumed, it grabs at once and
    // then at its pace again. Call on the stream's queue.
    void setPaused(bool paused);
    bool isPaused() const;

private:
    XCaptureStream() = default;
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace korvessa
