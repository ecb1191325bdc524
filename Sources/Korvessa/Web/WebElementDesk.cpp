/*
 * Binds the page elements stored for each site through injected script calls and takes in what the
 * page answers. A load end reinjects the engine and binds each slot's elements; the page then
 * sends JSON messages whose rectangles and feed signs of life land in Shared. Feed popups arrive
 * separately, are held by key in feedPages_ and have their pictures registered under the same key.
 * Everything that other threads read sits in Shared behind its one mutex, while records_ and
 * feedPages_ are plain members without a lock. Changes to a slot go through bindItems, which keeps
 * the page's bindings and the stored selector in step with the items.
 */
#include "Korvessa/Web/WebElementDesk.hpp"

#include "Korvessa/Web/ElementEngineScript.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebSiteCrops.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaWeb/PageProtocol.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Platform/HostClock.hpp"

#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <set>

namespace korvessa {

// What the compositor's queue reads: live crops and the feeds' state, all under one lock.
struct WebElementDesk::Shared {
    mutable std::mutex lock;
    std::map<std::string, Rect> liveCrops;
    std::map<std::string, std::shared_ptr<LatestPicture>> feeds;
    // Host clock seconds of the last "ok" for each key; an entry may exist before its feed has
    // been adopted.
    std::map<std::string, double> feedAlive;
    // Keys the page reported with "fb". closeFeed leaves them here; a later "ok", a newly adopted
    // feed or removing the slot clears them.
    std::set<std::string> feedBroken;

    // The caller must hold lock, since this takes none itself. An adopted feed counts only after
    // its first "ok": with one heard at 10.0 s and a limit of 3.5 s it is live at 13.4 s and no
    // longer at 13.5 s.
    bool live(const std::string& key) const {
        if (feedBroken.count(key) || !feeds.count(key)) return false;
        const auto alive = feedAlive.find(key);
        return alive != feedAlive.end() && HostClock::nowSeconds() - alive->second < feedStaleSeconds;
    }
};

namespace {

std::string elementDeskLiteral(const std::string& text) { return PageProtocol::scriptLiteral(text); }

std::string elementBindCall(const std::string& id, const std::string& selector) {
    // The && test makes the call do nothing in a document that lacks the engine, where calling the
    // undefined function would throw. Both texts go in as script literals because selectors may
    // hold quotes and backslashes.
    return "window.__korvessaBind && window.__korvessaBind(" + elementDeskLiteral(id) + ", " + elementDeskLiteral(selector) + ");";
}
std::string elementUnbindCall(const std::string& id) {
    return "window.__korvessaUnbind && window.__korvessaUnbind(" + elementDeskLiteral(id) + ");";
}

// A number field: any JSON number, else `fallback`.
double elementMessageNumber(const nlohmann::json& message, const char* key, double fallback) {
    const auto found = message.find(key);
    return found != message.end() && found->is_number() ? found->get<double>() : fallback;
}
// Fields that are missing or not numbers fall back to the whole page (0, 0, 1, 1), and the result
// goes through the clamp because the numbers come from the page.
Rect elementMessageRect(const nlohmann::json& message) {
    return CameraFraming::clamp({elementMessageNumber(message, "x", 0), elementMessageNumber(message, "y", 0),
                                 elementMessageNumber(message, "w", 1), elementMessageNumber(message, "h", 1)});
}
std::string elementMessageText(const nlohmann::json& message, const char* key) {
    const auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A feed's picture for the compositor: only while the feed is live, so the slot falls back to
// its crop of the page picture the moment it is not.
class ElementFeedPicture final : public PictureSource {
public:
    ElementFeedPicture(std::shared_ptr<WebElementDesk::Shared> shared, std::string key)
        : shared_(std::move(shared)), key_(std::move(key)) {}
    std::optional<SourceFrame> picture() override;

private:
    std::shared_ptr<WebElementDesk::Shared> shared_;
    std::string key_;
};

} // namespace

// The lock covers only the check and the copy of the pointer. That copy keeps the feed's picture
// holder alive if the feed is closed meanwhile, and the picture is read without holding up the
// other users of Shared.
std::optional<SourceFrame> ElementFeedPicture::picture() {
    std::shared_ptr<LatestPicture> feed;
    {
        const std::lock_guard guard(shared_->lock);
        if (!shared_->live(key_)) return std::nullopt;
        feed = shared_->feeds[key_];
    }
    return feed ? feed->picture() : std::nullopt;
}

const char* WebElementDesk::engineScript() { return elementEngineScript.data(); }

WebElementDesk::WebElementDesk() : records_(SourceSlotStore::loadElements()), shared_(std::make_shared<Shared>()) {}

WebElementDesk::~WebElementDesk() {
    // The registry may already be gone; what stays registered there shows nothing from now on.
    {
        const std::lock_guard guard(shared_->lock);
        // Registered pictures share ownership of Shared, so a late read still finds valid memory;
        // with its key gone live() is false and it returns nothing.
        shared_->feeds.clear();
    }
    feedPages_.clear();
}

void WebElementDesk::attach(WebDeck* deck) {
    deck_ = deck;
    // The old links go first, so a former deck no longer calls in here, also when `deck` is null.
    // Attaching binds nothing by itself; that happens at the next load end or a direct reinject().
    deckLinks_.clear();
    if (!deck) return;
    deck->sortsFeedPopups = true;
    deckLinks_ += deck->onConsoleMessage.connect([this](const std::string& message) { handleMessage(message); });
    deckLinks_ += deck->onLoadEnd.connect([this](bool) { reinject(); });
    deckLinks_ += deck->onFeedPopup.connect([this](std::unique_ptr<WebPage>& popup, const std::string& name) {
        // Moving the popup out tells the deck that it was taken. From here adoptFeed owns it, and
        // a popup it turns down is destroyed there.
        if (popup) adoptFeed(std::move(popup), name);
    });
}

// Takes the open feeds' keys out of the former registry. Keys are added only in adoptFeed, so the
// registry has to be set before the feeds open.
void WebElementDesk::publishFeedsIn(PictureSources* pictures) {
    if (pictures_) {
        const std::lock_guard guard(shared_->lock);
        for (const auto& [key, feed] : shared_->feeds) pictures_->remove(key);
    }
    pictures_ = pictures;
}

void WebElementDesk::run(const std::string& script) {
    if (scripts) scripts->runScript(script);
}

void WebElementDesk::setInspecting(bool on) {
    inspecting_ = on;
    if (!on) onGuide(nullptr);
    // The engine goes in before the pick call, which would otherwise be skipped in a document that
    // does not have it yet.
    run(engineScript());
    run(std::string("window.__korvessaPick && window.__korvessaPick(") + (on ? "true" : "false") + ")");
}

void WebElementDesk::pickAt(int index) {
    run("window.__korvessaPickAt && window.__korvessaPickAt(" + std::to_string(index) + ");");
}

void WebElementDesk::reinject() {
    // Must come before the binds: these feeds were drawn by the old document, and a bind can make
    // the page open new popups under the same keys, which a later closing would take down.
    closeFeeds();
    run(engineScript());
    for (const WebElementRecord& record : records_) {
        const auto items = WebSiteCrops::loadItems(record.host);
        // One labelled item is enough to bind by items. Without any, the slot falls back to the
        // selector kept in its record, and with no selector either it stays unbound.
        if (std::any_of(items.begin(), items.end(), [](const WebElementScene& item) { return !item.label.empty(); })) {
            extraBound_.erase(record.id);  // the new page has nothing bound
            bindItems(record.id, items);
        } else if (!record.selector.empty()) {
            run(elementBindCall(record.id, record.selector));
        }
    }
    if (inspecting_) run("window.__korvessaPick && window.__korvessaPick(true);");
    // A new document lost every other page script too (the site's notes).
    onReinjected();
}

// Parsing runs without exceptions: broken JSON gives a discarded value, which is no object and
// ends here uncounted. Each object counts as heard, even one of an unknown type.
void WebElementDesk::handleMessage(const std::string& json) {
    const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
    if (!message.is_object()) return;
    const std::string type = elementMessageText(message, "t");
    ++messagesHeard_;
    if (type == "pick") {
        ++picksHeard_;
        const std::string selector = elementMessageText(message, "selector");
        if (selector.empty()) return;
        onPicked(WebElementScene {elementMessageRect(message), WebSiteCrops::defaultPiece, selector, true});
    } else if (type == "note") {
        onNotesText(elementMessageText(message, "text"));
    } else if (type == "notepick") {
        const std::string selector = elementMessageText(message, "selector");
        // An empty selector is passed on too, as it tells the receiver that the pick ended; the
        // text follows only for a real pick, so ending one does not overwrite the notes with an
        // empty text.
        onNotesPicked(selector, elementMessageText(message, "pattern"));
        if (!selector.empty()) onNotesText(elementMessageText(message, "text"));
    } else if (type == "b") {
        const std::string id = elementMessageText(message, "id");
        if (id.empty()) return;
        const Rect crop = elementMessageRect(message);
        const std::string selector = elementMessageText(message, "sel");
        const std::lock_guard guard(shared_->lock);
        // The rectangle is kept under the id and, if sent, under the selector, so slotCrop and
        // scenes can find it either way. Elements sharing a selector share that second entry, and
        // the last report wins.
        shared_->liveCrops[id] = crop;
        if (!selector.empty()) shared_->liveCrops[selector] = crop;
    } else if (type == "g") {
        // The pointer is to a local object that is gone once this call returns, so a receiver that
        // needs the message later must copy it.
        onGuide(&message);
    } else if (type == "ok") {
        if (const std::string id = elementMessageText(message, "id"); !id.empty()) noteAlive(id);
    } else if (type == "fb") {
        // Only marks the feed as broken and leaves its popup open, so a later "ok" can bring the
        // same feed back.
        if (const std::string id = elementMessageText(message, "id"); !id.empty()) dropFeed(id);
    }
}

std::optional<std::string> WebElementDesk::adoptSite(const std::string& host, const std::string& label,
                                                     const std::vector<WebElementScene>& items) {
    if (host.empty()) return std::nullopt;
    // Saved before a slot is looked for, so the items survive even when no slot is free and the
    // result is empty.
    WebSiteCrops::save(items, host);
    // Without items the slot stands for the whole page in the default piece, with no selector.
    const WebElementScene first = items.empty() ? WebElementScene {{0, 0, 1, 1}, WebSiteCrops::defaultPiece, {}, true} : items.front();
    const auto existing = std::find_if(records_.begin(), records_.end(), [&](const WebElementRecord& r) { return r.host == host; });
    if (existing != records_.end()) {
        existing->crop = WebSiteCrops::text(first.crop);
        existing->piece = WebSiteCrops::text(first.rect);
        // Empty labels do not overwrite what is stored, so adopting a site again with unlabelled
        // items keeps its earlier selector and name.
        if (!first.label.empty()) existing->selector = first.label;
        if (!label.empty()) existing->label = label;
        const std::string id = existing->id;
        save();
        bindItems(id, items);
        return id;
    }
    std::vector<std::string> used;
    for (const WebElementRecord& record : records_) used.push_back(record.id);
    const auto id = SourceSlots::nextElementID(used);
    if (!id) return std::nullopt;
    WebElementRecord record;
    record.id = *id;
    record.selector = first.label;
    record.label = label.empty() ? host : label;
    record.host = host;
    record.crop = WebSiteCrops::text(first.crop);
    record.piece = WebSiteCrops::text(first.rect);
    records_.push_back(record);
    save();
    bindItems(*id, items);
    // Sent only for a new slot; the branch above, which updates an existing one, returns without
    // it.
    onChanged();
    return id;
}

void WebElementDesk::bindItems(const std::string& id, const std::vector<WebElementScene>& items) {
    const int n = static_cast<int>(items.size());
    // extraBound_ counts the items beyond the first. Going from four items to two: bound is 3 and
    // n is 2, so items 2 and 3 are unbound, the count becomes 1 and items 0 and 1 are bound. The
    // loop starts at 1 at the lowest, so the slot's own key is not unbound here even for an empty
    // list.
    const int bound = extraBound_.count(id) ? extraBound_[id] : 0;
    for (int k = std::max(n, 1); k <= bound; ++k) run(elementUnbindCall(elementKey(id, static_cast<std::size_t>(k))));
    extraBound_[id] = std::max(n - 1, 0);
    for (int j = 0; j < n; ++j)
        if (!items[static_cast<std::size_t>(j)].label.empty())
            run(elementBindCall(elementKey(id, static_cast<std::size_t>(j)), items[static_cast<std::size_t>(j)].label));
    // The record follows the first item's selector, because slotCrop, copyLiveCrops and the
    // fallback in reinject() work from the record. Settings are written only when it really
    // changed.
    if (n > 0 && !items.front().label.empty())
        for (WebElementRecord& record : records_)
            if (record.id == id && record.selector != items.front().label) {
                record.selector = items.front().label;
                save();
            }
}

void WebElementDesk::remove(const std::string& id) {
    std::string host;
    // The host has to be read before the record is erased, as the site's stored items are removed
    // by host.
    if (const auto slot = record(id)) host = slot->host;
    const auto before = records_.size();
    std::erase_if(records_, [&](const WebElementRecord& r) { return r.id == id; });
    if (records_.size() != before) save();
    WebSiteCrops::remove(host);
    {
        // This scope must end before closeFeed, which takes the same mutex; std::mutex cannot be
        // locked twice by one thread.
        const std::lock_guard guard(shared_->lock);
        shared_->liveCrops.erase(id);
        shared_->feedAlive.erase(id);
        shared_->feedBroken.erase(id);
    }
    closeFeed(id);
    run(elementUnbindCall(id));
    // Items 1 to bound have bindings and perhaps feeds under keys of their own. The count is read
    // here and erased only after the loop, or those would stay behind.
    const int bound = extraBound_.count(id) ? extraBound_[id] : 0;
    for (int k = 1; k <= bound; ++k) {
        run(elementUnbindCall(elementKey(id, static_cast<std::size_t>(k))));
        closeFeed(elementKey(id, static_cast<std::size_t>(k)));
    }
    extraBound_.erase(id);
    onChanged();
}

std::optional<WebElementRecord> WebElementDesk::record(const std::string& id) const {
    for (const WebElementRecord& record : records_)
        if (record.id == id) return record;
    return std::nullopt;
}

std::optional<std::string> WebElementDesk::slotOfHost(const std::string& host) const {
    if (host.empty()) return std::nullopt;
    for (const WebElementRecord& record : records_)
        if (record.host == host) return record.id;
    return std::nullopt;
}

std::optional<Rect> WebElementDesk::liveCrop(const std::string& key) const {
    const std::lock_guard guard(shared_->lock);
    const auto found = shared_->liveCrops.find(key);
    if (found == shared_->liveCrops.end()) return std::nullopt;
    return found->second;
}

std::optional<Rect> WebElementDesk::slotCrop(const std::string& id) const {
    if (auto crop = liveCrop(id)) return crop;
    const auto slot = record(id);
    if (slot && !slot->selector.empty()) return liveCrop(slot->selector);
    return std::nullopt;
}

std::map<std::string, Rect> WebElementDesk::copyLiveCrops() const {
    std::map<std::string, Rect> crops;
    {
        const std::lock_guard guard(shared_->lock);
        crops = shared_->liveCrops;
    }
    // A crop reported under the slot's id replaces the one stored under its selector, which
    // another element may have written. If two records share a selector, the later record wins.
    for (const WebElementRecord& slot : records_)
        if (const auto own = crops.find(slot.id); own != crops.end() && !slot.selector.empty()) crops[slot.selector] = own->second;
    return crops;
}

std::vector<WebElementScene> WebElementDesk::scenes(const std::string& id) const {
    const auto slot = record(id);
    if (!slot) return {};
    std::vector<WebElementScene> items = WebSiteCrops::loadItems(slot->host);
    // A site without stored items still gives one item, built from the record. An unreadable crop
    // becomes the whole page and an unreadable piece the default one, so an existing slot never
    // yields an empty list.
    if (items.empty())
        items.push_back({parseRect(slot->crop).value_or(Rect {0, 0, 1, 1}), parseRect(slot->piece).value_or(WebSiteCrops::defaultPiece), {}, true});
    const std::lock_guard guard(shared_->lock);
    for (std::size_t j = 0; j < items.size(); ++j) {
        WebElementScene& item = items[j];
        // Labelled items look up their rectangle by selector. An unlabelled first item uses the
        // slot's id instead, and further unlabelled items keep their stored rectangle, as does any
        // item the page has not reported yet.
        if (!item.label.empty()) {
            if (const auto crop = shared_->liveCrops.find(item.label); crop != shared_->liveCrops.end()) item.crop = crop->second;
        } else if (j == 0) {
            if (const auto crop = shared_->liveCrops.find(id); crop != shared_->liveCrops.end()) item.crop = crop->second;
        }
    }
    return items;
}

std::optional<WebElementScene> WebElementDesk::scene(const std::string& id) const {
    auto all = scenes(id);
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<Rect> WebElementDesk::previewCrop(const std::string& id) const {
    if (auto crop = slotCrop(id)) return crop;
    if (auto first = scene(id)) return first->crop;
    return std::nullopt;
}

Size WebElementDesk::pictureSize(const std::string& id) const {
    if (feedLive(id))
        if (WebPage* feed = feedPage(id); feed && feed->width() > 1 && feed->height() > 1)
            return {static_cast<double>(feed->width()), static_cast<double>(feed->height())};
    // The crop is a fraction of a 1920 × 1080 page picture: 0.5 by 0.25 gives 960 × 270. Small
    // elements are held at 64 × 36 or more, so 0.02 by 0.02 gives that instead of 38.4 × 21.6;
    // crops of 0.001 or less in either direction are ignored.
    if (const auto crop = slotCrop(id); crop && crop->width > 0.001 && crop->height > 0.001)
        return {std::max(64.0, crop->width * 1920), std::max(36.0, crop->height * 1080)};
    return {1280, 720};
}

std::optional<std::string> WebElementDesk::feedID(const std::string& name, const std::string& token) {
    if (!PageProtocol::isFeedWindowName(name, token)) return std::nullopt;
    // Skips the prefix, the token and one separator, then everything up to the first underscore: a
    // rest of "7_elem1~1" gives "elem1~1". Later underscores stay part of the id.
    const std::string rest = name.substr(PageProtocol::feedPrefix.size() + token.size() + 1);
    return rest.substr(rest.find('_') + 1);
}

void WebElementDesk::adoptFeed(std::unique_ptr<WebPage> page, const std::string& name) {
    WebPage* opener = nullptr;
    if (deck_) opener = deck_->page();
    // The name is checked against the token of the page now in the deck, so without a running
    // page, or with a name carrying another token, the popup is not adopted.
    const auto id = opener ? feedID(name, opener->token()) : std::nullopt;
    if (!page || !id) return;  // the popup closes with `page`
    const auto [askedWidth, askedHeight] = page->askedSize();
    const auto size = PageProtocol::feedPopupSize(askedWidth, askedHeight);
    page->resize(size.width, size.height);
    page->setAudioMuted(true);
    // setFeeding reaches only the popups already held, so a new one has to take over the current
    // state here.
    page->setPaintHidden(!feeding_);
    const LifetimeGuard::Token alive = lifetime_.token();
    // The page closing its feed (a rebind, a new aspect) ends it here too.
    WebPage* raw = page.get();
    page->onCloseRequested = [this, alive, key = *id, raw] {
        // Closing destroys the page whose callback is still running, so it waits for the event
        // loop. By then the desk may be gone, which the token tells, or the key may hold a newer
        // feed; `raw` is only compared, never followed.
        QTimer::singleShot(0, [this, alive, key, raw] {
            if (alive && feedPage(key) == raw) closeFeed(key);
        });
    };
    std::unique_ptr<WebPage> earlier;
    {
        const std::lock_guard guard(shared_->lock);
        shared_->feeds[*id] = page->pictures();
        shared_->feedBroken.erase(*id);
    }
    // The former popup of this key is kept until the map and the registry have the new one, and is
    // destroyed outside the lock.
    if (auto held = feedPages_.find(*id); held != feedPages_.end()) earlier = std::move(held->second);
    feedPages_[*id] = std::move(page);
    if (pictures_) pictures_->add(*id, std::make_shared<ElementFeedPicture>(shared_, *id));
    earlier.reset();
}

void WebElementDesk::setFeeding(bool on) {
    if (on == feeding_) return;
    feeding_ = on;
    for (const auto& [key, page] : feedPages_)
        if (page) page->setPaintHidden(!on);
}

bool WebElementDesk::feedLive(const std::string& key) const {
    const std::lock_guard guard(shared_->lock);
    return shared_->live(key);
}

std::map<std::string, SourceFrame> WebElementDesk::feedPictures() const {
    std::map<std::string, SourceFrame> pictures;
    for (const WebElementRecord& slot : records_) {
        const auto items = WebSiteCrops::loadItems(slot.host);
        // At least one round, so a slot without stored items still gets the feed under its own id
        // looked at.
        const std::size_t count = std::max<std::size_t>(items.size(), 1);
        for (std::size_t j = 0; j < count; ++j) {
            const std::string key = elementKey(slot.id, j);
            WebPage* page = feedLive(key) ? feedPage(key) : nullptr;
            const auto frame = page ? page->latest() : std::nullopt;
            if (!frame) continue;
            pictures[key] = *frame;
            // The item's own selector comes first; the record's selector stands in only for the
            // first item, since it describes no other.
            const std::string selector = j < items.size() && !items[j].label.empty() ? items[j].label : (j == 0 ? slot.selector : std::string());
            if (!selector.empty()) pictures[selector] = *frame;
        }
    }
    return pictures;
}

WebPage* WebElementDesk::feedPage(const std::string& key) const {
    const auto found = feedPages_.find(key);
    return found == feedPages_.end() ? nullptr : found->second.get();
}

// Accepts keys without an adopted feed, so an "ok" that comes before its popup is not lost; live()
// still asks for both.
void WebElementDesk::noteAlive(const std::string& key) {
    const std::lock_guard guard(shared_->lock);
    shared_->feedAlive[key] = HostClock::nowSeconds();
    shared_->feedBroken.erase(key);
}

void WebElementDesk::dropFeed(const std::string& key) {
    {
        const std::lock_guard guard(shared_->lock);
        shared_->feedBroken.insert(key);
    }
}

void WebElementDesk::closeFeed(const std::string& key) {
    // Declared outside the locked scope, so the page is destroyed at the very end, after the lock
    // is released and its key has left the map and the registry.
    std::unique_ptr<WebPage> closing;
    {
        const std::lock_guard guard(shared_->lock);
        shared_->feeds.erase(key);
        shared_->feedAlive.erase(key);
    }
    if (auto held = feedPages_.find(key); held != feedPages_.end()) {
        closing = std::move(held->second);
        feedPages_.erase(held);
        if (pictures_) pictures_->remove(key);
    }
}

void WebElementDesk::closeFeeds() {
    std::vector<std::string> keys;
    // The keys are copied first because closeFeed erases from feedPages_, which would invalidate
    // the iterator of a loop over the map itself.
    for (const auto& [key, page] : feedPages_) keys.push_back(key);
    for (const std::string& key : keys) closeFeed(key);
    const std::lock_guard guard(shared_->lock);
    // Also drops times noted for keys that never had a popup, so a feed of the next document must
    // send its own "ok" to count as live. The lock is taken only now because closeFeed locks for
    // itself.
    shared_->feedAlive.clear();
}

std::optional<Rect> WebElementDesk::parseRect(const std::string& text) { return WebSiteCrops::parse(text); }

void WebElementDesk::save() { SourceSlotStore::saveElements(records_); }

} // namespace korvessa
