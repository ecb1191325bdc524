// The push schedule on a driven clock, and the relay link's waits.
#include <gtest/gtest.h>

#include "KorvessaCore/Remote/PushSchedule.hpp"
#include "KorvessaCore/Remote/RemoteLink.hpp"

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

RemoteState stateWith(std::string sceneName, double recordSeconds = 0) {
    RemoteState s;
    s.scenes.push_back({"s1", std::move(sceneName), true, {{0, 0, 1, 1, "camera", "Cam"}}, {}});
    s.recordSeconds = recordSeconds;
    return s;
}

RemoteCommand command(RemoteOp op, std::optional<bool> on = {}, std::optional<double> value = {},
                      std::optional<std::string> codec = {}, std::optional<std::string> name = {}) {
    RemoteCommand c;
    c.op = op;
    c.on = on;
    c.value = value;
    c.codec = codec;
    c.name = name;
    return c;
}

std::string plan(const PushPlan& p) {
    std::string out;
    if (p.state) out += "state ";
    if (p.icons) out += "icons ";
    if (p.thumbs) out += p.resendThumbs ? "thumbs! " : "thumbs ";
    if (p.still) out += "still ";
    if (p.watchersExpired) out += "expired ";
    return out;
}

} // namespace

TEST(PushSchedule, WhatEachTickPushes) {
    const PushSchedule::Time t0 = PushSchedule::Time {} + 1000h;
    auto at = [&](double seconds) { return t0 + std::chrono::duration_cast<PushSchedule::Clock::duration>(std::chrono::duration<double>(seconds)); };
    PushSchedule schedule;
    // One row per tick: when, the state then, an event before the tick, and what the tick plans.
    struct Row {
        double t;
        RemoteState state;
        std::function<void(PushSchedule&, PushSchedule::Time)> before;
        std::string expected;
    };
    auto stillStarted = [](PushSchedule& s, PushSchedule::Time now) { s.stillStarted(now); };
    // A thumbnail turn that started at `t` and ended.
    auto turn = [&](double t) {
        return [&, t](PushSchedule& s, PushSchedule::Time) {
            s.thumbsStarted(at(t));
            s.thumbsDone();
        };
    };
    auto thumbsOn = [](PushSchedule& s, PushSchedule::Time now) { s.thumbs(command(RemoteOp::thumbs, {}, {}, {}, "phone"), std::nullopt, now); };
    const Row rows[] = {
        {0, stateWith("A"), {}, "state still "},  // first state; no still was ever taken
        {0.25, stateWith("A"), stillStarted, ""},
        {0.5, stateWith("A", 1), {}, "state "},      // a running clock: state, no still
        {0.75, stateWith("B", 1), {}, "state "},     // a rename: a still is due 0.6 s later
        {1.25, stateWith("B", 1), {}, ""},
        {1.5, stateWith("B", 1), {}, "still "},
        {1.5, stateWith("B", 1), {}, "still "},      // due until one is started
        {1.75, stateWith("B", 1), stillStarted, ""},
        {5.75, stateWith("B", 1), {}, ""},           // 5 s since the last push is not more than 5 s
        {6, stateWith("B", 1), {}, "state "},
        {7, stateWith("B", 1), thumbsOn, "icons thumbs! "},  // a new subscriber gets icons and all thumbnails
        {7.25, stateWith("B", 1), turn(7), ""},
        {9.5, stateWith("B", 1), {}, "thumbs "},     // 2.5 s after the last turn
        {9.6, stateWith("B", 1), [&](PushSchedule& s, PushSchedule::Time now) { turn(9.5)(s, now); thumbsOn(s, now); }, ""},  // a renewal without value 1
        {10, stateWith("B", 1), [](PushSchedule& s, PushSchedule::Time now) { s.thumbs(command(RemoteOp::thumbs, {}, 1, {}, "phone"), std::nullopt, now); }, "icons thumbs! "},
        {11.75, stateWith("B", 1), turn(10), "state still "},  // 10 s after the last still
    };
    for (const auto& row : rows) {
        if (row.before) row.before(schedule, at(row.t));
        EXPECT_EQ(plan(schedule.tick(row.state, at(row.t), false)), row.expected) << "at " << row.t;
    }
    // A moved tile resends every thumbnail at the next turn.
    schedule.stillStarted(at(11.75));
    schedule.thumbsStarted(at(12));
    schedule.thumbsDone();
    auto moved = stateWith("B", 1);
    moved.scenes[0].tiles[0].x = 0.5;
    EXPECT_EQ(plan(schedule.tick(moved, at(12.25), false)), "state thumbs! ");
    auto rekinded = moved;
    rekinded.scenes[0].tiles[0].kind = "screen";
    EXPECT_EQ(PushSchedule::layoutSignature(moved) == PushSchedule::layoutSignature(rekinded), false);
    // The subscription ends at the first tick after 25 s.
    EXPECT_EQ(schedule.thumbWatchers().size(), 1u);
    schedule.tick(moved, at(34.9), false);
    EXPECT_EQ(schedule.thumbWatchers().size(), 1u);
    schedule.tick(moved, at(35.0), false);
    EXPECT_TRUE(schedule.thumbWatchers().empty());
}

TEST(PushSchedule, WatchersRoutesAndVideoStandingForStills) {
    const PushSchedule::Time t0 = PushSchedule::Time {} + 1000h;
    PushSchedule schedule;
    struct Watch {
        std::optional<std::string> peer, name;
        std::optional<double> value;
        std::optional<std::string> codec;
    };
    const Watch watches[] = {
        {std::nullopt, "a", std::nullopt, std::nullopt},  // relay, landscape, H.264
        {std::nullopt, "b", 2, "hevc"},                   // value 2 is landscape
        {std::nullopt, "c", 1, "HEVC"},                   // capitals are H.264; value 1 vertical
        {"peer1", std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "d", std::nullopt, "h264"},        // shares the first stream
    };
    for (const auto& w : watches) schedule.watch(command(RemoteOp::watch, {}, w.value, w.codec, w.name), w.peer, t0);

    struct Case {
        const char* name;
        std::set<std::string> directOpen;
        bool relayReady;
        VideoRoute h264, hevc;
        std::set<StreamKey> wanted;
    };
    const StreamKey landscape {false, PreviewStream::Codec::h264}, vertical {true, PreviewStream::Codec::h264}, hevc {false, PreviewStream::Codec::hevc};
    const Case cases[] = {
        {"relay ready, channel open", {"peer1"}, true, {true, {"peer1"}}, {true, {}}, {landscape, vertical, hevc}},
        {"relay down, channel open", {"peer1"}, false, {false, {"peer1"}}, {false, {}}, {landscape}},
        {"relay down, no channel", {}, false, {}, {}, {}},
        {"relay ready, channel closed", {}, true, {true, {}}, {true, {}}, {landscape, vertical, hevc}},
    };
    for (const auto& c : cases) {
        const auto routes = schedule.routes(c.directOpen, c.relayReady);
        EXPECT_EQ(routes.h264, c.h264) << c.name;
        EXPECT_EQ(routes.hevc, c.hevc) << c.name;
        EXPECT_EQ(routes.wanted, c.wanted) << c.name;
    }

    // A closed channel turns its watcher to the relay; no phone on the relay keeps only direct ones.
    schedule.directClosed("peer1");
    EXPECT_FALSE(schedule.watchers().at("peer1").direct);
    schedule.watch(command(RemoteOp::watch, {}, {}, {}, {}), "peer2", t0);
    schedule.noPhones();
    EXPECT_EQ(schedule.watchers().size(), 1u);
    EXPECT_TRUE(schedule.watchers().contains("peer2"));
    schedule.watch(command(RemoteOp::watch, false), "peer2", t0);
    EXPECT_TRUE(schedule.watchers().empty());

    // Video that flowed less than 3 s ago stands for stills; after that the 10 s rhythm returns.
    const auto st = stateWith("A");
    schedule.tick(st, t0, false);
    schedule.stillStarted(t0);
    schedule.streamsChanged(false, t0);
    schedule.videoDelivered(t0 + 8s);
    EXPECT_FALSE(schedule.tick(st, t0 + 10s, true).still);
    EXPECT_FALSE(schedule.tick(st, t0 + 10999ms, true).still);
    EXPECT_TRUE(schedule.tick(st, t0 + 11s, true).still);
    // The last stream stopping asks for a still at once.
    schedule.stillStarted(t0 + 11s);
    schedule.streamsChanged(true, t0 + 12s);
    EXPECT_TRUE(schedule.tick(st, t0 + 12s, false).still);
    // An unrenewed watcher expires at the first tick after 25 s and asks for new routes.
    schedule.watch(command(RemoteOp::watch), std::nullopt, t0 + 20s);
    EXPECT_FALSE(schedule.tick(st, t0 + 44s, false).watchersExpired);
    EXPECT_TRUE(schedule.tick(st, t0 + 45s, false).watchersExpired);
}

TEST(RemoteLink, WaitsAndAddresses) {
    double delay = 1;
    std::vector<double> waits;
    for (int i = 0; i < 7; ++i) {
        waits.push_back(delay);
        delay = RemoteLink::nextRetry(delay);
    }
    EXPECT_EQ(waits, (std::vector<double> {1, 2, 4, 8, 15, 15, 15}));

    const auto e = RemoteLink::endpoint("wss://relay.example.org:8443/v1/room/abc?role=host", "/tmp/ca.pem");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->tls);
    EXPECT_EQ(e->host, "relay.example.org");
    EXPECT_EQ(e->port, "8443");
    EXPECT_EQ(e->target, "/v1/room/abc?role=host");
    EXPECT_EQ(e->maxMessageBytes, 4u << 20);
    EXPECT_EQ(e->extraCAFile, "/tmp/ca.pem");
    EXPECT_EQ(RemoteLink::endpoint("wss://relay.example.org/x")->port, "443");
    for (const char* bad : {"ws://relay.example.org/x", "wss://relay example/x", "wss://:80/x", "wss://h:99999999/x", "wss://h/a b"})
        EXPECT_FALSE(RemoteLink::endpoint(bad)) << bad;
}
