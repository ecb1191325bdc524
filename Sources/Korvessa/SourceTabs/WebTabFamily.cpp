/*
 * Keeps an ordered list of web tabs and turns strip clicks, page reports and owner calls into
 * changes to that list, the shared program state and the stored defaults. The shown and on-air
 * positions live in ProgramState as indices, so closing a tab must remap both. Selecting is the
 * central path: it saves the outgoing tab's address, moves the index, shows the page, loads its
 * address if needed and then signals the window. Pages report back through addressChanged and
 * titleChanged. Calls such as select, add and close run restore first, so the list is built on
 * first use.
 */
#include "Korvessa/SourceTabs/WebTabFamily.hpp"

#include "Korvessa/SourceTabs/SourceTabRules.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"
#include "Platform/UserDefaults.hpp"

#include <QString>

namespace korvessa {

namespace {

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

} // namespace

WebTabFamily::WebTabFamily(ProgramState& state, UserDefaults& defaults) : state_(state), defaults_(defaults) {}

// Restored tabs are named "web1", "web2" and so on; the hyphen keeps new ids apart from them.
std::string WebTabFamily::freshID() const { return "web-" + makeUUIDString(); }

void WebTabFamily::restore() {
    if (restored_) return;
    // Set before the list is built, so a nested call made while the host creates pages returns at
    // once instead of building it twice.
    restored_ = true;
    // An entry that is not a string becomes a blank tab instead of being skipped, so later tabs
    // keep their positions and the saved active index still fits.
    std::vector<std::string> addresses;
    if (auto saved = defaults_.object(tabsKey); saved && saved->is_array())
        for (const auto& entry : *saved) addresses.push_back(entry.is_string() ? entry.get<std::string>() : std::string());
    // At least one tab must exist, or the upper bound of the clamp below would fall under 0.
    if (addresses.empty()) addresses.emplace_back();
    for (std::size_t i = 0; i < addresses.size(); ++i)
        tabs_.push_back({"web" + std::to_string(i + 1), makePage(),
                         SourceTabRules::webTabTitle(addresses[i]), addresses[i], false});
    state_.setActiveWebTab(std::clamp(state_.activeWebTab, 0, static_cast<int>(tabs_.size()) - 1));
}

const std::vector<WebTab>& WebTabFamily::tabs() {
    restore();
    return tabs_;
}

WebTabPage* WebTabFamily::current() {
    restore();
    if (tabs_.empty()) return nullptr;
    return tabs_[static_cast<std::size_t>(SourceTabRules::clampedActive(state_.activeWebTab, static_cast<int>(tabs_.size())))].page.get();
}

WebTabPage* WebTabFamily::live() {
    restore();
    if (tabs_.empty()) return nullptr;
    const int count = static_cast<int>(tabs_.size());
    return tabs_[static_cast<std::size_t>(SourceTabRules::webAirIndex(state_.airWebTab, state_.activeWebTab, count))].page.get();
}

std::optional<int> WebTabFamily::index(const WebTabPage& page) const {
    // Matches by identity, not by address, since two tabs may hold the same address.
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].page.get() == &page) return static_cast<int>(i);
    return std::nullopt;
}

int WebTabFamily::add(const std::optional<std::string>& url, bool select) {
    restore();
    tabs_.push_back({freshID(), makePage(), SourceTabRules::webTabTitle(url.value_or("")),
                     url.value_or(""), false});
    const int added = static_cast<int>(tabs_.size()) - 1;
    // Without selection the new tab loads nothing yet; it waits for loadIfWaiting or a later
    // select.
    if (select) this->select(added);
    save();
    refreshStrip();
    return added;
}

void WebTabFamily::close(int i) {
    restore();
    if (i < 0 || i >= static_cast<int>(tabs_.size())) return;
    // Must run before the erase: it finds the shown tab by an index that the erase can shift.
    saveState();
    if (tabs_.size() > 1) {
        // This copy keeps the page alive past the erase. The session closes once the tab is out of
        // the list, so a report the page makes meanwhile finds no index and is dropped.
        std::shared_ptr<WebTabPage> closing = tabs_[static_cast<std::size_t>(i)].page;
        tabs_.erase(tabs_.begin() + i);
        if (closing) closing->closeSession();
        const int count = static_cast<int>(tabs_.size());
        // count is the length after the erase. Both indices are remapped before select, which
        // reads the active one.
        state_.setAirWebTab(SourceTabRules::afterClose(state_.airWebTab, i, count));
        state_.setActiveWebTab(SourceTabRules::afterClose(state_.activeWebTab, i, count));
        select(state_.activeWebTab);
    } else {
        std::shared_ptr<WebTabPage> closing = tabs_.front().page;
        // A blank tab that stays blank when selected.
        tabs_ = {{freshID(), makePage(), L10n::t("web.tab.new"), std::string(), true}};
        state_.setActiveWebTab(0);
        // A choice of -1, where the air follows the shown tab, stays -1.
        if (state_.airWebTab >= 0) state_.setAirWebTab(0);
        if (closing) closing->closeSession();
        if (tabs_.front().page) hooks.showPage(*tabs_.front().page);
        hooks.showAddress({});
        hooks.pagesChanged();
    }
    save();
    refreshStrip();
    hooks.refreshAirButtons();
}

void WebTabFamily::select(int i) {
    restore();
    if (i < 0 || i >= static_cast<int>(tabs_.size())) return;
    // Records the outgoing tab's address while the active index still points to it.
    saveState();
    // The hold spans the index change, the page load and the change notice, and is released before
    // the strip and air buttons are refreshed.
    std::optional<ProgramState::Hold> hold(std::in_place, state_);
    state_.setActiveWebTab(i);
    defaults_.set(activeKey, i);
    WebTab& tab = tabs_[static_cast<std::size_t>(i)];
    if (tab.page) hooks.showPage(*tab.page);
    const std::optional<std::string> chosen = addressToOpen(tab);
    hooks.showAddress(chosen.value_or(std::string()));
    loadChosen(tab, chosen);
    hooks.pagesChanged();
    state_.changed(ProgramState::Change::webTabs);
    hold.reset();
    refreshStrip();
    hooks.refreshAirButtons();
}

// The tab's own address, else (never loaded yet) the remembered page; nothing for a loaded tab
// without an address.
std::optional<std::string> WebTabFamily::addressToOpen(const WebTab& tab) const {
    if (!tab.address.empty()) return tab.address;
    if (tab.loaded) return std::nullopt;
    // Without a host this is an empty string, which loadChosen treats as nothing to load.
    return host_ ? host_->rememberedWebURL() : std::string();
}

void WebTabFamily::loadChosen(WebTab& tab, const std::optional<std::string>& chosen) {
    if (!chosen || chosen->empty() || !tab.page) return;
    // A tab already showing a page is not reloaded, so switching back keeps it as it stands. One
    // marked loaded whose page shows nothing gets its address again.
    const bool showing = tab.loaded && SourceTabRules::showsPage(tab.page->currentURL());
    if (showing) return;
    tab.page->load(*chosen);
    tab.loaded = true;
}

void WebTabFamily::loadIfWaiting(const WebTabPage* page) {
    restore();
    for (WebTab& tab : tabs_) {
        // The null check matters because a tab without a page would otherwise match a null
        // argument.
        if (page && tab.page.get() == page && !tab.loaded) loadChosen(tab, addressToOpen(tab));
    }
}

void WebTabFamily::closeCurrent() {
    restore();
    if (state_.activeWebTab >= 0 && state_.activeWebTab < static_cast<int>(tabs_.size())) close(state_.activeWebTab);
}

void WebTabFamily::airTapped(int i) {
    restore();
    // Read, like isOnAirTab below, before setAirWebTab and select change what the answers depend
    // on.
    const bool wasOnAir = familyOnAir();
    const int count = static_cast<int>(tabs_.size());
    if (i < 0 || i >= count) return;
    // The tab whose chip shows on air, not the one shown in the pane.
    const bool isOnAirTab = i == SourceTabRules::webAirIndex(state_.airWebTab, state_.activeWebTab, count);
    const SourceTabRules::AirTap tap = SourceTabRules::airTap(wasOnAir, isOnAirTab);
    // Clearing the choice stores -1, and the select that follows makes i the shown tab.
    state_.setAirWebTab(tap.clearsChoice ? -1 : i);
    select(i);
    if (tap.togglesScene)
        hooks.toggleOnAir();
    else
        hooks.refreshAirButtons();
    refreshStrip();
}

void WebTabFamily::addressChanged(const WebTabPage& page, const std::string& address) {
    const auto i = index(page);
    if (!i) return;
    const std::string text = trimmed(address);
    if (!SourceTabRules::showsPage(text)) return;
    WebTab& tab = tabs_[static_cast<std::size_t>(*i)];
    tab.address = text;
    tab.loaded = true;
    // A title made from the address stands in until titleChanged reports the page's own.
    tab.title = SourceTabRules::webTabTitle(text);
    save();
    // Only the shown page may write the address field; other tabs update just the list and the
    // strip.
    if (&page == current()) {
        hooks.showAddress(text);
        hooks.pagesChanged();
    }
    refreshStrip();
}

void WebTabFamily::titleChanged(const WebTabPage& page, const std::string& title) {
    const auto i = index(page);
    const std::string text = trimmed(title);
    // A blank title is ignored, so the chip keeps its last text.
    if (!i || text.empty()) return;
    tabs_[static_cast<std::size_t>(*i)].title = text;
    save();
    refreshStrip();
}

void WebTabFamily::saveState() {
    const int active = state_.activeWebTab;
    if (active >= 0 && active < static_cast<int>(tabs_.size())) {
        WebTab& tab = tabs_[static_cast<std::size_t>(active)];
        const std::string url = tab.page ? trimmed(tab.page->currentURL()) : std::string();
        if (SourceTabRules::showsPage(url)) {
            tab.address = url;
            // Only an empty or new-tab title is replaced; one the page reported is kept.
            if (tab.title.empty() || tab.title == L10n::t("web.tab.new")) tab.title = SourceTabRules::webTabTitle(url);
        }
    }
    save();
}

void WebTabFamily::save() {
    nlohmann::json addresses = nlohmann::json::array();
    // Blank tabs are stored as empty strings, so array positions match the active index saved
    // beside them.
    for (const WebTab& tab : tabs_) addresses.push_back(tab.address);
    defaults_.set(tabsKey, addresses);
    defaults_.set(activeKey, state_.activeWebTab);
}

std::vector<SourceTabItem> WebTabFamily::chips() {
    restore();
    const int count = static_cast<int>(tabs_.size());
    // Only the tab at this index can carry the on-air or waiting mark, and only while the host
    // reports that state for the web kind.
    const int air = SourceTabRules::webAirIndex(state_.airWebTab, state_.activeWebTab, count);
    const bool onAir = familyOnAir();
    const bool waiting = host_ && host_->isWaiting();
    std::vector<SourceTabItem> items;
    for (int i = 0; i < count; ++i) {
        const WebTab& tab = tabs_[static_cast<std::size_t>(i)];
        SourceTabItem item;
        item.id = tab.id;
        item.title = tab.title;
        if (!tab.address.empty()) item.tooltip = tab.address;
        item.onAir = onAir && i == air;
        item.waiting = waiting && i == air;
        item.selected = i == SourceTabRules::clampedActive(state_.activeWebTab, count);
        item.closable = true;
        items.push_back(std::move(item));
    }
    return items;
}

void WebTabFamily::attach(SourceTabStrip* strip) {
    strip_ = strip;
    if (!strip) return;
    strip->setShowsAddButton(true);
    // Old links go first, so attaching the same strip again does not handle a click twice.
    stripLinks_.clear();
    stripLinks_ += strip->onSelect.connect([this](int i) { select(i); });
    stripLinks_ += strip->onAirToggle.connect([this](int i) { airTapped(i); });
    stripLinks_ += strip->onClose.connect([this](int i) { close(i); });
    stripLinks_ += strip->onNew.connect([this] { add(std::nullopt, true); });
    refreshStrip();
}

void WebTabFamily::refreshStrip() {
    // strip_ is a QPointer and turns null when the strip is destroyed, so later refreshes do
    // nothing.
    if (strip_) strip_->update(chips());
}

} // namespace korvessa
