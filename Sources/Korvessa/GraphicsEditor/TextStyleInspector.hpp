#pragma once
// The "Text style" section of the layer inspector: fill, gradient, box kind and colours, box
// opacity, blur, border, shadow, corners, padding, outline and text shadow of the selected text
// layer or countdown, and the thirty quick styles. Every control shows the layer's look as the
// store has it. Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <array>
#include <string>
#include <utility>

class QComboBox;
class QLabel;

namespace korvessa {
class ShowGraphicsStore;
}

namespace korvessa::graphicseditor {

class ColorWell;
class GraphicsDesk;
class ValueSlider;

class TextStyleInspector final : public QWidget {
public:
    TextStyleInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent = nullptr);

    // The gradient directions in menu order: title and angle in degrees.
    static const std::array<std::pair<const char*, double>, 4>& directions();
    // The menu index of the direction nearest to `angle`; the earlier one on a tie.
    static int nearestDirection(double angle);
    // The section acts on text layers and countdowns.
    static bool styles(const ShowGraphic& layer);

    // Shows the selected layer's look; hidden when that layer has no text style.
    void load();
    void applyLanguage();

    QComboBox* textPreset = nullptr;
    QComboBox* textFill = nullptr;
    QComboBox* textDirection = nullptr;
    QComboBox* textBox = nullptr;
    ColorWell* textColor2 = nullptr;
    ColorWell* boxColor1 = nullptr;
    ColorWell* boxColor2 = nullptr;
    ColorWell* boxBorderColor = nullptr;
    ColorWell* outlineColor = nullptr;
    ValueSlider* boxOpacity = nullptr;
    ValueSlider* boxBlur = nullptr;
    ValueSlider* boxBorder = nullptr;
    ValueSlider* boxShadowSlider = nullptr;
    ValueSlider* boxCorner = nullptr;
    ValueSlider* boxPadding = nullptr;
    ValueSlider* outlineWidth = nullptr;
    ValueSlider* textShadow = nullptr;

private:
    void loadTextStyle(const ShowTextLook& look);
    void refreshTextStyleControls(const ShowTextLook& look);
    void changeTextLook();
    void applyTextPreset();
    void fillTitles();
    std::optional<ShowGraphic> target() const;

    GraphicsDesk& desk_;
    ShowGraphicsStore& store_;
    QLabel* heading_ = nullptr;
    QWidget* color2Row_ = nullptr;
    QWidget* boxColorRow_ = nullptr;
    QWidget* opacityRow_ = nullptr;
    QWidget* blurRow_ = nullptr;
    QWidget* borderRow_ = nullptr;
    QWidget* boxShadowRow_ = nullptr;
    QWidget* cornerRow_ = nullptr;
    bool loading_ = false;
    // The controls' reports; they end before the controls, children, go.
    Connections controlLinks_;
};

} // namespace korvessa::graphicseditor
