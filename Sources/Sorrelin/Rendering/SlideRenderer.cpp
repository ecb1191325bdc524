#include "Sorrelin/Rendering/SlideRenderer.hpp"

#include <QPainter>

#include <cmath>
#include <set>

namespace sorrelin {

namespace {

constexpr int kMaxPixelSide = 32768;

QImage makeCanvas(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height) || width > kMaxPixelSide || height > kMaxPixelSide) {
        return {};
    }
    const int w = std::max(1, static_cast<int>(std::ceil(width)));
    const int h = std::max(1, static_cast<int>(std::ceil(height)));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return image;
    }
    image.fill(Qt::transparent);
    // One output point is one unit at 72 dots per inch, so font sizes stay in points.
    const int dotsPerMeter = qRound(72.0 / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    return image;
}

} // namespace

namespace {

class SlideSizeReader : public XmlEventHandler {
public:
    std::optional<SlideSize> size;
    void startElement(const QString& name, const XmlAttributes& attributes) override {
        if (name != u"p:sldSz" || size) {
            return;
        }
        auto cx = parseInteger(attributes.value(u"cx"));
        auto cy = parseInteger(attributes.value(u"cy"));
        if (cx && cy && *cx > 0 && *cy > 0) {
            size = SlideSize{*cx, *cy};
        }
    }
};

} // namespace

std::optional<SlideSize> deckSlideSize(const PPTXDocument& document) {
    auto bytes = document.readPart(QStringLiteral("ppt/presentation.xml"));
    if (!bytes) {
        return std::nullopt;
    }
    SlideSizeReader reader;
    readXml(*bytes, reader);
    return reader.size;
}

QString SlideRenderError::description() const {
    if (const auto* error = std::get_if<PPTXError>(&cause)) {
        return error->description();
    }
    return std::get<RenderingError>(cause).description();
}

SlideRenderer::SlideRenderer(RenderingContext context, std::shared_ptr<ZipArchive> archive,
                             std::shared_ptr<PPTXDocument> document)
    : archive(std::move(archive)), document(std::move(document)), context_(context), shapeRenderer_(context),
      textRenderer_(context), imageRenderer_(context) {}

Expected<QImage, SlideRenderError> SlideRenderer::render(const Slide& slide, const std::shared_ptr<ZipArchive>& given) {
    const auto source = archiveFor(given);
    QImage image = makeCanvas(context_.size.width() * context_.scale, context_.size.height() * context_.scale);
    if (image.isNull()) {
        return SlideRenderError{RenderingError::contextCreationFailed()};
    }
    const auto theme = themeForSlide(slide, source.get());
    {
        QPainter painter(&image);
        if (!painter.isActive()) {
            return SlideRenderError{RenderingError::imageCreationFailed()};
        }
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        painter.scale(context_.scale, context_.scale);
        const double fit = context_.fitScale();
        if (fit > 0 && std::isfinite(fit)) {
            painter.scale(fit, fit);
        }
        if (context_.options.renderBackground) {
            paintBackground(backgroundFill(slide, source.get(), theme), painter);
        }
        auto tree = buildRenderTree(slide, source.get(), theme);
        if (!tree) {
            return SlideRenderError{tree.error()};
        }
        renderElements(*tree, painter);
    }
    return image;
}

Expected<std::vector<RenderElement>, PPTXError> SlideRenderer::buildRenderTree(const Slide& slide,
                                                                               const std::shared_ptr<ZipArchive>& given) {
    const auto source = archiveFor(given);
    return buildRenderTree(slide, source.get(), themeForSlide(slide, source.get()));
}

Expected<std::vector<RenderElement>, PPTXError> SlideRenderer::buildRenderTree(const Slide& slide,
                                                                               const ZipArchive* archive,
                                                                               const std::optional<Theme>& theme) const {
    if (!slide.rawXMLData) {
        return createSimpleElements(slide);
    }
    auto parsed = SlideXMLParser().parseSlide(*slide.rawXMLData, theme);
    if (!parsed) {
        return parsed.error();
    }
    const auto entries = inheritLayoutFrames(std::move(*parsed), slide, archive, theme);
    std::vector<RenderElement> elements;
    std::set<QString> drawn;
    for (const auto& entry : entries) {
        if (drawn.count(entry.id)) {
            continue;
        }
        if (const auto* shape = entry.shape()) {
            elements.push_back(createShapeElement(*shape, entry.frame, entry.transform));
        } else if (const auto* table = entry.table()) {
            elements.push_back(createTableElement(*table, entry.frame, entry.transform));
        } else if (const auto* picture = entry.picture()) {
            ImageData data;
            const Relationship* relationship = nullptr;
            for (const auto& candidate : slide.relationships) {
                if (candidate.id == picture->imageRelId) {
                    relationship = &candidate;
                    break;
                }
            }
            if (!relationship) {
                data.placeholder = QStringLiteral("Missing relationship: ") + picture->imageRelId;
            } else if (!archive) {
                data.placeholder = QStringLiteral("No archive: ") + picture->imageRelId;
            } else if (auto image = imageRenderer_.loadImageSync(*relationship, archive)) {
                data.cgImage = std::move(*image);
            } else {
                data.placeholder = QStringLiteral("Error loading: ") + relationship->target;
            }
            elements.push_back(RenderElement{RenderElement::ElementType::image, entry.frame, std::move(data), entry.transform});
        } else if (const auto* textBox = entry.textBox()) {
            for (const auto& other : entries) {
                if (other.shape() && other.id == entry.id && other.frame == entry.frame) {
                    elements.push_back(createShapeElement(*other.shape(), other.frame, other.transform));
                    break;
                }
            }
            elements.push_back(RenderElement{RenderElement::ElementType::text, entry.frame, *textBox, entry.transform});
        }
        drawn.insert(entry.id);
    }
    return elements;
}

std::vector<RenderElement> SlideRenderer::createSimpleElements(const Slide& slide) const {
    std::vector<RenderElement> elements;
    const double width = context_.size.width() - 100;
    if (slide.title) {
        elements.push_back(RenderElement{RenderElement::ElementType::text, QRectF(50, 50, width, 100),
                                         PlainText{*slide.title, TextStyle::title()}, QTransform()});
    }
    for (qsizetype i = 0; i < slide.textContent.size(); ++i) {
        elements.push_back(RenderElement{RenderElement::ElementType::text,
                                         QRectF(50, 150 + 60 * static_cast<double>(i), width, 50),
                                         PlainText{slide.textContent[i], TextStyle::body()}, QTransform()});
    }
    return elements;
}

void SlideRenderer::renderElements(const std::vector<RenderElement>& elements, QPainter& painter) const {
    for (const auto& element : elements) {
        painter.save();
        const QPointF center = element.frame.center();
        painter.translate(center);
        painter.setTransform(element.transform, true);
        painter.translate(-center);
        std::visit(
            [&](const auto& content) {
                using Content = std::decay_t<decltype(content)>;
                if constexpr (std::is_same_v<Content, ShapeData>) {
                    if (element.type == RenderElement::ElementType::shape) {
                        shapeRenderer_.drawShape(content, element.frame, painter);
                    }
                } else if constexpr (std::is_same_v<Content, PlainText>) {
                    if (element.type == RenderElement::ElementType::text) {
                        textRenderer_.render(element, painter);
                    }
                } else if constexpr (std::is_same_v<Content, SlideXMLParser::TextBoxInfo>) {
                    if (element.type == RenderElement::ElementType::text) {
                        textRenderer_.render(content, element.frame, painter);
                    }
                } else if constexpr (std::is_same_v<Content, ImageData>) {
                    if (element.type == RenderElement::ElementType::image) {
                        imageRenderer_.render(element, painter);
                    }
                } else {
                    if (element.type == RenderElement::ElementType::group) {
                        renderElements(content, painter);
                    }
                }
            },
            element.content);
        painter.restore();
    }
}

std::vector<TextBlock> SlideRenderer::textBlocks(const Slide& slide, const std::shared_ptr<ZipArchive>& given) {
    std::vector<TextBlock> blocks;
    if (!slide.rawXMLData) {
        return blocks;
    }
    const auto source = archiveFor(given);
    const auto theme = themeForSlide(slide, source.get());
    auto parsed = SlideXMLParser().parseSlide(*slide.rawXMLData, theme);
    if (!parsed) {
        return blocks;
    }
    const auto entries = inheritLayoutFrames(std::move(*parsed), slide, source.get(), theme);
    for (const auto& entry : entries) {
        if (const auto* textBox = entry.textBox()) {
            const QString text = SlideXMLParser::plainText(textBox->paragraphs);
            if (!text.trimmed().isEmpty()) {
                blocks.push_back({text, entry.frame});
            }
        } else if (const auto* table = entry.table()) {
            double y = entry.frame.top();
            for (std::size_t i = 0; i < table->rows.size(); ++i) {
                const auto& row = table->rows[i];
                const double rowHeight =
                    i < table->rowHeights.size()
                        ? table->rowHeights[i]
                        : entry.frame.height() / static_cast<double>(std::max<std::size_t>(table->rows.size(), 1));
                double x = entry.frame.left();
                for (std::size_t j = 0; j < row.size(); ++j) {
                    const double cellWidth =
                        j < table->columnWidths.size()
                            ? table->columnWidths[j]
                            : entry.frame.width() / static_cast<double>(std::max<std::size_t>(row.size(), 1));
                    if (!row[j].text.trimmed().isEmpty()) {
                        blocks.push_back({row[j].text, QRectF(x, y, cellWidth, rowHeight)});
                    }
                    x += cellWidth;
                }
                y += rowHeight;
            }
        }
    }
    return blocks;
}

} // namespace sorrelin
