#include "Korvessa/Shell/PortraitSettingsHost.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/PortraitSettings/PortraitSettingsView.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"

#include <QPointer>

#include <memory>

namespace korvessa {
namespace {

std::unique_ptr<PortraitSettingsView>& pageSlot() {
    static std::unique_ptr<PortraitSettingsView> page;
    return page;
}

} // namespace

std::vector<QWidget*> portraitSettingsSections(AppDelegate& delegate) {
    auto& page = pageSlot();
    page.reset();
    page = std::make_unique<PortraitSettingsView>();
    QPointer<AppDelegate> self = &delegate;
    page->slotsForDevice = [self](const std::string& deviceID) {
        std::vector<std::string> out;
        if (!self || !self->cameraSlots) return out;
        const auto& order = self->cameraSlots->order();
        for (const auto& slot : order)
            if (auto* controller = self->cameraSlots->controller(slot); controller && controller->deviceID() == deviceID)
                out.push_back(slot);
        if (out.empty()) out.push_back(order.empty() ? "cam1" : order.front());
        return out;
    };
    page->defaultDeviceID = [self]() -> std::optional<std::string> {
        if (!self || !self->cameraSlots || self->cameraSlots->order().empty()) return std::nullopt;
        auto* controller = self->cameraSlots->controller(self->cameraSlots->order().front());
        return controller ? controller->deviceID() : std::nullopt;
    };
    page->setMicTap = [self](std::optional<PortraitSettingsView::LevelTap> tap) {
        if (self && self->audioDesk) self->audioDesk->setMicLevelTap(tap ? *tap : nullptr);
    };
    page->setMonitorTap = [self](std::optional<PortraitSettingsView::VoiceTap> tap) {
        if (self && self->audioDesk) self->audioDesk->setMicMonitorTap(tap ? *tap : nullptr);
    };
    page->baseMicDelayMs = [self] { return self && self->audioSettings ? self->audioSettings->baseAudioSyncMs : 0.0; };
    page->reloadCameras();
    return page->sections();
}

void dropPortraitSettings() { pageSlot().reset(); }

} // namespace korvessa
