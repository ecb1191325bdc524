// The slide background: the slide's own, else its layout's, else its master's, else white.
// Found by a plain text search of the raw part text; solid colours and linear gradients only.

#include "Sorrelin/Rendering/SlideRenderer.hpp"

#include "Sorrelin/Core/HexText.hpp"
#include "Sorrelin/Rendering/GradientStops.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace sorrelin {

namespace {

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// The value after `key="` up to the next quote, within text.
std::optional<QString> quotedValue(QStringView text, QStringView key) {
    const QString marker = key.toString() + QStringLiteral("=\"");
    const qsizetype at = text.indexOf(marker);
    if (at < 0) {
        return std::nullopt;
    }
    const qsizetype start = at + marker.size();
    const qsizetype end = text.indexOf(u'"', start);
    if (end < 0) {
        return std::nullopt;
    }
    return text.mid(start, end - start).toString();
}

std::optional<double> decimal(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text->toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

double SlideRenderer::channel(const QString& hex, int shift) {
    return static_cast<double>((leadingHexValue(hex) >> shift) & 255) / 255.0;
}

std::optional<QColor> SlideRenderer::cgColor(const QString& hex) { return TextRenderer::color(hex); }

QString SlideRenderer::modifiedHex(const QString& hex, const QString& element) {
    double channels[3] = {channel(hex, 16), channel(hex, 8), channel(hex, 0)};
    const bool gamma = element.contains(u"<a:gamma");
    const qsizetype shadeAt = element.indexOf(u"<a:shade");
    if (shadeAt >= 0) {
        const QStringView window = QStringView(element).mid(shadeAt, 60);
        if (auto value = decimal(quotedValue(window, u"val"))) {
            const double f = *value / 100000.0;
            for (double& c : channels) {
                if (gamma) {
                    const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
                    const double s = f * linear;
                    c = s <= 0.0031308 ? 12.92 * s : 1.055 * std::pow(s, 1.0 / 2.4) - 0.055;
                } else {
                    c = f * c;
                }
            }
        }
    }
    QString result;
    for (double c : channels) {
        const int byte = c <= 0 ? 0 : static_cast<int>(std::round(std::min(c, 1.0) * 255));
        result += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return result;
}

std::optional<QColor> SlideRenderer::colorElement(const QString& text) const {
    return colorElement(text, documentTheme());
}

std::optional<QColor> SlideRenderer::colorElement(const QString& text, const std::optional<Theme>& theme) const {
    bool scheme = false;
    qsizetype start = text.indexOf(u"<a:srgbClr");
    if (start < 0) {
        start = text.indexOf(u"<a:schemeClr");
        scheme = true;
    }
    if (start < 0) {
        return std::nullopt;
    }
    qsizetype end = text.size();
    const qsizetype close = text.indexOf(u'>', start);
    if (close >= 0 && close > start && text[close - 1] == u'/') {
        end = close + 1;
    } else if (close >= 0) {
        const QString closing = scheme ? QStringLiteral("</a:schemeClr>") : QStringLiteral("</a:srgbClr>");
        const qsizetype closingAt = text.indexOf(closing, start);
        if (closingAt >= 0) {
            end = closingAt + closing.size();
        }
    }
    const QString element = text.mid(start, end - start);
    auto value = quotedValue(element, u"val");
    if (!value) {
        return std::nullopt;
    }
    QString hex;
    if (!scheme) {
        hex = *value;
    } else {
        static const std::map<QString, QString> aliases = {{QStringLiteral("bg1"), QStringLiteral("lt1")},
                                                           {QStringLiteral("tx1"), QStringLiteral("dk1")},
                                                           {QStringLiteral("bg2"), QStringLiteral("lt2")},
                                                           {QStringLiteral("tx2"), QStringLiteral("dk2")}};
        QString name = *value;
        if (auto alias = aliases.find(name); alias != aliases.end()) {
            name = alias->second;
        }
        if (!theme) {
            return std::nullopt;
        }
        auto color = theme->colorScheme.color(name);
        if (!color) {
            return std::nullopt;
        }
        hex = color->hexValue();
    }
    return cgColor(modifiedHex(hex, element));
}

std::optional<SlideRenderer::SlideFill> SlideRenderer::parseBackground(const QString& text) const {
    return parseBackground(text, documentTheme());
}

std::optional<SlideRenderer::SlideFill> SlideRenderer::parseBackground(const QString& text,
                                                                      const std::optional<Theme>& theme) const {
    const qsizetype gradientAt = text.indexOf(u"<a:gradFill");
    const qsizetype gradientEnd = gradientAt < 0 ? -1 : text.indexOf(u"</a:gradFill>", gradientAt);
    if (gradientAt >= 0 && gradientEnd >= 0) {
        const QString gradient = text.mid(gradientAt, gradientEnd + 13 - gradientAt);
        const double angle = decimal(quotedValue(gradient, u"ang")).value_or(0) / 60000.0;
        std::vector<GradientStop> stops;
        qsizetype from = 0;
        for (;;) {
            const qsizetype stopAt = gradient.indexOf(u"<a:gs ", from);
            if (stopAt < 0) {
                break;
            }
            const qsizetype stopClose = gradient.indexOf(u"</a:gs>", stopAt);
            const qsizetype stopEnd = stopClose < 0 ? gradient.size() : stopClose + 7;
            const QString stopText = gradient.mid(stopAt, stopEnd - stopAt);
            from = stopEnd;
            const double position = decimal(quotedValue(stopText, u"pos")).value_or(0) / 100000.0;
            if (auto color = colorElement(stopText, theme)) {
                stops.push_back({position, *color});
            }
        }
        if (stops.size() >= 2) {
            std::stable_sort(stops.begin(), stops.end(),
                             [](const GradientStop& a, const GradientStop& b) { return a.position < b.position; });
            return SlideFill{SlideFill::Kind::gradient, {}, std::move(stops), angle};
        }
        if (stops.size() == 1) {
            return SlideFill{SlideFill::Kind::solid, stops.front().color, {}, 0};
        }
    }
    if (auto color = colorElement(text, theme)) {
        return SlideFill{SlideFill::Kind::solid, *color, {}, 0};
    }
    return std::nullopt;
}

std::optional<SlideRenderer::SlideFill> SlideRenderer::backgroundOfPart(const QByteArray& bytes,
                                                                       const std::optional<Theme>& theme) const {
    const auto text = decodeUtf8(bytes);
    if (!text) {
        return std::nullopt;
    }
    const qsizetype start = text->indexOf(u"<p:bg");
    if (start < 0) {
        return std::nullopt;
    }
    const qsizetype end = text->indexOf(u"</p:bg>", start);
    if (end < 0) {
        return std::nullopt;
    }
    return parseBackground(text->mid(start, end + 7 - start), theme);
}

std::optional<SlideRenderer::SlideFill> SlideRenderer::backgroundFill(const Slide& slide,
                                                                     const std::shared_ptr<ZipArchive>& given) {
    const auto source = archiveFor(given);
    return backgroundFill(slide, source.get(), themeForSlide(slide, source.get()));
}

std::optional<SlideRenderer::SlideFill> SlideRenderer::backgroundFill(const Slide& slide, const ZipArchive* archive,
                                                                     const std::optional<Theme>& theme) const {
    if (slide.rawXMLData) {
        if (auto fill = backgroundOfPart(*slide.rawXMLData, theme)) {
            return fill;
        }
    }
    if (!archive) {
        return std::nullopt;
    }
    const auto layoutPath = layoutPartFor(slide.relationships);
    if (!layoutPath) {
        return std::nullopt;
    }
    if (auto layout = readEntry(*layoutPath, archive)) {
        if (auto fill = backgroundOfPart(*layout, theme)) {
            return fill;
        }
    }
    const auto masterPath = relatedPart(*layoutPath, u"slideMaster", archive);
    if (!masterPath) {
        return std::nullopt;
    }
    const auto master = readEntry(*masterPath, archive);
    if (!master) {
        return std::nullopt;
    }
    return backgroundOfPart(*master, theme);
}

void SlideRenderer::drawLinear(const std::vector<GradientStop>& stops, double degrees, const QRectF& rect,
                               QPainter& painter) {
    if (stops.empty()) {
        return;
    }
    const double a = degrees * M_PI / 180.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double half = std::abs(c) * rect.width() / 2 + std::abs(s) * rect.height() / 2;
    const QPointF center = rect.center();
    QLinearGradient gradient(QPointF(center.x() - c * half, center.y() - s * half),
                             QPointF(center.x() + c * half, center.y() + s * half));
    gradient.setSpread(QGradient::PadSpread);
    std::vector<std::pair<double, QColor>> positions;
    for (const auto& stop : stops) {
        positions.emplace_back(stop.position, stop.color);
    }
    gradient.setStops(hardEdgeStops(std::move(positions)));
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, QBrush(gradient));
    painter.restore();
}

void SlideRenderer::renderBackground(const Slide& slide, const std::shared_ptr<ZipArchive>& given, QPainter& painter) {
    const auto source = archiveFor(given);
    paintBackground(backgroundFill(slide, source.get(), themeForSlide(slide, source.get())), painter);
}

void SlideRenderer::paintBackground(const std::optional<SlideFill>& fill, QPainter& painter) const {
    const QRectF rect(0, 0, static_cast<double>(context_.slideSize.width) / RenderingContext::emuPerPoint,
                      static_cast<double>(context_.slideSize.height) / RenderingContext::emuPerPoint);
    if (!fill) {
        painter.fillRect(rect, QColor(255, 255, 255));
    } else if (fill->kind == SlideFill::Kind::solid) {
        painter.fillRect(rect, fill->color);
    } else {
        drawLinear(fill->stops, fill->angle, rect, painter);
    }
}

} // namespace sorrelin
