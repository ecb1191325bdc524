/*
 * Passes camera frames to a buffer shelf and presents the camera extension's installer together
 * with the two program compositors as one virtual camera. The installer answers for installation
 * and approval, the main compositor for being live, and switching the feed reaches both
 * compositors.
 */
#include "Korvessa/Controllers/CameraFeedHookup.hpp"

#include "Korvessa/CameraFeed/CameraExtensionInstaller.hpp"
#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "Platform/HostClock.hpp"

#include <cmath>

namespace korvessa::CameraFeedHookup {

CameraSlots::FrameSink shelfSink(std::shared_ptr<CameraBufferShelf> shelf) {
    // The sink shares ownership of the shelf, so the shelf lives as long as the sink is held.
    return [shelf = std::move(shelf)](const PixelBuffer& buffer, double time) {
        const double now = HostClock::nowSeconds();
        // A frame's time is kept only when it lies less than a second from the host clock;
        // otherwise it is taken to come from another clock and only the arrival time goes along.
        // At 100.0, a frame stamped 99.96 keeps its time, while one stamped 3.2 is stored with
        // none.
        shelf->store(buffer, std::abs(now - time) < 1 ? std::optional<double>(time) : std::nullopt, now);
    };
}

namespace {

class ServiceCamera final : public VirtualCamera {
public:
    // The installer is borrowed and must outlive this. The compositors come as functions and are
    // asked for at each call, so one that is made or replaced later is still found.
    ServiceCamera(CameraExtensionInstaller& service, std::function<ShowCompositor*()> mainCompositor,
                  std::function<ShowCompositor*()> verticalCompositor, std::function<bool()> feeding)
        : service_(service), main_(std::move(mainCompositor)), vertical_(std::move(verticalCompositor)),
          feeding_(std::move(feeding)) {}
    bool installed() const override { return service_.installed; }
    bool enabled() const override { return service_.enabled; }
    bool awaitingApproval() const override { return service_.awaitingApproval; }
    bool startedInstall() const override { return service_.startedInstall; }
    bool listed() const override { return service_.listedBySystem(); }
    void refresh() override { service_.refresh(); }
    void activate() override { service_.activate(); }
    void reactivateIfUnlisted() override { service_.reactivateIfUnlisted(); }
    bool programLive() const override {
        ShowCompositor* main = main_ ? main_() : nullptr;
        return main && main->isLive();
    }
    bool feeding() const override { return feeding_ && feeding_(); }
    void setFeedsCamera(bool on) override {
        // Main and vertical are switched alike; a function that is empty or returns null is
        // skipped, and the setting isn't remembered for a compositor that appears later.
        for (const auto& get : {main_, vertical_})
            if (ShowCompositor* compositor = get ? get() : nullptr) compositor->setFeedsCamera(on);
    }

private:
    CameraExtensionInstaller& service_;
    const std::function<ShowCompositor*()> main_, vertical_;
    const std::function<bool()> feeding_;
};

} // namespace

std::unique_ptr<VirtualCamera> cameraState(CameraExtensionInstaller& installer, std::function<ShowCompositor*()> mainCompositor,
                                           std::function<ShowCompositor*()> verticalCompositor, std::function<bool()> feeding) {
    return std::make_unique<ServiceCamera>(installer, std::move(mainCompositor), std::move(verticalCompositor),
                                           std::move(feeding));
}

} // namespace korvessa::CameraFeedHookup
