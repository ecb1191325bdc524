#pragma once
// The studio's main window. Closing it asks the owner (who quits the studio); entering or
// leaving full screen, minimising, and every change of whether it can be seen (shown, hidden,
// minimised, restored) are reported, so the owner can keep its state.

#include <QMainWindow>

#include <functional>

namespace korvessa {

class StudioWindow : public QMainWindow {
public:
    explicit StudioWindow(QWidget* parent = nullptr);

    // Asked when the user closes the window; the window only hides when it is allowed to.
    std::function<void()> onCloseRequest;
    std::function<void(bool fullScreen)> onFullScreenChange;
    std::function<void()> onMiniaturize;
    std::function<void()> onSeenChange;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool wasFullScreen_ = false;
};

} // namespace korvessa
