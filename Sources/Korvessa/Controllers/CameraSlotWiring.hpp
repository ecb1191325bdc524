#pragma once
// The camera slots of the studio (cam1 to cam6): one capture controller each, made from the
// saved slots at launch, added and removed by the operator, given a camera when cameras come
// and go, saved after every change, and told when they must capture. Also the camera strip's
// panes and their device and resolution menus. Main thread only.

#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/CameraSlotPane.hpp"
#include "Korvessa/Controllers/SlotHost.hpp"
#include "Korvessa/Controllers/SlotRules.hpp"
#include "Korvessa/Controllers/SourceNeed.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QPushButton;

namespace korvessa {

class CameraBufferShelf;
class PictureSources;

class CameraSlots {
public:
    static constexpr std::size_t maxSlots = 6;
    static constexpr double zoomInFactor = 0.8;
    static constexpr double zoomOutFactor = 1.25;

    // What only the camera slots tell the studio besides their host.
    struct Hooks {
        Signal<> feedCamera;
        Signal<> refreshAudioSources;
    };
    // Takes a slot's frames on the camera's frame queue, with each picture's capture time.
    using FrameSink = std::function<void(const PixelBuffer&, double)>;

    explicit CameraSlots(std::shared_ptr<CameraBackend> backend = CameraBackend::v4l2());
    // The cameras a studio launched from now on uses: the machine's V4L2 cameras unless a
    // backend was set (a whole-studio test's own camera; none puts the machine's back).
    static std::shared_ptr<CameraBackend> launchBackend();
    static void setLaunchBackend(std::shared_ptr<CameraBackend> backend);
    ~CameraSlots();
    CameraSlots(const CameraSlots&) = delete;
    CameraSlots& operator=(const CameraSlots&) = delete;

    Hooks hooks;
    // The studio the slots live in (a stand-in until one is set).
    void setHost(std::shared_ptr<SlotHost> host);
    // Each slot's frames go to its own pacing shelf, registered here under its camera's token.
    void setPictureSources(std::shared_ptr<PictureSources> sources);
    // The shelf of slot `slotID`; none before the picture sources are set.
    std::shared_ptr<CameraBufferShelf> shelf(const std::string& slotID) const;

    // Makes the slots from the saved ones the first time; afterwards does nothing.
    void ensureSlots();
    // The main camera: the first slot's.
    CameraController& main();
    const std::vector<std::string>& order() const { return order_; }
    CameraController* controller(const std::string& slotID) const;
    CameraSlotPane* pane(const std::string& slotID) const;
    // The usable cameras of the machine, in its order.
    std::vector<CaptureDeviceInfo> devices() const;

    // The strip the panes live in and its "Add camera" button; panes exist only with a strip.
    void setStrip(QWidget* strip, QPushButton* addButton);
    // Relabels the panes shown after a language change.
    void applyLanguage();
    // Closes every camera; the studio is going away.
    void stopAll();

    void addSlot() { insertSlot(std::nullopt); }
    void insertSlot(const std::optional<std::string>& deviceID);
    void assign(const std::string& slotID, const std::string& deviceID);
    void applySelection(const std::string& slotID);
    void persist();
    void remove(const std::string& slotID);
    void applyShape(const std::string& slotID);
    void resetCrop(const std::string& slotID);
    // Sets the pane's shape switch to the shape nearest the cropped picture and pins its aspect.
    void reflectShape(const std::string& slotID);
    void adoptNewCameras();
    void updateNeed();
    void arm(const std::string& slotID);
    void armAll();

    void refreshMenus();
    void rebuildPanes();
    // Fills a pane's resolution menu for its selected camera, preferring the given size text.
    void refillResolutions(CameraSlotPane& pane, const std::optional<std::string>& prefer) const;

    const std::set<std::string>& hotPlugged() const { return watch_.hotPlugged(); }
    const std::set<std::string>& knownDevices() const { return watch_.known(); }
    bool watchSeeded() const { return watch_.seeded(); }
    bool askedAccess() const { return askedAccess_; }

private:
    CameraController& create(const std::string& slotID);
    void routeFrames(const std::string& slotID, CameraController& controller);
    std::optional<CaptureDeviceInfo> device(const std::string& uniqueID) const;
    std::optional<std::string> selectedDevice(const std::string& slotID) const;
    void showStatus(CameraController& controller, const QString& monitorText, const QString& stageText);
    void pinAspect(const std::string& slotID, const Rect& crop);
    std::function<void()> bound(void (CameraSlots::*method)(const std::string&), const std::string& slotID);
    OutputFormat output() const;

    std::shared_ptr<CameraBackend> backend_;
    std::vector<std::string> order_;
    std::map<std::string, std::unique_ptr<CameraController>> desk_;
    // Each controller's hot-plug, live-info and frame reports; they end before the controllers.
    struct ControllerLinks {
        Connection devices, live, frames;
    };
    std::map<std::string, ControllerLinks> controllerLinks_;
    std::map<std::string, QPointer<CameraSlotPane>> panes_;
    Connections paneLinks_;  // the panes' picks and buttons, made again with the panes
    std::shared_ptr<SlotHost> host_ = std::make_shared<SlotHost>();
    std::shared_ptr<PictureSources> pictures_;
    std::map<std::string, std::shared_ptr<CameraBufferShelf>> shelves_;
    CameraSlotRules::DeviceWatch watch_;
    bool syncing_ = false;
    bool askedAccess_ = false;
    QPointer<QWidget> strip_;
    QPointer<QPushButton> addButton_;
    LifetimeGuard lifetime_;
};

// "<width>x<height>" and back; none unless exactly two decimal integers.
std::string sizeText(int width, int height);
std::optional<std::pair<int, int>> parseSizeText(const std::string& text);

} // namespace korvessa
