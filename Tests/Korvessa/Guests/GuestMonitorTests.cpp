// The guest monitor's rings (what a write leaves queued, when a queue plays, the mix) and its
// playback on the default output of a private PipeWire, heard there with pw-record.

#include "Korvessa/Guests/GuestMonitor.hpp"
#include "Korvessa/Guests/GuestQuality.hpp"
#include "Korvessa/Guests/GuestQualityPane.hpp"
#include "KorvessaAudio/WavFile.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/Eventually.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <QComboBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

namespace korvessa {
namespace {

using Mix = GuestMonitorMix;

// Sample n is n millionths, so the oldest sample still queued tells which one it was.
float sampleNumber(std::int64_t n) { return float(n) * 1e-6f; }
std::vector<float> numbered(std::size_t count, std::int64_t first) {
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = sampleNumber(first + std::int64_t(i));
    return v;
}

TEST(GuestMonitorRings, WhatAWriteLeavesQueued) {
    struct Case {
        std::vector<std::size_t> writes;
        std::int64_t queued;
        std::int64_t oldest;  // the first sample still queued, numbered across all writes
    };
    const std::vector<Case> cases {
        {{0}, 0, 0},
        {{1}, 0, 0},
        {{961}, 960, 1},
        {{24000}, 24000, 1},
        {{30000}, 9600, 20401},
        {{100000}, 8800, 91201},
        {{20000, 20000}, 9600, 30401},
        {{2000, 2000}, 4000, 1},
    };
    for (const Case& c : cases) {
        Mix mix;
        std::int64_t next = 1;
        for (std::size_t count : c.writes) {
            mix.write("guest1", numbered(count, next));
            next += std::int64_t(count);
        }
        EXPECT_EQ(mix.queued("guest1"), c.queued) << c.writes.size() << " writes, first " << c.writes[0];
        if (c.queued >= Mix::kPrime) {
            float out[2] {};
            mix.render(out, 1);
            EXPECT_EQ(out[0], sampleNumber(c.oldest)) << c.writes[0];
            EXPECT_EQ(out[1], sampleNumber(c.oldest + 1)) << c.writes[0];
        }
    }
}

TEST(GuestMonitorRings, AQueuePlaysFrom50MsAndFallsSilentWhenDry) {
    Mix mix;
    std::vector<float> out(2 * 1000);
    const std::vector<float> quiet(2000, 0.25f);
    mix.write("guest1", quiet);
    mix.render(out.data(), 1000);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0; })) << "21 ms must wait";
    mix.write("guest1", quiet);
    mix.write("guest1", std::vector<float>(800, 0.25f));  // 4800: plays
    mix.render(out.data(), 1000);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.25f; }));
    mix.render(out.data(), 1000);  // 2800 floats left for 2000 owed, then 800 for 2000: dry
    EXPECT_EQ(out[0], 0.25f);
    mix.render(out.data(), 1000);
    EXPECT_EQ(out[799], 0.25f);
    EXPECT_EQ(out[800], 0.0f);
    mix.write("guest1", quiet);  // unprimed again: waits for 4800
    mix.render(out.data(), 1000);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(mix.queued("guest1"), 2000);

    // Slots add sample by sample and the sum is clipped; clear() empties them all.
    mix.clear();
    mix.write("guest1", std::vector<float>(6000, -0.5f));
    mix.write("guest2", std::vector<float>(6000, -0.75f));
    mix.render(out.data(), 1000);
    EXPECT_EQ(out[0], -1.0f);
    mix.write("guest3", std::vector<float>(6000, 0.5f));
    mix.render(out.data(), 1000);
    EXPECT_FLOAT_EQ(out[1999], -0.75f);
    mix.clear();
    EXPECT_EQ(mix.queued("guest1"), 0);
    mix.render(out.data(), 1000);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0; }));
}

TEST(GuestMonitorRings, AWriterNeverWaitsForTheRenderAndEveryFrameStaysWhole) {
    // One writer per slot on its own thread, the render on another: left and right carry the
    // same value, so a torn frame shows as a difference.
    Mix mix;
    std::atomic<bool> done {false};
    std::vector<std::thread> writers;
    for (const char* slot : {"guest1", "guest2"})
        writers.emplace_back([&, slot] {
            std::vector<float> block(960);
            for (int n = 0; n < 20000; ++n) {
                for (std::size_t i = 0; i < block.size(); i += 2)
                    block[i] = block[i + 1] = float((n + i) % 7) * 0.01f;
                mix.write(slot, block);
            }
        });
    std::thread render([&] {
        std::vector<float> out(2 * 256);
        while (!done.load()) {
            mix.render(out.data(), 256);
            for (std::size_t i = 0; i < out.size(); i += 2)
                ASSERT_EQ(out[i], out[i + 1]);
        }
    });
    for (auto& w : writers)
        w.join();
    done = true;
    render.join();
    EXPECT_LE(mix.queued("guest1"), Mix::kTrimAbove);
}

TEST(GuestMonitorSetting, OnUnlessItHoldsFalse) {
    auto& defaults = UserDefaults::standard();
    const std::vector<std::pair<nlohmann::json, bool>> cases {{nullptr, true}, {false, false}, {true, true}, {0, true}};
    for (const auto& [stored, on] : cases) {
        if (stored.is_null())
            defaults.remove(GuestQuality::monitorKey);
        else
            defaults.set(GuestQuality::monitorKey, stored);
        EXPECT_EQ(GuestMonitor::enabled(), on) << stored.dump();
    }
    defaults.remove(GuestQuality::monitorKey);
}

// A guest's 440 Hz tone, played in 10 ms blocks as the link delivers it, comes out of the
// default output; with the setting off nothing plays and no stream opens.
TEST(GuestMonitorPipeWire, AGuestsToneReachesTheDefaultOutput) {
    for (const char* program : {"pipewire", "wireplumber", "pw-cli", "pw-record"})
        if (!test::haveProgram(program))
            GTEST_SKIP() << program << " is missing";
    test::PrivatePipeWire pipewire;
    ASSERT_EQ(pipewire.start(), "");
    ASSERT_EQ(pipewire.tool({"pw-cli", "create-node", "adapter",
                             "{ factory.name=support.null-audio-sink node.name=guest-out media.class=Audio/Sink "
                             "object.linger=true audio.position=[FL FR] }"}),
              0);
    auto& monitor = GuestMonitor::shared();
    // While the microphone's echo canceller takes the monitor as its reference, every block
    // played goes to it as well.
    std::mutex referenceLock;
    std::vector<float> reference;
    struct Collect final : GuestMonitorReference {
        Collect(std::mutex& lock, std::vector<float>& into) : lock(lock), into(into) {}
        bool wanted() override { return true; }
        void feed(const float* left, const float*, std::int64_t frames) override {
            std::lock_guard guard(lock);
            into.insert(into.end(), left, left + frames);
        }
        std::mutex& lock;
        std::vector<float>& into;
    } collect(referenceLock, reference);
    monitor.setReference(&collect);
    UserDefaults::standard().set(GuestQuality::monitorKey, false);
    monitor.play("guest1", std::vector<float>(960, 0.5f));
    EXPECT_FALSE(monitor.running());
    UserDefaults::standard().remove(GuestQuality::monitorKey);
    monitor.play("guest1", std::vector<float>(1, 0.5f));
    EXPECT_FALSE(monitor.running());

    const auto file = test::makeTempDir("guest-monitor") / "heard.wav";
    auto recorder = pipewire.spawn({"pw-record", "--target", "guest-out", "-P", "{ stream.capture.sink = true }", "--rate",
                                    "48000", "--channels", "2", "--format", "f32", file.string()});
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(test::eventually([&] { return test::fileBytes(file) >= 44 + 4096; }, std::chrono::seconds(20),
                                 [&] { return std::to_string(test::fileBytes(file)) + " bytes recorded"; }));

    std::vector<float> block(960);
    auto due = std::chrono::steady_clock::now();
    for (int b = 0; b < 300; ++b) {  // 3 s
        for (int i = 0; i < 480; ++i)
            block[2 * i] = block[2 * i + 1] = 0.5f * float(std::sin(2 * std::numbers::pi * 440 * double(b * 480 + i) / 48000));
        monitor.play("guest1", block);
        due += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(due);
    }
    EXPECT_TRUE(monitor.running());
    recorder->signal(SIGINT);
    recorder->waitFor(std::chrono::seconds(5));
    monitor.stop();
    EXPECT_FALSE(monitor.running());
    monitor.setReference(nullptr);
    {
        std::lock_guard guard(referenceLock);
        const auto loudest = std::max_element(reference.begin(), reference.end());
        ASSERT_NE(loudest, reference.end()) << "nothing reached the echo reference";
        EXPECT_NEAR(*loudest, 0.5f, 0.05f);
        EXPECT_GT(reference.size(), std::size_t(48000)) << "the reference missed most of the tone";
    }

    const auto heard = test::readFloatWav(file).value_or(std::vector<float> {});
    // The loudest stretch of a second: the tone at its pitch and level.
    std::size_t first = 0;
    while (first < heard.size() && std::abs(heard[first]) < 0.1f)
        ++first;
    ASSERT_LT(first + 2 * 48000, heard.size()) << "the tone never reached the output";
    int crossings = 0;
    float loudest = 0;
    for (std::size_t i = first + 2; i < first + 2 * 48000; i += 2) {
        crossings += (heard[i - 2] < 0) != (heard[i] < 0);
        loudest = std::max(loudest, std::abs(heard[i]));
    }
    EXPECT_NEAR(crossings / 2.0, 440, 15);
    EXPECT_NEAR(loudest, 0.5f, 0.05f);
}


// "Hear guests" switched off on the guests settings, as the settings window and the host
// popover make the pane: the running monitor stops and closes its stream at once.
TEST(GuestMonitorPipeWire, HearingSwitchedOffStopsTheMonitor) {
    for (const char* program : {"pipewire", "wireplumber"})
        if (!test::haveProgram(program))
            GTEST_SKIP() << program << " is missing";
    test::ensureApplication();
    test::PrivatePipeWire pipewire;
    ASSERT_EQ(pipewire.start(), "");
    UserDefaults::standard().remove(GuestQuality::monitorKey);
    auto& monitor = GuestMonitor::shared();
    const auto until = [](auto done, std::chrono::seconds limit) { return bool(test::eventually(done, limit)); };
    ASSERT_TRUE(until([&] { monitor.play("guest1", std::vector<float>(960, 0.1f)); return monitor.running(); },
                      std::chrono::seconds(20)));

    GuestQualityPane pane;
    const auto sections = pane.sections();
    QComboBox* hear = nullptr;
    for (QWidget* section : sections)
        if (!hear) hear = section->findChild<QComboBox*>(GuestQuality::monitorKey);
    ASSERT_NE(hear, nullptr);
    const int off = hear->findData(0);
    ASSERT_GE(off, 0);
    hear->setCurrentIndex(off);
    emit hear->activated(off);
    EXPECT_FALSE(UserDefaults::standard().boolValue(GuestQuality::monitorKey, true));
    EXPECT_FALSE(monitor.running()) << "the monitor still plays after hearing was switched off";
    for (QWidget* section : sections) delete section;
    UserDefaults::standard().remove(GuestQuality::monitorKey);
    monitor.stop();
}

} // namespace
} // namespace korvessa
