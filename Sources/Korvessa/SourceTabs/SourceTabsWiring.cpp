/*
 * Connects the source tab row, the web, document and media tab strips and the presenter's pointer
 * and lens to the scenes and the program. A choice made in the row or a strip becomes a scene
 * change, after which the strips and air buttons are drawn again from the program's state. In the
 * other direction, small nested adapters answer what the program, the scenes, the decks and the
 * web sources ask about the tabs. install() hangs these adapters in and the destructor takes out
 * the ones that are still its own, so the parts it refers to must outlive it. Mouse moves arrive
 * through an application-wide event filter; each places the overlays on the panes and hands the
 * matching source spots to the web program.
 */
#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"

#include "Korvessa/Web/PointerOverlay.hpp"
#include "Korvessa/Web/LensStyles.hpp"
#include "Korvessa/Web/PanelLens.hpp"
#include "Korvessa/Web/PointerLooks.hpp"
#include "Korvessa/Web/WebAddressBar.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "Korvessa/SourceTabs/WebNotes.hpp"
#include "Korvessa/SourceTabs/GuestTabPreview.hpp"
#include "Korvessa/SourceTabs/WebNotesPane.hpp"

#include "Korvessa/AudioDesk/ProgramMuteOverlay.hpp"
#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/CameraCropOverlay.hpp"
#include "Korvessa/Capture/CameraMonitor.hpp"
#include "Korvessa/Capture/CameraStage.hpp"
#include "Korvessa/Capture/FrameZoom.hpp"
#include "Korvessa/Capture/ScreenPicture.hpp"
#include "Korvessa/Decks/DeckCanvas.hpp"
#include "Korvessa/Decks/DeckWebView.hpp"
#include "Korvessa/MediaPanel/MediaDeck.hpp"
#include "Korvessa/MediaPanel/MediaDeckView.hpp"
#include "Korvessa/MediaPanel/MediaSurfaceView.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/Controllers/MainView.hpp"
#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "Korvessa/SceneControl/SceneControl.hpp"
#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "Korvessa/Controllers/TabPlacement.hpp"
#include "Korvessa/SourceTabs/PresenterDesk.hpp"
#include "Korvessa/SourceTabs/SourceTabRules.hpp"
#include "Korvessa/Web/ConferenceDeck.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>
#include <unordered_map>

namespace korvessa {

namespace {

// Compares the pane name that the picture kind gives, not the fill itself, so two fills that
// differ only in their id match together when their kind names the same pane.
bool showsPane(const StageFill& fill, const char* pane) { return PictureKind::of(fill)->pane() == pane; }

// Pauses every video and sound of a page and of the frames it can reach, four levels deep.
constexpr const char* pausePageMedia = R"JS((function () {
  function pause(doc, depth) {
    try {
      Array.prototype.forEach.call(doc.querySelectorAll('video,audio'), function (m) { try { m.pause(); } catch (e) {} });
    } catch (e) {}
    if (depth > 3) return;
    try {
      Array.prototype.forEach.call(doc.querySelectorAll('iframe'), function (f) {
        try { if (f.contentDocument) pause(f.contentDocument, depth + 1); } catch (e) {}
      });
    } catch (e) {}
  }
  pause(document, 0);
})();)JS";

// The web source's picture: the newest picture of the tab on air, whichever that is now.
class ForwardPicture final : public PictureSource {
public:
    // Switches the source to another tab's picture without registering a new source. Null is
    // allowed and leaves the source without a picture until the next call.
    void follow(std::shared_ptr<LatestPicture> target) {
        std::lock_guard hold(lock_);
        target_ = std::move(target);
    }
    // Copies the shared pointer under the lock and reads the picture after letting go. A slow read
    // then does not hold up follow(), and the picture being read stays alive even if follow()
    // replaces it meanwhile.
    std::optional<SourceFrame> picture() override {
        std::shared_ptr<LatestPicture> target;
        {
            std::lock_guard hold(lock_);
            target = target_;
        }
        return target ? target->picture() : std::nullopt;
    }

private:
    // Guards target_ alone, so that follow() and picture() may run on different threads.
    std::mutex lock_;
    std::shared_ptr<LatestPicture> target_;
};

// One web tab's page: the studio's first deck for the first page, an own deck for the others.
class DeckPage final : public WebTabPage {
public:
    // The first page passes null for `owned` and borrows the studio's deck; the others pass the
    // same deck twice, once to use and once to own.
    DeckPage(WebDeck* deck, std::unique_ptr<WebDeck> owned) : deck(deck), owned_(std::move(owned)) {}
    // Deletes the view of an owned deck while that deck still exists, since members go only after
    // this body has run. A borrowed deck keeps its view, because the studio goes on using it.
    ~DeckPage() override {
        if (owned_) delete owned_->view();
    }
    std::string currentURL() const override { return deck->currentURL(); }
    void load(const std::string& address) override { deck->load(address); }
    void closeSession() override { deck->closeSession(); }
    WebDeck* const deck;
    // The tabs' hold on the deck's reports, for as long as the page is a tab.
    Connections links;

private:
    // Null for the page that borrows the studio's first deck.
    std::unique_ptr<WebDeck> owned_;
};

// Matches by kind, not by equality, so a wanted fill answers for its whole kind as
// TabPlacement::sameKind defines it.
bool wantsKind(const std::vector<StageFill>& wanted, const StageFill& fill) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const StageFill& f) { return TabPlacement::sameKind(f, fill); });
}

// Puts `overlay` over the whole of `view` with the pointer at `at` (view coordinates); none
// hides it.
void aim(QPointer<PointerOverlay>& overlay, QWidget* view, std::optional<QPointF> at) {
    // The hiding path repaints only when the overlay was showing a pointer. It is taken for
    // several overlays on every mouse move, so a call with nothing to change must cost next to
    // nothing.
    if (!at || !view) {
        if (overlay && overlay->showsPointer) {
            // Hiding clears the flag and leaves the widget where it is over the view, ready for
            // the next move.
            overlay->showsPointer = false;
            overlay->update();
        }
        return;
    }
    // Made on first use as a child of the view. If that view is destroyed the overlay goes with
    // it, the QPointer turns null, and the next aim makes a new one.
    if (!overlay) overlay = new PointerOverlay(view);
    // The same overlay may serve another view later, such as the next tab's page. Qt hides a
    // widget when its parent changes, which is why show() has to follow.
    if (overlay->parentWidget() != view) overlay->setParent(view);
    // Set on every call, so that the overlay follows a view that was resized since the last move.
    overlay->setGeometry(view->rect());
    overlay->show();
    // Brings the overlay above children that were added to the view after it.
    overlay->raise();
    overlay->hotSpot = at;
    overlay->showsPointer = true;
    overlay->update();
}

} // namespace

// What the program asks of the tabs; the wiring may go before the program at quit.
class SourceTabsWiring::Provider final : public ProgramSourceTabs {
public:
    explicit Provider(SourceTabsWiring* wiring) : wiring_(wiring) {}
    // With the wiring gone every source counts as having content, while isWaiting answers false,
    // so the program keeps its sources at quit.
    bool sourceHasContent(const StageFill& fill) override { return !wiring_ || wiring_->sourceHasContent(fill); }
    bool isWaiting(const StageFill& fill) override { return wiring_ && wiring_->isWaiting(fill); }
    void pauseSourcesOffAir() override {
        if (wiring_) wiring_->pauseSourcesOffAir();
    }
    void refreshConferencePause() override {
        if (wiring_) wiring_->refreshConferencePause();
    }
    void refreshMediaAudibility() override {
        if (wiring_) wiring_->parts_.media.refreshAudibility();
    }
    void markAirSessions(bool slides, bool media) override {
        if (wiring_) wiring_->markAirSessions(slides, media);
    }

private:
    // Turns null by itself when the wiring is destroyed. The program holds this provider as a
    // shared pointer and may still call it afterwards.
    QPointer<SourceTabsWiring> wiring_;
};

// The web tabs' pages, what the web tab family asks of the studio, what the program's web
// source and the web sources ask of the tabs, and the shown page the web memory works on.
struct SourceTabsWiring::Pages final : WebTabFamily::Host, WebProgram::TabQuestions, WebSources::ShownTab, WebTabMemory::Page {
    explicit Pages(SourceTabsWiring& owner) : owner(owner) {}
    std::shared_ptr<WebTabPage> makePage() override;
    // The default search page, with a closing slash, goes along as the address to use when the
    // memory has none of its own.
    std::string rememberedWebURL() const override {
        return owner.webMemory_.rememberedWebURL(std::string(WebDeck::defaultSearchBase) + "/");
    }
    bool familyOnAir() const override { return owner.wants(StageFill::web()); }
    bool isWaiting() const override { return owner.isWaiting(StageFill::web()); }

    WebDeck* liveDeck() override { return owner.liveDeck(); }
    // Gives the decks in tab order with null for a tab that has no page yet. The gaps must stay,
    // since the active and air numbers are positions in this same list. Tabs A, B without a page,
    // and C give A, null, C, so position 2 is still C.
    WebProgram::Tabs tabs() override {
        WebProgram::Tabs tabs {{}, owner.parts_.state.activeWebTab, owner.parts_.state.airWebTab};
        for (const WebTab& tab : owner.webTabs_.tabs()) tabs.decks.push_back(tab.page ? static_cast<DeckPage&>(*tab.page).deck : nullptr);
        return tabs;
    }
    void loadLive() override { owner.webTabs_.loadIfWaiting(owner.webTabs_.live()); }
    WebDeck* shownDeck() override { return owner.currentDeck(); }
    std::string currentAddress() const override {
        WebDeck* deck = owner.currentDeck();
        return deck ? deck->currentURL() : std::string();
    }
    std::string fieldText() const override {
        WebAddressBar* field = owner.parts_.tabs.addressBar();
        return field ? field->text().toStdString() : std::string();
    }
    // The deck is started before its page is asked for, and the script is dropped if the deck does
    // not run or has no page.
    void runInPage(const std::string& script) override {
        WebDeck* deck = owner.currentDeck();
        if (deck && deck->ensureRunning() && deck->page()) deck->page()->evaluateJavaScript(script);
    }

    SourceTabsWiring& owner;
    // Shared because the program's pictures keep it too. It stays the same object from start to
    // end; webPagesChanged only changes what it follows.
    std::shared_ptr<ForwardPicture> picture = std::make_shared<ForwardPicture>();
    // Set by the first makePage. From then on each new page gets a deck of its own.
    bool firstTaken = false;
    // The pane widget that holds the page views, set by installWebTabs. Until then, and after the
    // widget is destroyed, showWebPage does nothing.
    QPointer<QWidget> host;
};

// Answers from the show's layout at the moment of asking and keeps no copy, so the answer follows
// scene changes without being told of them.
struct SourceTabsWiring::DeckAir final : DeckDocuments::Air {
    explicit DeckAir(ProgramWiring& program) : program(program) {}
    std::optional<std::string> slideAirLayout() const override {
        // The scene on air that shows the slides, in the output's shape.
        for (const LayoutPiece& piece : program.showLayout().pieces)
            if (piece.fill == StageFill::slide()) return program.layoutLabel();
        // None means that no piece of the show's layout holds the slides.
        return std::nullopt;
    }
    ProgramWiring& program;
};

// Which tab shows a source, which sources are open, and whether media waits in some scene.
class SourceTabsWiring::SceneTabs final : public SceneControl::TabQuestions, public MediaWiring::Waiting {
public:
    // One object serves both the scenes and the media wiring, so install() has to make it before
    // either is given its pointer.
    explicit SceneTabs(SourceTabsWiring& tabs) : tabs_(tabs) {}
    std::optional<int> tabKindIndex(const StageFill& fill) override {
        return TabPlacement::tabKindIndex(tabs_.parts_.state.sourceFills, fill);
    }
    std::vector<std::pair<StageFill, Size>> openSourceProfiles() override {
        return SourceTabRules::openSourceProfiles(tabs_.profileFacts());
    }
    bool mediaWaiting() override { return tabs_.isWaiting(StageFill::media()); }
    std::vector<std::string> otherScenesShowingMedia() override {
        const ProgramState& state = tabs_.parts_.state;
        return TabPlacement::scenesShowing(StageFill::media(), state.containerSets, state.activeSetID);
    }

private:
    SourceTabsWiring& tabs_;
};

// The adapters take `this` while the wiring is still being built, so their constructors may only
// store it. Apart from the find timer nothing is connected here; that waits for install().
SourceTabsWiring::SourceTabsWiring(Parts parts)
    : parts_(parts), webTabs_(parts.state, UserDefaults::standard()), webMemory_(UserDefaults::standard()), pages_(std::make_unique<Pages>(*this)),
      deckAir_(std::make_unique<DeckAir>(parts.program)) {
    // A tick every 100 ms; pollViewerFind counts these ticks to end the search for an answer.
    findPoll_.setInterval(100);
    connect(&findPoll_, &QTimer::timeout, this, [this] { pollViewerFind(); });
}

// Each hook is cleared only while it still points to this wiring's adapter, so one that somebody
// else has put there since stays. The program's Provider is not taken out, as it turns inert
// through its own QPointer.
SourceTabsWiring::~SourceTabsWiring() {
    if (sceneTabs_ && parts_.scenes.hooks.tabs == sceneTabs_.get()) parts_.scenes.hooks.tabs = nullptr;
    if (sceneTabs_ && parts_.media.waiting() == sceneTabs_.get()) parts_.media.setWaiting(nullptr);
    // The web tabs and the web memory hold plain pointers to pages_, which must be gone before
    // pages_ is destroyed.
    webTabs_.setHost(nullptr);
    webMemory_.setPage(nullptr);
    if (parts_.web.program && parts_.web.program->tabs == pages_.get()) parts_.web.program->tabs = nullptr;
    if (parts_.web.shownTab == pages_.get()) parts_.web.shownTab = nullptr;
    if (parts_.decks.air() == deckAir_.get()) parts_.decks.setAir(nullptr);
    // Cut by hand, so that no state change runs the presenter handler while the members it touches
    // are being destroyed.
    presenterWatch_.disconnect();
}

// Asks what the program wants now. The air rules in this wiring go through here, so they agree on
// what counts as on air.
bool SourceTabsWiring::wants(const StageFill& fill) const { return wantsKind(parts_.program.wanted(), fill); }

// The order matters: the scenes and the program get their adapters first, then web tabs, documents
// and the guest preview are set up, since these already ask the program what is on air or waiting.
// A second call would connect every signal twice.
void SourceTabsWiring::install() {
    MainView& window = parts_.window;
    ProgramWiring& program = parts_.program;
    parts_.tabs.setTabChoices(this);
    auto& sceneHooks = parts_.scenes.hooks;
    sceneTabs_ = std::make_unique<SceneTabs>(*this);
    sceneHooks.tabs = sceneTabs_.get();
    sceneLinks_ += sceneHooks.showSourceTab.connect([this](int i) { parts_.window.showSourceTab(i); });

    // Held by the program as a shared pointer, so it can outlive this wiring.
    program.providers().sourceTabs = std::make_shared<Provider>(this);
    sceneLinks_ += parts_.media.toggleMediaOnAir.connect([this] { parts_.scenes.putSourceOnAirInSet(StageFill::media()); });
    sceneLinks_ += parts_.media.say.connect([this](const StatusText& text) {
        if (parts_.scenes.hooks.status) parts_.scenes.hooks.status->showStatusText(text);
    });
    parts_.media.setWaiting(sceneTabs_.get());
    installWebTabs();
    installDocuments();
    installGuestTabPreview();
    // The filter sits on the application, not on the window, because Qt delivers a mouse move to
    // the deepest widget under the mouse and the window itself would miss most of them. Qt drops
    // the filter when this object is destroyed.
    qApp->installEventFilter(this);
    // Switching the pointer or the lens off takes it off the program and the pages at once.
    presenterWatch_ = parts_.state.onChange.connect([this](ProgramState::Change change) {
        if (change != ProgramState::Change::presenter) return;
        if (EmbeddedBrowser* browser = parts_.web.browser.get()) {
            // The tab browser draws its own pointer, so it needs telling as well; the overlays of
            // this wiring do not reach its stage view.
            browser->pointerEnabled = parts_.state.pointerOn;
            if (!parts_.state.pointerOn) browser->stageView()->hidePointer();
        }
        if (!parts_.state.pointerOn) {
            pointerSpot_.reset();
            hidePointers();
            // A kit deck shows its pointer as a laser on the canvas, which is not among the
            // overlays that hidePointers clears.
            if (OfficeSession& session = parts_.decks.activeOfficeSession(); session.canvas) session.canvas->placeLaser(std::nullopt);
        }
        if (!parts_.state.lensOn) lensSpot_.reset();
    });
    // Ctrl with a digit chooses that tab of the pane shown.
    if (QWidget* main = window.windowWidget())
        for (int n = 1; n <= 9; ++n) {
            // Relies on the digit keys following one another in Qt: for n = 3 the key is Key_0 +
            // 3, which is Key_3. The window owns the shortcut and deletes it.
            auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + n)), main);
            shortcut->setContext(Qt::WindowShortcut);
            // Sends the digit as text, "3" for Ctrl+3, so shortcuts and other key sources share
            // one set of rules. A digit past the last tab is left to SourceTabRules::tabKey.
            connect(shortcut, &QShortcut::activated, this, [this, n] { handleSourceTabKey(std::to_string(n)); });
        }
    // Comes last, since the buttons depend on the provider and the tabs installed above.
    program.refreshAirButtons();
}

// Runs for a tab shown by any path, mouse or program. The conference pause depends on which tab is
// open, so it is worked out again on every change, also when the new tab is not the meeting.
void SourceTabsWiring::tabShown(int i) {
    refreshConferencePause();
    const auto& fills = parts_.state.sourceFills;
    // The index is checked before the fill is read. Showing the page again here is what starts and
    // loads a web tab that was chosen while the web pane was hidden.
    if (i >= 0 && i < static_cast<int>(fills.size()) && SourceTabRules::familyOf(fills[static_cast<std::size_t>(i)]) ==
                                                             SourceTabRules::Family::web)
        if (WebDeck* deck = currentDeck()) showWebPage(*deck);
    refreshTabStrips();
    updateGuestTabPreview();
}

// May be called repeatedly with the same values. Only a change of `slides` reaches the decks:
// after false, true, true the third call leaves the document on air as it is, even if the operator
// has opened another one meanwhile.
void SourceTabsWiring::markAirSessions(bool slides, bool media) {
    parts_.media.markAir(media);
    // The document that goes on air is the one shown when the slides were off air.
    if (slides != slidesMarked_) parts_.decks.setOnAir(slides);
    slidesMarked_ = slides;
    refreshTabStrips();
}

// Stops the document feeds and closes the web sessions. Tabs that never got a page have nothing to
// close.
void SourceTabsWiring::closeSessions() {
    for (const auto& session : parts_.decks.officeTabs) session->feed.stop();
    // The blank session is held apart from officeTabs, so the loop above does not reach it.
    parts_.decks.blankOfficeSession.feed.stop();
    if (webTabs_.restored())
        for (const WebTab& tab : webTabs_.tabs())
            if (tab.page) tab.page->closeSession();
}

// ---- The tab row ---------------------------------------------------------------------------------

void SourceTabsWiring::selectSourceTab(int index) {
    const auto& fills = parts_.state.sourceFills;
    if (index < 0 || index >= static_cast<int>(fills.size())) return;
    parts_.scenes.showTabSourceInContainer(fills[static_cast<std::size_t>(index)]);
}

// Puts the tab's source on air or takes it off. The request sent to the scenes can differ from the
// tab's own fill, as the guest tab depends on who is live.
void SourceTabsWiring::toggleSourceAir(int index) {
    const auto& fills = parts_.state.sourceFills;
    if (index < 0 || index >= static_cast<int>(fills.size())) return;
    // Only live guests are offered to airGuest, in the order the guest list gives them.
    std::vector<std::string> liveGuests;
    for (const auto& guest : parts_.program.providers().guests->guests())
        if (guest.live) liveGuests.push_back(guest.id);
    const StageFill request = TabPlacement::airGuest(fills[static_cast<std::size_t>(index)], liveGuests);
    // A family off air goes on air with the tab the operator looks at.
    if (const auto family = SourceTabRules::familyOf(request); family && !wants(SourceTabRules::familyFill(*family))) {
        // Reached only while the family is off air. With web tab 2 open and tab 0 last on air,
        // switching web on makes 2 the air tab. Once the family is on air the choice stays, so
        // switching it off does not swap the picture first.
        switch (*family) {
        case SourceTabRules::Family::web: parts_.state.setAirWebTab(parts_.state.activeWebTab); break;
        case SourceTabRules::Family::office: parts_.decks.airOfficeSession = &parts_.decks.activeOfficeSession(); break;
        case SourceTabRules::Family::media: break;
        }
    }
    // Must come before the scene change: it points the web picture at the newly chosen air tab,
    // which would otherwise go on air with the former tab's picture.
    webPagesChanged();
    parts_.scenes.putSourceOnAirInSet(request);
}

// Looks up the fill's pane, lets that pane's entry fill in the facts, and leaves the verdict to
// SourceTabRules. A pane without an entry is judged on the default facts. A new kind of pane that
// needs facts needs an entry here.
bool SourceTabsWiring::sourceHasContent(const StageFill& fill) {
    using Facts = SourceTabRules::ContentFacts;
    using Gather = void (*)(SourceTabsWiring&, Facts&);
    // Each pane's family gathers its own facts only: asking another could open its sessions early.
    static const std::unordered_map<std::string, Gather> gathers {
        {"camera",
         [](SourceTabsWiring& w, Facts& facts) {
             ProgramSlots& slots = *w.parts_.program.providers().captureSlots;
             // One camera slot with a device is enough. Slots that exist but have no device do not
             // count.
             for (const std::string& id : slots.cameraOrder())
                 if (CameraController* camera = slots.camera(id); camera && camera->deviceID()) facts.cameraChosen = true;
         }},
        {"screen",
         [](SourceTabsWiring& w, Facts& facts) {
             ProgramSlots& slots = *w.parts_.program.providers().captureSlots;
             // A screen slot counts as chosen by a display number other than 0 or by an app key;
             // either alone is enough.
             for (const std::string& id : slots.screenOrder())
                 if (ScreenFeed* feed = slots.screen(id); feed && (feed->displayID() != 0 || feed->appKey())) facts.screenChosen = true;
         }},
        {"guest",
         [](SourceTabsWiring& w, Facts& facts) {
             for (const auto& guest : w.parts_.program.providers().guests->guests()) facts.guestsLive = facts.guestsLive || guest.live;
         }},
        {"slide",
         [](SourceTabsWiring& w, Facts& facts) {
             // Both the document on air and the one in the pane are reported, since they can
             // differ.
             facts.slideOnAir = w.parts_.program.pptOnAir();
             // With no document chosen for air the fact keeps its default.
             if (OfficeSession* air = w.parts_.decks.airOfficeSession) facts.airDocumentOpen = air->isOpen;
             facts.activeDocumentOpen = w.parts_.decks.activeOfficeSession().isOpen;
         }},
        {"web",
         [](SourceTabsWiring& w, Facts& facts) {
             // On air the question is about the tab the audience sees, otherwise about the tab the
             // operator sees. The two can be different pages.
             if (WebDeck* deck = w.parts_.program.webOnAir() ? w.liveDeck() : w.currentDeck()) {
                 facts.webStarted = deck->started();
                 facts.webAddress = deck->currentURL();
             }
         }},
        {"media",
         [](SourceTabsWiring& w, Facts& facts) {
             MediaSession& live = w.parts_.media.liveMediaSession();
             // Either an item of the session itself or a current entry in its deck's library
             // counts.
             facts.mediaItem = live.item.has_value() || (live.deck && live.deck->library.current().has_value());
         }},
        {"conference", [](SourceTabsWiring& w, Facts& facts) { facts.meetingJoined = w.parts_.program.providers().web->meetingJoined(); }},
    };
    Facts facts;
    const auto kind = PictureKind::of(fill);
    // A kind that says it shows what it has needs no facts, so nothing is gathered for it and no
    // session is touched.
    if (!kind->showsWhatItHas())
        if (const auto gather = gathers.find(kind->pane()); gather != gathers.end()) gather->second(*this, facts);
    return SourceTabRules::sourceHasContent(fill, facts);
}

// Gathers a snapshot of what each source has open and how large it is. The sizes come from the
// newest frames, so the result holds for this moment and is not kept.
SourceTabRules::ProfileFacts SourceTabsWiring::profileFacts() {
    SourceTabRules::ProfileFacts facts;
    ProgramWiring& program = parts_.program;
    for (const std::string& id : program.providers().captureSlots->cameraOrder())
        if (CameraController* camera = program.providers().captureSlots->camera(id); camera && camera->deviceID())
            facts.chosenCameras.emplace_back(id, camera->pictureSize());
    OfficeSession& document = parts_.decks.activeOfficeSession();
    facts.documentUsesKit = document.usingKit;
    // The count is asked only of a kit document; for a viewer document the fact keeps its default.
    if (document.usingKit) facts.kitSlideCount = document.slideCount();
    facts.documentOpen = document.isOpen;
    facts.slideAspect = program.sourceAspect(StageFill::slide());
    const auto sessions = parts_.media.mediaSessions();
    if (!sessions.empty()) {
        // The stored tab number may lie outside the list: with two sessions, 5 becomes 1 and -1
        // becomes 0. The empty check above must come first, since std::clamp needs an upper bound
        // that is not below the lower one.
        const MediaSession& shown = *sessions[static_cast<std::size_t>(std::clamp(parts_.media.activeMediaTab(), 0, int(sessions.size()) - 1))];
        facts.mediaItem = shown.deck && shown.deck->library.current().has_value();
    }
    facts.mediaAspect = program.sourceAspect(StageFill::media());
    if (WebDeck* deck = liveDeck()) {
        facts.webAddress = deck->currentURL();
        const auto frame = deck->currentFrame();
        // A frame of 2 pixels or less on a side is not taken for a real picture size.
        const bool sized = frame && frame->buffer.width() > 2 && frame->buffer.height() > 2;
        // Without a usable frame the size is 1920 wide with a height from the aspect: 16:9 gives
        // 1920 x 1080. The floor of 0.05 prevents a division by zero, so an aspect of 0 gives a
        // height of 38400.
        facts.webSize = sized ? Size {double(frame->buffer.width()), double(frame->buffer.height())}
                              : Size {1920, 1920 / std::max(program.sourceAspect(StageFill::web()), 0.05)};
    }
    for (const std::string& id : program.providers().captureSlots->screenOrder())
        if (ScreenFeed* feed = program.providers().captureSlots->screen(id)) {
            const PixelBuffer latest = feed->latestBuffer();
            // A screen that has no frame yet has height 0 and reports aspect 0 instead of dividing
            // by it.
            const double aspect = latest.height() > 0 ? double(latest.width()) / latest.height() : 0;
            // Compares the exact screen fill, unlike wants(), because here every screen answers
            // for itself.
            facts.screens.push_back({id, aspect, std::find(program.wanted().begin(), program.wanted().end(), StageFill::screen(id)) != program.wanted().end(),
                                     Size {double(latest.width()), double(latest.height())}});
        }
    const auto& fills = parts_.state.sourceFills;
    const int tab = parts_.state.sourceTab;
    facts.screenTabShown = tab >= 0 && tab < int(fills.size()) && showsPane(fills[std::size_t(tab)], "screen");
    facts.meetingJoined = program.providers().web->meetingJoined();
    // Guests who are not live are left out. One whose picture width is still unknown is given 1280
    // x 720.
    for (const auto& guest : parts_.program.providers().guests->guests())
        if (guest.live) facts.liveGuests.emplace_back(guest.id, guest.size.width > 0 ? guest.size : Size {1280, 720});
    return facts;
}

// Puts the question to TabPlacement with both the ordinary and the vertical scenes, so a source
// can wait in either.
bool SourceTabsWiring::isWaiting(const StageFill& fill) {
    ProgramWiring& program = parts_.program;
    // Holds the boxes being worked on only while the vertical layout is edited. None means that
    // there is no such edit, which is different from an edit with no boxes.
    std::optional<std::vector<ShowContainer>> edited;
    if (program.editingVertical()) edited = program.activeVerticalBoxes();
    return TabPlacement::isWaiting(fill, program.containers(), edited, parts_.state.containerSets, parts_.state.activeSetID,
                                   program.verticalSets());
}

// Works by family: a family is paused only if the program wants none of its kind. It reads the
// wanted list afresh, so it belongs after the scene change and not before it.
void SourceTabsWiring::pauseSourcesOffAir() {
    if (!wants(StageFill::media())) {
        MediaSession& live = parts_.media.liveMediaSession();
        if (live.deck) live.deck->pauseForSceneChange();
    }
    // No web tab is on air now: the one that was may not be the one open.
    if (!wants(StageFill::web()))
        for (const WebTab& tab : webTabs_.tabs())
            if (WebDeck* deck = tab.page ? static_cast<DeckPage&>(*tab.page).deck : nullptr; deck && deck->page())
                deck->page()->evaluateJavaScript(pausePageMedia);
    // A document can play on the operator's canvas and on the stage canvas, so both are paused;
    // either may be missing.
    if (!wants(StageFill::slide())) {
        OfficeSession& open = parts_.decks.activeOfficeSession();
        for (DeckCanvas* canvas : {open.canvas.data(), open.stageCanvas.data()})
            if (canvas) canvas->pauseMedia();
    }
    // Only records the answer. The meeting hears of it from refreshConferencePause, which also
    // weighs whether its tab is open.
    conferencePausedByScene_ = !wants(StageFill::conference());
}

// The meeting is paused when a scene change left it off air and its tab is not open. Off air with
// its tab open it plays on; moving to another tab pauses it; coming back releases it.
void SourceTabsWiring::refreshConferencePause() {
    // This clears the flag and never sets it. Setting is left to pauseSourcesOffAir, so a meeting
    // that no scene change has paused is not silenced just by switching tabs.
    if (wants(StageFill::conference())) conferencePausedByScene_ = false;
    // The operator hears the meeting while its tab is open, even with the meeting off air.
    const auto& fills = parts_.state.sourceFills;
    const int tab = parts_.state.sourceTab;
    // An index outside the row means that no tab is open, and then the scene alone decides.
    const bool tabOpen = tab >= 0 && tab < static_cast<int>(fills.size()) && fills[static_cast<std::size_t>(tab)] == StageFill::conference();
    if (ConferenceDeck* meeting = parts_.web.meeting()) meeting->setScenePaused(conferencePausedByScene_ && !tabOpen);
}

// The three strips are redrawn together, because a single scene change can alter the air and
// waiting marks in all of them.
void SourceTabsWiring::refreshTabStrips() {
    webTabs_.refreshStrip();
    refreshOfficeStrip();
    parts_.media.refreshTabStrip();
}

// ---- Web tabs ------------------------------------------------------------------------------------

WebDeck* SourceTabsWiring::currentDeck() {
    auto* page = static_cast<DeckPage*>(webTabs_.current());
    return page ? page->deck : nullptr;
}

// The deck of the tab chosen for air. It differs from currentDeck() when the operator opens
// another tab during the show.
WebDeck* SourceTabsWiring::liveDeck() {
    auto* page = static_cast<DeckPage*>(webTabs_.live());
    return page ? page->deck : nullptr;
}

// The first call wraps the studio's existing deck and every later call builds a new one. All of
// them get the same address and title links, kept in the page so that they end with it.
std::shared_ptr<WebTabPage> SourceTabsWiring::Pages::makePage() {
    WebSources& web = owner.parts_.web;
    std::shared_ptr<DeckPage> page;
    if (!firstTaken) {
        firstTaken = true;
        page = std::make_shared<DeckPage>(web.deck.get(), nullptr);
        // From here on the tabs handle addresses through the link below. Without this step the web
        // sources would go on handling the first deck's address on their own as well.
        web.leaveAddressesToTabs();
    } else {
        auto deck = std::make_unique<WebDeck>();
        // A new deck starts without the studio's script, so it is copied over before the deck
        // opens a page.
        deck->startupScript = web.deck->startupScript;
        // A new tab takes the page shape of the tab shown, as the shape control says.
        if (WebDeck* shown = owner.currentDeck()) {
            // Either deck may have no view, and then the shape is left for showWebPage to set.
            if (shown->view() && deck->view()) deck->view()->setFrameAspect(shown->view()->frameAspect());
            deck->setUsesPhoneAgent(shown->usesPhoneAgent());
        }
        // Kept before the pointer is moved into the page, as the link below still needs the deck.
        WebDeck* raw = deck.get();
        page = std::make_shared<DeckPage>(raw, std::move(deck));
        page->links += raw->onMediaUnheard.connect([&web](WebDeck& from, const std::string& host) { web.mediaUnheard(from, host); });
    }
    // The handlers are stored in the page's own links. Holding the page strongly there would make
    // it keep itself alive after its tab is closed.
    const std::weak_ptr<DeckPage> weak = page;
    // The shown tab's address goes where the single page's went: the field, the history,
    // "korvessa.web.lastURL" and the heart.
    page->links += page->deck->onAddressChange.connect([o = &owner, weak](const std::string& address) {
        auto self = weak.lock();
        if (!self) return;
        // Only the shown tab may change the field and the history. A page that moves on in a
        // background tab still has its address stored with its own tab below.
        if (self.get() == o->webTabs_.current()) o->parts_.web.followAddress(address);
        o->webTabs_.addressChanged(*self, address);
    });
    page->links += page->deck->onTitleChange.connect([o = &owner, weak](const std::string& title) {
        if (auto self = weak.lock()) o->webTabs_.titleChanged(*self, title);
    });
    return page;
}

// The host widget, the family's host and the hooks are set before attach(), so that a page shown
// during attach() has somewhere to go and somebody listening.
void SourceTabsWiring::installWebTabs() {
    WebSources& web = parts_.web;
    MainView& window = parts_.window;
    pages_->host = window.host(MainView::Host::webDeck);
    webTabs_.setHost(pages_.get());
    auto& h = webTabs_.hooks;
    webLinks_ += h.showPage.connect([this](WebTabPage& page) {
        showWebPage(*static_cast<DeckPage&>(page).deck);
        parts_.web.refreshHeart();
    });
    webLinks_ += h.showAddress.connect([this](const std::string& address) {
        WebAddressBar* field = parts_.tabs.addressBar();
        // An address being typed is not overwritten when the page moves on by itself.
        if (field && !field->isEditing()) field->setText(QString::fromStdString(address));
    });
    webLinks_ += h.toggleOnAir.connect([this] { parts_.scenes.putSourceOnAirInSet(StageFill::web()); });
    webLinks_ += h.refreshAirButtons.connect([this] { parts_.program.refreshAirButtons(); });
    webLinks_ += h.pagesChanged.connect([this] { webPagesChanged(); });

    // The web source shows the tab on air; the web share's open action, page buttons and heart
    // act on the shown tab, which they ask the pages for.
    parts_.program.pictures()->add(StageFill::web().token(), pages_->picture);
    web.program->tabs = pages_.get();
    web.shownTab = pages_.get();
    webTabs_.attach(parts_.tabs.tabStrip(SourceTabsView::Strip::web));
    // Places the current page and its messages once directly, whether or not attach() has already
    // reported it.
    if (WebDeck* deck = currentDeck()) showWebPage(*deck);
    // Gives the web picture its first target; until then the source registered above has nothing
    // to show.
    webPagesChanged();
    installWebMemory();
}

void SourceTabsWiring::installWebMemory() {
    WebSources& web = parts_.web;
    WebTabMemory& memory = webMemory_;
    memory.setPage(pages_.get());
    // The host is refreshed before the framing is applied, so that the framing works with the new
    // site.
    elementLinks_ += web.onSiteAddress.connect([this](const std::string& address) {
        webMemory_.refreshWebHost();
        webMemory_.applySiteFraming(address);
    });
    // The notes pane closes the web pane, under the page.
    if (QWidget* pane = parts_.window.host(MainView::Host::webPane); pane && qobject_cast<QBoxLayout*>(pane->layout())) {
        // Made only when the pane has a box layout, because the row is added through that type
        // further down. The pane owns the widget; handlers check notesPane_ since it can go before
        // them.
        notesPane_ = new WebNotesPane(pane);
        // Inset from the pane's sides, as the page's bar is.
        auto* row = new QHBoxLayout;
        row->setContentsMargins(8, 0, 8, 0);
        row->addWidget(notesPane_);
        static_cast<QBoxLayout*>(pane->layout())->addLayout(row);
        elementLinks_ += notesPane_->onPick.connect([this] { webMemory_.toggleNotesPick(); });
        elementLinks_ += notesPane_->onClear.connect([this] { webMemory_.forgetNotes(); });
    }
    // The notes text has two sources, the memory and the page itself. Both write to the same pane,
    // and the later one stands.
    elementLinks_ += memory.onNotesText.connect([this](const std::string& text) {
        if (notesPane_) notesPane_->setText(text);
    });
    elementLinks_ += memory.onNotesPicking.connect([this](bool picking) {
        if (notesPane_) notesPane_->setPicking(picking);
    });
    elementLinks_ += web.elements->onNotesText.connect([this](const std::string& text) {
        if (notesPane_) notesPane_->setText(text);
    });
    // A pick made in the page goes to the memory, not straight to the pane; the pane shows what
    // the memory or the page reports afterwards.
    elementLinks_ += web.elements->onNotesPicked.connect([this](const std::string& selector, const std::string& pattern) {
        webMemory_.notesPicked(selector, pattern);
    });
    // After the page script has been put in again its tie to the notes is gone and has to be made
    // anew.
    elementLinks_ += web.elements->onReinjected.connect([this] { webMemory_.rebindNotes(); });
    // The hidden tab browser: its tab changes redraw the web tab strip; its pointer follows the switch.
    if (EmbeddedBrowser* browser = web.browser.get()) {
        elementLinks_ += browser->onTabsChange.connect([this] { webTabs_.refreshStrip(); });
        // The presenter watch reports only later changes, so the value at start is set here.
        browser->pointerEnabled = parts_.state.pointerOn;
    }
    if (SourceShapeSwitch* shape = parts_.tabs.webShapeSwitch()) {
        shape->setSelectedSegment(memory.storedShape());
        // The button group reports clicks, so the stored shape selected above is applied once by
        // the direct call that follows.
        connect(shape->group(), &QButtonGroup::idClicked, this, [this](int) { applyWebShape(); });
        applyWebShape();
    }
}

// Makes the strip at most once, and only if there is a window, a guest tab and a chip to place it
// over. Without one of these guestTabPreview() stays null and the updates do nothing.
void SourceTabsWiring::installGuestTabPreview() {
    QWidget* container = parts_.window.windowWidget();
    const auto& fills = parts_.state.sourceFills;
    const auto guest = std::find_if(fills.begin(), fills.end(), [](const StageFill& f) { return showsPane(f, "guest"); });
    if (guestTabPreview_ || !container || guest == fills.end()) return;
    // The handler below keeps this position, so the guest tab has to keep its place in the row for
    // as long as the strip lives.
    const auto index = static_cast<std::size_t>(guest - fills.begin());
    if (!parts_.tabs.sourceTabChip(static_cast<int>(index))) return;
    guestTabPreview_ = new GuestTabPreview(container);
    // Whichever card: the guest tab shows, and its source goes to the selected box.
    guestLink_ = guestTabPreview_->onSelect.connect([this, index](const std::string&) {
        // The pane is shown first and the source goes to the container after it. The guest picked
        // plays no part in either step.
        parts_.window.showSourceTab(static_cast<int>(index));
        selectSourceTab(static_cast<int>(index));
    });
    updateGuestTabPreview();
}

// Null before installGuestTabPreview has made it, and again once the window that owns it is
// destroyed.
GuestTabPreview* SourceTabsWiring::guestTabPreview() const { return guestTabPreview_.data(); }

WebNotesPane* SourceTabsWiring::notesPane() const { return notesPane_.data(); }

void SourceTabsWiring::applyLanguage() {
    if (notesPane_) notesPane_->applyLanguage();
    if (guestTabPreview_) guestTabPreview_->applyLanguage();
    refreshTabStrips();
}

// Decides afresh whether the strip shows, with whom and where. It runs after every tab change, so
// the strip follows a row whose chips have moved.
void SourceTabsWiring::updateGuestTabPreview() {
    GuestTabPreview* strip = guestTabPreview_;
    if (!strip) return;
    const auto& fills = parts_.state.sourceFills;
    const auto guest = std::find_if(fills.begin(), fills.end(), [](const StageFill& f) { return showsPane(f, "guest"); });
    if (guest == fills.end()) return;
    ProgramGuests& guests = *parts_.program.providers().guests;
    // While guests are unavailable they are not asked for their list; the strip then sees no
    // members.
    const std::vector<ProgramGuest> members = guests.available() ? guests.guests() : std::vector<ProgramGuest> {};
    GuestTabPreview::Facts facts;
    facts.guestTab = static_cast<int>(guest - fills.begin());
    facts.shownTab = parts_.state.sourceTab;
    facts.session = guests.available();
    facts.members = members.size();
    if (!GuestTabPreview::shows(facts)) {
        strip->hide();
        return;
    }
    // The picture function carries its own copy of the members, so it remains valid after this
    // method has returned.
    strip->update(members, [members](const std::string& slot) {
        for (const ProgramGuest& member : members)
            if (member.id == slot) return member.shown();
        // A slot without a member gives an empty picture.
        return PixelBuffer {};
    });
    // Above the guest chip, its trailing edge on the chip's, 4 px over it.
    QWidget* container = strip->parentWidget();
    if (QWidget* chip = parts_.tabs.sourceTabChip(facts.guestTab); chip && container) {
        // The chip and the strip have different parents, so the chip's top right corner is
        // converted to the container's coordinates.
        const QPoint chipTopRight = chip->mapTo(container, QPoint(chip->width(), 0));
        // Leaves 16 px of the container's width free: in one 1000 px wide a wish of 1200 becomes
        // 984. A container narrower than 16 px gives 0, not a negative width.
        const int width = std::min(strip->sizeHint().width(), std::max(container->width() - 16, 0));
        const int height = strip->sizeHint().height();
        // With the chip's corner at (600, 700) and a strip of 240 x 90, the strip starts at x 360
        // and y 606, which leaves its lower edge 4 px above the chip.
        strip->setGeometry(chipTopRight.x() - width, chipTopRight.y() - 4 - height, width, height);
    }
    strip->show();
    // Raised on every update, since pane contents added later would otherwise lie over it.
    strip->raise();
}

// Needs both the switch and a current deck; without either nothing is stored. The shape is stored
// before it is applied, because showWebPage reads the stored value for the other tabs.
void SourceTabsWiring::applyWebShape() {
    SourceShapeSwitch* shape = parts_.tabs.webShapeSwitch();
    WebDeck* deck = currentDeck();
    if (!shape || !deck) return;
    const int index = WebTabMemory::shapeIndex(shape->selectedSegment());
    webMemory_.storeShape(index);
    if (deck->view()) deck->view()->setFrameAspect(WebTabMemory::shapeAspect(index));
    // Index 2 is the phone shape, the one that also changes how the page presents itself.
    const bool phone = index == 2;
    // The identity is touched only when it really changes, because that reopens the page. Going
    // between the two other shapes keeps the page and what was typed into it.
    if (phone != deck->usesPhoneAgent()) {
        // The deck reopens its page with the phone identity from the document's start.
        deck->setUsesPhoneAgent(phone);
    } else if (phone && deck->page()) {
        deck->page()->evaluateJavaScript(WebDeck::phoneAgentScript());
    }
}

// Puts the deck's view into the pane, hides the other tabs' views, and moves page messages and
// notes over to it. It may be called again for the page already shown; tabShown relies on that.
void SourceTabsWiring::showWebPage(WebDeck& deck) {
    QWidget* host = pages_->host;
    QWidget* view = deck.view();
    if (!host || !view) return;
    auto* layout = host->layout();
    if (!layout) {
        layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // Adding the view to the layout also makes it a child of the host. A view already there is not
    // added a second time.
    if (view->parentWidget() != host) layout->addWidget(view);
    // Every tab's page keeps the chosen shape, also a tab opened after the choice.
    deck.view()->setFrameAspect(WebTabMemory::shapeAspect(webMemory_.storedShape()));
    // Only page views are hidden. Other children of the host, such as the mute overlay, are left
    // as they are.
    for (QObject* child : host->children())
        if (auto* other = dynamic_cast<WebPageView*>(child)) other->setHidden(other != view);
    view->show();
    // While the web pane is hidden the page is placed but not started. The load then happens when
    // the pane is opened and tabShown comes back here.
    if (parts_.window.paneShown(StageFill::Kind::web)) {
        deck.ensureRunning();
        webTabs_.loadIfWaiting(webTabs_.current());
    }
    // The page messages and the site's notes follow the tab shown.
    parts_.web.elements->attach(&deck);
    // Remembered before the refresh to notice a move between two tabs of one site. The host is
    // then unchanged, yet the page is another one, so the notes must be bound to it explicitly.
    const auto before = webMemory_.lastWebHost();
    webMemory_.refreshWebHost();
    webMemory_.applySiteFraming(deck.currentURL());
    if (webMemory_.lastWebHost() == before && deck.page()) webMemory_.rebindNotes();
}

// To be called after any change of tabs or of the air choice. It points the program's web picture
// at the live tab and, if web is on air, makes sure that tab is loaded and tracked.
void SourceTabsWiring::webPagesChanged() {
    WebDeck* live = liveDeck();
    // Without a live deck the picture follows nothing, so the source gives no frame instead of the
    // last tab's.
    pages_->picture->follow(live ? live->air() : nullptr);
    if (parts_.web.program) parts_.web.program->refreshPaint();
    if (live && parts_.program.webOnAir()) {
        webTabs_.loadIfWaiting(webTabs_.live());
        live->track();
    }
}

void SourceTabsWiring::newTab() {
    if (WebDeck* deck = currentDeck()) deck->ensureRunning();
    webTabs_.add(std::nullopt, true);
}

void SourceTabsWiring::closeCurrentTab() { webTabs_.closeCurrent(); }

// Returns true when the key was used. The shown pane picks the strip, and false means that no
// tabbed pane is shown or the key is not a tab key, so the caller may use it otherwise.
bool SourceTabsWiring::handleSourceTabKey(const std::string& key) {
    MainView& window = parts_.window;
    SourceTabStrip* strip = nullptr;
    int count = 0, active = -1;
    const bool web = window.paneShown(StageFill::Kind::web);
    if (web) {
        strip = parts_.tabs.tabStrip(SourceTabsView::Strip::web);
        count = static_cast<int>(webTabs_.tabs().size());
        active = SourceTabRules::clampedActive(parts_.state.activeWebTab, count);
    } else if (window.paneShown(StageFill::Kind::slide)) {
        strip = parts_.tabs.tabStrip(SourceTabsView::Strip::office);
        count = static_cast<int>(parts_.decks.officeTabs.size());
        active = parts_.decks.activeOfficeTab;
    } else if (window.paneShown(StageFill::Kind::media)) {
        strip = parts_.tabs.tabStrip(SourceTabsView::Strip::media);
        count = static_cast<int>(parts_.media.mediaSessions().size());
        active = parts_.media.activeMediaTab();
    } else {
        return false;
    }
    // The number of tabs goes along because what a digit selects depends on how many there are.
    const SourceTabRules::TabKey tab = SourceTabRules::tabKey(key, count);
    using Action = SourceTabRules::TabKey::Action;
    switch (tab.action) {
    case Action::none: return false;
    case Action::add:
        // Web tabs are opened and closed through this wiring. The other two families use their
        // strip's own signals, so a key does exactly what a click on the strip does.
        if (web) newTab();
        else if (strip && strip->onNew) strip->onNew();
        return true;
    case Action::close:
        // For the other families the active number must lie within the list, or nothing is closed.
        // The key counts as used all the same.
        if (web) closeCurrentTab();
        else if (strip && strip->onClose && active >= 0 && active < count) strip->onClose(active);
        return true;
    case Action::select:
        if (strip && strip->onSelect) strip->onSelect(tab.index);
        return true;
    }
    return false;
}

// ---- Documents -----------------------------------------------------------------------------------

void SourceTabsWiring::installDocuments() {
    DeckDocuments& decks = parts_.decks;
    if (SourceTabStrip* strip = parts_.tabs.tabStrip(SourceTabsView::Strip::office)) {
        // The document's chip is an air button of its own, separate from choosing the document for
        // the pane.
        documentLinks_ += strip->onAirToggle.connect([this](int i) { officeAirTapped(i); });
        // After the document pane, which connected first, has chosen or closed the document.
        documentLinks_ += strip->onSelect.connect([this](int) {
            refreshOfficeStrip();
            parts_.program.refreshAirButtons();
        });
        documentLinks_ += strip->onClose.connect([this](int) {
            // The last document gone while the slides are on air: the slides leave the scene.
            if (parts_.decks.officeTabs.empty() && parts_.program.pptOnAir()) parts_.scenes.putSourceOnAirInSet(StageFill::slide());
            refreshOfficeStrip();
            parts_.program.refreshAirButtons();
        });
    }
    decks.setAir(deckAir_.get());
    documentLinks_ += decks.onDocument.connect([this] {
        refreshOfficeStrip();
        // A document that opens (or goes) changes whether the slides have something to show.
        parts_.program.refreshAirButtons();
        attachViewerFind();
    });
    // A document may already be open at this point, and onDocument would not report it again.
    attachViewerFind();
    refreshOfficeStrip();
}

// Handles a tap on a document's air chip. The air choice is written first, then the tab is
// selected, then the scene changes, so that the program already finds the right document when it
// looks.
void SourceTabsWiring::officeAirTapped(int index) {
    DeckDocuments& decks = parts_.decks;
    // Read before anything changes, as the rule needs the state at the moment of the tap.
    const bool wasOnAir = parts_.program.pptOnAir();
    if (index < 0 || index >= static_cast<int>(decks.officeTabs.size())) return;
    // The document whose chip shows on air, not the one shown in the pane.
    const bool isOnAirTab = decks.officeTabs[static_cast<std::size_t>(index)].get() == decks.airOfficeSession;
    // Tapping document B while A is on air asks for airTap(true, false); tapping A itself asks for
    // airTap(true, true). The answer says separately whether the choice is dropped and whether the
    // scene is toggled.
    const SourceTabRules::AirTap tap = SourceTabRules::airTap(wasOnAir, isOnAirTab);
    decks.airOfficeSession = tap.clearsChoice ? nullptr : decks.officeTabs[static_cast<std::size_t>(index)].get();
    decks.selectTab(index);
    if (tap.togglesScene) parts_.scenes.putSourceOnAirInSet(StageFill::slide());
    else parts_.program.refreshAirButtons();
    // The program follows the chosen document.
    decks.setOnAir(parts_.program.pptOnAir());
    // Keeps the mark in step with the call above, so that the next markAirSessions with the same
    // state does not set the document a second time.
    slidesMarked_ = parts_.program.pptOnAir();
    refreshOfficeStrip();
}

// Builds the whole strip anew from the documents. The air and waiting marks follow
// airOfficeSession and the selection follows activeOfficeTab, so the marks can sit on different
// chips; with no air choice no chip has an air or waiting mark.
void SourceTabsWiring::refreshOfficeStrip() {
    SourceTabStrip* strip = parts_.tabs.tabStrip(SourceTabsView::Strip::office);
    if (!strip) return;
    DeckDocuments& decks = parts_.decks;
    const bool onAir = parts_.program.pptOnAir();
    const bool waiting = isWaiting(StageFill::slide());
    std::vector<SourceTabItem> items;
    for (std::size_t i = 0; i < decks.officeTabs.size(); ++i) {
        const OfficeSession& s = *decks.officeTabs[i];
        SourceTabItem item;
        item.id = s.id;
        item.title = s.title;
        // A document without a file has no tooltip.
        if (s.url) item.tooltip = s.url->string();
        item.onAir = onAir && &s == decks.airOfficeSession;
        item.waiting = waiting && &s == decks.airOfficeSession;
        item.selected = static_cast<int>(i) == decks.activeOfficeTab;
        item.closable = true;
        items.push_back(std::move(item));
    }
    strip->update(items);
}

// ---- Slides --------------------------------------------------------------------------------------

void SourceTabsWiring::moveSlide(int delta) {
    DeckDocuments& decks = parts_.decks;
    OfficeSession& session = decks.activeOfficeSession();
    if (!session.isOpen) return;
    if (!session.usingKit) return decks.step(delta);  // the viewer keeps to its pages
    // A reader deck whose count cannot be read stays on its first slide.
    const int count = std::max(session.slideCount(), 1);
    // In a deck of 10 slides, +5 from index 7 ends at 9 and -1 from index 0 stays at 0.
    decks.jump(std::clamp(session.currentSlide() + delta, 0, count - 1));
}

// The active document's slides as the remote and the Stream Deck move them; inert once the
// wiring is gone.
class SourceTabsWiring::SlideSteps final : public CommandSlides {
public:
    // Keeps nothing but the pointer to the wiring, so several of these can exist side by side and
    // all act on the same active document.
    explicit SlideSteps(SourceTabsWiring* wiring) : wiring_(wiring) {}
    void move(int delta) override {
        if (wiring_) wiring_->moveSlide(delta);
    }
    int index() override { return wiring_ ? wiring_->parts_.decks.activeOfficeSession().currentSlide() : 0; }
    // Only the slide reader knows a document's slides; a viewer's pages are no slide count.
    int count() override {
        if (!wiring_) return 0;
        const OfficeSession& session = wiring_->parts_.decks.activeOfficeSession();
        // Zero tells the caller that there is no known count, while move() still works for a
        // viewer document.
        return session.usingKit ? session.slideCount() : 0;
    }

private:
    QPointer<SourceTabsWiring> wiring_;
};

void SourceTabsWiring::installSlideCommands(StudioCommands& commands) {
    commands.providers().slides = std::make_shared<SlideSteps>(this);
}

void SourceTabsWiring::installPresenter(StudioCommands& commands) {
    presenter_ = std::make_unique<PresenterDesk>(PresenterDesk::Parts {parts_.state, parts_.window, parts_.tabs, parts_.web, parts_.decks,
                                                                       parts_.media, commands, std::make_shared<SlideSteps>(this)});
    presenter_->install();
}

// ---- Find in a viewer document ------------------------------------------------------------------

void SourceTabsWiring::attachViewerFind() {
    // Earlier links are dropped before anything else. Otherwise each newly opened document would
    // add another set, and one query would run several times; for a kit document or none the bar
    // stays without links from here.
    viewerFindLinks_.clear();
    auto* bar = static_cast<DeckFindBar*>(parts_.decks.findBar());
    OfficeSession& s = parts_.decks.activeOfficeSession();
    if (!bar || !s.isOpen || s.usingKit) return;
    // A viewer document is searched by its page; the kit find stays with kit decks.
    s.find->attach(nullptr);
    viewerFindLinks_ += bar->onQuery.connect([this](const QString& text) { runViewerFind(text); });
    viewerFindLinks_ += bar->onStep.connect([this](int d) { stepViewerFind(d); });
    // Looks up the active document again when the bar closes, since it may have changed since the
    // links were made. The poll stops before the bar is reset, so that no late answer fills it
    // again.
    viewerFindLinks_ += bar->onClose.connect([this, bar] {
        OfficeSession& open = parts_.decks.activeOfficeSession();
        if (open.isOpen) runInDeckWebView(open.control.data(), QStringLiteral("kvFindClear()"));
        findPoll_.stop();
        bar->reset();
    });
}

// Starts a search in the page and then waits for its answer by polling. If the page cannot take
// the call nothing is recorded, and a search already running keeps its own query.
void SourceTabsWiring::runViewerFind(const QString& query) {
    OfficeSession& s = parts_.decks.activeOfficeSession();
    if (!s.isOpen) return;
    // The trimmed text is both what the page is asked and what the answer is later compared with,
    // so the two must stay the same string.
    const std::string asked = query.trimmed().toStdString();
    if (!runInDeckWebView(s.control.data(), QString::fromStdString(SourceTabRules::viewerFindCall(asked)))) return;
    findQuery_ = asked;
    // Only compared with the active document later on and never read through.
    findSession_ = &s;
    // Starts the count again even when the poll is already running, so each new query gets the
    // full time.
    findPolls_ = 0;
    pollForAnswer();
}

// A query asked again before its answer came keeps the running poll: restarting it each time
// would put the answer off for as long as the asking goes on.
void SourceTabsWiring::pollForAnswer() {
    if (!findPoll_.isActive()) findPoll_.start();
}

// Asks the page for the next or previous hit. findQuery_ stays as it is, because a step moves
// within the same query and the answer still carries that text.
void SourceTabsWiring::stepViewerFind(int delta) {
    OfficeSession& s = parts_.decks.activeOfficeSession();
    if (!s.isOpen || !runInDeckWebView(s.control.data(), QString::fromStdString(SourceTabRules::viewerStepCall(delta)))) return;
    findSession_ = &s;
    findPolls_ = 0;
    pollForAnswer();
}

// The page reports its hits to the document server; the answer is the server's find state for
// this query. The poll runs its full course: right after a step the server may still hold the
// answer before it, and the page's report follows. On a busy machine that report can take
// seconds, so the poll lasts 15 s rather than giving the answer up.
void SourceTabsWiring::pollViewerFind() {
    OfficeSession& s = parts_.decks.activeOfficeSession();
    auto* bar = static_cast<DeckFindBar*>(parts_.decks.findBar());
    // Stops when another document has become active, when the bar is gone, or after 150 ticks,
    // which at 100 ms each make the 15 s.
    if (&s != findSession_ || !bar || ++findPolls_ > 150) return findPoll_.stop();
    // Parsing without exceptions: text that is not valid JSON gives a value that is no object, and
    // the next line skips the tick.
    const auto info = nlohmann::json::parse(s.service.infoJSON(), nullptr, false);
    // An answer that belongs to an earlier query is passed over and the poll goes on.
    if (!info.is_object() || info.value("findQ", std::string()) != findQuery_) return;
    const nlohmann::json answer = {{"index", info.value("findI", std::int64_t(-1))}, {"count", info.value("findC", std::int64_t(0))}};
    // With a count of 0 the bar is given index -1 whatever index the page reported, so it does not
    // point to a hit that does not exist.
    if (const auto shown = SourceTabRules::viewerFindAnswer(answer.dump()))
        bar->showResult(shown->second > 0 ? shown->first : -1, shown->second);
}

// ---- Pointer and lens over the source panes ----------------------------------------------------

namespace {

// In a window and shown, with every view around it shown.
bool seen(const QWidget* view) { return view && view->window() && view->isVisible(); }

Rect upBounds(const QWidget& view) { return {0, 0, double(view.width()), double(view.height())}; }

// The mouse in a view, y up like the crops.
Point upPoint(const QWidget& view, const QPointF& global) {
    // Turns Qt's y, counted from the top, into y from the bottom: in a view 400 high a mouse at y
    // 100 gives 300. The crop rules work with this direction.
    const QPointF p = view.mapFromGlobal(global);
    return {p.x(), view.height() - p.y()};
}

// The spot in a cropped picture shown aspect-fitted in `view` (or filling it).
std::optional<Point> pictureSpot(const QWidget& view, const QPointF& global, const Rect& crop, double aspect, bool fills = false) {
    const Rect bounds = upBounds(view);
    // A filling picture takes the whole view, provided the view is more than 2 px on each side;
    // otherwise the fitted rectangle comes from the crop and aspect. No rectangle means no spot.
    const auto picture = fills ? (bounds.width > 2 && bounds.height > 2 ? std::optional<Rect>(bounds) : std::nullopt)
                               : SourceTabRules::pictureRect(bounds, crop, aspect);
    return picture ? SourceTabRules::sourcePoint(*picture, crop, upPoint(view, global)) : std::nullopt;
}

// The spot on a page view as fractions of it, y up.
std::optional<Point> pageSpot(const QWidget& view, const QPointF& global) {
    const QPointF p = view.mapFromGlobal(global);
    return SourceTabRules::pageUnit({p.x(), p.y()}, upBounds(view), true);
}

} // namespace

// Finds the source and the spot within it under the mouse. The panes are tried in a fixed order,
// and within the camera and screen panes the slots in their own order until one has the mouse on
// its picture.
std::optional<SourceTabsWiring::Spot> SourceTabsWiring::pointerUnder(const QPointF& global) {
    MainView& window = parts_.window;
    ProgramSlots& slotSources = *parts_.program.providers().captureSlots;
    using Kind = StageFill::Kind;
    // The first pane shown decides, whether or not the mouse is over its picture.
    if (window.paneShown(Kind::media)) {
        const auto sessions = parts_.media.mediaSessions();
        if (sessions.empty()) return std::nullopt;
        const int last = static_cast<int>(sessions.size()) - 1;
        // Clamped like the other uses of the media tab, after the check for an empty list above.
        MediaSession* session = sessions[static_cast<std::size_t>(std::clamp(parts_.media.activeMediaTab(), 0, last))];
        MediaDeckView* view = parts_.media.view(*session);
        if (!view || !seen(view->preview())) return std::nullopt;
        const MediaSurface& surface = session->deck->library.preview;
        const auto spot = pictureSpot(*view->preview(), global, view->frameZoom().crop(), surface.contentAspect(), surface.fills);
        return spot ? std::optional<Spot>(Spot {StageFill::media(), *spot, view->preview()}) : std::nullopt;
    }
    if (window.paneShown(Kind::camera)) {
        for (const std::string& id : slotSources.cameraOrder()) {
            CameraController* camera = slotSources.camera(id);
            // Monitors that are not visible are passed over, so a hidden camera cannot claim the
            // mouse for itself.
            if (!camera || !seen(&camera->monitor())) continue;
            CameraMonitor& monitor = camera->monitor();
            if (auto spot = pictureSpot(monitor, global, monitor.framing().shown(), monitor.videoAspect()))
                return Spot {StageFill::camera(id), *spot, &monitor};
        }
        return std::nullopt;
    }
    if (window.paneShown(Kind::screen)) {
        for (const std::string& id : slotSources.screenOrder()) {
            ScreenFeed* feed = slotSources.screen(id);
            if (!feed || !seen(&feed->monitor())) continue;
            // A screen without a zoom is taken as the whole picture, from (0, 0) with width and
            // height 1.
            const Rect crop = slotSources.screenZoom(id).value_or(Rect {0, 0, 1, 1});
            if (auto spot = pictureSpot(feed->monitor(), global, crop, feed->monitor().contentAspect()))
                return Spot {StageFill::screen(id), *spot, &feed->monitor()};
        }
        return std::nullopt;
    }
    if (window.paneShown(Kind::slide)) {
        OfficeSession& session = parts_.decks.activeOfficeSession();
        // Kit decks are left out here. Their slide is drawn on a canvas, and lensUnder handles
        // that case.
        if (!session.isOpen || session.usingKit || !seen(session.control)) return std::nullopt;
        const auto spot = pageSpot(*session.control, global);
        return spot ? std::optional<Spot>(Spot {StageFill::slide(), *spot, session.control}) : std::nullopt;
    }
    if (window.paneShown(Kind::web)) {
        WebDeck* deck = currentDeck();
        QWidget* view = deck ? deck->view() : nullptr;
        if (!seen(view)) return std::nullopt;
        const auto spot = pageSpot(*view, global);
        return spot ? std::optional<Spot>(Spot {StageFill::web(), *spot, view}) : std::nullopt;
    }
    if (window.paneShown(Kind::conference)) {
        ConferenceDeck* meeting = parts_.web.meeting();
        // Before the meeting is joined its page is not a source to point at.
        QWidget* view = meeting && meeting->joined() ? meeting->deck().view() : nullptr;
        if (!seen(view)) return std::nullopt;
        const auto spot = pageSpot(*view, global);
        return spot ? std::optional<Spot>(Spot {StageFill::conference(), *spot, view}) : std::nullopt;
    }
    return std::nullopt;
}

// Differs from pointerUnder only for the slide pane, where a kit deck counts too. For the viewer
// page and every other pane both give the same spot.
std::optional<SourceTabsWiring::Spot> SourceTabsWiring::lensUnder(const QPointF& global) {
    if (parts_.window.paneShown(StageFill::Kind::slide)) {
        OfficeSession& session = parts_.decks.activeOfficeSession();
        if (session.isOpen && !session.usingKit && seen(session.control)) {
            const auto spot = pageSpot(*session.control, global);
            return spot ? std::optional<Spot>(Spot {StageFill::slide(), *spot, session.control}) : std::nullopt;
        }
        // A kit deck: the slide under the mouse on its operator canvas.
        if (DeckCanvas* canvas = session.canvas; canvas && seen(canvas))
            if (const auto unit = canvas->slideUnit(canvas->mapFromGlobal(global))) return Spot {StageFill::slide(), {unit->x(), unit->y()}, canvas};
        // The slide pane is shown but the mouse is not on a slide. The search ends here and does
        // not go on to pointerUnder.
        return std::nullopt;
    }
    return pointerUnder(global);
}


// The presenter's pointer on a viewer document's page, on the operator's page and on the
// audience's page at the same place.
void SourceTabsWiring::aimDeckPage(const QPointF& global) {
    // The spot is worked out once, as fractions of the operator's page, and then placed on both
    // pages, so the two agree even when their sizes differ.
    OfficeSession& session = parts_.decks.activeOfficeSession();
    QWidget* control = session.control;
    const bool viewer = parts_.state.pointerOn && parts_.window.paneShown(StageFill::Kind::slide) && session.isOpen &&
                        !session.usingKit && seen(control);
    const auto unit = viewer ? pageSpot(*control, global) : std::nullopt;
    if (!unit) {
        aim(deckPagePointer_, nullptr, std::nullopt);
        aim(deckStagePointer_, nullptr, std::nullopt);
        return;
    }
    // Fractions counted from the bottom become widget coordinates: on a page of 1000 x 500 the
    // spot (0.25, 0.8) lands at (250, 100).
    const auto place = [&](const QWidget& view) { return QPointF(view.width() * unit->x, view.height() * (1 - unit->y)); };
    aim(deckPagePointer_, control, place(*control));
    QWidget* stage = session.stage;
    // A stage page that is in no window, or is 2 px or less on a side, has no place to show the
    // pointer, and a pointer left from before is hidden.
    if (stage && stage->window() && stage->width() > 2 && stage->height() > 2) aim(deckStagePointer_, stage, place(*stage));
    else aim(deckStagePointer_, nullptr, std::nullopt);
}

// The presenter's pointer on the main camera's monitor and, inside its crop frame, at the same
// place of the camera's stage view.
void SourceTabsWiring::aimCamera(const QPointF& global) {
    ProgramSlots& slotSources = *parts_.program.providers().captureSlots;
    const auto order = slotSources.cameraOrder();
    // With no order given the slot "cam1" is asked for; camera may still be null, which the next
    // condition covers.
    CameraController* camera = slotSources.camera(order.empty() ? std::string("cam1") : order.front());
    const bool on = parts_.state.pointerOn && parts_.window.paneShown(StageFill::Kind::camera) && camera && seen(&camera->monitor());
    const auto inside = [](const Rect& r, const Point& p) { return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY(); };
    // `on` has to be tested first, because it includes the check that there is a camera. Points on
    // the edge of the picture count as inside.
    if (!on || !inside(camera->monitor().visiblePicture(), upPoint(camera->monitor(), global))) {
        aim(cameraMonitorPointer_, nullptr, std::nullopt);
        aim(cameraPointer_, nullptr, std::nullopt);
        return;
    }
    CameraMonitor& monitor = camera->monitor();
    const Point p = upPoint(monitor, global);
    aim(cameraMonitorPointer_, &monitor, QPointF(p.x, monitor.height() - p.y));
    CameraStage& stage = camera->stageView();
    // Outside the crop frame there is no matching place on the stage. The pointer then stays on
    // the operator's monitor while the audience's view shows none.
    if (const auto at = SourceTabRules::stagePoint(p, monitor.cropFrame(), stage.pictureFrame()))
        aim(cameraPointer_, &stage, QPointF(at->x, stage.height() - at->y));
    else
        aim(cameraPointer_, nullptr, std::nullopt);
}

// Lists every overlay this wiring owns. A new overlay has to be added here, or it would stay on
// screen after the pointer is switched off.
void SourceTabsWiring::hidePointers() {
    for (auto* overlay : {&webPointer_, &deckPagePointer_, &deckStagePointer_, &mediaMonitorPointer_, &mediaPointer_,
                          &cameraMonitorPointer_, &cameraPointer_, &screenMonitorPointer_, &screenPointer_})
        aim(*overlay, nullptr, std::nullopt);
}

namespace {

// Shows the monitor and stage pointers of a monitor-to-stage mapping (y-up marks).
void aimMarks(QPointer<PointerOverlay>& monitorPointer, QWidget* monitor, QPointer<PointerOverlay>& stagePointer, QWidget* stage,
              const SourceTabRules::MonitorMarks& marks) {
    // Flips the mark back to Qt's y from the top. A missing view or mark becomes none, which makes
    // aim() hide that overlay.
    const auto down = [](QWidget* view, const std::optional<Point>& at) {
        return view && at ? std::optional<QPointF>(QPointF(at->x, view->height() - at->y)) : std::nullopt;
    };
    aim(monitorPointer, monitor, down(monitor, marks.monitor));
    aim(stagePointer, stage, down(stage, marks.stage));
}

} // namespace

// The pointer on the web page, on the media player's preview and stage, and on the first
// screen's monitor and stage; only the pane shown has its pointers.
void SourceTabsWiring::aimPanes(const QPointF& global) {
    MainView& window = parts_.window;
    using Kind = StageFill::Kind;
    const bool on = parts_.state.pointerOn;
    // Each flag says that its pane has placed its own pointers in this call. Those still false at
    // the end are hidden, which covers a switched-off pointer, another pane, and a view that is
    // not visible.
    bool media = false, screen = false, web = false;
    if (on && window.paneShown(Kind::media)) {
        const auto sessions = parts_.media.mediaSessions();
        MediaSession* session =
            sessions.empty() ? nullptr
                             : sessions[static_cast<std::size_t>(std::clamp(parts_.media.activeMediaTab(), 0, int(sessions.size()) - 1))];
        MediaDeckView* view = session ? parts_.media.view(*session) : nullptr;
        QWidget* monitor = view ? view->preview() : nullptr;
        if (monitor && seen(monitor) && session->deck) {
            const MediaSurface& surface = session->deck->library.preview;
            // The stage view is looked up on each move, because it may appear or be replaced at
            // any time.
            QWidget* stageHost = window.host(MainView::Host::mediaStage);
            auto* stage = stageHost ? stageHost->findChild<MediaSurfaceView*>() : nullptr;
            // A stage outside any window gives empty rectangles, so that no stage mark comes from
            // a view nobody sees.
            const Rect stageBounds = stage && stage->window() ? upBounds(*stage) : Rect {};
            const Rect stagePicture = stage && stage->window() ? stage->currentLayout().pictureFrame : Rect {};
            const SourceTabRules::MonitorView shown {upBounds(*monitor), surface.outputCrop, surface.contentAspect(), surface.fills};
            aimMarks(mediaMonitorPointer_, monitor, mediaPointer_, stage,
                     SourceTabRules::monitorMarks(upPoint(*monitor, global), shown, view->frameZoom().crop(), stageBounds, stagePicture));
            media = true;
        }
    } else if (on && window.paneShown(Kind::screen)) {
        ProgramSlots& slotSources = *parts_.program.providers().captureSlots;
        const auto order = slotSources.screenOrder();
        // Only the first screen of the order has overlays here, whereas pointerUnder looks through
        // all of them.
        if (ScreenFeed* feed = order.empty() ? nullptr : slotSources.screen(order.front()); feed && seen(&feed->monitor())) {
            ScreenPicture& monitor = feed->monitor();
            ScreenPicture& stage = feed->stage();
            // A slot without a zoom takes the stored crop here.
            const Rect crop = slotSources.screenZoom(order.front()).value_or(CameraFraming::load("korvessa.screen.crop"));
            const SourceTabRules::MonitorView shown {upBounds(monitor), monitor.outputCrop, monitor.contentAspect(), false};
            const bool staged = stage.window() != nullptr;
            aimMarks(screenMonitorPointer_, &monitor, screenPointer_, &stage,
                     SourceTabRules::monitorMarks(upPoint(monitor, global), shown, crop, staged ? upBounds(stage) : Rect {},
                                                  staged ? stage.pictureFrame() : Rect {}));
            screen = true;
        }
    } else if (on && window.paneShown(Kind::web)) {
        WebDeck* deck = currentDeck();
        QWidget* page = deck ? deck->view() : nullptr;
        if (page && seen(page)) {
            const QPointF at = page->mapFromGlobal(global);
            // Off the page the spot is none and the overlay hides, although the web pane counts as
            // handled.
            aim(webPointer_, page, page->rect().contains(at.toPoint()) ? std::optional<QPointF>(at) : std::nullopt);
            web = true;
        }
    }
    if (!media) {
        aim(mediaMonitorPointer_, nullptr, std::nullopt);
        aim(mediaPointer_, nullptr, std::nullopt);
    }
    if (!screen) {
        aim(screenMonitorPointer_, nullptr, std::nullopt);
        aim(screenPointer_, nullptr, std::nullopt);
    }
    if (!web) aim(webPointer_, nullptr, std::nullopt);
}

// Runs for each mouse move over the main window. Both spots are cleared first, so that a mouse
// which has left every picture leaves nothing behind.
void SourceTabsWiring::trackMouse(const QPointF& global) {
    pointerSpot_.reset();
    lensSpot_.reset();
    // All three are called whichever pane is shown, since each also hides its own overlays when
    // its pane is not the one in use.
    aimDeckPage(global);
    aimCamera(global);
    aimPanes(global);
    if (parts_.state.pointerOn)
        if (const auto spot = pointerUnder(global)) pointerSpot_ = ProgramPointer {spot->source, spot->point, PointerLooks::current()};
    // The lens stays away while the presenter's layouts are shown, even if it is switched on. Its
    // shape and size are read afresh for each move, so a changed style shows at once.
    const auto lensAt = parts_.state.lensOn && !(presenter_ && presenter_->layoutsShown()) ? lensUnder(global) : std::nullopt;
    if (lensAt) {
        const LensStyle style = LensStyles::current();
        const QSize size = LensStyles::lensSize(style);
        lensSpot_ = ProgramLens {lensAt->source, lensAt->point, LensStyles::programShape(style.shape),
                                 {double(size.width()), double(size.height())}, LensStyles::magnification};
    }
    // The operator's lens is placed in the coordinates of the view it magnifies, while the program
    // gets the spot in the source's own terms. Both come from the same lensAt, so they show the
    // same place.
    if (PanelLens* lens = parts_.web.lens()) {
        if (lensAt && lensAt->view) lens->showAround(lensAt->view->mapFromGlobal(global).toPoint(), lensAt->view);
        else if (lens->isVisible()) lens->hideLens();
    }
    // Sent on every move, also with both spots empty, as this is how the program learns that the
    // pointer or lens has left the picture.
    if (parts_.web.program) parts_.web.program->setSpots(pointerSpot_, lensSpot_);
}

// ---- Mute overlays on the tab panes ------------------------------------------------------------

void SourceTabsWiring::installTabMuteOverlays(AudioSourceWiring& audio) {
    const std::pair<KorvessaAudioBus, MainView::Host> tabs[] = {
        {KorvessaAudioBus::office, MainView::Host::officeView},
        {KorvessaAudioBus::web, MainView::Host::webDeck},
        {KorvessaAudioBus::media, MainView::Host::mediaDeck},
    };
    // A pane that the window does not have is skipped.
    for (const auto& [bus, which] : tabs)
        if (QWidget* host = parts_.window.host(which)) {
            audio.pinMuteOverlay(bus, host);
            // Remembered so that the event filter can notice when one of these hosts gets a new
            // child.
            overlayHosts_.emplace_back(host);
        }
    // The microphone and desktop sound have no pane in the table above, so their overlays are only
    // refreshed.
    audio.refreshMuteOverlays(KorvessaAudioBus::mic);
    audio.refreshMuteOverlays(KorvessaAudioBus::desktop);
}

// A page or deck view added to a tab pane later must not cover the pane's mute badge.
void SourceTabsWiring::raiseMuteOverlays(QWidget* host) {
    // The call comes later, by timer, and the host can have been destroyed in between.
    if (!host) return;
    // Only direct children are looked at, as the overlay has to lie above its siblings in this
    // host.
    for (QObject* child : host->children())
        if (auto* overlay = dynamic_cast<ProgramMuteOverlay*>(child)) {
            overlay->raise();
            overlay->placeInHost();
        }
}

// Every mouse move over the main window places the pointer and the lens in the source below it.
bool SourceTabsWiring::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded && watched->isWidgetType() &&
        std::any_of(overlayHosts_.begin(), overlayHosts_.end(), [watched](const QPointer<QWidget>& host) { return host.data() == watched; })) {
        QPointer<QWidget> host = static_cast<QWidget*>(watched);
        // Put off to the next turn of the event loop, because Qt sends ChildAdded while the new
        // child may still be under construction and not yet placed. The QPointer covers a host
        // that goes before then.
        QTimer::singleShot(0, this, [this, host] { raiseMuteOverlays(host); });
    }
    if (event->type() == QEvent::MouseMove && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Moves over other windows, such as a stage or a dialog, are ignored. The position is
        // relative to the watched widget, so it is made global first; one move passed on to
        // several parents gives the same global point each time.
        if (widget->window() == parts_.window.windowWidget())
            trackMouse(widget->mapToGlobal(static_cast<QMouseEvent*>(event)->position()));
    }
    // The event goes on as usual, since the filter only looks and must not take the mouse from the
    // widgets.
    return QObject::eventFilter(watched, event);
}

} // namespace korvessa
