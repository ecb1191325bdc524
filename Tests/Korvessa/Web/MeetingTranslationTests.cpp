// The meeting's translation on the lanes of the slot "conference", against the tests' loopback
// TLS fake of the service: the meeting's speech from its language into the operator's, the
// operator's voice for the meeting as the host lane's target; once its lane is connected the
// meeting's page sound goes to the lane instead of the program, and its translation comes back
// through the lane.

#include "../../KorvessaCore/Translation/TranslationServiceFake.hpp"
#include "../AudioDesk/PlaybackHeard.hpp"
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/Web/MeetingTranslation.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// What comes back of the meeting's lane, from the translator's pump queue.
class MeetingHeard final : public GuestTranslator::Sound {
public:
    void play(const std::string& slot, std::span<const float> frames) override {
        if (slot != MeetingTranslation::slot) return;
        std::lock_guard hold(lock);
        translated.insert(translated.end(), frames.begin(), frames.end());
    }
    std::mutex lock;
    std::vector<float> translated;
};

} // namespace

TEST(MeetingLanesTest, TheMeetingsSoundGoesToItsLaneOnceConnectedAndItsTranslationComesBack) {
    test::LoopbackTls service {"Tests/KorvessaCore/Translation/translate_service.py",
                               {test::makeTempDir("meeting-service").string(), "meet-secret"}};
    ASSERT_TRUE(service.ok()) << service.error();
    DispatchQueue::bindMainThread();
    ASSERT_TRUE(test::useTranslationService(service, "meet-secret"));

    GuestTranslator far;
    HostTranslator host;
    MeetingLanes lanes(far, host);
    const auto heard = std::make_shared<MeetingHeard>();
    far.setSound(heard);
    std::mutex& lock = heard->lock;
    const std::vector<float>& translated = heard->translated;
    AppPlayback bridge;
    std::atomic<int> toProgram {0};
    test::PlaybackHeard listening(bridge);
    listening.program = [&](std::span<const float>, double, KorvessaAudioBus bus) {
        if (bus == KorvessaAudioBus::conference) ++toProgram;
    };
    bridge.setConferenceLane([&](std::span<const float> stereo) { return far.takes(MeetingTranslation::slot, stereo); });
    // 10 ms of the meeting's sound: a 300 Hz voice the fake does not answer with.
    double phase = 0;
    const auto speak = [&] {
        std::vector<float> block(960);
        for (std::size_t i = 0; i < 480; ++i, phase += 2 * M_PI * 300 / 48000) block[2 * i] = block[2 * i + 1] = 0.3f * std::sin(phase);
        bridge.hearPage(block, 48000, KorvessaAudioBus::conference);
    };

    lanes.start({"tr", "en", "de", "tr"});
    EXPECT_EQ(host.hostLanguage(), "tr");
    EXPECT_EQ(host.target(MeetingTranslation::slot), std::optional<std::string>("en"));
    EXPECT_TRUE(lanes.running());
    const auto state = far.state(MeetingTranslation::slot);
    EXPECT_EQ(state.from, "de");
    EXPECT_EQ(state.to, "tr");
    // Still connecting: the meeting is heard as it is.
    if (!lanes.takesSound()) {
        speak();
        EXPECT_EQ(toProgram.load(), 1);
    }
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return lanes.takesSound(); }, 60s)) << lanes.status();
    EXPECT_EQ(lanes.status(), "Live");

    const int before = toProgram;
    const auto until = std::chrono::steady_clock::now() + 30s;
    const auto heard440 = [&] {
        std::lock_guard hold(lock);
        int crossings = 0, loud = 0;
        for (std::size_t i = 1; i < translated.size() / 2; ++i) {
            if ((translated[2 * i] < 0) != (translated[2 * i - 2] < 0)) ++crossings;
            if (std::fabs(translated[2 * i]) > 0.15f) ++loud;
        }
        return loud > 100 && crossings > 40;
    };
    while (std::chrono::steady_clock::now() < until && !heard440()) {
        for (int i = 0; i < 10; ++i) speak();
        DispatchQueue::main().drainUntil([] { return false; }, 100ms);
    }
    EXPECT_TRUE(heard440()) << "the service's speech comes back through the lane";
    EXPECT_EQ(toProgram.load(), before) << "the lane takes the meeting's sound in place of the program";

    lanes.stop();
    EXPECT_FALSE(lanes.running());
    EXPECT_FALSE(lanes.takesSound());
    EXPECT_FALSE(host.target(MeetingTranslation::slot).has_value());
    speak();
    EXPECT_EQ(toProgram.load(), before + 1) << "stopped, the meeting is heard as it is again";
}
