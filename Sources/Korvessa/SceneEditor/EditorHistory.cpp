/*
 * Keeps undo and redo as two stacks of full snapshots, each holding the boxes and the desk's
 * graphics, beside one saved state that isDirty compares against. Snapshots are taken before a
 * change: for boxes through noteUndo and noteContinuous, for graphics through the desk's signal.
 * While applyingHistory_ is set, push records nothing. Call attach before captureSaved, which
 * reads the graphics of the attached desk.
 */
#include "Korvessa/SceneEditor/EditorHistory.hpp"

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"

#include <algorithm>

namespace korvessa {

EditorHistory::EditorHistory(Host& host, ShowGraphicsStore* store, std::function<double()> now)
    : host_(host), store_(store), now_(std::move(now)) {}

void EditorHistory::attach(GraphicsDesk* desk) {
    desk_ = desk;
    deskLink_ = desk_ ? desk_->onWillChange.connect([this](bool coalesce) { deskWillChange(coalesce); }) : Connection();
}

// Without a desk or store the saved graphics stand in, so snapshots then differ only in their
// boxes.
ShowSetGraphics EditorHistory::deskGraphics() const {
    return desk_ && store_ ? store_->graphics(desk_->setID) : savedGraphics_;
}

void EditorHistory::chrome() const {
    host_.refreshChrome();
}

EditorHistory::Snapshot EditorHistory::current() const { return {host_.boxes(), deskGraphics()}; }

void EditorHistory::captureSaved(const std::vector<ShowContainer>& boxes) {
    savedBoxes_ = boxes;
    savedGraphics_ = desk_ && store_ ? store_->graphics(desk_->setID) : ShowSetGraphics {};
    undo_.clear();
    redo_.clear();
    chrome();
}

// Unlike captureSaved it keeps both stacks, so undo can go back past a save.
void EditorHistory::markSaved(const std::vector<ShowContainer>& boxes) {
    savedBoxes_ = boxes;
    if (desk_ && store_) savedGraphics_ = store_->graphics(desk_->setID);
    chrome();
}

void EditorHistory::noteUndo(const std::vector<ShowContainer>& boxesBefore) { push({boxesBefore, deskGraphics()}); }

void EditorHistory::noteContinuous(const std::vector<ShowContainer>& boxesBefore) {
    const double now = now_();
    // The time moves on with each call, so a steady drag stays one step however long it lasts; a
    // pause of coalesceGap starts the next.
    if (now - lastCoalesce_ >= coalesceGap) noteUndo(boxesBefore);
    lastCoalesce_ = now;
}

void EditorHistory::push(Snapshot snapshot) {
    if (applyingHistory_) return;
    // A snapshot equal to the newest is not stored twice, but redo is cleared all the same.
    if (undo_.empty() || !(undo_.back() == snapshot)) {
        if (undo_.size() >= limit) undo_.erase(undo_.begin());
        undo_.push_back(std::move(snapshot));
    }
    redo_.clear();
    chrome();
}

void EditorHistory::deskWillChange(bool coalesce) {
    if (applyingHistory_) return;
    if (coalesce) {
        const double now = now_();
        if (now - lastCoalesce_ >= coalesceGap) push(current());
        lastCoalesce_ = now;
    } else {
        push(current());
        lastCoalesce_ = 0;
    }
}

void EditorHistory::restore(const Snapshot& snapshot) {
    // Keeps changes the desk announces during the restore from being recorded as new steps.
    applyingHistory_ = true;
    if (!(snapshot.boxes == host_.boxes())) host_.apply(snapshot.boxes);
    if (desk_ && store_ && !(store_->graphics(desk_->setID) == snapshot.graphics)) desk_->restore(snapshot.graphics);
    applyingHistory_ = false;
    lastCoalesce_ = 0;
    chrome();
    host_.refreshFocus();
}

bool EditorHistory::isDirty() const {
    if (!(host_.boxes() == savedBoxes_)) return true;
    return desk_ && store_ && !(store_->graphics(desk_->setID) == savedGraphics_);
}

// Entries equal to the present state do not count, because undoMove drops them.
bool EditorHistory::canUndo() const {
    const Snapshot now = current();
    return std::any_of(undo_.begin(), undo_.end(), [&](const Snapshot& s) { return !(s == now); });
}

// An open text is committed first, so it belongs to the present state. With A, B on the stack and
// the scene at B, B is dropped, A is restored and B goes to redo.
void EditorHistory::undoMove() {
    if (desk_ && desk_->canvas() && desk_->canvas()->isEditing()) desk_->canvas()->commitEditor(true);
    const Snapshot now = current();
    while (!undo_.empty() && undo_.back() == now) undo_.pop_back();
    if (undo_.empty()) {
        chrome();
        return;
    }
    Snapshot previous = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(now);
    restore(previous);
}

void EditorHistory::redoMove() {
    if (redo_.empty()) return;
    Snapshot next = std::move(redo_.back());
    redo_.pop_back();
    // Pushed directly, because push would clear the remaining redo steps.
    undo_.push_back(current());
    restore(next);
}

void EditorHistory::revertSaved() {
    if (desk_) desk_->commitEditing();
    if (desk_ && store_ && !(store_->graphics(desk_->setID) == savedGraphics_)) desk_->restore(savedGraphics_);
    onRevert(savedBoxes_);
    host_.refreshFocus();
}

// Open text is committed before onSave so that it is saved too; markSaved comes last and takes the
// boxes as they are after saving.
void EditorHistory::saveNow() {
    if (desk_ && desk_->canvas() && desk_->canvas()->isEditing()) desk_->canvas()->commitEditor(true);
    onSave();
    if (store_) {
        store_->cancelPendingSave();
        store_->save();
    }
    markSaved(host_.boxes());
}

void EditorHistory::silently(const std::function<void()>& work) {
    // The former value is put back rather than false, so calls can nest.
    const bool was = applyingHistory_;
    applyingHistory_ = true;
    work();
    applyingHistory_ = was;
}

} // namespace korvessa
