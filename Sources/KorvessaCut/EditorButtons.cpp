/*
 * Draws the editor's small buttons and marks by hand. The two push buttons take only the bevel
 * from the style and put their own symbol or title on it, while EdgeMarkButton paints its whole
 * face and EdgeMarkBadge paints a mark with the caller's painter. Button colours are worked out at
 * paint time from the enabled, active and hover state and the tint, so a change of state only
 * stores a value and asks for a repaint.
 */
#include "KorvessaCut/EditorButtons.hpp"

#include "KorvessaCut/CutSymbols.hpp"
#include "KorvessaCut/CutTheme.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace korvessa {

namespace {

// The bordered, small button chrome of the style, without its own label.
void paintBevel(QPushButton* button) {
    // The option is built by hand so that no default or flat look gets in, and the bevel element
    // draws no label. The painter ends with this function, before the callers open their own on
    // the same button.
    QStylePainter painter(button);
    QStyleOptionButton option;
    option.initFrom(button);
    option.features = QStyleOptionButton::None;
    if (button->isDown()) option.state |= QStyle::State_Sunken;
    else option.state |= QStyle::State_Raised;
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
}

} // namespace

CutIconButton::CutIconButton(QString symbol, const QString& help, std::optional<QColor> tint, bool isActive,
                             bool isDisabled, QWidget* parent)
    : QPushButton(parent), symbol_(std::move(symbol)), tint_(tint), active_(isActive) {
    setToolTip(help);
    setAccessibleName(help);
    setEnabled(!isDisabled);
    // The button itself takes no keyboard focus when clicked or tabbed to.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CutIconButton::setActive(bool active) {
    // Owners can set the same state repeatedly without causing repaints.
    if (active == active_) return;
    active_ = active;
    update();
}

void CutIconButton::setTint(std::optional<QColor> tint) {
    tint_ = tint;
    update();
}

// The order decides: disabled outranks active, and active outranks hovering. The tint therefore
// shows only on an enabled, active button.
QColor CutIconButton::symbolColour() const {
    const QPalette& p = palette();
    if (!isEnabled()) return CutTheme::inkFaint(p);
    if (active_) return tint_ ? *tint_ : CutTheme::accent(p);
    if (hovering_) return CutTheme::ink(p);
    return CutTheme::inkMuted(p);
}

QSize CutIconButton::sizeHint() const { return {32, 24}; }

void CutIconButton::paintEvent(QPaintEvent*) {
    paintBevel(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The symbol at 11 points, centred.
    QRectF symbolRect(0, 0, 11, 11);
    symbolRect.moveCenter(QRectF(rect()).center());
    CutSymbols::paint(painter, symbolRect, symbol_.toStdString(), symbolColour());
}

void CutIconButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QPushButton::enterEvent(event);
}

void CutIconButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QPushButton::leaveEvent(event);
}

CutTextButton::CutTextButton(const QString& title, const QString& help, bool isDisabled, QWidget* parent)
    : QPushButton(title, parent) {
    setToolTip(help);
    setAccessibleName(title);
    setEnabled(!isDisabled);
    setFocusPolicy(Qt::NoFocus);
    setFont(CutTheme::font(10, QFont::DemiBold, true));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor CutTextButton::titleColour() const {
    const QPalette& p = palette();
    if (!isEnabled()) return CutTheme::inkFaint(p);
    if (hovering_) return CutTheme::ink(p);
    return CutTheme::inkMuted(p);
}

QSize CutTextButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The text is rounded up to whole pixels and padded by 8, with a floor of 32, and 8 more
    // follow below. A title 20.3 wide gives 21 + 8 = 29, raised to 32, so 40 in all; one of 40.2
    // gives 57.
    const int width = std::max(32, int(std::ceil(metrics.horizontalAdvance(text()))) + 8);
    return {width + 8, 24};
}

void CutTextButton::paintEvent(QPaintEvent*) {
    paintBevel(this);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(titleColour());
    // Drawn directly, so titleColour decides the colour in place of the style.
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void CutTextButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QPushButton::enterEvent(event);
}

void CutTextButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QPushButton::leaveEvent(event);
}

EdgeMarkButton::EdgeMarkButton(QString letter, QColor tint, bool isActive, const QString& help, QWidget* parent)
    : QAbstractButton(parent), letter_(std::move(letter)), tint_(tint), active_(isActive) {
    setToolTip(help);
    setAccessibleName(help);
    setFocusPolicy(Qt::NoFocus);
    // paintEvent draws into a box of the same 18 by 18, so the two sizes have to change together.
    setFixedSize(18, 18);
    setCursor(Qt::PointingHandCursor);
}

void EdgeMarkButton::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    update();
}

void EdgeMarkButton::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

// Activating swaps the colours: a white letter on the full tint without an outline, against a
// tinted letter on a 16 percent fill with an outline at 55 percent.
QColor EdgeMarkButton::letterColour() const { return active_ ? QColor(Qt::white) : tint_; }
QColor EdgeMarkButton::fillColour() const { return active_ ? tint_ : CutTheme::withOpacity(tint_, 0.16); }
QColor EdgeMarkButton::outlineColour() const { return CutTheme::withOpacity(tint_, active_ ? 0.0 : 0.55); }

void EdgeMarkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 18, 18);
    QPainterPath shape;
    shape.addRoundedRect(box, 4, 4);
    painter.fillPath(shape, fillColour());
    // Stroked inside the edge.
    painter.setPen(QPen(outlineColour(), 1));
    painter.setBrush(Qt::NoBrush);
    // The line's centre runs half a pixel inside the box, so the radius drops from 4 to 3.5 to
    // stay parallel to the filled corner.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    painter.setFont(CutTheme::font(10, QFont::Black, true));
    painter.setPen(letterColour());
    painter.drawText(box, Qt::AlignCenter, letter_);
}

namespace EdgeMarkBadge {

QSizeF size(bool isActive) { return isActive ? QSizeF(18, 14) : QSizeF(16, 13); }

// The badge hangs down from topCentre: at x = 100 an active one spans 91 to 109 and reaches 14
// down. The painter's state is saved and restored, so the caller's pen, brush and font survive.
void paint(QPainter& painter, QPointF topCentre, const QString& letter, const QColor& tint, bool isActive) {
    const QSizeF s = size(isActive);
    const QRectF box(topCentre.x() - s.width() / 2, topCentre.y(), s.width(), s.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A soft shadow one point below.
    QPainterPath shadow;
    // Grown by 1 on each side and moved down by 1, the shadow starts level with the badge's top
    // and ends 2 below its bottom.
    shadow.addRoundedRect(box.translated(0, 1).adjusted(-1, -1, 1, 1), 4, 4);
    // The alpha comes to 44 of 255, as the fraction of 44.6 is dropped.
    painter.fillPath(shadow, QColor(0, 0, 0, int(0.35 * 255 / 2)));
    QPainterPath shape;
    shape.addRoundedRect(box, 3, 3);
    painter.fillPath(shape, tint);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, isActive ? 0.9f : 0.35f), 0.8));
    painter.setBrush(Qt::NoBrush);
    // Inset by half of the 0.8 pen, with the radius reduced to match, so the rim stays within the
    // badge.
    painter.drawRoundedRect(box.adjusted(0.4, 0.4, -0.4, -0.4), 2.6, 2.6);
    painter.setFont(CutTheme::font(isActive ? 10.5 : 9.5, QFont::Black, true));
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, letter);
    painter.restore();
}

} // namespace EdgeMarkBadge

} // namespace korvessa
