#pragma once
// The studio's main window. Closing it asks the owner (who quits the studio); entering or
// leaving full screen and minimising are reported, so the owner can keep its state.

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

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool wasFullScreen_ = false;
};

} // namespace korvessa
