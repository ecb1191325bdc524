// The settings window: its sidebar of pages from the catalogue, the appearance page with the
// layout and appearance cards, and the interface language. Rebuilt on a language change.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"
#include "Korvessa/MainWindow/AppChrome.hpp"
#include "Korvessa/MainWindow/ChoiceCards.hpp"
#include "Korvessa/MainWindow/SettingsCatalogue.hpp"
#include "Korvessa/MainWindow/StudioWindow.hpp"
#include "Korvessa/MainWindow/WindowPlacement.hpp"
#include "Korvessa/SettingsKit/SettingsSidebar.hpp"
#include "Korvessa/Wiring/AudioSourceWiring.hpp"
#include "Korvessa/Wiring/ProgramWiring.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QComboBox>
#include <QRect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <optional>

namespace korvessa {

namespace {

QString l10n(const char* key) { return QString::fromStdString(L10n::t(key)); }

// The interface languages by their own names.
const std::pair<const char*, const char*> interfaceLanguages[] = {
    {"en", "English"}, {"tr", "Türkçe"}, {"de", "Deutsch"}, {"fr", "Français"}, {"es", "Español"}, {"ar", "العربية"},
};

} // namespace

void AppDelegate::buildSettingsWindow() {
    // A language change rebuilds this window from inside its own language pop-up's signal: the
    // old window goes only once that signal has returned, or the pop-up runs on freed memory.
    std::optional<QRect> placed;
    if (settingsWindow) {
        placed = settingsWindow->geometry();
        settingsWindow->hide();
        settingsWindow->deleteLater();
        settingsWindow = nullptr;
    }
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName("settingsWindow");
    window->setWindowTitle(l10n("menu.settings").remove(QString::fromUtf8("…")));
    window->resize(900, 640);
    if (placed) window->setGeometry(*placed);
    applyAppearance(window, AppAppearance::current());

    const auto items = SettingsCatalogue::settingsItems();
    auto* sidebar = new SettingsSidebar(items);
    sidebar->setFixedWidth(240);
    auto* pages = new QStackedWidget;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::vector<QWidget*> sections;
        if (i == 0) {
            layoutChoiceRow = ChoiceRow::layouts(AppLayoutMode::current(), [](AppLayoutMode mode) {
                AppLayoutMode::setCurrent(mode);
            });
            appearanceChoiceRow = ChoiceRow::appearances(AppAppearance::current(), AppLayoutMode::current(),
                                                         [](AppAppearance look) { AppAppearance::setCurrent(look); });
            sections.push_back(SettingsForm::section(l10n("settings.group.layout"), nullptr, {layoutChoiceRow}));
            sections.push_back(SettingsForm::section(l10n("settings.group.appearance"), nullptr, {appearanceChoiceRow}));
        } else if (i == 1) {
            auto* language = new QComboBox;
            language->setObjectName("languageMenu");
            for (const auto& [code, name] : interfaceLanguages) {
                language->addItem(QString::fromUtf8(name), QString::fromUtf8(code));
                if (AppLanguage::current().rawValue() == code) language->setCurrentIndex(language->count() - 1);
            }
            connect(language, &QComboBox::activated, this, [language] { SettingsHandlers::appLanguageChanged(language); });
            sections.push_back(SettingsForm::section(
                std::nullopt, nullptr, {SettingsCatalogue::labeledControl(l10n("settings.language"), language)}));
            // Program share: the output's size and rate.
            auto& chrome = program->chrome;
            chrome.outputSizeMenu = program->sizeMenu();
            chrome.outputFPSMenu = program->fpsMenu();
            auto* note = new QLabel;
            note->setWordWrap(true);
            std::erase_if(chrome.shapeNotes, [](const QPointer<QLabel>& label) { return label.isNull(); });
            chrome.shapeNotes.push_back(note);
            program->refillSizeMenus();
            sections.push_back(SettingsForm::section(
                l10n("settings.picture"), nullptr,
                {SettingsCatalogue::labeledControl(l10n("settings.size"), chrome.outputSizeMenu),
                 SettingsCatalogue::labeledControl(l10n("settings.fps"), chrome.outputFPSMenu), note}));
        }
        QWidget* page = SettingsForm::page(items[i], sections);
        pages->addWidget(SettingsCatalogue::settingsTab(items[i].title, page));
    }
    sidebar->onSelect = [pages](int index) { pages->setCurrentIndex(index); };
    auto* layout = new QHBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sidebar);
    layout->addWidget(pages, 1);
    settingsWindow = window;

    // Level updates reach the mixer panels and the program meters.
    // The desk may outlive the studio's delegate by a few queued level updates.
    audioDesk->onBusLevels = [this, alive = std::weak_ptr<bool>(alive_)](const std::map<KorvessaAudioBus, float>& levels) {
        if (!alive.lock()) return;
        if (audioSources)
            for (AudioMixerStrip* strip : {audioSources->audioMixerStrip.data(), audioSources->mixerPanelStrip.data()})
                if (strip) strip->setPeaks(levels);
        if (mainWindow && mainWindow->programAudioMeters) {
            const auto mic = levels.find(KorvessaAudioBus::mic);
            mainWindow->programAudioMeters->setPeaks(mic == levels.end() ? 0.0f : mic->second, ProgramAudioMeters::desktopPeak(levels));
        }
    };
}

void AppDelegate::openSettings() {
    if (!settingsWindow) buildSettingsWindow();
    WindowPlacement::keepOnScreen(settingsWindow, window());
    settingsWindow->show();
    settingsWindow->raise();
    settingsWindow->activateWindow();
}

} // namespace korvessa
