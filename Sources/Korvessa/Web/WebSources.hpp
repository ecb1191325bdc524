#pragma once
// The web side of the studio as the composition root installs it: the web pane's deck, the
// program's web provider, the page sound's way into the audio desk, the address bar's history
// and the favourites. One call at launch, one at quit.

#include "Korvessa/Web/FavoritesStore.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebProgram.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <string_view>

class QPushButton;
class QWidget;

namespace korvessa {

class AudioDesk;
class FavoritesPanel;
class PictureSources;
class WebAddressBar;

struct WebSources {
    WebSources();
    ~WebSources();

    std::unique_ptr<WebDeck> deck = std::make_unique<WebDeck>();
    std::shared_ptr<WebProgram> program = std::make_shared<WebProgram>(*deck);
    std::unique_ptr<FavoritesStore> favorites;
    // The deck of the web tab the operator looks at, when there are several (else `deck`): the
    // open action, the page buttons and the heart act on it.
    std::function<WebDeck*()> shownDeck;

    // Registers the deck's picture under the web source's token and sends page sound to the desk.
    void install(PictureSources& pictures, const std::shared_ptr<AudioDesk>& desk);
    // Follows each address the deck shows: the field, the history, "korvessa.web.lastURL", the heart.
    void rememberAddresses();
    // What follows an address the shown deck reached.
    void followAddress(const std::string& address);
    void refreshHeart();
    // The remembered page, loaded when "korvessa.web.restoreLast" is not off.
    void restoreLast();
    // Shows the deck's page in `deckHost` and each address it reaches in `addressBar`.
    void attach(QWidget* deckHost, WebAddressBar* addressBar);
    // The heart toggles the current page in the favourites; the list button shows the panel.
    void attachFavorites(QPushButton* heart, QPushButton* list);
    // The open action: the typed text resolved, shown, remembered and loaded.
    void open(const std::string& typed);
    // The web pane's page buttons by their text key ("web.back", "web.reload", "web.zoomIn",
    // "web.favorite", "favorites.title" ...); false for a button this build does not act on.
    bool command(std::string_view key);
    // The panel, made on first use.
    FavoritesPanel* favoritesPanel();
    // The settings' clearing actions: cookies and cache now, site storage before the next start;
    // the history key is already gone when this runs.
    static void clearBrowsingData();
    void historyCleared();
    // Closes the page and the engine (quit, after the cameras).
    void shutdown();

private:
    void remember(const std::string& address);
    WebDeck& current();

    QPointer<WebAddressBar> addressBar_;
    QPointer<QPushButton> heart_, list_;
    QPointer<FavoritesPanel> panel_;
};

} // namespace korvessa
