#include "Korvessa/Theme/SourceShapeControl.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

namespace korvessa {

SourceShapeSwitch::SourceShapeSwitch(QWidget* parent) : QWidget(parent), group_(new QButtonGroup(this)) {
    group_->setExclusive(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Never stretched or squeezed along the row.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    restyle();
    // Widgets with a style sheet are not told of a new application palette; the application is.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

void SourceShapeSwitch::restyle() {
    // The colours are written out, from the application's palette: a style sheet fixes the
    // palette of the switch and its segments when it is applied.
    const QPalette p = QApplication::palette();
    setStyleSheet(QString("QToolButton { padding: 3px 10px; border: 1px solid %1; color: %2; }"
                          "QToolButton:first { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
                          "QToolButton:last { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }"
                          "QToolButton:checked { background: %3; color: %4; }")
                      .arg(p.color(QPalette::Mid).name(), p.color(QPalette::WindowText).name(), p.color(QPalette::Highlight).name(),
                           p.color(QPalette::HighlightedText).name()));
}

bool SourceShapeSwitch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) restyle();
    return false;
}

void SourceShapeSwitch::setSegmentCount(int count) {
    while (segmentCount() > count) {
        auto* button = group_->button(segmentCount() - 1);
        group_->removeButton(button);
        delete button;
    }
    while (segmentCount() < count) {
        auto* button = new QToolButton(this);
        button->setCheckable(true);
        button->setAutoRaise(false);
        layout()->addWidget(button);
        group_->addButton(button, segmentCount());
    }
}

int SourceShapeSwitch::segmentCount() const { return static_cast<int>(group_->buttons().size()); }

void SourceShapeSwitch::setLabel(const QString& label, int segment) {
    if (auto* button = group_->button(segment)) button->setText(label);
}

QString SourceShapeSwitch::label(int segment) const {
    auto* button = group_->button(segment);
    return button ? button->text() : QString();
}

int SourceShapeSwitch::selectedSegment() const { return group_->checkedId(); }

void SourceShapeSwitch::setSelectedSegment(int segment) {
    if (auto* button = group_->button(segment)) button->setChecked(true);
}

namespace SourceShapeControl {

SourceShapeSwitch* control(QWidget* parent) {
    auto* control = new SourceShapeSwitch(parent);
    control->setSegmentCount(3);
    refreshTitles(*control);
    control->setSelectedSegment(0);
    return control;
}

void refreshTitles(SourceShapeSwitch& control) {
    int index = 0;
    for (SourceShape shape : SourceShapes::allCases) {
        if (index < control.segmentCount()) control.setLabel(QString::fromStdString(SourceShapes::label(shape)), index);
        ++index;
    }
}

} // namespace SourceShapeControl
} // namespace korvessa
