/*
 * Shows a column of page rows and turns a press on one into a selection. Pointer and screen reader
 * both fire the row's onClick, which the sidebar routes to choose; that moves the highlight first
 * and then fires onSelect. A row keeps flags for selection and hover and works out its background
 * from them when it paints. Each row also registers its address while it lives, and the
 * accessibility factory checks that register before it casts.
 */
#include "Korvessa/SettingsKit/SettingsSidebar.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <unordered_set>

namespace korvessa {

namespace {

// Screen readers see each row as a button whose press selects its page.
class SidebarRowAccessible : public QAccessibleWidget {
public:
    explicit SidebarRowAccessible(SettingsSidebarRow* row) : QAccessibleWidget(row, QAccessible::Button) {}
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // The cast holds because the constructor accepts nothing but a SettingsSidebarRow.
        auto* row = static_cast<SettingsSidebarRow*>(widget());
        if (action == pressAction()) row->onClick();
    }
};

// The factory is asked about every object the accessibility layer meets, the web engine's among
// them, built without C++ type information: a dynamic_cast on one of those crashes. A row is
// known by its address instead.
std::unordered_set<const QObject*>& liveRows() {
    static std::unordered_set<const QObject*> rows;
    return rows;
}

// Returning null passes the question on to Qt's other factories. The class name goes unused, since
// the address alone decides.
QAccessibleInterface* sidebarRowAccessible(const QString&, QObject* object) {
    if (!liveRows().contains(object)) return nullptr;
    return new SidebarRowAccessible(static_cast<SettingsSidebarRow*>(object));
}

} // namespace

SettingsSidebarRow::SettingsSidebarRow(const SettingsForm::Item& item, QWidget* parent)
    : QWidget(parent), label_(new QLabel(item.title)) {
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    label_->setFont(font);
    // Keeps QLabel from detecting markup in a title and rendering it as rich text.
    label_->setTextFormat(Qt::PlainText);
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // truncates instead of widening
    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(7, 0, 7, 0);
    stack->setSpacing(9);
    stack->addWidget(SettingsForm::tile(item.symbol, item.tint, 22), 0, Qt::AlignVCenter);
    // With its width hint ignored, the label gets its width from this stretch: whatever the tile,
    // spacing and margins leave.
    stack->addWidget(label_, 1, Qt::AlignVCenter);
    setFixedHeight(32);
    setAttribute(Qt::WA_Hover);
    // Comes before setAccessibleName, which can make Qt ask for this row's interface; the factory
    // would not yet recognise the row.
    liveRows().insert(this);
    // The static initialiser runs once per process, with the first row, so further rows do not
    // install the factory again.
    static const bool factory = (QAccessible::installFactory(sidebarRowAccessible), true);
    (void)factory;
    setAccessibleName(item.title);
    paint();
}

// Without this, a later object allocated at the same address would pass for a row and be cast
// wrongly.
SettingsSidebarRow::~SettingsSidebarRow() { liveRows().erase(this); }

void SettingsSidebarRow::setSelected(bool selected) {
    isSelected_ = selected;
    paint();
}

// Selection wins over hover, so a selected row looks the same under the pointer. The transparent
// result makes paintEvent draw nothing.
QColor SettingsSidebarRow::backgroundColor() const {
    if (isSelected_) {
        QColor accent = palette().color(QPalette::Highlight);
        accent.setAlphaF(0.85f);
        return accent;
    }
    if (hovering_) return ThemedColor::ink(0.07).resolve(this);
    return Qt::transparent;
}

// Must follow each change of state. The normal text colour is read from the row's palette, because
// the label's own may still hold the white of a selection. The background is only scheduled for
// repainting here.
void SettingsSidebarRow::paint() {
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, isSelected_ ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    label_->setPalette(p);
    update();
}

void SettingsSidebarRow::paintEvent(QPaintEvent*) {
    const QColor fill = backgroundColor();
    if (fill.alpha() == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(path, fill);
}

void SettingsSidebarRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    paint();
}

void SettingsSidebarRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    paint();
}

// Acts on press, not release, and for any mouse button. Accepting the event keeps it from
// travelling on to the parent widget.
void SettingsSidebarRow::mousePressEvent(QMouseEvent* event) {
    event->accept();
    onClick();
}

void SettingsSidebarRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The label holds a copy of the row's text colour, so a new palette has to be copied again.
    // Changing the label's palette sends no such event to the row, so this does not loop.
    if (event->type() == QEvent::PaletteChange) paint();
}

SettingsSidebar::SettingsSidebar(const std::vector<SettingsForm::Item>& items, QWidget* parent)
    : ThemedView(ThemedColor::themed(0.135, 0.95, 1), std::nullopt, 0, 0, parent) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* column = new ThemedStackView(Qt::Vertical);
    column->setSpacing(2);
    column->setEdgeInsets(52, 10, 0, 10);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Widens the gap under the previous row, so it must run before the new row is added. If
        // the third item starts a group, the second row gets 14 below it instead of 2. The first
        // item has no row above it, hence the check on i.
        if (items[i].startsGroup && i > 0) column->setCustomSpacing(14, column->arrangedSubviews().back());
        auto* row = new SettingsSidebarRow(items[i]);
        const int index = static_cast<int>(i);
        // The captured index equals the row's position in rows_, since both follow the order of
        // items.
        rowLinks_ += row->onClick.connect([this, index] { choose(index); });
        column->addArrangedSubview(row);
        rows_.push_back(row);
    }
    column->addStretch();
    outer->addWidget(column, 1);
    auto* divider = new ThemedView(ThemedColor::ink(0.08));
    divider->setObjectName("settingsSidebarDivider");
    divider->setFixedWidth(1);
    outer->addWidget(divider);
}

int SettingsSidebar::fittingWidth() const {
    // A row: 7 + tile 22 + 9 + name + 7; the column's insets 10 + 10 and the divider's 1.
    int widest = 0;
    for (const SettingsSidebarRow* row : rows_)
        widest = std::max(widest, row->label()->fontMetrics().horizontalAdvance(row->label()->text()) + 2);
    // The fixed parts add up to 66, so a widest name of 120 gives 120 + 2 + 66 = 188, and an empty
    // list gives 66. They repeat the numbers set in the two constructors and must change with
    // them.
    return widest + 7 + 22 + 9 + 7 + 10 + 10 + 1;
}

// Goes through all rows, so the old highlight is cleared as the new one is set. Negative indexes
// are ignored too. Until the first valid call no row is highlighted, though selected() already
// reads 0.
void SettingsSidebar::select(int index) {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return;
    selected_ = index;
    for (std::size_t j = 0; j < rows_.size(); ++j) rows_[j]->setSelected(static_cast<int>(j) == index);
}

// The highlight moves first, so a listener that reads selected() sees the new index. Pressing the
// row already selected fires onSelect again.
void SettingsSidebar::choose(int index) {
    select(index);
    onSelect(index);
}

} // namespace korvessa
