#include "Korvessa/Controllers/CameraFeedHookup.hpp"

#include "Korvessa/CameraFeed/CameraExtensionInstaller.hpp"
#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "Platform/HostClock.hpp"

#include <cmath>

namespace korvessa::CameraFeedHookup {

CameraSlots::FrameSink shelfSink(std::shared_ptr<CameraBufferShelf> shelf) {
    return [shelf = std::move(shelf)](const PixelBuffer& buffer, double time) {
        const double now = HostClock::nowSeconds();
        shelf->store(buffer, std::abs(now - time) < 1 ? std::optional<double>(time) : std::nullopt, now);
    };
}

VirtualCameraState cameraState(CameraExtensionInstaller& installer, std::function<ShowCompositor*()> mainCompositor,
                               std::function<ShowCompositor*()> verticalCompositor, std::function<bool()> feeding) {
    CameraExtensionInstaller* service = &installer;
    VirtualCameraState state;
    state.installed = [service] { return service->installed; };
    state.enabled = [service] { return service->enabled; };
    state.awaitingApproval = [service] { return service->awaitingApproval; };
    state.startedInstall = [service] { return service->startedInstall; };
    state.listed = [service] { return service->listedBySystem(); };
    state.refresh = [service] { service->refresh(); };
    state.activate = [service] { service->activate(); };
    state.reactivateIfUnlisted = [service] { service->reactivateIfUnlisted(); };
    state.programLive = [mainCompositor] {
        ShowCompositor* main = mainCompositor ? mainCompositor() : nullptr;
        return main && main->isLive();
    };
    state.feeding = std::move(feeding);
    state.setFeedsCamera = [mainCompositor, verticalCompositor](bool on) {
        for (const auto& get : {mainCompositor, verticalCompositor})
            if (ShowCompositor* compositor = get ? get() : nullptr) compositor->setFeedsCamera(on);
    };
    return state;
}

} // namespace korvessa::CameraFeedHookup
