// The settings window as the studio composes it: what each page reaches of the studio's
// parts, and the hooks of those parts that reach back into the window. Rebuilt on a language
// change.

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"
#include "Korvessa/Decks/DeckCanvas.hpp"
#include "Korvessa/StudioKit/ChoiceCards.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/StudioKit/WindowPlacement.hpp"
#include "Korvessa/Recordings/DualSettingsPane.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Shell/PortraitSettingsHost.hpp"
#include "Korvessa/Shell/SettingsComposition.hpp"
#include "Korvessa/Web/LensStyles.hpp"
#include "Korvessa/Web/PointerLooks.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/RecordingQuality.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionDraw.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/ReplayBuffer.hpp"
#include "Platform/UserDefaults.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QTimer>

#include <optional>

namespace korvessa {

namespace {

std::unique_ptr<DualSettingsPane>& dualPaneSlot() {
    static std::unique_ptr<DualSettingsPane> pane;
    return pane;
}

// The language the window was last built in; an import that brings another one rebuilds
// every window, not only this one.
std::string& languageAtBuild() {
    static std::string code;
    return code;
}

void rebuildSettingsWindowLater(AppDelegate& delegate) {
    QTimer::singleShot(0, &delegate, [self = QPointer<AppDelegate>(&delegate)] {
        if (!self) return;
        const bool shown = self->settingsWindow && self->settingsWindow->isVisible();
        self->buildSettingsWindow();
        if (shown) self->openSettings();
    });
}

void reapplySettings(AppDelegate& d, bool busy) {
    // Live objects that hold a restored setting take it now; the rest read it when next asked.
    auto& defaults = UserDefaults::standard();
    d.state.pointerOn = defaults.boolValue("korvessa.pointer", true);
    d.state.lensOn = defaults.boolValue("korvessa.lens", false);
    d.state.changed(ProgramState::Change::presenter);
    PointerLooks::setCurrent(PointerLooks::load(defaults));
    LensStyles::setCurrent(LensStyles::load(defaults));
    if (d.audioDesk) d.audioDesk->loadBuses();
    if (d.web) d.web->favorites->reload();
    if (d.audioSettings) {
        d.audioSettings->toggleNoiseReduction(defaults.boolValue(AudioSettingsControls::denoiseKey, true));
        d.audioSettings->applyAudioSync(defaults.doubleValue(AudioSettingsControls::audioSyncKey, 0));
        d.audioSettings->mediaSyncChanged(defaults.doubleValue(AudioSettingsControls::mediaSyncKey, 0));
        d.audioSettings->refreshMicMenu();
        d.audioSettings->refreshQualityMenu();
    }
    d.refreshAudioMixerUI();
    if (d.program) {
        if (busy) {
            d.program->refillSizeMenus();
        } else {
            const FrameBus::Size size = FrameBus::savedSize();
            d.program->applyOutput(size.width, size.height, FrameBus::savedFPS(), true);
        }
    }
    // Every page shows the restored values, in the restored language.
    if (languageAtBuild() != AppLanguage::current().rawValue()) {
        QTimer::singleShot(0, &d, [self = QPointer<AppDelegate>(&d)] {
            if (self) self->languageDidChange();
        });
    } else {
        rebuildSettingsWindowLater(d);
    }
}

} // namespace

DualSettingsPane* settingsDualPane() { return dualPaneSlot().get(); }

void wireMixerStrip(AppDelegate& d, AudioMixerStrip* strip) {
    QPointer<AppDelegate> self = &d;
    strip->onChange = [self](KorvessaAudioBus bus, const AudioBusControl& control) {
        if (!self || !self->audioDesk) return;
        self->audioDesk->setBus(bus, control.muted, control.volume);
        self->refreshAudioMixerUI();
    };
    strip->onPickSource = [self](KorvessaAudioBus bus, const std::string& uid) {
        if (!self || !self->audioSources) return;
        AudioInputHub::save(uid, bus);
        self->audioSources->inputs().use(bus, uid);
        self->audioSources->refreshAudioSources();
    };
}

SettingsServices settingsServices(AppDelegate& d) {
    SettingsServices s;
    QPointer<AppDelegate> self = &d;
    auto& program = d.program;
    auto& state = d.state;
    s.showStatus = [self](const QString& text) {
        if (self) self->showStatus(text);
    };
    s.applyHotKeys = [] { GlobalHotKeys::shared().apply(); };
    auto out = std::weak_ptr<OutputControl>(d.outputs);
    if (program) {
        s.sizeMenu = [self] { return self->program->sizeMenu(); };
        s.fpsMenu = [self] { return self->program->fpsMenu(); };
        s.attachRecordViews = [self](QComboBox* size, QComboBox* fps, QComboBox* quality, QLabel* rate, QLabel* shape) {
            auto& chrome = self->program->chrome;
            // The output menus sit on no page: the record menus are the ones the user sees.
            chrome.outputSizeMenu = size;
            chrome.outputFPSMenu = fps;
            chrome.recordSizeMenu = size;
            chrome.recordFPSMenu = fps;
            chrome.recordQualityMenu = quality;
            chrome.recordRateLabel = rate;
            std::erase_if(chrome.shapeNotes, [](const QPointer<QLabel>& label) { return label.isNull(); });
            chrome.shapeNotes.push_back(shape);
            self->program->refillSizeMenus();
            self->program->refreshRecordRate();
        };
        s.outputsBusy = [self] { return self && self->program->outputsBusy(); };
    }
    if (d.outputs) {
        s.recordFolder = [out] { return out.lock() ? out.lock()->recordFolder() : std::filesystem::path(); };
        s.chooseRecordFolder = [out] {
            if (auto o = out.lock()) o->chooseRecordFolder();
        };
        s.recordQualityChanged = [out](const std::string& tier) {
            if (auto o = out.lock()) o->recordQualityChanged(tier);
        };
        s.recordCodecChanged = [out](const std::string& codec) {
            if (auto o = out.lock()) o->recordCodecChanged(codec);
        };
        s.recordAudioChanged = [out](bool on) {
            if (auto o = out.lock()) o->recordAudioChanged(on);
        };
        s.recordCountdownChanged = [out](bool on) {
            if (auto o = out.lock()) o->recordCountdownChanged(on);
        };
        s.syncReplay = [out] {
            if (auto o = out.lock()) o->syncReplay();
        };
        s.stopReplay = [out] {
            if (auto o = out.lock()) o->replay().stop();
        };
        s.saveReplay = [out] {
            if (auto o = out.lock()) o->saveReplay();
        };
        s.streamServiceChanged = [out](const std::string& id) {
            if (auto o = out.lock()) o->streamServiceChanged(id);
        };
        s.streamServerChanged = [out](const std::string& text) {
            if (auto o = out.lock()) o->streamServerChanged(text);
        };
        s.streamKeyChanged = [out](const std::string& text) {
            if (auto o = out.lock()) o->streamKeyChanged(text);
        };
        s.attachStreamFields = [out](QLineEdit* server, QLineEdit* key) {
            if (auto o = out.lock()) {
                o->chrome.streamServerField = server;
                o->chrome.streamKeyField = key;
                o->applyStreamChrome();
            }
        };
        s.streamRateText = [&state, out] {
            auto o = out.lock();
            if (!o) return std::string();
            const bool audio = RecordingQuality::includesAudio(UserDefaults::standard());
            return L10n::t(audio ? "settings.stream.rate.sound" : "settings.stream.rate.silent", state.outputWidth,
                           state.outputHeight, state.outputFPS, o->recordBitrate());
        };
        s.awayMessageChanged = [out](const std::string& text) {
            if (auto o = out.lock()) o->awayMessageChanged(text);
        };
        s.awayMuteChanged = [out](bool on) {
            if (auto o = out.lock()) o->awayMuteChanged(on);
        };
    }
    if (program) {
        auto& pane = dualPaneSlot();
        pane = std::make_unique<DualSettingsPane>();
        program->wireDualPane(*pane);
        s.dualPane = pane.get();
    }
    s.devices = d.devicePresence.get();
    s.pointerOn = [&state] { return state.pointerOn; };
    s.lensOn = [&state] { return state.lensOn; };
    // The program reads the presenter switches from the shared state.
    s.togglePointer = [&state](bool on) {
        state.pointerOn = on;
        state.changed(ProgramState::Change::presenter);
    };
    s.toggleLens = [&state](bool on) {
        state.lensOn = on;
        state.changed(ProgramState::Change::presenter);
    };
    // The decks draw the pointer in the look the settings keep.
    LaserOverlay::currentLook = [] { return PointerLooks::current(); };
    s.audio = d.audioSettings.get();
    s.audioSources = d.audioSources.get();
    if (d.audioDesk) {
        s.setVoiceDynamics = [desk = std::weak_ptr<AudioDesk>(d.audioDesk)](bool levels, bool ducks, float db) {
            if (auto live = desk.lock()) live->setVoiceDynamics(levels, ducks, db);
        };
        s.wireMixerStrip = [self](AudioMixerStrip* strip) {
            if (self) wireMixerStrip(*self, strip);
        };
    }
    s.portraitSections = [self] { return self ? portraitSettingsSections(*self) : std::vector<QWidget*> {}; };
    if (d.web) {
        s.clearWebCache = [] { WebSources::clearBrowsingData(); };
        s.clearWebHistory = [self] {
            if (self && self->web) self->web->historyCleared();
        };
    }
    s.reapplySettings = [self](bool busy) {
        if (self) reapplySettings(*self, busy);
    };
    return s;
}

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
    languageAtBuild() = std::string(AppLanguage::current().rawValue());
    auto* window = new SettingsWindow(settingsServices(*this));
    if (placed) window->setGeometry(*placed);
    settingsWindow = window;
    // The menu's layout and appearance picks keep the window's cards in step.
    layoutChoiceRow = window->findChild<ChoiceRow*>("korvessa.appLayout");
    appearanceChoiceRow = window->findChild<ChoiceRow*>("korvessa.appearance");

    if (audioSources && window->audioMixerStrip) audioSources->audioMixerStrip = window->audioMixerStrip.data();

    // Level updates reach the mixer panels and the program meters.
    // The desk may outlive the studio's delegate by a few queued level updates.
    if (audioDesk) {
        audioDesk->loadBuses();
        audioDesk->onBusLevels = [this, alive = std::weak_ptr<bool>(alive_)](const std::map<KorvessaAudioBus, float>& levels) {
            if (!alive.lock()) return;
            // Motion backgrounds that react to sound follow the loudest bus.
            ShowMotionShader::setLevel(GraphicsPlayoutWiring::loudest(levels));
            if (audioSources)
                for (AudioMixerStrip* strip : {audioSources->audioMixerStrip.data(), audioSources->mixerPanelStrip.data()})
                    if (strip) strip->setPeaks(levels);
            if (mainWindow && mainWindow->programAudioMeters()) {
                const auto mic = levels.find(KorvessaAudioBus::mic);
                mainWindow->programAudioMeters()->setPeaks(mic == levels.end() ? 0.0f : mic->second,
                                                         ProgramAudioMeters::desktopPeak(levels));
            }
        };
    }
    buildMixerWindow(*this);
    refreshAudioMixerUI();
    if (audioSources) audioSources->refreshAudioSources();
    if (devicePresence) devicePresence->refreshDeviceLights();
}

void AppDelegate::openSettings() {
    if (!settingsWindow) buildSettingsWindow();
    if (devicePresence) devicePresence->refreshDeviceLights();
    WindowPlacement::keepOnScreen(settingsWindow, window());
    settingsWindow->show();
    settingsWindow->raise();
    settingsWindow->activateWindow();
}

} // namespace korvessa
