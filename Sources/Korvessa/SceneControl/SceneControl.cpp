#include "Korvessa/SceneControl/SceneControl.hpp"

#include "Korvessa/Controllers/ProgramRules.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/StudioKit/QtText.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Scene/TextTrim.hpp"
#include "Platform/UserDefaults.hpp"

#include <QString>

#include <algorithm>
#include <optional>

namespace korvessa {

namespace {

std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

bool holds(const std::vector<ShowContainer>& boxes, const std::string& id) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == id; });
}

// The box a new scene starts with.
ShowContainer firstBox() {
    ShowContainer box;
    box.id = ShowContainers::freshID('c');
    box.x = 0.03;
    box.y = 0.14;
    box.w = 0.34;
    box.h = 0.72;
    return box;
}

} // namespace

SceneControl::SceneControl(ProgramState& state, ProgramWiring& program, ShowGraphicsStore* graphics)
    : state_(state), program_(program), graphics_(graphics) {
    // Another scene on air, however it came: what the line said of the one before goes.
    observer_ = state_.onChange.connect([this](ProgramState::Change change) {
        if (change == ProgramState::Change::activeScene) endAirStatus();
    });
}

SceneControl::~SceneControl() { observer_.disconnect(); }

void SceneControl::status(const QString& text) const {
    if (hooks.status) hooks.status->showStatus(text);
}

void SceneControl::airStatus(std::string key, std::vector<FormatArg> args) const {
    if (hooks.status) hooks.status->showStatusText(StatusText::of(std::move(key), std::move(args)));
}

void SceneControl::endAirStatus() const {
    if (!hooks.status) return;
    for (const char* key : {"source.status.on", "source.status.off", "source.status.swapped", "source.status.newBox"})
        hooks.status->endStatus(key);
}

void SceneControl::select(const std::string& boxID) {
    program_.selectedContainerID = boxID;
    // The board and the editor follow.
    program_.providers().editor->selectContainer(boxID);
}

void SceneControl::repairSelection(const std::vector<ShowContainer>& boxes, const std::optional<std::string>& preferred) {
    if (preferred && holds(boxes, *preferred)) return select(*preferred);
    if (holds(boxes, program_.selectedContainerID)) return;
    select(boxes.empty() ? std::string() : boxes.front().id);
}

bool SceneControl::live() const { return hooks.questions && hooks.questions->compositorLive(); }

int SceneControl::activePosition() const {
    for (std::size_t i = 0; i < state_.containerSets.size(); ++i)
        if (state_.containerSets[i].id == state_.activeSetID) return static_cast<int>(i);
    return -1;
}

std::string SceneControl::displayTitle(int position) const {
    if (position < 0 || position >= static_cast<int>(state_.containerSets.size())) return {};
    return ContainerSets::title(state_.containerSets[static_cast<std::size_t>(position)], position);
}

const ContainerSet* SceneControl::scene(const std::string& id) const {
    for (const ContainerSet& set : state_.containerSets)
        if (set.id == id) return &set;
    return nullptr;
}

std::string SceneControl::storedTitle(const std::string& name, int position) const {
    const std::string trimmed = trimmedWhitespace(name);
    if (trimmed.empty() || trimmed == L10n::t("scenes.numbered", position + 1)) return {};
    return trimmed;
}

// ---- Scene list --------------------------------------------------------------------------------

void SceneControl::ensureSets() {
    if (!state_.containerSets.empty()) return;
    auto start = ContainerSets::startUp();
    {
        ProgramState::Hold hold(state_);
        state_.setContainerSets(std::move(start.sets));
        state_.setActiveSetID(std::move(start.activeID));
    }
    repairSelection(program_.containers());
    if (hooks.rebuildLayoutMenu) hooks.rebuildLayoutMenu();
}

void SceneControl::reloadStored() {
    auto start = ContainerSets::startUp();
    {
        ProgramState::Hold hold(state_);
        state_.setContainerSets(std::move(start.sets));
        state_.setActiveSetID(std::move(start.activeID));
    }
    program_.reloadStoredBoxes();
    commitContainers(false);
}

void SceneControl::ensureContainers() {
    ensureSets();
    std::vector<ShowContainer>& boxes = program_.containers();
    if (!boxes.empty()) return;
    if (const ContainerSet* active = scene(state_.activeSetID)) boxes = active->containers;
    else boxes = ShowContainers::corner();
    repairSelection(boxes);
    ShowContainers::save(boxes);
}

void SceneControl::useContainerSet(const std::string& id, const std::optional<std::string>& selecting) {
    ensureSets();
    if (!scene(id)) return;
    if (id != state_.activeSetID) {
        program_.storeActiveSet();
        const std::string outgoing = state_.activeSetID;
        ProgramState::Hold hold(state_);
        state_.setActiveSetID(id);
        UserDefaults::standard().set(ContainerSets::activeKey, id);
        program_.containers();  // the working copy becomes the new scene's boxes
        if (graphics_) graphics_->switchSet(outgoing, id, live());
    }
    const std::vector<ShowContainer> boxes = program_.editingVertical() ? program_.activeVerticalBoxes() : program_.containers();
    repairSelection(boxes, selecting);
    commitContainers(true);
}

void SceneControl::commitContainers(bool save) {
    if (program_.editingVertical()) {
        program_.commitVertical(save);
        return;
    }
    std::vector<ShowContainer>& boxes = program_.containers();
    repairSelection(boxes);
    if (save) {
        ShowContainers::save(boxes);
        program_.storeActiveSet();
    }
    if (hooks.rebuildLayoutMenu) hooks.rebuildLayoutMenu();
    program_.syncAirFromLayout();
    if (hooks.refreshContainerBoard) hooks.refreshContainerBoard();
    const ShowLayout& layout = program_.showLayout();
    program_.providers().stage->configureStage(program_.elementResolved(layout.pieces), layout.aspect, program_.pptOnAir());
    program_.providers().captureSlots->updateCameraNeed();
    program_.providers().captureSlots->updateScreenNeed();
    program_.feedCamera();
}

void SceneControl::createScene(const std::string& name, const std::optional<std::vector<ShowContainer>>& boxes,
                               const std::optional<PackagePlan>& package) {
    ensureSets();
    program_.storeActiveSet();
    const int position = static_cast<int>(state_.containerSets.size());
    ContainerSet set;
    set.id = ShowContainers::freshID('s');
    set.title = storedTitle(name, position);
    set.containers = boxes ? *boxes : std::vector<ShowContainer> {firstBox()};
    std::optional<ProgramState::Hold> hold(std::in_place, state_);
    state_.editContainerSets([&](std::vector<ContainerSet>& sets) { sets.push_back(set); });
    state_.setActiveSetID(set.id);
    program_.containers();
    select(set.containers.empty() ? std::string() : set.containers.front().id);
    ContainerSets::save(state_.containerSets, ContainerSets::setsKey);
    UserDefaults::standard().set(ContainerSets::activeKey, set.id);
    if (package && graphics_) {
        graphics_->update(set.id, true, true, [&](ShowSetGraphics& graphics) {
            ShowPackage made = graphics.package.value_or(ShowPackage {});
            if (!graphics.package) made.duration = 5;
            made.end = package->end;
            made.nextSetID = package->nextSetID;
            made.role = package->role;
            graphics.package = made;
        });
    }
    hold.reset();
    commitContainers(true);
}

void SceneControl::renameScene(const std::string& id, const std::string& name) {
    ensureSets();
    for (std::size_t i = 0; i < state_.containerSets.size(); ++i) {
        if (state_.containerSets[i].id != id) continue;
        ProgramState::Hold hold(state_);
        state_.editContainerSets([&](std::vector<ContainerSet>& sets) { sets[i].title = storedTitle(name, static_cast<int>(i)); });
        ContainerSets::save(state_.containerSets, ContainerSets::setsKey);
        if (hooks.rebuildLayoutMenu) hooks.rebuildLayoutMenu();
        if (hooks.refreshContainerBoard) hooks.refreshContainerBoard();
        return;
    }
}

bool SceneControl::removeScene(const std::string& id) {
    ensureSets();
    const auto& sets = state_.containerSets;
    const auto found = std::find_if(sets.begin(), sets.end(), [&](const ContainerSet& s) { return s.id == id; });
    if (sets.size() < 2 || found == sets.end()) return false;
    program_.storeActiveSet();
    const auto position = static_cast<std::size_t>(found - sets.begin());
    std::optional<ProgramState::Hold> hold(std::in_place, state_);
    state_.editContainerSets(
        [&](std::vector<ContainerSet>& edited) { edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(position)); });
    program_.setVerticalSet(id, std::nullopt);
    // Nothing refers to the scene's graphics any more, neither its own nor its vertical ones.
    if (graphics_) {
        graphics_->discard(verticalGraphicsID(id));
        graphics_->discard(id);
    }
    program_.saveVerticalSets();
    if (id == state_.activeSetID) {
        const ContainerSet next = sets[std::min(position, sets.size() - 1)];
        state_.setActiveSetID(next.id);
        program_.containers();
        select(next.containers.empty() ? std::string() : next.containers.front().id);
        UserDefaults::standard().set(ContainerSets::activeKey, next.id);
    }
    hold.reset();
    ContainerSets::save(sets, ContainerSets::setsKey);
    commitContainers(true);
    return true;
}

void SceneControl::moveScene(const std::string& id, int position) {
    ensureSets();
    program_.storeActiveSet();
    const auto& sets = state_.containerSets;
    const auto found = std::find_if(sets.begin(), sets.end(), [&](const ContainerSet& s) { return s.id == id; });
    if (found == sets.end()) return;
    const int from = static_cast<int>(found - sets.begin());
    const int to = std::clamp(position, 0, static_cast<int>(sets.size()) - 1);
    if (to == from) return;
    ProgramState::Hold hold(state_);
    state_.editContainerSets([&](std::vector<ContainerSet>& edited) {
        ContainerSet moving = std::move(edited[static_cast<std::size_t>(from)]);
        edited.erase(edited.begin() + from);
        edited.insert(edited.begin() + to, std::move(moving));
    });
    ContainerSets::save(sets, ContainerSets::setsKey);
    if (hooks.rebuildLayoutMenu) hooks.rebuildLayoutMenu();
    if (hooks.refreshContainerBoard) hooks.refreshContainerBoard();
}

std::optional<int> SceneControl::resolvedScene(int index, const std::optional<std::string>& name) const {
    const int count = static_cast<int>(state_.containerSets.size());
    if (index >= 1 && index <= count) return index - 1;
    if (index == 0 && count > 0) return 0;
    if (name && !name->empty()) {
        const std::string wanted = lower(*name);
        for (int i = 0; i < count; ++i)
            if (lower(displayTitle(i)) == wanted) return i;
    }
    return std::nullopt;
}

// ---- Scene-set actions -------------------------------------------------------------------------

void SceneControl::duplicateContainerSet() {
    ensureSets();
    program_.storeActiveSet();
    const int position = activePosition();
    if (position < 0) return;
    const ContainerSet original = state_.containerSets[static_cast<std::size_t>(position)];
    ContainerSet copy;
    copy.id = ShowContainers::freshID('s');
    copy.title = L10n::t("scenes.duplicate.name", displayTitle(position));
    copy.containers = original.containers;
    std::optional<ProgramState::Hold> hold(std::in_place, state_);
    state_.editContainerSets([&](std::vector<ContainerSet>& sets) { sets.insert(sets.begin() + position + 1, copy); });
    if (graphics_) graphics_->copySet(original.id, copy.id);
    if (const auto found = program_.verticalSets().find(original.id); found != program_.verticalSets().end()) {
        program_.setVerticalSet(copy.id, found->second);
        program_.saveVerticalSets();
    }
    if (graphics_ && graphics_->hasGraphics(verticalGraphicsID(original.id)))
        graphics_->copySet(verticalGraphicsID(original.id), verticalGraphicsID(copy.id));
    state_.setActiveSetID(copy.id);
    program_.containers();
    select(copy.containers.empty() ? std::string() : copy.containers.front().id);
    UserDefaults::standard().set(ContainerSets::activeKey, copy.id);
    if (graphics_) graphics_->switchSet(original.id, copy.id, live());
    hold.reset();
    commitContainers(true);
}

void SceneControl::deleteContainerSet() {
    ensureSets();
    const int position = activePosition();
    if (state_.containerSets.size() < 2 || position < 0) {
        status(qs(L10n::t("scenes.delete.keep")));
        return;
    }
    // The scene the question names is the one deleted, whatever becomes active meanwhile.
    const std::string id = state_.activeSetID;
    const std::string title = displayTitle(position);
    if (!hooks.questions || !hooks.questions->confirmDelete(title)) return;
    if (!removeScene(id)) status(qs(L10n::t("scenes.delete.keep")));
}

// ---- Sources on air ----------------------------------------------------------------------------

void SceneControl::afterTakeOff() {
    const auto& wanted = program_.wanted();
    if (wanted.size() != 1 || !hooks.tabs) return;
    if (const auto tab = hooks.tabs->tabKindIndex(wanted.front()); tab && hooks.showSourceTab) hooks.showSourceTab(*tab);
}

void SceneControl::putSourceOnAirInSet(const StageFill& fill) {
    ensureContainers();
    std::vector<ShowContainer> boxes = program_.editBoxes();
    const auto ofKind = [&](const StageFill& f) { return TabPlacement::sameKind(f, fill); };
    const bool shown = std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& box) {
        return std::any_of(box.fills.begin(), box.fills.end(), ofKind);
    });
    if (shown) {
        for (ShowContainer& box : boxes) {
            std::vector<StageFill> taken;
            std::copy_if(box.fills.begin(), box.fills.end(), std::back_inserter(taken), ofKind);
            if (taken.empty()) continue;
            std::erase_if(box.fills, ofKind);
            for (const StageFill& f : taken)
                if (std::find(box.waiting.begin(), box.waiting.end(), f) == box.waiting.end()) box.waiting.push_back(f);
        }
        program_.setEditBoxes(boxes);
        commitContainers(true);
        airStatus("source.status.off", {FormatArg(fill.localizedTitle())});
        afterTakeOff();
        return;
    }
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (std::any_of(boxes[i].waiting.begin(), boxes[i].waiting.end(), ofKind)) {
            bringToAir(fill, static_cast<int>(i));
            return;
        }
    if (hooks.offerContainer) hooks.offerContainer(fill, containersHolding(fill));
}

void SceneControl::bringToAir(const StageFill& fill, int boxIndex) {
    std::vector<ShowContainer> boxes = program_.editBoxes();
    if (boxIndex < 0 || boxIndex >= static_cast<int>(boxes.size())) return;
    ShowContainer& box = boxes[static_cast<std::size_t>(boxIndex)];
    StageFill chosen = fill;
    box = TabPlacement::front(box, fill, &chosen);
    const std::string boxTitle = ShowContainers::title(box, boxIndex);
    const std::string boxID = box.id;
    program_.setEditBoxes(boxes);
    select(boxID);
    commitContainers(true);
    airStatus("source.status.swapped", {FormatArg(chosen.localizedTitle()), FormatArg(boxTitle)});
    afterTakeOff();
}

std::optional<int> SceneControl::selectedEditIndex() const {
    return TabPlacement::boxByID(program_.editBoxes(), program_.selectedContainerID);
}

void SceneControl::showTabSourceInContainer(const StageFill& fill) {
    ensureContainers();
    TabPlacement::TabSelection plan = TabPlacement::selectTab(fill, state_.containerSets, program_.verticalSets(),
                                                              state_.activeSetID, program_.containers(),
                                                              program_.selectedContainerID);
    std::optional<ProgramState::Hold> hold(std::in_place, state_);
    if (plan.setsChanged) {
        state_.setContainerSets(plan.sets);
        ContainerSets::save(state_.containerSets, ContainerSets::setsKey);
    }
    if (plan.verticalChanged) {
        for (auto& [id, boxes] : plan.verticalSets) program_.setVerticalSet(id, boxes);
        program_.saveVerticalSets();
    }
    if (!plan.winner) {
        if (plan.setsChanged || plan.verticalChanged) {
            program_.refreshAirButtons();
            if (hooks.refreshContainerBoard) hooks.refreshContainerBoard();
            state_.changed(ProgramState::Change::scenes);
        }
        return;
    }
    hold.reset();
    program_.containers() = plan.containers;
    if (!program_.editingVertical()) return bringToAir(fill, *plan.winner);
    auto& live = program_.containers()[static_cast<std::size_t>(*plan.winner)];
    if (auto rebuilt = TabPlacement::swapped(live, fill)) live = std::move(*rebuilt);
    // The vertical boxes were rebuilt above; the one that reports is taken by id.
    if (const auto index = selectedEditIndex()) bringToAir(fill, *index);
    else commitContainers(true);
}

void SceneControl::addInNewBox(const StageFill& fill) {
    ensureContainers();
    std::vector<ShowContainer> edited = program_.editBoxes();
    ShowContainer made = ShowContainers::newBox(edited, program_.editingVertical(), {fill});
    edited.push_back(made);
    program_.setEditBoxes(edited);
    select(made.id);
    commitContainers(true);
    airStatus("source.status.newBox",
              {FormatArg(fill.localizedTitle()), FormatArg(ShowContainers::title(made, static_cast<int>(edited.size()) - 1))});
    afterTakeOff();
}

void SceneControl::useHolder(const StageFill& fill, const Holder& holder) {
    const ContainerSet* set = scene(holder.sceneID);
    if (!set) return;
    const auto box = std::find_if(set->containers.begin(), set->containers.end(), [&](const ShowContainer& b) { return b.id == holder.boxID; });
    const std::string boxTitle = box == set->containers.end() ? std::string()
                                                             : ShowContainers::title(*box, static_cast<int>(box - set->containers.begin()));
    useContainerSet(holder.sceneID, holder.boxID);
    airStatus("source.status.on", {FormatArg(fill.localizedTitle()), FormatArg(boxTitle)});
}

std::vector<SceneControl::Holder> SceneControl::containersHolding(const StageFill& fill) {
    return TabPlacement::holding(state_.containerSets, state_.activeSetID, fill);
}

void SceneControl::putGuestOnStage(const std::string& slot, bool on) {
    ensureContainers();
    const StageFill guest = StageFill::guest(slot);
    std::vector<ShowContainer> boxes = program_.editBoxes();
    const auto has = [](const std::vector<StageFill>& list, const StageFill& f) { return std::find(list.begin(), list.end(), f) != list.end(); };
    const bool onAir = std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& box) { return has(box.fills, guest); });
    if (!on) {
        if (!onAir) return;
        for (ShowContainer& box : boxes) {
            if (!has(box.fills, guest)) continue;
            std::erase(box.fills, guest);
            if (!has(box.waiting, guest)) box.waiting.push_back(guest);
        }
        program_.setEditBoxes(boxes);
        commitContainers(true);
        status(qs(L10n::t("source.status.off", guest.localizedTitle())));
        return;
    }
    if (onAir) return;
    const auto putIn = [&](std::size_t i) {
        ShowContainer& box = boxes[i];
        std::erase(box.waiting, guest);
        box.fills.push_back(guest);
        const std::string boxTitle = ShowContainers::title(box, static_cast<int>(i));
        const std::string boxID = box.id;
        program_.setEditBoxes(boxes);
        select(boxID);
        commitContainers(true);
        status(qs(L10n::t("source.status.on", guest.localizedTitle(), boxTitle)));
    };
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (has(boxes[i].waiting, guest)) return putIn(i);
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (std::any_of(boxes[i].fills.begin(), boxes[i].fills.end(), [&](const StageFill& f) { return TabPlacement::sameKind(f, guest); }))
            return putIn(i);
    if (hooks.offerContainer) hooks.offerContainer(guest, containersHolding(guest));
}

void SceneControl::setGuestOnStage(const std::string& slot, std::optional<bool> on) {
    ensureContainers();
    std::vector<ShowContainer>& boxes = program_.containers();
    const StageFill guest = StageFill::guest(slot);
    const bool present = std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& box) {
        return std::find(box.fills.begin(), box.fills.end(), guest) != box.fills.end();
    });
    const bool putOn = on ? *on : !present;
    if (putOn && present) return;
    if (!putOn) {
        for (ShowContainer& box : boxes) std::erase(box.fills, guest);
        airStatus("source.status.off", {FormatArg(guest.localizedTitle())});
        commitContainers(true);
        return;
    }
    if (boxes.empty()) return;
    auto target = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == program_.selectedContainerID; });
    if (target == boxes.end()) target = boxes.begin();
    target->fills.push_back(guest);
    const std::string boxTitle = ShowContainers::title(*target, static_cast<int>(target - boxes.begin()));
    select(target->id);
    airStatus("source.status.on", {FormatArg(guest.localizedTitle()), FormatArg(boxTitle)});
    commitContainers(true);
}

} // namespace korvessa
