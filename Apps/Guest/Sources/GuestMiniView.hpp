#pragma once
// The mini panel's content: the host's program, the status when there is one, and a bar of
// round buttons (microphone, speakers, camera, back to the window, leave) that shows while the
// pointer is over the panel during a call, and always outside one.

#include "Guest/Sources/GuestStudio.hpp"

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;

namespace korvessa {

class ProgramView;

class GuestMiniView : public QWidget {
public:
    explicit GuestMiniView(GuestStudio& studio, QWidget* parent = nullptr);
    ~GuestMiniView() override;
    bool barShown() const;

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();
    void place();
    // The bar fades in and out over 0.15 s.
    void showBar(bool shown);

    GuestStudio& studio_;
    GuestClient& client_;
    int observer_ = 0;
    bool hover_ = false;
    ProgramView* program_;
    QLabel* status_;
    QWidget* bar_;
    QPushButton* mic_;
    QPushButton* speakers_;
    QPushButton* camera_;
    QGraphicsOpacityEffect* barOpacity_ = nullptr;
    QPropertyAnimation* barFade_ = nullptr;
};

} // namespace korvessa
