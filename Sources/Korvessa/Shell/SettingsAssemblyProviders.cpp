// The settings pages' providers: what each page reaches of the studio's assemblies, and the
// hooks of those parts that reach back into the window. Made afresh with each window; every
// provider answers "none" once the root is gone.

#include "Korvessa/Shell/SettingsAssembly.hpp"

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/OutputsAssembly.hpp"
#include "Korvessa/Shell/ProgramAssembly.hpp"
#include "Korvessa/Shell/RemoteAssembly.hpp"
#include "Korvessa/Shell/SceneControlAssembly.hpp"
#include "Korvessa/Shell/SourcesAssembly.hpp"
#include "Korvessa/Shell/TranslationAssembly.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"
#include "Korvessa/Settings/SettingsProviders.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/Guests/GuestQualityPane.hpp"
#include "Korvessa/Recordings/DualSettingsPane.hpp"
#include "Korvessa/Shell/PortraitSettingsHost.hpp"
#include "Korvessa/Shell/SettingsComposition.hpp"
#include "Korvessa/TranslationPanels/CaptionsControl.hpp"
#include "Korvessa/TranslationPanels/TranslationControl.hpp"
#include "Korvessa/Web/LensStyles.hpp"
#include "Korvessa/Web/PointerLooks.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/RecordingQuality.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "KorvessaCamera/FrameBus.hpp"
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

// What every provider holds: the parts, the assembly and the root's answers, each reached only
// while the root stands.
struct Reach {
    SettingsAssembly::Parts parts;
    SettingsAssembly& settings;
    SettingsAssembly::Studio& studio;
    QPointer<QObject> alive;
};

std::unique_ptr<DualSettingsPane>& dualPaneSlot() {
    static std::unique_ptr<DualSettingsPane> pane;
    return pane;
}

void rebuildSettingsWindowLater(const Reach& r) {
    QTimer::singleShot(0, &r.parts.owner, [r] {
        if (!r.alive) return;
        const bool shown = r.settings.window() && r.settings.window()->isVisible();
        r.settings.build();
        if (shown) r.settings.open();
    });
}

void reapplySettings(const Reach& r, bool busy) {
    // Live objects that hold a restored setting take it now; the rest read it when next asked.
    auto& defaults = UserDefaults::standard();
    AudioAssembly& audio = r.parts.audio;
    {
        ProgramState& state = r.parts.program.state();
        ProgramState::Hold hold(state);
        state.setPointerOn(defaults.boolValue("korvessa.pointer", true));
        state.setLensOn(defaults.boolValue("korvessa.lens", false));
    }
    PointerLooks::setCurrent(PointerLooks::load(defaults));
    LensStyles::setCurrent(LensStyles::load(defaults));
    if (audio.desk()) audio.desk()->loadBuses();
    if (WebSources* web = r.parts.window.web()) web->favorites->reload();
    if (MediaWiring* media = r.parts.sources.media()) media->restorePositions();
    if (audio.settings()) {
        audio.settings()->toggleNoiseReduction(defaults.boolValue(AudioSettingsControls::denoiseKey, true));
        audio.settings()->applyAudioSync(defaults.doubleValue(AudioSettingsControls::audioSyncKey, 0));
        audio.settings()->mediaSyncChanged(defaults.doubleValue(AudioSettingsControls::mediaSyncKey, 0));
        audio.settings()->refreshMicMenu();
        audio.settings()->refreshQualityMenu();
    }
    r.parts.audio.refreshMixerViews();
    // The windows' look and layout, the shortcuts and the toolbar's idle lines are held live
    // too: without this they kept the old settings until the next launch.
    r.studio.layoutChanged();
    r.studio.appearanceChanged();
    GlobalHotKeys::shared().apply();
    // The file's scenes and their graphics, on the board and on air now rather than after a
    // relaunch.
    ShowGraphicsStore::shared().reload();
    if (SceneControlWiring* scenes = r.parts.sceneControl.wiring()) scenes->scenes().reloadStored();
    if (ProgramWiring* program = r.parts.program.wiring()) {
        if (busy) {
            program->refillSizeMenus();
        } else {
            const FrameBus::Size size = FrameBus::savedSize();
            program->applyOutput(size.width, size.height, FrameBus::savedFPS(), true);
        }
        program->showIdleInfo();
    }
    // Every page shows the restored values, in the restored language; an import that brings
    // another language rebuilds every window, not only this one.
    if (r.settings.builtInLanguage() != AppLanguage::current().rawValue()) {
        QTimer::singleShot(0, &r.parts.owner, [r] {
            if (r.alive) r.studio.languageChanged();
        });
    } else {
        rebuildSettingsWindowLater(r);
    }
}

// A mixer strip's connections, ended with the strip.
struct StripLinks final : QObject {
    explicit StripLinks(QObject* strip) : QObject(strip) {}
    Connections list;
};

// A mixer strip's mute, volume and source choices go to the audio desk.
void wireMixerStrip(const Reach& r, AudioMixerStrip* strip) {
    // The edits are heard while the strip lasts (settings pages and the mixer window are made
    // again); the root may go first.
    auto* links = new StripLinks(strip);
    links->list += strip->onChange.connect([r](KorvessaAudioBus bus, const AudioBusControl& control) {
        if (!r.alive || !r.parts.audio.desk()) return;
        r.parts.audio.desk()->setBus(bus, control.muted, control.volume);
        r.parts.audio.refreshMixerViews();
    });
    links->list += strip->onPickSource.connect([r](KorvessaAudioBus bus, const std::string& uid) {
        if (!r.alive || !r.parts.audio.sources()) return;
        AudioInputHub::save(uid, bus);
        r.parts.audio.sources()->inputs().use(bus, uid);
        r.parts.audio.sources()->refreshAudioSources();
    });
}

} // namespace

DualSettingsPane* settingsDualPane() { return dualPaneSlot().get(); }

namespace {

class StudioShell final : public SettingsShell {
public:
    explicit StudioShell(const Reach& r) : r_(r) {}
    void showStatus(const QString& text) override {
        if (r_.alive) r_.parts.status.showStatus(text);
    }
    void showStatusText(const StatusText& text) override {
        if (r_.alive) r_.parts.status.showStatusText(text);
    }
    void endStatus(std::string_view key) override {
        if (r_.alive) r_.parts.status.endStatus(key);
    }

private:
    Reach r_;
};

class StudioDevices final : public SettingsDevices {
public:
    explicit StudioDevices(const Reach& r) : r_(r) {}
    VirtualDevicePresence* presence() override { return r_.alive ? r_.parts.audio.presence() : nullptr; }
    void applyHotKeys() override { GlobalHotKeys::shared().apply(); }

private:
    Reach r_;
};

// The program reads the presenter switches from the shared state; the away screen belongs to
// the outputs.
class StudioPresentation final : public SettingsPresentation {
public:
    explicit StudioPresentation(const Reach& r) : r_(r), outputs_(r.parts.outputs.control()) {}
    bool pointerOn() override { return r_.alive ? r_.parts.program.state().pointerOn : true; }
    bool lensOn() override { return r_.alive && r_.parts.program.state().lensOn; }
    void setPointer(bool on) override {
        if (!r_.alive) return;
        r_.parts.program.state().setPointerOn(on);
    }
    void setLens(bool on) override {
        if (!r_.alive) return;
        r_.parts.program.state().setLensOn(on);
    }
    void awayMessageChanged(const std::string& text) override {
        if (auto o = outputs_.lock()) o->awayMessageChanged(text);
    }
    void awayMuteChanged(bool on) override {
        if (auto o = outputs_.lock()) o->awayMuteChanged(on);
    }

private:
    Reach r_;
    std::weak_ptr<OutputControl> outputs_;
};

class StudioPortrait final : public SettingsPortrait {
public:
    explicit StudioPortrait(const Reach& r) : r_(r) {}
    std::vector<QWidget*> sections() override { return r_.alive ? portraitSettingsSections(r_.parts.sources, r_.parts.audio, r_.alive) : std::vector<QWidget*> {}; }

private:
    Reach r_;
};

// The guests page is the guest quality pane; a running guest session takes each change.
class StudioGuests final : public SettingsGuests {
public:
    explicit StudioGuests(const Reach& r) : r_(r) {}
    std::vector<QWidget*> sections() override {
        auto* pane = new GuestQualityPane;
        paneLinks_ += pane->onChange.connect([r = r_] {
            if (ProgramWiring* program = r.alive ? r.parts.program.wiring() : nullptr) program->providers().guests->applyQuality();
        });
        auto out = pane->sections();
        // The pane answers the pop-ups' actions for as long as the page shows them.
        if (!out.empty()) pane->setParent(out.front());
        return out;
    }

private:
    Reach r_;
    Connections paneLinks_;  // one per showing of the page
};

class StudioAudio final : public SettingsAudio {
public:
    explicit StudioAudio(const Reach& r) : r_(r), desk_(r.parts.audio.desk()) {}
    ~StudioAudio() override { watch(nullptr); }
    std::optional<Microphones> microphones() override {
        AudioSettingsControls* c = controls();
        if (!c) return std::nullopt;
        const AudioSettingsControls::MicChoices& read = c->micChoices();
        Microphones shown;
        for (const auto& mic : read.mics) shown.mics.emplace_back(mic.name, mic.id);
        shown.selected = read.selected;
        shown.rates = read.rates;
        shown.rate = read.rate;
        return shown;
    }
    void chooseMic(std::uint32_t id) override {
        if (AudioSettingsControls* c = controls()) c->chooseMic(id);
    }
    void chooseRate(double rate) override {
        if (AudioSettingsControls* c = controls()) c->chooseRate(rate);
    }
    void setNoiseReduction(bool on) override {
        if (AudioSettingsControls* c = controls()) c->toggleNoiseReduction(on);
    }
    void setDesktopAudio(bool on) override {
        if (AudioSettingsControls* c = controls()) c->toggleDesktopAudio(on);
    }
    void useExtraMic(KorvessaAudioBus bus, const std::string& uid) override {
        if (AudioSourceWiring* s = sources()) {
            s->inputs().use(bus, uid);
            s->refreshAudioSources();
        }
    }
    double audioSyncChanged(double ms) override {
        AudioSettingsControls* c = controls();
        return c ? c->audioSyncChanged(ms) : SettingsAudio::audioSyncChanged(ms);
    }
    double mediaSyncChanged(double ms) override {
        AudioSettingsControls* c = controls();
        return c ? c->mediaSyncChanged(ms) : SettingsAudio::mediaSyncChanged(ms);
    }
    void applyAudioSync(double ms) override {
        if (AudioSettingsControls* c = controls()) c->applyAudioSync(ms);
    }
    // The page follows the desk's microphones and the extra microphones' rows; a page that
    // stopped watching is told nothing.
    void watch(Watch* watch) override {
        AudioSettingsControls* c = controls();
        micsLink_.disconnect();
        rowsLink_.disconnect();
        watching_ = watch ? std::make_shared<Watch*>(watch) : nullptr;
        if (!watch) return;
        std::weak_ptr<Watch*> held = watching_;
        if (AudioSourceWiring* s = sources())
            rowsLink_ = s->hooks.fillExtraMicMenus.connect([watch](const std::vector<AudioSourceRow>& rows) {
                watch->extraMicsChanged(rows);
            });
        if (!c) return;
        micsLink_ = c->micChoicesChanged.connect([held] {
            if (auto w = held.lock()) (*w)->microphonesChanged();
        });
        c->refreshMicMenu();
        c->refreshQualityMenu();
    }
    void setVoiceDynamics(bool levels, bool ducks, float duckDB) override {
        if (auto live = desk_.lock()) live->setVoiceDynamics(levels, ducks, duckDB);
    }
    void wireMixerStrip(AudioMixerStrip* strip) override {
        if (r_.alive) korvessa::wireMixerStrip(r_, strip);
    }

private:
    AudioSettingsControls* controls() const { return r_.alive ? r_.parts.audio.settings() : nullptr; }
    AudioSourceWiring* sources() const { return r_.alive ? r_.parts.audio.sources() : nullptr; }
    Reach r_;
    std::weak_ptr<AudioDesk> desk_;
    std::shared_ptr<Watch*> watching_;
    Connection micsLink_, rowsLink_;
};

class StudioWeb final : public SettingsWeb {
public:
    explicit StudioWeb(const Reach& r) : r_(r) {}
    void clearCache() override {
        if (WebSources* web = r_.alive ? r_.parts.window.web() : nullptr) web->clearBrowsingData();
        else WebRuntime::clearBrowsingData();
    }
    void clearHistory() override {
        if (WebSources* web = r_.alive ? r_.parts.window.web() : nullptr) web->historyCleared();
    }

private:
    Reach r_;
};

// The program's menus and the outputs' record choices; either may be missing.
class StudioRecording final : public SettingsRecording {
public:
    StudioRecording(const Reach& r, DualSettingsPane* pane) : r_(r), outputs_(r.parts.outputs.control()), pane_(pane) {}
    ~StudioRecording() override { watchFormat(nullptr); }
    FormatChoices format() override { return program() ? program()->formatChoices() : FormatChoices {}; }
    void chooseSize(const QString& value) override {
        if (ProgramWiring* wiring = program()) wiring->chooseSize(value);
    }
    void chooseFPS(int fps) override {
        if (ProgramWiring* wiring = program()) wiring->chooseFPS(fps);
    }
    void watchFormat(FormatWatch* watch) override {
        ProgramWiring* wiring = program();
        formatLink_.disconnect();
        if (watch && wiring) formatLink_ = wiring->onFormatChange.connect([watch] { watch->formatChanged(); });
    }
    std::optional<std::filesystem::path> folder() override {
        if (!hasOutputs_) return std::nullopt;
        auto o = outputs_.lock();
        return o ? o->recordFolder() : std::filesystem::path();
    }
    void chooseFolder() override {
        if (auto o = outputs_.lock()) o->chooseRecordFolder();
    }
    void qualityChanged(const std::string& tier) override {
        if (!hasOutputs_) return SettingsRecording::qualityChanged(tier);
        if (auto o = outputs_.lock()) o->recordQualityChanged(tier);
    }
    void codecChanged(const std::string& codec) override {
        if (!hasOutputs_) return SettingsRecording::codecChanged(codec);
        if (auto o = outputs_.lock()) o->recordCodecChanged(codec);
    }
    void audioChanged(bool on) override {
        if (auto o = outputs_.lock()) o->recordAudioChanged(on);
    }
    void countdownChanged(bool on) override {
        if (auto o = outputs_.lock()) o->recordCountdownChanged(on);
    }
    void syncReplay() override {
        if (auto o = outputs_.lock()) o->syncReplay();
    }
    void stopReplay() override {
        if (auto o = outputs_.lock()) o->replay().stop();
    }
    void saveReplay() override {
        if (auto o = outputs_.lock()) o->saveReplay();
    }
    QWidget* verticalSection() override { return pane_ ? pane_->recordSection() : nullptr; }

private:
    ProgramWiring* program() const { return r_.alive ? r_.parts.program.wiring() : nullptr; }
    Reach r_;
    std::weak_ptr<OutputControl> outputs_;
    bool hasOutputs_ = !outputs_.expired();
    DualSettingsPane* pane_;
    Connection formatLink_;
};

class StudioStream final : public SettingsStream {
public:
    StudioStream(const Reach& r, DualSettingsPane* pane) : r_(r), outputs_(r.parts.outputs.control()), pane_(pane) {}
    void serviceChanged(const std::string& id) override {
        if (auto o = outputs_.lock()) o->streamServiceChanged(id);
    }
    void serverChanged(const std::string& text) override {
        if (auto o = outputs_.lock()) o->streamServerChanged(text);
    }
    void keyChanged(const std::string& text) override {
        if (auto o = outputs_.lock()) o->streamKeyChanged(text);
    }
    bool live() override {
        auto o = outputs_.lock();
        return o && o->streaming();
    }
    std::string rateText() override {
        auto o = outputs_.lock();
        if (!o || !r_.alive) return {};
        const ProgramState& state = r_.parts.program.state();
        const bool audio = RecordingQuality::includesAudio(UserDefaults::standard());
        return L10n::t(audio ? "settings.stream.rate.sound" : "settings.stream.rate.silent", state.outputWidth,
                       state.outputHeight, state.outputFPS, o->recordBitrate());
    }
    QWidget* verticalSection() override { return pane_ ? pane_->streamSection() : nullptr; }

private:
    Reach r_;
    std::weak_ptr<OutputControl> outputs_;
    DualSettingsPane* pane_;
};

class StudioStreamDeck final : public SettingsStreamDeck {
public:
    explicit StudioStreamDeck(const Reach& r) : r_(r) {}
    QString installPlugin() override { return r_.alive ? r_.parts.remote.installStreamDeckPlugin() : QString(); }
    QString status() override { return r_.alive ? r_.parts.remote.streamDeckStatus() : QString(); }

private:
    Reach r_;
};

class StudioCaptions final : public SettingsCaptions {
public:
    explicit StudioCaptions(const Reach& r) : r_(r) {}
    bool screenShows(const std::string& id) override {
        return r_.alive && r_.parts.translation.captions() ? r_.parts.translation.captions()->captionScreenShows(id) : id.empty();
    }
    void setScreen(const std::string& id, bool on) override {
        if (r_.alive && r_.parts.translation.captions()) r_.parts.translation.captions()->setCaptionScreen(id, on);
    }
    bool translates(const std::string& code) override {
        return r_.alive && r_.parts.translation.captions() && r_.parts.translation.captions()->canTranslate(code);
    }
    std::string spokenLanguage() override { return LiveCaptions::language(UserDefaults::standard()); }
    std::vector<std::string> heardLanguages() override {
        return r_.alive && r_.parts.translation.captions() ? r_.parts.translation.captions()->heardLanguages() : std::vector<std::string>();
    }
    bool hearsSpokenLanguage() override {
        return !r_.alive || !r_.parts.translation.captions() || r_.parts.translation.captions()->hearsSpokenLanguage();
    }
    void listenFor(const std::string& identifier) override {
        if (r_.alive && r_.parts.translation.captions()) r_.parts.translation.captions()->listenFor(identifier);
    }

private:
    Reach r_;
};

class StudioTranslation final : public SettingsTranslation {
public:
    explicit StudioTranslation(const Reach& r) : r_(r) {}
    void toggle() override {
        if (r_.alive && r_.parts.translation.control()) r_.parts.translation.control()->toggle(true);
    }
    void attachPage(const PageParts& p) override {
        if (r_.alive && r_.parts.translation.control())
            r_.parts.translation.control()->attachPage({p.status, p.you, p.them, p.start, p.micFrom, p.micTo, p.speakerFrom, p.speakerTo,
                                            p.gender, p.voice});
    }
    void originalLevelChanged(double level) override {
        if (r_.alive && r_.parts.translation.control()) r_.parts.translation.control()->originalLevelChanged(level);
    }
    void delayChanged(double seconds) override {
        if (r_.alive && r_.parts.translation.control()) r_.parts.translation.control()->delayChanged(seconds);
    }
    void choicesChanged(bool gender) override {
        if (r_.alive && r_.parts.translation.control()) r_.parts.translation.control()->choicesChanged(gender);
    }
    void subtitlesChanged() override {
        if (r_.alive && r_.parts.translation.control()) r_.parts.translation.control()->subtitlesChanged();
    }
    bool running() const override { return r_.alive && r_.parts.translation.control() && r_.parts.translation.control()->running(); }

private:
    Reach r_;
};

class StudioBackup final : public SettingsBackupHost {
public:
    explicit StudioBackup(const Reach& r) : r_(r) {}
    bool outputsBusy() override {
        ProgramWiring* program = r_.alive ? r_.parts.program.wiring() : nullptr;
        return program && program->outputsBusy();
    }
    void reapply(bool busy) override {
        if (r_.alive) reapplySettings(r_, busy);
    }

private:
    Reach r_;
};

} // namespace

std::shared_ptr<SettingsAudio> SettingsAssembly::audioProvider() {
    return std::make_shared<StudioAudio>(Reach {*parts_, *this, studio_, &parts_->owner});
}

SettingsProviders SettingsAssembly::providers() {
    const Reach r {*parts_, *this, studio_, &parts_->owner};
    SettingsProviders p;
    DualSettingsPane* pane = nullptr;
    if (ProgramWiring* program = r.parts.program.wiring()) {
        auto& slot = dualPaneSlot();
        slot = std::make_unique<DualSettingsPane>();
        program->wireDualPane(*slot);
        pane = slot.get();
    }
    p.shell = std::make_shared<StudioShell>(r);
    p.devices = std::make_shared<StudioDevices>(r);
    p.presentation = std::make_shared<StudioPresentation>(r);
    p.portrait = std::make_shared<StudioPortrait>(r);
    if (r.parts.audio.desk()) p.audio = audioProvider();
    if (r.parts.window.web()) p.web = std::make_shared<StudioWeb>(r);
    if (r.parts.program.wiring() || r.parts.outputs.control()) p.recording = std::make_shared<StudioRecording>(r, pane);
    if (r.parts.outputs.control()) p.stream = std::make_shared<StudioStream>(r, pane);
    if (r.parts.translation.captions()) p.captions = std::make_shared<StudioCaptions>(r);
    p.backup = std::make_shared<StudioBackup>(r);
    p.guests = std::make_shared<StudioGuests>(r);
    p.streamDeck = std::make_shared<StudioStreamDeck>(r);
    p.remote = r.parts.remote.phoneSettings();
    if (r.parts.translation.control()) p.translation = std::make_shared<StudioTranslation>(r);
    return p;
}

} // namespace korvessa
