// The studio's capture and media sources: the camera and screen slots and the media tabs.

#include "Korvessa/Shell/SourcesAssembly.hpp"

#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/SourceNeed.hpp"

namespace korvessa {

SourcesAssembly::SourcesAssembly()
    : cameras_(std::make_unique<CameraSlots>(CameraSlots::launchBackend())), screens_(std::make_unique<ScreenSlots>()) {}

SourcesAssembly::~SourcesAssembly() = default;

void SourcesAssembly::host(const std::shared_ptr<SlotHost>& host, std::shared_ptr<OwnWindows> ownWindows) {
    cameras_->setHost(host);
    screens_->setHost(host);
    screens_->setOwnWindows(std::move(ownWindows));
}

void SourcesAssembly::makeMedia(ProgramState& state, const std::shared_ptr<AudioDesk>& desk) {
    media_ = std::make_unique<MediaWiring>(state, desk, nullptr, nullptr);
    media_->speakers = true;
}

void SourcesAssembly::ensureSlots() {
    cameras_->ensureSlots();
    screens_->ensureSlots();
}

void SourcesAssembly::updateCameraNeed() { cameras_->updateNeed(); }

void SourcesAssembly::updateScreenNeed() { screens_->updateNeed(); }

std::vector<StageFill> SourcesAssembly::listedSceneSources() const {
    return SceneSources::listed(cameras_->order(), screens_->order(), {});
}

void SourcesAssembly::releaseMedia() { media_.reset(); }

void SourcesAssembly::releaseSlots() {
    screens_.reset();
    cameras_.reset();
}

} // namespace korvessa
