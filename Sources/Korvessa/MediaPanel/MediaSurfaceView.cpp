#include "Korvessa/MediaPanel/MediaSurfaceView.hpp"

#include "Korvessa/Capture/ViewGeometry.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

bool isFull(const Rect& k) {
    return std::abs(k.x) < 0.0001 && std::abs(k.y) < 0.0001 && std::abs(k.width - 1) < 0.0001 && std::abs(k.height - 1) < 0.0001;
}

// The rectangle of `aspect` fitted in (or, filling, covering) `frame`, centred.
Rect gravity(double aspect, const Rect& frame, bool fills) {
    if (!fills) return CameraFraming::videoRect(aspect, frame);
    if (frame.width <= 2 || frame.height <= 2 || !(aspect > 0)) return frame;
    if (aspect > frame.width / frame.height) {
        const double w = aspect * frame.height;
        return {frame.midX() - w / 2, frame.y, w, frame.height};
    }
    const double h = frame.width / aspect;
    return {frame.x, frame.midY() - h / 2, frame.width, h};
}

DicomPointerEvent::Button buttonOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton: return DicomPointerEvent::Button::primary;
    case Qt::RightButton: return DicomPointerEvent::Button::secondary;
    default: return DicomPointerEvent::Button::other;
    }
}

} // namespace

MediaSurfaceView::MediaSurfaceView(MediaSurface& surface, QWidget* parent)
    : QWidget(parent), surface_(surface), frames_(new QTimer(this)), movie_(std::make_unique<PreviewScaler>(PreviewScaler::Quality::smooth)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    surface_.onChange = [this] { changed(); };
    // A playing movie has no change notice per picture: look for a new one at the program's
    // pace; it is scaled to the view on a worker and drawn once ready.
    frames_->setInterval(33);
    connect(frames_, &QTimer::timeout, this, [this] { offerMovie(); });
    movie_->setOnReady([view = QPointer<MediaSurfaceView>(this)] {
        if (view) view->update();
    });
    changed();
}

MediaSurfaceView::~MediaSurfaceView() { surface_.onChange = nullptr; }

void MediaSurfaceView::changed() {
    if (surface_.player()) {
        if (!unseen()) frames_->start();
        offered_ = nullptr;
        offerMovie();
    } else {
        frames_->stop();
    }
    const bool dicom = static_cast<bool>(surface_.dicomBuffer());
    if (dicom != hadDicom_) {
        hadDicom_ = dicom;
        setCursor(dicom ? pointerCursor_ : Qt::ArrowCursor);
    }
    update();
}

void MediaSurfaceView::setPointerCursor(Qt::CursorShape shape) {
    if (shape == pointerCursor_) return;
    pointerCursor_ = shape;
    if (hadDicom_) setCursor(shape);
}

MediaSurfaceView::Layout MediaSurfaceView::layoutFor(const Rect& crop, double contentAspect, bool fills, const Rect& bounds) {
    const Rect k = CameraFraming::clamp(crop);
    if (isFull(crop)) return {bounds, bounds};
    if (!fills) {
        const auto placed = CameraFraming::placement(k, contentAspect, bounds);
        return {placed.layer, placed.picture};
    }
    return {CameraFraming::stretch(k, bounds), bounds};
}

std::optional<Rect> MediaSurfaceView::contentRect(int width, int height, const Rect& layer, bool fills) {
    if (width <= 0 || height <= 0 || layer.width <= 2 || layer.height <= 2) return std::nullopt;
    return gravity(double(width) / height, layer, fills);
}

MediaSurfaceView::Layout MediaSurfaceView::currentLayout() const {
    return layoutFor(surface_.outputCrop, surface_.contentAspect(), surface_.fills, ViewGeometry::bounds(*this));
}

std::optional<DicomPoint> MediaSurfaceView::framePoint(QPointF position) const {
    const PixelBuffer buffer = surface_.dicomBuffer();
    if (!buffer) return std::nullopt;
    const auto k = contentRect(buffer.width(), buffer.height(), currentLayout().layer, surface_.fills);
    if (!k || k->width <= 2 || k->height <= 2) return std::nullopt;
    const QRectF r = ViewGeometry::widgetRect(*k, height());
    return DicomPoint {(position.x() - r.x()) / r.width(), (position.y() - r.y()) / r.height()};
}

std::optional<QRectF> MediaSurfaceView::movieRect() const {
    MediaPlayer* player = surface_.player();
    if (!player) return std::nullopt;
    const auto [w, h] = player->displaySize();
    const auto target = contentRect(w, h, currentLayout().layer, surface_.fills);
    if (!target) return std::nullopt;
    return ViewGeometry::widgetRect(*target, height());
}

bool MediaSurfaceView::unseen() const { return !isVisible() || window()->isMinimized(); }

// A minimised window still counts as visible; it hides its children spontaneously, which
// stops the search for new pictures until it is restored, and the restored view catches up at once.
void MediaSurfaceView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!surface_.player()) return;
    frames_->start();
    offerMovie();
}

void MediaSurfaceView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_->stop();
}

void MediaSurfaceView::offerMovie() {
    MediaPlayer* player = surface_.player();
    if (!player || unseen()) return;
    const auto frame = player->currentFrame();
    const auto r = movieRect();
    if (!frame || !r) return;
    // Never larger than the movie: a zoomed view lets the painter enlarge the picture.
    const double ratio = devicePixelRatioF();
    const QSize size(std::clamp(int(std::lround(r->width() * ratio)), 1, frame->width()),
                     std::clamp(int(std::lround(r->height() * ratio)), 1, frame->height()));
    if (frame->plane(0).data() == offered_ && size == offeredSize_) return;
    offered_ = frame->plane(0).data();
    offeredSize_ = size;
    movie_->offer(*frame, size);
}

void MediaSurfaceView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    QImage image = surface_.mirroredImage();
    if (image.isNull() && surface_.player()) {
        const auto r = movieRect();
        const auto done = movie_->latest();
        if (!r || !done) return;
        painter.setClipRect(rect());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(*r, *done->image);
        return;
    }
    if (image.isNull()) return;
    const Layout layout = currentLayout();
    const auto target = contentRect(image.width(), image.height(), layout.layer, surface_.fills);
    if (!target) return;
    painter.setClipRect(rect());
    const QRectF r = ViewGeometry::widgetRect(*target, height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, r.width() * 2 >= image.width());
    painter.drawImage(r, image);
}

bool MediaSurfaceView::sendPointer(QMouseEvent* event, DicomPointerEvent::Kind kind, int clicks) {
    if (!surface_.dicomBuffer()) return false;
    const auto point = framePoint(event->position());
    if (point && onPointer) {
        DicomPointerEvent e;
        e.kind = kind;
        e.button = kind == DicomPointerEvent::Kind::move ? DicomPointerEvent::Button::primary : buttonOf(event->button());
        if (kind == DicomPointerEvent::Kind::drag) {
            const Qt::MouseButtons held = event->buttons();
            e.button = held & Qt::LeftButton    ? DicomPointerEvent::Button::primary
                       : held & Qt::RightButton ? DicomPointerEvent::Button::secondary
                                                : DicomPointerEvent::Button::other;
        }
        e.point = *point;
        e.clicks = clicks;
        onPointer(e);
    }
    return true;
}

void MediaSurfaceView::mousePressEvent(QMouseEvent* event) {
    if (surface_.dicomBuffer()) setFocus(Qt::MouseFocusReason);
    if (!sendPointer(event, DicomPointerEvent::Kind::down, 1)) QWidget::mousePressEvent(event);
}

void MediaSurfaceView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!sendPointer(event, DicomPointerEvent::Kind::down, 2)) QWidget::mouseDoubleClickEvent(event);
}

void MediaSurfaceView::mouseMoveEvent(QMouseEvent* event) {
    const auto kind = event->buttons() == Qt::NoButton ? DicomPointerEvent::Kind::move : DicomPointerEvent::Kind::drag;
    if (!sendPointer(event, kind, 1)) QWidget::mouseMoveEvent(event);
}

void MediaSurfaceView::mouseReleaseEvent(QMouseEvent* event) {
    if (!sendPointer(event, DicomPointerEvent::Kind::up, 1)) QWidget::mouseReleaseEvent(event);
}

bool MediaSurfaceView::event(QEvent* event) {
    // A touchpad pinch over a DICOM frame zooms it about the fingers; elsewhere the widget's
    // own handling runs.
    if (event->type() == QEvent::NativeGesture && surface_.dicomBuffer()) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            if (const auto point = framePoint(gesture->position())) {
                if (onPointer) {
                    DicomPointerEvent e;
                    e.kind = DicomPointerEvent::Kind::magnify;
                    e.point = *point;
                    e.amount = gesture->value();
                    e.clicks = 1;
                    onPointer(e);
                }
                event->accept();
                return true;
            }
        }
    }
    return QWidget::event(event);
}

void MediaSurfaceView::wheelEvent(QWheelEvent* event) {
    if (!surface_.dicomBuffer()) {
        QWidget::wheelEvent(event);
        return;
    }
    const bool precise = !event->pixelDelta().isNull();
    // Lines for a wheel (a notch is 120 eighths of a degree), pixels for a touchpad.
    const double delta = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        const auto point = framePoint(event->position());
        if (point && onPointer) {
            DicomPointerEvent e;
            e.kind = DicomPointerEvent::Kind::scroll;
            e.point = *point;
            e.amount = delta * (precise ? 1 : 4);
            e.clicks = 1;
            onPointer(e);
        }
    } else if (onScroll) {
        onScroll(delta, precise);
    }
    event->accept();
}

} // namespace korvessa
