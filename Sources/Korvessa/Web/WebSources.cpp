/*
 * Joins the web decks, browser tabs, popups, meeting, element panel, favourites and address bar,
 * and passes events between them. Most actions go to shown(), the tab the operator sees, or to the
 * main deck if there is none. A new address, opened or reported, is remembered, becomes the cached
 * host, brings up the site's stored elements and updates the heart. A picked element goes to the
 * stage, whose change signal saves it through saveSiteFraming(). The deck and the element desk
 * have to exist before install() runs, and shutdown() ends the pages before the engine.
 */
#include "Korvessa/Web/WebSources.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/AudioDesk/WebPlaybackTap.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Web/ConferenceDeck.hpp"
#include "Korvessa/Web/FavoritesPanel.hpp"
#include "Korvessa/Web/ConferencePicture.hpp"
#include "Korvessa/Web/MeetingTranslation.hpp"
#include "Korvessa/Web/PanelLens.hpp"
#include "Korvessa/Web/PickGuideView.hpp"
#include "Korvessa/Web/WebElementStage.hpp"
#include "Korvessa/Web/WebElementStrip.hpp"
#include "Korvessa/Web/WebSiteCrops.hpp"
#include "Korvessa/Web/PointerLooks.hpp"
#include "Korvessa/Web/WebAddressBar.hpp"
#include "Korvessa/Web/WebPopupWindow.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "KorvessaWeb/AddressRules.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "KorvessaWeb/TabPage.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Platform/UserDefaults.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>

#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace korvessa {

namespace {

// While translation takes page sound, a tab is muted and its tap posts what it plays.
class TranslatedPageSound final : public EmbeddedBrowser::PageSound {
public:
    // The returned pointer holds the connection, and the handler keeps a reference to the page, so
    // the holder has to release it before the page ends.
    std::shared_ptr<void> attach(TabPage& page) const override {
        return std::make_shared<Connection>(AppPlayback::shared().attachPage([&page](bool muted) {
            page.setAudioMuted(muted);
            // The flag is set first and the page's own function called after it; the && makes this
            // harmless in a document that has not defined the function.
            page.run(std::string("window.__korvessaTranslate = ") + (muted ? "true" : "false") +
                     "; window.__korvessaApply && window.__korvessaApply();");
        }));
    }
    void heard(const nlohmann::json& body) const override {
        if (!body.is_object()) return;
        // The message goes through its text form, because the playback side takes Qt's JSON object
        // and the tab delivers another library's. Anything but an object is dropped above.
        const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(body.dump()));
        AppPlayback::shared().receivePageMessage("appAudio", parsed.object());
    }
};
const TranslatedPageSound translatedPageSound;

} // namespace

WebSources::WebSources() : favorites(std::make_unique<FavoritesStore>(UserDefaults::standard())) {
    favoritesLink_ = favorites->onChange.connect([this] { refreshHeart(); });
}

WebSources::~WebSources() {
    // The translation was built on a reference to the meeting deck, so it goes first.
    translation_.reset();
    // A widget with a parent belongs to that parent and is deleted by it; only one that was never
    // placed is deleted here. The guarded pointer covers a widget that is already gone.
    if (panel_ && !panel_->parent()) delete panel_.data();
    if (conferenceStage_ && !conferenceStage_->parent()) delete conferenceStage_.data();
}

void WebSources::install(PictureSources& pictures, const std::shared_ptr<AudioDesk>& desk) {
    PointerLooks::install();
    pictures.add(StageFill::web().token(), deck->air());
    // Media of a site that keeps it from being read plays in the page, not in the program; the
    // line goes with the document it was said of.
    deckLinks_ += deck->onMediaUnheard.connect([this](WebDeck& from, const std::string& host) { mediaUnheard(from, host); });
    // A page whose renderer died says so on the page and in the status line until a click.
    deckLinks_ += deck->onRendererChange.connect([this](bool back) { rendererChanged(back); });
    programSound_ = std::make_unique<DeskPlaybackFeed>(AppPlayback::shared(), desk, false);
    // The playback tap runs only while translation is on, started and stopped by this signal.
    engineTap_ = AppPlayback::shared().onTranslating.connect([](bool translating) {
        if (translating) WebPlaybackTap::shared().start();
        else WebPlaybackTap::shared().stop();
    });
    rememberAddresses();
    program->elements = elements.get();
    elements->scripts = this;
    elementLinks_ += elements->onPicked.connect([this](const WebElementScene& scene) { elementPicked(scene); });
    elements->publishFeedsIn(&pictures);
    // A null message clears the guide if there is one. Any other message needs the overlay on the
    // shown tab, which pickGuide() finds or makes; without a page view the message is dropped.
    elementLinks_ += elements->onGuide.connect([this](const nlohmann::json* message) {
        if (!message) {
            if (guide_view_) guide_view_->clear();
        } else if (PickGuideView* guide = pickGuide()) {
            guide->apply(*message);
        }
    });
    elements->attach(&shown());
    installBrowser();
}

void WebSources::runScript(const std::string& script) {
    WebDeck& tab = shown();
    elements->attach(&tab);
    // Starts the tab if it isn't running. The page is checked as well, and without one the script
    // is dropped.
    if (tab.ensureRunning() && tab.page()) tab.page()->evaluateJavaScript(script);
}

void WebSources::mediaUnheard(WebDeck& from, const std::string& host) {
    if (!status) return;
    if (!host.empty()) {
        // Remembers which deck raised the line, so that only this deck can end it. If one tab
        // raised it and another then reports an empty host, the line stays.
        unheardFrom_ = &from;
        status->showStatusText(StatusText::of("web.sound.unheard", {host}));
    } else if (unheardFrom_ == &from) {
        unheardFrom_ = nullptr;
        status->endStatus("web.sound.unheard");
    }
}

void WebSources::rendererChanged(bool back) {
    if (!status) return;
    if (back) {
        // The lost line is ended before the back line is shown, so the two don't stand together.
        status->endStatus("helper.web.lost");
        status->showStatusText(StatusText::of("helper.web.back"));
    } else {
        status->showStatusText(StatusText::of("helper.web.lost"));
    }
}

void WebSources::installBrowser() {
    browser = std::make_unique<EmbeddedBrowser>(&translatedPageSound);
    browserLink_ = browser->onAddressChange.connect([this](const std::string& address) { followAddress(address); });
}

void WebSources::attachMeeting(QWidget* pane, PictureSources& pictures) {
    if (!pane) return;
    meeting_ = new ConferenceDeck(pane);
    auto* layout = pane->layout();
    if (!layout) layout = new QVBoxLayout(pane);
    // The meeting tab takes the pane's place holder.
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* held = layout->itemAt(i)->widget()) held->hide();
    // A vertical layout gives the meeting all the spare height through the stretch of 1; other
    // layouts have no such argument and just take the widget.
    if (auto* box = qobject_cast<QVBoxLayout*>(layout)) box->addWidget(meeting_, 1);
    else layout->addWidget(meeting_);
    pictures.add(StageFill::conference().token(), meeting_->picture());
    // No translation engine in this build: the languages are kept, Start says it is missing.
    translation_ = std::make_unique<MeetingTranslation>(*meeting_, nullptr);
    // Made without a parent. Whoever places it on a stage takes it over; otherwise the destructor
    // here deletes it. The links below capture a guarded copy and do nothing once it is gone.
    conferenceStage_ = new ConferencePicture;
    meetingLinks_ += meeting_->onPicture.connect([stage = conferenceStage_](const QImage& still) {
        if (stage) stage->show(still);
    });
    meetingLinks_ += meeting_->onSurface.connect([stage = conferenceStage_](const PixelBuffer& frame) {
        if (stage) stage->show(frame, {0, 0, 1, 1});
    });
    program->setMeeting(meeting_, conferenceStage_);
}

ConferenceDeck* WebSources::meeting() const { return meeting_.data(); }

void WebSources::setMeetingEngine(std::shared_ptr<MeetingTranslator> engine) {
    if (!meeting_) return;
    // Reset before the new one is made: a plain assignment would build the second translation on
    // the same deck while the first was still alive.
    translation_.reset();
    translation_ = std::make_unique<MeetingTranslation>(*meeting_, std::move(engine));
}

ConferencePicture* WebSources::conferenceStage() const { return conferenceStage_.data(); }

void WebSources::attachLens(QWidget* window, std::function<bool()> lensOn) {
    // One lens is made on the first call, and later calls only point it at another window.
    if (!lens_) lens_ = std::make_unique<PanelLens>();
    lens_->follow(window, std::move(lensOn));
}

void WebSources::attachElementStrip(QWidget* caption) {
    // The strip and the stage go into the layout that already holds the caption. Without a column
    // or a layout nothing is made, and the other methods cope with the missing stage and strip.
    QWidget* column = caption ? caption->parentWidget() : nullptr;
    if (!column || !column->layout()) return;
    sceneColumn_ = column;
    stage_ = new WebElementStage(column);
    column->layout()->addWidget(stage_);
    panelLinks_ += stage_->onChange.connect([this](const std::vector<WebElementScene>& items) { saveSiteFraming(items); });
    strip_ = new WebElementStrip(*elements, column);
    column->layout()->addWidget(strip_);
    // Any change in the desk rebuilds the strip, then refreshes the panel, since the strip shows
    // only while there are records, then drops the stage views of slots that are gone. The
    // callback for others comes last, when all of that is up to date.
    elementLinks_ += elements->onChanged.connect([this] {
        if (strip_) strip_->rebuild();
        applyElementPanel();
        program->pruneStage();
        onElementsChanged();
    });
    panelLinks_ += strip_->onRemove.connect([this](const std::string& id) { removeElement(id); });
    panelLinks_ += strip_->onReselect.connect([this](const std::string& id) { reselectElement(id); });
    // The stage follows the page, its elements' rectangles and feeds while it shows.
    auto* timer = new QTimer(stage_);
    // Ten refreshes a second, skipped while the stage is hidden. The timer is a child of the
    // stage, which is also the context of its handler, so both end with the stage.
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, stage_, [this] {
        if (!stage_ || !stage_->isVisible()) return;
        stage_->show(shown().currentFrame());
        stage_->setLiveCrops(elements->copyLiveCrops());
        stage_->setFeeds(elements->feedPictures());
        if (strip_ && strip_->isVisible()) strip_->refreshPreviews(shown().currentFrame(), hostCache_);
    });
    timer->start();
    applyElementPanel();
}

WebElementStrip* WebSources::elementStrip() const { return strip_.data(); }
WebElementStage* WebSources::elementStage() const { return stage_.data(); }

PickGuideView* WebSources::pickGuide() {
    WebPageView* view = shown().view();
    if (!view) return nullptr;
    // The overlay lies on one page view, so it is reused only while that view is still the shown
    // tab's. After a tab change the old overlay is removed and a new one is made on the new view.
    if (guide_view_ && guide_view_->parentWidget() == view) return guide_view_;
    if (guide_view_) guide_view_->deleteLater();  // the shown tab changed
    guide_view_ = new PickGuideView(view);
    guideLink_ = guide_view_->onPick.connect([this](int index) { elements->pickAt(index); });
    return guide_view_;
}

void WebSources::removeElement(const std::string& id) {
    const auto slot = elements->record(id);
    // Listeners are told while the desk still has the record, so they can look the element up.
    onElementDropped(id);
    elements->remove(id);
    if (hostCache_.empty()) refreshWebHost();
    // The stage is emptied only when the removed element belongs to the site it shows; removing
    // another site's element leaves it as it is.
    if (slot && stage_ && slot->host == hostCache_) {
        stage_->items.clear();
        stage_->selected.reset();
        stage_->layoutPicture();
    }
}

void WebSources::reselectElement(const std::string&) {
    // Picking again: the panel opens with its guide, and the next pick goes to the site's stage.
    auto& defaults = UserDefaults::standard();
    // Both settings are written before the panel is applied, because applyElementPanel() reads its
    // state from them.
    defaults.set(elementsOpenKey, true);
    defaults.set(elementsGuideHiddenKey, false);
    applyElementPanel();
    elements->setInspecting(true);
}

std::string WebSources::refreshWebHost() {
    std::string found = WebSiteCrops::host(shown().currentURL());
    // A tab that has no host yet, such as a blank one, falls back on the text in the address bar.
    if (found.empty() && addressBar_) found = WebSiteCrops::host(addressBar_->text().toStdString());
    hostCache_ = found;
    return found;
}

void WebSources::saveSiteFraming(const std::vector<WebElementScene>& items) {
    // Set while applySiteFraming() fills the stage, so that loading a site's items isn't taken for
    // an edit and saved again.
    if (applyingFraming_) return;
    const std::string host = hostCache_.empty() ? refreshWebHost() : hostCache_;
    if (host.empty()) return;
    if (!items.empty()) {
        // An empty result means the desk took no slot, and the operator is told it is full.
        const auto id = elements->adoptSite(host, host, items);
        if (status) status->showStatusText(StatusText::of(id ? "web.element.picked" : "web.element.full"));
        return;
    }
    // An empty list removes the site. If the desk has a slot for it, the removal goes through the
    // desk after listeners are told; otherwise only the stored entries are erased.
    if (const auto id = elements->slotOfHost(host)) {
        onElementDropped(*id);
        elements->remove(*id);
    } else {
        WebSiteCrops::remove(host);
    }
}

void WebSources::applySiteFraming(const std::string& address) {
    const std::string host = WebSiteCrops::host(address);
    // Runs once per change of host: going from one page to another on the same site keeps the
    // stage as the operator left it, while leaving for another site and coming back loads the
    // stored items again.
    if (host.empty() || host == framedHost_) return;
    framedHost_ = host;
    hostCache_ = host;
    const auto items = WebSiteCrops::loadItems(host);
    if (stage_) {
        applyingFraming_ = true;
        stage_->items = items;
        stage_->selected = items.empty() ? std::nullopt : std::optional<std::size_t>(0);
        stage_->layoutPicture();
        applyingFraming_ = false;
    }
    // Only a list with at least one selector reaches the desk; items from the older texts have
    // none and stay on the stage. A site that already has a slot gets its items bound to it
    // instead of taking a second one.
    if (std::any_of(items.begin(), items.end(), [](const WebElementScene& item) { return !item.label.empty(); })) {
        if (const auto id = elements->slotOfHost(host)) elements->bindItems(*id, items);
        else elements->adoptSite(host, host, items);
    }
    applyElementPanel();
}

void WebSources::attachElementButtons(QPushButton* pick, QPushButton* guide) {
    pick_ = pick;
    guide_ = guide;
    applyElementPanel();
}

// Derives the whole panel from two stored settings, so a caller changes a setting and then calls
// this. It may run before the buttons, stage or strip are attached, as each is checked.
void WebSources::applyElementPanel() {
    auto& defaults = UserDefaults::standard();
    const bool open = defaults.boolValue(elementsOpenKey, false);
    const bool guideHidden = defaults.boolValue(elementsGuideHiddenKey, false);
    elements->attach(&shown());
    // Picking needs the panel open and the guide not hidden. With the panel open and the guide
    // hidden, the column shows but the page isn't inspected.
    const bool picking = open && !guideHidden;
    // Nothing to switch off in a page that never picked.
    if (picking || elements->inspecting()) elements->setInspecting(picking);
    if (pick_) {
        const QString title = QString::fromStdString(L10n::t(open ? "web.element.hide" : "web.element.show"));
        pick_->setText(title);
        pick_->setToolTip(QString::fromStdString(L10n::t("web.element.tip")));
        pick_->setChecked(open);
        pick_->setAccessibleName(title);
        pick_->setEnabled(true);
    }
    // The column goes as a whole, its caption too, leaving the page its width.
    if (sceneColumn_) sceneColumn_->setVisible(open);
    if (stage_) {
        stage_->setVisible(open);
        stage_->applyLanguage();
    }
    // An empty strip would only take up room, so it needs at least one record as well as an open
    // panel.
    if (strip_) strip_->setVisible(open && !elements->records().empty());
    if (guide_) {
        const QString title = QString::fromStdString(L10n::t(guideHidden ? "web.element.guide.show" : "web.element.guide.hide"));
        guide_->setText(title);
        guide_->setToolTip(QString::fromStdString(L10n::t("web.element.guide.tip")));
        guide_->setAccessibleName(title);
        guide_->setHidden(!open);
    }
}

void WebSources::applyLanguage() {
    if (meeting_) meeting_->applyLanguage();
    if (strip_) strip_->rebuild();
    applyElementPanel();
}

void WebSources::elementPicked(const WebElementScene& scene) {
    refreshWebHost();
    if (stage_) {
        stage_->add(scene);  // its change saves the site's items
        return;
    }
    std::vector<WebElementScene> items = WebSiteCrops::loadItems(hostCache_);
    WebElementScene placed = scene;
    // With no stage to place it, the new element is placed for a 16:9 picture by the number of
    // items already there: the third one passes 2.
    placed.rect = WebElementStage::placement(scene.crop, 16.0 / 9.0, items.size());
    items.push_back(placed);
    saveSiteFraming(items);
}

void WebSources::remember(const std::string& address) {
    const std::string text = QString::fromStdString(address).trimmed().toStdString();
    // Blank pages are not stored, so the last real address stays the one that restoreLast() loads.
    if (text.empty() || text == "about:blank") return;
    UserDefaults::standard().set("korvessa.web.lastURL", text);
    WebAddressBar::record(text);
}

void WebSources::rememberAddresses() {
    addressLink_ = deck->onAddressChange.connect([this](const std::string& address) { followAddress(address); });
}

// From here on the main deck's own address changes no longer reach followAddress(); those of the
// browser still do, through their own link.
void WebSources::leaveAddressesToTabs() { addressLink_.disconnect(); }

void WebSources::followAddress(const std::string& address) {
    // While the operator types, the page's address neither replaces the text nor is remembered.
    if (addressBar_ && addressBar_->isEditing()) return;
    if (addressBar_ && !address.empty()) {
        // The bar is filled before refreshWebHost() runs below, since that may fall back on the
        // bar's text.
        addressBar_->setText(QString::fromStdString(address));
        WebAddressBar::record(address);
        addressBar_->refreshSuggestions();
    }
    remember(address);
    refreshWebHost();
    applySiteFraming(address);
    onSiteAddress(address);
    refreshHeart();
}

WebDeck& WebSources::shown() {
    WebDeck* tab = shownTab ? shownTab->shownDeck() : nullptr;
    return tab ? *tab : *deck;
}

void WebSources::attach(QWidget* deckHost, WebAddressBar* addressBar) {
    addressBar_ = addressBar;
    // The bar is kept even when there is no place for the view. An existing layout is used as it
    // is; only a new one has its margins removed.
    if (!deckHost || !deck->view()) return;
    auto* layout = deckHost->layout();
    if (!layout) {
        layout = new QVBoxLayout(deckHost);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(deck->view());
}

void WebSources::attachFavorites(QPushButton* heart, QPushButton* list) {
    heart_ = heart;
    list_ = list;
    if (heart_) heart_->setAccessibleName(QString::fromStdString(L10n::t("web.favorite")));
    refreshHeart();
}

void WebSources::open(const std::string& typed) {
    const std::string address = WebAddressBar::resolve(typed);
    if (addressBar_) addressBar_->setText(QString::fromStdString(address));
    remember(address);
    refreshWebHost();
    shown().load(address);
    // Takes the host from the new address itself: the one cached above was read before the load
    // and may still be that of the page being left.
    applySiteFraming(address);
    refreshHeart();
}

void WebSources::refreshHeart() {
    if (!heart_) return;
    const std::string current = this->shown().currentURL();
    // A tab with no address or a blank page is never shown as a favourite.
    const bool favourite = !current.empty() && current != "about:blank" && favorites->isFavorite(current);
    heart_->setIcon(themedSymbol(favourite ? "heart.fill" : "heart", favourite ? SystemColors::red() : SystemColors::label()));
    heart_->setChecked(favourite);
    heart_->setProperty("favorite", favourite);
}

FavoritesPanel* WebSources::favoritesPanel() {
    // Made on first use, and again if its window took it along when it was destroyed. Without a
    // list button it has no parent, and then the destructor deletes it.
    if (!panel_) panel_ = new FavoritesPanel(*favorites, [this](const std::string& url) { open(url); }, list_ ? list_->window() : nullptr);
    return panel_;
}

// True means the key belongs here, even if there was nothing to do, such as a zoom without a page.
// False leaves the key to the caller.
bool WebSources::command(std::string_view key) {
    WebPage* page = shown().page();
    if (key == "web.reload") {
        if (page) page->reload();
        return true;
    }
    if (key == "web.back" || key == "web.forward") {
        // Without a page the deck starts one; it has no history yet.
        if (!page && shown().ensureRunning()) page = shown().page();
        if (page) key == "web.back" ? page->goBack() : page->goForward();
        return true;
    }
    if (key == "web.zoomIn" || key == "web.zoomOut" || key == "web.zoom.reset") {
        if (!page) return true;
        // Reset goes to level 0, while the other two step by a quarter level: two steps in and one
        // out end at 0.25.
        if (key == "web.zoom.reset") page->setZoomLevel(0);
        else page->adjustZoomBy(key == "web.zoomIn" ? 0.25 : -0.25);
        return true;
    }
    if (key == "web.favorite") {
        const std::string current = this->shown().currentURL();
        if (current.empty() || current == "about:blank") return true;
        const std::string hostName = QUrl(QString::fromStdString(current)).host().toStdString();
        // The favourite is named by its host, or by the whole address if that has no host.
        favorites->toggle(hostName.empty() ? current : hostName, current);
        return true;
    }
    if (key == "web.element.show" || key == "web.element.guide.hide") {
        // Both keys flip a stored switch that counts as off until it is first set. The guide's
        // switch means hidden, so the first press hides the guide.
        auto& defaults = UserDefaults::standard();
        const char* setting = key == "web.element.show" ? elementsOpenKey : elementsGuideHiddenKey;
        const bool now = !defaults.boolValue(setting, false);
        defaults.set(setting, now);
        if (key == "web.element.show") {
            if (shown().currentURL().empty()) restoreLast();
            // The hint lasts while picking is on; turning it off takes only the hint away.
            if (status && now) status->showStatusText(StatusText::of("web.element.hint"));
            else if (status) status->endStatus("web.element.hint");
        }
        applyElementPanel();
        return true;
    }
    if (key == "favorites.title") {
        favoritesPanel()->toggleUnder(list_);
        return true;
    }
    return false;
}

void WebSources::restoreLast() {
    auto& defaults = UserDefaults::standard();
    // Restoring is on unless it was switched off. An address that is missing or empty loads
    // nothing.
    if (!defaults.boolValue("korvessa.web.restoreLast", true)) return;
    if (const auto last = defaults.string("korvessa.web.lastURL"); last && !last->empty()) deck->load(*last);
}

void WebSources::clearBrowsingData() {
    WebRuntime::clearBrowsingData();
    WebDeck& page = shown();
    // Only a tab with a real address is reloaded; a blank or unstarted one has nothing to fetch
    // again.
    if (page.page() && !page.currentURL().empty() && page.currentURL() != "about:blank") page.page()->reloadAfterClearing();
}

void WebSources::historyCleared() {
    if (addressBar_) addressBar_->refreshSuggestions();
}

// The order matters: sound and the lens end first, then popups, the meeting, the main deck,
// element feeds and browser tabs, and the engine last, when their pages are closed.
void WebSources::shutdown() {
    programSound_.reset();
    // Disconnected before the stop, so that a late change of translation cannot start the tap
    // again.
    engineTap_.disconnect();
    WebPlaybackTap::shared().stop();
    lens_.reset();
    // Deletes the popups right here instead of waiting for the event loop, so their pages are gone
    // before the engine stops.
    WebPopupWindow::closeAll();
    if (meeting_) {
        meeting_->leave();
    }
    deck->closeSession();
    // Its pages go before the engine's profiles.
    if (elements) elements->closeFeeds();
    if (browser) browser->closeAll();
    browser.reset();
    WebRuntime::shutdown();
}

} // namespace korvessa
