#pragma once
// A 30-point row of tab chips above a source family's pane (documents, web pages, media): each
// chip has an on-air toggle, a caption and a close button; a "+" at the end opens a new tab.
// The owner pushes fresh items; a burst of updates rebuilds once, on the next main-queue turn.

#include "Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QPushButton;

namespace korvessa {

struct SourceTabItem {
    std::string id;
    std::string title;
    std::optional<std::string> tooltip;
    bool onAir = false;
    bool waiting = false;
    bool selected = false;
    bool closable = false;
    bool operator==(const SourceTabItem&) const = default;
};

class SourceTabStrip : public QWidget {
public:
    explicit SourceTabStrip(QWidget* parent = nullptr);

    // A chip chosen, its air dot or its close button pressed, or the add button: every receiver
    // hears it, in the order they connected.
    Signal<int> onSelect;
    Signal<int> onAirToggle;
    Signal<int> onClose;
    Signal<> onNew;

    void update(const std::vector<SourceTabItem>& items);
    const std::vector<SourceTabItem>& items() const { return items_; }
    void setShowsAddButton(bool shows);
    bool showsAddButton() const { return showsAddButton_; }
    QPushButton* addButton() const { return addButton_; }
    // The chips on screen (they lag one main-queue turn behind update()).
    std::vector<QWidget*> chips() const;
    int rebuildCount() const { return rebuilds_; }

private:
    void rebuild();
    QWidget* chip(const SourceTabItem& item, int index);

    QHBoxLayout* stack_;
    QPushButton* addButton_;
    std::vector<SourceTabItem> items_;
    bool showsAddButton_ = true;
    int rebuilds_ = 0;
};

} // namespace korvessa
