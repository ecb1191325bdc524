#pragma once
// The settings window as the composition root assembles it: built hidden with the main window
// over the pages' providers, built again on a language change or an import (a shown window
// stays where the user put it), shown beside the main window, and its layout and appearance
// cards kept in step with what the menu picks. Main thread only.

#include "Korvessa/Theme/AppAppearance.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

namespace korvessa {

class ChoiceRow;
class SettingsWindow;
struct SettingsProviders;

class SettingsAssembly {
public:
    // What the window reaches of the rest of the studio.
    class Studio {
    public:
        virtual ~Studio() = default;
        // The pages' providers over the studio's parts, made afresh for each build.
        virtual SettingsProviders providers() = 0;
        // A window was built: the parts it shows take it (the mixer panel, the level reports).
        virtual void windowBuilt(SettingsWindow& window) = 0;
        // The device lights, read again before the window shows.
        virtual void refreshDeviceLights() = 0;
        // The main window the settings window stays beside; null before it is built.
        virtual QWidget* mainWindow() const = 0;
    };
    explicit SettingsAssembly(std::unique_ptr<Studio> studio);
    ~SettingsAssembly();
    SettingsAssembly(const SettingsAssembly&) = delete;
    SettingsAssembly& operator=(const SettingsAssembly&) = delete;

    // Builds (or replaces) the window, hidden.
    void build();
    // Shows it in front, building it first when there is none.
    void open();
    void hide();
    // The menu's picks: the cards show the layout and appearance chosen there.
    void followLayout(AppLayoutMode mode);
    void followAppearance(AppAppearance appearance);
    // The language the window was last built in.
    const std::string& builtInLanguage() const { return language_; }

    // The window and its cards, for the root and for tests; null before the first build.
    QWidget* window() const { return window_.data(); }
    ChoiceRow* layoutRow() const;
    ChoiceRow* appearanceRow() const;

    // The root's teardown: the window has no parent to take it along.
    void close();

private:
    std::unique_ptr<Studio> studio_;
    QPointer<QWidget> window_;
    QPointer<ChoiceRow> layoutRow_, appearanceRow_;
    std::string language_;
};

} // namespace korvessa
