// The settings window: its builds, its showing and its cards following the menu.

#include "Korvessa/Shell/SettingsAssembly.hpp"

#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"

#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "Korvessa/Settings/SettingsProviders.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/StudioKit/ChoiceCards.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/StudioKit/WindowPlacement.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"

#include <QRect>
#include <QTimer>

#include <optional>

namespace korvessa {

SettingsAssembly::SettingsAssembly(Studio& studio) : studio_(studio) {}

SettingsAssembly::~SettingsAssembly() = default;

void SettingsAssembly::link(Parts parts) { parts_.emplace(parts); }

ChoiceRow* SettingsAssembly::layoutRow() const { return layoutRow_.data(); }

ChoiceRow* SettingsAssembly::appearanceRow() const { return appearanceRow_.data(); }

void SettingsAssembly::build() {
    // A language change rebuilds this window from inside its own language pop-up's signal: the
    // old window goes only once that signal has returned, or the pop-up runs on freed memory.
    std::optional<QRect> placed;
    if (window_) {
        placed = window_->geometry();
        window_->hide();
        window_->deleteLater();
        window_ = nullptr;
    }
    language_ = std::string(AppLanguage::current().rawValue());
    auto* window = new SettingsWindow(providers());
    if (placed) window->setGeometry(*placed);
    window_ = window;
    // The menu's layout and appearance picks keep the window's cards in step.
    layoutRow_ = window->findChild<ChoiceRow*>("korvessa.appLayout");
    appearanceRow_ = window->findChild<ChoiceRow*>("korvessa.appearance");
    // The mixer panel and the level reports take it.
    parts_->audio.settingsWindowBuilt(*window);
    // The first showing would polish, lay out and draw every control of the stored page at the
    // click; one drawing ahead, in a turn of its own once launch is through, leaves the click
    // the window itself.
    QTimer::singleShot(0, window, [window] { window->grab(); });
}

void SettingsAssembly::open() {
    if (!window_) build();
    if (VirtualDevicePresence* presence = parts_->audio.presence()) presence->refreshDeviceLights();
    WindowPlacement::keepOnScreen(window_, parts_->window.studioWindow());
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SettingsAssembly::hide() {
    if (window_) window_->hide();
}

void SettingsAssembly::languageChanged() {
    const bool wasShown = window_ && window_->isVisible();
    hide();
    build();
    if (wasShown) open();
}

void SettingsAssembly::followLayout(AppLayoutMode mode) {
    if (layoutRow_) layoutRow_->select(std::string(mode.rawValue()));
    if (appearanceRow_) appearanceRow_->setThumbnailMode(mode);
}

void SettingsAssembly::followAppearance(AppAppearance appearance) {
    if (window_) applyAppearance(window_, appearance);
    if (appearanceRow_) appearanceRow_->select(std::string(appearance.rawValue()));
}

void SettingsAssembly::close() { delete window_.data(); }

} // namespace korvessa
