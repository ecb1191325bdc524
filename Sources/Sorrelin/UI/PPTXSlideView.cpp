#include "Sorrelin/UI/PPTXSlideView.hpp"

#include "Sorrelin/Rendering/FontMapper.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace sorrelin {

namespace {

const QColor kSystemRed(255, 59, 48);

void drawWarningSymbol(QPainter& painter, const QRectF& square, const QColor& color) {
    QPainterPath triangle;
    triangle.moveTo(square.center().x(), square.top() + 2);
    triangle.lineTo(square.right() - 1, square.bottom() - 3);
    triangle.lineTo(square.left() + 1, square.bottom() - 3);
    triangle.closeSubpath();
    painter.fillPath(triangle, color);
    const double x = square.center().x();
    painter.fillRect(QRectF(x - 2.5, square.top() + 15, 5, 18), Qt::white);
    painter.fillRect(QRectF(x - 2.5, square.bottom() - 12, 5, 5), Qt::white);
}

} // namespace

PPTXSlideView::PPTXSlideView(const Slide& slide, const QRect& frame, QWidget* parent) : QWidget(parent), slide_(slide) {
    setupView(frame);
}

PPTXSlideView::PPTXSlideView(std::shared_ptr<PPTXDocument> document, std::int64_t slideIndex, const QRect& frame,
                             QWidget* parent)
    : QWidget(parent), document_(std::move(document)), slideIndex_(slideIndex) {
    setupView(frame);
}

PPTXSlideView::PPTXSlideView(std::shared_ptr<PPTXDocument> document, const QString& slideId, const QRect& frame,
                             QWidget* parent)
    : QWidget(parent), document_(std::move(document)), slideId_(slideId) {
    setupView(frame);
}

PPTXSlideView::PPTXSlideView(const QRect& frame, QWidget* parent) : QWidget(parent) { setupView(frame); }

void PPTXSlideView::setupView(const QRect& frame) {
    if (!frame.isNull()) {
        setGeometry(frame);
    }
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Qt::white);
    setPalette(colors);
    setAutoFillBackground(true);
    setNeedsRender();
}

void PPTXSlideView::setRenderingScale(double scale) {
    renderingScale_ = scale;
    setNeedsRender();
}

void PPTXSlideView::setRenderingQuality(RenderingQuality quality) {
    renderingQuality_ = quality;
    setNeedsRender();
}

void PPTXSlideView::setNeedsRender() {
    renderedImage_.reset();
    update();
}

QImage PPTXSlideView::renderToImage() { return grab().toImage(); }

void PPTXSlideView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setNeedsRender();
}

void PPTXSlideView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
    if (!renderedImage_) {
        renderSlide();
    }
    if (renderedImage_) {
        const QSizeF logical = renderedImage_->deviceIndependentSize();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(ImageRenderer::aspectFitRect(logical, QRectF(rect())), *renderedImage_);
    }
}

void PPTXSlideView::reportError(const SlideRenderError& error) {
    lastError_ = error;
    if (errorHandler) {
        errorHandler(error);
    }
}

void PPTXSlideView::loadSlide() {
    if (!document_) {
        reportError(SlideRenderError{PPTXError::documentNotSet()});
        return;
    }
    std::optional<Expected<std::optional<Slide>, PPTXError>> found;
    if (slideIndex_) {
        found = document_->getSlide(*slideIndex_);
    } else if (slideId_) {
        found = document_->getSlide(*slideId_);
    } else {
        lastError_.reset();
        return;
    }
    if (!*found) {
        const SlideRenderError error{found->error()};
        reportError(error);
        if (showErrorPlaceholder_) {
            renderErrorPlaceholder(error);
        }
        return;
    }
    if (found->value()) {
        slide_ = *found->value();
    } else {
        lastError_.reset();
    }
}

void PPTXSlideView::renderSlide() {
    if (!slide_) {
        loadSlide();
    }
    if (!slide_) {
        if (showErrorPlaceholder_) {
            renderErrorPlaceholder(SlideRenderError{PPTXError::slideNotFound()});
        }
        return;
    }
    RenderingOptions options;
    // A deck's own slide size keeps a wide slide from being drawn into a 4:3 page.
    const SlideSize slideSize =
        document_ ? deckSlideSize(*document_).value_or(SlideSize::standard4x3) : SlideSize::standard4x3;
    SlideRenderer renderer(RenderingContext{QSizeF(size()), renderingScale_, renderingQuality_, options, slideSize},
                           nullptr, document_);
    auto image = renderer.render(*slide_, document_ ? document_->archive() : nullptr);
    if (image) {
        image->setDevicePixelRatio(renderingScale_ > 0 ? renderingScale_ : 1.0);
        renderedImage_ = std::move(*image);
        lastError_.reset();
        return;
    }
    reportError(image.error());
    if (showErrorPlaceholder_) {
        renderErrorPlaceholder(image.error());
    }
}

void PPTXSlideView::renderErrorPlaceholder(const SlideRenderError& error) {
    const double w = std::max(width(), 1);
    const double h = std::max(height(), 1);
    const double scale = renderingScale_ > 0 ? renderingScale_ : 1.0;
    QImage image(QSize(int(std::ceil(w * scale)), int(std::ceil(h * scale))), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return;
    }
    image.setDevicePixelRatio(scale);
    image.fill(palette().color(QPalette::Base));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen border(kSystemRed);
    border.setWidthF(2);
    painter.setPen(border);
    painter.drawRect(QRectF(2, 2, w - 4, h - 4));

    const QRectF symbol((w - 48) / 2, (h - 48) / 2 - 20, 48, 48);
    drawWarningSymbol(painter, symbol, palette().color(QPalette::WindowText));

    QFont titleFont = FontMapper::systemFont(16, QFont::Medium);
    painter.setFont(titleFont);
    painter.setPen(kSystemRed);
    const QString title = QStringLiteral("Rendering Error");
    const QFontMetricsF titleMetrics(titleFont, &image);
    const QRectF titleRect((w - titleMetrics.horizontalAdvance(title)) / 2, symbol.bottom() + 10,
                           titleMetrics.horizontalAdvance(title), titleMetrics.height());
    painter.drawText(titleRect, Qt::AlignCenter, title);

    QFont detailFont = FontMapper::systemFont(12);
    painter.setFont(detailFont);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const QRectF detailArea(20, titleRect.bottom() + 5, std::max(w - 40, 1.0), h);
    painter.drawText(detailArea, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, error.description());
    painter.end();
    renderedImage_ = std::move(image);
}

PPTXSlideView* PPTXSlideViewRepresentable::makeView(QWidget* parent) const {
    PPTXSlideView* view = nullptr;
    if (slide) {
        view = new PPTXSlideView(*slide, QRect(), parent);
    } else if (!document) {
        view = new PPTXSlideView(QRect(), parent);
    } else if (slideIndex) {
        view = new PPTXSlideView(document, *slideIndex, QRect(), parent);
    } else if (slideId) {
        view = new PPTXSlideView(document, *slideId, QRect(), parent);
    } else {
        view = new PPTXSlideView(QRect(), parent);
    }
    view->setRenderingScale(renderingScale);
    view->setRenderingQuality(renderingQuality);
    return view;
}

void PPTXSlideViewRepresentable::updateView(PPTXSlideView& view) const {
    view.setRenderingScale(renderingScale);
    view.setRenderingQuality(renderingQuality);
    view.setNeedsRender();
}

PPTXSlideViewUI PPTXSlideViewUI::forSlide(Slide slide) {
    PPTXSlideViewUI ui;
    ui.slide = std::move(slide);
    return ui;
}

PPTXSlideViewUI PPTXSlideViewUI::forDocument(std::shared_ptr<PPTXDocument> document, std::int64_t slideIndex) {
    PPTXSlideViewUI ui;
    ui.document = std::move(document);
    ui.slideIndex = slideIndex;
    return ui;
}

PPTXSlideViewUI PPTXSlideViewUI::forDocument(std::shared_ptr<PPTXDocument> document, QString slideId) {
    PPTXSlideViewUI ui;
    ui.document = std::move(document);
    ui.slideId = std::move(slideId);
    return ui;
}

PPTXSlideViewUI PPTXSlideViewUI::renderingScale(double scale) const {
    PPTXSlideViewUI copy = *this;
    copy.renderingScaleState = scale;
    return copy;
}

PPTXSlideViewUI PPTXSlideViewUI::renderingQuality(RenderingQuality quality) const {
    PPTXSlideViewUI copy = *this;
    copy.renderingQualityState = quality;
    return copy;
}

PPTXSlideViewRepresentable PPTXSlideViewUI::body() const {
    return PPTXSlideViewRepresentable{slide, document, slideIndex, slideId, renderingScaleState, renderingQualityState};
}

} // namespace sorrelin
