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

    // The crop changed (stored already); the frame showed or hid.
    Signal<const Rect&> onChange;
    Signal<bool> onVisibility;
    // `slot` is called at once with the overlay's current view, then whenever it changes,
    // while the connection lasts.
    [[nodiscard]] Connection watchLook(std::function<void(const Rect&)> slot);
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
    // The overlay's reports; it goes first, in the destructor.
    Connections overlayLinks_;
};

} // namespace korvessa
