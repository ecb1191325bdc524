/*
 * Shows a length as a row of number boxes, one per unit, and reports once a value is settled.
 * configure splits seconds into the boxes and rebuilds the row when the units change; typed
 * filters keystrokes, and committed clamps a finished entry and reports it if it differs from
 * lastCommitted_. units_, boxes_ and unitLabels_ run in parallel by index and are replaced
 * together in rebuild. The first unit is treated as the largest: it alone may exceed clock range
 * and is shown without padding.
 */
#include "Korvessa/GraphicsEditor/DurationInput.hpp"

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvessa::graphicseditor {
namespace {

// Divides into 366 days, 8784 hours or 527040 minutes, the highest values a leading box accepts.
constexpr std::int64_t yearSeconds = 31622400;

std::int64_t unitSeconds(ShowCountdownUnit unit) {
    switch (unit) {
    case ShowCountdownUnit::days: return 86400;
    case ShowCountdownUnit::hours: return 3600;
    case ShowCountdownUnit::minutes: return 60;
    case ShowCountdownUnit::seconds: return 1;
    }
    return 1;
}

// Empty text reads as 0, and so does a number too large for 64 bits.
std::int64_t readInteger(const QString& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

} // namespace

DurationInput::DurationInput(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->setAlignment(Qt::AlignTop | Qt::AlignLeft);
}

// A leading box has no larger unit beside it and may hold a whole year's worth. Later boxes stay
// within clock range.
std::int64_t DurationInput::limit(ShowCountdownUnit unit, bool first) {
    if (first) return yearSeconds / unitSeconds(unit);
    return unit == ShowCountdownUnit::hours ? 23 : 59;
}

// Leading minutes go up to 527040 and so get six digits; a later box gets two.
int DurationInput::digits(ShowCountdownUnit unit, bool first) {
    return first ? static_cast<int>(std::to_string(limit(unit, true)).size()) : 2;
}

std::int64_t DurationInput::limitAt(int index) const { return limit(units_[index], index == 0); }

QString DurationInput::format(std::int64_t value, int index) const {
    return index == 0 ? QString::number(value) : QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

std::vector<std::int64_t> DurationInput::values() const {
    std::vector<std::int64_t> out;
    out.reserve(boxes_.size());
    for (const QLineEdit* box : boxes_) out.push_back(readInteger(box->text()));
    return out;
}

void DurationInput::rebuild(const std::vector<ShowCountdownUnit>& units) {
    auto* row = static_cast<QHBoxLayout*>(layout());
    // takeAt hands over the layout item but not the widget, which belongs to its parent, so both
    // are deleted here. The edit fields and labels go with their pair; the trailing stretch has no
    // widget.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
    units_ = units;
    boxes_.clear();
    unitLabels_.clear();
    const QFont digitsFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont small = font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.75));
    for (std::size_t i = 0; i < units.size(); ++i) {
        const bool first = i == 0;
        if (!first) {
            auto* colon = new QLabel(QStringLiteral(":"), this);
            row->addWidget(colon, 0, Qt::AlignTop);
        }
        auto* pair = new QWidget(this);
        auto* column = new QVBoxLayout(pair);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(1);
        auto* box = new QLineEdit(pair);
        box->setFont(digitsFont);
        box->setAlignment(Qt::AlignCenter);
        // Leaves room for one digit more than the box accepts, plus 12 pixels.
        const int width = QFontMetrics(digitsFont).horizontalAdvance(QLatin1Char('0')) * (digits(units[i], first) + 1) + 12;
        box->setFixedWidth(width);
        box->installEventFilter(this);
        auto* label = new QLabel(pair);
        label->setFont(small);
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(box);
        column->addWidget(label);
        row->addWidget(pair, 0, Qt::AlignTop);
        const int index = static_cast<int>(i);
        // textEdited reports the user's typing and not setText, so typed can rewrite the text
        // without calling itself. The captured index stays right because a rebuild makes new boxes
        // with new connections.
        connect(box, &QLineEdit::textEdited, this, [this, index] { typed(index); });
        connect(box, &QLineEdit::editingFinished, this, [this, index] { committed(index); });
        if (!boxes_.empty()) setTabOrder(boxes_.back(), box);
        boxes_.push_back(box);
        unitLabels_.push_back(label);
    }
    row->addStretch(1);
    refreshTitles();
}

void DurationInput::configure(const std::vector<ShowCountdownUnit>& units, double seconds, bool force) {
    if (force || units != units_) rebuild(units);
    ShowCountdown length;
    length.seconds = seconds;
    const std::vector<std::int64_t> parts = length.parts(units_);
    for (std::size_t i = 0; i < parts.size() && i < boxes_.size(); ++i) boxes_[i]->setText(format(parts[i], static_cast<int>(i)));
    // Read back from the boxes, not taken from parts, so committed later compares like with like.
    // Filling the boxes this way reports nothing.
    lastCommitted_ = values();
}

void DurationInput::refreshTitles() {
    for (std::size_t i = 0; i < unitLabels_.size() && i < units_.size(); ++i)
        unitLabels_[i]->setText(QString::fromStdString(title(units_[i])));
}

int DurationInput::indexOf(const QObject* box) const {
    const auto found = std::find(boxes_.begin(), boxes_.end(), box);
    return found == boxes_.end() ? -1 : static_cast<int>(found - boxes_.begin());
}

void DurationInput::typed(int index) {
    if (index < 0 || index >= static_cast<int>(boxes_.size())) return;
    QLineEdit* box = boxes_[index];
    QString kept;
    for (const QChar c : box->text())
        if (c.isNumber()) kept.append(c);
    kept.truncate(digits(units_[index], index == 0));
    // Rewritten only when something was dropped, because setText moves the cursor to the end.
    if (kept != box->text()) box->setText(kept);
    // Two digits fill a later box, so typing moves on by itself; the leading box may take more
    // digits and waits. The box left behind emits editingFinished on losing focus, which is how a
    // typed 75 becomes 59.
    if (index > 0 && kept.size() == 2 && index + 1 < static_cast<int>(boxes_.size())) focus(index + 1);
}

void DurationInput::store(std::int64_t value, int index) {
    boxes_[index]->setText(format(std::clamp<std::int64_t>(value, 0, limitAt(index)), index));
}

void DurationInput::report() {
    // Recorded before the listeners run, so an editingFinished raised while they work finds
    // nothing new to report.
    lastCommitted_ = values();
    onChange();
}

void DurationInput::committed(int index) {
    if (index < 0 || index >= static_cast<int>(boxes_.size())) return;
    store(readInteger(boxes_[index]->text()), index);
    // Pressing Return and then leaving the box both finish the edit; the comparison lets only the
    // first one report.
    if (values() != lastCommitted_) report();
}

// Steps do not carry into the neighbouring box: 59 minutes stepped up stays 59, and 0 stepped down
// stays 0.
void DurationInput::step(int index, int by) {
    store(readInteger(boxes_[index]->text()) + by, index);
    boxes_[index]->selectAll();
    report();
}

void DurationInput::focus(int index) {
    // The arrow keys pass -1 or one past the end at the edges of the row; the focus then stays
    // where it is.
    if (index < 0 || index >= static_cast<int>(boxes_.size())) return;
    boxes_[index]->setFocus(Qt::OtherFocusReason);
    boxes_[index]->selectAll();
}

void DurationInput::commitEditing() {
    const int index = indexOf(QApplication::focusWidget());
    if (index < 0) return;
    committed(index);
    // Losing focus may finish the edit a second time, but the value is already committed, so
    // nothing more is reported.
    boxes_[index]->clearFocus();
}

bool DurationInput::eventFilter(QObject* watched, QEvent* event) {
    const int index = indexOf(watched);
    if (index < 0 || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    QLineEdit* box = boxes_[index];
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Right:
        // Inside the text the arrow moves the cursor as usual; at its end, or with text selected,
        // it goes to the next box. As focus selects the whole text, repeated presses walk from box
        // to box.
        if (!box->hasSelectedText() && box->cursorPosition() < box->text().size()) return false;
        focus(index + 1);
        return true;
    case Qt::Key_Left:
        if (!box->hasSelectedText() && box->cursorPosition() > 0) return false;
        focus(index - 1);
        return true;
    case Qt::Key_Up: step(index, 1); return true;
    case Qt::Key_Down: step(index, -1); return true;
    default: return false;
    }
}

} // namespace korvessa::graphicseditor
