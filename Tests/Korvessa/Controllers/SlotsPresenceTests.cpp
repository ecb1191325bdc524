// The virtual device lights, toggles, install requests and the presence check after launch.

#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "Korvessa/Controllers/CameraFeedHookup.hpp"

#include "Korvessa/CameraFeed/CameraExtensionInstaller.hpp"
#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "Platform/HostClock.hpp"

#include "CaptureTestSupport.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/StudioKit/LiveBadge.hpp"
#include "Korvessa/StudioKit/SharedOperations.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>

#include <algorithm>
#include <QLabel>
#include <QPushButton>

#include "Support/StatusLog.hpp"
#include <gtest/gtest.h>

using namespace korvessa;
using Light = DeviceToggleButton::Light;

namespace {

// What the camera service, its installer and the audio graph say, as the test sets it.
struct World {
    // A fresh World has no device installed and nothing counted. Tests assign World {} to return
    // to that; the fakes keep a reference to the same object, so they see the change without being
    // rebuilt.
    bool installed = false, enabled = false, awaiting = false, started = false;
    bool live = false, feeding = false, cameraListed = false;
    bool plugin = false;
    std::set<std::string> audioListed;
    bool micInUse = false, speakerInUse = false, runsInstalled = false;
    int activations = 0, reactivations = 0, refreshes = 0;
    std::vector<bool> feeds;
};

// The camera service as the world says; a test may take over its refresh.
struct WorldCamera final : VirtualCamera {
    // Holds a reference, so the World must outlive the camera. The fixture keeps both and destroys
    // the camera first, in TearDown.
    explicit WorldCamera(World& world) : world(world) {}
    bool installed() const override { return world.installed; }
    bool enabled() const override { return world.enabled; }
    bool awaitingApproval() const override { return world.awaiting; }
    bool startedInstall() const override { return world.started; }
    bool programLive() const override { return world.live; }
    bool feeding() const override { return world.feeding; }
    bool listed() const override { return world.cameraListed; }
    // A test that sets onRefresh replaces the count as well: refreshes then stays as it was, and
    // the callback has to count for itself.
    void refresh() override {
        if (onRefresh)
            onRefresh();
        else
            ++world.refreshes;
    }
    void activate() override { ++world.activations; }
    void reactivateIfUnlisted() override { ++world.reactivations; }
    // Records the calls in order, so a test can check both how often the camera was told and with
    // which values.
    void setFeedsCamera(bool on) override { world.feeds.push_back(on); }
    World& world;
    std::function<void()> onRefresh;
};

// The audio graph and the rest of the studio as the world says.
struct WorldAudio final : VirtualDevicePresence::Studio, VirtualDevicePresence::AudioGraph {
    // One object plays both roles, so the fixture hands the same pointer to setStudio and
    // setAudioGraph.
    explicit WorldAudio(World& world) : world(world) {}
    bool micInUse() const override { return world.micInUse; }
    bool speakerInUse() const override { return world.speakerInUse; }
    bool runsInstalled() const override { return world.runsInstalled; }
    // This is the audio plug-in, not World::installed, which belongs to the camera. The two
    // installations are set independently of each other.
    bool installed() const override { return world.plugin; }
    bool listed(const std::string& uid) const override { return world.audioListed.count(uid) > 0; }
    World& world;
};

// Puts a real VirtualDevicePresence and a real AudioDesk on top of the fake camera and audio
// graph. A test changes world, asks the presence to refresh or to check, then reads the buttons,
// the labels and the status lines.
class PresenceTest : public ::testing::Test {
protected:
    // Builds a new desk and a new presence on each call, because PresenceCheckReportsWhatIsMissing
    // calls it again for each of its rows. It leaves world and the collected status lines as they
    // are, so such a caller has to reset those itself.
    void SetUp() override {
        test::application();
        // Switches stored by an earlier test would otherwise carry over. Clearing them before the
        // desk and the presence exist means neither can pick up an old value.
        test::clearDefaults();
        desk = AudioDesk::make();
        presence = std::make_unique<VirtualDevicePresence>(desk);
        // The presence owns its camera, so a new one has to be made each time a presence is built.
        presence->camera = std::make_unique<WorldCamera>(world);
        presence->setStudio(&audio);
        presence->setAudioGraph(&audio);
        presence->status = &statusLog;
        // With no pause between checks, even the row that expects 151 of them can finish within
        // the ten seconds runChecks allows.
        presence->checkDelay = std::chrono::milliseconds(0);
        presence->cameraButton = &cameraButton;
        presence->micButton = &micButton;
        presence->speakerButton = &speakerButton;
        presence->cameraBadge = &badge;
    }
    void TearDown() override {
        // The buttons, the badge and the status log are declared after the presence, so plain
        // member destruction would remove them first. Resetting here ends the presence while what
        // it points to still exists.
        presence.reset();
        // Runs what is still waiting in the main queue now, so that it does not run in the middle
        // of the next test.
        DispatchQueue::main().drain();
    }
    // The cast is unchecked. It holds because SetUp puts a WorldCamera there and no test replaces
    // it.
    WorldCamera& camera() { return static_cast<WorldCamera&>(*presence->camera); }
    // Starts the checks and then works the main queue until the presence says it is done, since
    // the later checks run from that queue.
    void runChecks() {
        presence->verifyVirtualDevices(0);
        // An ASSERT leaves only this helper. After a timeout the failure is recorded, but the
        // calling test goes on with its next line.
        ASSERT_TRUE(DispatchQueue::main().drainUntil([this] { return !presence->checking(); }, std::chrono::seconds(10)));
    }

    QApplication& app = test::application();  // before the widgets below
    World world;
    // Has to stay below world, whose reference it takes, and above presence, which gets its
    // address.
    WorldAudio audio {world};
    std::shared_ptr<AudioDesk> desk;
    std::unique_ptr<VirtualDevicePresence> presence;
    DeviceToggleButton cameraButton {"video", "video.slash"};
    DeviceToggleButton micButton {"mic", "mic.slash"};
    DeviceToggleButton speakerButton {"speaker.wave.2", "speaker.slash"};
    LiveBadge badge;
    test::StatusLog statusLog;
    // Another name for the log's own lines and not a copy: statuses.clear() empties the log
    // itself.
    std::vector<std::string>& statuses = statusLog.lines;
};

// The uids come from VirtualAudioDevices because WorldAudio::listed compares whole strings; a
// made-up uid would count as not listed.
const std::string speaker = VirtualAudioDevices::kSpeakerUid;
const std::string microphone = VirtualAudioDevices::kMicrophoneUid;

} // namespace

// The rows share one desk and one presence, so each sets all the inputs it varies.
// World::installed stays false throughout: enabled alone is enough to take the camera light from
// missing to idle.
TEST_F(PresenceTest, ToggleLightsFollowTheDevices) {
    struct Row {
        const char* name;
        // No value means nothing is stored, which the lights treat as switched on: the second row
        // expects idle, not off.
        std::optional<bool> cameraSwitch;
        bool enabled, feeding, plugin, speakerListed, micOn, speakerOn;
        Light camera, mic, speaker;
    };
    // The rows also fix which state wins. A missing device stays missing although its switch is on
    // (first row), and a camera switched off shows off although it is still feeding (fourth row).
    const Row rows[] = {
        {"nothing installed", {}, false, false, false, false, true, true, Light::missing, Light::missing, Light::missing},
        {"camera ready, audio on", {}, true, false, true, true, true, true, Light::idle, Light::live, Light::live},
        {"camera fed to a client", true, true, true, true, true, true, true, Light::live, Light::live, Light::live},
        {"camera switched off", false, true, true, true, true, true, true, Light::off, Light::live, Light::live},
        {"audio switched off", {}, true, false, true, true, false, false, Light::idle, Light::off, Light::off},
        {"speaker not listed", {}, true, false, true, false, true, true, Light::idle, Light::live, Light::missing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The key has to be removed and not just left alone: the "audio switched off" row follows
        // one that stored false, and would show off where it expects idle.
        if (row.cameraSwitch) UserDefaults::standard().set(VirtualDevicePresence::cameraKey, *row.cameraSwitch);
        else UserDefaults::standard().remove(VirtualDevicePresence::cameraKey);
        world.enabled = row.enabled;
        world.feeding = row.feeding;
        world.plugin = row.plugin;
        // The microphone's uid is not listed in any row, yet its light goes live. That light
        // follows the plug-in and the switch, while the speaker's also needs the speaker to be
        // listed.
        world.audioListed = row.speakerListed ? std::set<std::string> {speaker} : std::set<std::string> {};
        // Set on the desk directly, past the toggles, so these two switches reach the lights
        // without going through the stored settings.
        desk->virtualMicOn = row.micOn;
        desk->virtualSpeakerOn = row.speakerOn;
        presence->refreshDeviceButtons();
        EXPECT_EQ(cameraButton.light(), row.camera);
        EXPECT_EQ(micButton.light(), row.mic);
        EXPECT_EQ(speakerButton.light(), row.speaker);
        // The badge goes with a live camera light, which only the "camera fed to a client" row
        // has.
        EXPECT_EQ(badge.isHidden(), row.camera != Light::live);
    }
    EXPECT_EQ(badge.label()->text(), QStringLiteral("CAMERA LIVE"));
    EXPECT_FALSE(badge.pulsing());

    // The last row left the plug-in in and the microphone on, so the light is still live and only
    // the tip has to change.
    world.micInUse = true;
    presence->refreshDeviceButtons();
    EXPECT_EQ(micButton.toolTip().toStdString(), DeviceTips::deviceTip("vdev.mic", Light::live, "vdev.inUse"));
}

// An installation brings the devices up one by one after launch: the lights change with the
// presence checks, with no toggle in between.
TEST_F(PresenceTest, LightsFollowTheDevicesAsTheyAppear) {
    presence->refreshDeviceLights();
    EXPECT_EQ(cameraButton.light(), Light::missing);
    EXPECT_EQ(micButton.light(), Light::missing);
    EXPECT_EQ(speakerButton.light(), Light::missing);
    int checks = 0;
    // Each check calls refresh once, so counting here ties what the world shows to the number of
    // the check.
    camera().onRefresh = [&] {
        // The service answers on the second check, the audio device on the third.
        if (++checks == 2) world.installed = world.enabled = world.cameraListed = true;
        // The plug-in and both uids arrive together. The second check found the camera but no
        // audio, so the run had to go on.
        if (checks == 3) {
            world.plugin = true;
            world.audioListed = {microphone, speaker};
        }
    };
    runChecks();
    // The run stops at the check that finds everything. Since the devices appear inside the third
    // refresh and no fourth check follows, a check refreshes first and looks at the devices
    // afterwards.
    EXPECT_EQ(checks, 3);
    // Nothing feeds the camera, so it stops at idle; the audio lights go live because a new desk
    // has both switches on.
    EXPECT_EQ(cameraButton.light(), Light::idle);
    EXPECT_EQ(micButton.light(), Light::live);
    EXPECT_EQ(speakerButton.light(), Light::live);
}

TEST_F(PresenceTest, TogglesStoreAndApplyTheSwitches) {
    presence->toggleVirtualCamera();  // nothing stored counts as on
    // The fallback is the opposite of what is expected. Had the toggle stored nothing, boolValue
    // would return true here and the test would fail.
    EXPECT_FALSE(UserDefaults::standard().boolValue(VirtualDevicePresence::cameraKey, true));
    presence->toggleVirtualCamera();
    EXPECT_TRUE(UserDefaults::standard().boolValue(VirtualDevicePresence::cameraKey, false));
    EXPECT_EQ(world.feeds, (std::vector<bool> {false, true}));

    std::vector<std::string> traced;
    // Connected after the camera toggles, so the list compared below holds the two audio lines
    // alone.
    const Connection tracing = presence->traced.connect([&](const std::string& line) { traced.push_back(line); });
    presence->toggleVirtualMic();
    presence->toggleVirtualSpeaker();
    // A toggle has to reach both places: the desk, which is read here, and the stored settings,
    // which are read next.
    EXPECT_FALSE(desk->virtualMicOn.load());
    EXPECT_FALSE(desk->virtualSpeakerOn.load());
    EXPECT_FALSE(UserDefaults::standard().boolValue(VirtualDevicePresence::micKey, true));
    EXPECT_FALSE(UserDefaults::standard().boolValue(VirtualDevicePresence::speakerKey, true));
    EXPECT_EQ(traced, (std::vector<std::string> {"virtual mic off", "virtual speaker off"}));
}

TEST_F(PresenceTest, SettingsTextsDotsAndInstallButtons) {
    QLabel cameraLabel, micLabel, speakerLabel;
    QPushButton installCamera, installMic;
    QWidget holder;
    // The dot is a child because the refresh writes its tip on the dot's parent, which is why the
    // tip is read from holder below. The parent also deletes the dot.
    auto* dot = new QWidget(&holder);
    presence->cameraStateLabel = &cameraLabel;
    presence->micStateLabel = &micLabel;
    presence->speakerStateLabel = &speakerLabel;
    presence->installCameraButton = &installCamera;
    presence->installMicButton = &installMic;
    presence->cameraDots = {dot};

    struct Row {
        bool installed, enabled, awaiting, live;
        const char* text;
    };
    // The first two rows differ only in live, which adds "and active". The fourth shows that an
    // installed camera reads "Installed" even when it is not enabled.
    const Row cameraRows[] = {
        {true, true, false, true, "Installed and active"}, {true, true, false, false, "Installed"},
        {false, false, true, false, "Needs approval"},     {true, false, false, false, "Installed"},
        {false, false, false, false, "Not installed"},
    };
    for (const Row& row : cameraRows) {
        world.installed = row.installed;
        world.enabled = row.enabled;
        world.awaiting = row.awaiting;
        world.live = row.live;
        presence->refreshDeviceLights();
        EXPECT_EQ(cameraLabel.text(), QString::fromUtf8(row.text));
        EXPECT_EQ(holder.toolTip(), QStringLiteral("Virtual Camera. ") + QString::fromUtf8(row.text));
        // The button follows installed alone, so it is also offered while the camera waits for
        // approval.
        EXPECT_EQ(installCamera.isEnabled(), !row.installed);
    }

    // The plug-in is there but the speaker is not listed.
    world.plugin = true;
    // Neither audio device is listed here, but only the speaker's text turns to "Reinstall"; the
    // microphone's is decided by the plug-in.
    presence->refreshDeviceLights();
    EXPECT_EQ(speakerLabel.text(), QStringLiteral("Reinstall"));
    EXPECT_EQ(micLabel.text(), QStringLiteral("Installed"));
    EXPECT_EQ(speakerButton.light(), Light::missing);
    // This button follows the plug-in, not the listing, so it is disabled while the speaker reads
    // "Reinstall".
    EXPECT_FALSE(installMic.isEnabled());
    world.audioListed = {speaker};
    presence->refreshDeviceLights();
    EXPECT_EQ(speakerLabel.text(), QStringLiteral("Installed"));
    EXPECT_TRUE(presence->states().speakerActive);

    // No plug-in: both audio lights missing and the install button offered.
    world.plugin = false;
    // The speaker's uid is still listed from the step before, and its light goes missing all the
    // same: without the plug-in the listing does not count.
    presence->refreshDeviceLights();
    EXPECT_EQ(micLabel.text(), QStringLiteral("Not installed"));
    EXPECT_EQ(micButton.light(), Light::missing);
    EXPECT_EQ(speakerButton.light(), Light::missing);
    EXPECT_TRUE(installMic.isEnabled());
}

// installCamera decides in order: an installed camera needs nothing, a build that is not the
// installed one only says so, and otherwise the service is activated.
TEST_F(PresenceTest, InstallRequests) {
    world.installed = true;
    presence->installCamera();
    EXPECT_EQ(world.activations, 0);
    world.installed = false;
    presence->installCamera();
    // The lines were not cleared since the test began, so finding exactly one also shows that the
    // first request, with the camera installed, said nothing.
    EXPECT_EQ(statuses, (std::vector<std::string> {
                            "This build does not install Korvessa Virtual Camera by itself. Start the installed Korvessa Studio to install it."}));
    world.runsInstalled = true;
    presence->installCamera();
    EXPECT_EQ(world.activations, 1);

    // The audio installation reports through the status line; this build has no helper.
    statuses.clear();
    presence->installMicrophone();
    // The report comes by way of the main queue, so the queue has to run before the lines are
    // read.
    DispatchQueue::main().drain();
    EXPECT_EQ(statuses, (std::vector<std::string> {"The microphone driver is not in this build."}));
    world.plugin = true;
    statuses.clear();
    presence->installMicrophone();
    EXPECT_TRUE(statuses.empty());
}

// The desk's report that the driver is in reaches the status line and the lights, also after
// the operator asked for the installation.
TEST_F(PresenceTest, TheDesksReportsShowAndRelightTheDevicesBeforeAndAfterAnInstallation) {
    presence->refreshDeviceLights();
    ASSERT_EQ(micButton.light(), Light::missing);
    // The second pass sends the same report after installMicrophone has run, and so fails if that
    // request leaves onStatus empty or pointing away from the presence.
    for (const bool asked : {false, true}) {
        world.plugin = false;
        presence->refreshDeviceLights();
        statuses.clear();
        if (asked) {
            presence->installMicrophone();
            DispatchQueue::main().drain();
        }
        world.plugin = true;
        world.audioListed = {microphone, speaker};
        // Calling an empty std::function throws. The guard records the failure and still lets the
        // other pass run, which an ASSERT would cut off.
        if (!desk->onStatus) {
            ADD_FAILURE() << "nothing takes the desk's reports; asked: " << asked;
            continue;
        }
        // No refresh follows this call, so the light can only change because the report itself
        // brings it about.
        desk->onStatus(L10n::t("audio.status.installed"));
        EXPECT_EQ(statuses.back(), L10n::t("audio.status.installed")) << "asked: " << asked;
        EXPECT_NE(micButton.light(), Light::missing) << "asked: " << asked;
    }
}

// A line about the devices is taken back once the lights see it is no longer so.
TEST_F(PresenceTest, ALineAboutTheDevicesGoesWhenItStopsBeingSo) {
    // The run reports a complete set of devices only when started is true; without it there would
    // be no line to take back.
    world.cameraListed = world.installed = world.enabled = world.started = world.plugin = true;
    world.audioListed = {microphone, speaker};
    runChecks();
    ASSERT_EQ(statuses.size(), 1u);
    presence->refreshDeviceLights();
    EXPECT_EQ(std::count(statusLog.ended.begin(), statusLog.ended.end(), "devices.listed"), 0) << "still so";
    // Losing the speaker alone is enough, because the line says that all three devices are listed.
    world.audioListed = {microphone};
    presence->refreshDeviceLights();
    EXPECT_EQ(std::count(statusLog.ended.begin(), statusLog.ended.end(), "devices.listed"), 1);

    statusLog.ended.clear();
    // Back to a machine without a camera, with audio complete. The checks are not run again, so
    // what ends from here on is ended by the light refresh alone.
    world = World {};
    world.plugin = true;
    world.audioListed = {microphone, speaker};
    presence->refreshDeviceLights();
    EXPECT_EQ(std::count(statusLog.ended.begin(), statusLog.ended.end(), "devices.camera.missing"), 0) << "still missing";
    world.installed = true;
    // Installing answers only the line about the missing camera. The one about turning it on has
    // to stay until enabled is true as well.
    presence->refreshDeviceLights();
    EXPECT_EQ(std::count(statusLog.ended.begin(), statusLog.ended.end(), "devices.camera.missing"), 1);
    EXPECT_EQ(std::count(statusLog.ended.begin(), statusLog.ended.end(), "devices.camera.turnOn"), 0) << "installed, not on";
    world.enabled = true;
    presence->refreshDeviceLights();
    EXPECT_EQ(std::count(statusLog.ended.begin(), statusLog.ended.end(), "devices.camera.turnOn"), 1);
}

TEST_F(PresenceTest, PresenceCheckReportsWhatIsMissing) {
    struct Row {
        const char* name;
        bool cameraListed, installed, enabled, awaiting, started, plugin;
        std::set<std::string> audio;
        // A run ends at the first check that finds everything listed. Otherwise it gives up after
        // 15 checks, or after 151 while the camera waits for approval.
        int checks;
        std::vector<std::string> statuses;
    };
    const std::set<std::string> both {microphone, speaker};
    // The first two rows differ only in started: a complete set is reported after an installation
    // and passes silently otherwise. When camera and audio are both missing, the two messages
    // arrive joined as one status line.
    const Row rows[] = {
        {"everything listed", true, true, true, false, false, true, both, 1, {}},
        {"everything listed after an installation", true, true, true, false, true, true, both, 1,
         {"Korvessa Virtual Camera, Microphone and Speaker are listed by the system."}},
        {"camera not installed", false, false, false, false, false, true, both, 15,
         {"Korvessa Virtual Camera is not installed."}},
        {"camera waiting for approval", false, true, false, true, false, true, both, 151,
         {"Turn on Korvessa Virtual Camera: systemctl --user enable --now korvessa-camera.service"}},
        {"camera and audio missing", false, true, true, false, false, false, {}, 15,
         {"The system does not list Korvessa Virtual Camera yet. Log out and back in if it stays missing. Korvessa Virtual "
          "Microphone and Speaker are not installed. Settings › Audio can install them."}},
        {"speaker not listed", true, true, true, false, false, true, {microphone}, 15,
         {"The system does not list Korvessa Virtual Microphone or Speaker yet. Log out and back in if they stay missing."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The order matters: the old presence goes before its world is replaced, and the new one
        // is built on an empty world. The framework has already called SetUp once, and its own
        // TearDown matches the last SetUp made here.
        TearDown();
        statuses.clear();
        world = World {};
        SetUp();
        world.cameraListed = row.cameraListed;
        world.installed = row.installed;
        world.enabled = row.enabled;
        world.awaiting = row.awaiting;
        world.started = row.started;
        world.plugin = row.plugin;
        world.audioListed = row.audio;
        runChecks();
        EXPECT_EQ(presence->checksRun(), row.checks);
        // The fake counts refreshes apart from the presence's own checksRun, so equal numbers mean
        // one refresh for each check.
        EXPECT_EQ(world.refreshes, row.checks);
        EXPECT_EQ(statuses, row.statuses);
    }
    // The camera is asked to register again from the fourth check on, and once more at the end.
    EXPECT_EQ(world.reactivations, 0);
    // The zero above is the last row's count alone, as each row began with a new World; there the
    // camera was listed and only the speaker missing.
    TearDown();
    world = World {};
    SetUp();
    world.audioListed = {microphone, speaker};
    runChecks();
    // Twelve is the run's 15 checks less the first three, with the closing request counted as the
    // last of them.
    EXPECT_EQ(world.reactivations, 12);
}

TEST(CameraFeedHookup, FramesReachTheShelfAndTheLightsReadTheInstaller) {
    auto shelf = std::make_shared<CameraBufferShelf>();
    auto sink = CameraFeedHookup::shelfSink(shelf);
    PixelBuffer picture = PixelBuffer::create(64, 36, PixelFormat::bgra);
    const double now = HostClock::nowSeconds();
    sink(picture, now - 0.02);
    EXPECT_EQ(shelf->timedCount(), 1u);
    sink(picture, now - 5);  // a time that far away is not used for pacing
    // The count drops to 0 instead of staying at 1, so a picture without a usable time also clears
    // the timed one before it. The picture itself is kept, as paced still returns one.
    EXPECT_EQ(shelf->timedCount(), 0u);
    EXPECT_TRUE(static_cast<bool>(shelf->paced(HostClock::nowSeconds())));

    CameraExtensionInstaller::Environment environment;
    // Answers each command with no result, so the installer starts no process during the test.
    environment.run = [](const std::vector<std::string>&) { return std::optional<ChildProcess::Result>(); };
    CameraExtensionInstaller installer(environment);
    bool feeding = false;
    // The state holds on to the installer and to feeding and reads them when asked, so changes
    // made below show without a new state. Both have to outlive it.
    const std::unique_ptr<VirtualCamera> state = CameraFeedHookup::cameraState(installer, [] { return nullptr; }, {}, [&] { return feeding; });
    EXPECT_FALSE(state->installed());
    installer.installed = installer.enabled = true;
    EXPECT_TRUE(state->installed());
    EXPECT_TRUE(state->enabled());
    EXPECT_FALSE(state->programLive());
    feeding = true;
    EXPECT_TRUE(state->feeding());
    state->setFeedsCamera(false);  // no compositor yet: nothing to tell
}
