#pragma once
// Loads slide pictures from the package by their relationship target and draws picture
// elements aspect-fitted with a thin frame, or a crossed placeholder box with a label.

#include "Sorrelin/Core/Expected.hpp"
#include "Sorrelin/Core/Slide.hpp"
#include "Sorrelin/Core/ZipArchive.hpp"
#include "Sorrelin/Rendering/RenderTree.hpp"
#include "Sorrelin/Rendering/RenderingContext.hpp"

#include <QImage>

#include <future>
#include <memory>
#include <variant>

class QPainter;

namespace sorrelin {

struct ImageEffect {
    enum class Kind { crop, brightness, grayscale };
    Kind kind;
    QRect cropRect;        // crop, in the picture's pixels
    double brightness = 0; // accepted, leaves the picture as it is
};

class ImageRenderer {
public:
    // Pictures with more pixels than this are decoded scaled down to it, keeping the aspect.
    static constexpr qint64 kMaxPicturePixels = 40'000'000;

    explicit ImageRenderer(RenderingContext context) : context_(std::move(context)) {}

    // Archive path of a picture from its relationship target.
    static QString archivePath(const QString& target);

    Expected<QImage, RenderingError> loadImageSync(const Relationship& relationship, const ZipArchive* archive) const;
    // The same load on another thread.
    std::future<Expected<QImage, RenderingError>> loadImage(const Relationship& relationship,
                                                            std::shared_ptr<ZipArchive> archive) const;

    void render(const RenderElement& element, QPainter& painter) const;
    void renderImage(const QImage& image, const QRectF& frame, QPainter& painter) const;
    void renderPlaceholder(const QString& text, const QRectF& frame, QPainter& painter) const;
    std::optional<QImage> applyEffects(const QImage& image, const std::vector<ImageEffect>& effects) const;

    // The rectangle a picture of that size (any unit) takes when fitted into the frame.
    static QRectF aspectFitRect(QSizeF pictureSize, const QRectF& frame);

private:
    RenderingContext context_;
};

} // namespace sorrelin
