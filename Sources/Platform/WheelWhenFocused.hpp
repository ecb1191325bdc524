#pragma once
// In a scrolling form, a pop-up, slider or number field takes the wheel only once it has the
// focus; otherwise the wheel scrolls the form past it and leaves its value alone.

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSlider>
#include <QWidget>

namespace korvessa {

class WheelWhenFocused final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->hasFocus()) return false;
        // Handed to the form's scroll area (a wheel event sent by the program does not travel
        // to parents by itself).
        for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
                QCoreApplication::sendEvent(area->viewport(), event);
                return true;
            }
        event->ignore();
        return true;
    }
};

// Guards every pop-up, number field and slider inside root as it stands now.
inline void takeWheelOnlyWhenFocused(QWidget* root) {
    auto* filter = new WheelWhenFocused(root);
    const auto guard = [filter](QWidget* control) {
        control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(filter);
    };
    for (auto* menu : root->findChildren<QComboBox*>()) guard(menu);
    for (auto* spin : root->findChildren<QAbstractSpinBox*>()) guard(spin);
    for (auto* slider : root->findChildren<QSlider*>()) guard(slider);
}

} // namespace korvessa
