#pragma once
// One document tab: its document server, the two viewer pages (made when a page document is
// first shown), the operator and audience deck canvases, the slide feed and the open document.
// DeckDocuments keeps the tabs, opens documents into them, drives the slide controls, find and
// recent documents, and hands the program the slide picture. Main thread.

#include "Korvessa/Decks/DeckCanvas.hpp"
#include "Korvessa/Decks/DeckFindBar.hpp"
#include "Korvessa/Decks/DeckProgram.hpp"
#include "Korvessa/Decks/LocalDeckService.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "Platform/Expected.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Signal.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace korvessa {

class AudioDesk;
class DocumentHistoryRail;
class FrameZoom;
class PictureSource;
class ProgramDecks;

class OfficeSession {
public:
    OfficeSession();
    ~OfficeSession();

    std::string id;
    LocalDeckService service;
    QPointer<QWidget> control; // the operator's viewer page
    QPointer<QWidget> stage;   // the audience's viewer page
    // Shown inside the window, which may delete them first (at quit): guarded pointers.
    QPointer<DeckCanvas> canvas;
    QPointer<DeckCanvas> stageCanvas;
    SlideFeed feed;
    std::unique_ptr<DeckFind> find;
    Connection findMoves; // the documents hear the find move this session's slides
    std::optional<std::filesystem::path> url;
    std::string title;
    // The tab's name before the document it now names began to open; none once that ended.
    std::optional<std::string> titleBefore;
    std::string kind;
    bool isOpen = false;
    bool usingKit = false;
    int slide = 0;
    int shownCount = 0; // the page count the pane last heard
    std::vector<QString> notes;  // a deck's, one per slide
    bool notesRead = false;      // read off the main thread after the deck opens
    std::string stamp;
    bool serviceStarted = false;

    // Starts the document server once: the first free port of 8740...8764.
    Expected<void> startService();
    // The slide shown now, 0-based, from the canvas or the viewer pages.
    int currentSlide() const;
    int slideCount() const;
};

class DeckLens;

class DeckDocuments : public QObject {
public:
    DeckDocuments();
    ~DeckDocuments() override;

    OfficeSession blankOfficeSession;
    std::vector<std::unique_ptr<OfficeSession>> officeTabs;
    int activeOfficeTab = -1;
    OfficeSession* airOfficeSession = nullptr;
    bool pptOnAir = false;

    OfficeSession& activeOfficeSession();
    // A new empty document tab, made active.
    void addOfficeTab();
    // The session whose slides are on air when that is open, else the active one.
    OfficeSession& sessionInUse();

    // Puts the view of the active session in `host`, the find bar above `body` in `pane` and the
    // recent-documents rail at the start of `body`.
    void attach(QWidget* host, QBoxLayout* pane, QBoxLayout* body);
    QWidget* findBar() const { return findBar_; }
    // What the pane shows while the shown tab holds no document: how to open one, and a button
    // that does.
    QWidget* openHint() const { return openHint_; }
    DocumentHistoryRail* history() const { return history_; }
    // Whether the documents follow their sessions (the program's slide, the lens, page
    // documents' slides): from the first tab on, and until the last one has closed.
    bool ticking() const { return ticker_.isActive(); }

    // What the window shows of the active document: its slide (0-based, -1 with none) and
    // count, the status line and the slide's notes.
    Signal<int, int> onSlide;
    Signal<const QString&> onStatus;
    Signal<const QString&> onNotes;
    Signal<> onDocument; // another document (or none): thumbnails start over
    Signal<> onTitles;   // a tab's name changed
    // The shape the document pane takes (width ÷ height) for the active document.
    Signal<double> onAspect;
    // A slide deck takes its slides' shape; a page document and no document 4:3.
    static double paneAspect(const OfficeSession& session);
    // The shape the slide-shape control shows: a deck's slides', 16:9 for a workbook, 4:3 for
    // another page document; none without a document.
    static std::optional<double> shapeAspect(const OfficeSession& session);
    // What the notes column says for the shown slide: a deck slide's note, trimmed, or "No notes
    // on this slide."; empty for a page document, no document, and while the notes are read.
    static QString notesText(const OfficeSession& session);
    // The status line after a step to another slide: "Slide 3 / 10" for a slide deck, "Page 3 of
    // 5" for a page document ("Page 3" while its count is not known).
    static QString slideStatus(const OfficeSession& session);
    // The status line after a document opened: "talk.pdf — PDF." (with " Slide 6." when it
    // resumed further in) or "talk.pptx — Sorrelin. Slide 1 / 12.", then the on-air note.
    QString loadedStatus(const OfficeSession& session, bool resumed) const;
    // The status line of a tab brought to the front: "talk.pdf — PDF. Page 3." or
    // "talk.pptx — Sorrelin. Slide 3 / 12."; empty while the tab shows no document.
    static QString shownStatus(const OfficeSession& session);
    // What the documents ask the program: the title of the on-air layout when one of its
    // pieces shows the slides, else none.
    struct Air {
        virtual ~Air() = default;
        virtual std::optional<std::string> slideAirLayout() const = 0;
    };
    // Borrowed; its owner takes it back before it goes. Without one no layout shows the slides.
    void setAir(const Air* air) { air_ = air; }
    const Air* air() const { return air_; }
    // `text` followed by " On air: <layout>." while the on-air layout shows the slides.
    QString onAirNote(const QString& text) const;
    // Whether the presenter pointer and the lens are on; asked at each mouse move over an
    // operator canvas. Without switches both are off.
    struct Switches {
        virtual ~Switches() = default;
        virtual bool pointerOn() const = 0;
        virtual bool lensOn() const = 0;
    };
    void setSwitches(std::unique_ptr<Switches> switches) { switches_ = std::move(switches); }

    // Opens a document now, from the calling (main) thread: a presentation's package is read
    // here and its slides are laid out off it; other documents are published off it.
    Expected<void> open(const std::filesystem::path& file);
    // What the user's ways in use: a presentation is first read whole and checked against the
    // reader's bounds on a thread of its own, so no file can hold the window; only a deck that
    // passes is opened, and one that does not is refused in the status line with its reason.
    // Other documents are read and checked off it the same way, so a file that cannot be shown
    // is refused with its reason and leaves what was shown and on air. `done` (main thread) gets
    // the outcome.
    void openChecked(const std::filesystem::path& file, std::function<void(const Expected<void>&)> done = {});
    // The open panel, window-modal over the pane's window: several documents open one after
    // another into the shown tab, in the panel's order.
    void showOpenPanel();
    void step(int delta);
    void jump(int zeroBased);
    void openFind();
    void findStep(int delta);
    void applyCrop(const QRectF& crop);
    void selectTab(int index);
    void closeTab(int index);
    void setOnAir(bool onAir);

    // The program's crop of the slide ("korvessa.slide.crop"): its frame shows over the active
    // operator canvas; the audience canvases follow the crop, the operator canvas what the
    // frame shows.
    FrameZoom& slideZoom();
    // The zoom with the operator canvas it frames, while a deck is shown (the program makes the
    // frame breathe while it is seen).
    std::optional<std::pair<FrameZoom*, QWidget*>> breathingFrame();
    // Zoom about the crop's centre (factor below 1 zooms in), or back to the whole slide.
    void zoomSlide(double factor);
    void resetSlideZoom();

    // The speaker notes' font size: 12 ... 40 points, stored in "korvessa.notes.font".
    static constexpr const char* notesFontKey = "korvessa.notes.font";
    double notesFontSize() const { return notesFont_; }
    double rememberNotesFont(double size);
    Signal<double> onNotesFont;

    // The active session's operator canvas while it shows a deck (the pointer and the lens
    // work on it), else none.
    DeckCanvas* operatorCanvas();
    std::optional<DeckCanvas::LensParts> lensParts();
    // The lens magnifying the operator canvas under the mouse, and the program's lens on the
    // slide at that spot; none while the lens is off or the mouse is off the slide.
    DeckLens* lens() const;
    std::optional<ProgramLens> lensSpot() const { return lensSpot_; }

    // Launch and quit steps.
    void startDeckService();
    void rememberDeckPosition();
    static int savedDeckSlide(const std::filesystem::path& file);

    // A thumbnail made off the main thread (DeckCanvas::requestThumbnail); none without a deck.
    void requestThumbnail(int zeroBased, int width, std::function<void(std::optional<QImage>)> done);
    int slideCount();
    QSizeF slideSize();

    // Slide videos and sounds of the operator canvases, from now on, go to the desk's media bus
    // while it lives; none: they are not heard.
    void routeSound(std::weak_ptr<AudioDesk> desk);

    // The program's view of the decks, and the picture under the slide token.
    std::shared_ptr<ProgramDecks> programDecks();
    std::shared_ptr<PictureSource> pictureSource();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // `deck`: the presentation as read off the main thread, else it is read here; `page`: a page
    // document as read and checked off the main thread, else it is read and published off it.
    Expected<void> open(const std::filesystem::path& file, std::optional<DeckCanvas::Opened> deck,
                        std::optional<LocalDeckService::Document> page = std::nullopt);
    // The page document the session's server now serves goes to its viewer pages and the
    // recent documents.
    void showPublished(OfficeSession& session, const std::filesystem::path& file, const std::string& name, int resume);
    // `resetFind`: the find bar starts empty (another tab or document is shown).
    void showActive(bool resetFind = true);
    void adoptOnAir(OfficeSession& opened);
    void watch(OfficeSession& session);
    bool holds(const OfficeSession* session) const;
    // While a document opens into a tab that shows another, the tab carries the new name; a
    // document that does not open gives the tab its name back.
    void openingBegan(OfficeSession& session, const std::filesystem::path& file);
    void openingEnded(OfficeSession* session, bool opened);
    std::vector<OfficeSession*> sessions();
    void applyZoom(const QRectF& crop, bool audience);
    void slideChanged();
    void tick();
    // A tab came: the ticks run again unless the window went.
    void keepTicking();

    const Air* air_ = nullptr;
    std::unique_ptr<Switches> switches_;
    QPointer<QWidget> host_;
    QStackedWidget* stack_ = nullptr;
    DeckFindBar* findBar_ = nullptr;
    DocumentHistoryRail* history_ = nullptr;
    // The rail's picks; it stands in the window, which may outlive the documents.
    Connections historyLinks_;
    QWidget* openHint_ = nullptr;
    QLabel* openHintText_ = nullptr;
    QPushButton* openHintButton_ = nullptr;
    NotificationObserver languageWatch_;
    QTimer ticker_;
    QTimer poller_;
    bool windowGone_ = false;
    struct Source;
    std::shared_ptr<Source> source_;
    std::shared_ptr<ProgramDecks> provider_;
    std::unique_ptr<FrameZoom> slideZoom_;
    Connections zoomLinks_;  // the slide zoom's crop and look
    QPointer<QWidget> zoomFrame_; // the zoom's frame, which goes with the canvas it is on
    QPointer<DeckLens> lens_;
    std::optional<ProgramLens> lensSpot_;
    double notesFont_ = 18;
    std::shared_ptr<DeckCanvas::SoundRoute> soundRoute_;  // every operator canvas's
};

} // namespace korvessa
