#pragma once
// The settings window as the composition root assembles it: built hidden with the main window
// over the pages' providers, built again on a language change or an import (a shown window
// stays where the user put it), shown beside the main window, and its layout and appearance
// cards kept in step with what the menu picks. Main thread only.

#include "Korvessa/Theme/AppAppearance.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace korvessa {

class AudioAssembly;
class ChoiceRow;
class OutputsAssembly;
class ProgramAssembly;
class RemoteAssembly;
class SceneControlAssembly;
class SettingsAudio;
class SettingsWindow;
class SourcesAssembly;
class StatusLine;
class TranslationAssembly;
class WindowAssembly;
struct SettingsProviders;

class SettingsAssembly {
public:
    // What the window asks of the root, which applies it across every window (it outlives the
    // assembly).
    class Studio {
    public:
        virtual ~Studio() = default;
        // Restored settings: the layout and the look applied again, or every window in a new
        // language.
        virtual void layoutChanged() = 0;
        virtual void appearanceChanged() = 0;
        virtual void languageChanged() = 0;
    };
    // The parts the pages reach, each while `owner` (the root that holds them) stands.
    struct Parts {
        ProgramAssembly& program;
        SceneControlAssembly& sceneControl;
        OutputsAssembly& outputs;
        AudioAssembly& audio;
        SourcesAssembly& sources;
        WindowAssembly& window;
        RemoteAssembly& remote;
        TranslationAssembly& translation;
        StatusLine& status;
        QObject& owner;
    };
    explicit SettingsAssembly(Studio& studio);
    ~SettingsAssembly();
    SettingsAssembly(const SettingsAssembly&) = delete;
    SettingsAssembly& operator=(const SettingsAssembly&) = delete;

    // Once every part exists, before the first build.
    void link(Parts parts);
    // Builds (or replaces) the window, hidden.
    void build();
    // Shows it in front, building it first when there is none.
    void open();
    void hide();
    // A new language: the window built again in it, shown again if it was shown.
    void languageChanged();
    // The menu's picks: the cards show the layout and appearance chosen there.
    void followLayout(AppLayoutMode mode);
    void followAppearance(AppAppearance appearance);
    // The audio page's provider, also what the mixer window's strip reaches.
    std::shared_ptr<SettingsAudio> audioProvider();
    // The language the window was last built in.
    const std::string& builtInLanguage() const { return language_; }

    // The window and its cards, for the root and for tests; null before the first build.
    QWidget* window() const { return window_.data(); }
    ChoiceRow* layoutRow() const;
    ChoiceRow* appearanceRow() const;

    // The root's teardown: the window has no parent to take it along.
    void close();

private:
    // The pages' providers over the parts, made afresh for each build; a part the studio
    // lacks keeps its stand-in.
    SettingsProviders providers();

    Studio& studio_;
    std::optional<Parts> parts_;
    QPointer<QWidget> window_;
    QPointer<ChoiceRow> layoutRow_, appearanceRow_;
    std::string language_;
};

} // namespace korvessa
