#pragma once
// Swallows a list's secondary-button presses, releases and double clicks, so that a right click
// opens the row's menu (its context-menu event still comes) without selecting or opening the row.

#include <QEvent>
#include <QMouseEvent>
#include <QObject>

namespace korvessa {

class SecondaryClickFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
            return false;
        return static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
    }
};

} // namespace korvessa
