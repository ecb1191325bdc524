// Guest and host translation lanes through a loopback TLS translation service (python3
// websockets, test authority) into the real audio desk, with espeak-ng speech.

#include "TranslationServiceFake.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/HostTranslationHook.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/DeskTaps.hpp"
#include "Support/LoopbackTls.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

using Bus = KorvessaAudioBus;
constexpr const char* kCredentials = "lane-secret-3";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// espeak-ng speech as 48 kHz interleaved stereo floats.
std::vector<float> speech48k(const std::filesystem::path& folder) {
    const auto wav = (folder / "speech.wav").string();
    const auto raw = (folder / "speech48k.raw").string();
    const auto spoken = ChildProcess::run({"espeak-ng", "-v", "en", "-w", wav, "Good evening and welcome to the show"});
    if (!spoken || spoken->status != 0) return {};
    const auto converted = ChildProcess::run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-ar", "48000", "-ac", "2",
                                              "-f", "f32le", raw});
    if (!converted || converted->status != 0) return {};
    const auto bytes = readFile(raw);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// The left channel's sounding frames and their zero crossings, gaps left out: the service's
// replies are 50 ms at 440 Hz then 100 ms at 660 Hz, 7,200 frames and about 176 crossings.
struct Sounding {
    std::size_t frames = 0;
    int crossings = 0;
};
Sounding sounding(const std::vector<float>& stereo) {
    Sounding out;
    float last = 0;
    for (std::size_t i = 0; i < stereo.size(); i += 2) {
        const float v = stereo[i];
        if (std::fabs(v) < 1e-4f) continue;
        if (out.frames > 0 && ((last < 0) != (v < 0))) ++out.crossings;
        last = v;
        ++out.frames;
    }
    return out;
}

// The translation, from the pump queue, onto the first guest's bus of the desk.
class OnGuestBus final : public GuestTranslator::Sound {
public:
    explicit OnGuestBus(AudioDesk& desk) : desk_(desk) {}
    void play(const std::string& slot, std::span<const float> frames) override {
        if (slot != "guest1") ++foreignSlots;
        desk_.ingestLive(frames, 48000, Bus::guest1);
    }
    std::atomic<int> foreignSlots {0};

private:
    AudioDesk& desk_;
};

class TranslationLaneService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        DispatchQueue::bindMainThread();
        ASSERT_TRUE(test::useTranslationService(service, kCredentials));
        voice = speech48k(folder);
        ASSERT_GT(voice.size(), 48000u * 2);
        desk = AudioDesk::make();
        desk->listen(test::tap<test::MixTap>([this](const MixBlock& block) {
            std::lock_guard l(mutex);
            program.insert(program.end(), block.samples.begin(), block.samples.end());
        }));
        desk->listen(test::tap<test::ReturnTap>([this](Bus bus, std::span<const float> block) {
            std::lock_guard l(mutex);
            auto& r = returns[bus];
            r.insert(r.end(), block.begin(), block.end());
        }));
    }

    bool drainUntil(const std::function<bool()>& done, std::chrono::seconds deadline = 60s) {
        return DispatchQueue::main().drainUntil(done, deadline);
    }

    std::filesystem::path folder = test::makeTempDir("translation-lanes");
    test::LoopbackTls service {"Tests/KorvessaCore/Translation/translate_service.py", {folder.string(), kCredentials}};
    std::vector<float> voice;
    std::shared_ptr<AudioDesk> desk;
    std::mutex mutex;
    std::vector<float> program;
    std::map<Bus, std::vector<float>> returns;
};

} // namespace

// The guest's speech goes to the service instead of the guest's bus; the translation comes
// back onto that bus (and so into the program), paced by the lane's pump.
TEST_F(TranslationLaneService, AGuestsTranslationTakesItsVoicesPlaceOnItsBus) {
    GuestTranslator translator;
    translator.setOriginalLevel("guest1", 0);
    const auto onBus = std::make_shared<OnGuestBus>(*desk);
    translator.setSound(onBus);
    EXPECT_FALSE(translator.takes("guest1", std::span(voice).first(960)));  // no lane: the caller plays it
    translator.start("guest1", "en", "tr");
    EXPECT_FALSE(translator.takes("guest1", std::span(voice).first(960)));  // still connecting
    ASSERT_TRUE(drainUntil([&] { return translator.state("guest1").connected; }));
    EXPECT_EQ(translator.state("guest1").status, "Live");

    // The guest link's deliveries: 10 ms blocks, every one taken by the live lane.
    int taken = 0, blocks = 0;
    for (std::size_t at = 0; at + 960 <= voice.size(); at += 960, ++blocks)
        taken += translator.takes("guest1", std::span(voice).subspan(at, 960)) ? 1 : 0;
    EXPECT_EQ(taken, blocks);

    // The desk steps at about real time while the translation plays out.
    const std::vector<float> silentMic(480, 0.0f);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        DispatchQueue::main().drain();
        desk->emit(silentMic);
        {
            std::lock_guard l(mutex);
            if (sounding(program).frames >= 7000 && translator.state("guest1").said == "İyi akşamlar") break;
        }
        std::this_thread::sleep_for(10ms);
    }
    translator.stop("guest1");
    EXPECT_FALSE(translator.state("guest1").running);
    EXPECT_EQ(onBus->foreignSlots.load(), 0);

    std::lock_guard l(mutex);
    const auto heard = sounding(program);
    EXPECT_GE(heard.frames, 6000u);
    EXPECT_LE(heard.frames, 7400u);  // the translation only: none of the guest's own voice
    EXPECT_NEAR(heard.crossings, 176, 20);
    // The other guests hear guest1's translation too (it is on guest1's bus); guest1 does not.
    EXPECT_EQ(sounding(returns[Bus::guest1]).frames, 0u);
    EXPECT_GE(sounding(returns[Bus::guest2]).frames, 6000u);
    EXPECT_GE(readFile(folder / "speech.raw").size(), 5u * 1600u);
}

// The host's voice is translated for guest1 only: its return mix carries the translation
// instead of the host, while guest2, the program and the recordings keep the host's voice.
TEST_F(TranslationLaneService, AHostLaneReachesOnlyItsGuestsReturnMix) {
    HostTranslator translator;
    translator.setOriginalLevel("guest1", 0);
    desk->setReturnHook(std::make_shared<HostTranslationHook>(translator));
    EXPECT_EQ(translator.hostLanguage(), "tr");
    translator.setTarget("guest1", "en");
    translator.setTarget("guest3", "tr");  // the host language itself: no lane
    EXPECT_FALSE(translator.state("guest3").active);
    ASSERT_TRUE(drainUntil([&] { return translator.state("guest1").connected; }));
    EXPECT_EQ(translator.deviceReturnBus(), std::nullopt);

    std::vector<float> mono;
    for (std::size_t i = 0; i < voice.size(); i += 2) mono.push_back(voice[i]);
    const std::vector<float> silence(480, 0.0f);
    std::size_t at = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        DispatchQueue::main().drain();
        if (at + 480 <= mono.size()) {
            desk->emit(std::span(mono).subspan(at, 480));
            at += 480;
        } else {
            desk->emit(silence);
            std::this_thread::sleep_for(5ms);
        }
        std::lock_guard l(mutex);
        if (at + 480 > mono.size() && sounding(returns[Bus::guest1]).frames >= 7000) break;
    }
    translator.clear("guest1");
    EXPECT_FALSE(translator.state("guest1").active);

    std::lock_guard l(mutex);
    const auto guest1 = sounding(returns[Bus::guest1]);
    EXPECT_GE(guest1.frames, 6000u);
    EXPECT_LE(guest1.frames, 7400u);  // no host voice left in it
    EXPECT_NEAR(guest1.crossings, 176, 20);
    // Everyone else hears exactly the program: the host's voice, untranslated.
    ASSERT_EQ(returns[Bus::guest2].size(), program.size());
    EXPECT_EQ(returns[Bus::guest2], program);
    EXPECT_EQ(returns[Bus::guest3], program);
    EXPECT_GT(sounding(program).frames, mono.size() / 2);
    EXPECT_GE(readFile(folder / "speech.raw").size(), 5u * 1600u);
}
