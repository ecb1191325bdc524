#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "PlaybackHeard.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/MixOutlet.hpp"
#include "Platform/PipeWire/HostVoiceIO.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Platform/PipeWire/PumpedCapture.hpp"
#include "Korvessa/AudioDesk/SpeakerEcho.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/ThreadWakeups.hpp"

#include "Support/DeskTaps.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <fstream>

using namespace korvessa;

TEST(AudioInputHub, SuggestsTheInputThatSharesTheCamerasWords) {
    std::vector<AudioInputChoice> choices = {{"a", "Desk Mic"}, {"b", "Studio Pro Mic"}, {"c", "Studio Monitor"}, {"d", "Cam X"}};
    struct Case {
        const char* camera;
        std::optional<std::string> uid;
    };
    const Case cases[] = {
        {"Studio Cam Pro", "b"},  // studio and pro; cam and mic are stop words
        {"HD USB Camera", {}},    // no words left at all
        {"Cam X", {}},            // a single letter never counts
        {"Studio", "b"},          // equal counts: the earlier choice
    };
    for (const auto& c : cases) EXPECT_EQ(AudioInputHub::suggestion(c.camera, choices), c.uid) << c.camera;
}

TEST(AudioInputHub, SavedInputsAndStopping) {
    AudioInputHub::save("usb-mic", KorvessaAudioBus::mic3);
    EXPECT_EQ(AudioInputHub::saved(KorvessaAudioBus::mic3), std::optional<std::string>("usb-mic"));
    AudioInputHub::save("", KorvessaAudioBus::mic3);
    EXPECT_FALSE(AudioInputHub::saved(KorvessaAudioBus::mic3));
    AudioInputHub hub([] { return std::shared_ptr<PipeWireSession>(); }, nullptr);
    int stopped = 0;
    const Connection stoppedLink = hub.onStopped.connect([&](KorvessaAudioBus) { ++stopped; });
    hub.use(KorvessaAudioBus::mic2, "");  // nothing captured: nothing to report
    hub.use(KorvessaAudioBus::mic2, "missing-device");
    EXPECT_FALSE(hub.captures(KorvessaAudioBus::mic2));
    hub.sync({});
    EXPECT_EQ(stopped, 0);
}

TEST(SpeakerEcho, OpenLoudspeakersOnly) {
    auto sink = [](std::string api, std::string form, bool device, bool isVirtual, std::string profile = {}) {
        PwNodeInfo n;
        n.deviceApi = std::move(api);
        n.formFactor = std::move(form);
        n.hasDevice = device;
        n.isVirtual = isVirtual;
        n.profileName = std::move(profile);
        return n;
    };
    EXPECT_TRUE(SpeakerEcho::isOpenSpeaker(sink("alsa", "internal", true, false)));
    EXPECT_TRUE(SpeakerEcho::isOpenSpeaker(sink("alsa", "", true, false)));  // USB or HDMI
    EXPECT_FALSE(SpeakerEcho::isOpenSpeaker(sink("bluez5", "", true, false)));
    EXPECT_FALSE(SpeakerEcho::isOpenSpeaker(sink("alsa", "headphone", true, false)));
    EXPECT_FALSE(SpeakerEcho::isOpenSpeaker(sink("alsa", "", true, false, "analog-output-headphones")));
    EXPECT_FALSE(SpeakerEcho::isOpenSpeaker(sink("", "", false, true)));  // a null or virtual sink
    // 441 frames of 44.1 kHz reference become 480 mono samples.
    std::vector<float> x(441, 0.5f);
    EXPECT_EQ(SpeakerEcho::resample(x, 44100, 48000).size(), 480u);
}

TEST(HostVoiceIO, RouteTestReasons) {
    PwNodeInfo builtInMic;
    builtInMic.name = "mic";
    builtInMic.formFactor = "internal";
    PwNodeInfo usbMic = builtInMic;
    usbMic.formFactor = "microphone";
    usbMic.deviceApi = "alsa";
    usbMic.bus = "usb";
    PwNodeInfo speakers;
    speakers.formFactor = "internal";
    speakers.hasDevice = true;
    PwNodeInfo headphones = speakers;
    headphones.profileName = "analog-output-headphones";
    struct Case {
        bool on;
        const PwNodeInfo* mic;
        std::string defaultSource;
        const PwNodeInfo* sink;
        bool ok;
        std::string code;
        std::string reason;
    };
    const Case cases[] = {
        {false, &builtInMic, "mic", &speakers, false, "voiceIO.off", "turned off"},
        {true, &usbMic, "mic", &speakers, false, "voiceIO.micNotBuiltIn", "microphone is not the built-in one"},
        {true, &builtInMic, "other", &speakers, false, "voiceIO.micNotDefault", "microphone is not the system's input"},
        {true, &builtInMic, "mic", nullptr, false, "voiceIO.outputNotBuiltIn", "output is not the computer's own"},
        {true, &builtInMic, "mic", &headphones, false, "voiceIO.headphones", "headphones are plugged in"},
        {true, &builtInMic, "mic", &speakers, true, "", ""},
    };
    for (const auto& c : cases) {
        const auto usable = HostVoiceIO::canUse(c.on, c.mic, c.defaultSource, c.sink);
        EXPECT_EQ(usable.hasValue(), c.ok) << c.reason;
        if (!c.ok && !usable) {
            EXPECT_EQ(usable.error(), (Error {c.code, c.reason}));
        }
    }
    UserDefaults::standard().remove(HostVoiceIO::enabledKey);
    EXPECT_FALSE(HostVoiceIO::enabled());
}

// The chain on synthetic deliveries: folding, rate, 480-sample framing.
TEST(MicrophoneChain, FoldsResamplesAndFrames) {
    auto desk = AudioDesk::make();
    desk->setNoiseOn(false);
    std::vector<std::size_t> steps;
    std::vector<float> first;
    desk->listen(test::tap<test::MixTap>([&](const MixBlock& block) {
        steps.push_back(block.samples.size() / 2);
        if (first.empty()) first.assign(block.samples.begin(), block.samples.end());
    }));
    // Stereo float at 48 kHz, 512 frames per call, the signal on the left only: averaged,
    // one frame per call and the 32-sample remainders carried until a call completes two.
    desk->setInputFormat({48000, 2, 32, true, false});
    std::vector<float> stereo(1024, 0.0f);
    for (std::size_t k = 0; k < 512; ++k) stereo[2 * k] = 0.4f;
    AudioDesk::InputBuffer buffer {stereo.data(), stereo.size() * 4, 2};
    // The microphone's thread only queues: the chain runs where the mix steps.
    desk->takeInput({&buffer, 1});
    EXPECT_TRUE(steps.empty()) << "the chain ran on the delivering thread";
    desk->stepQueuedMicrophone();
    for (int call = 1; call < 15; ++call) {
        desk->takeInput({&buffer, 1});
        desk->stepQueuedMicrophone();
    }
    ASSERT_EQ(steps.size(), 15u);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(steps[static_cast<std::size_t>(i)], 480u);
    EXPECT_EQ(steps[14], 960u);
    EXPECT_FLOAT_EQ(first[0], 0.2f);
    EXPECT_FLOAT_EQ(first[1], 0.2f);

    // 16-bit integers: 16384 arrives as 0.5.
    steps.clear();
    first.clear();
    desk->setInputFormat({48000, 1, 16, false, false});
    std::vector<std::int16_t> ints(480, 16384);
    AudioDesk::InputBuffer intBuffer {ints.data(), ints.size() * 2, 1};
    desk->takeInput({&intBuffer, 1});
    desk->stepQueuedMicrophone();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_FLOAT_EQ(first[0], 0.5f);

    // A 44.1 kHz microphone delivering 441 frames: after the first call, one frame per call.
    steps.clear();
    desk->setInputFormat({44100, 1, 32, true, false});
    std::vector<float> mono(441, 0.1f);
    AudioDesk::InputBuffer monoBuffer {mono.data(), mono.size() * 4, 1};
    for (int call = 0; call < 5; ++call) {
        desk->takeInput({&monoBuffer, 1});
        desk->stepQueuedMicrophone();
    }
    EXPECT_EQ(steps, std::vector<std::size_t>(5, 480));
    // Fewer than 480 pending samples: no step.
    steps.clear();
    desk->setInputFormat({48000, 1, 32, true, false});
    std::vector<float> small(100, 0.1f);
    AudioDesk::InputBuffer smallBuffer {small.data(), small.size() * 4, 1};
    desk->takeInput({&smallBuffer, 1});
    desk->stepQueuedMicrophone();
    EXPECT_TRUE(steps.empty());
}

// Installing the virtual audio device once per build, with the outcome told to the operator.
TEST(DriverInstallation, OncePerBuildAndDeclinesRemembered) {
    auto dir = test::makeTempDir("driver");
    auto module = dir / "libpipewire-module-korvessa-audio.so";
    std::ofstream(module) << "build one";
    auto print = AudioDesk::fingerprint(module);
    ASSERT_TRUE(print);
    EXPECT_EQ(print->size(), 64u);

    auto desk = AudioDesk::make();
    std::vector<std::string> status;
    const Connection statusLink = desk->onStatus.connect([&](const std::string& text) { status.push_back(text); });
    desk->installDriver(false);
    EXPECT_EQ(status.back(), "The microphone driver is not in this build.");

    // Ships `module`, none installed; each installation ends with `exitStatus`.
    struct Driver final : AudioDesk::DriverInstaller {
        std::optional<std::filesystem::path> bundledDriver() override { return module; }
        std::optional<std::filesystem::path> installedDriver() override { return std::nullopt; }
        void install(const std::filesystem::path& source, std::function<void(int)> done) override {
            EXPECT_EQ(source, module);
            ++runs;
            done(exitStatus);
        }
        std::filesystem::path module;
        int runs = 0, exitStatus = 1;
    };
    const auto driver = std::make_shared<Driver>();
    driver->module = module;
    desk->setDriverInstaller(driver);
    int& runs = driver->runs;
    int& exitStatus = driver->exitStatus;
    desk->installDriverIfNeeded();
    EXPECT_TRUE(desk->isInstalling());
    desk->installDriver(false);  // one at a time
    DispatchQueue::main().drain();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(desk->isInstalling());
    EXPECT_EQ(UserDefaults::standard().string("korvessa.driver.autoInstall.declined"), print);
    desk->installDriverIfNeeded();  // declined for this build: not offered again
    EXPECT_EQ(runs, 1);
    exitStatus = 0;
    desk->installDriver(false);  // the command still works
    DispatchQueue::main().drain();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(desk->installed());
    EXPECT_FALSE(UserDefaults::standard().contains("korvessa.driver.autoInstall.declined"));
    EXPECT_NE(status.back().find("are installed"), std::string::npos);
}

TEST(AppPlayback, PageMessagesReachTheTranslationOnlyWhileTranslatingAndWhenHeard) {
    auto& playback = AppPlayback::shared();
    std::vector<std::pair<std::size_t, double>> got;
    test::PlaybackHeard listening(playback);
    listening.untranslated = [&](std::span<const float> stereo, double rate, bool) { got.emplace_back(stereo.size(), rate); };
    auto pcm = [](std::vector<float> samples, int extraBytes = 0) {
        QByteArray bytes(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(samples.size() * sizeof(float)));
        bytes.append(QByteArray(extraBytes, '\0'));
        return QString::fromLatin1(bytes.toBase64());
    };
    const std::vector<float> loud {0.5f, -0.5f, 0.1f, 0.1f}, quiet {0.02f, -0.02f, 0.01f, 0.0f};
    struct Case {
        const char* what;
        bool translating;
        const char* name;
        QJsonObject body;
        std::optional<std::pair<std::size_t, double>> passed;
    };
    const Case cases[] = {
        {"not translating", false, "appAudio", {{"pcm", pcm(loud)}, {"rate", 44100}}, {}},
        {"loud, its rate", true, "appAudio", {{"pcm", pcm(loud)}, {"rate", 44100}}, std::pair<std::size_t, double> {4, 44100}},
        {"rate missing", true, "appAudio", {{"pcm", pcm(loud)}}, std::pair<std::size_t, double> {4, 48000}},
        {"rate not a number", true, "appAudio", {{"pcm", pcm(loud)}, {"rate", "fast"}}, std::pair<std::size_t, double> {4, 48000}},
        {"peak 0.02 is quiet", true, "appAudio", {{"pcm", pcm(quiet)}}, {}},
        {"another handler", true, "pointer", {{"pcm", pcm(loud)}}, {}},
        {"not Base64", true, "appAudio", {{"pcm", "AAAA*AAA"}}, {}},
        {"pcm not text", true, "appAudio", {{"pcm", 12}}, {}},
        {"shorter than a frame", true, "appAudio", {{"pcm", pcm({0.9f})}}, {}},
        {"half a frame over", true, "appAudio", {{"pcm", pcm(loud, 4)}}, {}},
        {"a partial sample over", true, "appAudio", {{"pcm", pcm(loud, 2)}}, std::pair<std::size_t, double> {4, 48000}},
        {"no rate to play", true, "appAudio", {{"pcm", pcm(loud)}, {"rate", 0}}, {}},
    };
    for (const Case& c : cases) {
        got.clear();
        playback.setTranslating(c.translating);
        const double heard = playback.pageHeardUntil();
        playback.receivePageMessage(c.name, c.body);
        if (c.passed) {
            ASSERT_EQ(got.size(), 1u) << c.what;
            EXPECT_EQ(got.front(), *c.passed) << c.what;
            EXPECT_NEAR(playback.pageHeardUntil(), HostClock::nowSeconds() + 0.6, 0.5) << c.what;
        } else {
            EXPECT_TRUE(got.empty()) << c.what;
            EXPECT_EQ(playback.pageHeardUntil(), heard) << c.what << ": nothing heard";
        }
    }
    playback.setTranslating(false);
}

namespace {

struct Stamp {
    std::int64_t nanos;
};

// Counts what reaches its listener side.
class CountingOutlet : public MixOutlet<Stamp> {
public:
    CountingOutlet() : MixOutlet<Stamp>(4096, 1024) {}
    ~CountingOutlet() override { stop(); }
    std::atomic<int> delivered {0};

protected:
    void deliver(const Stamp&, std::span<const float>) override { ++delivered; }
};

} // namespace

// An outlet's thread wakes for the blocks written to it and for its stop, not to look: one that
// gets none sleeps, and a block written later still reaches the listener at once.
TEST(MixOutlet, ItsThreadSleepsUntilABlockComesAndDeliversItAtOnce) {
    CountingOutlet outlet;
    outlet.start("test.outlet");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto thread = test::threadsNamed("test.outlet");
    ASSERT_EQ(thread.size(), 1u);
    const long first = test::wakeups(thread);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LE(test::wakeups(thread) - first, 2) << "woken with nothing written";

    const std::vector<float> block(960, 0.25f);
    ASSERT_TRUE(outlet.write({1}, {std::span<const float>(block)}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (outlet.delivered.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(outlet.delivered.load(), 1);
    outlet.stop();
}

// The pump that hands captured blocks to their owners wakes for the blocks, not to look: with no
// capture delivering (here one that could not connect), its thread sleeps.
TEST(PumpedCapture, ThePumpSleepsWhileNoBlockComes) {
    auto capture = PumpedCapture::open({}, {}, [](std::span<const float>, std::uint32_t, PipeWireStream::Format) {});
    EXPECT_FALSE(capture);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto threads = test::threadsNamed("korvessa.pump");
    ASSERT_EQ(threads.size(), 1u);
    const long first = test::wakeups(threads);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LE(test::wakeups(threads) - first, 2) << "woken with nothing captured";
}
