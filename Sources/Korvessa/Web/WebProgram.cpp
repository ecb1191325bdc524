#include "Korvessa/Web/WebProgram.hpp"

#include "Korvessa/Web/WebDeck.hpp"
#include "KorvessaWeb/AddressRules.hpp"
#include "KorvessaWeb/WebPage.hpp"

namespace korvessa {

WebDeck& WebProgram::deck() {
    WebDeck* live = liveDeck ? liveDeck() : nullptr;
    return live ? *live : deck_;
}

void WebProgram::track() { deck().track(); }

std::string WebProgram::host() { return AddressRules::host(deck().currentURL()); }

std::optional<double> WebProgram::frameAspect() {
    const WebPage* page = deck().page();
    if (!page || page->height() <= 0) return std::nullopt;
    return static_cast<double>(page->width()) / page->height();
}

void WebProgram::refreshPaint() {
    WebPage* page = deck().page();
    if (!page) return;
    const bool seen = (onAir && onAir()) || (paneShown && paneShown());
    page->setPaintHidden(!seen);
}

void WebProgram::dropBuffer() { deck().air()->clear(); }

} // namespace korvessa
