/*
 * Connects the scene control to the studio window. The constructor answers the scene control's
 * hooks, install() publishes the scene list and the editor to the program and builds the first
 * menu, and connectBoard() and useGraphicsDesk() join the board and the graphics desk when they
 * exist. Requests from the menu, the board, the catalog and the remote end in calls on scenes_,
 * after a dialog where the operator has to decide. The small adapter classes handed to other parts
 * can outlive the wiring, so they carry a lifetime token and test it before they touch their
 * reference back.
 */
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/StudioKit/QtText.hpp"
#include "Korvessa/StudioKit/StartFolders.hpp"
#include "KorvessaCore/Captions/ApertiumPair.hpp"
#include "KorvessaCore/Captions/LiveCaptions.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Board/EditorCanvas.hpp"
#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "Korvessa/LayoutCatalogPanel/LayoutCatalogPanel.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/SceneControl/ScenesMenu.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QVBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QWidget>

namespace korvessa {

// The scene list as the outputs and the graphics see it; inert once the wiring is gone.
class SceneControlWiring::ControlScenes final : public ProgramScenes {
public:
    ControlScenes(SceneControlWiring& wiring, LifetimeGuard::Token alive) : wiring_(wiring), alive_(std::move(alive)) {}

    std::vector<std::string> sceneIDs() override { return alive_ ? wiring_.state_.sceneIDs() : std::vector<std::string> {}; }
    std::string activeScene() override { return alive_ ? wiring_.state_.activeSetID : std::string(); }
    // None when the wiring is gone or when the active id matches no scene in the list, as with an
    // empty list.
    std::optional<std::string> sceneTitle() override {
        if (!alive_) return std::nullopt;
        // As the scene list shows it: an unnamed or "Set N" scene is "Scene N" at its place.
        const auto& sets = wiring_.state_.containerSets;
        for (std::size_t i = 0; i < sets.size(); ++i)
            if (sets[i].id == wiring_.state_.activeSetID) return ContainerSets::title(sets[i], static_cast<int>(i));
        return std::nullopt;
    }
    // No box is named here, so the choice of a selected box is left to the scene control.
    void useScene(const std::string& id) override {
        if (alive_) wiring_.scenes_.useContainerSet(id);
    }
    void rebuildLayoutMenu() override {
        if (alive_) wiring_.rebuildLayoutMenu();
    }

private:
    SceneControlWiring& wiring_;
    LifetimeGuard::Token alive_;
};

// The board and the library as the program and the outputs reach them; inert once the wiring is gone.
class SceneControlWiring::ControlEditor final : public ProgramEditor {
public:
    ControlEditor(SceneControlWiring& wiring, LifetimeGuard::Token alive) : wiring_(wiring), alive_(std::move(alive)) {}

    // The board follows through the one refresh the studio installed, which knows vertical
    // editing.
    void selectContainer(const std::string&) override {
        // The id is ignored on purpose: the wiring's own refresh reads the selection from the
        // program wiring, so the selection must be set there before this call.
        if (alive_ && wiring_.scenes_.hooks.refreshContainerBoard) wiring_.scenes_.hooks.refreshContainerBoard();
    }
    void outputsBusy(bool busy) override {
        if (alive_) wiring_.outputsBusy(busy);
    }

private:
    SceneControlWiring& wiring_;
    LifetimeGuard::Token alive_;
};

// The audio desk's buses as the remote's commands reach them.
class SceneControlWiring::ControlMixer final : public CommandMixer {
public:
    ControlMixer(SceneControlWiring& wiring, LifetimeGuard::Token alive) : wiring_(wiring), alive_(std::move(alive)) {}

    // The desk is held weakly. Locking it into a local keeps it alive while the bus is read, and a
    // desk that is gone gives a default AudioBusControl instead of an error. The bus index is used
    // directly as the position in busControls(), so that list must keep an entry for each bus in
    // index order.
    AudioBusControl control(KorvessaAudioBus bus) override {
        auto desk = alive_ ? wiring_.audioDesk_.lock() : nullptr;
        return desk ? desk->busControls()[static_cast<std::size_t>(bus.index())] : AudioBusControl {};
    }
    void set(KorvessaAudioBus bus, std::optional<bool> muted, std::optional<float> volume) override {
        if (auto desk = alive_ ? wiring_.audioDesk_.lock() : nullptr) desk->setBus(bus, muted, volume);
    }
    void refresh() override {
        if (alive_) wiring_.shell_->refreshAudioMixerUI();
    }
    std::vector<KorvessaAudioBus> sourceBuses() override {
        return alive_ ? wiring_.shell_->sourceBuses() : std::vector<KorvessaAudioBus> {};
    }

private:
    SceneControlWiring& wiring_;
    LifetimeGuard::Token alive_;
};

// The studio window as the remote raises and minimizes it.
class SceneControlWiring::ControlWindow final : public CommandWindow {
public:
    ControlWindow(SceneControlWiring& wiring, LifetimeGuard::Token alive) : wiring_(wiring), alive_(std::move(alive)) {}

    void bringToFront() override {
        if (QWidget* window = shown()) {
            // Clears the minimized bit alone, so a maximized or full screen window comes back in
            // that state. show() by itself would leave a minimized window minimized.
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            // raise() changes the stacking order only; keyboard focus has to be requested
            // separately, and the window system may decline it.
            window->activateWindow();
        }
    }
    void minimize() override {
        if (QWidget* window = shown()) window->showMinimized();
    }

private:
    // Null when the wiring is gone or the shell has no window, so both callers test the result
    // before using it.
    QWidget* shown() const { return alive_ ? wiring_.shell_->window() : nullptr; }
    SceneControlWiring& wiring_;
    LifetimeGuard::Token alive_;
};

// Whether the program is drawn and whether the operator lets a scene go.
class SceneControlWiring::SceneAnswers final : public SceneControl::Questions {
public:
    // Needs no lifetime token: the wiring owns this object in answers_ and lends it to its own
    // scene control as a plain pointer.
    explicit SceneAnswers(SceneControlWiring& wiring) : wiring_(wiring) {}
    bool compositorLive() override {
        // There may be no compositor at all; that counts as not live.
        ShowCompositor* compositor = wiring_.program_.compositor();
        return compositor && compositor->isLive();
    }
    bool confirmDelete(const std::string& title) override { return wiring_.confirmDelete(title); }

private:
    SceneControlWiring& wiring_;
};

// The scenes board's previews, for the phone's scene thumbnails.
class SceneControlWiring::BoardPreviews final : public CommandPreviews {
public:
    // The command providers share ownership of this object, so it can outlive the board. The
    // QPointer turns null when the board is destroyed, and picture() then returns none, as it does
    // while the board has no answerer of its own.
    explicit BoardPreviews(ContainerBoard& board) : board_(&board) {}
    std::optional<SourcePicture> picture(const StageFill& fill) override {
        return board_ && board_->questions ? board_->questions->sourcePreview(fill) : std::nullopt;
    }

private:
    QPointer<ContainerBoard> board_;
};

// The outputs and the audio desk arrive as shared pointers but are kept weakly, so the caller has
// to keep them alive; each use locks them again and copes with their absence. SceneAnswers
// receives *this while the wiring is still being built, which works because its constructor stores
// the reference and calls nothing on it.
SceneControlWiring::SceneControlWiring(ProgramState& state, ProgramWiring& program, std::shared_ptr<OutputControl> outputs,
                                       std::shared_ptr<AudioDesk> audioDesk, ShowGraphicsStore* graphics, std::unique_ptr<Shell> shell)
    : state_(state), program_(program), outputs_(outputs), audioDesk_(audioDesk), graphics_(graphics), shell_(std::move(shell)),
      answers_(std::make_unique<SceneAnswers>(*this)), scenes_(state, program, graphics), commands_(state, program, scenes_, graphics) {
    auto& hooks = scenes_.hooks;
    // Read once, here: the scene control keeps this pointer, so the shell's status line has to
    // exist before the wiring is made if scene messages are to appear. It may be null.
    hooks.status = shell_->status();
    sceneLinks_ += hooks.rebuildLayoutMenu.connect([this] { rebuildLayoutMenu(); });
    hooks.questions = answers_.get();
    // Kept in its own member and not in sceneLinks_, because refreshBoardWith() later puts another
    // refresh in its place while the other links stay.
    boardRefresh_ = hooks.refreshContainerBoard.connect([this] { refreshContainerBoard(); });
    sceneLinks_ += hooks.offerContainer.connect([this](const StageFill& fill, const std::vector<SceneControl::Holder>& holders) {
        offerContainer(fill, holders);
    });

    // The mixer and the window can be answered from the start. The previews need a board and are
    // added in connectBoard().
    CommandProviders& commands = commands_.providers();
    commands.mixer = std::make_shared<ControlMixer>(*this, lifetime_.token());
    commands.window = std::make_shared<ControlWindow>(*this, lifetime_.token());
}

SceneControlWiring::~SceneControlWiring() {
    // Ended first, so adapters still held by the providers or a menu turn inert before the members
    // they reach through the wiring are destroyed.
    lifetime_.end();
    // The desk is not owned here and its change handler captures this, so the link must not
    // survive the wiring.
    deskChanged_.disconnect();
}

// Call once the program's providers may be replaced: this puts the scene list and the editor into
// them. The menu comes last because its entries are copied from the scene list that ensureSets()
// has just dealt with.
void SceneControlWiring::install() {
    const LifetimeGuard::Token alive = lifetime_.token();
    program_.providers().scenes = std::make_shared<ControlScenes>(*this, alive);
    program_.providers().editor = std::make_shared<ControlEditor>(*this, alive);
    scenes_.ensureSets();
    rebuildLayoutMenu();
}

// The scenes, and the outputs' replay, teleprompter and away screen when the outputs are in the
// build. Each does nothing once its part is gone.
class SceneControlWiring::MenuActions final : public ScenesMenuActions {
public:
    // hasOutputs records whether the outputs existed when the menu was built and decides which
    // items are offered. The actions lock the weak pointer again, so an item picked after the
    // outputs have gone does nothing.
    MenuActions(SceneControlWiring& wiring, LifetimeGuard::Token alive, std::weak_ptr<OutputControl> outputs, bool hasOutputs)
        : wiring_(wiring), alive_(std::move(alive)), outputs_(std::move(outputs)), hasOutputs_(hasOutputs) {}
    // An item without a case here is not offered, so a new Item needs its own case before it can
    // appear in the menu.
    bool offers(Item item) const override {
        switch (item) {
        case Item::selectScene: return true;
        case Item::openGraphics: return alive_ && wiring_.board_;
        case Item::saveReplay:
        case Item::toggleTeleprompter:
        case Item::toggleAway: return hasOutputs_;
        case Item::toggleCaptions:
        case Item::pickCaptionLanguage:
        // The provider is used without a null check, so a captions provider has to be in place
        // before a menu is built; one that cannot work reports that through available().
        case Item::pickCaptionScreen: return alive_ && wiring_.program_.providers().captions->available();
        default: return false;
        }
    }
    void toggleCaptions() override {
        if (alive_) wiring_.program_.providers().captions->toggle();
    }
    void pickCaptionLanguage(const std::string& identifier) override {
        if (alive_) wiring_.program_.providers().captions->pickLanguage(identifier);
    }
    void pickCaptionScreen(const std::string& entry) override {
        if (alive_) wiring_.program_.providers().captions->flipScreen(entry);
    }
    void openGraphics() override {
        if (alive_ && wiring_.board_) wiring_.board_->openGraphics();
    }
    void selectScene(const std::string& id) override {
        if (alive_) wiring_.scenes_.useContainerSet(id);
    }
    void saveReplay() override {
        if (auto o = outputs_.lock()) o->saveReplay();
    }
    void toggleTeleprompter() override {
        if (auto o = outputs_.lock()) o->toggleTeleprompter();
    }
    void toggleAway() override {
        if (auto o = outputs_.lock()) o->toggleAway();
        // The menu holds a snapshot of isAway(), so it is rebuilt after the toggle; rebuilt before
        // it, the menu would show the old state.
        if (alive_) wiring_.rebuildLayoutMenu();
    }

private:
    SceneControlWiring& wiring_;
    LifetimeGuard::Token alive_;
    std::weak_ptr<OutputControl> outputs_;
    bool hasOutputs_;
};

// Builds the whole menu from a model filled here and now. Nothing in the model follows later
// changes, so whoever changes a scene, the away screen or the captions has to trigger another
// rebuild. Without a menu bar there is nothing to do.
void SceneControlWiring::rebuildLayoutMenu() {
    QMenuBar* bar = shell_->menuBar();
    if (!bar) return;
    ScenesMenuModel model;
    for (std::size_t i = 0; i < state_.containerSets.size(); ++i)
        model.scenes.push_back({state_.containerSets[i].id, ContainerSets::title(state_.containerSets[i], static_cast<int>(i))});
    model.activeID = state_.activeSetID;
    // A missing setting reads as 0.
    model.replaySeconds = UserDefaults::standard().doubleValue("korvessa.replay.seconds", 0);
    auto out = outputs_.lock();
    // Outputs that are gone count as not away.
    model.away = out && out->isAway();
    const UserDefaults& defaults = UserDefaults::standard();
    ProgramCaptions& captions = *program_.providers().captions;
    model.captionsOn = captions.captionsOn();
    model.captionLanguage = LiveCaptions::language(defaults);
    model.captionScreen = LiveCaptions::screen(defaults);
    model.translations = LiveCaptions::translations(defaults);
    // On-screen translations need a translator on this machine.
    model.screenTranslation = captions.available() && !ApertiumPair::installedPairs().empty();

    // The weak pointer goes to the actions together with the result of this one lock, so the
    // offered items match the outputs as they were when the model was filled.
    ScenesMenu::rebuild(bar, model, std::make_shared<MenuActions>(*this, lifetime_.token(), outputs_, static_cast<bool>(out)));
}

// Locks or frees what must not change while the outputs run. The shell may have no layout library,
// in which case only the output menus and the Scenes menu are updated.
void SceneControlWiring::outputsBusy(bool busy) {
    program_.lockOutputMenus(busy);
    if (LayoutLibrary* library = shell_->layoutLibrary()) {
        library->recording = busy;
        library->shapes()->setEnabled(!busy);
        library->updateTools();
        // A hidden library gets the flags but is not reloaded from here.
        if (library->isVisible()) {
            // A height below 2 counts as 1, which rules out division by zero: 1920 by 1080 gives
            // about 1.78, while 1920 by 0 gives 1920. The double operand also prevents an integer
            // division, which would turn 1.78 into 1.
            const double aspect = state_.outputWidth / (state_.outputHeight < 2 ? 1.0 : double(state_.outputHeight));
            library->reload(program_.showLayout().id, std::nullopt, aspect);
        }
    }
    rebuildLayoutMenu();
}

// Can be called again with another board: the pointer, the previews and the links all move to the
// new one.
void SceneControlWiring::connectBoard(ContainerBoard& board) {
    board_ = &board;
    // The phone's scene thumbnails take the pictures the board's previews take.
    commands_.providers().previews = std::make_shared<BoardPreviews>(board);
    // Dropped before the new links are made; otherwise connecting the same board twice would run
    // each handler twice, and one click would add two boxes.
    boardLinks_.clear();
    boardLinks_ += board.onBoxes.connect([this](const std::string& setID, const std::vector<ShowContainer>& boxes,
                                                const std::string& selected, bool save) {
        scenes_.editSetBoxes(setID, boxes, selected, save);
        // The active scene's unsaved edits (the large editor's steps) reach the program at once.
        if (!save && setID == state_.activeSetID) scenes_.commitContainers(false);
    });
    boardLinks_ += board.onChoose.connect([this](const std::string& setID, const std::string& boxID) { scenes_.useContainerSet(setID, boxID); });
    boardLinks_ += board.onSelectSet.connect([this](const std::string& setID) { scenes_.useContainerSet(setID); });
    boardLinks_ += board.onAdd.connect([this](const std::string& setID) {
        // addContainer() knows only the active scene, so a request from another scene has to
        // switch first, or the box would land in the wrong one.
        if (setID != state_.activeSetID) scenes_.useContainerSet(setID);
        scenes_.addContainer();
    });
    boardLinks_ += board.onRemove.connect([this](const std::string& setID) {
        // Unlike adding, a remove request from a scene that is not active only brings that scene
        // up. A box goes only when the request comes from the scene already active.
        if (setID != state_.activeSetID) scenes_.useContainerSet(setID);
        else scenes_.removeContainer();
    });
    boardLinks_ += board.onNewSet.connect([this] { newContainerSet(); });
    boardLinks_ += board.onEditSet.connect([this] { editContainerSet(); });
    boardLinks_ += board.onDuplicateSet.connect([this] { scenes_.duplicateContainerSet(); });
    boardLinks_ += board.onDeleteSet.connect([this] { scenes_.deleteContainerSet(); });
    boardLinks_ += board.onAnalyze.connect([this] { scenes_.analyzeOpenSources(); });
    boardLinks_ += board.onCatalog.connect([this] { showLayoutCatalog(); });
    boardLinks_ += board.onEditorMade.connect([this](EditorCanvas& editor) { attachEditor(editor); });
    // Copying to every scene works on the horizontal arrangement only.
    boardLinks_ += board.onApplyAll.connect([this](const std::string& id, bool isBox) {
        if (!program_.editingVertical()) scenes_.applyToAllScenes(id, isBox);
    });
    refreshContainerBoard();
    // The Scenes menu's Graphics item opens the board's editor from now on.
    rebuildLayoutMenu();
}

// Gathered afresh on each call, so the catalog works with the cameras, screens and page elements
// in use at that moment. The slot order is kept because layouts are filled from these lists.
CatalogSources SceneControlWiring::catalogSources() const {
    CatalogSources sources;
    sources.cameras = program_.providers().captureSlots->cameraOrder();
    sources.screens = program_.providers().captureSlots->screenOrder();
    // StageFill::screenName is a replaceable function and may be unset, hence the test before the
    // call. Without it no screen is marked as an app screen, though all of them stay in the
    // screens list.
    for (const std::string& id : sources.screens)
        if (StageFill::screenName && StageFill::screenName(id)) sources.appScreens.insert(id);
    // The picked page elements, in slot order.
    for (const WebElementRecord& record : SourceSlotStore::loadElements()) sources.elements.push_back(record.id);
    return sources;
}

// What the graphics desk asks of the scenes and of the operator; nothing once the wiring is gone.
class SceneControlWiring::DeskAnswers final : public GraphicsDesk::Scenes, public graphicseditor::GraphicsDesk::Files {
public:
    // One object answers both of the desk's interfaces, the scene questions and the file picker,
    // so a single token covers both.
    DeskAnswers(SceneControlWiring& wiring, LifetimeGuard::Token alive) : wiring_(wiring), alive_(std::move(alive)) {}

    std::vector<std::string> allSetIDs() const override {
        std::vector<std::string> ids;
        if (alive_)
            for (const ContainerSet& set : wiring_.state_.containerSets) ids.push_back(set.id);
        return ids;
    }
    std::vector<std::pair<std::string, std::string>> sceneTitles() const override {
        std::vector<std::pair<std::string, std::string>> titles;
        if (!alive_) return titles;
        for (std::size_t i = 0; i < wiring_.state_.containerSets.size(); ++i)
            titles.emplace_back(wiring_.state_.containerSets[i].id, wiring_.scenes_.displayTitle(static_cast<int>(i)));
        return titles;
    }
    // None means that the operator cancelled or the wiring is gone; callers cannot tell the two
    // apart.
    std::optional<std::filesystem::path> pickFile(graphicseditor::GraphicsDesk::FileKind kind) override {
        if (!alive_) return std::nullopt;
        using FileKind = graphicseditor::GraphicsDesk::FileKind;
        // Shaders and transitions share the file filter and the start folder; only the dialog's
        // message differs.
        const bool shader = kind == FileKind::shader || kind == FileKind::transition;
        const QString filter = kind == FileKind::picture ? QStringLiteral("*.png *.jpg *.jpeg *.heic *.tif *.tiff *.gif *.webp *.mov *.mp4 *.m4v")
                               : kind == FileKind::logo  ? QStringLiteral("*.png *.jpg *.jpeg *.gif *.webp")
                               : kind == FileKind::sound ? QStringLiteral("*.wav *.mp3 *.m4a *.aac *.aif *.aiff *.flac *.ogg")
                               : shader                  ? QStringLiteral("*.glsl *.frag *.txt")
                                                         : QStringLiteral("*.mov *.mp4 *.m4v");
        // Over the window it was asked from (the large editor), so that window stays in front.
        QWidget* over = QApplication::activeWindow() ? QApplication::activeWindow() : wiring_.shell_->window();
        // The final branch catches every kind not named before it and treats it as video, here as
        // in the filter above.
        const auto start = kind == FileKind::picture || kind == FileKind::logo ? StartFolders::Kind::pictures
                           : kind == FileKind::sound ? StartFolders::Kind::music
                           : shader                  ? StartFolders::Kind::documents
                                                     : StartFolders::Kind::videos;
        // A shader's dialog says what the file must define.
        const char* message = kind == FileKind::shader ? "shader.hint" : kind == FileKind::transition ? "transition.hint" : "common.choose";
        const QString file = QFileDialog::getOpenFileName(over, qs(L10n::t(message)), StartFolders::of(start), filter);
        if (file.isEmpty()) return std::nullopt;
        return std::filesystem::path(file.toStdString());
    }

private:
    SceneControlWiring& wiring_;
    LifetimeGuard::Token alive_;
};

// The desk is borrowed. Call this before the board makes an editor: attachEditor() does nothing
// while no desk is set, and it runs once per editor made.
void SceneControlWiring::useGraphicsDesk(graphicseditor::GraphicsDesk& desk) {
    desk_ = &desk;
    const LifetimeGuard::Token alive = lifetime_.token();
    const auto answers = std::make_shared<DeskAnswers>(*this, alive);
    desk_->scenes = answers;
    desk_->files = answers;
    // A package or loop-video change of the edited scene takes effect on air at once.
    deskChanged_ = desk_->onChanged.connect([this] {
        // A build without a graphics store has no playback to bring in line.
        if (!graphics_) return;
        graphics_->syncPlayback(state_.activeSetID, scenes_.live());
    });
}

// The canvas size is taken from the output at this moment and set before the editor is attached,
// so the editor starts with a desk that already has the right size.
void SceneControlWiring::attachEditor(EditorCanvas& editor) {
    if (!graphics_ || !desk_) return;
    desk_->canvasSize = Size {static_cast<double>(state_.outputWidth), static_cast<double>(state_.outputHeight)};
    editor.attachGraphics(desk_, graphics_);
}

void SceneControlWiring::showLayoutCatalog() {
    // The panel is made on first use and kept. Its link is made in the same branch, so opening the
    // catalog again does not connect a second handler and apply a layout twice.
    if (!catalog_) {
        catalog_ = std::make_unique<LayoutCatalogPanel>();
        catalogUse_ = catalog_->onUse.connect([this](const CatalogLayout& layout, bool newScene) { useCatalogLayout(layout, newScene); });
    }
    const double aspect = state_.outputWidth / (state_.outputHeight < 1 ? 1.0 : double(state_.outputHeight));
    catalog_->present(shell_->window(), aspect, catalogSources());
}

// Puts a catalog layout on stage, either as a new scene or in place of all boxes of the active
// one. The aspect and the sources are read again here, since both may have changed while the
// catalog was open.
void SceneControlWiring::useCatalogLayout(const CatalogLayout& layout, bool newScene) {
    const double aspect = state_.outputWidth / (state_.outputHeight < 1 ? 1.0 : double(state_.outputHeight));
    std::vector<ShowContainer> boxes = LayoutCatalog::containers(layout, aspect, catalogSources());
    // Leaves the scene, the favorites and the status line as they were.
    if (boxes.empty()) return;
    const auto index = static_cast<std::size_t>(AppLanguage::current().index());
    // Falls back in two steps: with two names and language index 5 the first name is used, and
    // with no names at all the layout's id.
    const std::string name = layout.names.empty() ? layout.id : index < layout.names.size() ? layout.names[index] : layout.names.front();
    if (newScene) {
        scenes_.createScene(name, boxes);
    } else {
        scenes_.ensureSets();
        // Must come before the move on the next line, which leaves boxes without a front element
        // to read.
        program_.selectedContainerID = boxes.front().id;
        program_.containers() = std::move(boxes);
        // Passing true saves the change, unlike the editor's unsaved steps, which are committed
        // with false.
        scenes_.commitContainers(true);
    }
    LayoutFavorites::noteUsed(layout.id);
    if (StatusLine* status = shell_->status()) status->showStatusText(StatusText::of("layouts.status", {FormatArg(name)}));
}

std::optional<int> SceneControlWiring::sourceTabOf(const StageFill& fill) {
    SceneControl::TabQuestions* tabs = scenes_.hooks.tabs;
    return tabs ? tabs->tabKindIndex(fill) : std::nullopt;
}

// Takes over the member that held the link to refreshContainerBoard(), so requests through the
// hook run the given refresh. Direct calls to refreshContainerBoard(), such as the one in
// connectBoard(), still run the version below.
void SceneControlWiring::refreshBoardWith(std::function<void()> refresh) {
    boardRefresh_ = scenes_.hooks.refreshContainerBoard.connect(std::move(refresh));
}

void SceneControlWiring::refreshContainerBoard() {
    if (!board_) return;
    ContainerBoard& board = *board_;
    // A copy, because the active scene's boxes are swapped for the working ones below and the
    // stored list must not change through a mere refresh.
    std::vector<ContainerSet> sets = state_.containerSets;
    // The active scene shows its working copy.
    for (ContainerSet& set : sets)
        if (set.id == state_.activeSetID) set.containers = program_.containers();
    board.setCanvasSize(Size {static_cast<double>(state_.outputWidth), static_cast<double>(state_.outputHeight)});
    board.aspect = state_.outputWidth / (state_.outputHeight < 2 ? 1.0 : state_.outputHeight);
    board.selectedID = program_.selectedContainerID;
    board.setSets(std::move(sets));
    board.setActiveSetID(state_.activeSetID);
}

// Asks for a name and, if wanted, the plan of an opening or closing video scene, then creates the
// scene. Cancelling creates nothing, but the scene list has already been ensured and the active
// scene stored by then.
void SceneControlWiring::newContainerSet() {
    scenes_.ensureSets();
    program_.storeActiveSet();
    QDialog dialog(shell_->window());
    dialog.setWindowTitle(qs(L10n::t("scenes.new.title")));
    auto* layout = new QVBoxLayout(&dialog);
    auto* body = new QLabel(qs(L10n::t("scenes.new.body")));
    body->setWordWrap(true);
    layout->addWidget(body);
    // The offered number is the scene count plus one, so with three scenes it is 4.
    auto* name = new QLineEdit(qs(L10n::t("scenes.numbered", static_cast<int>(state_.containerSets.size()) + 1)));
    // The numbered name is an offer: what the user types replaces it.
    name->selectAll();
    auto* package = new QCheckBox(qs(L10n::t("scenes.new.package")));
    auto* role = new QComboBox;
    role->addItem(qs(L10n::t("scenes.package.role.opening")));
    role->addItem(qs(L10n::t("scenes.package.role.closing")));
    auto* end = new QComboBox;
    const QString after = qs(L10n::t("scenes.package.after")) + QStringLiteral(": ");
    // Each entry carries two strings, the kind of end and a scene id, which are read back after
    // the dialog. The choice therefore never depends on the translated text or on the row.
    end->addItem(after + qs(L10n::t("scenes.package.next")), QStringList {"next", ""});
    for (std::size_t i = 0; i < state_.containerSets.size(); ++i) {
        const ContainerSet& set = state_.containerSets[i];
        // Scenes that are themselves opening or closing videos are not offered as the next one.
        if (graphics_ && graphics_->graphics(set.id).package) continue;
        // The position i also counts the skipped scenes, so a title numbered by its place matches
        // the one in the scene list.
        end->addItem(after + qs(ContainerSets::title(set, static_cast<int>(i))), QStringList {"next", qs(set.id)});
    }
    end->addItem(after + qs(L10n::t("scenes.package.hold")), QStringList {"hold", ""});
    // Both lists apply to package scenes only and stay disabled until the box is ticked.
    role->setEnabled(false);
    end->setEnabled(false);
    QObject::connect(package, &QCheckBox::toggled, role, &QWidget::setEnabled);
    QObject::connect(package, &QCheckBox::toggled, end, &QWidget::setEnabled);
    // The order here is the order from top to bottom in the dialog.
    for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(package), static_cast<QWidget*>(role), static_cast<QWidget*>(end)})
        layout->addWidget(w);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(qs(L10n::t("common.create")), QDialogButtonBox::AcceptRole);
    buttons->addButton(qs(L10n::t("common.cancel")), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList pair = end->currentData().toStringList();
    // A disabled list still reports its current entry, so the tick box decides whether there is a
    // plan. The size and the first string are checked before they are used.
    if (package->isChecked() && pair.size() == 2 && (pair[0] == "next" || pair[0] == "hold")) {
        SceneControl::PackagePlan plan;
        plan.end = pair[0] == "hold" ? ShowPackageEnd::hold : ShowPackageEnd::next;
        plan.nextSetID = pair[1].toStdString();
        plan.role = role->currentIndex() == 1 ? ShowPackageRole::closing : ShowPackageRole::opening;
        // An empty list and no list mean different things to createScene(): the empty one makes a
        // package scene without boxes, while the call in the other branch gets one default box.
        scenes_.createScene(name->text().toStdString(), std::vector<ShowContainer> {}, plan);
    } else {
        scenes_.createScene(name->text().toStdString());
    }
}

void SceneControlWiring::editContainerSet() {
    const int position = scenes_.activePosition();
    if (position < 0) return;
    const ContainerSet& set = state_.containerSets[static_cast<std::size_t>(position)];
    // Copied before the dialog opens. Its event loop can let other commands add, remove or move
    // scenes, after which the reference and the position may no longer fit; the id still names the
    // scene the operator chose.
    const std::string id = set.id;
    QDialog dialog(shell_->window());
    dialog.setWindowTitle(qs(L10n::t("scenes.rename.title")));
    auto* layout = new QVBoxLayout(&dialog);
    auto* name = new QLineEdit(qs(set.title));
    // The field holds the stored title, which may be empty; the placeholder then shows the name
    // the scene goes by in the list.
    name->setPlaceholderText(qs(ContainerSets::title(set, position)));
    layout->addWidget(name);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(qs(L10n::t("common.save")), QDialogButtonBox::AcceptRole);
    buttons->addButton(qs(L10n::t("common.cancel")), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() == QDialog::Accepted) scenes_.renameScene(id, name->text().toStdString());
}

// Blocks in a nested event loop until the operator answers. Only a click on the delete button
// gives true; cancelling or closing the box gives false.
bool SceneControlWiring::confirmDelete(const std::string& title) {
    QMessageBox box(shell_->window());
    box.setIcon(QMessageBox::Warning);
    box.setText(qs(L10n::t("scenes.delete.title", title)));
    box.setInformativeText(qs(L10n::t("scenes.delete.body")));
    QPushButton* remove = box.addButton(qs(L10n::t("common.delete")), QMessageBox::DestructiveRole);
    box.addButton(qs(L10n::t("common.cancel")), QMessageBox::RejectRole);
    box.exec();
    // Compares the button itself, because the value exec() returns for custom buttons does not say
    // which one was clicked.
    return box.clickedButton() == remove;
}

void SceneControlWiring::offerContainer(const StageFill& fill, const std::vector<SceneControl::Holder>& holders) {
    QMessageBox box(shell_->window());
    box.setIcon(QMessageBox::Information);
    box.setText(qs(L10n::t("source.missing.title", fill.localizedTitle())));
    box.setInformativeText(qs(L10n::t(holders.empty() ? "source.missing.empty" : "source.missing.pick", fill.localizedTitle())));
    // Built before the box opens and kept until the end, since the chosen answer is looked up in
    // this list by position.
    const auto offered = TabPlacement::offerButtons(holders, state_.containerSets, program_.editBoxes(), program_.selectedContainerID);
    std::vector<QAbstractButton*> buttons;
    for (const TabPlacement::OfferButton& offer : offered)
        buttons.push_back(box.addButton(qs(offer.text), offer.answer == TabPlacement::OfferButton::Answer::cancel
                                                            ? QMessageBox::RejectRole
                                                            : QMessageBox::ActionRole));
    box.exec();
    // The buttons were added in the order of the offers, so a button's index is its offer's index.
    // The message box may arrange them differently on screen by role, which is why the pointer is
    // searched for. Closing the box without a listed button ends here.
    const auto clicked = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    if (clicked == buttons.end()) return;
    const TabPlacement::OfferButton& answer = offered[static_cast<std::size_t>(clicked - buttons.begin())];
    switch (answer.answer) {
    // An offer of this kind has to carry a holder, as it is dereferenced without a test.
    case TabPlacement::OfferButton::Answer::holder: return scenes_.useHolder(fill, *answer.holder);
    case TabPlacement::OfferButton::Answer::addTo:
        // Asked after the dialog, because the boxes or the selection may have changed while it was
        // open. Without any box the answer has no effect.
        if (const auto index = scenes_.selectedEditIndex()) scenes_.bringToAir(fill, *index);
        return;
    case TabPlacement::OfferButton::Answer::newBox: return scenes_.addInNewBox(fill);
    case TabPlacement::OfferButton::Answer::cancel: return;
    }
}

} // namespace korvessa
