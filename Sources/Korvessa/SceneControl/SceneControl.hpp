#pragma once
// The scene list and the active scene: every path that switches, creates, renames, removes or
// moves a scene, commits the active scene's boxes, puts a source on air in the active scene or
// deletes the active scene after asking goes through here, so the window, the Scenes menu, the
// hot keys, the phone remote and the Stream Deck all change scenes the same way. Main thread.
//
// The working copy of the active scene's boxes and the selection live in the program wiring;
// the scene list and the active id in the program state.

#include "Korvessa/Controllers/TabPlacement.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsEnums.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/Signal.hpp"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class ProgramState;
class ProgramWiring;
class ShowGraphicsStore;

class SceneControl {
public:
    // A box of another scene that shows a source of some kind.
    using Holder = TabPlacement::Holder;
    // An opening or closing video scene: how its package ends, where it goes next, its role.
    struct PackagePlan {
        ShowPackageEnd end = ShowPackageEnd::next;
        std::string nextSetID;
        ShowPackageRole role = ShowPackageRole::opening;
    };

    // What the scene control asks of the studio.
    class Questions {
    public:
        virtual ~Questions() = default;
        // The main compositor draws the program now.
        virtual bool compositorLive() = 0;
        // Whether to delete the scene of this display title; true for "Delete". May run a
        // nested event loop, during which remote commands can change the active scene.
        virtual bool confirmDelete(const std::string& title) = 0;
    };
    // What it asks of the source tabs.
    class TabQuestions {
    public:
        virtual ~TabQuestions() = default;
        // The source tab that shows a source.
        virtual std::optional<int> tabKindIndex(const StageFill& fill) = 0;
        // Every open source with its picture size (for fitting a scene to them).
        virtual std::vector<std::pair<StageFill, Size>> openSourceProfiles() = 0;
    };

    // What the scene control tells the window (signals its listeners connect to) and asks of
    // it (borrowed answerers, each set by its one owner and outliving this; each may be unset).
    struct Hooks {
        // The operator's status line; none says nothing.
        StatusLine* status = nullptr;
        Signal<> rebuildLayoutMenu;
        Signal<> refreshContainerBoard;
        // Not live, and nothing is deleted, without one.
        Questions* questions = nullptr;
        // No source tab is shown and no source is open without one.
        TabQuestions* tabs = nullptr;
        Signal<int> showSourceTab;
        // Asks where a source without a box goes (the operator's answer arrives later).
        Signal<const StageFill&, const std::vector<Holder>&> offerContainer;
    };

    // `graphics` may be null (no graphics store in this build).
    SceneControl(ProgramState& state, ProgramWiring& program, ShowGraphicsStore* graphics);
    ~SceneControl();
    SceneControl(const SceneControl&) = delete;
    SceneControl& operator=(const SceneControl&) = delete;
    Hooks hooks;

    // ---- Scene list ----
    void ensureSets();
    // The scenes as stored now (a settings file was imported): the list, the active one, its
    // boxes and the vertical ones replace what the studio held, on air at once.
    void reloadStored();
    void ensureContainers();
    void useContainerSet(const std::string& id, const std::optional<std::string>& selecting = std::nullopt);
    void commitContainers(bool save);
    // `boxes` none: one default box; an empty list: a scene without boxes.
    void createScene(const std::string& name, const std::optional<std::vector<ShowContainer>>& boxes = std::nullopt,
                     const std::optional<PackagePlan>& package = std::nullopt);
    void renameScene(const std::string& id, const std::string& name);
    // False for an unknown id and for the last scene.
    bool removeScene(const std::string& id);
    void moveScene(const std::string& id, int position);
    // A scene by 1-based number (0 for the first), else by display title without case.
    std::optional<int> resolvedScene(int index, const std::optional<std::string>& name) const;

    // ---- Scene-set actions ----
    void duplicateContainerSet();
    // Asks, then deletes the scene that was active when asked.
    void deleteContainerSet();

    // ---- The scenes board's requests ----
    // A scene's edited boxes; `commit` saves them, else the program only shows them.
    void editSetBoxes(const std::string& setID, const std::vector<ShowContainer>& boxes, const std::string& selecting, bool commit);
    void addContainer();
    // The selected box (the first when none is selected) of the active scene goes.
    void removeContainer();
    // Copies a box (with its layers) or a layer (with its box) into every other scene; the
    // number of scenes changed.
    int applyToAllScenes(const std::string& id, bool isBox);
    void analyzeOpenSources();

    // ---- Sources on air ----
    // An air request works on the source's kind: off when a box shows it, else back from a
    // box that keeps one waiting, else the operator is asked.
    void putSourceOnAirInSet(const StageFill& fill);
    void bringToAir(const StageFill& fill, int boxIndex);
    // Selecting a tab: every box of every scene that offers a choice of kinds brings the tab's
    // kind to the front; in the active scene the selected such box (else the first) is saved
    // with a status line.
    void showTabSourceInContainer(const StageFill& fill);
    // The index of the box an air request without its own index goes to among the boxes being
    // edited: the selected box, else the first.
    std::optional<int> selectedEditIndex() const;
    // The box offer's answers: a new box showing the source alone, or the scene of a box that
    // already shows its kind.
    void addInNewBox(const StageFill& fill);
    void useHolder(const StageFill& fill, const Holder& holder);
    std::vector<Holder> containersHolding(const StageFill& fill);
    // Puts a guest on stage in the selected box or takes it off (none: toggles).
    void setGuestOnStage(const std::string& slot, std::optional<bool> on);
    // A guest tile's stage button: this one guest on or off the active scene, every other guest
    // as it was. On goes back to the box that keeps the guest waiting, else beside a guest on
    // air, else the operator is asked; off keeps it waiting in its box.
    void putGuestOnStage(const std::string& slot, bool on);

    // ---- Reading ----
    int activePosition() const;  // -1 without an active scene
    std::string displayTitle(int position) const;
    const ContainerSet* scene(const std::string& id) const;
    // The main compositor draws the program now.
    bool live() const;

private:
    Connection observer_;
    void status(const QString& text) const;
    // A line about a source on or off air in this scene; it goes when another scene comes on.
    void airStatus(std::string key, std::vector<FormatArg> args) const;
    void endAirStatus() const;
    void select(const std::string& boxID);
    void repairSelection(const std::vector<ShowContainer>& boxes, const std::optional<std::string>& preferred = std::nullopt);
    std::string storedTitle(const std::string& name, int position) const;
    void afterTakeOff();

    ProgramState& state_;
    ProgramWiring& program_;
    ShowGraphicsStore* graphics_;
};

// A scene's graphics under the vertical program.
inline std::string verticalGraphicsID(const std::string& sceneID) { return sceneID + ".v"; }

} // namespace korvessa
