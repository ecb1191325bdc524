#pragma once
// The crop frame of a source pane other than a camera's (screens, pages, slides, media): an
// overlay over the host view whose crop is stored under the owner's settings key.

#include "Korvessa/Capture/CameraCropOverlay.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

namespace korvessa {

class FrameZoom : public QObject {
public:
    FrameZoom(std::string key, bool passesClicks);
    ~FrameZoom() override;

    CameraCropOverlay& overlay() const { return *overlay_; }
    const std::string& defaultsKey() const { return defaultsKey_; }
    const Rect& crop() const { return crop_; }

    std::function<void(const Rect&)> onChange;
    std::function<void(bool)> onVisibility;
    // Called at once with the overlay's current view, then whenever it changes.
    void setOnLook(std::function<void(const Rect&)> handler);
    bool breathes = false;

    void attach(QWidget* view);
    void update(const Rect& rect);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<CameraCropOverlay> overlay_;
    QPointer<QWidget> host_;
    std::string defaultsKey_;
    Rect crop_ {0, 0, 1, 1};
    std::function<void(const Rect&)> onLook_;
};

} // namespace korvessa
