#pragma once
// The studio's main window. Closing it asks the owner (who quits the studio); entering or
// leaving full screen, minimising, and every change of whether it can be seen (shown, hidden,
// minimised, restored) are reported, so the owner can keep its state.

#include "Platform/Signal.hpp"

#include <QMainWindow>

namespace korvessa {

class StudioWindow : public QMainWindow {
public:
    explicit StudioWindow(QWidget* parent = nullptr);

    // The user closes the window: while someone listens, the window stays and the listener
    // decides (it only hides when it is allowed to).
    Signal<> onCloseRequest;
    // Full screen entered (true) or left, minimised, and shown, hidden, minimised or restored.
    Signal<bool> onFullScreenChange;
    Signal<> onMiniaturize;
    Signal<> onSeenChange;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool wasFullScreen_ = false;
};

} // namespace korvessa
