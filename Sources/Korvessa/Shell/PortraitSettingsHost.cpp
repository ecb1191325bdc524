/*
 * Makes the settings window's portrait page, keeps the one live page in a static slot and answers
 * what it asks about cameras and sound. The page calls a host object, which tests the root's
 * pointer before it follows its references to the two assemblies. The level and voice taps share a
 * single watcher, handed to the desk while at least one tap is set. Taps are changed through the
 * host and called on the microphone thread, with one mutex between them.
 */
#include "Korvessa/Shell/PortraitSettingsHost.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/PortraitSettings/PortraitSettingsView.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/SourcesAssembly.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"

#include <QPointer>

#include <memory>
#include <mutex>
#include <optional>

namespace korvessa {
namespace {

std::unique_ptr<PortraitSettingsView>& pageSlot() {
    static std::unique_ptr<PortraitSettingsView> page;
    return page;
}

// The page's two taps on the desk's microphone watcher, each set or cleared on its own; calls
// come on the desk's microphone thread.
class PortraitMicTaps final : public MicWatcher {
public:
    // True while either tap is set.
    bool setLevel(std::optional<PortraitSettingsView::LevelTap> tap) {
        std::lock_guard guard(lock_);
        level_ = std::move(tap);
        // With both taps set, clearing the level returns true and the watcher stays; clearing the
        // monitor after that returns false and the desk is handed null.
        return level_ || monitor_;
    }
    bool setMonitor(std::optional<PortraitSettingsView::VoiceTap> tap) {
        std::lock_guard guard(lock_);
        monitor_ = std::move(tap);
        return level_ || monitor_;
    }
    // The tap runs under the lock, so once a setter has returned, the old tap is not running and
    // will not be called again. A tap must therefore not call the setters itself: the mutex is not
    // recursive.
    void level(float rms, double seconds) override {
        std::lock_guard guard(lock_);
        if (level_) (*level_)(rms, seconds);
    }
    void monitor(std::span<const float> voice, double rate, std::int64_t hostNanos) override {
        std::lock_guard guard(lock_);
        if (monitor_) (*monitor_)(voice, rate, hostNanos);
    }

private:
    std::mutex lock_;
    std::optional<PortraitSettingsView::LevelTap> level_;
    std::optional<PortraitSettingsView::VoiceTap> monitor_;
};

// What the page asks of the studio, while the root lives.
class StudioPortraitHost final : public PortraitSettingsView::Host {
public:
    StudioPortraitHost(SourcesAssembly& sources, AudioAssembly& audio, QPointer<QObject> alive)
        : sources_(sources), audio_(audio), alive_(std::move(alive)) {}
    // For an order of a, b, c with b and c on the device the answer is b, c; with none on it, just
    // a. The list is empty only when the root or the camera slots are gone.
    std::vector<std::string> slotsForDevice(const std::string& deviceID) override {
        std::vector<std::string> out;
        if (!alive_ || !sources_.cameras()) return out;
        const auto& order = sources_.cameras()->order();
        for (const auto& slot : order)
            if (auto* controller = sources_.cameras()->controller(slot); controller && controller->deviceID() == deviceID)
                out.push_back(slot);
        if (out.empty()) out.push_back(order.empty() ? "cam1" : order.front());
        return out;
    }
    std::optional<std::string> defaultDeviceID() override {
        if (!alive_ || !sources_.cameras() || sources_.cameras()->order().empty()) return std::nullopt;
        auto* controller = sources_.cameras()->controller(sources_.cameras()->order().front());
        return controller ? controller->deviceID() : std::nullopt;
    }
    // The tap is changed even when the root is gone; only the desk call depends on it.
    void setMicTap(std::optional<PortraitSettingsView::LevelTap> tap) override {
        const bool any = taps_->setLevel(std::move(tap));
        if (alive_ && audio_.desk()) audio_.desk()->listen(any ? std::shared_ptr<MicWatcher>(taps_) : nullptr);
    }
    void setMonitorTap(std::optional<PortraitSettingsView::VoiceTap> tap) override {
        const bool any = taps_->setMonitor(std::move(tap));
        if (alive_ && audio_.desk()) audio_.desk()->listen(any ? std::shared_ptr<MicWatcher>(taps_) : nullptr);
    }
    double baseMicDelayMs() override { return alive_ && audio_.settings() ? audio_.settings()->baseAudioSyncMs : 0.0; }

private:
    SourcesAssembly& sources_;
    AudioAssembly& audio_;
    QPointer<QObject> alive_;
    const std::shared_ptr<PortraitMicTaps> taps_ = std::make_shared<PortraitMicTaps>();
};

} // namespace

// The old page goes before the new one is made: assigning over it would destroy it last, and
// clearing its taps could then replace the new page's watcher on the desk.
std::vector<QWidget*> portraitSettingsSections(SourcesAssembly& sources, AudioAssembly& audio, QPointer<QObject> alive) {
    auto& page = pageSlot();
    page.reset();
    PortraitSettingsView::Services services;
    services.host = std::make_shared<StudioPortraitHost>(sources, audio, std::move(alive));
    page = std::make_unique<PortraitSettingsView>(std::move(services));
    page->reloadCameras();
    return page->sections();
}

void dropPortraitSettings() { pageSlot().reset(); }

} // namespace korvessa
