#pragma once
// The scene editor's layers list: everything the scene draws, topmost first (graphic layers,
// titles on pictures, boxes, the background), with in-place renaming, show/hide and lock
// toggles, drags that restack within a section, a context menu and four footer buttons. It
// knows nothing of scenes: the editor hands it rows and receives its requests.

#include "KorvessaCore/Scene/SceneModel.hpp"
#include "Platform/Signal.hpp"

#include <string>
#include <utility>
#include <vector>

#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace korvessa {

struct StudioLayerRow {
    enum class Kind { header, hint, graphic, plate, box, background };
    Kind kind = Kind::header;
    std::string id;     // graphic, plate, box
    std::string title;  // every kind; the hint's text
    std::string symbol; // graphic
    bool visible = true, locked = false;  // graphic
    std::string owner;  // plate: the title of the box that carries it

    static StudioLayerRow header(std::string title) { return {Kind::header, {}, std::move(title), {}, true, false, {}}; }
    static StudioLayerRow hint(std::string text) { return {Kind::hint, {}, std::move(text), {}, true, false, {}}; }
    static StudioLayerRow graphic(std::string id, std::string title, std::string symbol, bool visible, bool locked) {
        return {Kind::graphic, std::move(id), std::move(title), std::move(symbol), visible, locked, {}};
    }
    static StudioLayerRow plate(std::string id, std::string title, std::string owner) {
        return {Kind::plate, std::move(id), std::move(title), {}, true, false, std::move(owner)};
    }
    static StudioLayerRow box(std::string id, std::string title) { return {Kind::box, std::move(id), std::move(title), {}, true, false, {}}; }
    static StudioLayerRow background(std::string title) { return {Kind::background, {}, std::move(title), {}, true, false, {}}; }

    // "h:" title, "hint", "g:" id, "p:" id, "b:" id, "bg".
    std::string key() const;
    bool selectable() const { return kind != Kind::header && kind != Kind::hint; }
    bool draggable() const { return kind == Kind::graphic || kind == Kind::box; }
    bool operator==(const StudioLayerRow&) const = default;
};

class StudioLayersView : public QWidget {
public:
    static constexpr const char* dragType = "com.korvessa.studio.layer";

    explicit StudioLayersView(QWidget* parent = nullptr);

    // A row's key picked; a graphic's id to show or hide, lock or unlock, or rename.
    Signal<const std::string&> onPick;
    Signal<const std::string&> onToggleVisible, onToggleLock;
    Signal<const std::string&, const std::string&> onRename;
    // A section's ids, topmost first, after a drag: graphics, or boxes.
    Signal<const std::vector<std::string>&> onReorder, onReorderBoxes;
    Signal<> onDuplicate, onDelete;
    Signal<int> onArrange;  // +1 forward, -1 backward
    Signal<const std::string&, StackMove> onStack;
    Signal<const std::string&> onApplyAll;

    // What the list asks of the editor; without one no stacking entry is enabled.
    class Questions {
    public:
        virtual ~Questions() = default;
        // Whether the move changes the row's stack.
        virtual bool canStack(const std::string& key, StackMove move) const = 0;
    };
    const Questions* questions = nullptr;

    // Shows the rows (reloading only when they changed) and selects the row of `key`.
    void update(const std::vector<StudioLayerRow>& rows, const std::string& key);
    void applyLanguage();
    const std::vector<StudioLayerRow>& rows() const { return rows_; }
    const std::string& selectedKey() const { return selectedKey_; }
    // Rows whose key starts with `prefix`: [first, last + 1), or [0, 0) when none.
    std::pair<int, int> range(const std::string& prefix) const;
    // A dragged row dropped above row `target`: moves within its own section only.
    bool drop(const std::string& key, int target);
    // The stacking and apply-to-all entries for a row (none for other rows).
    void showMenu(int row, QPoint globalPos);
    // A row's name typed in place.
    void rename(int row, const std::string& text);

    QListWidget* table() const { return table_; }
    QPushButton* duplicateButton() const { return duplicate_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* forwardButton() const { return forward_; }
    QPushButton* backwardButton() const { return backward_; }

private:
    class Table;
    class NameField;
    void reload();
    void selectionChanged();
    // Only the picked graphic's name can be typed into; a click on any other picks its layer.
    void markPicked();

    QLabel* heading_;
    QListWidget* table_;
    QPushButton* duplicate_;
    QPushButton* forward_;
    QPushButton* backward_;
    QPushButton* delete_;
    std::vector<StudioLayerRow> rows_;
    std::vector<NameField*> names_;  // by row, graphics only
    std::string selectedKey_;
    bool muting_ = false;
};

} // namespace korvessa
