// The return mix on a private PipeWire: played on the default output, recorded from its
// monitor by pw-record, and heard whole: a steady tone at pitch with no gap in it.

#include "Media/ReturnPlayback.hpp"
#include "Media/ReturnSoundOutput.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/Retake.hpp"
#include "Support/TestEnvironment.hpp"
#include "WavFile.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>
#include <utility>

using namespace korvessa;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ReturnSoundOutput, PlaysTheReturnMixOnTheDefaultOutputWithoutGaps) {
    test::PrivatePipeWire pipewire;
    ASSERT_EQ(pipewire.start(), "");
    const std::string sink = "guest-test-speakers";
    ASSERT_EQ(pipewire.tool({"pw-cli", "create-node", "adapter",
                             "{ factory.name=support.null-audio-sink node.name=" + sink +
                                 " media.class=Audio/Sink object.linger=true audio.position=[FL FR] }"}),
              0);

    ReturnPlayback playback;
    auto opened = ReturnSoundOutput::open(playback);
    ASSERT_TRUE(opened) << opened.error().detail;
    auto output = std::move(*opened);
    ASSERT_TRUE(test::eventually([&] { return output->streaming(); }, 20s)) << "the stream was never linked to the output";

    // One take: two seconds of tone through the buffer, recorded from the output's monitor.
    struct Take {
        bool dry = false;  // the buffer ran dry while blocks came
        long missedLocks = 0;
        std::vector<std::size_t> gaps;
        std::size_t toneFrames = 0;
        double hz = 0;
    };
    auto play = [&](Take& take) {
        const fs::path file = test::makeTempDir("return") / "monitor.wav";
        auto recorder = pipewire.spawn({"pw-record", "--target", sink, "-P", "{ stream.capture.sink=true }", "--rate",
                                        "48000", "--channels", "2", "--format", "f32", file.string()});
        ASSERT_TRUE(recorder);
        ASSERT_TRUE(test::eventually([&] { return test::fileBytes(file) > 44 + 4096 || recorder->tryWait(); }, 20s));

        // The link's thread: 20 ms blocks of a 440 Hz tone on a steady schedule, catching up
        // after a late wake-up as a network burst would.
        constexpr int kBlock = 960;
        constexpr int kBlocks = 100;
        std::thread link([&] {
            std::vector<float> block(2 * kBlock);
            long frame = 0;
            auto next = std::chrono::steady_clock::now();
            for (int b = 0; b < kBlocks; ++b) {
                for (int i = 0; i < kBlock; ++i, ++frame) {
                    const float v =
                        0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(frame) / 48000.0));
                    block[2 * i] = block[2 * i + 1] = v;
                }
                playback.play(block.data(), kBlock);
                next += 20ms;
                std::this_thread::sleep_until(next);
            }
        });
        ReturnPlayback::State started;
        const auto primed = test::eventually([&] { return (started = playback.state()).primed; }, 20s);
        link.join();
        const auto ended = playback.state();
        take.dry = ended.underruns != started.underruns;
        take.missedLocks = ended.missedLocks - started.missedLocks;
        ASSERT_TRUE(primed);
        std::this_thread::sleep_for(500ms);
        recorder->signal(SIGINT);
        ASSERT_TRUE(recorder->waitFor(10s));
        auto samples = test::readFloatWav(file);
        ASSERT_TRUE(samples);

        // The tone from its first to its last loud sample, left channel.
        std::vector<float> left;
        for (std::size_t i = 0; i + 1 < samples->size(); i += 2) left.push_back((*samples)[i]);
        auto loud = [](float v) { return std::fabs(v) > 0.25f; };
        const auto first = std::find_if(left.begin(), left.end(), loud);
        const auto last = std::find_if(left.rbegin(), left.rend(), loud).base();
        ASSERT_TRUE(first < last) << "nothing of the tone was recorded";
        const std::vector<float> tone(first, last);
        take.toneFrames = tone.size();
        // A 440 Hz sine at 0.5 peaks every 1.1 ms: 50 ms near silence is a gap, as a buffer
        // that ran dry leaves (it waits for 80 ms again).
        for (std::size_t at = 0; at + 2400 <= tone.size(); at += 48) {
            float peak = 0;
            for (std::size_t i = at; i < at + 2400; ++i) peak = std::max(peak, std::fabs(tone[i]));
            if (peak < 0.1f) take.gaps.push_back(at * 1000 / 48000);
        }
        int crossings = 0;
        for (std::size_t i = 1; i < tone.size(); ++i)
            if ((tone[i - 1] < 0) != (tone[i] < 0)) ++crossings;
        take.hz = crossings / 2.0 / (static_cast<double>(tone.size()) / 48000.0);
    };

    // This machine gives PipeWire no real-time scheduling: on a loaded one the graph can skip
    // a period of our node, or the link's thread here wake late enough to let the buffer run
    // dry. A take with such a hole is played again, at most twice more; a fault of the buffer
    // or the stream shows in every take.
    auto whole = [](const Take& t) { return !t.dry && t.gaps.empty() && t.toneFrames > 48000u * 17 / 10; };
    Take take;
    test::Retakes takes("the tone through the return output", 3);
    do {
        take = Take {};
        play(take);
    } while (takes.again(!HasFatalFailure() && !whole(take), [&] {
        return std::string(take.dry ? "ran dry, " : "") + "gaps at " + ::testing::PrintToString(take.gaps) + " ms, " +
               std::to_string(take.toneFrames) + " frames of tone";
    }));
    EXPECT_FALSE(take.dry) << "the buffer ran dry while the tone was playing (" << take.missedLocks
                           << " renders found the ring busy)";
    EXPECT_TRUE(take.gaps.empty()) << "gaps at " << ::testing::PrintToString(take.gaps) << " ms";
    // Two seconds, less what catch-up (2 % at most) and a cut-back after a late burst skip.
    EXPECT_GT(take.toneFrames, 48000u * 17 / 10) << "less than the two seconds played";
    // At pitch: catch-up plays up to 2 % fast; a wrong rate (44.1 against 48 kHz) would be 479 Hz.
    EXPECT_NEAR(take.hz, 440, 25);
}
