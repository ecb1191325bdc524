#pragma once
// The scene's transition in the background section: its tint, length and the soundboard pad
// that sounds with it, whether it plays on entry or exit, and the button that plays the scene's
// entry effect. A scene without a transition shows the default one. Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <thread>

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
    ~TransitionInspector() override;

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

    // The operator's own transitions: a chosen file is read (refused from 256,000 bytes on),
    // compiled and timed off the main thread, installed and chosen for the scene.
    struct ShaderTest {
        std::optional<std::string> error;
        double milliseconds = 0;
        bool slow = false;
    };
    // Runs on a worker thread (the transition check by default).
    std::function<ShaderTest(const std::string& source)> testShader;
    void importTransition();
    bool testingShader() const { return testing_; }
    // Asks first; every scene using it falls back to no transition and is saved.
    void removeTransitionShader(const std::string& file);
    void copyTransitionPrompt();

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
    void shaderTested(const std::string& source, const std::string& name, const ShaderTest& result);
    void installShader(const std::string& source, const std::string& name);
    void alert(const QString& message, const QString& detail);

    GraphicsDesk& desk_;
    ShowGraphicsStore& store_;
    bool loading_ = false;
    bool testing_ = false;
    std::thread shaderWorker_;
    LifetimeGuard lifetime_;
    // The controls' reports; they end before the controls, children, go.
    Connections controlLinks_;
};

} // namespace korvessa::graphicseditor
