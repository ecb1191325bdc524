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
    WebDeck* live = liveDeck ? liveDeck() : nullptr;
    return live ? *live : deck_;
}

void WebProgram::track() {
    if (loadLive) loadLive();
    deck().track();
}

std::string WebProgram::host() { return WebSiteCrops::host(deck().currentURL()); }

std::optional<double> WebProgram::frameAspect() {
    const WebPage* page = deck().page();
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
    QPointer<WebElementPicture>& view = stageViews_[id];
    if (!view) view = new WebElementPicture;
    return view.data();
}

void WebProgram::pruneStage() {
    for (auto held = stageViews_.begin(); held != stageViews_.end();) {
        const bool gone = !elements || !elements->record(held->first);
        if (held->second && gone) held->second->deleteLater();
        held = !held->second || gone ? stageViews_.erase(held) : std::next(held);
    }
}

void WebProgram::refreshPreviews() {
    pruneStage();
    if (!elements || stageViews_.empty()) return;
    std::map<std::string, WebElementPicture*> shown;
    for (const auto& [id, view] : stageViews_) shown[id] = view.data();
    WebElementStrip::showSlots(*elements, shown, deck().currentFrame(), host());
}

bool WebProgram::meetingJoined() {
    ConferenceDeck* deck = meeting ? meeting() : nullptr;
    return deck && deck->joined();
}

void WebProgram::trackMeeting() {
    if (ConferenceDeck* deck = meeting ? meeting() : nullptr) deck->track();
}

WebPaint webPaintFor(const WebPaintFacts& facts, int tab) {
    const int resolvedAir = facts.airTab >= 0 && facts.airTab < facts.tabs ? facts.airTab
                                                                           : std::clamp(facts.selected, 0, std::max(0, facts.tabs - 1));
    const bool airTab = tab == resolvedAir && (facts.onAir || facts.elements);
    const bool selected = tab == facts.selected || (facts.tabs == 1 && tab == 0);
    const bool shown = selected && facts.operatorWatching;
    const bool background = !airTab && ((!selected && (facts.operatorWatching || facts.onAir)) ||
                                        (!facts.operatorWatching && (facts.onAir || facts.elements)));
    WebPaint paint;
    paint.visible = airTab || shown;
    paint.fps = shown ? 60 : !airTab ? (background ? 8 : 1) : std::clamp(facts.outputFps, 1, 60);
    return paint;
}

void WebProgram::refreshPaint() {
    WebPage* page = deck().page();
    if (!page) return;
    WebPaintFacts facts;
    facts.operatorWatching = paneShown && paneShown();
    facts.onAir = onAir && onAir();
    facts.outputFps = outputFps ? outputFps() : 30;
    if (lastPaint_ == facts && lastPage_ == page) return;  // nothing it depends on changed
    lastPaint_ = facts;
    lastPage_ = page;
    // Feed popups paint while someone may see them: the pane, or the site's element on air.
    if (elements) elements->setFeeding(facts.operatorWatching || (facts.onAir && elements->slotOfHost(host())));
    const WebPaint paint = webPaintFor(facts, 0);
    ShowTrace::say(std::string("paint webOnAir=") + (facts.onAir ? "true" : "false") + " op=" + (facts.operatorWatching ? "true" : "false") +
                   " fps=" + std::to_string(paint.fps));
    page->setPaintHidden(!paint.visible);
    page->setFrameRate(paint.fps);
}

void WebProgram::dropBuffer() { deck().air()->clear(); }

} // namespace korvessa
