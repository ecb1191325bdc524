#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "PlaybackHeard.hpp"
#include "KorvessaCore/Audio/PlaybackTap.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonObject>

#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using namespace korvessa;

namespace {

struct Heard {
    std::size_t samples;
    double rate;
    bool replayOriginal;
    bool operator==(const Heard&) const = default;
};

// A bridge on a clock the test moves, recording what reaches the desk and the program.
struct Bridge {
    double clock = 100;
    AppPlayback playback {[this] { return clock; }};
    test::PlaybackHeard heard {playback};
    std::vector<Heard> desk;
    std::vector<std::pair<KorvessaAudioBus, double>> program;
    Bridge() {
        heard.untranslated = [this](std::span<const float> s, double rate, bool replay) { desk.push_back({s.size(), rate, replay}); };
        heard.program = [this](std::span<const float>, double rate, KorvessaAudioBus bus) { program.emplace_back(bus, rate); };
    }
};

} // namespace

// Which path's sound reaches the desk: the media tap holds the engine streams back for 0.35 s,
// page sound for 0.6 s; nothing passes while not translating.
TEST(PlaybackBridge, BetterPathsHoldTheEngineStreamsBack) {
    const std::vector<float> block(960, 0.25f);
    enum class From { mediaTap, engineStreams, page };
    struct Step {
        double at;
        From from;
        bool passes;
    };
    struct Case {
        const char* what;
        bool translating;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"not translating", false, {{0, From::mediaTap, false}, {0, From::engineStreams, false}, {0, From::page, false}}},
        {"engine streams alone", true, {{0, From::engineStreams, true}, {0.01, From::engineStreams, true}}},
        {"0.2 s after the media tap", true, {{0, From::mediaTap, true}, {0.2, From::engineStreams, false}}},
        {"0.4 s after the media tap", true, {{0, From::mediaTap, true}, {0.4, From::engineStreams, true}}},
        {"0.5 s after page sound", true, {{0, From::page, true}, {0.5, From::engineStreams, false}}},
        {"0.7 s after page sound", true, {{0, From::page, true}, {0.7, From::engineStreams, true}}},
        {"page sound after the media tap", true, {{0, From::mediaTap, true}, {0.1, From::page, false}, {0.5, From::page, true}}},
        {"the media tap never waits", true, {{0, From::page, true}, {0.1, From::mediaTap, true}, {0.2, From::mediaTap, true}}},
    };
    for (const Case& c : cases) {
        Bridge b;
        b.playback.setTranslating(c.translating);
        for (const Step& step : c.steps) {
            b.clock = 100 + step.at;
            b.desk.clear();
            switch (step.from) {
            case From::mediaTap: b.playback.push(block, 44100, false); break;
            case From::engineStreams: b.playback.push(block, 48000, true); break;
            case From::page: b.playback.hearPage(block, 48000, KorvessaAudioBus::web); break;
            }
            EXPECT_EQ(b.desk.size(), step.passes ? 1u : 0u) << c.what << " at " << step.at;
            if (!b.desk.empty()) {
                EXPECT_EQ(b.desk.front(), (Heard {block.size(), step.from == From::mediaTap ? 44100.0 : 48000.0,
                                                  step.from != From::mediaTap}))
                    << c.what;
            }
        }
    }
}

// A quiet page message does not hold the engine streams back; an oversized one is not taken.
TEST(PlaybackBridge, PageMessagesHoldBackOnlyWhenHeardAndAreCapped) {
    Bridge b;
    b.playback.setTranslating(true);
    auto message = [](std::size_t frames, float level) {
        std::vector<float> samples(frames * 2, level);
        QByteArray bytes(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(samples.size() * sizeof(float)));
        return QJsonObject {{"pcm", QString::fromLatin1(bytes.toBase64())}};
    };
    const std::vector<float> block(960, 0.25f);
    b.playback.receivePageMessage("appAudio", message(512, 0.01f));
    b.playback.push(block, 48000, true);
    EXPECT_EQ(b.desk, (std::vector<Heard> {{block.size(), 48000, true}})) << "a quiet page is not heard";

    b.desk.clear();
    const std::size_t most = AppPlayback::maxPageMessageBytes / 8;
    b.playback.receivePageMessage("appAudio", message(most + 1, 0.5f));
    EXPECT_TRUE(b.desk.empty()) << "more than the cap";
    b.playback.receivePageMessage("appAudio", message(most, 0.5f));
    EXPECT_EQ(b.desk, (std::vector<Heard> {{most * 2, 48000, true}}));
}

// The meeting's translation lane takes its page sound at 48 kHz; what it takes reaches neither
// the program nor the desk. What it refuses goes on as any page sound.
TEST(PlaybackBridge, TheMeetingLaneTakesTheConferenceSound) {
    const std::vector<float> block(882, 0.25f);  // 441 frames at 44.1 kHz: 10 ms
    struct Case {
        const char* what;
        bool paused, translating, takes;
        std::size_t program, desk;
    };
    const Case cases[] = {
        {"taken", false, true, true, 0, 0},
        {"taken while paused", true, false, true, 0, 0},
        {"refused, live", false, false, false, 1, 0},
        {"refused, paused", true, false, false, 0, 0},
        {"refused, paused, translating", true, true, false, 0, 1},
    };
    for (const Case& c : cases) {
        Bridge b;
        std::vector<std::size_t> offered;
        b.playback.setConferenceLane([&](std::span<const float> at48k) {
            offered.push_back(at48k.size());
            return c.takes;
        });
        b.playback.setPaused(KorvessaAudioBus::conference, c.paused);
        b.playback.setTranslating(c.translating);
        b.playback.hearPage(block, 44100, KorvessaAudioBus::conference);
        ASSERT_EQ(offered.size(), 1u) << c.what;
        EXPECT_NEAR(static_cast<double>(offered[0]), 960.0, 4.0) << c.what << ": offered at 48 kHz";
        EXPECT_EQ(b.program.size(), c.program) << c.what;
        if (!b.program.empty()) {
            EXPECT_EQ(b.program[0].second, 44100) << c.what << ": the program at the page's rate";
        }
        EXPECT_EQ(b.desk.size(), c.desk) << c.what;
    }
    // Only the meeting's bus is offered, and a lane that went is offered nothing.
    Bridge b;
    int offers = 0;
    b.playback.setConferenceLane([&](std::span<const float>) { return ++offers > 0; });
    b.playback.hearPage(block, 48000, KorvessaAudioBus::web);
    b.playback.setConferenceLane(nullptr);
    b.playback.hearPage(block, 48000, KorvessaAudioBus::conference);
    EXPECT_EQ(offers, 0);
    EXPECT_EQ(b.program.size(), 2u);
}

// Sound keeps arriving on another thread while the listener changes: once the change returns,
// the listener before is not running and is never called again.
TEST(PlaybackBridge, AChangedListenerIsNeverCalledAfterTheChange) {
    struct Counting final : AppPlayback::ProgramListener {
        void programSound(std::span<const float>, double, KorvessaAudioBus) override {
            inside = true;
            ++calls;
            std::this_thread::yield();
            inside = false;
        }
        std::atomic<int> calls {0};
        std::atomic<bool> inside {false};
    } first, second;
    AppPlayback playback;
    playback.setProgramListener(&first);
    std::atomic<bool> running {true};
    std::thread sound([&] {
        const std::vector<float> block(64, 0.1f);
        while (running) playback.program(block, 48000, KorvessaAudioBus::media);
    });
    while (first.calls.load() < 200) std::this_thread::yield();
    playback.setProgramListener(&second);
    EXPECT_FALSE(first.inside.load());
    const int before = first.calls.load();
    while (second.calls.load() < 200) std::this_thread::yield();
    EXPECT_EQ(first.calls.load(), before);
    playback.dropProgramListener(&first);  // not the one set: stays
    const int during = second.calls.load();
    while (second.calls.load() < during + 200) std::this_thread::yield();
    playback.dropProgramListener(&second);
    EXPECT_FALSE(second.inside.load());
    const int last = second.calls.load();
    running = false;
    sound.join();
    EXPECT_EQ(second.calls.load(), last);
}

TEST(PlaybackBridge, TranslatingTellsPagesThenObserversAndOriginalIsClamped) {
    Bridge b;
    std::vector<std::string> told;
    const Connection page = b.playback.attachPage([&](bool muted) { told.push_back(muted ? "page muted" : "page heard"); });
    Connection watch = b.playback.onTranslating.connect([&](bool on) { told.push_back(on ? "on" : "off"); });
    b.playback.setTranslating(true);
    b.playback.setTranslating(true);
    watch.disconnect();
    b.playback.setTranslating(false);
    EXPECT_EQ(told, (std::vector<std::string> {"page heard", "page muted", "on", "page heard"}));
    for (const auto& [set, read] : std::vector<std::pair<double, float>> {{0.4, 0.4f}, {1.2, 1.0f}, {-1, 0.0f}, {std::nan(""), 0.0f}}) {
        b.playback.setOriginalGain(set);
        EXPECT_FLOAT_EQ(b.playback.originalGain(), read) << set;
    }
}

namespace {

// One sound in the layouts a player renders: a ramp of frames, left positive, right negative.
struct Layout {
    const char* what;
    PlaybackTap::Format format;
    int buffers;
};

std::pair<float, float> rampAt(int i, bool mono) {
    const float left = static_cast<float>((i % 200) - 100) / 128.0f;
    return {left, mono ? left : -left / 2};
}

// The block's bytes per buffer, holding the ramp.
std::vector<std::vector<std::byte>> render(const Layout& layout, int frames) {
    const auto& f = layout.format;
    const bool mono = f.channels == 1;
    const bool separate = layout.buffers > 1 || f.nonInterleaved;
    const int perBuffer = separate ? 1 : f.channels;
    const std::size_t width = f.isFloat || f.bits > 16 ? 4 : 2;
    std::vector<std::vector<std::byte>> out(static_cast<std::size_t>(layout.buffers),
                                            std::vector<std::byte>(static_cast<std::size_t>(frames * perBuffer) * width));
    auto put = [&](std::vector<std::byte>& buffer, std::size_t index, float value) {
        if (f.isFloat) std::memcpy(buffer.data() + index * 4, &value, 4);
        else if (f.bits > 16) {
            const auto v = static_cast<std::int32_t>(static_cast<double>(value) * 2147483648.0);
            std::memcpy(buffer.data() + index * 4, &v, 4);
        } else {
            const auto v = static_cast<std::int16_t>(value * 32768.0f);
            std::memcpy(buffer.data() + index * 2, &v, 2);
        }
    };
    for (int i = 0; i < frames; ++i) {
        const auto [l, r] = rampAt(i, mono);
        if (separate) {
            put(out[0], static_cast<std::size_t>(i), l);
            if (layout.buffers > 1) put(out[1], static_cast<std::size_t>(i), r);
        } else {
            put(out[0], static_cast<std::size_t>(i * perBuffer), l);
            if (perBuffer > 1) put(out[0], static_cast<std::size_t>(i * perBuffer + 1), r);
        }
    }
    return out;
}

std::vector<PlaybackTap::Buffer> views(std::vector<std::vector<std::byte>>& bytes) {
    std::vector<PlaybackTap::Buffer> out;
    for (auto& b : bytes) out.push_back({b.data(), b.size()});
    return out;
}

struct TapBridge {
    AppPlayback playback;
    test::PlaybackHeard heard {playback};
    std::mutex lock;
    std::vector<float> program, desk;
    std::optional<double> timedAt;
    TapBridge() {
        heard.program = [this](std::span<const float> s, double, KorvessaAudioBus) {
            std::lock_guard g(lock);
            program.assign(s.begin(), s.end());
        };
        heard.timedMedia = [this](std::span<const float> s, double, double start) {
            std::lock_guard g(lock);
            program.assign(s.begin(), s.end());
            timedAt = start;
        };
        heard.untranslated = [this](std::span<const float> s, double, bool replay) {
            EXPECT_FALSE(replay);
            std::lock_guard g(lock);
            desk.insert(desk.end(), s.begin(), s.end());
        };
    }
};

} // namespace

// Every layout a player renders gives the same stereo: the program copy at the tap's volume,
// the desk the untouched samples, the player's buffers at the Original level while translating.
TEST(PlaybackTap, LayoutsVolumeAndOriginalLevel) {
    const Layout layouts[] = {
        {"interleaved 16-bit stereo", {48000, 2, false, false, 16}, 1},
        {"interleaved 32-bit integer stereo", {48000, 2, false, false, 32}, 1},
        {"non-interleaved float stereo", {48000, 2, true, true, 32}, 2},
        {"interleaved float, 6 channels", {48000, 6, false, true, 32}, 1},
        {"mono float", {48000, 1, true, true, 32}, 1},
    };
    struct Level {
        bool translating;
        float original;
        float heard;  // what the player's buffers keep
    };
    const Level levels[] = {{false, 0.2f, 1.0f}, {true, 1.0f, 1.0f}, {true, 0.9995f, 1.0f}, {true, 0.2f, 0.2f}};
    for (const Layout& layout : layouts)
        for (const Level& level : levels) {
            TapBridge bridge;
            auto tap = PlaybackTap::make(bridge.playback, KorvessaAudioBus::media);
            tap->prepare(layout.format);
            tap->volume = 0.5f;
            bridge.playback.setTranslating(level.translating);
            bridge.playback.setOriginalGain(level.original);
            const int frames = 10000;  // more than a block takes
            auto bytes = render(layout, frames);
            const auto before = bytes;
            const auto buffers = views(bytes);
            tap->consume(buffers, frames, std::nullopt);
            tap->settle();
            const std::string what = std::string(layout.what) + (level.translating ? " translating at " + std::to_string(level.original) : " not translating");
            std::vector<float> program, desk;
            {
                std::lock_guard g(bridge.lock);
                program = bridge.program;
                desk = bridge.desk;
            }
            ASSERT_EQ(program.size(), 2u * PlaybackTap::maxFrames) << what;
            ASSERT_EQ(desk.size(), level.translating ? 2u * PlaybackTap::maxFrames : 0u) << what;
            const double tolerance = layout.format.isFloat || layout.format.bits > 16 ? 1e-6 : 1.0 / 16384;
            for (int i = 0; i < PlaybackTap::maxFrames; i += 97) {
                const auto [l, r] = rampAt(i, layout.format.channels == 1);
                EXPECT_NEAR(program[2 * i], l * 0.5, tolerance) << what << " frame " << i;
                EXPECT_NEAR(program[2 * i + 1], r * 0.5, tolerance) << what << " frame " << i;
                if (level.translating) {
                    EXPECT_NEAR(desk[2 * i], l, tolerance) << what << " frame " << i;
                    EXPECT_NEAR(desk[2 * i + 1], r, tolerance) << what << " frame " << i;
                }
            }
            if (level.heard == 1.0f) {
                EXPECT_EQ(bytes, before) << what << ": the player's buffers untouched";
                continue;
            }
            // Scaled within the handled frames only.
            const auto scaledTap = PlaybackTap::make(bridge.playback, KorvessaAudioBus::media);
            scaledTap->prepare(layout.format);
            bridge.playback.setTranslating(false);
            auto readBack = bytes;
            auto readViews = views(readBack);
            scaledTap->consume(readViews, frames, std::nullopt);
            std::vector<float> after;
            {
                std::lock_guard g(bridge.lock);
                after = bridge.program;
            }
            for (int i = 0; i < PlaybackTap::maxFrames; i += 97) {
                const auto [l, r] = rampAt(i, layout.format.channels == 1);
                EXPECT_NEAR(after[2 * i], l * 0.2, 2 * tolerance) << what << " frame " << i;
                EXPECT_NEAR(after[2 * i + 1], r * 0.2, 2 * tolerance) << what << " frame " << i;
            }
            const std::size_t width = layout.format.isFloat || layout.format.bits > 16 ? 4 : 2;
            const int perBuffer = layout.buffers > 1 || layout.format.nonInterleaved ? 1 : layout.format.channels;
            const std::size_t handled = static_cast<std::size_t>(PlaybackTap::maxFrames * perBuffer) * width;
            for (std::size_t b = 0; b < bytes.size(); ++b)
                EXPECT_TRUE(std::equal(bytes[b].begin() + static_cast<std::ptrdiff_t>(handled), bytes[b].end(),
                                       before[b].begin() + static_cast<std::ptrdiff_t>(handled)))
                    << what << ": past the handled frames untouched";
        }
}

// Extreme integer samples stay in range when lowered.
TEST(PlaybackTap, IntegerScalingStaysInRange) {
    TapBridge bridge;
    bridge.playback.setTranslating(true);
    bridge.playback.setOriginalGain(0.998);
    auto tap = PlaybackTap::make(bridge.playback, KorvessaAudioBus::media);
    tap->prepare({48000, 2, false, false, 16});
    std::int16_t s16[] = {-32768, 32767};
    PlaybackTap::Buffer b16 {s16, sizeof s16};
    tap->consume(std::span(&b16, 1), 1, std::nullopt);
    EXPECT_EQ(s16[0], -32702);
    EXPECT_EQ(s16[1], 32701);
    tap->prepare({48000, 2, false, false, 32});
    std::int32_t s32[] = {INT32_MIN, INT32_MAX};
    PlaybackTap::Buffer b32 {s32, sizeof s32};
    tap->consume(std::span(&b32, 1), 1, std::nullopt);
    EXPECT_EQ(s32[0], static_cast<std::int32_t>(std::round(INT32_MIN * static_cast<double>(0.998f))));
    EXPECT_EQ(s32[1], static_cast<std::int32_t>(std::round(INT32_MAX * static_cast<double>(0.998f))));
    tap->settle();
}

// The program copy goes on the media timeline only while the clock follows at normal speed.
TEST(PlaybackTap, TimedOnlyWhenTheClockFollowsAtNormalSpeed) {
    struct Case {
        const char* what;
        bool follows;
        std::optional<double> start;
        bool normalRate;
        bool timed;
    };
    const Case cases[] = {
        {"following at normal speed", true, 12.5, true, true},
        {"clock at another rate", true, 12.5, false, false},
        {"no media time", true, std::nullopt, true, false},
        {"not following", false, 12.5, true, false},
    };
    for (const Case& c : cases) {
        TapBridge bridge;
        auto tap = PlaybackTap::make(bridge.playback, KorvessaAudioBus::media);
        tap->prepare({48000, 2, false, true, 32});
        tap->followsClock = c.follows;
        tap->clockAtNormalRate = [&] { return c.normalRate; };
        float block[] = {0.1f, 0.2f, 0.3f, 0.4f};
        PlaybackTap::Buffer buffer {block, sizeof block};
        tap->consume(std::span(&buffer, 1), 2, c.start);
        EXPECT_EQ(bridge.timedAt, c.timed ? c.start : std::nullopt) << c.what;
        EXPECT_EQ(bridge.program.size(), 4u) << c.what;
    }
}

// More than two seconds waiting: the oldest are dropped, the newest 192000 samples remain.
TEST(PlaybackTap, TheRingKeepsTheNewestTwoSeconds) {
    TapBridge bridge;
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::vector<float>> drains;
    bridge.heard.untranslated = [&](std::span<const float> s, double, bool) {
        std::unique_lock g(gate);
        drains.emplace_back(s.begin(), s.end());
        opened.wait(g, [&] { return open; });  // the first drain holds the queue
    };
    bridge.playback.setTranslating(true);
    bridge.playback.setOriginalGain(1);
    auto tap = PlaybackTap::make(bridge.playback, KorvessaAudioBus::media);
    tap->prepare({48000, 2, false, true, 32});
    std::vector<float> block(2 * PlaybackTap::maxFrames);
    float next = 0;
    auto feed = [&] {
        for (auto& s : block) s = next++;
        PlaybackTap::Buffer buffer {block.data(), block.size() * sizeof(float)};
        tap->consume(std::span(&buffer, 1), PlaybackTap::maxFrames, std::nullopt);
    };
    feed();
    auto firstDrain = [&] {
        std::lock_guard g(gate);
        return drains.size() == 1;
    };
    ASSERT_TRUE(test::eventually(firstDrain, std::chrono::seconds(20), test::Waiting {std::chrono::milliseconds(5)}));
    for (int i = 0; i < 30; ++i) feed();  // 491520 samples while the queue is held
    EXPECT_EQ(tap->waiting(), PlaybackTap::ringCapacity);
    {
        std::lock_guard g(gate);
        open = true;
    }
    opened.notify_all();
    tap->settle();
    std::lock_guard g(gate);
    ASSERT_EQ(drains.size(), 2u);
    ASSERT_EQ(drains[1].size(), PlaybackTap::ringCapacity);
    EXPECT_EQ(drains[1].back(), next - 1);
    EXPECT_EQ(drains[1].front(), next - static_cast<float>(PlaybackTap::ringCapacity));
}

// A player's block longer than a tap block is handed on whole, its media start moving on.
TEST(PlaybackTap, LongPlayerBlocksAreHandedOnWhole) {
    TapBridge bridge;
    auto tap = PlaybackTap::make(bridge.playback, KorvessaAudioBus::media);
    tap->prepare({48000, 2, false, true, 32});
    std::vector<std::pair<std::size_t, std::optional<double>>> copies;
    tap->onProgramCopy = [&](std::span<const float> stereo, double, std::optional<double> start) { copies.emplace_back(stereo.size(), start); };
    tap->followsClock = true;
    tap->clockAtNormalRate = [] { return true; };
    std::vector<float> block(2 * 20000, 0.1f);
    tap->consumeInterleaved(block, 1.0);
    using Copy = std::pair<std::size_t, std::optional<double>>;
    EXPECT_EQ(copies, (std::vector<Copy> {{2 * 8192, 1.0}, {2 * 8192, 1.0 + 8192 / 48000.0}, {2 * 3616, 1.0 + 16384 / 48000.0}}));
}
