#pragma once
// The web side of the studio as the composition root installs it: the web pane's deck, the
// program's web provider and the page sound's way into the audio desk. One call at launch,
// one at quit.

#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebProgram.hpp"

#include <QPointer>
#include <QLineEdit>

#include <memory>
#include <string_view>

class QWidget;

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
    // Shows the deck's page in `deckHost` and each address it reaches in `addressField`.
    void attach(QWidget* deckHost, QLineEdit* addressField);
    // The web pane's page buttons by their text key ("web.back", "web.reload", "web.zoomIn" ...);
    // false for a button this build does not act on.
    bool command(std::string_view key);
    // Closes the page and the engine (quit, after the cameras).
    void shutdown();

private:
    QPointer<QLineEdit> addressField_;
};

} // namespace korvessa
