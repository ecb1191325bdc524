// The settings window as the studio composes it: what each page reaches of the studio's
// parts, and the hooks of those parts that reach back into the window. Rebuilt on a language
// change.

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"
#include "Korvessa/Guests/GuestQualityPane.hpp"
#include "Korvessa/StudioKit/ChoiceCards.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/StudioKit/WindowPlacement.hpp"
#include "Korvessa/Recordings/DualSettingsPane.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Shell/PortraitSettingsHost.hpp"
#include "Korvessa/Shell/SettingsComposition.hpp"
#include "Korvessa/TranslationPanels/CaptionsControl.hpp"
#include "Korvessa/TranslationPanels/TranslationControl.hpp"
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
#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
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

// Holds the one dual settings pane behind a function-local static, made on the first call and
// empty until settingsProviders fills it. The slot owns the pane; settingsDualPane and the
// recording and stream providers hold plain pointers into it, which stay good until the slot is
// filled again.
std::unique_ptr<DualSettingsPane>& dualPaneSlot() {
    static std::unique_ptr<DualSettingsPane> pane;
    return pane;
}

// Puts the rebuild off with a zero timer, so it runs from the event loop after the current call
// stack has unwound and a page that asked for it is not replaced under its own handler. The
// delegate is the timer's context and is held weakly too, so nothing runs once it is gone.
void rebuildSettingsWindowLater(AppDelegate& delegate) {
    QTimer::singleShot(0, &delegate, [self = QPointer<AppDelegate>(&delegate)] {
        if (!self) return;
        // Visibility is read before build(), while the window the user sees is still the current
        // one. A window that was hidden or never made is built again but not opened.
        const bool shown = self->settings().window() && self->settings().window()->isVisible();
        self->settings().build();
        if (shown) self->openSettings();
    });
}

// Pushes freshly restored settings into the running studio, ending with a queued rebuild of the
// settings window or of all windows. StudioBackup::reapply calls it. The caller says through busy
// whether outputs are running, because the output format must not be applied again under them.
void reapplySettings(AppDelegate& d, bool busy) {
    // Live objects that hold a restored setting take it now; the rest read it when next asked.
    auto& defaults = UserDefaults::standard();
    {
        ProgramState& state = d.program().state();
        // The hold lasts to the closing brace, so it spans both switches and is released before
        // the rest of the settings are applied.
        ProgramState::Hold hold(state);
        // The fallbacks, pointer on and lens off, are the same answers StudioPresentation gives
        // when the delegate is gone; keep the two in step.
        state.setPointerOn(defaults.boolValue("korvessa.pointer", true));
        state.setLensOn(defaults.boolValue("korvessa.lens", false));
    }
    PointerLooks::setCurrent(PointerLooks::load(defaults));
    LensStyles::setCurrent(LensStyles::load(defaults));
    // The desk, the web sources, the audio controls, the scene wiring and the program wiring may
    // each be absent, so each is tested and its step skipped alone.
    if (d.audio().desk()) d.audio().desk()->loadBuses();
    if (WebSources* web = d.window().web()) web->favorites->reload();
    if (d.audio().settings()) {
        // Keys absent from the restored settings fall back to noise reduction on and both sync
        // delays at 0. The menus are refreshed after these calls, so they are filled with the
        // restored values already in force.
        d.audio().settings()->toggleNoiseReduction(defaults.boolValue(AudioSettingsControls::denoiseKey, true));
        d.audio().settings()->applyAudioSync(defaults.doubleValue(AudioSettingsControls::audioSyncKey, 0));
        d.audio().settings()->mediaSyncChanged(defaults.doubleValue(AudioSettingsControls::mediaSyncKey, 0));
        d.audio().settings()->refreshMicMenu();
        d.audio().settings()->refreshQualityMenu();
    }
    d.refreshAudioMixerUI();
    // The windows' look and layout, the shortcuts and the toolbar's idle lines are held live
    // too: without this they kept the old settings until the next launch.
    d.appLayoutDidChange();
    d.appAppearanceDidChange();
    GlobalHotKeys::shared().apply();
    // The file's scenes and their graphics, on the board and on air now rather than after a
    // relaunch.
    ShowGraphicsStore::shared().reload();
    // Scenes are reloaded after the graphics store, so a scene that refers to graphics meets the
    // restored ones.
    if (SceneControlWiring* scenes = d.sceneControl().wiring()) scenes->scenes().reloadStored();
    if (ProgramWiring* program = d.program().wiring()) {
        // With outputs busy the size menus are refilled and the running format is left alone.
        // Otherwise the saved size and frame rate are applied at once: a saved 1280 by 720 at 30
        // reaches applyOutput as 1280, 720, 30. The idle line is refreshed in both cases.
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
    if (d.settings().builtInLanguage() != AppLanguage::current().rawValue()) {
        QTimer::singleShot(0, &d, [self = QPointer<AppDelegate>(&d)] {
            if (self) self->languageDidChange();
        });
    } else {
        rebuildSettingsWindowLater(d);
    }
}

// A mixer strip's connections, ended with the strip.
struct StripLinks final : QObject {
    // The strip is the QObject parent, so Qt deletes this object with the strip, and the
    // connections in the list go with it.
    explicit StripLinks(QObject* strip) : QObject(strip) {}
    Connections list;
};

} // namespace

// Null until settingsProviders has run with a program present. Don't keep the pointer across a
// rebuild of the providers, since the pane is replaced there.
DualSettingsPane* settingsDualPane() { return dualPaneSlot().get(); }

// Connects a strip's fader, mute and source picker to the desk and the audio inputs. The settings
// page reaches it through StudioAudio::wireMixerStrip. Call it once per strip: a second call would
// add a second set of links, and an edit would then be handled twice.
void wireMixerStrip(AppDelegate& d, AudioMixerStrip* strip) {
    QPointer<AppDelegate> self = &d;
    // The edits are heard while the strip lasts (settings pages and the mixer window are made
    // again); the delegate may go first.
    auto* links = new StripLinks(strip);
    // An edit sends mute and volume together, so moving the fader also repeats the strip's current
    // mute state. The mixer refresh afterwards lets the other views of the same bus follow.
    links->list += strip->onChange.connect([self](KorvessaAudioBus bus, const AudioBusControl& control) {
        if (!self || !self->audio().desk()) return;
        self->audio().desk()->setBus(bus, control.muted, control.volume);
        self->refreshAudioMixerUI();
    });
    // The choice is saved first, then put to use on the running inputs, and the source lists are
    // refreshed last so they show the new pick. If the audio sources are missing, nothing is saved
    // either.
    links->list += strip->onPickSource.connect([self](KorvessaAudioBus bus, const std::string& uid) {
        if (!self || !self->audio().sources()) return;
        AudioInputHub::save(uid, bus);
        self->audio().sources()->inputs().use(bus, uid);
        self->audio().sources()->refreshAudioSources();
    });
}

namespace {

// Forwards status lines from the settings pages to the delegate. The QPointer turns null when the
// delegate is destroyed, so a late message from a page is dropped; the other providers below guard
// their delegate the same way.
class StudioShell final : public SettingsShell {
public:
    explicit StudioShell(AppDelegate& d) : self_(&d) {}
    void showStatus(const QString& text) override {
        if (self_) self_->showStatus(text);
    }
    void showStatusText(const StatusText& text) override {
        if (self_) self_->showStatusText(text);
    }
    void endStatus(std::string_view key) override {
        if (self_) self_->endStatus(key);
    }

private:
    QPointer<AppDelegate> self_;
};

class StudioDevices final : public SettingsDevices {
public:
    explicit StudioDevices(AppDelegate& d) : self_(&d) {}
    VirtualDevicePresence* presence() override { return self_ ? self_->audio().presence() : nullptr; }
    // Goes to the shared hot keys directly, so unlike presence() it doesn't depend on the
    // delegate.
    void applyHotKeys() override { GlobalHotKeys::shared().apply(); }

private:
    QPointer<AppDelegate> self_;
};

// The program reads the presenter switches from the shared state; the away screen belongs to
// the outputs.
class StudioPresentation final : public SettingsPresentation {
public:
    // The outputs are held weakly, so an open settings page doesn't keep them alive. Locking gives
    // a strong reference for the length of one call, and a change made after they are gone has no
    // effect here.
    explicit StudioPresentation(AppDelegate& d) : self_(&d), outputs_(d.outputs().control()) {}
    bool pointerOn() override { return self_ ? self_->program().state().pointerOn : true; }
    bool lensOn() override { return self_ && self_->program().state().lensOn; }
    void setPointer(bool on) override {
        if (!self_) return;
        self_->program().state().setPointerOn(on);
    }
    void setLens(bool on) override {
        if (!self_) return;
        self_->program().state().setLensOn(on);
    }
    void awayMessageChanged(const std::string& text) override {
        if (auto o = outputs_.lock()) o->awayMessageChanged(text);
    }
    void awayMuteChanged(bool on) override {
        if (auto o = outputs_.lock()) o->awayMuteChanged(on);
    }

private:
    QPointer<AppDelegate> self_;
    std::weak_ptr<OutputControl> outputs_;
};

// Builds the portrait page's sections anew on request through portraitSettingsSections; with the
// delegate gone the page gets an empty list.
class StudioPortrait final : public SettingsPortrait {
public:
    explicit StudioPortrait(AppDelegate& d) : self_(&d) {}
    std::vector<QWidget*> sections() override { return self_ ? portraitSettingsSections(*self_) : std::vector<QWidget*> {}; }

private:
    QPointer<AppDelegate> self_;
};

// The guests page is the guest quality pane; a running guest session takes each change.
class StudioGuests final : public SettingsGuests {
public:
    explicit StudioGuests(AppDelegate& d) : self_(&d) {}
    std::vector<QWidget*> sections() override {
        // A new pane is made for each showing of the page. It starts without a parent and is
        // handed to the page's first section below.
        auto* pane = new GuestQualityPane;
        // The lambda copies the weak delegate pointer rather than capturing this, so it doesn't
        // reach back into the provider. Without a delegate or a program wiring the change is not
        // passed on.
        paneLinks_ += pane->onChange.connect([self = self_] {
            if (ProgramWiring* program = self ? self->program().wiring() : nullptr) program->providers().guests->applyQuality();
        });
        // The sections are taken before the pane gets its parent, because the first section
        // becomes its owner. When the page deletes that section, Qt deletes the pane with it.
        auto out = pane->sections();
        // The pane answers the pop-ups' actions for as long as the page shows them.
        if (!out.empty()) pane->setParent(out.front());
        return out;
    }

private:
    QPointer<AppDelegate> self_;
    Connections paneLinks_;  // one per showing of the page
};

// Joins the audio page to the delegate's audio controls, the input wiring and the desk. Controls
// and sources are looked up again on each call, so either may come or go while the page is open;
// the desk is held weakly from construction.
class StudioAudio final : public SettingsAudio {
public:
    explicit StudioAudio(AppDelegate& d) : self_(&d), desk_(d.audio().desk()) {}
    // Ends both links before the members go, so neither signal can reach the page through this
    // provider afterwards.
    ~StudioAudio() override { watch(nullptr); }
    // Answers nullopt when there are no audio controls, which is different from a Microphones
    // value with an empty list. The rest is a field-by-field copy from the controls' own choices
    // into the page's type.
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
    // Changes the input in use and refreshes the lists. This path makes no AudioInputHub::save
    // call of its own, as a pick on a mixer strip does.
    void useExtraMic(KorvessaAudioBus bus, const std::string& uid) override {
        if (AudioSourceWiring* s = sources()) {
            s->inputs().use(bus, uid);
            s->refreshAudioSources();
        }
    }
    // Returns the delay the page should go on with, from the live controls when they exist and
    // otherwise from the base class. The media delay below follows the same pattern.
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
        // Both links are cut before any early return, so watch(nullptr) stops everything and a new
        // watcher never shares the signals with the previous one.
        micsLink_.disconnect();
        rowsLink_.disconnect();
        // The shared pointer wraps the watcher's address as a token and doesn't own the watcher.
        // Replacing or clearing it expires the weak copy in the microphone link, so a callback
        // already under way finds nothing to call.
        watching_ = watch ? std::make_shared<Watch*>(watch) : nullptr;
        if (!watch) return;
        std::weak_ptr<Watch*> held = watching_;
        // The extra microphones' rows don't depend on the audio controls, so they are linked
        // before the test on c; a studio with sources but no controls still gets them.
        if (AudioSourceWiring* s = sources())
            rowsLink_ = s->hooks.fillExtraMicMenus.connect([watch](const std::vector<AudioSourceRow>& rows) {
                watch->extraMicsChanged(rows);
            });
        if (!c) return;
        micsLink_ = c->micChoicesChanged.connect([held] {
            if (auto w = held.lock()) (*w)->microphonesChanged();
        });
        // The refreshes come after the connection, so a change they announce reaches the page that
        // has just started watching.
        c->refreshMicMenu();
        c->refreshQualityMenu();
    }
    void setVoiceDynamics(bool levels, bool ducks, float duckDB) override {
        if (auto live = desk_.lock()) live->setVoiceDynamics(levels, ducks, duckDB);
    }
    void wireMixerStrip(AudioMixerStrip* strip) override {
        // The namespace is spelled out because this member hides the free function of the same
        // name; without it the two-argument call would not compile.
        if (self_) korvessa::wireMixerStrip(*self_, strip);
    }

private:
    AudioSettingsControls* controls() const { return self_ ? self_->audio().settings() : nullptr; }
    AudioSourceWiring* sources() const { return self_ ? self_->audio().sources() : nullptr; }
    QPointer<AppDelegate> self_;
    std::weak_ptr<AudioDesk> desk_;
    std::shared_ptr<Watch*> watching_;
    Connection micsLink_, rowsLink_;
};

// Clearing the cache is a static call and works without web sources; clearing the history needs
// the live ones and does nothing when they are missing.
class StudioWeb final : public SettingsWeb {
public:
    explicit StudioWeb(AppDelegate& d) : self_(&d) {}
    void clearCache() override { WebSources::clearBrowsingData(); }
    void clearHistory() override {
        if (WebSources* web = self_ ? self_->window().web() : nullptr) web->historyCleared();
    }

private:
    QPointer<AppDelegate> self_;
};

// The program's menus and the outputs' record choices; either may be missing.
class StudioRecording final : public SettingsRecording {
public:
    StudioRecording(AppDelegate& d, DualSettingsPane* pane) : self_(&d), outputs_(d.outputs().control()), pane_(pane) {}
    // Drops the format link through watchFormat, so the program can't call a watcher through a
    // provider that has gone.
    ~StudioRecording() override { watchFormat(nullptr); }
    // Without a program the page gets default-constructed choices rather than an error, and
    // choosing a size or a frame rate does nothing.
    FormatChoices format() override { return program() ? program()->formatChoices() : FormatChoices {}; }
    void chooseSize(const QString& value) override {
        if (ProgramWiring* wiring = program()) wiring->chooseSize(value);
    }
    void chooseFPS(int fps) override {
        if (ProgramWiring* wiring = program()) wiring->chooseFPS(fps);
    }
    // The old link is cut first, even when there is no program or the new watcher is null. The
    // watcher is held as a plain pointer, so it must call watchFormat(nullptr), or be replaced,
    // before it is destroyed.
    void watchFormat(FormatWatch* watch) override {
        ProgramWiring* wiring = program();
        formatLink_.disconnect();
        if (watch && wiring) formatLink_ = wiring->onFormatChange.connect([watch] { watch->formatChanged(); });
    }
    // Three answers: nullopt when there were no outputs at construction, an empty path when there
    // were but they have since gone, and otherwise the outputs' record folder.
    std::optional<std::filesystem::path> folder() override {
        if (!hasOutputs_) return std::nullopt;
        auto o = outputs_.lock();
        return o ? o->recordFolder() : std::filesystem::path();
    }
    void chooseFolder() override {
        if (auto o = outputs_.lock()) o->chooseRecordFolder();
    }
    void qualityChanged(const std::string& tier) override {
        // A studio built without outputs uses the base class's handling. One whose outputs have
        // gone since does nothing, so the test is on how the provider began, not on the present
        // state. codecChanged makes the same choice.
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
    // Null when there was no program to wire a pane to, so the page must take a missing section as
    // normal.
    QWidget* verticalSection() override { return pane_ ? pane_->recordSection() : nullptr; }

private:
    ProgramWiring* program() const { return self_ ? self_->program().wiring() : nullptr; }
    QPointer<AppDelegate> self_;
    std::weak_ptr<OutputControl> outputs_;
    // Recorded once, at construction. Members are initialised in the order they are declared, so
    // this line must stay below outputs_, which it reads.
    bool hasOutputs_ = !outputs_.expired();
    // Not owned: the pane lives in dualPaneSlot and is replaced by the next settingsProviders call
    // that finds a program.
    DualSettingsPane* pane_;
    Connection formatLink_;
};

class StudioStream final : public SettingsStream {
public:
    StudioStream(AppDelegate& d, DualSettingsPane* pane) : self_(&d), outputs_(d.outputs().control()), pane_(pane) {}
    void serviceChanged(const std::string& id) override {
        if (auto o = outputs_.lock()) o->streamServiceChanged(id);
    }
    void serverChanged(const std::string& text) override {
        if (auto o = outputs_.lock()) o->streamServerChanged(text);
    }
    void keyChanged(const std::string& text) override {
        if (auto o = outputs_.lock()) o->streamKeyChanged(text);
    }
    // Outputs that are gone count as not live.
    bool live() override {
        auto o = outputs_.lock();
        return o && o->streaming();
    }
    // Composes the rate line from the program's current format and the outputs' bitrate, and is
    // empty when either the outputs or the delegate is gone. At 1920 by 1080 and 30 frames with
    // sound recorded, the sound text receives 1920, 1080, 30 and the bitrate in that order, so
    // translations must keep to those four arguments.
    std::string rateText() override {
        auto o = outputs_.lock();
        if (!o || !self_) return {};
        const ProgramState& state = self_->program().state();
        const bool audio = RecordingQuality::includesAudio(UserDefaults::standard());
        return L10n::t(audio ? "settings.stream.rate.sound" : "settings.stream.rate.silent", state.outputWidth,
                       state.outputHeight, state.outputFPS, o->recordBitrate());
    }
    QWidget* verticalSection() override { return pane_ ? pane_->streamSection() : nullptr; }

private:
    QPointer<AppDelegate> self_;
    std::weak_ptr<OutputControl> outputs_;
    DualSettingsPane* pane_;
};

// Passes both requests to the delegate's remote part. The answer is text for the page, and is a
// null QString once the delegate has gone.
class StudioStreamDeck final : public SettingsStreamDeck {
public:
    explicit StudioStreamDeck(AppDelegate& d) : self_(&d) {}
    QString installPlugin() override { return self_ ? self_->remote().installStreamDeckPlugin() : QString(); }
    QString status() override { return self_ ? self_->remote().streamDeckStatus() : QString(); }

private:
    QPointer<AppDelegate> self_;
};

class StudioCaptions final : public SettingsCaptions {
public:
    explicit StudioCaptions(AppDelegate& d) : self_(&d) {}
    bool screenShows(const std::string& id) override {
        // Without captions the answer falls back to whether the id is empty, so a named screen is
        // reported as not showing.
        return self_ && self_->translation().captions() ? self_->translation().captions()->captionScreenShows(id) : id.empty();
    }
    void setScreen(const std::string& id, bool on) override {
        if (self_ && self_->translation().captions()) self_->translation().captions()->setCaptionScreen(id, on);
    }
    bool translates(const std::string& code) override {
        return self_ && self_->translation().captions() && self_->translation().captions()->canTranslate(code);
    }
    // Read straight from the stored settings, so the page can show the spoken language even while
    // captions are missing.
    std::string spokenLanguage() override { return LiveCaptions::language(UserDefaults::standard()); }

private:
    QPointer<AppDelegate> self_;
};

// Relays the translation page to the live translation control, which is looked up again on each
// call. When the control is missing the actions do nothing and running() answers false.
class StudioTranslation final : public SettingsTranslation {
public:
    explicit StudioTranslation(AppDelegate& d) : self_(&d) {}
    void toggle() override {
        if (self_ && self_->translation().control()) self_->translation().control()->toggle(true);
    }
    // Hands the page's widgets to the control by position, so the order in the braces must match
    // the fields of the type that attachPage takes.
    void attachPage(const PageParts& p) override {
        if (self_ && self_->translation().control())
            self_->translation().control()->attachPage({p.status, p.you, p.them, p.start, p.micFrom, p.micTo, p.speakerFrom, p.speakerTo,
                                            p.gender, p.voice});
    }
    void originalLevelChanged(double level) override {
        if (self_ && self_->translation().control()) self_->translation().control()->originalLevelChanged(level);
    }
    void delayChanged(double seconds) override {
        if (self_ && self_->translation().control()) self_->translation().control()->delayChanged(seconds);
    }
    void choicesChanged(bool gender) override {
        if (self_ && self_->translation().control()) self_->translation().control()->choicesChanged(gender);
    }
    void subtitlesChanged() override {
        if (self_ && self_->translation().control()) self_->translation().control()->subtitlesChanged();
    }
    bool running() const override { return self_ && self_->translation().control() && self_->translation().control()->running(); }

private:
    QPointer<AppDelegate> self_;
};

class StudioBackup final : public SettingsBackupHost {
public:
    explicit StudioBackup(AppDelegate& d) : self_(&d) {}
    // No program counts as not busy. The page's answer from here is the kind of flag reapply
    // passes on to reapplySettings.
    bool outputsBusy() override {
        ProgramWiring* program = self_ ? self_->program().wiring() : nullptr;
        return program && program->outputsBusy();
    }
    void reapply(bool busy) override {
        if (self_) reapplySettings(*self_, busy);
    }

private:
    QPointer<AppDelegate> self_;
};

} // namespace

// Lets callers outside this namespace have the audio provider without knowing its class. Unlike
// settingsProviders it doesn't test for a desk; the provider copes with a missing one.
std::shared_ptr<SettingsAudio> audioProvider(AppDelegate& d) { return std::make_shared<StudioAudio>(d); }

// Gathers what the settings pages may reach. A provider whose studio part is missing is left
// unset, while shell, devices, presentation, portrait, backup, guests and Stream Deck are made in
// any case.
SettingsProviders settingsProviders(AppDelegate& d) {
    SettingsProviders p;
    DualSettingsPane* pane = nullptr;
    if (ProgramWiring* program = d.program().wiring()) {
        auto& slot = dualPaneSlot();
        // The new pane replaces the one from the previous build, which is deleted here, and
        // pointers to it end with it. The pane is wired before the recording and stream providers
        // receive its address.
        slot = std::make_unique<DualSettingsPane>();
        program->wireDualPane(*slot);
        pane = slot.get();
    }
    p.shell = std::make_shared<StudioShell>(d);
    p.devices = std::make_shared<StudioDevices>(d);
    p.presentation = std::make_shared<StudioPresentation>(d);
    p.portrait = std::make_shared<StudioPortrait>(d);
    if (d.audio().desk()) p.audio = audioProvider(d);
    if (d.window().web()) p.web = std::make_shared<StudioWeb>(d);
    // One part is enough: a program brings the size and rate menus, the outputs bring the folder,
    // quality and replay. StudioRecording checks each of them itself.
    if (d.program().wiring() || d.outputs().control()) p.recording = std::make_shared<StudioRecording>(d, pane);
    if (d.outputs().control()) p.stream = std::make_shared<StudioStream>(d, pane);
    if (d.translation().captions()) p.captions = std::make_shared<StudioCaptions>(d);
    p.backup = std::make_shared<StudioBackup>(d);
    p.guests = std::make_shared<StudioGuests>(d);
    p.streamDeck = std::make_shared<StudioStreamDeck>(d);
    p.remote = d.remote().phoneSettings();
    if (d.translation().control()) p.translation = std::make_shared<StudioTranslation>(d);
    return p;
}

// Ties a newly built settings window to the running audio: its strip is registered, the desk's
// levels are linked, the mixer window is built, and the displays are then refreshed with both in
// place.
void AppDelegate::settingsWindowBuilt(SettingsWindow& window) {
    if (audio_->sources() && window.audioMixerStrip) audio_->sources()->audioMixerStrip = window.audioMixerStrip.data();
    // Level updates reach the mixer panels and the program meters.
    // The desk may outlive the studio's delegate by a few queued level updates.
    if (audio_->desk()) {
        // The stored bus settings are loaded before the level link is made and before the mixer
        // refresh below, so the new strips start from them.
        audio_->desk()->loadBuses();
        busLevels_ = audio_->desk()->onBusLevels.connect([this, alive = lifetime_.token()](const std::map<KorvessaAudioBus, float>& levels) {
            // Tested before any member is touched, because this would be dangling if an update
            // arrived after the delegate's end.
            if (!alive) return;
            audio_->setPeaks(levels);
            // Motion backgrounds that react to sound follow the loudest bus.
            ShowMotionShader::setLevel(GraphicsPlayoutWiring::loudest(levels));
            if (audio_->sources())
                for (AudioMixerStrip* strip : {audio_->sources()->audioMixerStrip.data(), audio_->sources()->mixerPanelStrip.data()})
                    if (strip) strip->setPeaks(levels);
            if (MainWindow* mainWindow = window_->mainWindow(); mainWindow && mainWindow->programAudioMeters()) {
                const auto mic = levels.find(KorvessaAudioBus::mic);
                // A map without a microphone entry shows 0 on that meter: levels holding just the
                // effects bus at 0.5 give the microphone 0. The lookup uses find because the map
                // is const and must not gain an entry.
                mainWindow->programAudioMeters()->setPeaks(mic == levels.end() ? 0.0f : mic->second,
                                                         ProgramAudioMeters::desktopPeak(levels));
            }
        });
    }
    buildMixerWindow(*this);
    refreshAudioMixerUI();
    if (audio_->sources()) audio_->sources()->refreshAudioSources();
    if (audio_->presence()) audio_->presence()->refreshDeviceLights();
}

void AppDelegate::openSettings() { settings_->open(); }

} // namespace korvessa
