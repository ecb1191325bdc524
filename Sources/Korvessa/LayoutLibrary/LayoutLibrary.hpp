#pragma once
// The layout library: the camera layouts of the output's picture shape as a grid of live cards.
// A click sends a layout to the camera, a drag reorders the grid and stores the operator's order
// ("korvessa.showlayout.order"), and the tools start new, edit, duplicate, rename, reset and
// delete, which the application carries out before reloading the library.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Korvessa/LayoutLibrary/LayoutCard.hpp"
#include "Platform/Signal.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QTabBar;
class QTimer;

namespace korvessa {

class LayoutLibrary : public QWidget {
public:
    explicit LayoutLibrary(QWidget* parent = nullptr);

    // The operator's requests (signals; each listener keeps its connection); a layout by id.
    Signal<> onClose;
    Signal<const std::string&> onUse;
    Signal<const std::string&> onEdit;
    Signal<> onNew;
    Signal<const std::string&> onDuplicate;
    Signal<const std::string&> onDelete;
    Signal<const std::string&> onReset;
    Signal<const std::string&> onRename;
    Signal<> onReordered;
    Signal<bool> onVisibility;  // visible
    // The cards' live pictures; the owner's, and it outlives the library.
    LayoutLivePictures* live = nullptr;

    const std::vector<ShowLayout>& layouts() const { return layouts_; }
    const std::vector<LayoutCard*>& cards() const { return cards_; }
    const std::string& activeID() const { return activeID_; }
    const std::string& selectedID() const { return selectedID_; }
    bool recording = false;
    double shownRatio() const { return shownRatio_; }
    QTabBar* shapes() const { return shapes_; }

    void reload(const std::string& active, const std::optional<std::string>& select, double aspect);
    void show(double shape, const std::string& active, const std::optional<std::string>& select);
    void updateTools();
    void pick(const std::string& id);
    // Drag steps with the pointer in canvas coordinates (y down), then the end of the drag.
    void moveCard(const std::string& id, QPointF canvasPoint);
    void finishDrag();
    void refreshPictures();
    QPushButton* tool(const std::string& name) const;
    // Every text in the current language, laid out in its direction.
    void applyLanguage();

    // Hiding stops the refresh and unbinds the previews; showing binds them and refreshes.
    void setVisible(bool visible) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCards();
    void refreshSummary();
    void renumber();
    void startThumbs();

    std::vector<ShowLayout> layouts_;
    std::vector<LayoutCard*> cards_;
    Connections cardLinks_;
    std::string activeID_;
    std::string selectedID_;
    double shownRatio_ = 16.0 / 9.0;
    bool shown_ = false;  // a shape has been shown since the library was made
    std::optional<std::string> draggingID_;
    std::optional<QPointF> dragPoint_;
    QWidget* header_;
    QWidget* footer_;
    QLabel* title_;
    QLabel* summary_;
    QTabBar* shapes_;
    QPushButton* back_;
    QPushButton* done_;
    std::vector<std::pair<std::string, QPushButton*>> tools_;
    QScrollArea* scroll_;
    QWidget* canvas_;
    QTimer* thumbTimer_ = nullptr;
};

} // namespace korvessa
