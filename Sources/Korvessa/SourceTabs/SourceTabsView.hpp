#pragma once
// What the source tabs and the presenter's controls ask of the window around the source panes:
// the tab row's choices, its chips and air buttons, the three tab strips, the web bar's address
// field and page shape switch, and the pointer and lens switches. The window implements it; any
// view may be missing. Main thread.

#include <vector>

class QPushButton;
class QWidget;

namespace korvessa {

class SourceShapeSwitch;
class SourceTabStrip;
class WebAddressBar;

class SourceTabsView {
public:
    // What the tab row tells: a tab chosen with the mouse (after it is shown), an air toggle,
    // and every tab shown by any path.
    class Choices {
    public:
        virtual ~Choices() = default;
        virtual void tabChosen(int index) = 0;
        virtual void airToggled(int index) = 0;
        virtual void tabShown(int index) = 0;
    };
    enum class Strip { web, office, media };

    virtual ~SourceTabsView() = default;
    // None stops the telling.
    virtual void setTabChoices(Choices* choices) = 0;
    // A tab's chip in the row; null past the row.
    virtual QWidget* sourceTabChip(int index) const = 0;
    virtual SourceTabStrip* tabStrip(Strip which) const = 0;
    virtual WebAddressBar* addressBar() const = 0;
    virtual SourceShapeSwitch* webShapeSwitch() const = 0;
    virtual QPushButton* pointerSwitch() const = 0;
    virtual QPushButton* lensSwitch() const = 0;
};

} // namespace korvessa
