#pragma once
// The element slots in the web pane: one tile a slot with its title, its site, "Pick again" and
// a remove button. Main thread.

#include <QWidget>

#include <functional>
#include <string>

class QVBoxLayout;

namespace korvessa {

class WebElementDesk;

class WebElementStrip : public QWidget {
public:
    WebElementStrip(WebElementDesk& desk, QWidget* parent = nullptr);

    // Builds the tiles again from the desk's slots.
    void rebuild();
    // The tile's title of a slot: "Web Video", then "Web Video 2" ... for elem2 ...
    static std::string titleOf(const std::string& slotID);

    std::function<void(const std::string& slotID)> onRemove;
    std::function<void(const std::string& slotID)> onReselect;

private:
    WebElementDesk& desk_;
    QVBoxLayout* rows_ = nullptr;
};

} // namespace korvessa
