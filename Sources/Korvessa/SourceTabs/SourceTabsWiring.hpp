#pragma once
// The source tabs as the composition root installs them: the tab row's choices and air
// toggles, what the program asks of the tabs (content, waiting, pausing what left the air),
// the three tab families' chips and air dots (web pages with one page each, documents, media),
// the document find for viewer documents, and the presenter pointer over the web page. One
// call at launch, after the program, the window and the scene control exist. Main thread.

#include "Korvessa/SourceTabs/SourceTabRules.hpp"
#include "Korvessa/SourceTabs/SourceTabsView.hpp"
#include "Korvessa/SourceTabs/WebTabFamily.hpp"
#include "Korvessa/SourceTabs/WebTabMemory.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/Signal.hpp"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class AudioSourceWiring;
class DeckDocuments;
class GuestTabPreview;
class WebNotesPane;
class MainView;
class MediaWiring;
class OfficeSession;
class PointerOverlay;
class PresenterDesk;
class ProgramState;
class ProgramWiring;
class SceneControl;
class StudioCommands;
class WebDeck;
struct WebSources;

class SourceTabsWiring : public QObject, private SourceTabsView::Choices {
public:
    struct Parts {
        ProgramState& state;
        ProgramWiring& program;
        SceneControl& scenes;
        MainView& window;
        SourceTabsView& tabs;
        WebSources& web;
        DeckDocuments& decks;
        MediaWiring& media;
    };

    explicit SourceTabsWiring(Parts parts);
    ~SourceTabsWiring() override;

    void install();
    // At quit, before the web engine stops: every web tab's page and every document's page feed
    // close (a page left open past the engine's profile crashes the quit).
    void closeSessions();

    // ---- The tab row ----
    void selectSourceTab(int index);
    void toggleSourceAir(int index);
    bool sourceHasContent(const StageFill& fill);
    bool isWaiting(const StageFill& fill);
    void pauseSourcesOffAir();
    void refreshConferencePause();
    // The document and media sessions on air follow the slides and media on air.
    void markAirSessions(bool slides, bool media);
    bool conferencePausedByScene() const { return conferencePausedByScene_; }
    void refreshTabStrips();
    // The notes pane, the guest strip and the tab strips in the current language.
    void applyLanguage();

    // ---- Guest strip ----
    // Shows or hides the guest strip over the guest tab's chip and refills its cards.
    void updateGuestTabPreview();
    GuestTabPreview* guestTabPreview() const;
    WebNotesPane* notesPane() const;

    // ---- Families ----
    WebTabFamily& webTabs() { return webTabs_; }
    WebTabMemory& webMemory() { return webMemory_; }
    // The page shape chosen in the web bar: stored, the shown page's aspect, the phone imitation.
    void applyWebShape();
    // The deck of the shown web tab and of the tab on air.
    WebDeck* currentDeck();
    WebDeck* liveDeck();
    void officeAirTapped(int index);
    // The Tab menu: a new web tab, closing the shown web tab.
    void newTab();
    void closeCurrentTab();
    // Ctrl with "t", "w" or a digit while a document, web or media pane is shown: adds a tab to
    // that family, closes its shown tab, or shows the tab at that place; false for other keys and panes.
    bool handleSourceTabKey(const std::string& key);

    // ---- Slides ----
    // The active document moves by `delta` slides, kept inside the document.
    void moveSlide(int delta);
    // The phone remote's and the control surfaces' slide commands act on the active document.
    void installSlideCommands(StudioCommands& commands);
    // The pointer and lens switches, the web page's frame zoom and the window's keys.
    void installPresenter(StudioCommands& commands);
    PresenterDesk* presenter() const { return presenter_.get(); }

    // ---- Find in a viewer document ----
    void runViewerFind(const QString& query);
    void stepViewerFind(int delta);

    // ---- Pointer and lens ----
    std::optional<ProgramPointer> pointerSpot() const { return pointerSpot_; }
    std::optional<ProgramLens> lensSpot() const { return lensSpot_; }
    // A source, the spot in its own picture (unit coordinates, y up) and the view showing it.
    struct Spot {
        StageFill source;
        Point point;
        QWidget* view = nullptr;
    };
    // What is under a mouse point (global coordinates) in the pane shown: the pointer tries the
    // media, camera, screen, document (viewer page), web and meeting panes; the lens also a kit
    // deck's slide.
    std::optional<Spot> pointerUnder(const QPointF& global);
    std::optional<Spot> lensUnder(const QPointF& global);
    // The program's pointer and lens, and the lens window over the pane, follow a mouse move
    // (global coordinates).
    void trackMouse(const QPointF& global);

    // ---- Mute badges ----
    // The document, web and media panes get their bus's mute badge (kept above the views added
    // later); the camera and screen monitors get theirs again.
    void installTabMuteOverlays(AudioSourceWiring& audio);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tabChosen(int index) override { selectSourceTab(index); }
    void airToggled(int index) override { toggleSourceAir(index); }
    void tabShown(int index) override;
    struct Pages;
    struct DeckAir;
    class SceneTabs;
    class Provider;
    class SlideSteps;
    void installWebTabs();
    void installWebMemory();
    void installGuestTabPreview();
    void installDocuments();
    void showWebPage(WebDeck& deck);
    void webPagesChanged();
    void refreshOfficeStrip();
    void attachViewerFind();
    void pollViewerFind();
    void pollForAnswer();
    void raiseMuteOverlays(QWidget* host);
    void aimDeckPage(const QPointF& global);
    void aimCamera(const QPointF& global);
    // The web page, media and screen pointers, on the pane shown.
    void aimPanes(const QPointF& global);
    void hidePointers();
    bool wants(const StageFill& fill) const;
    SourceTabRules::ProfileFacts profileFacts();

    Parts parts_;
    WebTabFamily webTabs_;
    WebTabMemory webMemory_;
    std::unique_ptr<Pages> pages_;
    // What the scene control and the media tabs ask of the tabs.
    std::unique_ptr<SceneTabs> sceneTabs_;
    // Which on-air layout shows the slides, for the documents' status line.
    std::unique_ptr<DeckAir> deckAir_;
    QPointer<GuestTabPreview> guestTabPreview_;
    Connection guestLink_;  // its card clicks; the strip stands in the window
    QPointer<WebNotesPane> notesPane_;
    bool conferencePausedByScene_ = false;
    bool slidesMarked_ = false;
    std::vector<QPointer<QWidget>> overlayHosts_;
    QPointer<PointerOverlay> deckPagePointer_, deckStagePointer_, cameraMonitorPointer_, cameraPointer_;
    QPointer<PointerOverlay> webPointer_, mediaMonitorPointer_, mediaPointer_, screenMonitorPointer_, screenPointer_;
    std::unique_ptr<PresenterDesk> presenter_;
    Connection presenterWatch_;
    std::optional<ProgramPointer> pointerSpot_;
    std::optional<ProgramLens> lensSpot_;
    // A viewer query waits for the page's answer through the document server.
    QTimer findPoll_;
    std::string findQuery_;
    int findPolls_ = 0;
    OfficeSession* findSession_ = nullptr;
    // The scene control's requests to show a source tab.
    Connections sceneLinks_;
    // The web tab family's notices.
    Connections webLinks_;
    // The web sources' site addresses, their element desk's notes reports and their tab
    // browser's tab changes.
    Connections elementLinks_;
    // The office strip's and the document sessions' notices.
    Connections documentLinks_;
    // The find bar while a viewer document shows.
    Connections viewerFindLinks_;
};

} // namespace korvessa
