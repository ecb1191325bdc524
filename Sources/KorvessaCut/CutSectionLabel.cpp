/*
 * Draws a capitalised title with an optional detail beside it, and a thin separator line. The
 * setters store the text, then ask the layout for a new size and the widget for a repaint.
 * sizeHint() and paintEvent() use the same fonts, gap and capitals, so the width that is measured
 * is the width that is drawn; a change to one has to reach the other.
 */
#include "KorvessaCut/CutSectionLabel.hpp"

#include "KorvessaCut/CutTheme.hpp"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>

#include <cmath>

namespace korvessa {

namespace {

constexpr qreal labelGap = 6;

QFont sectionTitleFont() {
    QFont f = CutTheme::font(10, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    return f;
}

QFont sectionDetailFont() { return CutTheme::font(10, QFont::Medium, true); }

} // namespace

CutSectionLabel::CutSectionLabel(QString title, std::optional<QString> detail, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), detail_(std::move(detail)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CutSectionLabel::setTitle(const QString& title) {
    // An unchanged text stops here, so setting it again costs no new layout pass.
    if (title == title_) return;
    title_ = title;
    updateGeometry();
    update();
}

void CutSectionLabel::setDetail(std::optional<QString> detail) {
    if (detail == detail_) return;
    detail_ = std::move(detail);
    updateGeometry();
    update();
}

// Capitals depend on the language, so the widget's locale decides: a Turkish one turns "i" into a
// dotted capital.
QString CutSectionLabel::shownTitle() const { return locale().toUpper(title_); }

QSize CutSectionLabel::sizeHint() const {
    const QFontMetricsF title(sectionTitleFont());
    qreal width = title.horizontalAdvance(shownTitle());
    qreal height = title.height();
    if (detail_) {
        const QFontMetricsF detail(sectionDetailFont());
        width += labelGap + detail.horizontalAdvance(*detail_);
        height = std::max(height, detail.height());
    }
    // Rounded up, since dropping the fraction could clip the last glyph.
    return {int(std::ceil(width)), int(std::ceil(height))};
}

void CutSectionLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPalette& p = palette();
    const QFont tf = sectionTitleFont(), df = sectionDetailFont();
    const QFontMetricsF tm(tf), dm(df);
    // Both runs sit on one baseline.
    const qreal ascent = std::max(tm.ascent(), detail_ ? dm.ascent() : 0.0);
    // Centres the taller run: in a height of 20, a line height of 14 with an ascent of 11 puts the
    // baseline at (20 - 14) / 2 + 11 = 14.
    const qreal baseline = (height() - std::max(tm.height(), detail_ ? dm.height() : 0.0)) / 2 + ascent;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QString title = shownTitle();
    const qreal titleWidth = tm.horizontalAdvance(title);
    qreal x = rtl ? width() - titleWidth : 0;
    painter.setFont(tf);
    painter.setPen(CutTheme::inkMuted(p));
    painter.drawText(QPointF(x, baseline), title);
    if (detail_) {
        const qreal detailWidth = dm.horizontalAdvance(*detail_);
        // After a title 50 wide the detail starts at 56. Right to left in a label 200 wide, the
        // title starts at 150 and a detail 20 wide at 150 - 6 - 20 = 124.
        x = rtl ? x - labelGap - detailWidth : x + titleWidth + labelGap;
        painter.setFont(df);
        painter.setPen(CutTheme::inkFaint(p));
        painter.drawText(QPointF(x, baseline), *detail_);
    }
}

CutDivider::CutDivider(bool vertical, QWidget* parent) : QWidget(parent), vertical_(vertical) {
    if (vertical_) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void CutDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), CutTheme::hairline(palette()));
}

} // namespace korvessa
