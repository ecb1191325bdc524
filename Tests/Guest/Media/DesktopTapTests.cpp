// The desk's desktop capture against the client's own playback on a private PipeWire: while
// the studio plays a guest's return mix (1 kHz here) on the default output, the desktop tap
// hears another program's 440 Hz and not the return mix; the whole-output tap the echo
// reference uses hears both.

#include "Platform/PipeWire/AudioProcessTap.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Media/ReturnPlayback.hpp"
#include "Media/ReturnSoundOutput.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "WavFile.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// Both channels carry the same value, and the phase starts at zero, so a block that holds a whole
// number of periods can be repeated without a click. tone(1000, 0.02, 0.5f) gives 960 frames, or
// 1920 floats: 20 periods of 48 frames.
std::vector<float> tone(double hz, double seconds, float level) {
    const auto frames = static_cast<std::size_t>(seconds * 48000);
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[2 * i] = out[2 * i + 1] = level * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000));
    return out;
}

// Crossings per second of the left channel, halved: the frequency of a single tone.
double pitch(const std::vector<float>& stereo) {
    int crossings = 0;
    // Starts at the second frame because the comparison looks one frame back, two floats in
    // interleaved stereo.
    for (std::size_t i = 2; i < stereo.size(); i += 2)
        if ((stereo[i - 2] < 0) != (stereo[i] < 0)) ++crossings;
    // 24000 frames of 440 Hz last 0.5 s and cross zero about 440 times: 440 / 2 / 0.5 = 440. An
    // empty vector would give 0 / 0, NaN, so the wait below tests the sizes before it asks for a
    // pitch.
    return crossings / 2.0 / (static_cast<double>(stereo.size() / 2) / 48000);
}

} // namespace

TEST(GuestDesktopTap, TheStudiosOwnPlaybackStaysOutOfTheDesktopCapture) {
    test::PrivatePipeWire pipewire;
    ASSERT_EQ(pipewire.start(), "");
    ASSERT_EQ(pipewire.tool({"pw-cli", "create-node", "adapter",
                             "{ factory.name=support.null-audio-sink node.name=guest-test-speakers media.class=Audio/Sink "
                             "object.linger=true audio.position=[FL FR] }"}),
              0);
    auto connected = PipeWireSession::connect();
    ASSERT_TRUE(connected) << connected.error().detail;
    auto session = *connected;

    // The taps' callbacks append while the test thread copies, hence the lock. Both objects are
    // declared before the taps that refer to them and so outlive them.
    struct Heard {
        std::mutex lock;
        std::vector<float> samples;
        void add(std::span<const float> stereo) {
            std::lock_guard guard(lock);
            samples.insert(samples.end(), stereo.begin(), stereo.end());
        }
        std::vector<float> last(std::size_t frames) {
            std::lock_guard guard(lock);
            // Counted in floats, two to a frame. If less has arrived than was asked for, the
            // result is shorter, and callers must check its size.
            const std::size_t n = std::min(samples.size(), 2 * frames);
            return {samples.end() - static_cast<std::ptrdiff_t>(n), samples.end()};
        }
    } desktop, everything;
    auto desktopTap = AudioProcessTap::make(session, AudioProcessTap::Scope::everythingButOwnPlayback(),
                                            [&](std::span<const float> s, double) { desktop.add(s); });
    auto wholeTap = AudioProcessTap::make(session, AudioProcessTap::Scope::everythingExcept({}),
                                          [&](std::span<const float> s, double) { everything.add(s); });
    ASSERT_TRUE(desktopTap && wholeTap);

    // The return mix, fed as the link would.
    ReturnPlayback playback;
    auto opened = ReturnSoundOutput::open(playback);
    ASSERT_TRUE(opened) << opened.error().detail;
    auto output = std::move(*opened);
    std::atomic<bool> feeding {true};
    std::thread link([&] {
        const auto block = tone(1000, 0.02, 0.5f);  // 20 ms, a whole number of periods
        auto next = std::chrono::steady_clock::now();
        while (feeding) {
            playback.play(block.data(), 960);
            // The deadline moves on by a fixed 20 ms rather than from the present moment, so a
            // late wake-up does not add up and the feed stays at 960 frames per 20 ms, 48 kHz.
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
    });
    // A failed ASSERT returns from the test at once, and destroying a thread that is still
    // joinable ends the process. Declared after the thread, the output and the playback, this
    // guard is destroyed before them, so the feed has ended by the time they go.
    struct Join {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Join() {
            flag = false;
            thread.join();
        }
    } join {feeding, link};

    // Another program on the default output.
    const auto wav = test::makeTempDir("player") / "tone.wav";
    ASSERT_TRUE(test::writeFloatWav(wav, tone(440, 20, 0.5f)));
    auto player = pipewire.spawn({"pw-play", wav.string()});
    ASSERT_TRUE(player);

    // Both tones are made at 0.5, so a peak above 0.3 tells real sound from silence or a fade.
    auto loud = [](const std::vector<float>& s) {
        float peak = 0;
        for (float v : s) peak = std::max(peak, std::fabs(v));
        return peak > 0.3f;
    };
    std::vector<float> d, e;
    (void)test::eventually([&] {
        // Copies of the last half second, 24000 frames or 48000 floats. They live outside the
        // lambda so that the expectations below judge the last attempt, also when the wait has run
        // out.
        d = desktop.last(24000);
        e = everything.last(24000);
        // Two equal tones of 440 and 1000 Hz multiply out to a 720 Hz sine under a 280 Hz cosine:
        // 1440 + 560 crossings a second, measured as 1000. The 440 Hz tone alone stays far below
        // 600, so this limit separates the two cases.
        return output->streaming() && d.size() == 48000 && e.size() == 48000 && loud(d) && loud(e) && pitch(e) > 600 &&
               std::fabs(pitch(d) - 440) < 20;
    }, 30s, test::Waiting {200ms});
    EXPECT_NEAR(pitch(d), 440, 20) << "the desktop capture hears the studio's own return mix";
    EXPECT_GT(pitch(e), 600) << "the whole output (the echo reference) must hear the return mix too";
    player->stop();
}
