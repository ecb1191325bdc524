#pragma once
// A widget that shows one slide: renders it at the widget's size, keeps the picture until
// something invalidates it, draws it fitted, and reports failures through a callback, a
// read-only error and an error picture drawn in place of the slide. PPTXSlideViewUI and
// PPTXSlideViewRepresentable describe such a view as a value, for hosts that build views
// from descriptions.

#include "Sorrelin/Core/PPTXDocument.hpp"
#include "Sorrelin/Rendering/SlideRenderer.hpp"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace sorrelin {

class PPTXSlideView : public QWidget {
    Q_OBJECT

public:
    explicit PPTXSlideView(const Slide& slide, const QRect& frame = {}, QWidget* parent = nullptr);
    PPTXSlideView(std::shared_ptr<PPTXDocument> document, std::int64_t slideIndex, const QRect& frame = {},
                  QWidget* parent = nullptr);
    PPTXSlideView(std::shared_ptr<PPTXDocument> document, const QString& slideId, const QRect& frame = {},
                  QWidget* parent = nullptr);
    explicit PPTXSlideView(const QRect& frame = {}, QWidget* parent = nullptr);

    std::function<void(const SlideRenderError&)> errorHandler;

    double renderingScale() const { return renderingScale_; }
    void setRenderingScale(double scale);
    RenderingQuality renderingQuality() const { return renderingQuality_; }
    void setRenderingQuality(RenderingQuality quality);
    bool showErrorPlaceholder() const { return showErrorPlaceholder_; }
    void setShowErrorPlaceholder(bool show) { showErrorPlaceholder_ = show; }

    void setNeedsRender();
    const std::optional<SlideRenderError>& renderingError() const { return lastError_; }
    // The widget as a picture of its size.
    QImage renderToImage();

    const std::optional<Slide>& slide() const { return slide_; }
    // The cached picture (rendering or error picture), none until the next paint after an
    // invalidation.
    const std::optional<QImage>& renderedImage() const { return renderedImage_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupView(const QRect& frame);
    void renderSlide();
    void loadSlide();
    void reportError(const SlideRenderError& error);
    void renderErrorPlaceholder(const SlideRenderError& error);

    std::optional<Slide> slide_;
    std::shared_ptr<PPTXDocument> document_;
    std::optional<std::int64_t> slideIndex_;
    std::optional<QString> slideId_;
    std::optional<QImage> renderedImage_;
    std::optional<SlideRenderError> lastError_;
    double renderingScale_ = 2.0;
    RenderingQuality renderingQuality_ = RenderingQuality::balanced;
    bool showErrorPlaceholder_ = true;
};

struct PPTXSlideViewRepresentable {
    std::optional<Slide> slide;
    std::shared_ptr<PPTXDocument> document;
    std::optional<std::int64_t> slideIndex;
    std::optional<QString> slideId;
    double renderingScale = 1.0;
    RenderingQuality renderingQuality = RenderingQuality::balanced;

    PPTXSlideView* makeView(QWidget* parent = nullptr) const;
    // Scale and quality reach an existing view; its slide and source do not change.
    void updateView(PPTXSlideView& view) const;
};

struct PPTXSlideViewUI {
    std::optional<Slide> slide;
    std::shared_ptr<PPTXDocument> document;
    std::optional<std::int64_t> slideIndex;
    std::optional<QString> slideId;
    double renderingScaleState = 1.0;
    RenderingQuality renderingQualityState = RenderingQuality::balanced;

    static PPTXSlideViewUI forSlide(Slide slide);
    static PPTXSlideViewUI forDocument(std::shared_ptr<PPTXDocument> document, std::int64_t slideIndex);
    static PPTXSlideViewUI forDocument(std::shared_ptr<PPTXDocument> document, QString slideId);
    PPTXSlideViewUI renderingScale(double scale) const;
    PPTXSlideViewUI renderingQuality(RenderingQuality quality) const;
    PPTXSlideViewRepresentable body() const;
};

} // namespace sorrelin
