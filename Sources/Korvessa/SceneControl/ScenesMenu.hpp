#pragma once
// The Scenes menu of the menu bar: the scenes for quick switching (Shift+1 to Shift+9 for the
// first nine, matched by key so any keyboard layout works) and the live-show toggles. Rebuilt
// whole from what it shows; it keeps no state of its own. Main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QMenuBar;

namespace korvessa {

struct ScenesMenuModel {
    struct Scene {
        std::string id, title;
    };
    std::vector<Scene> scenes;
    std::string activeID;
    double replaySeconds = 0;  // as stored; 0 or less (or not a usable number) shows 30
    bool captionsOn = false;
    std::string captionLanguage = "en-US";
    std::vector<std::string> captionScreen;  // the on-screen entries chosen ("" is the spoken one)
    std::vector<std::string> translations;   // the on-screen translation codes
    // The captions engine can translate on screen (else only the spoken language is offered).
    bool screenTranslation = false;
    bool away = false;
};

// What the menu's items do. An item whose part of the studio is not in this build is offered
// by no one: it shows, but cannot be chosen.
class ScenesMenuActions {
public:
    enum class Item : std::uint8_t {
        selectScene,
        openGraphics,
        saveReplay,
        toggleTeleprompter,
        toggleCaptions,
        toggleAway,
        pickCaptionLanguage,
        pickCaptionScreen,
    };
    virtual ~ScenesMenuActions() = default;
    virtual bool offers(Item /*item*/) const { return false; }
    virtual void selectScene(const std::string& /*sceneID*/) {}
    virtual void openGraphics() {}
    virtual void saveReplay() {}
    virtual void toggleTeleprompter() {}
    virtual void toggleCaptions() {}
    virtual void toggleAway() {}
    virtual void pickCaptionLanguage(const std::string& /*identifier*/) {}
    virtual void pickCaptionScreen(const std::string& /*entry*/) {}
};

namespace ScenesMenu {
inline constexpr const char* identifier = "korvessa.scenes";
inline constexpr const char* spokenLanguages[] = {"tr-TR", "en-US", "de-DE", "fr-FR", "es-ES", "ar-SA"};
inline constexpr const char* screenLanguages[] = {"en", "tr", "de", "fr", "es", "ar"};

// The menu bar's menu identified as the Scenes menu, or null.
QMenu* find(QMenuBar* bar);
// Refills it; nothing when the bar has no such menu. No actions: nothing can be chosen.
void rebuild(QMenuBar* bar, const ScenesMenuModel& model, std::shared_ptr<ScenesMenuActions> actions);
// The name of a language or locale identifier in the interface language (the identifier
// itself when none is known).
std::string languageName(const std::string& identifier);
} // namespace ScenesMenu

} // namespace korvessa
