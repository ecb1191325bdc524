#pragma once
// A layer inside a picture view that shows the newest frame handed to it, fitted to its frame
// with black bars. Frames may be enqueued from any thread; the view paints on the main thread.
// It holds one frame only, so it never backs up behind a slow view; each frame is scaled to
// the painted size on a worker, so painting only draws what is ready.

#include "KorvessaCore/Media/FittedFrame.hpp"
#include "Platform/PixelBuffer.hpp"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>
#include <mutex>

class QLabel;
class QPainter;

namespace korvessa {

class FrameDisplayLayer {
public:
    FrameDisplayLayer();
    ~FrameDisplayLayer();
    FrameDisplayLayer(const FrameDisplayLayer&) = delete;
    FrameDisplayLayer& operator=(const FrameDisplayLayer&) = delete;

    // Any thread.
    void enqueue(const PixelBuffer& frame);
    // Drops the frame waiting to be shown; with `removeImage` the shown picture goes too.
    void flush(bool removeImage = false);
    bool readyForMoreMediaData() const { return true; }
    bool failed() const { return false; }
    bool hasImage() const;
    PixelBuffer currentFrame() const;

    // Main thread: placement inside the host view.
    QWidget* host() const;
    QRect frame() const;
    void setFrame(const QRect& rect);
    bool isHidden() const;
    void setHidden(bool hidden);

    // Paints the frame fitted into the layer's frame over black (aspect fit).
    void paint(QPainter& painter);

private:
    friend class FrameLayerHost;
    void setHost(QWidget* host);

    mutable std::mutex mutex_;
    QWidget* host_ = nullptr;  // set and cleared on the main thread, read under the mutex
    QRect rect_;
    bool hidden_ = false;
    FittedFrame picture_;
};

// The list of layers a view draws, back to front, like a layer tree with one level.
class FrameLayerHost {
public:
    explicit FrameLayerHost(QWidget* view) : view_(view) {}
    ~FrameLayerHost();
    void addSublayer(FrameDisplayLayer* layer);
    void removeSublayer(FrameDisplayLayer* layer);
    bool contains(const FrameDisplayLayer* layer) const;
    // The first layer other than `except`, or null: the frame display next to a view's own preview.
    FrameDisplayLayer* firstOtherThan(const FrameDisplayLayer* except) const;
    const std::vector<FrameDisplayLayer*>& sublayers() const { return layers_; }
    void paint(QPainter& painter);

private:
    QWidget* view_;
    std::vector<FrameDisplayLayer*> layers_;
};

// Converts a picture (NV12 or BGRA) into an image of the given size, stretched.
QImage imageOf(const PixelBuffer& frame, QSize size);

// The centred status text of a picture view: white on nothing, in the given size and weight.
QLabel* statusLabel(const QString& text, double points, int weight, QWidget* view);
// Centres the label in its view, wrapping at the view's width less 12 (at least 40) when asked.
void centreStatusLabel(QLabel& label, bool wraps);

} // namespace korvessa
