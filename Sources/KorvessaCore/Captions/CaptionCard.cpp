/*
 * Draws caption text on a rounded, translucent plate and returns the image with its place in the
 * picture. Text is measured first, since the plate's size follows from it, and the same layouts
 * are then painted. The last card is kept, so repeated calls with unchanged input skip the
 * drawing.
 */
#include "KorvessaCore/Captions/CaptionCard.hpp"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace CaptionCard {

namespace {

// Holds one card with the key it was made from; a card for other input replaces it.
std::optional<std::pair<std::string, Card>> cached;

struct Line {
    QString text;
    QFont font;
    QColor colour;
};

// 72 dots per inch, so that a point is one pixel of the picture.
constexpr int dotsPerMeter = 2835;

} // namespace

std::optional<Card> card(int width, int height, const std::optional<std::string>& original,
                         const std::vector<std::string>& translations, int scale) {
    if (width <= 2 || height <= 2 || (!original && translations.empty())) return std::nullopt;
    // Clamped before the key is built, so scales 2 and 5 share a card, and the index into
    // textSizes stays within 0 to 2.
    scale = std::clamp(scale, 0, 2);
    // Each parameter that shapes the card goes into the key; a new one must be added here, or a
    // stale card would be returned.
    std::string key = std::to_string(width) + "x" + std::to_string(height) + "|" + std::to_string(scale) + "|" +
                      (original ? *original : "-") + "|";
    for (std::size_t i = 0; i < translations.size(); ++i) key += (i ? "|" : "") + translations[i];
    if (cached && cached->first == key) return cached->second;

    const double u = height / 1080.0;
    const double base = u * textSizes[scale];
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    auto fontOf = [&](double size, QFont::Weight weight) {
        QFont font = system;
        font.setPointSizeF(size);
        font.setWeight(weight);
        return font;
    };
    std::vector<Line> lines;
    // An original on its own takes the full size in white; above translations it shrinks to 0.6 of
    // it at about 70 % opacity.
    if (original) {
        if (translations.empty()) lines.push_back({QString::fromStdString(*original), fontOf(base, QFont::DemiBold), Qt::white});
        else lines.push_back({QString::fromStdString(*original), fontOf(0.6 * base, QFont::Medium), QColor(255, 255, 255, 179)});
    }
    for (const std::string& text : translations)
        lines.push_back({QString::fromStdString(text), fontOf(translations.size() == 1 ? base : 0.8 * base, QFont::DemiBold),
                         Qt::white});

    // Lay the lines out within 78 % of the picture width, centred, 8u between paragraphs.
    QImage metrics(1, 1, QImage::Format_ARGB32_Premultiplied);
    // This image only lends its resolution to the layouts. It must match the final image's, or the
    // measured sizes would not fit the painted text.
    metrics.setDotsPerMeterX(dotsPerMeter);
    metrics.setDotsPerMeterY(dotsPerMeter);
    const double limit = 0.78 * width;
    const double spacing = 8 * u;
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    double measuredWidth = 0, measuredHeight = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto layout = std::make_unique<QTextLayout>(lines[i].text, lines[i].font, &metrics);
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WordWrap);
        layout->setTextOption(option);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(limit);
            // The height runs on across paragraphs, which is why all layouts can later be drawn
            // from one origin.
            line.setPosition(QPointF(0, measuredHeight));
            measuredHeight += line.height();
            measuredWidth = std::max(measuredWidth, line.naturalTextWidth());
        }
        layout->endLayout();
        if (i + 1 < lines.size()) measuredHeight += spacing;
        layouts.push_back(std::move(layout));
    }
    // Padding is 28u at each side and 14u above and below: at height 1080, text of 600 x 50 gives
    // a card of 656 x 78.
    const int cardWidth = static_cast<int>(std::ceil(measuredWidth + 2 * 28 * u));
    const int cardHeight = static_cast<int>(std::ceil(measuredHeight + 2 * 14 * u));
    if (cardWidth <= 0 || cardHeight <= 0) return std::nullopt;

    QImage image(cardWidth, cardHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(0, 0, cardWidth, cardHeight), 14 * u, 14 * u);
        painter.fillPath(plate, QColor::fromRgbF(0, 0, 0, 0.62f));
        // The layouts centre within the wrap width; the text box is the measured width.
        const QPointF origin(28 * u - (limit - measuredWidth) / 2, 14 * u);
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            painter.setPen(lines[i].colour);
            layouts[i]->draw(&painter, origin);
        }
    }
    const int x = static_cast<int>(std::lround((width - cardWidth) * 0.5));
    const int bottom = static_cast<int>(std::lround(height * 0.07));
    // The rectangle counts y from the top. In a 1920 x 1080 picture a 656 x 78 card lands at (632,
    // 926), 76 pixels above the bottom.
    Card made {image, QRect(x, height - bottom - cardHeight, cardWidth, cardHeight)};
    cached = std::pair(key, made);
    return made;
}

} // namespace CaptionCard

} // namespace korvessa
