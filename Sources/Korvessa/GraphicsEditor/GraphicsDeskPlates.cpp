// The desk's nameplate side: the canvas's moves and size steps stored as the scene's layout of
// each nameplate, and the assigned person's design edited in the people directory.

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Platform/SymbolImages.hpp"

#include "Korvessa/GraphicsEditor/CanvasGeometry.hpp"
#include "Korvessa/GraphicsEditor/GraphicsInspector.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

#include <QCursor>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace korvessa::graphicseditor {

// Once both pointers are null, moves, size steps and resets return early and platePerson finds
// nobody. The pointers go first, so they are cleared even when there is no canvas; the canvas then
// loses its plate callback and the plates it holds.
void GraphicsDesk::forgetPeople() {
    nameplates_ = nullptr;
    people_ = nullptr;
    if (!canvas_) return;
    canvas_->plateQuestions = nullptr;
    canvas_->forgetPlates();
}

// Connects the canvas's plate signals to the methods below. The links are kept in canvasLinks_,
// and the handlers use this desk and its canvas directly.
void GraphicsDesk::wirePlates() {
    GraphicsCanvasView& c = *canvas_;
    canvasLinks_ += c.onPlateDrag.connect(
        [this](const std::string& container, const std::string& stream, const std::string& part, Point centre, double f, bool) {
            plateMoved(container, stream, part, centre, f);
        });
    canvasLinks_ += c.onPlateScale.connect([this](const std::string& id, double f) { plateScaled(id, f); });
    // The change is announced here because resetPlatePart does not do it itself; the plate menu
    // announces its own resets in the same way.
    canvasLinks_ += c.onPlateReset.connect([this](const std::string& container, const std::string& stream, const std::string& part) {
        willChange(false);
        resetPlatePart(container, stream, GraphicsCanvasView::keyPart(part));
        canvas_->onGeometry();
    });
    canvasLinks_ += c.onPlateEdit.connect([this](const std::string& container, const std::string& stream) { editPlatePerson(container, stream); });
    // Without a mouse event there is no click position, so the menu opens at the cursor.
    canvasLinks_ += c.onPlateMenu.connect([this](const std::string& container, const std::string& stream, const std::string& part, QMouseEvent* event) {
        showPlateMenu(container, stream, part, event ? event->globalPosition().toPoint() : QCursor::pos());
    });
}

// Judges the programme's content area inside the canvas and not the canvas itself. 1080 by 1920 is
// tall, 1920 by 1080 is not, and a square is not either, since the comparison is strict.
bool GraphicsDesk::tall() const {
    const Rect c = programContent(canvasSize, contentAspect);
    return c.height > c.width;
}

// Goes from the box to the person's id stored under the stream, then to the directory. A missing
// directory, an unknown box or an unassigned stream gives no person. The result is the caller's
// own copy, so a change to it counts only after people_->update, as changePerson does it.
std::optional<Person> GraphicsDesk::platePerson(const std::string& container, const std::string& stream) const {
    if (!people_) return std::nullopt;
    const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == container; });
    if (box == boxes.end()) return std::nullopt;
    const auto id = box->people.find(stream);
    if (id == box->people.end()) return std::nullopt;
    return people_->person(id->second);
}

// Finds the box's fill whose token equals the stream and takes the group from it. An unknown box
// or stream falls back to the person group, so callers always have a group to build a key from.
NameplateGroup GraphicsDesk::plateGroup(const std::string& container, const std::string& stream) const {
    const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == container; });
    if (box == boxes.end()) return NameplateGroup::person;
    for (const StageFill& source : box->fills)
        if (source.token() == stream) return SceneNameplates::group(source);
    return NameplateGroup::person;
}

// Looks in three places, part by part: the scene's layout, then the assigned person's own tweak
// for this part, group and orientation, then a default tweak. A scene layout that holds one part
// therefore leaves the other parts to the person's design.
PartTweak GraphicsDesk::plateTweak(const std::string& container, const std::string& stream, const std::string& part) const {
    if (nameplates_)
        if (const auto scene = nameplates_->plateTweaks(setID, container, stream))
            if (const auto it = scene->find(part); it != scene->end()) return it->second;
    if (const auto person = platePerson(container, stream)) {
        const auto own = person->tweaks.find(Person::tweakKey(part, plateGroup(container, stream), tall()));
        if (own != person->tweaks.end()) return own->second;
    }
    return {};
}

// The canvas drops its plates before the refresh is asked for, so the refresh does not go by the
// ones drawn from the old layout or design.
void GraphicsDesk::platesChanged() {
    if (!canvas_) return;
    canvas_->forgetPlates();
    canvas_->refreshPlatesIfNeeded();
}

// The centre replaces the old one outright, while f is applied to the scale in force now, which
// may come from the scene, the person or the default. Runs during a drag as well as after it.
void GraphicsDesk::plateMoved(const std::string& container, const std::string& stream, const std::string& part, Point centre, double f) {
    if (!nameplates_) return;
    const PartTweak t = plateTweak(container, stream, part);
    const double scale = storedPlateScale(t.scale, f);
    // Of the setPlateLayout calls here this is the one that passes true at the end; size steps and
    // resets pass false.
    nameplates_->setPlateLayout(PartTweak {centre.x, centre.y, scale}, setID, container, stream, part, true);
    plateDragging_ = true;
    // The canvas moved its own copy already; the rebuilt layers take the stored place.
    if (!canvas_->isDragging) platesChanged();
    canvas_->update();
    onChanged();
    onEdited();
    canvas_->onGeometry();
}

// Takes the canvas's plate id apart into box, stream and part. An id that belongs to no plate does
// nothing, and neither does a desk without nameplates.
void GraphicsDesk::plateScaled(const std::string& id, double f) {
    const auto owner = SceneNameplates::plateOwner(id);
    if (!owner || !nameplates_) return;
    // True marks a change that may merge with the previous one, so a run of size steps can count
    // as one change. The resets pass false.
    willChange(true);
    const std::string part = GraphicsCanvasView::keyPart(owner->part);
    const PartTweak t = plateTweak(owner->container, owner->stream, part);
    // The tweak is stored whole: a part placed so far by the person's design gets that same centre
    // written into the scene's layout along with the new scale.
    nameplates_->setPlateLayout(PartTweak {t.cx, t.cy, storedPlateScale(t.scale, f)}, setID, owner->container, owner->stream, part,
                                false);
    platesChanged();
    refreshCanvas();
    reload();
    onEdited();
    canvas_->onGeometry();
}

// Stores no tweak for the part, so plateTweak falls through to the person's design or the default.
// The callers announce the change first, since this method only applies it and refreshes.
void GraphicsDesk::resetPlatePart(const std::string& container, const std::string& stream, const std::string& part) {
    if (!nameplates_) return;
    nameplates_->setPlateLayout(std::nullopt, setID, container, stream, part, false);
    platesChanged();
    refreshCanvas();
    reload();
    onEdited();
}

// Clears the scene's layout for all parts of the selected plate. The owner is checked before
// willChange, so calling it with another kind of layer selected, or nothing, announces no change.
void GraphicsDesk::resetPlateLayout() {
    const auto owner = SceneNameplates::plateOwner(selectedID);
    if (!owner || !nameplates_) return;
    willChange(false);
    nameplates_->clearPlateLayouts(setID, owner->container, owner->stream);
    platesChanged();
    refreshCanvas();
    reload();
    onEdited();
}

// Asks whether the scene holds a layout for this plate; a person's own tweaks do not count.
bool GraphicsDesk::hasPlateLayout(const std::string& container, const std::string& stream) const {
    return nameplates_ && nameplates_->plateTweaks(setID, container, stream).has_value();
}

// Edits a copy of the person and writes it back to the directory, so the change belongs to the
// person and not to the scene. Returns false, with nothing changed, when the plate has no person.
// The inspector is not reloaded and no change is announced here; callers that need either do it
// themselves.
bool GraphicsDesk::changePerson(const std::string& container, const std::string& stream, const std::function<void(Person&)>& change) {
    auto person = platePerson(container, stream);
    if (!person || !people_) return false;
    change(*person);
    people_->update(*person);
    platesChanged();
    refreshCanvas();
    onEdited();
    return true;
}

// Has the directory flush its edits, then redraws the plates. The redraw happens even without a
// directory, and the inspector is refilled only on request.
void GraphicsDesk::flushPeople(bool reloadAfter) {
    if (people_) people_->flush();
    platesChanged();
    refreshCanvas();
    if (reloadAfter) reload();
}

// The group is worked out from the plate's source before the edit, so the colour is set for that
// group of the person's design.
void GraphicsDesk::setPlateText(const std::string& hex, const std::string& container, const std::string& stream) {
    const NameplateGroup group = plateGroup(container, stream);
    changePerson(container, stream, [&](Person& p) { p.setPlateText(hex, group); });
}

void GraphicsDesk::setPlateFont(const std::string& name, const std::string& container, const std::string& stream) {
    const NameplateGroup group = plateGroup(container, stream);
    changePerson(container, stream, [&](Person& p) { p.setPlateFont(name, group); });
}

void GraphicsDesk::setPlateOpacity(std::optional<double> value, const std::string& container, const std::string& stream) {
    const std::string key(rawValue(plateGroup(container, stream)));
    changePerson(container, stream, [&](Person& p) {
        // Values from 0.999 up count as opaque and are stored as no entry, as is an empty value.
        // So 1.0 erases the entry, 0.4 is kept as 0.4 and -0.2 is kept as 0.
        if (value && *value < 0.999) p.plateOpacities[key] = std::clamp(*value, 0.0, 1.0);
        else p.plateOpacities.erase(key);
    });
}

// No look erases the group's entry instead of storing an empty one. Unlike the setters above, this
// one flushes the directory and reloads the inspector at once.
void GraphicsDesk::setPlateLook(const std::optional<ShowTextLook>& look, const std::string& container, const std::string& stream) {
    const std::string key(rawValue(plateGroup(container, stream)));
    changePerson(container, stream, [&](Person& p) {
        if (look) p.plateLooks[key] = *look;
        else p.plateLooks.erase(key);
    });
    flushPeople(true);
}

// Clears the overrides of this plate's group. The flush and the reload are left to the caller, as
// the plate menu shows.
void GraphicsDesk::resetPlate(const std::string& container, const std::string& stream) {
    const NameplateGroup group = plateGroup(container, stream);
    changePerson(container, stream, [&](Person& p) { p.clearPlateOverrides(group); });
}

// Writes the person's id into the box under the stream, or erases the entry when there is none. An
// unknown box returns before anything is announced.
void GraphicsDesk::assignPlate(const std::optional<std::string>& personID, const std::string& container, const std::string& stream) {
    const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == container; });
    if (box == boxes.end()) return;
    // Announced before the box is touched, so listeners can still see the old assignment.
    willChange(false);
    if (personID) box->people[stream] = *personID;
    else box->people.erase(stream);
    onPlateAssign(container, stream, personID);
    // Unassigning also drops the selection, here and on the canvas, so neither goes on pointing at
    // a plate that has lost its person.
    if (!personID) {
        selectedID.clear();
        if (canvas_) canvas_->selectedID.clear();
    }
    if (canvas_) {
        // The canvas has its own list of boxes, so it needs the changed one before the plates are
        // dropped and drawn again.
        canvas_->boxes = boxes;
        canvas_->forgetPlates();
    }
    edited();
    reload();
    onSelectionChange();
}

// Opens the people window for one plate. Nothing happens when the box is unknown, the window is
// missing or no fill of the box carries the stream's token.
void GraphicsDesk::editPlatePerson(const std::string& container, const std::string& stream) {
    const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == container; });
    if (box == boxes.end() || !peopleWindow) return;
    const auto source = std::find_if(box->fills.begin(), box->fills.end(), [&](const StageFill& f) { return f.token() == stream; });
    if (source == box->fills.end()) return;
    // The caption is the box's title, a middle dot and the source's title. The title is given the
    // box's position in the list, counted from 0.
    const std::string caption = ShowContainers::title(*box, static_cast<int>(box - boxes.begin())) + " \u00B7 " + source->localizedTitle();
    std::optional<std::string> personID;
    if (const auto it = box->people.find(stream); it != box->people.end()) personID = it->second;
    // The answer may come after the desk is gone, so the callback checks this token before it
    // touches the desk. Box and stream are captured as copies, because the references passed in
    // may no longer be valid by then.
    const LifetimeGuard::Token alive = lifetime_.token();
    peopleWindow->editPerson(caption, personID, SceneNameplates::group(*source), tall(), [this, alive, container, stream](std::optional<std::string> chosen) {
        if (alive) assignPlate(chosen, container, stream);
    });
}

QMenu* GraphicsDesk::plateMenu() const { return plateMenu_; }

void GraphicsDesk::showPlateMenu(const std::string& container, const std::string& stream, const std::string& part, QPoint globalPos) {
    // An open menu is closed before the next one is built, and each menu deletes itself on
    // closing, so a new click does not pile up menus.
    if (plateMenu_) plateMenu_->close();
    auto* menu = new QMenu(canvas_);
    menu->setObjectName(QStringLiteral("plateMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto text = [](const char* key) { return QString::fromStdString(L10n::t(key)); };
    const LifetimeGuard::Token alive = lifetime_.token();
    // The handlers run after this method has returned, since popup does not wait. They therefore
    // hold copies of the strings and test the token first.
    QObject::connect(menu->addAction(SymbolImages::icon("person.text.rectangle"), text("nameplate.menu")), &QAction::triggered, menu, [=, this] {
        if (alive) editPlatePerson(container, stream);
    });
    // Resets the clicked part's place and size in this scene; the person's design stays as it is.
    QObject::connect(menu->addAction(SymbolImages::icon("arrow.uturn.backward"), text("nameplate.layout.reset")), &QAction::triggered, menu, [=, this] {
        if (!alive) return;
        willChange(false);
        resetPlatePart(container, stream, GraphicsCanvasView::keyPart(part));
    });
    // Resets the person's design for this plate's group and leaves the scene's layout alone.
    // resetPlate neither announces nor reloads, so both are done around it.
    QObject::connect(menu->addAction(SymbolImages::icon("paintbrush"), text("plate.style.reset")), &QAction::triggered, menu, [=, this] {
        if (!alive) return;
        willChange(false);
        resetPlate(container, stream);
        flushPeople(true);
    });
    menu->addSeparator();
    QObject::connect(menu->addAction(SymbolImages::icon("person.crop.circle.badge.xmark"), text("nameplate.unassign")), &QAction::triggered, menu, [=, this] {
        if (alive) assignPlate(std::nullopt, container, stream);
    });
    plateMenu_ = menu;
    menu->popup(globalPos);
}

} // namespace korvessa::graphicseditor
