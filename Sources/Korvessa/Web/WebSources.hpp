#pragma once
// The web side of the studio as the composition root installs it: the web pane's deck, the
// program's web provider and the page sound's way into the audio desk. One call at launch,
// one at quit.

#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebProgram.hpp"

#include <memory>

namespace korvessa {

class AudioDesk;
class PictureSources;

struct WebSources {
    std::unique_ptr<WebDeck> deck = std::make_unique<WebDeck>();
    std::shared_ptr<WebProgram> program = std::make_shared<WebProgram>(*deck);

    // Registers the deck's picture under the web source's token and sends page sound to the desk.
    void install(PictureSources& pictures, const std::shared_ptr<AudioDesk>& desk);
    // Remembers each address the deck shows ("korvessa.web.lastURL").
    void rememberAddresses();
    // The remembered page, loaded when "korvessa.web.restoreLast" is not off.
    void restoreLast();
    // Closes the page and the engine (quit, after the cameras).
    void shutdown();
};

} // namespace korvessa
