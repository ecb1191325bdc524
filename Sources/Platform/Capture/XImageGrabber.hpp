#pragma once
// Copies pixels of an X drawable into a BGRA picture: through a shared-memory segment
// (MIT-SHM) when the server offers it, else with a plain GetImage. Also draws the pointer
// (XFixes) over a picture of the screen.

#include "Platform/Capture/XConnection.hpp"
#include "Platform/Capture/XScreens.hpp"
#include "Platform/Expected.hpp"
#include "Platform/PixelBuffer.hpp"

#include <memory>
#include <string>

struct SwsContext;

namespace korvessa {

class XImageGrabber {
public:
    explicit XImageGrabber(XConnection& x);
    ~XImageGrabber();
    XImageGrabber(const XImageGrabber&) = delete;
    XImageGrabber& operator=(const XImageGrabber&) = delete;

    // The area of `drawable` (in its own coordinates) as an opaque BGRA picture; the reason
    // when the drawable is gone or the area lies outside it.
    Expected<PixelBuffer> grab(std::uint32_t drawable, const XRect& area);

    // Draws the pointer over `picture`, whose top-left pixel shows root position `origin`.
    void drawCursor(PixelBuffer& picture, int originX, int originY);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Scales BGRA pictures to another size (bilinear), reusing its context and pictures.
class BGRAScaler {
public:
    BGRAScaler() = default;
    ~BGRAScaler();
    BGRAScaler(const BGRAScaler&) = delete;
    BGRAScaler& operator=(const BGRAScaler&) = delete;
    // The same picture when the size already matches; null when scaling fails.
    PixelBuffer scale(const PixelBuffer& picture, int width, int height);

private:
    SwsContext* sws_ = nullptr;
    std::unique_ptr<PixelBufferPool> pool_;
};

} // namespace korvessa
