#include "Korvessa/Shell/PortraitSettingsHost.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/PortraitSettings/PortraitSettingsView.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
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
        return level_ || monitor_;
    }
    bool setMonitor(std::optional<PortraitSettingsView::VoiceTap> tap) {
        std::lock_guard guard(lock_);
        monitor_ = std::move(tap);
        return level_ || monitor_;
    }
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

} // namespace

std::vector<QWidget*> portraitSettingsSections(AppDelegate& delegate) {
    auto& page = pageSlot();
    page.reset();
    page = std::make_unique<PortraitSettingsView>();
    QPointer<AppDelegate> self = &delegate;
    page->slotsForDevice = [self](const std::string& deviceID) {
        std::vector<std::string> out;
        if (!self || !self->sources().cameras()) return out;
        const auto& order = self->sources().cameras()->order();
        for (const auto& slot : order)
            if (auto* controller = self->sources().cameras()->controller(slot); controller && controller->deviceID() == deviceID)
                out.push_back(slot);
        if (out.empty()) out.push_back(order.empty() ? "cam1" : order.front());
        return out;
    };
    page->defaultDeviceID = [self]() -> std::optional<std::string> {
        if (!self || !self->sources().cameras() || self->sources().cameras()->order().empty()) return std::nullopt;
        auto* controller = self->sources().cameras()->controller(self->sources().cameras()->order().front());
        return controller ? controller->deviceID() : std::nullopt;
    };
    auto taps = std::make_shared<PortraitMicTaps>();
    page->setMicTap = [self, taps](std::optional<PortraitSettingsView::LevelTap> tap) {
        const bool any = taps->setLevel(std::move(tap));
        if (self && self->audio().desk()) self->audio().desk()->listen(any ? std::shared_ptr<MicWatcher>(taps) : nullptr);
    };
    page->setMonitorTap = [self, taps](std::optional<PortraitSettingsView::VoiceTap> tap) {
        const bool any = taps->setMonitor(std::move(tap));
        if (self && self->audio().desk()) self->audio().desk()->listen(any ? std::shared_ptr<MicWatcher>(taps) : nullptr);
    };
    page->baseMicDelayMs = [self] { return self && self->audio().settings() ? self->audio().settings()->baseAudioSyncMs : 0.0; };
    page->reloadCameras();
    return page->sections();
}

void dropPortraitSettings() { pageSlot().reset(); }

} // namespace korvessa
