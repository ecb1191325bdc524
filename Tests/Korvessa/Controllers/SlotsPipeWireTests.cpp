// Audio source rows against a private PipeWire daemon: the inputs come from the audio graph,
// the main microphone is offered nowhere, a camera row suggests the input named like its
// camera, and a chosen extra microphone is captured onto its bus.

#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"

#include "CaptureTestSupport.hpp"
#include "TestScreenSystem.hpp"
#include "FakeCameraBackend.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

using namespace korvessa;

namespace {

bool createSource(const test::PrivatePipeWire& daemon, const std::string& name, const std::string& description) {
    const std::string props = "{ factory.name=support.null-audio-sink node.name=" + name + " node.description=\"" +
                              description + "\" media.class=Audio/Source/Virtual object.linger=true audio.position=[FL FR] }";
    return daemon.tool({"pw-cli", "create-node", "adapter", props}) == 0;
}

// The offered inputs, in no particular order (the hub's is the graph's).
std::set<std::string> uids(const std::vector<AudioInputChoice>& choices) {
    std::set<std::string> list;
    for (const auto& choice : choices) list.insert(choice.uid);
    return list;
}

} // namespace

TEST(SlotsPipeWire, SourceRowsComeFromTheAudioGraph) {
    if (!test::haveProgram("pipewire") || !test::haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
    test::application();
    test::clearDefaults();
    test::PrivatePipeWire daemon;
    const std::string error = daemon.start();
    ASSERT_TRUE(daemon.running()) << error;
    ASSERT_TRUE(createSource(daemon, "studio-mic", "Studio Microphone"));
    ASSERT_TRUE(createSource(daemon, "cam-audio", "Studio Cam Audio"));
    ASSERT_TRUE(createSource(daemon, "desk-mic", "Desk Microphone"));
    UserDefaults::standard().set("korvessa.mic.uid", std::string("studio-mic"));
    UserDefaults::standard().set("korvessa.mix.mic3.input", std::string("studio-mic"));

    auto desk = AudioDesk::make();
    desk->setNoiseOn(false);
    desk->start();
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return desk->microphoneRunning(); }, std::chrono::seconds(8)));

    auto backend = std::make_shared<test::FakeCameraBackend>();
    backend->setDevices({test::fakeDevice("usb", "Studio Cam Pro", true, {{1920, 1080}}, MediaSubtype::yuyv)});
    CameraSlots cameras(backend);
    ScreenSlots screens(std::make_unique<test::TestScreenSystem>());
    std::unique_ptr<AudioInputHub> hub;
    AudioSourceWiring wiring(desk, cameras, screens, hub);
    SlotGrid strip;
    cameras.ensureSlots();
    cameras.setStrip(&strip, nullptr);
    cameras.rebuildPanes();

    // The graph lists its nodes a moment after they appear.
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] {
        wiring.refreshAudioSources();
        return wiring.rows().size() == 2 && wiring.rows()[0].choices.size() == 2;
    }, std::chrono::seconds(8)));
    EXPECT_EQ(UserDefaults::standard().object("korvessa.mix.mic3.input"), std::nullopt);
    const AudioSourceRow& camera = wiring.rows()[0];
    EXPECT_EQ(camera.bus, KorvessaAudioBus::camera1);
    EXPECT_EQ(uids(camera.choices), (std::set<std::string> {"cam-audio", "desk-mic"}));
    EXPECT_EQ(camera.suggested, "cam-audio");

    AudioInputHub::save("desk-mic", KorvessaAudioBus::mic2);
    wiring.refreshAudioSources();
    EXPECT_TRUE(hub->captures(KorvessaAudioBus::mic2));
    EXPECT_EQ(hub->capturedUID(KorvessaAudioBus::mic2), "desk-mic");
    EXPECT_EQ(uids(wiring.rows()[0].choices), (std::set<std::string> {"cam-audio"}));
    EXPECT_TRUE(wiring.sourceBuses().count(KorvessaAudioBus::mic2));

    // Nothing of the studio's own devices runs here: the presence lights say so.
    // The studio's audio device counts as installed; the graph lists what the daemon has.
    struct Installed final : VirtualDevicePresence::AudioGraph {
        explicit Installed(const AudioDesk& desk) : desk(desk) {}
        bool installed() const override { return true; }
        bool listed(const std::string& uid) const override { return desk.device(uid).has_value(); }
        const AudioDesk& desk;
    } graph(*desk);
    VirtualDevicePresence presence(desk);
    presence.setAudioGraph(&graph);
    DeviceToggleButton speaker("speaker.wave.2", "speaker.slash");
    presence.speakerButton = &speaker;
    presence.refreshDeviceLights();
    EXPECT_EQ(speaker.light(), DeviceToggleButton::Light::missing);
    EXPECT_FALSE(presence.states().micActive);

    hub->stopAll();
    desk->stop();
    DispatchQueue::main().drain();
}
