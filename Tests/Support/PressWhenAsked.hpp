#pragma once
// A window's question answered as the operator answers it: while this lives, the button of the
// given text on the message box that comes up is pressed.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

namespace korvessa::test {

class PressWhenAsked {
public:
    explicit PressWhenAsked(const QString& button) {
        poll_.setInterval(50);
        QObject::connect(&poll_, &QTimer::timeout, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            for (QAbstractButton* choice : box->buttons())
                if (choice->text() == button) {
                    pressed_ = true;
                    choice->click();
                    return;
                }
        });
        poll_.start();
    }
    bool pressed() const { return pressed_; }

private:
    QTimer poll_;
    bool pressed_ = false;
};

} // namespace korvessa::test
