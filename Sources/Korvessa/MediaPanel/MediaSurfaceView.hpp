#pragma once
// The widget that shows one display surface of a media engine (a picture, the playing movie or
// a rendered DICOM frame), laid out with the surface's crop and fit or fill, and that turns
// mouse, wheel and pinch input over a DICOM frame into pointer events for the DICOM player. Without a
// DICOM frame, input passes on to the parent like on any widget. Main thread only.

#include "Korvessa/Dicom/DicomAnnotation.hpp"
#include "KorvessaCore/Media/MediaSurface.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace korvessa {

class MediaSurfaceView : public QWidget {
public:
    explicit MediaSurfaceView(MediaSurface& surface, QWidget* parent = nullptr);
    ~MediaSurfaceView() override;

    MediaSurface& surface() const { return surface_; }

    // Where the whole picture goes (L) and where its crop is seen (P), in widget coordinates.
    struct Layout {
        Rect layer;
        Rect pictureFrame;
    };
    static Layout layoutFor(const Rect& crop, double contentAspect, bool fills, const Rect& bounds);
    // Where a DICOM frame's pixels lie inside the layer rectangle; none when either is too small.
    static std::optional<Rect> contentRect(int width, int height, const Rect& layer, bool fills);
    // The normalised position (origin top-left of the frame) of a widget point; none without a frame.
    std::optional<DicomPoint> framePoint(QPointF position) const;

    // The wheel, and the pointer over the frame (main thread).
    Signal<double /*amount*/, bool /*precise*/> onScroll;
    Signal<const DicomPointerEvent&> onPointer;
    void setPointerCursor(Qt::CursorShape shape);
    Qt::CursorShape pointerCursor() const { return pointerCursor_; }
    Layout currentLayout() const;
    // The playing movie's picture as scaled for the view, the newest finished.
    std::optional<PreviewScaler::Picture> moviePicture() const { return movie_->latest(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void changed();
    bool sendPointer(QMouseEvent* event, DicomPointerEvent::Kind kind, int clicks);
    std::optional<QRectF> movieRect() const;
    void offerMovie();
    bool unseen() const;

    MediaSurface& surface_;
    QTimer* frames_;
    std::unique_ptr<PreviewScaler> movie_;
    const void* offered_ = nullptr;
    QSize offeredSize_;
    Qt::CursorShape pointerCursor_ = Qt::ArrowCursor;
    bool hadDicom_ = false;
};

} // namespace korvessa
