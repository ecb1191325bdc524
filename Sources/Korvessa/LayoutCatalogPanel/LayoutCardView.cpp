#include "Korvessa/LayoutCatalogPanel/LayoutCardView.hpp"

#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTextOption>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

std::string localName(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    const auto index = static_cast<std::size_t>(AppLanguage::current().index());
    return index < names.size() ? names[index] : names.front();
}

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

// The lines of `text` wrapped at words into `box`: as many whole lines as its height holds (one
// at least), the last of them ending with an ellipsis when words are left over.
QStringList fittedLines(const QString& text, const QFont& font, QSizeF box) {
    const QFontMetricsF metrics(font);
    const int room = std::max(1, static_cast<int>(box.height() / metrics.height()));
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<std::pair<int, int>> spans;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        spans.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    QStringList lines;
    for (std::size_t i = 0; i < spans.size() && lines.size() < room; ++i) {
        const bool last = lines.size() + 1 == room && i + 1 < spans.size();
        // The last line that fits takes the rest of the text, cut to its width.
        const QString line = last ? text.mid(spans[i].first) : text.mid(spans[i].first, spans[i].second);
        lines << (last ? metrics.elidedText(line.trimmed(), Qt::ElideRight, box.width()) : line.trimmed());
    }
    return lines;
}

} // namespace

LayoutCardView::LayoutCardView(const CatalogLayout& layout, double aspect, bool favorite, bool fits, QWidget* parent)
    : QWidget(parent), isFavorite(favorite), layoutID_(layout.id), slots_(layout.slotsForAspect(aspect)),
      title_(localName(layout.names)), canvasAspect_(aspect), fits_(fits) {
    setFixedSize(cardWidth, cardHeight);
    if (auto category = LayoutCatalog::category(layout.category)) subtitle_ = localName(category->names);
    std::string tip;
    for (const std::string& role : layout.roles) {
        if (!tip.empty()) tip += " · ";
        tip += LayoutCatalog::roleTitle(role);
    }
    setToolTip(QString::fromStdString(tip));
    star_ = new QToolButton(this);
    star_->setAutoRaise(true);
    star_->setFocusPolicy(Qt::NoFocus);
    connect(star_, &QToolButton::clicked, this, [this] {
        onStar();
    });
    styleStar();
}

void LayoutCardView::styleStar() {
    const QString text = QString::fromStdString(L10n::t(isFavorite ? "layouts.star.remove" : "layouts.star.add"));
    const QColor tint = isFavorite ? QColor(255, 214, 10) : QColor(255, 255, 255, 140);
    QIcon icon = SymbolImages::tinted(isFavorite ? "star.fill" : "star", tint, 16);
    star_->setIcon(icon);
    if (icon.isNull()) star_->setText(isFavorite ? QStringLiteral("★") : QStringLiteral("☆"));
    star_->setToolTip(text);
    star_->setAccessibleDescription(text);
}

QColor LayoutCardView::color(CatalogRoleKind kind) {
    switch (kind) {
    case CatalogRoleKind::cam: return rgb(0.30, 0.76, 0.42);
    case CatalogRoleKind::game: return rgb(0.93, 0.50, 0.17);
    case CatalogRoleKind::screen: return rgb(0.93, 0.64, 0.27);
    case CatalogRoleKind::slide: return rgb(0.88, 0.88, 0.88);
    case CatalogRoleKind::media: return rgb(0.65, 0.42, 0.90);
    case CatalogRoleKind::web: return rgb(0.28, 0.52, 0.92);
    case CatalogRoleKind::conf: return rgb(0.24, 0.40, 0.80);
    case CatalogRoleKind::elem: return rgb(0.45, 0.72, 0.95);
    case CatalogRoleKind::dicom: return rgb(0.80, 0.28, 0.45);
    }
    return rgb(0.30, 0.76, 0.42);
}

const char* LayoutCardView::symbol(CatalogRoleKind kind) {
    switch (kind) {
    case CatalogRoleKind::cam: return "video.fill";
    case CatalogRoleKind::game: return "gamecontroller.fill";
    case CatalogRoleKind::screen: return "display";
    case CatalogRoleKind::slide: return "play.rectangle.fill";
    case CatalogRoleKind::media: return "photo.fill.on.rectangle.fill";
    case CatalogRoleKind::web: return "bubble.left.and.bubble.right.fill";
    case CatalogRoleKind::conf: return "person.2.fill";
    case CatalogRoleKind::elem: return "play.square.fill";
    case CatalogRoleKind::dicom: return "cross.case.fill";
    }
    return "video.fill";
}

QRectF LayoutCardView::canvasRect(double aspect, double width) {
    const QRectF area(8, 8, width - 16, 96);
    const double a = std::isfinite(aspect) && aspect > 0 ? aspect : 16.0 / 9.0;
    QSizeF size = a >= area.width() / area.height() ? QSizeF(area.width(), area.width() / a) : QSizeF(area.height() * a, area.height());
    return {area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height()};
}

void LayoutCardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    star_->setGeometry(width() - 32, 8, 24, 24);
}

void LayoutCardView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    onSelect();
}

void LayoutCardView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    onSelect();
    onUse();
}

void LayoutCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double W = width(), H = height();
    QPainterPath card;
    card.addRoundedRect(QRectF(0.5, 0.5, W - 1, H - 1), 10, 10);
    const double grey = isSelected ? 0.24 : 0.18;
    p.fillPath(card, rgb(grey, grey, grey));
    if (isSelected) p.strokePath(card, QPen(palette().color(QPalette::Highlight), 2));

    const double alpha = fits_ ? 1 : 0.5;
    const QRectF canvas = canvasRect(canvasAspect_, W);
    QPainterPath canvasPath;
    canvasPath.addRoundedRect(canvas, 4, 4);
    p.fillPath(canvasPath, rgb(0.05, 0.05, 0.05));
    p.save();
    p.setClipPath(canvasPath);
    std::vector<CatalogSlot> ordered = slots_;
    std::stable_sort(ordered.begin(), ordered.end(), [](const CatalogSlot& a, const CatalogSlot& b) { return a.w * a.h > b.w * b.h; });
    for (const CatalogSlot& slot : ordered) {
        const QRectF r = QRectF(canvas.x() + slot.x * canvas.width(), canvas.y() + (1 - slot.y - slot.h) * canvas.height(),
                                slot.w * canvas.width(), slot.h * canvas.height())
                             .adjusted(0.6, 0.6, -0.6, -0.6);
        const CatalogRoleKind kind = catalogRoleKind(slot.role).value_or(CatalogRoleKind::cam);
        QColor fill = color(kind);
        fill.setAlphaF(float(alpha));
        QPainterPath shape;
        const bool oval = slot.mask == ShowImageMask::circle || slot.mask == ShowImageMask::ellipse;
        if (oval)
            shape.addEllipse(r);
        else if (slot.mask == ShowImageMask::none)
            shape.addRect(r);
        else
            shape.addRoundedRect(r, 3, 3);
        p.fillPath(shape, fill);
        if (slot.overlay) {
            QPainterPath outline;
            if (slot.mask == ShowImageMask::circle)
                outline.addEllipse(r);
            else
                outline.addRoundedRect(r, 3, 3);
            p.strokePath(outline, QPen(QColor(0, 0, 0, 140), 1));
        }
        const double side = std::min(r.width(), r.height());
        if (side >= 20) {
            const int points = int(std::lround(std::clamp(0.42 * side, 9.0, 17.0)));
            const QIcon icon = SymbolImages::tinted(symbol(kind), QColor(0, 0, 0, 158), points);
            if (!icon.isNull()) {
                const QRectF at(r.center().x() - points / 2.0, r.center().y() - points / 2.0, points, points);
                icon.paint(&p, at.toRect());
            }
        }
    }
    p.restore();

    // The card is laid out in pixels, so its texts are sized in pixels too; each shows whole
    // lines only, the last one that fits cut short with an ellipsis.
    auto text = [&](const std::string& s, const QRectF& rect, int pixels, bool bold, double white) {
        QFont font = this->font();
        font.setPixelSize(pixels);
        font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
        p.setFont(font);
        p.setPen(QColor::fromRgbF(1, 1, 1, float(white)));
        const QFontMetricsF metrics(font);
        const QStringList lines = fittedLines(QString::fromStdString(s), font, rect.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            p.drawText(QRectF(rect.x(), rect.y() + double(i) * metrics.height(), rect.width(), metrics.height()),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, lines[i]);
    };
    // The name may use the room down to the category line; whole pixels (fonts are drawn at
    // those), a size at which two lines fit there.
    text(title_, QRectF(10, 110, W - 20, H - 18 - 110), 11, true, fits_ ? 0.95 : 0.6);
    text(subtitle_, QRectF(10, H - 18, W - 20, 14), 10, false, 0.5);
}

} // namespace korvessa
