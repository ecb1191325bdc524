/*
 * Runs a line edit through one editing cycle for a time: gaining the focus opens it, Return,
 * Escape or losing the focus closes it, and editing_ records which state holds. That flag gates
 * setValue, so a value from the owner is stored at once but reaches the text only outside an edit.
 * Text is normalised by parsing it to seconds and formatting it back. No selected field is stored;
 * TimecodeNavigation::step derives it from the caret each time, which works because normalised
 * text has its fields at fixed offsets.
 */
#include "KorvessaCut/CutTimecodeField.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCut/CutRange.hpp"
#include "KorvessaCut/CutTheme.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace korvessa {

namespace {

// The fallback sets what happens to text that is no time. focusInEvent passes the text itself, so
// an unreadable entry survives, while step passes the placeholder, because its fixed offsets need
// a full timecode.
QString normalForm(const QString& text, const QString& whenInvalid) {
    const auto seconds = CutRange::parse(text);
    return seconds ? CutRange::format(*seconds) : whenInvalid;
}

} // namespace

CutTimecodeField::CutTimecodeField(QString label, std::optional<double> value, std::optional<QColor> accent,
                                   bool compact, CommitAction onCommit, QWidget* parent)
    : QLineEdit(parent),
      label_(std::move(label)),
      value_(value),
      accent_(accent),
      compact_(compact),
      onCommit_(std::move(onCommit)) {
    setPlaceholderText(QString::fromLatin1(placeholder));
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // Gives way to its neighbours when space is short.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFont(CutTheme::font(compact_ ? 11 : QApplication::font().pointSizeF(), QFont::Medium, true));
    // Times read left to right in every language.
    setLayoutDirection(Qt::LeftToRight);
    applyLook();
    setToolTip(QString::fromStdString(L10n::t("cut.time.tip", label_.toStdString())));
    showValue();
}

QSize CutTimecodeField::minimumSizeHint() const {
    // The text, its margins and the line edit's own inner margin of 2 on both sides.
    const QMargins margins = textMargins();
    // With the text margins from applyLook, a placeholder 70 pixels wide gives 70 + 4 + 4 + 4 + 1
    // = 83. The last pixel is spare room beyond the margins.
    const int width = fontMetrics().horizontalAdvance(QString::fromLatin1(placeholder)) + margins.left() + margins.right() + 2 * 2 + 1;
    return {width, QLineEdit::minimumSizeHint().height()};
}

QSize CutTimecodeField::sizeHint() const {
    const QSize own = QLineEdit::sizeHint();
    return {std::max(own.width(), minimumSizeHint().width()), own.height()};
}

void CutTimecodeField::setLabel(const QString& label) {
    label_ = label;
    setToolTip(QString::fromStdString(L10n::t("cut.time.tip", label_.toStdString())));
}

// During an edit only value_ changes. Ending the edit does not write it into the text; the next
// setValue or the next focus does.
void CutTimecodeField::setValue(std::optional<double> value) {
    value_ = value;
    if (!editing_) showValue();
}

void CutTimecodeField::setAccent(std::optional<QColor> accent) {
    if (accent == accent_) return;
    accent_ = accent;
    update();
}

void CutTimecodeField::showValue() { setText(value_ ? CutRange::format(*value_) : QString()); }

// The action runs while editing_ is still true, so a setValue made from inside it updates value_
// but not the text, which then shows the committed time in normal form. value_ is not set here:
// value() changes only when the owner calls setValue.
bool CutTimecodeField::commit() {
    const auto seconds = CutRange::parse(text());
    if (!seconds) return false;
    if (onCommit_) onCommit_(*seconds);
    setText(CutRange::format(*seconds));
    editing_ = false;
    update();
    return true;
}

void CutTimecodeField::endEditing() {
    editing_ = false;
    if (hasFocus()) clearFocus();
    update();
}

void CutTimecodeField::focusInEvent(QFocusEvent* event) {
    editing_ = true;
    // A stored value replaces whatever an abandoned edit left behind. Without one, the leftover
    // text is kept, in normal form if it parses.
    if (value_) setText(CutRange::format(*value_));
    const QString normal = normalForm(text(), text());
    if (normal != text()) setText(normal);
    QLineEdit::focusInEvent(event);
    // Once the click or tab has placed the caret, select the field under it.
    QTimer::singleShot(0, this, [self = QPointer<CutTimecodeField>(this)] {
        // The focus can have moved on before this turn; step would then rewrite and select text in
        // a field that is no longer edited.
        if (self && self->hasFocus()) TimecodeNavigation::step(self, 0);
    });
    update();
}

void CutTimecodeField::focusOutEvent(QFocusEvent* event) {
    // Leaving applies nothing: the typed text stays until the value changes.
    editing_ = false;
    QLineEdit::focusOutEvent(event);
    update();
}

bool CutTimecodeField::event(QEvent* event) {
    // The editor's Ctrl chords (Ctrl+E exports, Ctrl+Return adds) stay the window's while a time
    // is typed; a line edit would otherwise take Ctrl+E as "end of line".
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers().testFlag(Qt::ControlModifier) &&
            (key->key() == Qt::Key_E || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // An override left unaccepted lets Qt go on to match the key against shortcuts.
            // Returning true keeps the base class from seeing the event and accepting it.
            event->ignore();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void CutTimecodeField::keyPressEvent(QKeyEvent* event) {
    // With Ctrl, Alt or Meta held a key belongs to the window's shortcuts (Ctrl+Return adds).
    const bool chord = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // No case matches -1, so a chord falls through to the line edit, even for Return, Escape or an
    // arrow.
    switch (chord ? -1 : event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        commit();
        endEditing();  // also when the text is no time
        event->accept();
        return;
    case Qt::Key_Escape:
        endEditing();
        event->accept();
        return;
    case Qt::Key_Left:
        TimecodeNavigation::step(this, -1);
        event->accept();
        return;
    case Qt::Key_Right:
        TimecodeNavigation::step(this, +1);
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

QColor CutTimecodeField::borderColor() const {
    // Editing wins over the resting look: the accent is drawn in full while typing, at half
    // opacity otherwise, and a field without one rests on a faint ink line.
    if (editing_) return accent_ ? *accent_ : CutTheme::accent(palette());
    if (accent_) return CutTheme::withOpacity(*accent_, 0.5);
    return CutTheme::themedInk(palette(), 0.18);
}

qreal CutTimecodeField::borderWidth() const { return editing_ || accent_ ? 1.5 : 1.0; }

void CutTimecodeField::applyLook() {
    // The field paints its own rounded background and border; the text draws on a clear base.
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, CutTheme::ink(p));
    setPalette(p);
    setTextMargins(4, 1, 4, 1);
}

void CutTimecodeField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    // applyLook calls setPalette, which brings a palette change back here. The transparent base
    // marks the look as already applied and ends the recursion.
    if (event->type() == QEvent::PaletteChange && palette().color(QPalette::Base) != Qt::transparent) applyLook();
}

void CutTimecodeField::paintEvent(QPaintEvent* event) {
    {
        // This painter is closed before the base class paints, since a widget takes one active
        // painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.fillPath(shape, CutTheme::themed(palette(), 0.22, 0.93));
    }
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = borderWidth();
    painter.setPen(QPen(borderColor(), width));
    painter.setBrush(Qt::NoBrush);
    // Insetting by half the pen keeps the whole stroke inside the widget: a 1.5 line moves in by
    // 0.75.
    painter.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 4, 4);
}

namespace TimecodeNavigation {

void step(QLineEdit* field, int delta) {
    if (!field) return;
    // Read before setText below, which sends the caret to the end.
    const int location = field->hasSelectedText() ? field->selectionStart() : field->cursorPosition();
    const QString normal = normalForm(field->text(), QString::fromLatin1(CutTimecodeField::placeholder));
    if (normal != field->text()) field->setText(normal);
    // The colons sit at 2, 5 and 8, and a caret just after a field still counts as in it. Caret 4
    // is in field 1; a delta of +1 makes the target 2, and characters 6 and 7 are selected.
    const int current = location <= 2 ? 0 : location <= 5 ? 1 : location <= 8 ? 2 : 3;
    const int target = std::clamp(current + delta, 0, 3);
    field->setSelection(target * 3, 2);
}

} // namespace TimecodeNavigation

} // namespace korvessa
