// The scenes board's requests: a scene's edited boxes, adding and removing boxes, copying a box
// or a layer into every other scene, and fitting the active scene to the open sources.

#include "Korvessa/SceneControl/SceneControl.hpp"

#include "Korvessa/StudioKit/SourcePlacement.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/DualOutput.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>

namespace korvessa {

namespace {

bool setHolds(const std::vector<ShowContainer>& boxes, const std::string& id) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == id; });
}

} // namespace

void SceneControl::editSetBoxes(const std::string& setID, const std::vector<ShowContainer>& boxes, const std::string& selecting,
                                bool commit) {
    ensureSets();
    if (!scene(setID)) return;
    const auto chooseSelection = [&] {
        if (setHolds(boxes, selecting)) select(selecting);
        else if (!setHolds(boxes, program_.selectedContainerID)) select(boxes.empty() ? std::string() : boxes.front().id);
    };
    if (program_.editingVertical()) {
        if (setID != state_.activeSetID) useContainerSet(setID);
        const auto own = program_.verticalSets().find(setID);
        const std::vector<ShowContainer> old =
            own != program_.verticalSets().end() ? own->second : VerticalLayout::derive(program_.containers());
        const auto people = SourcePlacement::peopleChanges(old, boxes);
        if (!people.empty()) SourcePlacement::mirrorPeople(people, program_.containers());
        program_.setVerticalSet(setID, VerticalLayout::solo(boxes, SourcePlacement::addedSources(old, boxes)));
        chooseSelection();
        if (commit) commitContainers(true);
        return;
    }
    std::vector<SourcePlacement::PeopleChange> people;
    if (setID == state_.activeSetID) {
        people = SourcePlacement::peopleChanges(program_.containers(), boxes);
    } else {
        program_.storeActiveSet();
        ProgramState::Hold hold(state_);
        state_.setActiveSetID(setID);
        UserDefaults::standard().set(ContainerSets::activeKey, setID);
        program_.containers();
    }
    program_.containers() = boxes;
    if (!people.empty())
        if (const auto own = program_.verticalSets().find(setID); own != program_.verticalSets().end()) {
            std::vector<ShowContainer> vertical = own->second;
            if (SourcePlacement::mirrorPeople(people, vertical)) {
                program_.setVerticalSet(setID, vertical);
                program_.saveVerticalSets();
            }
        }
    chooseSelection();
    // Without the commit the program shows the boxes at once and nothing is stored.
    commitContainers(commit);
}

void SceneControl::addContainer() {
    ensureContainers();
    std::vector<ShowContainer> boxes = program_.editBoxes();
    ShowContainer made = ShowContainers::newBox(boxes, program_.editingVertical(), {});
    boxes.push_back(made);
    program_.setEditBoxes(boxes);
    select(made.id);
    commitContainers(true);
}

void SceneControl::removeContainer() {
    ensureContainers();
    std::vector<ShowContainer> boxes = program_.editBoxes();
    if (boxes.empty()) return;
    auto doomed = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == program_.selectedContainerID; });
    if (doomed == boxes.end()) doomed = boxes.begin();
    boxes.erase(doomed);
    program_.setEditBoxes(boxes);
    select(boxes.empty() ? std::string() : boxes.front().id);
    commitContainers(true);
    afterTakeOff();
}

int SceneControl::applyToAllScenes(const std::string& id, bool isBox) {
    ensureSets();
    // Landscape scenes only: nothing travels while the vertical program is edited.
    if (program_.editingVertical() || (!graphics_ && !isBox)) return 0;
    const std::vector<ShowGraphic> activeLayers = graphics_ ? graphics_->graphics(state_.activeSetID).overlays : std::vector<ShowGraphic> {};
    const std::vector<ShowContainer>& boxes = program_.containers();
    std::vector<std::string> boxIDs;
    std::vector<ShowGraphic> layers;
    if (isBox) {
        if (!setHolds(boxes, id)) return 0;
        boxIDs = {id};
        for (const ShowGraphic& g : activeLayers)
            if (g.boxID == id) layers.push_back(g);
    } else {
        const auto found = std::find_if(activeLayers.begin(), activeLayers.end(), [&](const ShowGraphic& g) { return g.id == id; });
        if (found == activeLayers.end()) return 0;
        ShowGraphic layer = *found;
        if (setHolds(boxes, layer.boxID)) boxIDs = {layer.boxID};
        else layer.boxID.clear();
        layers = {layer};
    }
    int targets = 0;
    std::vector<ContainerSet> sets = state_.containerSets;
    for (ContainerSet& set : sets) {
        if (set.id == state_.activeSetID) continue;
        ++targets;
        for (const std::string& boxID : boxIDs) {
            const ShowContainer& source = *std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == boxID; });
            auto own = std::find_if(set.containers.begin(), set.containers.end(), [&](const ShowContainer& b) { return b.id == boxID; });
            if (own == set.containers.end()) set.containers.push_back(source);
            else if (isBox) *own = source;
        }
        if (graphics_ && !layers.empty())
            graphics_->update(set.id, true, true, [&](ShowSetGraphics& target) {
                for (const ShowGraphic& layer : layers) {
                    auto same = std::find_if(target.overlays.begin(), target.overlays.end(), [&](const ShowGraphic& g) { return g.id == layer.id; });
                    if (same != target.overlays.end()) {
                        *same = layer;
                        continue;
                    }
                    const auto at = std::find_if(activeLayers.begin(), activeLayers.end(), [&](const ShowGraphic& g) { return g.id == layer.id; });
                    const auto index = std::min<std::size_t>(static_cast<std::size_t>(at - activeLayers.begin()), target.overlays.size());
                    target.overlays.insert(target.overlays.begin() + static_cast<std::ptrdiff_t>(index), layer);
                }
            });
    }
    if (targets == 0) {
        status(QString::fromStdString(L10n::t("studio.applyAll.none")));
        return 0;
    }
    {
        ProgramState::Hold hold(state_);
        state_.setContainerSets(std::move(sets));
        ContainerSets::save(state_.containerSets, ContainerSets::setsKey);
        if (hooks.refreshContainerBoard) hooks.refreshContainerBoard();
        state_.changed(ProgramState::Change::scenes);
    }
    status(QString::fromStdString(L10n::t(L10n::counted("studio.applyAll.done", targets), targets)));
    return targets;
}

void SceneControl::analyzeOpenSources() {
    ensureSets();
    program_.storeActiveSet();
    const auto profiles = hooks.tabs ? hooks.tabs->openSourceProfiles() : std::vector<std::pair<StageFill, Size>> {};
    if (profiles.empty()) {
        status(QString::fromStdString(L10n::t("scenes.analyze.empty")));
        return;
    }
    const double height = state_.outputHeight < 2 ? 1.0 : state_.outputHeight;
    std::vector<ShowContainer>& boxes = program_.containers();
    boxes = ShowContainers::analyze(boxes, profiles, Size {static_cast<double>(state_.outputWidth), height});
    repairSelection(boxes);
    commitContainers(true);
    const int fitted = static_cast<int>(profiles.size());
    status(QString::fromStdString(L10n::t(L10n::counted("scenes.analyze.done", fitted), fitted)));
}

} // namespace korvessa
