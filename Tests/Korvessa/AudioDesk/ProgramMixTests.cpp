#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/MeterMath.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/DeskTaps.hpp"
#include "Support/Sanitizers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace korvessa;

namespace {

using Bus = KorvessaAudioBus;

std::vector<float> constant(std::size_t frames, float value) { return std::vector<float>(frames * 2, value); }

float clipped(float x) { return std::copysign(0.89f + 0.11f * (1.0f - std::exp(-(std::fabs(x) - 0.89f) / 0.11f)), x); }

struct Capture {
    std::vector<float> mix, ring;
    int mixCalls = 0;
};

std::shared_ptr<AudioDesk> makeDesk(Capture& capture) {
    auto desk = AudioDesk::make(test::tap<test::PortTap>([&capture](std::span<const float> stereo) {
        capture.ring.assign(stereo.begin(), stereo.end());
    }));
    desk->listen(test::tap<test::MixTap>([&capture](const MixBlock& block) {
        capture.mix.assign(block.samples.begin(), block.samples.end());
        ++capture.mixCalls;
    }));
    return desk;
}

// Anonymous resident memory of this process, in MB.
double residentAnonymousMB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::atof(line.c_str() + 8) / 1024;
    return 0;
}

} // namespace

// One step of 480 frames over a queued effects bus: volume and mute on exact sample values.
TEST(ProgramMix, VolumeAndMuteTable) {
    struct Case {
        bool muted;
        float volume, in, out, peak;
    };
    const Case cases[] = {
        {false, 1.0f, 0.25f, 0.25f, 0.25f}, {false, 0.5f, 0.25f, 0.125f, 0.125f}, {false, 2.0f, 0.25f, 0.5f, 0.5f},
        {true, 1.0f, 0.25f, 0.0f, 0.0f},    {false, 0.0f, 0.25f, 0.0f, 0.0f},    {false, 0.5f, -1.0f, -0.5f, 0.5f},
    };
    for (const auto& c : cases) {
        Capture capture;
        auto desk = makeDesk(capture);
        float peak = -1;
        const Connection busLevelsLink = desk->onBusLevels.connect([&](const std::map<KorvessaAudioBus, float>& levels) { peak = levels.at(Bus::effects); });
        desk->setBus(Bus::effects, c.muted, c.volume);
        desk->ingestProgram(constant(480, c.in), 48000, Bus::effects);
        desk->emit(std::vector<float>(480, 0.0f));
        ASSERT_EQ(capture.mix.size(), 960u);
        for (float x : capture.mix) ASSERT_FLOAT_EQ(x, c.out) << c.volume << " muted " << c.muted;
        EXPECT_EQ(desk->queuedSamples(Bus::effects), 0u);  // consumed, muted or not
        DispatchQueue::main().drain();
        EXPECT_FLOAT_EQ(peak, c.peak);
    }
}

// Every block of sound that arrives without a microphone asks for one on the main queue: a
// hundred blocks of each kind leave one ask there, and the next block asks again once it ran.
TEST(ProgramMix, SoundWithoutAMicrophoneAsksOnceAtATime) {
    Capture capture;
    auto desk = makeDesk(capture);
    DispatchQueue::main().drain();
    for (int round = 0; round < 2; ++round) {
        const std::size_t before = DispatchQueue::main().pendingCount();
        for (int i = 0; i < 100; ++i) {
            desk->ingestProgram(constant(480, 0.1f), 48000, Bus::effects);
            desk->ingestGame(constant(480, 0.1f), 48000);
            desk->ingestLive(constant(480, 0.1f), 48000, Bus::guest1);
        }
        EXPECT_EQ(DispatchQueue::main().pendingCount() - before, 1u) << "round " << round;
        DispatchQueue::main().drain();
        EXPECT_EQ(DispatchQueue::main().pendingCount(), 0u);
    }
}

TEST(ProgramMix, ShortAndLongQueues) {
    Capture capture;
    auto desk = makeDesk(capture);
    desk->ingestProgram(std::vector<float>(300, 0.3f), 48000, Bus::office);
    desk->emit(std::vector<float>(480, 0.0f));
    for (std::size_t i = 0; i < 960; ++i) ASSERT_FLOAT_EQ(capture.mix[i], i < 300 ? 0.3f : 0.0f) << i;
    EXPECT_EQ(desk->queuedSamples(Bus::office), 0u);
    // 960 + 60000 queued (below the one-second cap): one step leaves 48000.
    desk->ingestProgram(std::vector<float>(960 + 60000, 0.1f), 48000, Bus::office);
    desk->emit(std::vector<float>(480, 0.0f));
    EXPECT_EQ(desk->queuedSamples(Bus::office), 48000u);
}

TEST(ProgramMix, SoftClipsTheSum) {
    Capture capture;
    auto desk = makeDesk(capture);
    desk->ingestProgram(constant(480, 0.8f), 48000, Bus::effects);
    desk->ingestProgram(constant(480, 0.4f), 48000, Bus::call);
    desk->emit(std::vector<float>(480, 0.05f));  // the voice adds on both channels
    ASSERT_EQ(capture.mix.size(), 960u);
    for (float x : capture.mix) ASSERT_FLOAT_EQ(x, clipped(1.25f));
    EXPECT_EQ(capture.ring, capture.mix);
}

// Sources that hand a bus their blocks through feeds of their own (the soundboard's pump, the
// graphics players) are heard together, not one after the other, and with what came the shared
// way; a feed that goes still has its last block heard, and its ring serves the next feed. The
// microphone, the desktop, pages and the meeting take other ways and have no feed.
TEST(ProgramMix, FeedsOfOneBusSoundTogether) {
    Capture capture;
    auto desk = makeDesk(capture);
    auto pads = desk->programFeed(Bus::effects);
    auto jingle = desk->programFeed(Bus::effects);
    ASSERT_TRUE(pads && jingle);
    pads->push(constant(480, 0.1f));
    jingle->push(constant(240, 0.2f));
    desk->ingestProgram(constant(480, 0.05f), 48000, Bus::effects);
    desk->emit(std::vector<float>(480, 0.0f));
    ASSERT_EQ(capture.mix.size(), 960u);
    for (std::size_t i = 0; i < 960; ++i) ASSERT_FLOAT_EQ(capture.mix[i], i < 480 ? 0.35f : 0.15f) << i;
    EXPECT_EQ(desk->queuedSamples(Bus::effects), 0u);

    pads->push(constant(480, 0.1f));
    pads.reset();
    auto sting = desk->programFeed(Bus::effects);
    desk->emit(std::vector<float>(480, 0.0f));
    for (float x : capture.mix) ASSERT_FLOAT_EQ(x, 0.1f);
    sting->push(constant(480, 0.3f));
    desk->emit(std::vector<float>(480, 0.0f));
    for (float x : capture.mix) ASSERT_FLOAT_EQ(x, 0.3f);

    for (Bus other : {Bus::mic, Bus::desktop, Bus::web, Bus::conference}) EXPECT_FALSE(desk->programFeed(other)) << other.rawValue();
    DispatchQueue::main().drain();
}

// A feed's blocks sound as the same blocks handed the shared way do, at the mix's rate or
// resampled, on a queued bus or a page's input; two page feeds of one bus sound together.
TEST(ProgramMix, FeedsSoundAsTheSharedWay) {
    struct Case {
        Bus bus;
        double rate;
    };
    const Case cases[] = {{Bus::effects, 48000}, {Bus::effects, 44100}, {Bus::media, 32000},
                          {Bus::web, 48000},     {Bus::web, 44100},     {Bus::conference, 44100}};
    for (const Case& c : cases) {
        Capture shared, fed;
        auto sharedDesk = makeDesk(shared), fedDesk = makeDesk(fed);
        const bool page = c.bus == Bus::web || c.bus == Bus::conference;
        auto feed = page ? fedDesk->pageFeed(c.bus) : fedDesk->programFeed(c.bus);
        ASSERT_TRUE(feed) << c.bus.rawValue();
        const auto frames = static_cast<std::size_t>(c.rate / 100);
        std::vector<float> block(2 * frames);
        for (int step = 0; step < 8; ++step) {
            for (std::size_t f = 0; f < frames; ++f)
                block[2 * f] = block[2 * f + 1] = 0.4f * static_cast<float>(std::sin(0.01 * static_cast<double>(step * frames + f)));
            sharedDesk->ingestProgram(block, c.rate, c.bus);
            feed->push(block, c.rate);
            sharedDesk->emit(std::vector<float>(480, 0.0f));
            fedDesk->emit(std::vector<float>(480, 0.0f));
            ASSERT_EQ(fed.mix, shared.mix) << c.bus.rawValue() << " at " << c.rate << ", step " << step;
        }
        float peak = 0;
        for (float x : fed.mix) peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.05f) << c.bus.rawValue() << " at " << c.rate;
    }

    Capture capture;
    auto desk = makeDesk(capture);
    auto one = desk->pageFeed(Bus::web), other = desk->pageFeed(Bus::web);
    ASSERT_TRUE(one && other);
    EXPECT_FALSE(desk->pageFeed(Bus::effects));
    for (int step = 0; step < 4; ++step) {
        one->push(constant(480, 0.1f));
        other->push(constant(480, 0.2f));
    }
    desk->emit(std::vector<float>(480, 0.0f));
    ASSERT_EQ(capture.mix.size(), 960u);
    for (float x : capture.mix) ASSERT_NEAR(x, 0.3f, 1e-5f);
    DispatchQueue::main().drain();
}

// Speech pulls media, web and office down with the 0.08 s time constant; cameras, guests,
// desktop and the soundboard are never ducked.
TEST(ProgramMix, DucksMusicUnderTheVoice) {
    Capture capture;
    auto desk = makeDesk(capture);
    desk->setVoiceDynamics(false, true, -12);
    desk->ingestProgram(constant(480, 0.5f), 48000, Bus::office);
    desk->ingestProgram(std::vector<float>(960, 0.0f), 48000, Bus::effects);
    std::vector<float> speech(480, 0.0f);
    for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = i % 2 ? 0.05f : -0.05f;
    desk->setBus(Bus::mic, true, std::nullopt);  // keep the voice out of the sum
    desk->emit(speech);
    EXPECT_FLOAT_EQ(capture.mix[0], 0.5f);  // a muted microphone never ducks
    desk->setBus(Bus::mic, false, 0.0f);
    desk->ingestProgram(constant(480, 0.5f), 48000, Bus::office);
    desk->ingestProgram(constant(480, 0.2f), 48000, Bus::effects);
    desk->emit(speech);
    float target = std::pow(10.0f, -12.0f / 20.0f);
    float gain = 1.0f + (target - 1.0f) * static_cast<float>(1 - std::exp(-0.01 / 0.08));
    EXPECT_NEAR(capture.mix[0], 0.5f * gain + 0.2f, 1e-6f);
    EXPECT_NEAR(desk->duckGain(), gain, 1e-6f);
}

// The virtual microphone leaves out the call bus (clipped on its own); onMix keeps it. Each
// guest gets the mix without their own voice; every guest bus is called every step.
TEST(ProgramMix, MixMinusForTheDeviceAndTheGuests) {
    Capture capture;
    auto desk = makeDesk(capture);
    std::map<KorvessaAudioBus, std::vector<float>> returns;
    int returnCalls = 0;
    desk->listen(test::tap<test::ReturnTap>([&](KorvessaAudioBus bus, std::span<const float> block) {
        returns[bus].assign(block.begin(), block.end());
        ++returnCalls;
    }));
    desk->setDeviceMinus(Bus::call);
    desk->setBus(Bus::guest1, std::nullopt, 0.5f);
    desk->ingestLive(constant(4800, 0.2f), 48000, Bus::guest1);  // primes the guest's live queue
    for (int step = 0; step < 2; ++step) {
        desk->ingestProgram(constant(480, 0.6f), 48000, Bus::call);
        desk->ingestProgram(constant(480, 0.3f), 48000, Bus::effects);
        desk->emit(std::vector<float>(480, 0.1f));
    }
    // full: 0.6 call + 0.3 effects + 0.5 * 0.2 guest + 0.1 voice = 1.1
    for (float x : capture.mix) ASSERT_FLOAT_EQ(x, clipped(1.1f));
    for (float x : capture.ring) ASSERT_FLOAT_EQ(x, 0.5f);
    EXPECT_EQ(returnCalls, 8);
    for (float x : returns[Bus::guest1]) ASSERT_FLOAT_EQ(x, clipped(1.0f));
    for (auto guest : {Bus::guest2, Bus::guest3, Bus::guest4})
        for (float x : returns[guest]) ASSERT_FLOAT_EQ(x, clipped(1.1f));
}

// A return hook that names the call bus for the virtual microphone to leave out, and takes part
// while `on` says so.
struct NamingHook final : ReturnMixHook {
    std::atomic<bool> on {true};
    std::atomic<int> calls {0};
    bool engaged() const override { return on; }
    std::optional<KorvessaAudioBus> deviceReturnBus() override {
        ++calls;
        return Bus::call;
    }
    void hear(std::span<const float>, double) override { ++calls; }
    void beginReturn(std::span<const float>) override {}
    void adjustReturn(KorvessaAudioBus, std::vector<float>&, std::span<const float>) override {}
    std::optional<float> returnSpeech(KorvessaAudioBus, std::span<float>) override { return std::nullopt; }
};

// A hook that takes no part is not called, and the bus it named last is no longer left out of
// the virtual microphone; from the step it takes part again it is called and its bus left out.
TEST(ProgramMix, AReturnHookThatTakesNoPartIsLeftOutOfTheSteps) {
    Capture capture;
    auto desk = makeDesk(capture);
    auto hook = std::make_shared<NamingHook>();
    desk->setReturnHook(hook);
    auto steps = [&](int count) {
        for (int i = 0; i < count; ++i) {
            desk->ingestProgram(constant(480, 0.5f), 48000, Bus::call);
            desk->ingestProgram(constant(480, 0.25f), 48000, Bus::effects);
            desk->emit(std::vector<float>(480, 0.0f));
        }
    };
    struct Phase {
        bool on;
        float ring;  // the virtual microphone's samples after the phase
    };
    for (const Phase phase : {Phase {true, 0.25f}, Phase {false, 0.75f}, Phase {true, 0.25f}}) {
        hook->on = phase.on;
        hook->calls = 0;
        steps(3);
        ASSERT_EQ(capture.ring.size(), 960u);
        for (float x : capture.ring) ASSERT_FLOAT_EQ(x, phase.ring) << "hook taking part " << phase.on;
        for (float x : capture.mix) ASSERT_FLOAT_EQ(x, 0.75f);
        if (phase.on) EXPECT_GE(hook->calls.load(), 3) << "the hook was left out while taking part";
        else EXPECT_EQ(hook->calls.load(), 0) << "the hook was called while taking no part";
    }
}

TEST(ProgramMix, MutedMicrophoneAndYieldedDevice) {
    Capture capture;
    auto desk = makeDesk(capture);
    int captions = 0, voices = 0;
    KorvessaAudioBus tapped = Bus::desktop;
    std::vector<float> isolatedMic;
    desk->listen(test::tap<test::CaptionVoiceTap>([&](std::span<const float>, double) { ++captions; }));
    desk->listen(test::tap<test::TranslationVoiceTap>([&](std::span<const float> v, double rate) {
        ++voices;
        EXPECT_EQ(rate, 48000);
        EXPECT_FLOAT_EQ(v[0], 0.25f);
    }));
    desk->listen(test::tap<test::IsolatedTap>([&](const AudioDesk::BusBlocks& blocks, std::int64_t) {
        tapped = Bus::mic;
        isolatedMic = blocks.at(Bus::mic);
    }));
    desk->setBus(Bus::mic, true, std::nullopt);
    desk->setYieldsVirtualMic(true);
    desk->emit(std::vector<float>(480, 0.25f));
    EXPECT_EQ(captions, 0);
    EXPECT_EQ(voices, 1);
    EXPECT_EQ(capture.mixCalls, 1);
    EXPECT_TRUE(capture.ring.empty());  // translation writes the device itself
    for (float x : capture.mix) ASSERT_EQ(x, 0.0f);
    ASSERT_EQ(tapped, Bus::mic);
    ASSERT_EQ(isolatedMic.size(), 960u);
    EXPECT_FLOAT_EQ(isolatedMic[1], 0.25f);

    desk->emit({});  // no frames: no output at all
    EXPECT_EQ(capture.mixCalls, 1);
}

TEST(ProgramMix, MicrophoneDelay) {
    Capture capture;
    auto desk = makeDesk(capture);
    desk->setMicSyncMs(100);
    std::vector<float> out;
    desk->listen(test::tap<test::MixTap>([&](const MixBlock& block) {
        for (std::size_t k = 0; k < block.samples.size(); k += 2) out.push_back(block.samples[k]);
    }));
    for (int step = 0; step < 12; ++step) desk->emit(std::vector<float>(480, 0.2f));
    for (std::size_t i = 0; i < 4800; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    for (std::size_t i = 4800; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], 0.2f) << i;
    desk->setMicSyncMs(0);
    out.clear();
    desk->emit(std::vector<float>(480, 0.3f));
    EXPECT_FLOAT_EQ(out[0], 0.3f);
}

// A stored delay is outside input: a wild one is held to its control's range, so page sound
// still plays once the held delay is buffered.
TEST(ProgramMix, SyncOffsetsStayWithinTheirRanges) {
    Capture capture;
    auto desk = makeDesk(capture);
    auto page = desk->pageFeed(Bus::web);
    ASSERT_TRUE(page);
    desk->setMediaSyncMs(1e9);
    float loudest = 0;
    for (int step = 0; step < 100; ++step) {
        page->push(constant(480, 0.25f));
        desk->emit(std::vector<float>(480, 0.0f));
        for (float x : capture.mix) loudest = std::max(loudest, x);
    }
    EXPECT_NEAR(loudest, 0.25f, 1e-4f);
    struct Case {
        double asked, media, mic;
    } cases[] = {{-1e9, -200, 0}, {std::nan(""), 0, 0}, {1e9, 500, 4000}, {120, 120, 120}};
    for (const Case& c : cases) {
        desk->setMediaSyncMs(c.asked);
        EXPECT_DOUBLE_EQ(desk->mediaSyncMs(), c.media) << c.asked;
        desk->setMicSyncMs(c.asked);
        EXPECT_DOUBLE_EQ(desk->micSyncMs(), c.mic) << c.asked;
    }
    DispatchQueue::main().drain();
}

TEST(AudioBuses, SetBusClampsAndPersistsEveryBus) {
    auto& defaults = UserDefaults::standard();
    auto desk = AudioDesk::make();
    struct Case {
        std::optional<float> volume;
        float stored;
    };
    const Case cases[] = {{3.5f, 2.0f}, {-1.0f, 0.0f}, {std::nanf(""), 0.0f}, {0.7f, 0.7f}};
    for (const auto& c : cases) {
        desk->setBus(Bus::media, std::nullopt, c.volume);
        EXPECT_FLOAT_EQ(desk->busControls()[Bus::media].volume, c.stored);
    }
    desk->setBus(Bus::web, true, std::nullopt);
    EXPECT_TRUE(desk->busControls()[Bus::web].muted);
    EXPECT_FLOAT_EQ(desk->busControls()[Bus::web].volume, 1.0f);
    for (auto bus : KorvessaAudioBus::allCases()) {
        EXPECT_TRUE(defaults.contains("korvessa.mix." + std::string(bus.rawValue()) + ".mute"));
        EXPECT_TRUE(defaults.contains("korvessa.mix." + std::string(bus.rawValue()) + ".vol"));
    }
}

// Stored or imported settings are outside input: volumes come back within 0 to 2.
TEST(AudioBuses, LoadClampsStoredVolumes) {
    auto& defaults = UserDefaults::standard();
    defaults.set("korvessa.mix.game.vol", 5.0);
    defaults.set("korvessa.mix.effects.vol", -3.0);
    defaults.set("korvessa.mix.office.vol", "loud");
    defaults.set("korvessa.mix.call.mute", "yes");
    defaults.set("korvessa.mix.mic.mute", true);
    auto desk = AudioDesk::make();
    desk->loadBuses();
    auto controls = desk->busControls();
    EXPECT_FLOAT_EQ(controls[Bus::game].volume, 2.0f);
    EXPECT_FLOAT_EQ(controls[Bus::effects].volume, 0.0f);
    EXPECT_FLOAT_EQ(controls[Bus::office].volume, 1.0f);
    EXPECT_FALSE(controls[Bus::call].muted);
    EXPECT_TRUE(controls[Bus::mic].muted);
}

TEST(Meters, SilenceIsPublishedOnlyUntilTheBarsHaveFallen) {
    auto desk = AudioDesk::make();
    std::vector<float> last;
    int posts = 0;
    const Connection levelsLink = desk->onBusLevels.connect([&](const std::map<KorvessaAudioBus, float>& levels) {
        ++posts;
        last.clear();
        for (const auto& [bus, peak] : levels) last.push_back(peak);
    });
    std::vector<float> peaks(23, 0.0f);
    auto publishSpaced = [&](int times) {
        for (int i = 0; i < times; ++i) {
            desk->publishLevels(peaks);
            DispatchQueue::main().drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(35));
        }
    };
    peaks[Bus::mic] = 0.8f;
    publishSpaced(1);
    peaks[Bus::mic] = 0.0f;
    publishSpaced(AudioDesk::silentPosts + 10);
    EXPECT_EQ(posts, 1 + AudioDesk::silentPosts) << "silence goes out until every bar has fallen, then no more";
    // A full bar fed that much silence draws nothing.
    float display = 1.0f;
    for (int i = 0; i < AudioDesk::silentPosts; ++i) display = MeterMath::nextDisplay(display, 0.0f);
    EXPECT_EQ(MeterMath::drawnLength(display, 1000, false), 0);
    EXPECT_EQ(std::count(last.begin(), last.end(), 0.0f), 23);
    peaks[Bus::media] = 0.3f;
    publishSpaced(1);
    EXPECT_EQ(posts, 2 + AudioDesk::silentPosts) << "sound is published at once";
    EXPECT_FLOAT_EQ(last[Bus::media], 0.3f);
}

TEST(Meters, PublishTheHighestPeakAtMost30TimesASecond) {
    auto desk = AudioDesk::make();
    std::vector<std::map<KorvessaAudioBus, float>> published;
    const Connection busLevelsLink = desk->onBusLevels.connect([&](const std::map<KorvessaAudioBus, float>& levels) { published.push_back(levels); });
    std::vector<float> peaks(23, 0.0f);
    peaks[Bus::media] = 0.2f;
    desk->publishLevels(peaks);  // the first one publishes at once
    peaks[Bus::media] = 0.9f;
    desk->publishLevels(peaks);
    peaks[Bus::media] = 0.1f;
    desk->publishLevels(std::span<const float>(peaks).first(3));  // a short array touches its own entries
    DispatchQueue::main().drain();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FLOAT_EQ(published[0].at(Bus::media), 0.2f);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    peaks[Bus::media] = 0.0f;
    desk->publishLevels(peaks);
    DispatchQueue::main().drain();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_FLOAT_EQ(published[1].at(Bus::media), 0.9f);  // the click between publications shows
    EXPECT_EQ(published[1].size(), 23u);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    desk->publishLevels(peaks);
    DispatchQueue::main().drain();
    EXPECT_FLOAT_EQ(published[2].at(Bus::media), 0.0f);  // starts again from 0
    // The mix's thirtieths come a little early as often as late: one 31 ms on is still posted.
    std::this_thread::sleep_for(std::chrono::milliseconds(31));
    peaks[Bus::media] = 0.4f;
    desk->publishLevels(peaks);
    DispatchQueue::main().drain();
    ASSERT_EQ(published.size(), 4u);
    EXPECT_FLOAT_EQ(published[3].at(Bus::media), 0.4f);
}

// The steps reach the meters a thirtieth of a second of mix at a time, with the highest peak of
// the steps between: a click in one step of four is posted, and the steps before the next
// thirtieth post nothing more.
TEST(Meters, TheStepsBetweenTwoPostsGoToTheMetersAsOne) {
    Capture capture;
    auto desk = makeDesk(capture);
    std::vector<float> posted;
    const Connection levelsLink = desk->onBusLevels.connect([&](const std::map<KorvessaAudioBus, float>& levels) {
        posted.push_back(levels.at(Bus::effects));
    });
    auto step = [&](float level) {
        desk->ingestProgram(constant(480, level), 48000, Bus::effects);
        desk->emit(std::vector<float>(480, 0.0f));
        DispatchQueue::main().drain();
    };
    step(0.1f);  // the first step is posted at once
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FLOAT_EQ(posted[0], 0.1f);
    // Well past the meters' wait in real time, the next thirtieth of mix time is not over.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    step(0.1f);
    step(0.8f);
    step(0.1f);
    EXPECT_EQ(posted.size(), 1u) << "steps within a thirtieth of mix time went to the meters one by one";
    step(0.1f);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_FLOAT_EQ(posted[1], 0.8f) << "the click between posts was lost";
}

// A desk's working blocks are sized for the longest step a sound server may ask for (8192
// frames); steps of 1024 frames with sound on a queued bus, the media and the microphone make
// resident only what they use, not the whole capacity.
TEST(ProgramMix, ResidentMemoryFollowsTheStepsNotTheirLongestSize) {
    if (test::sanitized()) GTEST_SKIP() << "a sanitizer's allocator keeps its own pages";
    const double before = residentAnonymousMB();
    {
        Capture capture;
        auto desk = makeDesk(capture);
        for (int i = 0; i < 200; ++i) {
            desk->ingestProgram(constant(1024, 0.25f), 48000, Bus::effects);
            desk->emit(std::vector<float>(1024, 0.1f));
        }
        ASSERT_EQ(capture.mix.size(), 2048u);
        // About 4 MB as the steps use it; 12 to 13 MB when every block is filled at its longest.
        EXPECT_LT(residentAnonymousMB() - before, 6.0) << "with the desk";
        DispatchQueue::main().drain();
    }
}
