#pragma once
// Whether the studio's four devices (the landscape and vertical virtual cameras, the virtual
// microphone and the virtual speaker) are present, switched on and in use: the lights and
// tips of the three title-bar toggles, the camera badge, the settings' dots and labels, the
// toggles themselves, the install requests, and the check after launch that the system lists
// every device. Main thread only.

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace korvessa {

class AudioDesk;
class DeviceLightsView;
class StatusLine;
struct StatusText;
class LiveBadge;

// What the lights need of the camera service, its installer and the program compositors.
class VirtualCamera {
public:
    virtual ~VirtualCamera() = default;
    virtual bool installed() const = 0;
    virtual bool enabled() const = 0;
    virtual bool awaitingApproval() const = 0;
    virtual bool startedInstall() const = 0;
    // The main compositor delivers frames.
    virtual bool programLive() const = 0;
    // A client of the landscape camera is being fed.
    virtual bool feeding() const = 0;
    // The system lists the landscape camera.
    virtual bool listed() const = 0;
    virtual void refresh() = 0;
    virtual void activate() = 0;
    virtual void reactivateIfUnlisted() = 0;
    // Both compositors.
    virtual void setFeedsCamera(bool on) = 0;
};

class VirtualDevicePresence {
public:
    using Light = DeviceToggleButton::Light;
    static constexpr const char* cameraKey = "korvessa.virtual.camera";
    static constexpr const char* micKey = "korvessa.virtual.mic";
    static constexpr const char* speakerKey = "korvessa.virtual.speaker";
    static constexpr int checkLimit = 15;
    static constexpr int busyCheckLimit = 150;

    explicit VirtualDevicePresence(std::shared_ptr<AudioDesk> desk);
    ~VirtualDevicePresence();
    VirtualDevicePresence(const VirtualDevicePresence&) = delete;
    VirtualDevicePresence& operator=(const VirtualDevicePresence&) = delete;

    // The camera service; none until the program made its compositors.
    std::unique_ptr<VirtualCamera> camera;
    // What the rest of the studio says; borrowed, it outlives this; none: no to each.
    class Studio {
    public:
        virtual ~Studio() = default;
        // Other programs listen to the virtual microphone / play into the virtual speaker.
        virtual bool micInUse() const = 0;
        virtual bool speakerInUse() const = 0;
        // The studio runs from its installed place.
        virtual bool runsInstalled() const = 0;
    };
    void setStudio(const Studio* studio) { studio_ = studio; }
    // Whether the virtual audio device is installed and whether the audio graph lists a device
    // by its unique id; borrowed, it outlives this; none: the desk's installer and devices.
    class AudioGraph {
    public:
        virtual ~AudioGraph() = default;
        virtual bool installed() const = 0;
        virtual bool listed(const std::string& uid) const = 0;
    };
    void setAudioGraph(const AudioGraph* graph) { graph_ = graph; }
    StatusLine* status = nullptr;
    // A switch the operator turned, in words for the trace.
    Signal<const std::string&> traced;
    // Time between two presence checks.
    std::chrono::milliseconds checkDelay {2000};

    // The views it drives; any may be missing.
    QPointer<DeviceToggleButton> cameraButton, micButton, speakerButton;
    QPointer<LiveBadge> cameraBadge;
    QPointer<QLabel> cameraStateLabel, micStateLabel, speakerStateLabel;
    QPointer<QPushButton> installCameraButton, installMicButton;
    std::vector<QPointer<QWidget>> cameraDots, micDots, speakerDots;
    // The window's three switches and its camera badge.
    void attachView(const DeviceLightsView& view);

    void refreshDeviceLights();
    void refreshDeviceButtons();
    void toggleVirtualCamera();
    void toggleVirtualMic();
    void toggleVirtualSpeaker();
    void installCamera();
    void installMicrophone();
    void verifyVirtualDevices(int tick);

    // What refreshDeviceLights showed last.
    struct States {
        bool cameraActive = false, micActive = false, speakerActive = false;
        std::string cameraText, micText, speakerText;  // after "Virtual Camera. " and so on
    };
    const States& states() const { return states_; }
    // The presence checks run so far, and whether one is still to come.
    int checksRun() const { return checksRun_; }
    bool checking() const { return checking_; }

    // Stored switch, on when missing or not a Bool.
    static bool storedSwitch(const char* key);

private:
    // Asks the studio; no studio answers no.
    bool ask(bool (Studio::*question)() const) const { return studio_ && (studio_->*question)(); }
    // Asks the camera service; no service answers no.
    bool ask(bool (VirtualCamera::*question)() const) const { return camera && (camera.get()->*question)(); }
    bool pluginInstalled() const;
    bool listed(const std::string& uid) const;
    void report(const QString& text);
    void report(const StatusText& text);
    void endReports(bool cameraInstalled, bool cameraOn, bool audioListed);
    void check(int tick);

    std::shared_ptr<AudioDesk> desk_;
    const Studio* studio_ = nullptr;
    const AudioGraph* graph_ = nullptr;
    States states_;
    int checksRun_ = 0;
    bool checking_ = false;
    Connection statusLink_;  // the desk's status lines
    LifetimeGuard lifetime_;
};

} // namespace korvessa
