#pragma once
// The scene's transition in the background section: its tint, length and the soundboard pad
// that sounds with it, whether it plays on entry or exit, and the button that plays the scene's
// entry effect. A scene without a transition shows the default one. Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"

#include <QWidget>

class QComboBox;
class QPushButton;

namespace korvessa {
class ShowGraphicsStore;
class Soundboard;
}

namespace korvessa::graphicseditor {

class ColorWell;
class GraphicsDesk;
class ValueSlider;

class TransitionInspector final : public QWidget {
public:
    TransitionInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent = nullptr);

    static ShowTransition defaults();

    // The pads offered for the transition's sound; none: only "No sound".
    Soundboard* soundboard = nullptr;

    void load();
    void applyLanguage();
    void setTransitionStyle(const ShowTransitionStyle& style);
    void changeTransition();
    void changeTransitionSound();
    void setTransitionExit(bool exit);
    void playSting();

    ColorWell* transitionColor = nullptr;
    ValueSlider* transitionSeconds = nullptr;
    QComboBox* transitionSound = nullptr;
    QComboBox* transitionWhen = nullptr;
    QPushButton* transitionGallery = nullptr;
    QPushButton* transitionPlay = nullptr;

private:
    ShowTransition current() const;
    void write(bool coalesce, const std::function<void(ShowTransition&)>& edit);
    void refreshTransition(const ShowSetGraphics& graphics);

    GraphicsDesk& desk_;
    ShowGraphicsStore& store_;
    bool loading_ = false;
};

} // namespace korvessa::graphicseditor
