#include "Korvessa/Decks/OfficeWebFeed.hpp"

#include "KorvessaCore/Compositor/FrameDiagnostics.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "KorvessaWeb/WebRuntime.hpp"

#include <algorithm>

namespace korvessa {

OfficeWebFeed::OfficeWebFeed(std::shared_ptr<LatestPicture> target) : target_(std::move(target)) {}

OfficeWebFeed::~OfficeWebFeed() { stop(); }

void OfficeWebFeed::show(const std::string& address, int width, int height) {
    width = std::max(width, 2);
    height = std::max(height, 2);
    if (page_) {
        if (width != width_ || height != height_) {
            width_ = width;
            height_ = height;
            page_->resize(width, height);
        }
    } else {
        if (auto started = WebRuntime::start(); !started) {
            FrameDiagnostics::events().add("office web feed: " + started.error().detail);
            return;
        }
        WebPage::Options options;
        options.width = width;
        options.height = height;
        options.frameRate = 30;
        auto page = std::make_unique<WebPage>(options);
        if (!page->isValid()) {
            FrameDiagnostics::events().add("office web feed: the browser engine could not start");
            return;
        }
        page->setAudioMuted(true);
        std::weak_ptr<LatestPicture> target = target_;
        page->onFrame = [target](const SourceFrame& frame) {
            if (auto to = target.lock()) to->publish(frame);
        };
        page_ = std::move(page);
        width_ = width;
        height_ = height;
    }
    if (loaded_ == address) return;
    loaded_ = address;
    ++loads_;
    page_->loadURL(address);
}

void OfficeWebFeed::stop() {
    if (page_) page_->onFrame = nullptr;
    page_.reset();
    loaded_.reset();
}

void OfficeWebFeed::reloadIfStopped() {
    if (page_ && page_->rendererStopped()) page_->reload();
}

long OfficeWebFeed::frames() const { return page_ ? page_->framesRendered() : 0; }

} // namespace korvessa
