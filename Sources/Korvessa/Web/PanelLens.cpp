/*
 * Fills a floating lens window from the view under the mouse and paints it enlarged with a
 * crosshair. showAround() sets the view and point, and fill() then picks the source: camera frames
 * through a display layer, the web page's newest picture, or a grab of the widget. A timer repeats
 * fill() for sources that do not push frames. Camera frames and the still picture exclude each
 * other, so a switch of source must go through releaseFeed().
 */
#include "Korvessa/Web/PanelLens.hpp"

#include "Korvessa/Capture/CameraMonitor.hpp"
#include "Korvessa/Web/LensStyles.hpp"
#include "Korvessa/Web/WebPageView.hpp"
#include "KorvessaWeb/WebPage.hpp"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace korvessa {

namespace {

// The part `cut` (in page pixels, kept inside the page) of the page's newest picture; only that
// part is copied, and only while the pooled buffer is held.
QImage pagePart(const WebPage& page, const std::function<QRect(QSize)>& cut) {
    const auto frame = page.latest();
    if (!frame || !frame->buffer || frame->buffer.format() != PixelFormat::bgra) return {};
    const PixelBuffer& buffer = frame->buffer;
    // Wraps the buffer's memory without copying, so `frame` must outlive it; the copy() below
    // gives the result its own pixels.
    const QImage wrapped(buffer.plane(0).data(), buffer.width(), buffer.height(), static_cast<qsizetype>(buffer.bytesPerRow(0)),
                         QImage::Format_ARGB32_Premultiplied);
    const QRect part = cut(wrapped.size()).intersected(wrapped.rect());
    return part.width() > 2 && part.height() > 2 ? wrapped.copy(part) : QImage();
}

// Hides the lens when the mouse leaves what it magnifies, or when the lens is switched off.
class LensFollower final : public QObject {
public:
    // The lens is the parent, so the filter goes with it and the reference stays valid.
    LensFollower(PanelLens& lens, QWidget* window, std::function<bool()> lensOn)
        : QObject(&lens), lens_(lens), window_(window), lensOn_(std::move(lensOn)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // The filter sees every event of the application, so it leaves early while the lens is
        // hidden; the widget test also makes the cast below valid.
        if (!lens_.isVisible() || !watched->isWidgetType()) return false;
        if ((type == QEvent::Leave || type == QEvent::Hide) && watched == lens_.view()) lens_.hideLens();
        else if (type == QEvent::Hide && watched == window_.data()) lens_.hideLens();
        else if (type == QEvent::MouseMove && static_cast<QWidget*>(watched)->window() == window_ && !(lensOn_ && lensOn_()))
            lens_.hideLens();
        return false;
    }

private:
    PanelLens& lens_;
    QPointer<QWidget> window_;
    std::function<bool()> lensOn_;
};

} // namespace

PanelLens::PanelLens()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
    setObjectName("panelLens");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    layers_.addSublayer(&frames_);
    frames_.setHidden(true);
    // Moving pictures under a still mouse stay live; camera frames arrive by themselves.
    refresh_ = new QTimer(this);
    refresh_->setInterval(33);
    connect(refresh_, &QTimer::timeout, this, [this] {
        // With a camera attached the tick does nothing, because its frames reach the layer
        // directly.
        if (view_ && isVisible() && !feedMonitor_) fill();
    });
    applyStyle();
}

PanelLens::~PanelLens() { releaseFeed(); }

CameraMonitor* PanelLens::feedMonitor() const { return feedMonitor_.data(); }

// Moves `p` to the lens centre and scales around it. With a 180 by 180 lens and p at (100, 50), a
// 20 by 20 rectangle at (90, 40) lands at (60, 60) and measures 60 by 60.
QRectF PanelLens::magnified(const QRectF& r, QPointF p, QSizeF lens) {
    const double m = LensStyles::magnification;
    return {lens.width() / 2 + (r.x() - p.x()) * m, lens.height() / 2 + (r.y() - p.y()) * m, r.width() * m, r.height() * m};
}

void PanelLens::releaseFeed() {
    // Detach while the pointer is still set; afterwards the monitor could no longer be reached to
    // stop its frames. Harmless to repeat when no feed is attached.
    if (feedMonitor_) feedMonitor_->lensFeed().detach();
    feedMonitor_ = nullptr;
    frames_.flush(true);
    frames_.setHidden(true);
}

// The camera's own frames, placed as the monitor shows them; false when the monitor shows none.
bool PanelLens::showCamera(CameraMonitor& monitor) {
    std::optional<QRect> shown = monitor.frameLayerFrame();
    // Without a frame layer, the preview counts only when it is visible, has an area and holds an
    // image.
    if (!shown && !monitor.preview().isHidden() && !monitor.preview().frame().isEmpty() && monitor.preview().hasImage())
        shown = monitor.preview().frame();
    if (!shown) return false;
    // Attached once per monitor; later calls for the same one only move the layer to the new
    // point.
    if (feedMonitor_ != &monitor) {
        releaseFeed();
        // Must follow releaseFeed(), which clears this pointer.
        feedMonitor_ = &monitor;
        // The frame on the monitor now, until the camera's next one arrives.
        if (const PixelBuffer now = monitor.preview().currentFrame()) frames_.enqueue(now);
        monitor.lensFeed().attach(&frames_);
    }
    frames_.setFrame(magnified(QRectF(*shown), point_, QSizeF(lensSize_)).toAlignedRect());
    frames_.setHidden(false);
    image_ = QImage();
    return true;
}

void PanelLens::applyStyle() {
    const LensStyle style = LensStyles::current();
    lensSize_ = LensStyles::lensSize(style);
    circle_ = style.shape == LensStyleShape::circle;
    resize(lensSize_);
    QPainterPath outline;
    if (circle_) outline.addEllipse(QRectF(0, 0, lensSize_.width(), lensSize_.height()));
    else outline.addRoundedRect(QRectF(0, 0, lensSize_.width(), lensSize_.height()), 10, 10);
    // The mask cuts the window itself to the outline, so the corners outside the circle or rounded
    // rectangle are not drawn.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void PanelLens::showAround(QPoint point, QWidget* view) {
    if (!view || !view->window() || !view->isVisible()) return;
    if (LensStyles::lensSize(LensStyles::current()) != lensSize_) applyStyle();
    view_ = view;
    point_ = point;
    fill();
    const QPoint centre = view->mapToGlobal(point);
    move(centre.x() - lensSize_.width() / 2, centre.y() - lensSize_.height() / 2);
    if (!isVisible()) show();
    raise();
    // start() on a running timer would begin its interval anew, and steady mouse moves could then
    // hold the tick back.
    if (!refresh_->isActive()) refresh_->start();
    update();
}

void PanelLens::fill() {
    QWidget* view = view_;
    if (!view) return;
    auto* monitor = dynamic_cast<CameraMonitor*>(view);
    // A monitor that shows no frame falls through and is grabbed like any other widget.
    if (monitor && showCamera(*monitor)) return update();
    releaseFeed();
    const QPoint point = point_;
    const double w = lensSize_.width(), h = lensSize_.height();
    // A third of the lens around the point: a 180 by 180 lens takes 60 by 60, from 30 left of and
    // above the point.
    const QRectF region(point.x() - w / 6, point.y() - h / 6, w / 3, h / 3);

    QImage shown;
    auto* pageView = dynamic_cast<WebPageView*>(view);
    if (pageView && pageView->page()) {
        // Live: the same spot of the page's newest picture.
        const QRectF area = pageView->pageArea();
        if (area.width() > 2 && area.height() > 2)
            shown = pagePart(*pageView->page(), [&](QSize page) {
                // View units to page pixels: a page picture 1600 wide shown in an area 800 wide
                // gives sx = 2.
                const double sx = page.width() / area.width(), sy = page.height() / area.height();
                return QRectF((region.x() - area.x()) * sx, (region.y() - area.y()) * sy, region.width() * sx, region.height() * sy)
                    .toAlignedRect();
            });
    }
    if (shown.isNull()) {
        const QRect cut = region.toAlignedRect().intersected(view->rect());
        if (cut.width() > 2 && cut.height() > 2) {
            shown = view->grab(cut).toImage();
            if (looksBlank(shown)) {
                // Some views paint only through their own surfaces: draw the widget tree instead.
                QImage drawn(cut.size(), QImage::Format_ARGB32_Premultiplied);
                drawn.fill(Qt::black);
                view->render(&drawn, QPoint(), QRegion(cut));
                shown = drawn;
            }
        }
    }
    // A web page keeps its last picture until a new one comes.
    if (!shown.isNull() || !pageView) image_ = shown;
    update();
}

void PanelLens::hideLens() {
    // Stop the tick and the feed before dropping the view, so nothing fills a hidden lens.
    refresh_->stop();
    releaseFeed();
    view_ = nullptr;
    image_ = QImage();
    hide();
}

void PanelLens::follow(QWidget* window, std::function<bool()> lensOn) {
    // Each call adds another filter that stays until the lens is destroyed, so call it once per
    // window.
    qApp->installEventFilter(new LensFollower(*this, window, std::move(lensOn)));
}

bool PanelLens::looksBlank(const QImage& image) {
    if (image.isNull() || image.width() <= 2 || image.height() <= 2) return true;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int y = rgb.height() / 2;
    int sum = 0;
    for (int k = 1; k <= 5; ++k) {
        // Samples at one sixth to five sixths of the width, so x = 10, 20, 30, 40 and 50 in a
        // picture 60 wide.
        const QRgb p = rgb.pixel(rgb.width() * k / 6, y);
        sum += qRed(p) + qGreen(p) + qBlue(p);
    }
    // The sum covers 15 channel values: five pixels of (2, 2, 2) give 30 and count as blank, five
    // of (3, 3, 3) give 45 and do not.
    return sum < 40;
}

void PanelLens::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, width(), height());
    painter.fillRect(bounds, Qt::black);
    layers_.paint(painter);
    // The still picture is drawn only while the camera layer is hidden, else it would cover the
    // frames.
    if (frames_.isHidden() && !image_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(bounds, image_);
    }
    // Crosshair and rim.
    const QPointF c = bounds.center();
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawLine(QPointF(c.x() - 8, c.y()), QPointF(c.x() + 8, c.y()));
    painter.drawLine(QPointF(c.x(), c.y() - 8), QPointF(c.x(), c.y() + 8));
    painter.setPen(QPen(Qt::white, 2));
    if (circle_) painter.drawEllipse(bounds.adjusted(1, 1, -1, -1));
    else painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 10, 10);
}

} // namespace korvessa
