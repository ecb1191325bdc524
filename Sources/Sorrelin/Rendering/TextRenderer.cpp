#include "Sorrelin/Rendering/TextRenderer.hpp"

#include "Sorrelin/Core/HexText.hpp"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <memory>

namespace sorrelin {

namespace {

// Text is laid out at 72 dots per inch, so one point is one unit of the slide's space.
QPaintDevice* layoutDevice() {
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        const int dotsPerMeter = qRound(72.0 / 0.0254);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return &device;
}

struct Span {
    int start = 0;
    int length = 0;
    QFont font;
    QColor color;
    double baselineOffset = 0;
    std::optional<QColor> highlight;
};

struct Paragraph {
    QString text;
    std::vector<Span> spans;
    TextAlignment alignment = TextAlignment::left;
};

// Unrounded, so that fitting stays exact at small sizes (the line's own height is ceiled).
double lineHeight(const QTextLine& line) { return line.ascent() + line.descent() + line.leading(); }

struct LaidOutParagraph {
    std::unique_ptr<QTextLayout> layout;
    double top = 0;
    double height = 0;
};

struct LaidOutText {
    std::vector<LaidOutParagraph> paragraphs;
    double height = 0;
};

Qt::Alignment qtAlignment(TextAlignment alignment) {
    switch (alignment) {
    case TextAlignment::center:
        return Qt::AlignHCenter;
    case TextAlignment::right:
        return Qt::AlignRight | Qt::AlignAbsolute;
    case TextAlignment::justified:
        return Qt::AlignJustify;
    case TextAlignment::left:
    case TextAlignment::natural:
        break;
    }
    return Qt::AlignLeft | Qt::AlignAbsolute;
}

LaidOutText layOut(const std::vector<Paragraph>& paragraphs, double width) {
    LaidOutText result;
    for (const auto& paragraph : paragraphs) {
        LaidOutParagraph out;
        QString text = paragraph.text;
        text.replace(u'\n', QChar::LineSeparator);
        out.layout = std::make_unique<QTextLayout>(text, paragraph.spans.empty() ? FontMapper::systemFont(18)
                                                                               : paragraph.spans.front().font,
                                                   layoutDevice());
        QTextOption option(qtAlignment(paragraph.alignment));
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(Qt::LeftToRight);
        out.layout->setTextOption(option);
        QList<QTextLayout::FormatRange> formats;
        for (const auto& span : paragraph.spans) {
            QTextLayout::FormatRange range;
            range.start = span.start;
            range.length = span.length;
            range.format.setFont(span.font);
            formats.append(range);
        }
        out.layout->setFormats(formats);
        out.layout->beginLayout();
        double y = 0;
        for (;;) {
            QTextLine line = out.layout->createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += lineHeight(line);
        }
        out.layout->endLayout();
        out.top = result.height;
        out.height = y;
        result.height += y;
        result.paragraphs.push_back(std::move(out));
    }
    return result;
}

std::vector<Paragraph> scaledCopy(const std::vector<Paragraph>& paragraphs, double m) {
    std::vector<Paragraph> copy = paragraphs;
    for (auto& paragraph : copy) {
        for (auto& span : paragraph.spans) {
            span.font.setPointSizeF(std::max(m * span.font.pointSizeF(), 1.0));
        }
    }
    return copy;
}

// Paints the lines of the laid-out text that fit in the frame; answers the highlight
// rectangles and the number of lines drawn.
std::pair<std::vector<QRectF>, int> paintText(const std::vector<Paragraph>& paragraphs, const LaidOutText& text,
                                              const QRectF& frame, QPainter* painter) {
    std::vector<QRectF> highlights;
    int lines = 0;
    constexpr double tolerance = 0.51;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        const auto& laid = text.paragraphs[p];
        for (int l = 0; l < laid.layout->lineCount(); ++l) {
            const QTextLine line = laid.layout->lineAt(l);
            const double lineTop = laid.top + line.y();
            if (lineTop + lineHeight(line) > frame.height() + tolerance) {
                return {highlights, lines};
            }
            ++lines;
            const QPointF origin(frame.x(), frame.y() + laid.top);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            const double baseline = frame.y() + lineTop + line.ascent();
            for (const auto& span : paragraphs[p].spans) {
                const int from = std::max(span.start, lineStart);
                const int to = std::min(span.start + span.length, lineEnd);
                if (from >= to) {
                    continue;
                }
                if (span.highlight) {
                    const double x0 = line.cursorToX(from);
                    const double x1 = line.cursorToX(to);
                    const double width = std::abs(x1 - x0);
                    if (width > 0) {
                        const QFontMetricsF metrics(span.font, layoutDevice());
                        const QRectF rect(frame.x() + std::min(x0, x1), baseline - metrics.ascent(), width,
                                          metrics.ascent() + metrics.descent());
                        highlights.push_back(rect);
                        if (painter) {
                            painter->fillRect(rect, *span.highlight);
                        }
                    }
                }
                if (painter) {
                    painter->setPen(span.color);
                    for (const auto& run : line.glyphRuns(from, to - from)) {
                        painter->drawGlyphRun(origin + QPointF(0, -span.baselineOffset), run);
                    }
                }
            }
        }
    }
    return {highlights, lines};
}

} // namespace

std::optional<QColor> TextRenderer::color(const QString& hex) {
    const QStringView digits = trimNonAlphanumerics(hex);
    if (digits.size() != 6) {
        return std::nullopt;
    }
    const std::uint64_t value = leadingHexValue(digits);
    return QColor(static_cast<int>((value >> 16) & 255), static_cast<int>((value >> 8) & 255),
                  static_cast<int>(value & 255));
}

TextRenderer::TextRenderer(RenderingContext context) : context_(std::move(context)) {}

namespace {

struct RunAttributes {
    QFont font;
    QColor color;
    double baselineOffset = 0;
    std::optional<QColor> highlight;
};

RunAttributes attributesFor(const SlideXMLParser::TextRun& run, const FontMapper& mapper) {
    const auto& properties = run.properties;
    const double size = properties.fontSize.value_or(18.0);
    RunAttributes attributes;
    attributes.font = mapper.fontForName(properties.fontFamily, size);
    if (properties.bold) {
        attributes.font.setWeight(QFont::Bold);
    }
    if (properties.italic) {
        attributes.font.setItalic(true);
    }
    attributes.font.setUnderline(properties.underline);
    attributes.color = properties.color ? TextRenderer::color(*properties.color).value_or(Qt::black) : QColor(Qt::black);
    attributes.baselineOffset = size * properties.baseline;
    if (properties.highlight) {
        attributes.highlight = TextRenderer::color(*properties.highlight);
    }
    return attributes;
}

void append(Paragraph& paragraph, const QString& text, const RunAttributes& attributes, bool withHighlight) {
    Span span;
    span.start = static_cast<int>(paragraph.text.size());
    span.length = static_cast<int>(text.size());
    span.font = attributes.font;
    span.color = attributes.color;
    span.baselineOffset = attributes.baselineOffset;
    if (withHighlight) {
        span.highlight = attributes.highlight;
    }
    paragraph.text += text;
    paragraph.spans.push_back(span);
}

} // namespace

namespace {

// A bullet of the private use area is a symbol font's character code (LibreOffice and other
// writers store list bullets so); no font here draws it, so it is shown as a plain bullet.
QString shownBullet(const QString& text) {
    QString shown;
    for (const char32_t c : text.toUcs4()) {
        const bool privateUse = (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
        shown += privateUse ? QString(QChar(0x2022)) : QString::fromUcs4(&c, 1);
    }
    return shown;
}

std::vector<Paragraph> buildParagraphs(const SlideXMLParser::TextBoxInfo& textBox, const FontMapper& mapper) {
    std::vector<Paragraph> paragraphs;
    for (const auto& info : textBox.paragraphs) {
        Paragraph paragraph;
        paragraph.alignment = info.properties.alignment;
        QString prefix;
        if (const auto& bullet = info.properties.bulletType) {
            if (bullet->kind == SlideXMLParser::BulletType::Kind::bullet) {
                prefix = shownBullet(bullet->text) + QStringLiteral(" ");
            } else if (bullet->kind == SlideXMLParser::BulletType::Kind::number) {
                prefix = bullet->text + QStringLiteral(". ");
            }
        }
        // The prefix takes the first run's font and colour, never its highlight.
        if (!prefix.isEmpty() && !info.runs.empty()) {
            append(paragraph, prefix, attributesFor(info.runs.front(), mapper), false);
        }
        for (const auto& run : info.runs) {
            if (!run.text.isEmpty()) {
                append(paragraph, run.text, attributesFor(run, mapper), true);
            }
        }
        if (paragraph.text.isEmpty()) {
            // An empty paragraph keeps its line at the first run's size.
            const double size = info.runs.empty() ? 18.0 : info.runs.front().properties.fontSize.value_or(18.0);
            RunAttributes space;
            space.font = FontMapper::systemFont(size);
            space.color = Qt::black;
            append(paragraph, QStringLiteral(" "), space, false);
        }
        paragraphs.push_back(std::move(paragraph));
    }
    return paragraphs;
}

struct PreparedTextBox {
    TextRenderer::TextBoxLayout info;
    std::vector<Paragraph> paragraphs;
    LaidOutText laid;
};

PreparedTextBox prepare(const SlideXMLParser::TextBoxInfo& textBox, const QRectF& r, const RenderingContext& context,
                        const FontMapper& mapper) {
    PreparedTextBox prepared;
    auto& result = prepared.info;
    // Keep the box inside the slide's right and bottom edges.
    const double slideRight = static_cast<double>(context.slideSize.width) / RenderingContext::emuPerPoint;
    const double slideBottom = static_cast<double>(context.slideSize.height) / RenderingContext::emuPerPoint;
    const double right = (1 < slideRight && slideRight < r.right()) ? slideRight : r.right();
    const double bottom = (1 < slideBottom && slideBottom < r.bottom()) ? slideBottom : r.bottom();
    const auto& margins = textBox.bodyProperties.margins;
    const double x = r.left() + margins.left;
    const double y = r.top() + margins.top;
    const double width = right - r.left() - margins.left - margins.right;
    const double height = std::max(bottom - margins.bottom - r.top() - margins.top, 1.0);
    result.box = QRectF(x, y, width, height);
    if (width <= 1 || height <= 1) {
        return prepared;
    }
    std::vector<Paragraph> paragraphs = buildParagraphs(textBox, mapper);
    if (paragraphs.empty()) {
        return prepared;
    }
    QStringList texts;
    for (const auto& paragraph : paragraphs) {
        texts.append(paragraph.text);
    }
    result.text = texts.join(u'\n');

    // Fit: shrink the whole text when it overflows the box.
    LaidOutText laid = layOut(paragraphs, width);
    if (laid.height > height + 0.5) {
        double lo = 0.45;
        double hi = 1.0;
        result.scale = 0.45;
        std::vector<Paragraph> fitted = scaledCopy(paragraphs, 0.45);
        for (int step = 0; step < 8; ++step) {
            const double m = (lo + hi) / 2;
            auto candidate = scaledCopy(paragraphs, m);
            if (layOut(candidate, width).height <= height) {
                fitted = std::move(candidate);
                result.scale = m;
                lo = m;
            } else {
                hi = m;
            }
        }
        paragraphs = std::move(fitted);
        laid = layOut(paragraphs, width);
    }

    // Anchor.
    const double textHeight = laid.height;
    double top = y;
    const double slack = height - textHeight;
    if (slack > 1) {
        if (textBox.bodyProperties.anchor == SlideXMLParser::TextAnchor::middle) {
            top += slack / 2;
        } else if (textBox.bodyProperties.anchor == SlideXMLParser::TextAnchor::bottom) {
            top += slack;
        }
    }
    const double frameHeight = std::max(std::min(y + height - top, textHeight), 1.0);
    result.frame = QRectF(x, top, width, frameHeight);
    result.textHeight = textHeight;
    auto [highlights, lines] = paintText(paragraphs, laid, result.frame, nullptr);
    result.highlights = std::move(highlights);
    result.lineCount = lines;
    result.drawn = true;
    prepared.paragraphs = std::move(paragraphs);
    prepared.laid = std::move(laid);
    return prepared;
}

} // namespace

TextRenderer::TextBoxLayout TextRenderer::layout(const SlideXMLParser::TextBoxInfo& textBox, const QRectF& rect) const {
    return prepare(textBox, rect, context_, fontMapper_).info;
}

void TextRenderer::render(const SlideXMLParser::TextBoxInfo& textBox, const QRectF& rect, QPainter& painter) const {
    const PreparedTextBox prepared = prepare(textBox, rect, context_, fontMapper_);
    if (!prepared.info.drawn) {
        return;
    }
    painter.save();
    paintText(prepared.paragraphs, prepared.laid, prepared.info.frame, &painter);
    painter.restore();
}

namespace {

Paragraph styledParagraph(const QString& text, const TextStyle& style, const FontMapper& mapper) {
    Paragraph paragraph;
    paragraph.alignment = style.alignment;
    RunAttributes attributes;
    attributes.font = mapper.mapFont(style.font);
    attributes.color = style.color;
    append(paragraph, text, attributes, false);
    return paragraph;
}

// Splits at line feeds into paragraphs that keep their spans.
std::vector<Paragraph> splitParagraphs(const Paragraph& whole) {
    std::vector<Paragraph> result;
    const QStringList parts = whole.text.split(u'\n');
    int offset = 0;
    for (const auto& part : parts) {
        Paragraph paragraph;
        paragraph.alignment = whole.alignment;
        paragraph.text = part;
        for (const auto& span : whole.spans) {
            const int from = std::max(span.start, offset);
            const int to = std::min(span.start + span.length, offset + static_cast<int>(part.size()));
            if (from < to) {
                Span piece = span;
                piece.start = from - offset;
                piece.length = to - from;
                paragraph.spans.push_back(piece);
            }
        }
        if (paragraph.spans.empty() && !whole.spans.empty()) {
            Span piece = whole.spans.front();
            piece.start = 0;
            piece.length = 0;
            paragraph.spans.push_back(piece);
        }
        result.push_back(std::move(paragraph));
        offset += static_cast<int>(part.size()) + 1;
    }
    return result;
}

void drawFramed(const std::vector<Paragraph>& paragraphs, const QRectF& frame, QPainter& painter) {
    const LaidOutText laid = layOut(paragraphs, frame.width());
    painter.save();
    paintText(paragraphs, laid, frame, &painter);
    painter.restore();
}

} // namespace

void TextRenderer::render(const RenderElement& element, QPainter& painter) const {
    const auto* text = std::get_if<PlainText>(&element.content);
    if (!text || !context_.options.renderText) {
        return;
    }
    drawFramed(splitParagraphs(styledParagraph(text->text, text->style, fontMapper_)), element.frame, painter);
}

void TextRenderer::renderRichText(const std::vector<RichTextRun>& runs, const QRectF& rect, QPainter& painter) const {
    Paragraph whole;
    for (const auto& run : runs) {
        RunAttributes attributes;
        attributes.font = fontMapper_.mapFont(run.style.font);
        attributes.color = run.style.color;
        append(whole, run.text, attributes, false);
        whole.alignment = run.style.alignment;
    }
    drawFramed(splitParagraphs(whole), rect, painter);
}

} // namespace sorrelin
