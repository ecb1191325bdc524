#include "Sorrelin/Rendering/ImageRenderer.hpp"

#include "Sorrelin/Rendering/FontMapper.hpp"
#include "Sorrelin/Rendering/TextRenderer.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <cmath>

namespace sorrelin {

QString ImageRenderer::archivePath(const QString& target) {
    if (target.startsWith(u"../")) {
        return QStringLiteral("ppt/") + target.mid(3);
    }
    if (target.startsWith(u"/")) {
        return target.mid(1);
    }
    return QStringLiteral("ppt/slides/") + target;
}

Expected<QImage, RenderingError> ImageRenderer::loadImageSync(const Relationship& relationship,
                                                              const ZipArchive* archive) const {
    if (!archive) {
        return RenderingError::missingResource(QStringLiteral("No archive provided"));
    }
    const QString path = archivePath(relationship.target);
    if (!archive->contains(path)) {
        return RenderingError::missingResource(QStringLiteral("Image not found: ") + path);
    }
    auto bytes = archive->extract(path, ZipArchive::kMediaLimit);
    if (!bytes) {
        return RenderingError::missingResource(QStringLiteral("Failed to extract image: ") + bytes.error().description());
    }
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        const qint64 pixels = static_cast<qint64>(size.width()) * size.height();
        if (pixels > kMaxPicturePixels) {
            // Only JPEG decodes straight to a smaller size; other formats would first
            // allocate the whole picture.
            if (reader.format() != "jpeg") {
                return RenderingError::missingResource(
                    QStringLiteral("Image too large: %1 (%2 x %3 pixels)").arg(path).arg(size.width()).arg(size.height()));
            }
            // A huge picture never needs its full resolution on a slide; decode it smaller.
            const double factor = std::sqrt(static_cast<double>(kMaxPicturePixels) / static_cast<double>(pixels));
            reader.setScaledSize(QSize(std::max(1, static_cast<int>(size.width() * factor)),
                                       std::max(1, static_cast<int>(size.height() * factor))));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return RenderingError::missingResource(QStringLiteral("Failed to create QImage from data"));
    }
    return image;
}

std::future<Expected<QImage, RenderingError>> ImageRenderer::loadImage(const Relationship& relationship,
                                                                       std::shared_ptr<ZipArchive> archive) const {
    return std::async(std::launch::async, [renderer = *this, relationship, archive = std::move(archive)] {
        return renderer.loadImageSync(relationship, archive.get());
    });
}

void ImageRenderer::render(const RenderElement& element, QPainter& painter) const {
    const auto* data = std::get_if<ImageData>(&element.content);
    if (!data || !context_.options.renderImages) {
        return;
    }
    if (data->cgImage) {
        renderImage(*data->cgImage, element.frame, painter);
    } else if (context_.options.renderPlaceholders && data->placeholder) {
        renderPlaceholder(*data->placeholder, element.frame, painter);
    }
}

QRectF ImageRenderer::aspectFitRect(QSizeF pictureSize, const QRectF& r) {
    if (pictureSize.isEmpty() || r.height() <= 0) {
        return r;
    }
    const double a = pictureSize.width() / pictureSize.height();
    if (a > r.width() / r.height()) {
        const double height = r.width() / a;
        return {r.left(), r.top() + (r.height() - height) * 0.5, r.width(), height};
    }
    const double width = a * r.height();
    return {r.left() + (r.width() - width) * 0.5, r.top(), width, r.height()};
}

void ImageRenderer::renderImage(const QImage& image, const QRectF& frame, QPainter& painter) const {
    const QRectF drawn = aspectFitRect(QSizeF(image.size()), frame);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, context_.quality != RenderingQuality::low);
    painter.drawImage(drawn, image);
    painter.restore();
    painter.save();
    QPen pen(QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f));
    pen.setWidthF(1.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(drawn);
    painter.restore();
}

void ImageRenderer::renderPlaceholder(const QString& text, const QRectF& r, QPainter& painter) const {
    painter.save();
    painter.fillRect(r, QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f));
    QPen pen(QColor::fromRgbF(0.7f, 0.7f, 0.7f, 1.0f));
    pen.setWidthF(1.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r);
    pen.setColor(QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f));
    painter.setPen(pen);
    painter.drawLine(r.topLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomLeft());
    const TextRenderer label(context_);
    const TextStyle style{FontMapper::systemFont(14), QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f), TextAlignment::center};
    label.render(RenderElement{RenderElement::ElementType::text, r.adjusted(10, 10, -10, -10), PlainText{text, style},
                               QTransform()},
                 painter);
    painter.restore();
}

std::optional<QImage> ImageRenderer::applyEffects(const QImage& image, const std::vector<ImageEffect>& effects) const {
    QImage result = image;
    for (const auto& effect : effects) {
        switch (effect.kind) {
        case ImageEffect::Kind::crop: {
            const QRect area = effect.cropRect.intersected(result.rect());
            if (!area.isEmpty()) {
                result = result.copy(area);
            }
            break;
        }
        case ImageEffect::Kind::grayscale: {
            QImage grey = result.convertToFormat(QImage::Format_Grayscale8);
            if (!grey.isNull()) {
                result = grey;
            }
            break;
        }
        case ImageEffect::Kind::brightness:
            break;
        }
    }
    return result;
}

} // namespace sorrelin
