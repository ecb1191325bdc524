#include "Korvessa/Web/PanelLens.hpp"

#include "Korvessa/Web/LensStyles.hpp"
#include "Korvessa/Web/WebPageView.hpp"
#include "KorvessaWeb/WebPage.hpp"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace korvessa {

namespace {

// The page's newest picture as an image (copied: the pooled buffer goes back at once).
QImage pagePicture(const WebPage& page) {
    const auto frame = page.latest();
    if (!frame || !frame->buffer || frame->buffer.format() != PixelFormat::bgra) return {};
    const PixelBuffer& buffer = frame->buffer;
    const QImage wrapped(buffer.plane(0).data(), buffer.width(), buffer.height(), static_cast<qsizetype>(buffer.bytesPerRow(0)),
                         QImage::Format_ARGB32_Premultiplied);
    return wrapped.copy();
}

// Shows the lens over the page views of one window.
class LensFollower final : public QObject {
public:
    LensFollower(PanelLens& lens, QWidget* window, std::function<bool()> lensOn)
        : QObject(&lens), lens_(lens), window_(window), lensOn_(std::move(lensOn)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseMove && type != QEvent::Leave && type != QEvent::Hide) return false;
        auto* view = dynamic_cast<WebPageView*>(watched);
        if (!view || !window_ || view->window() != window_) return false;
        if (type == QEvent::MouseMove && lensOn_ && lensOn_())
            lens_.showAround(static_cast<QMouseEvent*>(event)->position().toPoint(), view);
        else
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
    applyStyle();
}

void PanelLens::applyStyle() {
    const LensStyle style = LensStyles::current();
    lensSize_ = LensStyles::lensSize(style);
    circle_ = style.shape == LensStyleShape::circle;
    resize(lensSize_);
    QPainterPath outline;
    if (circle_) outline.addEllipse(QRectF(0, 0, lensSize_.width(), lensSize_.height()));
    else outline.addRoundedRect(QRectF(0, 0, lensSize_.width(), lensSize_.height()), 10, 10);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void PanelLens::showAround(QPoint point, QWidget* view) {
    if (!view || !view->window() || !view->isVisible()) return;
    if (LensStyles::lensSize(LensStyles::current()) != lensSize_) applyStyle();
    const double w = lensSize_.width(), h = lensSize_.height();
    const QRectF region(point.x() - w / 6, point.y() - h / 6, w / 3, h / 3);

    QImage shown;
    auto* pageView = dynamic_cast<WebPageView*>(view);
    if (pageView && pageView->page()) {
        // Live: the same spot of the page's newest picture.
        const QImage page = pagePicture(*pageView->page());
        const QRectF area = pageView->pageArea();
        if (!page.isNull() && area.width() > 2 && area.height() > 2) {
            const double sx = page.width() / area.width(), sy = page.height() / area.height();
            const QRect inPage = QRectF((region.x() - area.x()) * sx, (region.y() - area.y()) * sy, region.width() * sx,
                                        region.height() * sy)
                                     .toAlignedRect()
                                     .intersected(page.rect());
            if (inPage.width() > 2 && inPage.height() > 2) shown = page.copy(inPage);
        }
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
    image_ = shown;
    const QPoint centre = view->mapToGlobal(point);
    move(centre.x() - lensSize_.width() / 2, centre.y() - lensSize_.height() / 2);
    if (!isVisible()) show();
    raise();
    update();
}

void PanelLens::hideLens() {
    image_ = QImage();
    hide();
}

void PanelLens::follow(QWidget* window, std::function<bool()> lensOn) {
    qApp->installEventFilter(new LensFollower(*this, window, std::move(lensOn)));
}

bool PanelLens::looksBlank(const QImage& image) {
    if (image.isNull() || image.width() <= 2 || image.height() <= 2) return true;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int y = rgb.height() / 2;
    int sum = 0;
    for (int k = 1; k <= 5; ++k) {
        const QRgb p = rgb.pixel(rgb.width() * k / 6, y);
        sum += qRed(p) + qGreen(p) + qBlue(p);
    }
    return sum < 40;
}

void PanelLens::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, width(), height());
    painter.fillRect(bounds, Qt::black);
    if (!image_.isNull()) {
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
