#pragma once
// What the studio's controllers may ask of the main window: its status line, the format readout,
// the source tab shown and the places where a share puts its own views. The window implements
// it; controllers never see the window's widgets. Main thread.

#include "Korvessa/StudioKit/StatusLine.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

class QWidget;

namespace korvessa {

class MainView : public StatusLine {
public:
    // Places inside the window where a share puts its own views.
    enum class Host { sceneSidebar, officeView, mediaDeck, mediaStage, webDeck, webPane, documentPane, mediaPane, conferencePane, guestPane };

    // The top-level window (dialogs and placement); null before the window is built.
    virtual QWidget* windowWidget() const = 0;
    virtual void setFormat(int width, int height, int fps) = 0;
    virtual void showSourceTab(int index) = 0;
    virtual bool paneShown(StageFill::Kind kind) const = 0;
    virtual QWidget* host(Host which) const = 0;
    // The title strip's scene name and the scenes button follow the active scene.
    virtual void refreshSceneTitle() = 0;
    virtual void bringToFront() = 0;
};

} // namespace korvessa
