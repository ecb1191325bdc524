#pragma once
// The scene editor's history of the one scene it shows: undo and redo steps that each hold the
// scene's boxes together with its graphics, so one undo takes back an edit of either kind, and
// the saved baseline that decides unsaved changes, Revert and Save. Continuous edits (sliders,
// desk adjustments) share one coalescing clock: a gesture gives one step, a pause of 0.7 s or
// more starts another. Nothing here is persisted. Main thread.

#include "Korvessa/SceneEditor/GraphicsDesk.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "Platform/Signal.hpp"

#include <functional>
#include <vector>

namespace korvessa {

class ShowGraphicsStore;

class EditorHistory {
public:
    static constexpr std::size_t limit = 60;
    static constexpr double coalesceGap = 0.7;

    struct Snapshot {
        std::vector<ShowContainer> boxes;
        ShowSetGraphics graphics;
        bool operator==(const Snapshot&) const = default;
    };

    // What the history asks of the editor that shows the scene.
    class Host {
    public:
        virtual ~Host() = default;
        // The column's boxes now, and handing it boxes (it keeps the selection when it can and
        // reports them to the owner unsaved).
        virtual std::vector<ShowContainer> boxes() const = 0;
        virtual void apply(const std::vector<ShowContainer>& boxes) = 0;
        virtual void refreshChrome() = 0;
        virtual void refreshFocus() = 0;
    };

    // `host` outlives the history; `now` is the steady clock in seconds; `store` may be null (no
    // graphics).
    EditorHistory(Host& host, ShowGraphicsStore* store, std::function<double()> now);

    // The owner commits and stores the boxes; the owner puts the saved boxes back.
    Signal<> onSave;
    Signal<const std::vector<ShowContainer>&> onRevert;

    // The desk of the scene's graphics, or none; its change announcements record steps.
    void attach(GraphicsDesk* desk);
    void setStore(ShowGraphicsStore* store) { store_ = store; }
    GraphicsDesk* desk() const { return desk_; }

    void captureSaved(const std::vector<ShowContainer>& boxes);
    void markSaved(const std::vector<ShowContainer>& boxes);
    // Records the state just before a box change.
    void noteUndo(const std::vector<ShowContainer>& boxesBefore);
    // A continuous box control is about to change the boxes.
    void noteContinuous(const std::vector<ShowContainer>& boxesBefore);
    Snapshot current() const;
    void push(Snapshot snapshot);
    void restore(const Snapshot& snapshot);
    bool isDirty() const;
    bool canUndo() const;
    bool canRedo() const { return !redo_.empty(); }
    void undoMove();
    void redoMove();
    void revertSaved();
    void saveNow();

    // Runs `work` with recording silenced (changes made on top of a step already recorded).
    void silently(const std::function<void()>& work);
    bool applying() const { return applyingHistory_; }
    const std::vector<Snapshot>& undoStack() const { return undo_; }
    const std::vector<Snapshot>& redoStack() const { return redo_; }

private:
    void deskWillChange(bool coalesce);
    ShowSetGraphics deskGraphics() const;
    void chrome() const;

    Host& host_;
    ShowGraphicsStore* store_;
    std::function<double()> now_;
    GraphicsDesk* desk_ = nullptr;
    // The desk's notice before each change of its graphics.
    Connection deskLink_;
    std::vector<ShowContainer> savedBoxes_;
    ShowSetGraphics savedGraphics_;
    std::vector<Snapshot> undo_, redo_;
    double lastCoalesce_ = 0;
    bool applyingHistory_ = false;
};

} // namespace korvessa
