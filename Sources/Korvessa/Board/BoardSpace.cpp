#include "Korvessa/Board/BoardSpace.hpp"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

#include "Korvessa/SourceIcons/SourceIconStore.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa::BoardSpace {

QColor sourceColour(const StageFill& source) { return PictureKind::of(source)->cardColour(); }

QImage placeholder(const StageFill& source, QSize size) {
    // Raised to at least 16x16, since Qt cannot paint on an image with an empty size.
    QImage image(size.expandedTo(QSize(16, 16)), QImage::Format_ARGB32_Premultiplied);
    QColor colour = sourceColour(source);
    image.fill(colour);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r(QPointF(0, 0), QSizeF(image.size()));
    const QColor ink = PictureKind::of(source)->darkInk() ? Qt::black : Qt::white;
    // The card's proportions: an icon a little under half the short side, the title below it.
    // Both keep to the middle quarter of the width: four strips side by side each show only
    // that much of a wide placeholder.
    const double middle = 0.24 * r.width();
    // For 320x180 the middle is 76.8 and 0.46 of the height 82.8, so the icon is 76.8. The text is
    // 24.84 high; 1.8 times that is the gap of 0.5 and the line of 1.3 used below, so icon and
    // title are centred as one block with top at about 29.2.
    const double icon = std::min(0.46 * std::min(r.width(), r.height()), middle);
    double text = 0.3 * std::min(r.width(), r.height()) * 0.46;
    const double top = r.center().y() - (icon + 1.8 * text) / 2;
    if (const auto kind = SourceKind::forFill(source.kindName())) {
        SourceIconStore& icons = SourceIconStore::shared();
        if (const auto glyph = icons.image(icons.iconID(*kind), ink); glyph && !glyph->isNull()) {
            p.setOpacity(0.95);
            p.drawImage(QRectF(r.center().x() - icon / 2, top, icon, icon), *glyph);
            p.setOpacity(1);
        }
    }
    QFont font = QGuiApplication::font();
    font.setWeight(QFont::DemiBold);
    const QString title = QString::fromStdString(source.localizedTitle());
    // A long title gets a smaller font before it loses letters.
    font.setPixelSize(std::max(8, int(text)));
    // A title 153.6 wide against a middle of 76.8 drops from 24 to 12 pixels. Below 8 pixels it
    // does not shrink further and is elided instead.
    if (const double wide = QFontMetricsF(font).horizontalAdvance(title); wide > middle && text > 8)
        font.setPixelSize(std::max(8, int(text * middle / wide)));
    p.setFont(font);
    QColor faint = ink;
    faint.setAlphaF(0.85f);
    p.setPen(faint);
    const QFontMetricsF metrics(font);
    const QRectF line(r.left(), top + icon + 0.5 * text, r.width(), 1.3 * text);
    p.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, metrics.elidedText(title, Qt::ElideRight, middle));
    return image;
}

void fadeEdges(QPainter& painter, const QRectF& c, const EdgeFeather& feather) {
    painter.save();
    // Multiplies what is already painted by the alpha of the gradient, so the colour of the
    // gradient does not matter. In a corner two bands overlap and both factors apply.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    const auto fade = [&](QPointF clear, QPointF solid, const QRectF& band) {
        QLinearGradient g(clear, solid);
        g.setColorAt(0, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, 255));
        painter.fillRect(band, g);
    };
    if (feather.left > 0) fade({c.left(), 0}, {c.left() + feather.left, 0}, {c.left(), c.top(), feather.left, c.height()});
    if (feather.right > 0)
        fade({c.right(), 0}, {c.right() - feather.right, 0}, {c.right() - feather.right, c.top(), feather.right, c.height()});
    // y-up edges: the bottom edge is the lower side.
    if (feather.bottom > 0)
        fade({0, c.bottom()}, {0, c.bottom() - feather.bottom}, {c.left(), c.bottom() - feather.bottom, c.width(), feather.bottom});
    if (feather.top > 0) fade({0, c.top()}, {0, c.top() + feather.top}, {c.left(), c.top(), c.width(), feather.top});
    painter.restore();
}

} // namespace korvessa::BoardSpace
