#pragma once
// In a scrolling form, a pop-up or slider takes the wheel only once the operator has clicked
// into it; otherwise the wheel scrolls the form past it and leaves its setting alone.

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QScrollArea>
#include <QSlider>
#include <QWidget>

namespace korvessa {

class WheelWhenFocused final : public QObject {
public:
    explicit WheelWhenFocused(QScrollArea& area) : QObject(&area), area_(area) {}

    // Guards every pop-up and slider inside the area's form.
    static void guard(QScrollArea& area, QWidget& form) {
        auto* wheel = new WheelWhenFocused(area);
        const auto take = [wheel](QWidget* control) {
            control->setFocusPolicy(Qt::StrongFocus);
            control->installEventFilter(wheel);
        };
        for (QComboBox* menu : form.findChildren<QComboBox*>()) take(menu);
        for (QSlider* slider : form.findChildren<QSlider*>()) take(slider);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* control = qobject_cast<QWidget*>(watched);
        if (!control || control->hasFocus()) return false;
        QCoreApplication::sendEvent(area_.viewport(), event);
        return true;
    }

private:
    QScrollArea& area_;
};

} // namespace korvessa
