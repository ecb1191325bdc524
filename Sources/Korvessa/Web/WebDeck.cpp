#include "Korvessa/Web/WebDeck.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/Web/WebPageView.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "KorvessaWeb/AddressRules.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvessa {

WebDeck::WebDeck() : view_(new WebPageView) {
    view_->onResize = [this](int width, int height) {
        if (page_) page_->resize(width, height);
    };
}

WebDeck::~WebDeck() {
    closeSession();
    if (view_ && !view_->parent()) delete view_.data();
}

bool WebDeck::ensureRunning() {
    if (page_) return true;
    WebPage::Options options;
    options.width = std::max(view_ ? view_->width() : 0, 1280);
    options.height = std::max(view_ ? view_->height() : 0, 720);
    options.startupScript = startupScript;
    auto page = std::make_unique<WebPage>(options);
    if (!page->isValid()) {
        std::fprintf(stderr, "korvessa: the web engine could not start\n");
        return false;
    }
    ShowTrace::say("web page " + std::to_string(options.width) + "x" + std::to_string(options.height));
    page_ = std::move(page);
    const std::weak_ptr<LatestPicture> air = air_;
    QPointer<WebPageView> view = view_;
    page_->onFrame = [air, view](const SourceFrame& frame) {
        ShowTrace::count("web.paint");
        if (auto target = air.lock()) target->publish(frame);
        if (view) view->update();
    };
    page_->onAddressChange = [this](const std::string& address) {
        if (onAddressChange) onAddressChange(address);
    };
    page_->onTitleChange = [this](const std::string& title) {
        if (onTitleChange) onTitleChange(title);
    };
    page_->onConsoleMessage = [this](const std::string& message) {
        if (onConsoleMessage) onConsoleMessage(message);
    };
    page_->onLoadEnd = [this](bool ok) {
        if (onLoadEnd) onLoadEnd(ok);
    };
    const KorvessaAudioBus bus = audioBus;
    page_->onAudio = [bus](std::span<const float> stereo, double rate) { AppPlayback::shared().hearPage(stereo, rate, bus); };
    WebPage* raw = page_.get();
    sound_ = AppPlayback::shared().attachPage([raw](bool muted) { raw->setAudioMuted(muted); });
    if (view_) {
        view_->setPage(raw);
        if (view_->width() >= 3 && view_->height() >= 3 && view_->isVisible()) raw->resize(view_->width(), view_->height());
    }
    return true;
}

void WebDeck::load(const std::string& typed) {
    const std::string base = UserDefaults::standard().string(searchBaseKey).value_or(defaultSearchBase);
    const auto address = AddressRules::resolve(typed, base);
    if (!address || !ensureRunning()) return;
    page_->loadURL(*address);
}

void WebDeck::track() {
    if (!ensureRunning()) return;
    if (view_ && view_->isVisible() && view_->width() > 2 && view_->height() > 2) page_->resize(view_->width(), view_->height());
}

std::optional<SourceFrame> WebDeck::currentFrame() const {
    if (!page_) return std::nullopt;
    return page_->latest();
}

void WebDeck::closeSession() {
    if (view_) view_->setPage(nullptr);
    sound_.reset();
    page_.reset();
    air_->clear();
}

std::string WebDeck::currentURL() const { return page_ ? page_->currentURL() : std::string(); }

} // namespace korvessa
