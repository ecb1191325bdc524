#pragma once
// The host's program as the guest sees it: each decoded picture goes to the picture at once,
// without pacing or reordering; one window view at a time shows it.

#include "KorvessaCore/Media/FittedFrame.hpp"
#include "Platform/PixelBuffer.hpp"

#include <QRect>

#include <atomic>
#include <cstdint>
#include <mutex>

class QPainter;
class QWidget;

namespace korvessa {

// The newest program picture and the view that shows it, fitted over black.
class ProgramPicture {
public:
    ProgramPicture();

    // Any thread.
    void enqueue(const PixelBuffer& frame) { picture_.enqueue(frame); }
    PixelBuffer currentFrame() const { return picture_.currentFrame(); }
    bool hasImage() const { return picture_.hasImage(); }
    // Main thread. With `removeImage` the shown picture goes; nothing else ever waits.
    void flush(bool removeImage = false);
    QWidget* host() const;
    void setHost(QWidget* view);
    void paint(QPainter& painter, const QRect& rect) { picture_.paint(painter, rect); }

private:
    mutable std::mutex mutex_;
    QWidget* host_ = nullptr;  // set and cleared on the main thread, read under the mutex
    FittedFrame picture_;
};

class ProgramScreen {
public:
    // Any thread.
    void show(const PixelBuffer& picture, std::uint32_t timestamp90k);
    // Main thread: the view shows black again.
    void reset();
    ProgramPicture& layer() { return layer_; }
    std::uint64_t shownCount() const { return shown_.load(); }

private:
    ProgramPicture layer_;
    std::atomic<std::uint64_t> shown_ {0};
};

} // namespace korvessa
