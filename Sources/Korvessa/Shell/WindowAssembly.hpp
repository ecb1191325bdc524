#pragma once
// The main window as the composition root assembles it: the window with its panes, the scenes
// board, the web pane's page and sources, the presentation decks, the source tabs and the main
// menu. The web sources and the decks are made first, as the program reads them; the window,
// the board and the tabs follow in the root's fixed order, and the root takes them down in its
// one order. Main thread only.

#include "Platform/Signal.hpp"

#include <QPointer>

#include <memory>

class QMenuBar;
class QString;

namespace korvessa {

class AudioAssembly;
class AudioDesk;
class BoardHookup;
class CameraSlots;
class DeckDocuments;
class MainView;
class MainWindow;
class MainWindowOwner;
class MediaWiring;
class OutputsAssembly;
class ProgramAssembly;
class ProgramState;
class ProgramWiring;
class SceneControl;
class ScreenSlots;
class SourcesAssembly;
class SourceTabsWiring;
class StatusLine;
class StudioWindow;
class TranslationAssembly;
struct WebSources;

class WindowAssembly {
public:
    // What the menu's own commands ask of the studio.
    class Commands {
    public:
        virtual ~Commands() = default;
        virtual void openSettings() = 0;
        virtual void requestQuit() = 0;
        virtual void pickLayout(const QString& rawValue) = 0;
        virtual void pickAppearance(const QString& rawValue) = 0;
    };

    // The web sources and the decks, before the program that reads them.
    explicit WindowAssembly(const ProgramState& state);
    ~WindowAssembly();
    WindowAssembly(const WindowAssembly&) = delete;
    WindowAssembly& operator=(const WindowAssembly&) = delete;

    // The slide picture under the slide token, the presenter switches from the program state,
    // the decks' clip sound onto the desk's media bus.
    void wireDecks(ProgramWiring& program, std::weak_ptr<AudioDesk> desk);
    // The main window over the program, the outputs, the sound and the slots (all outlive it);
    // its document pane drives the decks.
    void makeMainWindow(ProgramAssembly& program, OutputsAssembly& outputs, AudioAssembly& audio, SourcesAssembly& sources,
                        MainWindowOwner& owner);
    // The scenes board in the window, following the window's layout and the open deck.
    void makeBoards(ProgramState& state, ProgramWiring& program, CameraSlots& cameras, ScreenSlots& screens);
    // With the program's wiring: the web pane's page on the program's pictures and the desk,
    // its bars (address, favorites, elements, translation), the meeting and the lens, and what
    // the page asks of the show; the last page again when the web is on air. The connections
    // go into `links`, which the root ends before its parts go.
    void wireWeb(ProgramWiring& program, const std::shared_ptr<AudioDesk>& desk, TranslationAssembly& translation, StatusLine& status,
                 Connections& links);
    // The source tabs over the scene list, the web, the decks and the media.
    void makeSourceTabs(ProgramState& state, ProgramWiring& program, SceneControl& scenes, MediaWiring& media);
    // The main menu, built anew on each language, layout or appearance change.
    void buildMenu(Commands& commands);

    // A new language: the window's own texts first, then the web pane's, the board's and the
    // source tabs' inside it.
    void languageChanged();

    // At quit: an open scene editor keeps its edits; later the source tabs' sessions, then the
    // web pane's pages, end.
    void saveOpenEditor();
    void closeSessions();

    // Null before they are made and once released.
    MainWindow* mainWindow() const { return mainWindow_.get(); }
    BoardHookup* boards() const { return boards_.get(); }
    WebSources* web() const { return web_.get(); }
    DeckDocuments* decks() const { return decks_.get(); }
    SourceTabsWiring* sourceTabs() const { return sourceTabs_.get(); }
    // The built window; null before the launch builds it.
    StudioWindow* studioWindow() const;
    QMenuBar* menuBar() const;
    // What the controllers may ask of the window (made with the root, so always there).
    MainView& view() const;

    // The root's teardown, in its one order: the board while the window and the program
    // stand, the window, then (after the slots) the tabs and the web. The decks go last, with
    // the assembly.
    void releaseBoards();
    void releaseMainWindow();
    void releaseSourceTabs();
    void releaseWeb();

private:
    // The web source's questions to the show and the web bar's actions, once the page is installed.
    void attachWebShow(const ProgramWiring& program);

    class WebShow;
    class WebButtons;
    class SlideDeck;
    class DeckSwitches;

    const ProgramState& state_;
    Connections links_;
    std::unique_ptr<DeckDocuments> decks_;
    std::unique_ptr<WebSources> web_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<BoardHookup> boards_;
    std::unique_ptr<SourceTabsWiring> sourceTabs_;
    std::unique_ptr<SlideDeck> slideDeck_;
    std::unique_ptr<WebShow> webShow_;
    std::unique_ptr<WebButtons> webButtons_;
    QPointer<QMenuBar> menuBar_;
};

} // namespace korvessa
