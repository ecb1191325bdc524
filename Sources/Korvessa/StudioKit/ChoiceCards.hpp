#pragma once
// The cards with which the user picks the window layout (scenes in a left or right sidebar, or
// a narrow rail) and the appearance (follow the desktop, light, dark): each shows a drawn
// miniature of the main window, a title and, for layouts, a short description.

#include "Korvessa/Theme/AppAppearance.hpp"
#include "Platform/Signal.hpp"

#include <QColor>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QBoxLayout;
class QLabel;
class QPainter;

namespace korvessa {

class ThemedView;

struct MiniPalette {
    QColor background, titleBar, sidebarArea, line, sceneCard, picture, toolbarButton;
    static MiniPalette dark();
    static MiniPalette light();
};

namespace MiniWindow {
// The miniature main window in `rect` (y grows downwards). Returns how many scene cards it drew.
int draw(QPainter& painter, const QRectF& rect, AppLayoutMode mode, const MiniPalette& palette);
void drawPerson(QPainter& painter, const QRectF& rect, double alpha);
} // namespace MiniWindow

class LayoutThumbnail : public QWidget {
public:
    explicit LayoutThumbnail(AppLayoutMode mode, QWidget* parent = nullptr);
    AppLayoutMode mode;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class AppearanceThumbnail : public QWidget {
public:
    AppearanceThumbnail(AppAppearance kind, AppLayoutMode mode, QWidget* parent = nullptr);
    AppAppearance kind;
    AppLayoutMode mode;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ChoiceCard : public QWidget {
public:
    ChoiceCard(const QString& title, const QString& detail, QWidget* thumbnail, QWidget* parent = nullptr);

    // Pressed.
    Signal<> onClick;
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    void paint();
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    ThemedView* ring() const { return ring_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool selected_ = false;
    ThemedView* ring_;
    QLabel* title_;
    QLabel* detail_ = nullptr;
};

class ChoiceRow : public QWidget {
public:
    explicit ChoiceRow(QWidget* parent = nullptr);

    // A card was picked (and is marked); with its id.
    Signal<const std::string&> onPick;

    static ChoiceRow* layouts(AppLayoutMode selected, std::function<void(AppLayoutMode)> pick);
    static ChoiceRow* appearances(AppAppearance selected, AppLayoutMode mode, std::function<void(AppAppearance)> pick);

    // Marks exactly the cards with this id; repaints every card.
    void select(const std::string& id);
    // A layout change: every appearance picture shows the new layout.
    void setThumbnailMode(AppLayoutMode mode);
    const std::vector<std::pair<std::string, ChoiceCard*>>& cards() const { return cards_; }

private:
    void add(const std::string& id, ChoiceCard* card);
    std::vector<std::pair<std::string, ChoiceCard*>> cards_;
    // The cards' presses, and the pick the row was made with.
    Connections cardLinks_;
    Connection pickLink_;
    std::vector<AppearanceThumbnail*> appearanceThumbnails_;
    QBoxLayout* layout_;
};

} // namespace korvessa
