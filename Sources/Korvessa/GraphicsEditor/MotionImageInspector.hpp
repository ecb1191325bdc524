#pragma once
// The layer's motion (entrance, exit, easing, delay, emphasis while on screen, box-then-text lag,
// blend), the picture style of picture layers (mask, corners, border, shadow, crop, background
// removal) and the layer opacity. Every control shows the selected layer as the store has it and
// hides what does not apply to it. Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace korvessa {
class ShowGraphicsStore;
}

namespace korvessa::graphicseditor {

class ColorWell;
class GraphicsDesk;
class ValueSlider;

class MotionImageInspector final : public QWidget {
public:
    MotionImageInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent = nullptr);

    // The visible part of a picture from the four crop sliders, never narrower than 0.05.
    static Rect crop(double left, double right, double top, double bottom);

    void load();
    void applyLanguage();
    void changeMotion();
    void pickMotion();
    void rehearseMotion();
    void changeImageLook();
    void changeLayerOpacity();

    QComboBox* motionPopup = nullptr;
    QComboBox* exitPopup = nullptr;
    QComboBox* easePopup = nullptr;
    QComboBox* emphasisPopup = nullptr;
    QComboBox* blendPopup = nullptr;
    QComboBox* maskPopup = nullptr;
    QComboBox* keyPopup = nullptr;
    ValueSlider* motionTime = nullptr;
    ValueSlider* motionDelay = nullptr;
    ValueSlider* emphasisEvery = nullptr;
    ValueSlider* imageCorner = nullptr;
    ValueSlider* imageBorder = nullptr;
    ValueSlider* imageShadow = nullptr;
    ValueSlider* cropLeft = nullptr;
    ValueSlider* cropRight = nullptr;
    ValueSlider* cropTop = nullptr;
    ValueSlider* cropBottom = nullptr;
    ValueSlider* keyStrength = nullptr;
    ValueSlider* layerOpacity = nullptr;
    QWidget* layerOpacityRow() const { return layerOpacityRow_; }
    ColorWell* imageBorderColor = nullptr;
    QCheckBox* textLagCheck = nullptr;
    QPushButton* rehearse = nullptr;
    QWidget* imageStylePanel = nullptr;

private:
    QWidget* layerOpacityRow_ = nullptr;
    std::optional<ShowGraphic> target() const;
    void refreshMotionAndImage(const ShowGraphic& layer);
    void fillTitles();
    // The edit's store write: announced, quiet, followed by the host and the canvas.
    void write(const std::function<void(ShowGraphic&)>& edit);

    GraphicsDesk& desk_;
    ShowGraphicsStore& store_;
    QWidget* motionTimeRow_ = nullptr;
    QWidget* exitRow_ = nullptr;
    QWidget* easeRow_ = nullptr;
    QWidget* delayRow_ = nullptr;
    QWidget* everyRow_ = nullptr;
    QWidget* cornerRow_ = nullptr;
    QWidget* borderRow_ = nullptr;
    QWidget* shadowRow_ = nullptr;
    QWidget* cropCaption_ = nullptr;
    QWidget* cropRow1_ = nullptr;
    QWidget* cropRow2_ = nullptr;
    QWidget* keyStrengthRow_ = nullptr;
    bool loading_ = false;
    // The controls' reports; they end before the controls, children, go.
    Connections controlLinks_;
};

} // namespace korvessa::graphicseditor
