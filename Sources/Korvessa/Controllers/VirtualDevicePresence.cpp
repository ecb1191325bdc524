/*
 * Works out whether the virtual camera, microphone and speaker are installed, switched on and in
 * use, and shows it on labels, dots, toggles and a badge. Facts come from the audio desk and from
 * optional camera, studio and graph objects; an absent camera or studio answers no, an absent
 * graph leaves the question to the desk. Desk reports, the audio toggles and the presence check
 * lead to refreshDeviceLights, which stores the states, paints the views and ends outdated status
 * lines. verifyVirtualDevices and check take turns through a delayed main-queue job until every
 * device is listed or the tick limits are reached.
 */
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "Korvessa/Controllers/DeviceLightsView.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Korvessa/StudioKit/LiveBadge.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/StudioKit/LiveBadge.hpp"
#include "Korvessa/StudioKit/SharedOperations.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/StoredSwitch.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLabel>
#include <QPushButton>

namespace korvessa {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The closure resolves the colour when it runs, not when it is made. Its style rule selects by
// object name, so an unnamed dot gets a name first and child widgets keep their own look. Half the
// shorter side rounds the corners: a 10 by 10 dot gets 5px.
void paintDot(QWidget* dot, bool active, const QString& tip) {
    if (!dot) return;
    if (dot->objectName().isEmpty()) dot->setObjectName("statusDot");
    followAppearance(dot, [dot, active] {
        QColor colour = active ? SystemColors::green().resolve(dot) : QColor(142, 142, 147);
        if (!active) colour.setAlphaF(0.55f);
        dot->setStyleSheet(QStringLiteral("QWidget#%1 { border-radius: %2px; background-color: rgba(%3, %4, %5, %6); }")
                               .arg(dot->objectName())
                               .arg(std::min(dot->width(), dot->height()) / 2)
                               .arg(colour.red())
                               .arg(colour.green())
                               .arg(colour.blue())
                               .arg(colour.alphaF()));
    });
    // The tip belongs to the parent, so it also shows around the small dot; a dot without a parent
    // gets none.
    if (QWidget* holder = dot->parentWidget()) holder->setToolTip(tip);
}

} // namespace

VirtualDevicePresence::VirtualDevicePresence(std::shared_ptr<AudioDesk> desk) : desk_(std::move(desk)) {
    // The desk's reports are about its server, driver and devices: each goes on the status line
    // and may change what the device lights show. Nothing else takes them.
    statusLink_ = desk_->onStatus.connect([this](const std::string& status) {
        // The line is reported first, because the refresh after it may end status lines according
        // to the new state.
        report(text(status));
        refreshDeviceLights();
    });
}

// Ends the tokens held by delayed checks: one still waiting on the main queue then returns without
// touching this object.
VirtualDevicePresence::~VirtualDevicePresence() { lifetime_.end(); }

// The namespace is spelled out because the plain name would find this member again and not the
// platform function.
bool VirtualDevicePresence::storedSwitch(const char* key) {
    return korvessa::storedSwitch(key).value_or(true);
}

// The first source present decides: the audio graph, then the desk's driver installer, then the
// desk itself. A graph that says no is not overruled by the others.
bool VirtualDevicePresence::pluginInstalled() const {
    if (graph_) return graph_->installed();
    if (const auto installer = desk_->driverInstaller()) return installer->installedDriver().has_value();
    return desk_->installed();
}

bool VirtualDevicePresence::listed(const std::string& uid) const {
    if (graph_) return graph_->listed(uid);
    return desk_->device(uid).has_value();
}

void VirtualDevicePresence::report(const QString& message) {
    if (status) status->showStatus(message);
}

void VirtualDevicePresence::report(const StatusText& message) {
    if (status) status->showStatusText(message);
}

// Only takes lines away, never adds one. The two requests about the camera stay until it is
// enabled, as being installed is not enough to settle them.
void VirtualDevicePresence::endReports(bool cameraInstalled, bool cameraOn, bool audioListed) {
    if (!status) return;
    // A line about the devices goes once it is no longer so.
    if (!audioListed) status->endStatus("devices.listed");
    if (audioListed) {
        status->endStatus("devices.audio.unlisted");
        status->endStatus("devices.audio.missing");
    }
    if (cameraInstalled) status->endStatus("devices.camera.missing");
    if (cameraOn) {
        status->endStatus("devices.camera.turnOn");
        status->endStatus("devices.camera.buildTree");
    }
}

// ---- Lights ------------------------------------------------------------------------------------

void VirtualDevicePresence::refreshDeviceLights() {
    States s;
    // With no camera service both questions answer no, so the camera shows as not active and,
    // further down, as not installed.
    s.cameraActive = ask(&VirtualCamera::enabled) && ask(&VirtualCamera::programLive);
    s.micActive = desk_->isActive();
    const bool plugin = pluginInstalled();
    // The speaker needs all three: the plugin, its device in the list and the switch turned on.
    s.speakerActive = plugin && listed(VirtualAudioDevices::kSpeakerUid) && desk_->virtualSpeakerOn.load();

    // The order matters, since the first match wins: an enabled camera without live program frames
    // reads as installed, and one waiting for approval says so before the plain installed text can
    // hide it.
    if (s.cameraActive) s.cameraText = L10n::t("settings.installed.active");
    else if (ask(&VirtualCamera::enabled)) s.cameraText = L10n::t("settings.installed");
    else if (ask(&VirtualCamera::awaitingApproval)) s.cameraText = L10n::t("settings.needsApproval");
    else if (ask(&VirtualCamera::installed)) s.cameraText = L10n::t("settings.installed");
    else s.cameraText = L10n::t("settings.notInstalled");
    s.micText = L10n::t(s.micActive ? "settings.installed.active" : plugin ? "settings.installed" : "settings.notInstalled");
    s.speakerText = L10n::t(s.speakerActive ? "settings.installed" : plugin ? "settings.reinstall" : "settings.notInstalled");
    // Stored before any view is touched, so states() is right even when no label or dot is
    // attached.
    states_ = s;

    if (cameraStateLabel) cameraStateLabel->setText(text(s.cameraText));
    if (micStateLabel) micStateLabel->setText(text(s.micText));
    if (speakerStateLabel) speakerStateLabel->setText(text(s.speakerText));
    // An install button can be pressed only while its device is not installed.
    if (installCameraButton) installCameraButton->setEnabled(!ask(&VirtualCamera::installed));
    if (installMicButton) installMicButton->setEnabled(!plugin);

    const QString cameraTip = text(L10n::t("devices.tip.camera", s.cameraText));
    const QString micTip = text(L10n::t("devices.tip.mic", s.micText));
    const QString speakerTip = text(L10n::t("devices.tip.speaker", s.speakerText));
    // The lists hold guarded pointers: a dot whose widget was deleted arrives as null and paintDot
    // skips it.
    for (auto& dot : cameraDots) paintDot(dot, s.cameraActive, cameraTip);
    for (auto& dot : micDots) paintDot(dot, s.micActive, micTip);
    for (auto& dot : speakerDots) paintDot(dot, s.speakerActive, speakerTip);
    refreshDeviceButtons();
    // Audio counts as listed only when the plugin, the microphone and the speaker are all there;
    // one device missing keeps the audio lines standing.
    endReports(ask(&VirtualCamera::installed), ask(&VirtualCamera::enabled),
               plugin && listed(VirtualAudioDevices::kMicrophoneUid) && listed(VirtualAudioDevices::kSpeakerUid));
}

void VirtualDevicePresence::refreshDeviceButtons() {
    Light cameraLight = Light::missing;
    // The stored switch comes before the camera's own state, so a camera switched off shows off
    // even when it is not installed.
    if (!storedSwitch(cameraKey)) cameraLight = Light::off;
    else if (ask(&VirtualCamera::feeding)) cameraLight = Light::live;
    else if (ask(&VirtualCamera::enabled)) cameraLight = Light::idle;

    if (cameraBadge) {
        if (cameraLight == Light::live) cameraBadge->show(text(L10n::t("badge.camera")), SystemColors::green(), false);
        else cameraBadge->hide();
    }

    Light micLight = Light::missing;
    // The plugin decides between missing and the rest; the desk's switch then picks live or off.
    // The speaker must also be listed, or it stays missing.
    if (pluginInstalled()) micLight = desk_->virtualMicOn.load() ? Light::live : Light::off;
    Light speakerLight = Light::missing;
    if (pluginInstalled() && listed(VirtualAudioDevices::kSpeakerUid))
        speakerLight = desk_->virtualSpeakerOn.load() ? Light::live : Light::off;

    if (cameraButton)
        cameraButton->show(cameraLight, text(DeviceTips::deviceTip("vdev.camera", cameraLight, "vdev.feeding")));
    if (micButton)
        micButton->show(micLight, text(DeviceTips::deviceTip("vdev.mic", micLight, ask(&Studio::micInUse) ? "vdev.inUse" : "vdev.idle")));
    if (speakerButton)
        speakerButton->show(speakerLight, text(DeviceTips::deviceTip("vdev.speaker", speakerLight,
                                                                      ask(&Studio::speakerInUse) ? "vdev.playing" : "vdev.idle")));
}

// ---- Toggles and installs ----------------------------------------------------------------------

void VirtualDevicePresence::toggleVirtualCamera() {
    // A switch that was never stored reads as on, so the first toggle stores off.
    const bool on = !storedSwitch(cameraKey);
    UserDefaults::standard().set(cameraKey, on);
    // Without a camera service the choice is only stored. The buttons alone are refreshed
    // afterwards, as the dots and labels do not read this switch.
    if (camera) camera->setFeedsCamera(on);
    refreshDeviceButtons();
}

void VirtualDevicePresence::toggleVirtualMic() {
    // The desk's flag is what gets turned, and the stored value follows it; the refresh at the end
    // reads the flag back.
    const bool on = !desk_->virtualMicOn.load();
    desk_->virtualMicOn = on;
    UserDefaults::standard().set(micKey, on);
    traced(std::string("virtual mic ") + (on ? "on" : "off"));
    refreshDeviceLights();
}

void VirtualDevicePresence::toggleVirtualSpeaker() {
    const bool on = !desk_->virtualSpeakerOn.load();
    desk_->setVirtualSpeakerOn(on);
    UserDefaults::standard().set(speakerKey, on);
    traced(std::string("virtual speaker ") + (on ? "on" : "off"));
    refreshDeviceLights();
}

void VirtualDevicePresence::installCamera() {
    if (ask(&VirtualCamera::installed)) return;
    // Without a studio the answer is no, so the status line is shown and nothing is activated.
    if (ask(&Studio::runsInstalled)) {
        if (camera) camera->activate();
    } else {
        report(StatusText::of("devices.camera.buildTree"));
    }
}

void VirtualDevicePresence::installMicrophone() {
    if (pluginInstalled()) return;
    desk_->installDriver(false);
}

// ---- Presence check ----------------------------------------------------------------------------

void VirtualDevicePresence::verifyVirtualDevices(int tick) {
    checking_ = true;
    // The job carries this token and tests it before using the object, which may be gone when the
    // delay is over.
    const LifetimeGuard::Token alive = lifetime_.token();
    DispatchQueue::main().asyncAfter(checkDelay, [this, alive, tick] {
        if (alive) check(tick);
    });
}

void VirtualDevicePresence::check(int tick) {
    // Counts over all runs and is not set back when a new one starts.
    ++checksRun_;
    if (camera) camera->refresh();
    const bool cameraListed = ask(&VirtualCamera::listed);
    const bool micListed = listed(VirtualAudioDevices::kMicrophoneUid);
    const bool speakerListed = listed(VirtualAudioDevices::kSpeakerUid);
    // Devices an installation brings up appear one by one, seconds apart: the lights follow.
    refreshDeviceLights();
    // Success ends the run early. The good news is reported only if an installation was started,
    // so an ordinary launch stays quiet.
    if (cameraListed && micListed && speakerListed) {
        if (camera) camera->reactivateIfUnlisted();
        desk_->relistDriverIfNeeded();
        if (ask(&VirtualCamera::startedInstall) || desk_->startedInstall()) report(StatusText::of("devices.listed"));
        checking_ = false;
        return;
    }
    // Ticks 0 to 2 only watch. From tick 3, about 8 seconds in at the default delay, whatever is
    // still unlisted is asked for again.
    if (tick > 2) {
        if (!cameraListed && camera) camera->reactivateIfUnlisted();
        if (!micListed || !speakerListed) desk_->relistDriverIfNeeded();
    }
    const bool busy = desk_->isInstalling() || ask(&VirtualCamera::awaitingApproval);
    // Counted from tick 0 this gives 15 checks, about 30 seconds at the default delay. While an
    // installation or approval is pending it goes on through tick 150, about five minutes.
    if (tick + 1 < checkLimit || (busy && tick < busyCheckLimit)) {
        verifyVirtualDevices(tick + 1);
        return;
    }
    // At least one device is unlisted here, so the message has at least one sentence; camera and
    // audio each add one at most.
    StatusText sentences;
    sentences.sentences = true;
    if (!cameraListed) {
        if (ask(&VirtualCamera::installed) && ask(&VirtualCamera::enabled))
            sentences.then("devices.camera.unlisted");
        else if (ask(&VirtualCamera::installed))
            sentences.then("devices.camera.turnOn");
        else
            sentences.then("devices.camera.missing");
    }
    // Microphone and speaker share a driver, so one sentence covers either or both.
    if (!micListed || !speakerListed) sentences.then(pluginInstalled() ? "devices.audio.unlisted" : "devices.audio.missing");
    report(sentences);
    checking_ = false;
}

// Only takes the pointers; nothing is painted until the next refresh. Labels, dots and install
// buttons are not set here.
void VirtualDevicePresence::attachView(const DeviceLightsView& view) {
    cameraButton = view.deviceToggle(DeviceLightsView::Device::camera);
    micButton = view.deviceToggle(DeviceLightsView::Device::mic);
    speakerButton = view.deviceToggle(DeviceLightsView::Device::speaker);
    cameraBadge = view.cameraBadge();
}

} // namespace korvessa
