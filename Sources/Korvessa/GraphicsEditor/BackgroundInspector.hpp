#pragma once
// The background section of the inspector: kind, three colours, picture or loop video and its
// fit, motion preset, intensity, opacity, reaction to the voice, brand logo, palettes, saved
// colours, and the copy of the background to every other scene. Shown while no layer is
// selected. Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <thread>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QPushButton;
class QToolButton;

namespace korvessa {
class ShowGraphicsStore;
class UserDefaults;
}

namespace korvessa::graphicseditor {

class ColorWell;
class InspectorPreviewCard;
class GraphicsDesk;
class ValueSlider;

class BackgroundInspector final : public QWidget {
public:
    BackgroundInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent = nullptr);
    ~BackgroundInspector() override;

    static constexpr const char* askAllScenesKey = "korvessa.background.askAllScenes";
    static constexpr std::size_t savedColorLimit = 16;
    // Motion presets that draw without the background colours.
    static bool colourless(ShowMotionPreset preset);
    // The kinds in the kind menu's order.
    static const std::vector<ShowBackgroundKind>& kinds();
    // The set's background with a palette applied (and a preset when given).
    static ShowBackground withPalette(ShowBackground background, const ShowPalette& palette, std::optional<ShowMotionPreset> preset);
    // `colours` with `hex` kept: appended once, the oldest dropped beyond the limit.
    static std::vector<std::string> keeping(std::vector<std::string> colours, const std::string& hex);
    // The other scenes' sets, sorted: the base scene of `setID` left out.
    std::vector<std::string> otherSceneIDs() const;

    // Where the operator's choice not to be asked again is kept (the standard defaults when unset).
    UserDefaults* defaults = nullptr;

    void load();
    void applyLanguage();

    // The scene editor's background menu: a picture or loop video asks for its file first.
    void setBackground(ShowBackgroundKind kind);
    void changeBackground(bool fromKindMenu);
    void setBackgroundMotion(ShowMotionPreset preset);
    void applyPalette(const ShowPalette& palette, std::optional<ShowMotionPreset> preset);
    void pick(ShowBackgroundKind kind);
    void changeBrand();
    void pickBrandLogo();
    void keepColor();
    void removeColor();
    void pickSwatch(int index);
    void copyBackgroundToAll();
    // Asks on the next turn whether the background goes to every other scene.
    void offerApplyToAll();

    // The operator's own background shaders. A chosen file is read (refused from 256,000
    // bytes on), compiled and timed off the main thread, installed and made the background.
    struct ShaderTest {
        std::optional<std::string> error;
        double milliseconds = 0;
        bool slow = false;
    };
    // Compiles and times a source; runs on a worker thread (the renderer's check by default).
    std::function<ShaderTest(const std::string& source)> testShader;
    void importShader();
    bool testingShader() const { return testing_; }
    void setBackgroundCustom(const std::string& file);
    // Asks first; every scene naming the shader goes back to its stored motion preset.
    void removeShader(const std::string& file);
    void copyShaderPrompt();
    QPushButton* importShaderButton = nullptr;
    QPushButton* copyPromptButton = nullptr;
    // The name a motion background goes by: "✦ " and its shader's title, else its preset's.
    static std::string backdropName(const ShowBackground& background);

    QPushButton* galleryButton = nullptr;
    InspectorPreviewCard* backgroundCard = nullptr;
    InspectorPreviewCard* transitionCard = nullptr;

    QComboBox* kind = nullptr;
    ColorWell* color1 = nullptr;
    ColorWell* color2 = nullptr;
    ColorWell* color3 = nullptr;
    QComboBox* fit = nullptr;
    std::vector<QToolButton*> paletteButtons;
    std::vector<QPushButton*> swatchButtons;
    QPushButton* keepColorButton = nullptr;
    QPushButton* removeColorButton = nullptr;
    ValueSlider* bgOpacity = nullptr;
    QPushButton* chooseImage = nullptr;
    QPushButton* chooseLoop = nullptr;
    ValueSlider* intensity = nullptr;
    QCheckBox* reactBox = nullptr;
    QPushButton* applyAll = nullptr;
    QComboBox* brandPopup = nullptr;
    QPushButton* brandLogo = nullptr;
    ValueSlider* brandOpacity = nullptr;
    int selectedSwatch = -1;

private:
    ShowSetGraphics current() const;
    UserDefaults& settings() const;
    // One background edit: announced, written, followed by playback and the host.
    void edit(bool coalesce, const std::function<void(ShowSetGraphics&)>& change);
    void refreshCanvas();
    void refreshInspector(const ShowSetGraphics& set);
    void rebuildSwatches(const std::vector<std::string>& colours);
    void fillTitles();
    void shaderTested(const std::string& source, const std::string& name, const ShaderTest& result);
    void installShader(const std::string& source, const std::string& name);
    void alert(const QString& message, const QString& detail);

    GraphicsDesk& desk_;
    ShowGraphicsStore& store_;
    QWidget* paletteRows_ = nullptr;
    QHBoxLayout* swatchRow_ = nullptr;
    QWidget* swatchLine_ = nullptr;
    QWidget* opacityRow_ = nullptr;
    QWidget* brandStrengthRow_ = nullptr;
    QWidget* pictureRow_ = nullptr;
    bool loading_ = false;
    bool testing_ = false;
    std::thread shaderWorker_;
    LifetimeGuard lifetime_;
    // The controls' reports; they end before the controls, children, go.
    Connections controlLinks_;
};

} // namespace korvessa::graphicseditor
