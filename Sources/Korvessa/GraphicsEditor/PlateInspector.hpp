#pragma once
// The inspector's section for a selected nameplate: whose it is and on which kind of picture,
// the person's design (kept by the people directory, so it follows the person into every scene),
// and the buttons that open the person, put the style back and clear the scene's layout of it.
// Main thread.

#include "Platform/Signal.hpp"

#include <QWidget>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace korvessa::graphicseditor {

class ColorWell;
class GraphicsDesk;
class ValueSlider;

class PlateInspector final : public QWidget {
public:
    explicit PlateInspector(GraphicsDesk& desk, QWidget* parent = nullptr);

    // Fills the section for the desk's selected nameplate, or hides it.
    void load();
    void applyLanguage();

    QLabel* heading = nullptr;
    QLabel* ownerLabel = nullptr;
    QPushButton* editButton = nullptr;
    QPushButton* styleReset = nullptr;
    QPushButton* layoutReset = nullptr;
    QComboBox* templates = nullptr;
    QComboBox* fonts = nullptr;
    ColorWell* textColor = nullptr;
    ColorWell* accent = nullptr;
    ValueSlider* size = nullptr;
    ValueSlider* opacity = nullptr;
    QComboBox* align = nullptr;
    QCheckBox* qr = nullptr;
    QLabel* hint = nullptr;

private:
    struct Target {
        std::string container, stream;
    };
    std::optional<Target> target() const;
    // A control's edit of the person; `announce` is the undo step's kind, none for no step.
    void edit(std::optional<bool> announce, bool reload, const std::function<void(const Target&)>& change);
    void fillTitles();

    GraphicsDesk& desk_;
    bool loading_ = false;
    // The controls' reports; they end before the controls, children, go.
    Connections controlLinks_;
};

} // namespace korvessa::graphicseditor
