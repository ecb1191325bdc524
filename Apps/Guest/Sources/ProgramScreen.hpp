#pragma once
// The host's program as the guest sees it: each decoded picture goes to the picture at once,
// without pacing or reordering; one window view at a time shows it.

#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/PixelBuffer.hpp"

#include <QRect>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QPainter;
class QWidget;

namespace korvessa {

// The newest program picture and the view that shows it. Only the newest is kept, so it never
// backs up behind a slow view; each is scaled to the painted size on a worker, so painting only
// draws what is ready.
class ProgramPicture {
public:
    ProgramPicture();
    ~ProgramPicture();
    ProgramPicture(const ProgramPicture&) = delete;
    ProgramPicture& operator=(const ProgramPicture&) = delete;

    // Any thread.
    void enqueue(const PixelBuffer& frame);
    PixelBuffer currentFrame() const;
    bool hasImage() const;
    // Main thread. With `removeImage` the shown picture goes; nothing else ever waits.
    void flush(bool removeImage = false);
    QWidget* host() const;
    void setHost(QWidget* view);
    // The picture fitted into `rect` over black (aspect fit); nothing without a picture.
    void paint(QPainter& painter, const QRect& rect);

private:
    mutable std::mutex mutex_;
    PixelBuffer frame_;
    QWidget* host_ = nullptr;  // set and cleared on the main thread, read under the mutex
    QSize wanted_;             // the painted size, under the mutex
    std::unique_ptr<PreviewScaler> scaler_;
    LifetimeGuard lifetime_;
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
