#pragma once
// The guest window's controller: one shared guest session and join form for the life of the
// process, shown in a normal window or in a small floating panel over the top-right corner of
// the main studio window. Main thread only.

#include "Guest/Sources/GuestClient.hpp"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace korvessa {

class GuestStudioView;
class GuestMiniView;

// The join form; it lives in the controller, so what was typed survives hiding and shrinking.
struct StudioForm {
    std::string name;      // initially "korvessa.guest.name"
    std::string code;
    std::string cameraID;  // initially "korvessa.guest.camera"
};

// The two virtual cameras of this studio, in the order they are offered and tried.
enum class StudioCamera { horizontal, vertical };
struct StudioCameraInfo {
    const char* rawValue;
    const char* uniqueID;
    const char* deviceName;
    const char* titleKey;
};
const StudioCameraInfo& cameraInfo(StudioCamera camera);
constexpr std::array<StudioCamera, 2> studioCameras {StudioCamera::horizontal, StudioCamera::vertical};

// The user-facing status of a session (empty while live with the host's picture).
std::string statusText(const GuestClient& client);

class GuestStudio : public QObject {
public:
    static constexpr const char* forcedMicrophone = "KorvessaVirtualMicrophone";

    // Made on first use with the studio's guest service, capture and link.
    static GuestStudio& shared();
    // The shared controller when it has been made, else null.
    static GuestStudio* existing();
    // Sets `anchorWindow` of the shared controller, now or when it is made.
    static void installAnchor(std::function<QWidget*()> anchor);
    explicit GuestStudio(std::shared_ptr<GuestClient> client);
    ~GuestStudio() override;

    // Answers the main studio window, or null once it is gone; used by shrink().
    std::function<QWidget*()> anchorWindow;

    GuestClient& client() { return *client_; }
    StudioForm& form() { return form_; }

    // The full window with a fresh studio view, brought to the front.
    void show();
    // The mini panel over the anchor in place of the window; nothing without an anchor.
    void shrink();
    // Leaves the room and hides the window and the panel.
    void leaveAndClose();

    QWidget* window() const { return window_; }
    QWidget* miniPanel() const { return mini_; }
    GuestStudioView* studioView() const;
    GuestMiniView* miniView() const;

    // The window's close button.
    void windowWillClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeMini(QWidget* anchor);

    std::shared_ptr<GuestClient> client_;
    StudioForm form_;
    QPointer<QWidget> window_;
    QPointer<QWidget> mini_;
    QPointer<QWidget> miniAnchor_;
    QPoint anchorAt_;
};

} // namespace korvessa
