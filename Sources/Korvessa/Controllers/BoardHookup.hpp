#pragma once
// Connects the scenes board, the layout library, the stage board and the program output window
// to the studio: the board's callbacks that have operations today, the refresh from the
// program state's change notices, the slots' stage views and the output window's placement.
// The main window embeds the board with one call; the composition root owns this object.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Korvessa/Theme/AppAppearance.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Signal.hpp"
#include "Platform/LifetimeGuard.hpp"

#include <QPointer>
#include <QWidget>

namespace korvessa {

class BoardScenes;
class CameraSlots;
class ContainerBoard;
class FrameZoom;
class ProgramStage;
class LayoutHookup;
class LayoutLibrary;
class MainView;
class ProgramState;
class ProgramWiring;
class SceneBoardView;
class ScreenSlots;
class StageFill;
class SlideOutput;
class StageBoard;
struct LayoutPiece;
struct SourceViews;

class BoardHookup {
public:
    BoardHookup(ProgramState& state, ProgramWiring& program, CameraSlots& cameras, ScreenSlots& screens);
    ~BoardHookup();
    BoardHookup(const BoardHookup&) = delete;
    BoardHookup& operator=(const BoardHookup&) = delete;

    // Null once the main window has deleted it.
    ContainerBoard* board() const;
    StageBoard* stage() const { return stage_; }
    // Closing the scenes area (the main window's own operation).
    Signal<> onClose;
    // The slide deck's crop frame and its view, when a deck is open; it breathes while seen.
    class SlideDeck {
    public:
        virtual ~SlideDeck() = default;
        virtual std::optional<std::pair<FrameZoom*, QWidget*>> breathingFrame() = 0;
    };
    // Borrowed: it outlives this.
    void setSlideDeck(SlideDeck* deck) { slideDeck_ = deck; }
    // What the program asks of the stage board, the breathing frames and the scene commit (the
    // commit reaches the scene control once `connectScenes` ran); inert once this is gone.
    std::shared_ptr<ProgramStage> programStage();

    // Installs the callbacks and hooks; once, while the window is built.
    void wire();
    // The board's scene operations go through the scene control from then on; features this
    // build lacks answer in the window's status line.
    // The layout library and the source air strip join the built window.
    void connectScenes(BoardScenes& scenes, MainView& window, SceneBoardView& boardView);
    LayoutHookup& layouts() { return *layouts_; }
    // Puts the board in the window's side panel in the style of the window layout mode.
    void embed(SceneBoardView& view, AppLayoutMode mode);
    // The scene refresh: sizes, orientation, scenes, selection and the hint.
    void refresh();
    // The sources of every scene while the board is shown (they must capture).
    void addViews(SourceViews& views) const;
    void applyLanguage();
    // The studio's own windows a display capture leaves out.
    std::vector<std::uint32_t> ownWindows() const;
    // A camera or screen slot's stage view joins the stage board, or leaves it.
    void attachSlotStage(const StageFill& slot, QWidget* view);
    void detachSlotStage(const StageFill& slot);
    // Slots came or went: the scene columns list them again.
    void reloadSceneColumns();

private:
    class Stage;
    class BoardAnswers;
    class StageFits;
    void ensureStage();
    void configureStage(const std::vector<LayoutPiece>& pieces, double aspect, bool showsSlide);
    void placeHost(int width, int height);

    ProgramState& state_;
    ProgramWiring& program_;
    CameraSlots& cameras_;
    ScreenSlots& screens_;
    // The main window's panel takes the board into its widget tree; it may delete it first.
    QPointer<ContainerBoard> board_;
    StageBoard* stage_ = nullptr;
    // What the stage board asks of the program; outlives the stage board.
    std::unique_ptr<StageFits> stageFits_;
    SlideDeck* slideDeck_ = nullptr;
    BoardScenes* scenes_ = nullptr;
    MainView* view_ = nullptr;
    // Views of sources that have no stage view of their own yet (declared first: they outlive
    // the output window, which lets them go when it closes).
    std::vector<std::unique_ptr<QWidget>> ownViews_;
    std::unique_ptr<SlideOutput> output_;
    Connection observer_;
    NotificationObserver settingWatch_;
    NotificationObserver peopleWatch_;
    std::unique_ptr<LayoutHookup> layouts_;
    LifetimeGuard lifetime_;
    // Answers the board's questions; outlives the board, which this deletes first.
    std::unique_ptr<BoardAnswers> answers_;
    // The board's requests this answers; they end with this.
    Connections boardLinks_;
    // The layout library's notices to the scene control and the window.
    Connections layoutLinks_;
};

} // namespace korvessa
