/*
 * Ties a site's host to its notes binding and the page scripts that apply it, and keeps the last
 * address and page shape in the defaults. A new host reaches applySiteFraming, which loads the
 * stored pair into boundNotes_ and binds it; rebindNotes repeats that binding after a page load.
 * toggleNotesPick starts or cancels a pick, and notesPicked takes its result. Saving uses the host
 * cached by refreshWebHost, kept apart from the host that applySiteFraming compares.
 */
#include "Korvessa/SourceTabs/WebTabMemory.hpp"

#include "Korvessa/SourceTabs/WebNotes.hpp"
#include "Platform/UserDefaults.hpp"

#include <QString>
#include <QUrl>

namespace korvessa {
namespace {

std::string trimmedText(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

} // namespace

WebTabMemory::WebTabMemory(UserDefaults& defaults) : defaults_(defaults) {}

std::optional<std::string> WebTabMemory::siteHost(const std::string& address) {
    const std::string text = trimmedText(address);
    if (text.empty() || text == "about:blank" || text.find(' ') != std::string::npos) return std::nullopt;
    // The prefix lets QUrl find a host: LOCALHOST:80/a would otherwise read as a scheme and a
    // path, and now gives "localhost". The port is not part of the key.
    const std::string full = text.find("://") == std::string::npos ? "https://" + text : text;
    const QUrl url(QString::fromStdString(full), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url.host().toLower().toStdString();
}

std::string WebTabMemory::rememberedWebURL(const std::string& home) const {
    if (!defaults_.boolValue(restoreLastKey, true)) return home;
    const std::string last = trimmedText(defaults_.string(lastURLKey).value_or(""));
    return last.empty() || last == "about:blank" ? home : last;
}

bool WebTabMemory::rememberWebURL(const std::string& address) {
    const std::string text = trimmedText(address);
    if (text.empty() || text == "about:blank") return false;
    defaults_.set(lastURLKey, text);
    return true;
}

std::string WebTabMemory::refreshWebHost() {
    auto host = siteHost(page_ ? page_->currentAddress() : std::string());
    if (!host) host = siteHost(page_ ? page_->fieldText() : std::string());
    // When neither source has a host, none is cached, so hostForSave looks again next time.
    hostCache_ = host;
    return host.value_or(std::string());
}

void WebTabMemory::applySiteFraming(const std::string& address) {
    const auto host = siteHost(address);
    // An address without a host leaves the current binding and any pick alone.
    if (!host || host == lastWebHost_) return;
    lastWebHost_ = host;
    // A pick started on the last site ends; the pane starts empty for the new one.
    if (notesPicking_) run(WebNotes::pickScript(false));
    // Cleared before rebindNotes, which would otherwise start the pick again on the new site.
    notesPicking_ = false;
    onNotesPicking(false);
    onNotesText(std::string());
    boundNotes_ = WebNotes::saved(*host);
    rebindNotes();
}

void WebTabMemory::rebindNotes() {
    if (!page_) return;
    // The engine must be in the page before the calls below, and a fresh load has lost it along
    // with any running pick.
    run(WebNotes::engineScript());
    run(WebNotes::bindScript(boundNotes_.first, boundNotes_.second));
    if (notesPicking_) run(WebNotes::pickScript(true));
}

void WebTabMemory::toggleNotesPick() {
    notesPicking_ = !notesPicking_;
    run(WebNotes::engineScript());
    run(WebNotes::pickScript(notesPicking_));
    onNotesPicking(notesPicking_);
}

void WebTabMemory::notesPicked(const std::string& selector, const std::string& pattern) {
    notesPicking_ = false;
    onNotesPicking(false);
    // An empty selector ends the pick and leaves the earlier binding in place.
    if (selector.empty()) return;
    boundNotes_ = {selector, pattern};
    saveNotes(selector, pattern);
}

void WebTabMemory::forgetNotes() {
    if (notesPicking_) run(WebNotes::pickScript(false));
    notesPicking_ = false;
    boundNotes_ = {};
    run(WebNotes::bindScript("", ""));
    onNotesText(std::string());
    onNotesPicking(false);
    // The empty selector makes WebNotes::save erase the site's entries.
    saveNotes("", "");
}

void WebTabMemory::run(const std::string& script) {
    if (page_) page_->runInPage(script);
}

std::string WebTabMemory::hostForSave() { return hostCache_ ? *hostCache_ : refreshWebHost(); }

void WebTabMemory::saveNotes(const std::string& selector, const std::string& pattern) {
    const std::string host = hostForSave();
    if (!host.empty()) WebNotes::save(host, selector, pattern);
}

// 1 and 2 pass through; 7 or -1 gives 0. Reading and storing both use this, so storeShape(7)
// writes 0.
int WebTabMemory::shapeIndex(long long stored) { return stored == 1 || stored == 2 ? static_cast<int>(stored) : 0; }

double WebTabMemory::shapeAspect(int index) {
    if (index == 1) return 4.0 / 3.0;
    // Width over height, 9/16, so the shape is upright.
    if (index == 2) return 0.5625;
    return 16.0 / 9.0;
}

int WebTabMemory::storedShape() const { return shapeIndex(defaults_.integer(shapeKey, 0)); }

void WebTabMemory::storeShape(int index) { defaults_.set(shapeKey, shapeIndex(index)); }

} // namespace korvessa
