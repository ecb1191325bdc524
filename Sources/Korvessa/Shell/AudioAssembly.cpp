// The studio's sound: the desk, its virtual devices, the slots' sound sources and the views of
// the desk's bus settings.

#include "Korvessa/Shell/AudioAssembly.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/HostTranslationHook.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"
#include "Korvessa/AudioDesk/VirtualAudioActivity.hpp"
#include "Korvessa/AudioDesk/VirtualAudioInstaller.hpp"
#include "Korvessa/Capture/CameraLookService.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "Platform/StoredSwitch.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"
#include "Platform/UserDefaults.hpp"

#include <QAbstractButton>
#include <QSignalBlocker>
#include <QString>

namespace korvessa {

namespace {

// Builds the desk first, then in a second step hangs the sources, device lights and settings on
// it, and joins them through signals that lead back into this object. A change asked for by the
// sources or the settings ends in refreshMixerViews, which reads the bus settings from the desk
// and pushes them out to the views, so the desk stays the one source of truth. hear must run
// before restoreSettings and watchActivity, which use what it makes. Teardown happens in stages,
// so several methods test for parts that are already gone.
std::map<KorvessaAudioBus, AudioBusControl> controlMap(const AudioDesk::BusControls& controls) {
    std::map<KorvessaAudioBus, AudioBusControl> map;
    for (KorvessaAudioBus bus : KorvessaAudioBus::allCases()) map[bus] = controls[static_cast<std::size_t>(bus.index())];
    return map;
}

} // namespace

// Whether other programs use the virtual devices, and where the studio runs from.
class AudioAssembly::PresenceAnswers final : public VirtualDevicePresence::Studio {
public:
    PresenceAnswers(const AudioAssembly& audio, bool (*runsInstalled)()) : audio_(audio), runsInstalled_(runsInstalled) {}
    // Until watchActivity makes the activity, and again after releaseInputs, the answer is no.
    bool micInUse() const override { return audio_.activity_ && audio_.activity_->micInUse; }
    bool speakerInUse() const override { return audio_.activity_ && audio_.activity_->speakerInUse; }
    bool runsInstalled() const override { return runsInstalled_ && runsInstalled_(); }

private:
    const AudioAssembly& audio_;
    bool (*const runsInstalled_)();
};

// Some camera slot runs a live portrait with a picture to show.
class AudioAssembly::CameraPortraits final : public AudioSettingsControls::Portraits {
public:
    explicit CameraPortraits(CameraSlots& cameras) : cameras_(cameras) {}
    // An enabled portrait without a picture path does not count: with two slots, one enabled but
    // pathless and one with a path but disabled, the answer is false.
    bool anyPortrait() override {
        CameraLookService* looks = CameraLookService::installed();
        if (!looks) return false;
        for (const std::string& id : cameras_.order()) {
            const SlotLook look = looks->look(id);
            if (look.portraitEnabled && !look.portraitPath.empty()) return true;
        }
        return false;
    }

private:
    CameraSlots& cameras_;
};

AudioAssembly::AudioAssembly(StatusLine& status, const LifetimeGuard& lifetime) : status_(status), lifetime_(lifetime) {
    desk_ = AudioDesk::make(VirtualMicrophonePort::ring());
    desk_->setReturnHook(std::make_shared<HostTranslationHook>(HostTranslator::shared()));
    installer_ = VirtualAudioInstaller::make();
    desk_->setDriverInstaller(installer_);
    // The virtual microphone and speaker the studio runs itself: their loss and return are told.
    helperLink_ = installer_->onHelperChange.connect([this, alive = lifetime_.token()](bool back) {
        // The notice is handed to the main queue because it touches the status line and the
        // lights. The token is tested there, when the block runs, since the root may have gone
        // while it was queued.
        DispatchQueue::main().async([this, alive, back] {
            if (!alive) return;
            status_.showStatus(QString::fromStdString(L10n::t(back ? "helper.audio.back" : "helper.audio.lost")));
            // The presence is null before hear and after releaseControls, while this link already
            // exists from the constructor on.
            if (presence_) presence_->refreshDeviceLights();
        });
    });
}

// Defined here, where the types the header only forward-declares are complete, as their unique_ptr
// members need. Members go in reverse order of declaration, so the settings and the presence go
// before the answer objects they point to.
AudioAssembly::~AudioAssembly() = default;

void AudioAssembly::hear(const Parts& parts, Connections& links) {
    // The sources get inputs_ by reference; ownership stays here, and releaseInputs empties it
    // after releaseControls has dropped the sources.
    sources_ = std::make_unique<AudioSourceWiring>(desk_, parts.cameras, parts.screens, inputs_);
    presence_ = std::make_unique<VirtualDevicePresence>(desk_);
    settings_ = std::make_unique<AudioSettingsControls>(desk_);

    auto refreshSources = [this] { sources_->refreshAudioSources(); };
    links += parts.cameras.hooks.refreshAudioSources.connect(refreshSources);
    links += parts.screens.hooks.syncGameAudio.connect([this] { sources_->syncGameAudio(); });
    links += sources_->hooks.fitMixerWindow.connect([this] { settings_->fitMixerWindow(); });

    presenceAnswers_ = std::make_unique<PresenceAnswers>(*this, parts.runsInstalled);
    // The presence is given a raw pointer, so presenceAnswers_ has to stay in place as long as the
    // presence does.
    presence_->setStudio(presenceAnswers_.get());
    presence_->status = &status_;
    links += presence_->traced.connect([](const std::string& line) { ShowTrace::say(line); });

    // Recorder and streamer get the same offset, so a recording and a stream stay alike. Both are
    // held by plain pointer, so this link must end before either goes.
    links += settings_->setOutputAudioSync.connect([recorder = &parts.recorder, streamer = &parts.streamer](double seconds) {
        recorder->setAudioSyncSeconds(seconds);
        streamer->setAudioSyncSeconds(seconds);
    });
    links += settings_->refreshAudioSources.connect(refreshSources);
    portraits_ = std::make_unique<CameraPortraits>(parts.cameras);
    settings_->setPortraits(portraits_.get());

    // The sources and the settings ask for the mixer window and for its views in step.
    links += sources_->hooks.openMixer.connect([this] { openMixer(); });
    links += sources_->hooks.refreshAudioMixerUI.connect([this] { refreshMixerViews(); });
    links += settings_->refreshAudioMixerUI.connect([this] { refreshMixerViews(); });
}

void AudioAssembly::restoreDesk() {
    // With nothing stored, noise suppression starts switched on.
    desk_->setNoiseOn(storedSwitch("korvessa.mic.denoise").value_or(true));
    desk_->setMediaSyncMs(UserDefaults::standard().doubleValue("korvessa.audio.mediaSyncMs", 0));
}

void AudioAssembly::restoreSettings() {
    settings_->applyAudioSync(UserDefaults::standard().doubleValue(AudioSettingsControls::audioSyncKey, 0));
    settings_->refreshMicMenu();
}

void AudioAssembly::watchActivity(std::function<void()> changed) {
    activity_ = std::make_unique<VirtualAudioActivity>(desk_->session());
    // Connected before start, so a change reported while starting is not missed. `changed` is
    // called without a test and must not be empty.
    activityLink_ = activity_->onChange.connect([this, alive = lifetime_.token(), changed = std::move(changed)] {
        if (!alive) return;
        changed();
        presence_->refreshDeviceLights();
    });
    activity_->start();
}

void AudioAssembly::refreshMixerViews() const {
    if (!desk_) return;
    ProgramAudioMeters* programMeters = meters();
    const auto controls = controlMap(desk_->busControls());
    if (sources_)
        for (AudioMixerStrip* strip : {sources_->audioMixerStrip.data(), sources_->mixerPanelStrip.data()})
            if (strip) strip->apply(controls);
    if (sources_ && sources_->desktopToggle) {
        // Without the blocker, setChecked would emit the toggle's signals as if the user had
        // clicked it.
        const QSignalBlocker quiet(sources_->desktopToggle.data());
        // The toggle shows sound on, the reverse of muted: a muted desktop bus leaves it
        // unchecked.
        sources_->desktopToggle->setChecked(!controls.at(KorvessaAudioBus::desktop).muted);
    }
    if (programMeters) programMeters->apply(controls);
    if (sources_) sources_->refreshMuteOverlayStates();
}

void AudioAssembly::languageChanged() {
    if (sources_) sources_->refreshMuteOverlayStates();
    presence_->refreshDeviceLights();
}

// Drops this object's share; the desk was handed the same shared pointer in the constructor.
// installer() returns null from here on.
void AudioAssembly::releaseInstaller() { installer_.reset(); }

// The answer objects are left in place and go with the assembly. Afterwards refreshMixerViews
// skips the strips, the toggle and the mute badges.
void AudioAssembly::releaseControls() {
    settings_.reset();
    presence_.reset();
    sources_.reset();
}

void AudioAssembly::releaseInputs() {
    inputs_.reset();
    activity_.reset();
}

} // namespace korvessa
