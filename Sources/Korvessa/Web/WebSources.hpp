#pragma once
// The web side of the studio as the composition root installs it: the web pane's deck, the
// program's web provider, the page sound's way into the audio desk, the address bar's history
// and the favourites. One call at launch, one at quit.

#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Korvessa/Web/EmbeddedBrowser.hpp"
#include "Korvessa/Web/FavoritesStore.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebElementDesk.hpp"
#include "Korvessa/Web/WebProgram.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <string_view>

class QPushButton;
class QWidget;

namespace korvessa {

class AudioDesk;
class DeskPlaybackFeed;
class ConferenceDeck;
class PanelLens;
class PickGuideView;
class WebElementStage;
class MeetingTranslation;
class MeetingTranslator;
class ConferencePicture;
class WebElementStrip;
class FavoritesPanel;
class PictureSources;
class WebAddressBar;

struct WebSources : private WebElementDesk::Scripts {
    static constexpr const char* elementsOpenKey = "korvessa.web.elements.open";
    static constexpr const char* elementsGuideHiddenKey = "korvessa.web.elements.guideHidden";

    WebSources();
    ~WebSources() override;

    std::unique_ptr<WebDeck> deck = std::make_unique<WebDeck>();
    std::shared_ptr<WebProgram> program = std::make_shared<WebProgram>(*deck);
    std::unique_ptr<FavoritesStore> favorites;
    std::unique_ptr<WebElementDesk> elements = std::make_unique<WebElementDesk>();
    // The hidden tab browser, made at launch (install) and closed at quit; it loads nothing itself.
    std::unique_ptr<EmbeddedBrowser> browser;
    // The operator's status line; none says nothing.
    StatusLine* status = nullptr;
    // Which web tab the operator looks at, answered by the web tabs.
    class ShownTab {
    public:
        virtual ~ShownTab() = default;
        virtual WebDeck* shownDeck() = 0;
    };
    ShownTab* shownTab = nullptr;
    // The deck of the web tab the operator looks at, when there are several (else `deck`): the
    // open action, the page buttons and the heart act on it.
    WebDeck& shown();

    // Registers the deck's picture under the web source's token, sends page sound to the desk and
    // makes the hidden tab browser.
    void install(PictureSources& pictures, const std::shared_ptr<AudioDesk>& desk);
    // Follows each address the deck shows: the field, the history, "korvessa.web.lastURL", the heart.
    void rememberAddresses();
    // The web tabs follow their decks' addresses from now on, `deck`'s among them.
    void leaveAddressesToTabs();
    // The status line's word on a deck's media unheard in the program (an empty host: the
    // deck's new document), and on the page's renderer ending and coming back.
    void mediaUnheard(WebDeck& from, const std::string& host);
    void rendererChanged(bool back);
    // After an address the shown deck reached is remembered: the site's own bindings follow.
    Signal<const std::string&> onSiteAddress;
    // What follows an address the shown deck reached (nothing while the operator types).
    void followAddress(const std::string& address);
    void refreshHeart();
    // The remembered page, loaded when "korvessa.web.restoreLast" is not off.
    void restoreLast();
    // Shows the deck's page in `deckHost` and each address it reaches in `addressBar`.
    void attach(QWidget* deckHost, WebAddressBar* addressBar);
    // The heart toggles the current page in the favourites; the list button shows the panel.
    void attachFavorites(QPushButton* heart, QPushButton* list);
    // The element panel's two buttons: picking on and off, and the guide hidden or shown.
    void attachElementButtons(QPushButton* pick, QPushButton* guide);
    // Follows "korvessa.web.elements.open" and "...guideHidden": picking in the shown page and
    // the buttons' texts.
    void applyElementPanel();
    // The element controls, stage and tiles in the current language.
    void applyLanguage();
    // The element slots' tiles under `caption` (the web pane's scene column).
    void attachElementStrip(QWidget* caption);
    // A slot is being removed: its source leaves every scene (before the slot goes).
    Signal<const std::string&> onElementDropped;  // slot id
    // A slot was added or removed (after the tiles were rebuilt): what shows the site's web
    // source as its element follows.
    Signal<> onElementsChanged;
    WebElementStrip* elementStrip() const;
    WebElementStage* elementStage() const;
    // A pick on the shown page: placed on the element stage, and its site's element slot takes
    // the stage's items.
    void elementPicked(const WebElementScene& scene);
    // The stage's items as the current site's: its slot takes them, or an empty list frees it.
    void saveSiteFraming(const std::vector<WebElementScene>& items);
    // A page address the shown deck reached: when its site changed, the stage shows the site's
    // saved items and its slot is bound to them.
    void applySiteFraming(const std::string& address);
    // The shown deck's host (else the address field's), remembered as the host cache.
    std::string refreshWebHost();
    const std::string& hostCache() const { return hostCache_; }
    // The picking guide over the shown deck's page view, made on first use.
    PickGuideView* pickGuide();
    // The element panel's pane actions for one slot.
    void removeElement(const std::string& slotID);
    void reselectElement(const std::string& slotID);
    // The meeting tab in `pane`, its picture the conference source.
    void attachMeeting(QWidget* pane, PictureSources& pictures);
    ConferenceDeck* meeting() const;
    MeetingTranslation* meetingTranslation() const { return translation_.get(); }
    // The meeting's translation lanes, after attachMeeting.
    void setMeetingEngine(std::shared_ptr<MeetingTranslator> engine);
    // The meeting's picture on the stage of live sources.
    ConferencePicture* conferenceStage() const;
    // The magnifier over the source panes of `window` (the source tabs place it), hidden when
    // `lensOn` answers false.
    void attachLens(QWidget* window, std::function<bool()> lensOn);
    PanelLens* lens() const { return lens_.get(); }
    // The open action: the typed text resolved, shown, remembered and loaded.
    void open(const std::string& typed);
    // The web pane's page buttons by their text key ("web.back", "web.reload", "web.zoomIn",
    // "web.favorite", "favorites.title" ...); false for a button this build does not act on.
    bool command(std::string_view key);
    // The panel, made on first use.
    FavoritesPanel* favoritesPanel();
    // The settings' clearing actions: cookies and cache now, site storage before the next start,
    // and the shown page loaded again without them; the history key is already gone when this runs.
    void clearBrowsingData();
    void historyCleared();
    // Closes the page and the engine (quit, after the cameras).
    void shutdown();

private:
    // The element desk's calls go into the shown deck's page, which the desk then serves.
    void runScript(const std::string& script) override;
    void installBrowser();
    void remember(const std::string& address);

    // The deck whose unheard media the status line tells of (compared, never followed).
    const void* unheardFrom_ = nullptr;
    QPointer<WebAddressBar> addressBar_;
    QPointer<QPushButton> heart_, list_, pick_, guide_;
    QPointer<FavoritesPanel> panel_;
    QPointer<ConferenceDeck> meeting_;
    std::unique_ptr<MeetingTranslation> translation_;
    QPointer<ConferencePicture> conferenceStage_;
    std::unique_ptr<PanelLens> lens_;
    QPointer<WebElementStrip> strip_;
    QPointer<WebElementStage> stage_;
    // The empty scene's column: its caption, the stage and the slots' strip.
    QPointer<QWidget> sceneColumn_;
    QPointer<PickGuideView> guide_view_;
    QPointer<QWidget> stageTimerOwner_;
    std::string hostCache_, framedHost_;
    bool applyingFraming_ = false;
    Connection engineTap_;  // the engine's streams follow translation of playback
    std::unique_ptr<DeskPlaybackFeed> programSound_;  // the pages' sound reaches the desk
    Connection addressLink_;
    Connection favoritesLink_;  // the heart follows the favourites
    Connections deckLinks_;
    // The element desk's reports; they end before the desk does.
    Connections elementLinks_;
    // The meeting's pictures for its stage view.
    Connections meetingLinks_;
    // The tab browser's address, while it exists.
    Connection browserLink_;
    // The element stage's and tiles' edits, and the picking guide's presses.
    Connections panelLinks_;
    Connection guideLink_;
};

} // namespace korvessa
