#pragma once
// Scene control as the composition root installs it: the scene list operations behind the
// program's scene hooks, the outputs' scene hooks, the Scenes menu, the scene questions the
// operator answers, and the remote and Stream Deck commands on the studio's outputs and mixer.
// The root makes one at launch and calls `install()` once the program and outputs exist.
// Main thread.

#include "Korvessa/Controllers/BoardScenes.hpp"
#include "Korvessa/SceneControl/SceneControl.hpp"
#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "KorvessaCore/Layouts/LayoutCatalog.hpp"
#include "Platform/Signal.hpp"
#include "Platform/LifetimeGuard.hpp"

#include <QPointer>

#include <functional>
#include <memory>

class QMenuBar;
class QWidget;

namespace korvessa {

class AudioDesk;
class ContainerBoard;
class EditorCanvas;
class LayoutCatalogPanel;
class LayoutLibrary;
namespace graphicseditor {
class GraphicsDesk;
}
class OutputControl;
class ProgramState;
class ProgramWiring;
class ShowGraphicsStore;

class SceneControlWiring final : public BoardScenes {
public:
    // What the scene control asks of the studio's shell; each may answer null while it has none.
    class Shell {
    public:
        virtual ~Shell() = default;
        virtual QMenuBar* menuBar() = 0;
        virtual QWidget* window() = 0;
        // The operator's status line; none says nothing.
        virtual StatusLine* status() = 0;
        virtual void refreshAudioMixerUI() = 0;
        virtual std::vector<KorvessaAudioBus> sourceBuses() = 0;
        // The camera layout library, once the window has one.
        virtual LayoutLibrary* layoutLibrary() = 0;
    };

    SceneControlWiring(ProgramState& state, ProgramWiring& program, std::shared_ptr<OutputControl> outputs,
                       std::shared_ptr<AudioDesk> audioDesk, ShowGraphicsStore* graphics, std::unique_ptr<Shell> shell);
    ~SceneControlWiring() override;
    SceneControlWiring(const SceneControlWiring&) = delete;
    SceneControlWiring& operator=(const SceneControlWiring&) = delete;

    // Fills the program's scene hooks and installs the scenes and editor providers the outputs
    // share.
    void install();
    // Rebuilds the Scenes menu from the scene list (also after the menu bar was built again).
    void rebuildLayoutMenu() override;
    // While an output runs the output's menus, the layout library's shapes and edits and the
    // shape notes stay as they are; the library and the Scenes menu show the state.
    void outputsBusy(bool busy);

    // Connects the scenes board's requests to the scene control and keeps it in step with the
    // scene list; the board must outlive this or be connected again.
    void connectBoard(ContainerBoard& board) override;
    void refreshContainerBoard();
    std::optional<int> sourceTabOf(const StageFill& fill) override;
    void ensureSets() override { scenes_.ensureSets(); }
    void commitContainers(bool save) override { scenes_.commitContainers(save); }
    void refreshBoardWith(std::function<void()> refresh) override;
    // The board's scene dialogs: a new scene (optionally an opening or closing video scene) and
    // renaming the active scene.
    void newContainerSet();
    void editContainerSet();

    // The layout catalog over the main window; a layout taken there becomes a new scene or the
    // active scene's boxes.
    void showLayoutCatalog();
    void useCatalogLayout(const CatalogLayout& layout, bool newScene);
    // The cameras and displays open now.
    CatalogSources catalogSources() const;
    LayoutCatalogPanel* catalogPanel() const { return catalog_.get(); }
    // Gives the large editor the desk over the studio's graphics store (none without a store).
    // The one graphics desk (the composition root's) that the scene editor edits graphics through.
    void useGraphicsDesk(graphicseditor::GraphicsDesk& desk);
    void attachEditor(EditorCanvas& editor);

    SceneControl& scenes() { return scenes_; }
    StudioCommands& commands() { return commands_; }

private:
    class MenuActions;
    class ControlScenes;
    class DeskAnswers;
    class ControlEditor;
    class ControlMixer;
    class ControlWindow;
    class BoardPreviews;
    class SceneAnswers;
    bool confirmDelete(const std::string& title);
    void offerContainer(const StageFill& fill, const std::vector<SceneControl::Holder>& holders);

    ProgramState& state_;
    ProgramWiring& program_;
    std::weak_ptr<OutputControl> outputs_;
    std::weak_ptr<AudioDesk> audioDesk_;
    ShowGraphicsStore* graphics_;
    const std::unique_ptr<Shell> shell_;
    // Answers the scene control's questions; made before it and gone after it.
    const std::unique_ptr<SceneAnswers> answers_;
    SceneControl scenes_;
    StudioCommands commands_;
    QPointer<ContainerBoard> board_;
    std::unique_ptr<LayoutCatalogPanel> catalog_;
    Connection catalogUse_;
    graphicseditor::GraphicsDesk* desk_ = nullptr;
    LifetimeGuard lifetime_;
    // The board's scene requests; they end with this or when another board is connected.
    Connections boardLinks_;
    // The scene control's notices to the window.
    Connections sceneLinks_;
    // Who refreshes the board when the scenes change: this, until the board hookup takes it.
    Connection boardRefresh_;
    // The graphics desk's changes, for the scene on air; the desk may outlive this.
    Connection deskChanged_;
};

} // namespace korvessa
