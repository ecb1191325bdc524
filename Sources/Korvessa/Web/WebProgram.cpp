/*
 * Answers the program's questions about the web source and decides how much work each tab's page
 * does. Most answers go through deck(), which prefers the tab on air and falls back to the deck
 * given at construction. For painting, refreshPaint() gathers the facts, webPaintFor() turns them
 * into a visibility and a rate per tab, and pages are touched only when something changed. The
 * show, tabs and elements hooks may each be null, and every use checks for that.
 */
#include "Korvessa/Web/WebProgram.hpp"

#include "Korvessa/Web/ConferenceDeck.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebElementDesk.hpp"
#include "Korvessa/Web/WebElementStrip.hpp"
#include "Korvessa/Web/WebSiteCrops.hpp"
#include "KorvessaWeb/AddressRules.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"

#include <QCoreApplication>

#include <algorithm>

namespace korvessa {

WebProgram::~WebProgram() {
    // The stage views are lent to the stage board, which lets them go when it goes.
    if (QCoreApplication::instance())
        for (auto& [id, view] : stageViews_) delete view.data();
}

WebDeck& WebProgram::deck() {
    WebDeck* live = tabs ? tabs->liveDeck() : nullptr;
    return live ? *live : deck_;
}

void WebProgram::track() {
    if (tabs) tabs->loadLive();
    deck().track();
}

std::string WebProgram::host() { return WebSiteCrops::host(deck().currentURL()); }

std::optional<double> WebProgram::frameAspect() {
    const WebPage* page = deck().page();
    // A page with no height yet has no aspect, which also keeps the division below from dividing
    // by zero. A page of 1920 by 1080 gives about 1.78.
    if (!page || page->height() <= 0) return std::nullopt;
    return static_cast<double>(page->width()) / page->height();
}

std::optional<std::string> WebProgram::cachedElement(const std::string& host) {
    return elements ? elements->slotOfHost(host) : std::nullopt;
}

std::vector<WebElementScene> WebProgram::elementScenes(const std::string& id) {
    return elements ? elements->scenes(id) : std::vector<WebElementScene> {};
}

std::optional<Size> WebProgram::elementSize(const std::string& id) {
    if (!elements || !elements->record(id)) return std::nullopt;
    return elements->pictureSize(id);
}

std::optional<Rect> WebProgram::elementCrop(const std::string& id) { return elements ? elements->previewCrop(id) : std::nullopt; }

QWidget* WebProgram::elementStage(const std::string& id) {
    if (!elements || !elements->record(id)) return nullptr;
    // The lookup inserts an empty entry on the first ask. A view that its owner has destroyed
    // since also reads as null, so the next ask makes a new one under the same id.
    QPointer<WebElementPicture>& view = stageViews_[id];
    if (!view) view = new WebElementPicture;
    return view.data();
}

void WebProgram::pruneStage() {
    for (auto held = stageViews_.begin(); held != stageViews_.end();) {
        // Without an element desk every slot counts as gone. Entries whose view was already
        // destroyed are erased too, even if their record still exists.
        const bool gone = !elements || !elements->record(held->first);
        if (held->second && gone) held->second->deleteLater();
        held = !held->second || gone ? stageViews_.erase(held) : std::next(held);
    }
}

void WebProgram::refreshPreviews() {
    // Pruning first leaves only living views, so no null pointer goes into the map below.
    pruneStage();
    if (!elements || stageViews_.empty()) return;
    std::map<std::string, WebElementPicture*> shown;
    for (const auto& [id, view] : stageViews_) shown[id] = view.data();
    WebElementStrip::showSlots(*elements, shown, deck().currentFrame(), host());
}

void WebProgram::setMeeting(ConferenceDeck* meeting, QWidget* stage) {
    meeting_ = meeting;
    stage_ = stage;
}

QWidget* WebProgram::meetingStage() { return stage_.data(); }

// The pointer is guarded: once the meeting deck has been destroyed this answers false.
bool WebProgram::meetingJoined() { return meeting_ && meeting_->joined(); }

void WebProgram::trackMeeting() {
    if (meeting_) meeting_->track();
}

WebPaint webPaintFor(const WebPaintFacts& facts, int tab) {
    // An air tab of -1 or one past the end falls back to the selected tab: with 3 tabs, airTab 5
    // and selected 2 the result is 2. The inner max keeps the clamp's range valid when there are
    // no tabs.
    const int resolvedAir = facts.airTab >= 0 && facts.airTab < facts.tabs ? facts.airTab
                                                                           : std::clamp(facts.selected, 0, std::max(0, facts.tabs - 1));
    const bool airTab = tab == resolvedAir && (facts.onAir || facts.elements);
    const bool selected = tab == facts.selected || (facts.tabs == 1 && tab == 0);
    const bool shown = selected && facts.operatorWatching;
    const bool background = !airTab && ((!selected && (facts.operatorWatching || facts.onAir)) ||
                                        (!facts.operatorWatching && (facts.onAir || facts.elements)));
    WebPaint paint;
    paint.visible = airTab || shown;
    // Being watched wins over being on air: a tab that is both paints at 60 even with the output
    // at 30. An on-air tab nobody watches follows the output, held to 1 to 60. A hidden tab gets 8
    // while the web source is in use elsewhere, otherwise 1.
    paint.fps = shown ? 60 : !airTab ? (background ? 8 : 1) : std::clamp(facts.outputFps, 1, 60);
    return paint;
}

void WebProgram::refreshPaint() {
    const Tabs list = tabs ? tabs->tabs() : Tabs {{&deck_}, 0, -1};
    const int count = static_cast<int>(list.decks.size());
    WebPaintFacts facts;
    facts.operatorWatching = show && show->paneShown();
    facts.onAir = show && show->onAir();
    // Looked up only while on air, so this flag is never set without onAir.
    facts.elements = facts.onAir && elements && elements->slotOfHost(host());
    facts.tabs = std::max(count, 1);
    facts.selected = count <= 1 ? 0 : std::clamp(list.selected, 0, count - 1);
    facts.airTab = list.air;
    facts.outputFps = show ? show->outputFps() : 30;
    // Page addresses are kept for comparison only and never followed. They catch a tab that
    // started or swapped its page while the facts stayed equal, since the new page still needs its
    // rate.
    std::vector<const void*> pages;
    for (WebDeck* deck : list.decks) pages.push_back(deck ? deck->page() : nullptr);
    // Feed popups paint while someone may see them: the pane, or the site's element on air.
    if (elements) elements->setFeeding(facts.operatorWatching || facts.elements);
    // Feeding was set above on every call; only the trace and the page settings below are skipped.
    if (lastPaint_ == facts && lastPages_ == pages) return;  // nothing it depends on changed
    lastPaint_ = facts;
    lastPages_ = pages;
    ShowTrace::say(std::string("paint webOnAir=") + (facts.onAir ? "true" : "false") + " op=" + (facts.operatorWatching ? "true" : "false") +
                   " elements=" + (facts.elements ? "true" : "false") + " fps=" + std::to_string(facts.outputFps));
    for (int i = 0; i < count; ++i) {
        WebPage* page = list.decks[static_cast<std::size_t>(i)] ? list.decks[static_cast<std::size_t>(i)]->page() : nullptr;
        if (!page) continue;  // a tab that never started costs nothing yet
        const WebPaint paint = webPaintFor(facts, i);
        ShowTrace::say("web paint tab=" + std::to_string(i) + " hidden=" + (paint.visible ? "false" : "true") + " fps=" + std::to_string(paint.fps));
        page->setPaintHidden(!paint.visible);
        page->setFrameRate(paint.fps);
    }
}

void WebProgram::dropBuffer() { deck().air()->clear(); }

} // namespace korvessa
