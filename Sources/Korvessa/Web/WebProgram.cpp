#include "Korvessa/Web/WebProgram.hpp"

#include "Korvessa/Web/WebDeck.hpp"
#include "KorvessaWeb/AddressRules.hpp"
#include "KorvessaWeb/WebPage.hpp"

namespace korvessa {

void WebProgram::track() { deck_.track(); }

std::string WebProgram::host() { return AddressRules::host(deck_.currentURL()); }

std::optional<double> WebProgram::frameAspect() {
    const WebPage* page = deck_.page();
    if (!page || page->height() <= 0) return std::nullopt;
    return static_cast<double>(page->width()) / page->height();
}

void WebProgram::refreshPaint() {
    WebPage* page = deck_.page();
    if (!page) return;
    const bool seen = (onAir && onAir()) || (paneShown && paneShown());
    page->setPaintHidden(!seen);
}

void WebProgram::dropBuffer() { deck_.air()->clear(); }

} // namespace korvessa
