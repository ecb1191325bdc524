/*
 * Runs one web page at a time and passes its pictures, sound and events on to the program. `load`
 * and `track` start the page through `ensureRunning`, which wires its callbacks; `closeSession`
 * takes it down, while the view and the deck's signals live on for the next page. Frames go to the
 * on-air picture, the view and `onFrame`. Blank popups can be sorted by their window name into
 * feeds or ordinary windows, which takes several turns of the event loop, so those steps check
 * that the deck and the opener still exist.
 */
#include "Korvessa/Web/WebDeck.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/Web/WebPageView.hpp"
#include "Korvessa/Web/WebPopupWindow.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "KorvessaWeb/AddressRules.hpp"
#include "KorvessaWeb/PageProtocol.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Platform/UserDefaults.hpp"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvessa {

WebDeck::WebDeck() : view_(new WebPageView) {
    // These links last as long as the deck while pages come and go, so each handler checks `page_`
    // first.
    viewLinks_ += view_->onResize.connect([this](int width, int height) {
        if (page_) page_->resize(width, height);
    });
    viewLinks_ += view_->onNavigateSwipe.connect([this](bool back) {
        if (!page_) return;
        if (back && page_->canGoBack()) page_->goBack();
        if (!back && page_->canGoForward()) page_->goForward();
    });
    viewLinks_ += view_->onPinchZoom.connect([this](double amount) {
        if (page_) page_->adjustZoomBy(amount);
    });
    viewLinks_ += view_->onSmartZoom.connect([this] {
        // Toggles between level 0 and 1; the tolerance treats a level such as 0.004 as unzoomed.
        if (page_) page_->setZoomLevel(std::abs(page_->zoomLevel()) < 0.01 ? 1 : 0);
    });
}

const char* WebDeck::phoneAgentScript() {
    return R"JS((function () { try {
  var agent = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1";
  Object.defineProperty(navigator, "userAgent", { get: function () { return agent; }, configurable: true });
  Object.defineProperty(navigator, "platform", { get: function () { return "iPhone"; }, configurable: true });
  Object.defineProperty(navigator, "maxTouchPoints", { get: function () { return 5; }, configurable: true });
} catch (e) {} })();)JS";
}

// The script is handed over when a page is created, so a change needs a new session. The address
// is copied before `closeSession` destroys the page, and a blank page is not loaded again.
void WebDeck::setUsesPhoneAgent(bool phone) {
    if (phone == usesPhoneAgent_) return;
    usesPhoneAgent_ = phone;
    if (!page_) return;
    const std::string address = page_->currentURL();
    closeSession();
    if (!address.empty() && address != "about:blank") load(address);
}

WebDeck::~WebDeck() {
    closeSession();
    // A view placed in a widget belongs to that parent; the deck deletes it only while it has
    // none.
    if (view_ && !view_->parent()) delete view_.data();
}

bool WebDeck::ensureRunning() {
    if (page_) return true;
    WebPage::Options options;
    // The page starts at 1280 x 720 or larger; a visible view then resizes it to its real page
    // area further down.
    options.width = std::max(view_ ? view_->width() : 0, 1280);
    options.height = std::max(view_ ? view_->height() : 0, 720);
    options.startupScript = startupScript;
    if (usesPhoneAgent_) options.startupScript += std::string(options.startupScript.empty() ? "" : "\n") + phoneAgentScript();
    auto page = std::make_unique<WebPage>(options);
    if (!page->isValid()) {
        std::fprintf(stderr, "korvessa: the web engine could not start\n");
        return false;
    }
    ShowTrace::say("web page " + std::to_string(options.width) + "x" + std::to_string(options.height));
    page_ = std::move(page);
    // The frame callback holds the air picture and the view weakly, so a late frame keeps neither
    // alive.
    const std::weak_ptr<LatestPicture> air = air_;
    QPointer<WebPageView> view = view_;
    page_->onFrame = [this, air, view](const SourceFrame& frame) {
        ShowTrace::count("web.paint");
        if (auto target = air.lock()) target->publish(frame);
        if (view) view->update();
        onFrame(frame);
    };
    page_->onAddressChange = [this](const std::string& address) { onAddressChange(address); };
    page_->onPopupReady = [this](std::unique_ptr<WebPage> popup, const std::string& address, int width, int height) {
        if (!sortsFeedPopups || !(address.empty() || address == "about:blank")) {
            WebPopupWindow::open(std::move(popup), address, width, height);
            return;
        }
        // The shared wrapper lets the copyable callbacks of the sorting steps pass along a page
        // that has a single owner.
        sortPopup(std::make_shared<std::unique_ptr<WebPage>>(std::move(popup)), address, width, height, 0);
    };
    page_->onCursorChange = [view](Qt::CursorShape shape) {
        if (view) view->applyCursor(shape);
    };
    page_->onTitleChange = [this](const std::string& title) { onTitleChange(title); };
    page_->onConsoleMessage = [this](const std::string& message) { onConsoleMessage(message); };
    page_->onLoadEnd = [this](bool ok) { onLoadEnd(ok); };
    page_->onRendererEnded = [this, view] {
        if (view) view->update();
        onRendererChange(false);
    };
    page_->onRendererBack = [this] { onRendererChange(true); };
    page_->onMediaUnheard = [this](const std::string& host) {
        // An empty host is kept for the loading notice below, which tells listeners that the
        // earlier report no longer applies.
        if (!host.empty()) onMediaUnheard(*this, host);
    };
    page_->onLoadingChange = [this](bool loading) {
        if (loading) onMediaUnheard(*this, {});
    };
    // Read when the page starts: grants set later reach the next page. `Permission::other` is
    // refused whatever the origin.
    if (const MediaGrants* grants = mediaGrants)
        page_->onPermission = [grants](const std::string& origin, WebPage::Permission asked) {
            return asked != WebPage::Permission::other && grants->grantsMedia(origin);
        };
    // Copied into the callback, so a changed `audioBus` takes effect with the next page.
    const KorvessaAudioBus bus = audioBus;
    page_->onAudio = [bus](std::span<const float> stereo, double rate) { AppPlayback::shared().hearPage(stereo, rate, bus); };
    WebPage* raw = page_.get();
    sound_ = AppPlayback::shared().attachPage([this, raw](bool muted) {
        translatingMuted_ = muted;
        // Two independent reasons can mute the page; it is heard when neither holds.
        // `setSoundTaken` combines the same two flags.
        raw->setAudioMuted(muted || soundTaken_);
    });
    if (view_) {
        view_->setPage(raw);
        const QRectF area = view_->pageArea();
        if (area.width() >= 3 && area.height() >= 3 && view_->isVisible())
            raw->resize(static_cast<int>(std::lround(area.width())), static_cast<int>(std::lround(area.height())));
    }
    return true;
}

void WebDeck::load(const std::string& typed) {
    const std::string base = UserDefaults::standard().string(searchBaseKey).value_or(defaultSearchBase);
    const auto address = AddressRules::resolve(typed, base);
    // Text that resolves to no address returns before a page is started.
    if (!address || !ensureRunning()) return;
    page_->loadURL(*address);
}

void WebDeck::track() {
    if (!ensureRunning()) return;
    // The program let go of the picture while the page was off air; a page with nothing new to
    // paint renders no further picture, so its last one goes back on air.
    if (!air_->picture())
        if (auto last = page_->latest()) air_->publish(*last);
    if (!view_ || !view_->isVisible()) return;
    const QRectF area = view_->pageArea();
    if (area.width() > 2 && area.height() > 2)
        page_->resize(static_cast<int>(std::lround(area.width())), static_cast<int>(std::lround(area.height())));
}

std::optional<SourceFrame> WebDeck::currentFrame() const {
    if (!page_) return std::nullopt;
    return page_->latest();
}

// Asks the popup for its `window.name`, which is answered through a callback. The opener's token
// is noted now so that `takePopup` can tell whether the same page is still there; the captured
// `popup` keeps the new page alive meanwhile.
void WebDeck::sortPopup(std::shared_ptr<std::unique_ptr<WebPage>> popup, std::string address, int width, int height, int tries) {
    if (!*popup || !page_) return;
    const LifetimeGuard::Token alive = lifetime_.token();
    const std::string token = page_->token();
    WebPage* held = popup->get();
    held->evaluateJavaScript("window.name", [this, alive, popup, address, width, height, tries, token](const std::string& name) {
        // Out of the popup's own callback first: what follows may close it.
        QTimer::singleShot(0, [this, alive, popup, address, width, height, tries, token, name] {
            if (alive) takePopup(popup, address, width, height, tries, token, name);
        });
    });
}

void WebDeck::takePopup(std::shared_ptr<std::unique_ptr<WebPage>> popup, const std::string& address, int width, int height, int tries,
                        const std::string& token, const std::string& name) {
    {
        if (!*popup) return;
        // A restarted session has a page with another token. Returning releases this step's hold
        // on the popup, which closes once the last holder is gone.
        if (!page_ || page_->token() != token) return;  // the opener went: so does its popup
        if (PageProtocol::isFeedWindowName(name, token)) {
            std::unique_ptr<WebPage> feed = std::move(*popup);
            // A listener can move the page out of `feed`; if none does, it is destroyed on return.
            onFeedPopup(feed, name);
            return;
        }
        // A name not committed yet reads empty: ask again a few times before taking it as a window.
        if (name.empty() && tries < 5) {
            const LifetimeGuard::Token alive = lifetime_.token();
            QTimer::singleShot(60, [this, alive, popup, address, width, height, tries] {
                if (alive) sortPopup(popup, address, width, height, tries + 1);
            });
            return;
        }
        WebPopupWindow::open(std::move(*popup), address, width, height);
    }
}

// The order matters: the view and the sound link both hold a raw pointer to the page, so they let
// go before it is destroyed. The air picture is cleared last, after the page can publish no more
// frames. Calling this without a page is harmless to `page_`.
void WebDeck::closeSession() {
    if (view_) view_->setPage(nullptr);
    sound_.disconnect();
    page_.reset();
    air_->clear();
}

void WebDeck::setSoundTaken(bool taken) {
    soundTaken_ = taken;
    if (page_) page_->setAudioMuted(taken || translatingMuted_);
}

std::string WebDeck::currentURL() const { return page_ ? page_->currentURL() : std::string(); }

} // namespace korvessa
