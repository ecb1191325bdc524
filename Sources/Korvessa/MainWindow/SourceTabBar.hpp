#pragma once
// The source tab row above the source panes: one chip per tab source holding its tab button
// (symbol and title) and its air toggle (a dot the program tints: green on air, orange
// waiting), on a rounded track. The owner acts on its reports; the row only paints.

#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/Signal.hpp"

#include <QPushButton>
#include <QWidget>

#include <vector>

namespace korvessa {

// The air toggle: a dot in the button's text colour (the program sets it per state).
class SourceAirToggle : public QPushButton {
public:
    explicit SourceAirToggle(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class SourceTabBar : public QWidget {
public:
    explicit SourceTabBar(const std::vector<StageFill>& fills, QWidget* parent = nullptr);

    // A chip's tab or air toggle was pressed (the chip's index).
    Signal<int> onSelect;
    Signal<int> onAirToggle;

    // One chip per fill, in order; the chips of the old list go (the shown tab stays when it
    // still exists, else the first is shown).
    void setFills(const std::vector<StageFill>& fills);
    const std::vector<StageFill>& fills() const { return fills_; }

    // The shown tab's chip is washed and its title semibold.
    void highlight(int shown);
    // Titles and tips in the current language.
    void localize();

    const std::vector<QPushButton*>& tabButtons() const { return tabs_; }
    const std::vector<QPushButton*>& airButtons() const { return airs_; }
    const std::vector<QWidget*>& chips() const { return chips_; }
    QWidget* track() const { return track_; }

private:
    std::vector<StageFill> fills_;
    std::vector<QPushButton*> tabs_;
    std::vector<QPushButton*> airs_;
    std::vector<QWidget*> chips_;
    QWidget* track_ = nullptr;
    int shown_ = 0;
};

} // namespace korvessa
