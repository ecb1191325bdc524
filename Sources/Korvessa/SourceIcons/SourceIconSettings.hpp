#pragma once
// The "Source icons" card of the appearance settings: one row per source kind with its current
// icon and a picker of every available icon, where the user also adds and removes their own.
// Everything follows the store through its change notification.

#include "Korvessa/SourceIcons/SourceIconStore.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;

namespace korvessa {

class SourceIconTile : public QWidget {
public:
    explicit SourceIconTile(int side, QWidget* parent = nullptr);
    int side() const { return side_; }
    SourceIconStore* store = nullptr;  // the shared store when none
    SourceKind kind = SourceKind::web;
    std::string iconID;
    bool selected = false;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int side_;
};

class SourceIconCell : public QWidget {
public:
    SourceIconCell(SourceIconEntry entry, QWidget* parent = nullptr);
    const SourceIconEntry& entry() const { return entry_; }
    SourceIconTile* tile() const { return tile_; }
    // A click on the tile, and a click on the remove badge or the menu's remove (main thread).
    Signal<> onPick;
    Signal<> onRemove;
    // The remove target at the top-right corner (custom icons only).
    QRect badgeRect() const { return QRect(width() - 18, 0, 18, 18); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    SourceIconEntry entry_;
    SourceIconTile* tile_;
};

class SourceIconPicker : public QWidget {
public:
    explicit SourceIconPicker(SourceKind kind, SourceIconStore& store = SourceIconStore::shared(), QWidget* parent = nullptr);

    SourceKind kind() const { return kind_; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* addButton() const { return addButton_; }
    QWidget* grid() const { return grid_; }
    std::vector<SourceIconCell*> cells() const;

    void rebuild();
    void resetKind();
    // Imports the files in order, chooses the last one added and returns the names that failed.
    std::vector<QString> addFiles(const std::vector<std::filesystem::path>& files);

private:
    void addIcon();
    SourceKind kind_;
    SourceIconStore& store_;
    QLabel* heading_;
    QScrollArea* scroll_;
    QWidget* grid_;
    QPushButton* resetButton_;
    QPushButton* addButton_;
    NotificationObserver observer_;
    Connections cellLinks_;  // the shown cells' picks and removals, made again with the cells
};

class SourceIconRow : public QWidget {
public:
    explicit SourceIconRow(SourceKind kind, SourceIconStore& store = SourceIconStore::shared(), QWidget* parent = nullptr);
    SourceKind kind() const { return kind_; }
    SourceIconTile* preview() const { return preview_; }
    QPushButton* changeButton() const { return change_; }
    QWidget* popover() const { return popover_; }
    void showPicker();

private:
    void refresh();
    SourceKind kind_;
    SourceIconStore& store_;
    SourceIconTile* preview_;
    QPushButton* change_;
    QPointer<QWidget> popover_;
    NotificationObserver observer_;
};

namespace SourceIconSettings {
QWidget* section(SourceIconStore& store = SourceIconStore::shared());
} // namespace SourceIconSettings

namespace SourceIconSettingsActions {
void resetAll(SourceIconStore& store = SourceIconStore::shared());
} // namespace SourceIconSettingsActions

} // namespace korvessa
