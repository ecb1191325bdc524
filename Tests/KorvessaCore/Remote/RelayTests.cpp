// The phone remote against real peers: a python3-websockets relay over TLS behind a test
// authority, a python3-cryptography phone, and phones on a direct link: one of the rtc adapter
// and one of python3-aiortc in a network namespace of its own.
#include <gtest/gtest.h>

#include "../LiveComments/ChatFakes.hpp"
#include "Support/Eventually.hpp"
#include "KorvessaCore/Remote/RemoteHub.hpp"
#include "Platform/Keychain.hpp"
#include "Support/FfProbe.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sstream>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// Two scenes; "scene.go" switches between them, as the studio's command layer would. A meter
// and the program's picture besides.
class Studio final : public RemoteHub::Studio {
public:
    // What the program shows: a gradient, nothing, or a picture that changes every time.
    enum class Pictures { gradient, none, counting };
    // Atomic because the test sets it on its own thread while previewSurface reads it on the
    // preview streams' queue.
    std::atomic<Pictures> pictures {Pictures::gradient};
    // Neither this nor went has a lock: state(), command() and the test's own checks have to run
    // on one thread, which here is the one that drains the main queue.
    std::string active = "s1";
    std::vector<std::string> went;

    // Built afresh on each call, so a scene switch shows in the next state: after "scene.go" to
    // s2, s1 carries false and s2 true.
    RemoteState state() override {
        RemoteState s;
        s.studio = "Test Studio";
        for (const char* id : {"s1", "s2"}) s.scenes.push_back({id, id, active == id, {{0, 0, 1, 1, "camera", "Cam"}}, {}});
        return s;
    }
    // Takes nothing but "scene.go" to s1 or s2. went records just the accepted switches, in order,
    // so a command that ran twice would show there as an extra entry. The reply carries the
    // command's id, by which the phone tells its replies apart.
    RemoteReply command(const RemoteCommand& c) override {
        if (c.op == RemoteOp::sceneGo && c.scene && (*c.scene == "s1" || *c.scene == "s2")) {
            active = *c.scene;
            went.push_back(*c.scene);
            return {c.id, true, std::nullopt, {}};
        }
        return {c.id, false, "No such scene", {}};
    }
    std::map<std::string, float> meters() override { return {{"master", 0.5f}}; }
    std::optional<std::string> icons() override { return std::nullopt; }
    // On the preview streams' queue.
    PixelBuffer previewSurface() override {
        switch (pictures.load()) {
        case Pictures::none: return PixelBuffer();
        case Pictures::counting: {
            // Every byte of the picture gets the same value, one higher than last time: 1, 2 and
            // so on to 199, then 0. Two pictures in a row therefore differ, unlike the gradient,
            // which is the same on each call.
            auto picture = PixelBuffer::create(320, 180, PixelFormat::bgra);
            std::memset(picture.plane(0).data(), ++counted % 200, picture.plane(0).size());
            return picture;
        }
        case Pictures::gradient: break;
        }
        auto picture = PixelBuffer::create(320, 180, PixelFormat::bgra);
        // Row y is filled with the byte y, 0 to 179, which fits a byte without wrapping. The row
        // start comes from bytesPerRow, since a row may be padded beyond the 320 * 4 = 1280 bytes
        // of pixels.
        for (int y = 0; y < 180; ++y) std::memset(picture.plane(0).data() + y * picture.bytesPerRow(0), y, 320 * 4);
        return picture;
    }
    PixelBuffer verticalSurface() override { return PixelBuffer(); }
    std::vector<SceneThumbJob> sceneThumbs() override { return {}; }

private:
    std::atomic<int> counted {0};
};

// A running relay with the directory that holds its certificates, port file and log. It has to
// outlive the hub or link that talks to it, since fake owns the process.
struct Relay {
    std::filesystem::path dir;
    // The server certificate comes from ca. other is a second authority that did not sign it, for
    // the test in which the link must refuse the relay.
    std::optional<test::TestCA> ca, other;
    std::unique_ptr<test::Fake> fake;
    // Read from disk on each call, because the relay is another process and appends while the test
    // runs. A check on a new line has to wait for it rather than read once.
    std::string log() const { return test::readAll(dir / "relay.log"); }
};

// Gives nothing when an authority cannot be made or the relay does not start, so callers assert on
// the result before using it. The port is not fixed in advance: it is learned through the "port"
// file, whose path goes both to the script and to Fake::start.
std::optional<Relay> startRelay(const std::string& name) {
    Relay relay;
    relay.dir = test::makeTempDir(name);
    relay.ca = test::makeTestCA(relay.dir, "relay");
    relay.other = test::makeTestCA(relay.dir, "other");
    if (!relay.ca || !relay.other) return std::nullopt;
    relay.fake = test::Fake::start({(test::sourceDir() / "Tests/KorvessaCore/Remote/relay_fake.py").string(),
                                    relay.ca->serverCert.string(), relay.ca->serverKey.string(),
                                    (relay.dir / "port").string(), (relay.dir / "relay.log").string()},
                                   relay.dir / "port");
    if (!relay.fake) return std::nullopt;
    return relay;
}

// Makes a hub that trusts the test authority and keeps to loopback, without connecting it. Each
// test passes a keychain item name of its own, so tests do not share a pairing.
std::shared_ptr<RemoteHub> makeHub(const Relay& relay, const std::string& item) {
    RemoteHub::Endpoints endpoints;
    endpoints.pageHost = "127.0.0.1";
    endpoints.relayHost = "127.0.0.1:" + std::to_string(relay.fake->port);
    endpoints.relayCAFile = relay.ca->ca.string();
    endpoints.direct.localAddresses = {"127.0.0.1"};
    RemoteKeyStore keys;
    keys.keychainItem = item;
    // Has to come before make: a run that stopped early may have left its key under this item, and
    // the hub should not find it.
    Keychain::remove(item);
    return RemoteHub::make(endpoints, "Test Studio", keys);
}

// Waits by running the main queue's tasks, so what the hub posts there can make the condition
// true. Just sleeping on this thread would hold that work back until the limit. The link tests use
// waitFor instead, as their link works on a queue of its own.
bool drainUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
    return DispatchQueue::main().drainUntil(condition, limit);
}

bool havePeers() { return test::havePythonModule("websockets") && test::havePythonModule("cryptography"); }

} // namespace

TEST(RemoteRelay, APhoneDrivesTheStudioAndWhatItMustNotSendGetsNothing) {
    if (!havePeers()) GTEST_SKIP() << "python3-websockets or python3-cryptography is not installed";
    auto relay = startRelay("remote-relay");
    ASSERT_TRUE(relay);
    // Taken before the hub is made, so the startMs - 1000 handed to the phone below lies at least
    // a second before the hub's existence.
    const auto startMs = RemoteSeal::systemMillis();
    auto hub = makeHub(*relay, "korvessa.remote.relaytest");
    const auto studio = std::make_shared<Studio>();
    hub->setStudio(studio);
    std::vector<RemoteHub::Link> links;
    int mostPhones = 0;
    // onChange also fires when the link stays as it was, for instance when the phone count
    // changes. Only a link that differs from the last one noted is added, so links ends up as the
    // plain sequence of states, and mostPhones keeps the peak even after the phone has left.
    const Connection watching = hub->onChange.connect([&] {
        mostPhones = std::max(mostPhones, hub->phones());
        if (links.empty() || links.back() != hub->link()) links.push_back(hub->link());
    });
    hub->connect();
    hub->connect();  // one link only
    ASSERT_TRUE(drainUntil([&] { return hub->link() == RemoteHub::Link::ready; })) << relay->log();
    // The log is written by another process and may lag behind the hub's own ready, so it gets a
    // wait of its own before the exact comparison.
    ASSERT_TRUE(drainUntil([&] { return !relay->log().empty(); }));
    EXPECT_EQ(relay->log(), "host " + hub->pairing().room() + "\n");

    const auto phoneLog = relay->dir / "phone.log";
    ChildProcess::Options options;
    options.arguments = {"/usr/bin/python3", (test::sourceDir() / "Tests/KorvessaCore/Remote/phone.py").string(),
                         hub->pairingLink(), std::to_string(relay->fake->port), relay->ca->ca.string(),
                         std::to_string(startMs - 1000), phoneLog.string()};
    // The phone reports through phoneLog, so its output is not piped and nobody has to read a pipe
    // to keep it from filling up.
    options.pipeStdout = false;
    options.pipeStderr = false;
    auto phoneStarted = ChildProcess::spawn(options);
    ASSERT_TRUE(phoneStarted) << phoneStarted.error().detail;
    auto phone = std::move(*phoneStarted);
    auto said = [&] { return test::readAll(phoneLog); };
    ASSERT_TRUE(drainUntil([&] { return said().find("done\n") != std::string::npos; })) << said();

    const auto log = said();
    // Counts occurrences of a piece of text, not of whole lines. With "true\n" at its end a search
    // finds only the accepted reply.
    auto count = [&](const std::string& line) {
        std::size_t n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_GE(count("still jpeg\n"), 1u) << log;
    EXPECT_EQ(count("reply c1 true\n"), 1u) << log;
    EXPECT_EQ(count("reply c2 true\n"), 1u) << log;
    // These leave out the result and the line end, so a refusal would count as well as an
    // acceptance: the studio must not answer such commands at all.
    for (const char* ignored : {"reply stale", "reply forged", "reply early"}) EXPECT_EQ(count(ignored), 0u) << ignored << "\n" << log;
    EXPECT_LT(log.find("state s1\n"), log.find("state s2\n"));
    EXPECT_EQ(studio->went, (std::vector<std::string> {"s2", "s1"}));  // the replayed c1 did not run again
    // One real phone joined, and the count did not go above that at any change the hub announced.
    EXPECT_EQ(mostPhones, 1);

    // Another host takes the room: the relay closes ours with 4000 and the hub says so for good.
    ASSERT_TRUE(drainUntil([&] { return hub->link() == RemoteHub::Link::replaced; })) << relay->log();
    EXPECT_TRUE(drainUntil([&] { return relay->log().find("host closed 4000") != std::string::npos; })) << relay->log();
    EXPECT_EQ(hub->phones(), 0);
    hub->connect();  // a replaced hub stays so until it is disconnected
    EXPECT_EQ(hub->link(), RemoteHub::Link::replaced);
    EXPECT_EQ(links, (std::vector<RemoteHub::Link> {RemoteHub::Link::connecting, RemoteHub::Link::ready, RemoteHub::Link::replaced}));
    hub->disconnect();
    EXPECT_EQ(hub->link(), RemoteHub::Link::off);
    // The condition is never true, so this drains the main queue for the full 300 ms and gives a
    // status still under way the time to arrive.
    DispatchQueue::main().drainUntil([] { return false; }, 300ms);
    EXPECT_EQ(hub->link(), RemoteHub::Link::off);  // a late status of the old link changes nothing
    Keychain::remove("korvessa.remote.relaytest");
}

TEST(RemoteRelay, AForeignCertificateIsRefusedAndRetried) {
    if (!havePeers()) GTEST_SKIP() << "python3-websockets is not installed";
    auto relay = startRelay("remote-foreign");
    ASSERT_TRUE(relay);
    // No hub or pairing is involved here, so the room is just 32 equal characters.
    const auto url = "wss://127.0.0.1:" + std::to_string(relay->fake->port) + "/v1/room/" + std::string(32, 'a') + "?role=host";
    DispatchQueue queue("remote-test");
    // The link is told to trust the other authority while the relay shows a certificate signed by
    // ca, so the TLS handshake has to fail.
    auto link = RemoteLink::make(*RemoteLink::endpoint(url, relay->other->ca.string()), queue);
    // The callbacks append while the test thread polls, so each access to the two lists holds this
    // lock.
    std::mutex lock;
    std::vector<RemoteLink::Status> statuses;
    std::vector<double> waits;
    link->onStatus = [&](RemoteLink::Status s) {
        std::lock_guard guard(lock);
        statuses.push_back(s);
    };
    link->onRetry = [&](double wait) {
        std::lock_guard guard(lock);
        waits.push_back(wait);
    };
    link->open();
    // Two announced waits mean that two attempts have failed, which shows that a refused
    // certificate does not end the retries.
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard guard(lock);
        return waits.size() >= 2;
    }));
    link->close();
    // An empty task on the link's queue runs after what was queued before it, so callbacks already
    // under way have finished before the lists are read.
    queue.sync([] {});
    std::lock_guard guard(lock);
    // Only the first two are compared, since a further retry may slip in before close. They double
    // as in nextRetry: 1, then 2.
    EXPECT_EQ(std::vector<double>(waits.begin(), waits.begin() + 2), (std::vector<double> {1, 2}));
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), RemoteLink::Status::online), 0);
    EXPECT_EQ(statuses.front(), RemoteLink::Status::connecting);
    EXPECT_EQ(relay->log(), "");  // never reached the room
}

namespace {

// The link's ping clock stepped by hand: it keeps what the link asked for and the tick to fire.
struct SteppedClock final : RemoteLink::PingClock {
    // Held by shared_ptr because the link takes ownership of the clock itself; the test keeps this
    // part to fire ticks and read starts after handing the clock over.
    struct Shared {
        std::mutex lock;
        // One entry for each start, with the first delay and the period asked for. Its size tells
        // how many times the link began pinging.
        std::vector<std::pair<Duration, Duration>> starts;
        DispatchQueue::Task tick;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    void start(Duration first, Duration every, DispatchQueue::Task tick) override {
        std::lock_guard guard(shared->lock);
        shared->starts.emplace_back(first, every);
        shared->tick = std::move(tick);
    }
    void stop() override {
        std::lock_guard guard(shared->lock);
        // Stepping a stopped clock then finds no task and does nothing, so a tick cannot reach a
        // connection that has already ended.
        shared->tick = nullptr;
    }
};

} // namespace

TEST(RemoteRelay, PingsKeepTheLinkAndVideoInFlightIsBounded) {
    if (!havePeers()) GTEST_SKIP() << "python3-websockets is not installed";
    auto relay = startRelay("remote-ping");
    ASSERT_TRUE(relay);
    const auto url = "wss://127.0.0.1:" + std::to_string(relay->fake->port) + "/v1/room/" + std::string(32, 'b') + "?role=host";
    DispatchQueue queue("remote-ping-test");
    auto stepped = std::make_unique<SteppedClock>();
    // Taken before stepped is moved into the link; afterwards the test has no other way to the
    // clock.
    auto clock = stepped->shared;
    auto link = RemoteLink::make(*RemoteLink::endpoint(url, relay->ca->ca.string()), queue, std::move(stepped));
    std::mutex lock;
    std::vector<RemoteLink::Status> statuses;
    std::vector<double> waits;
    link->onStatus = [&](RemoteLink::Status s) {
        std::lock_guard guard(lock);
        statuses.push_back(s);
    };
    link->onRetry = [&](double wait) {
        std::lock_guard guard(lock);
        waits.push_back(wait);
    };
    // Counts how often the link came online, not whether it is online now. A value of 2 therefore
    // means it dropped and returned.
    auto onlineCount = [&] {
        std::lock_guard guard(lock);
        return std::count(statuses.begin(), statuses.end(), RemoteLink::Status::online);
    };
    // Runs work on the link's queue and hands back its result, so the link is touched there and
    // not on the test thread. The result type must be default constructible, as it is created
    // before the work runs.
    auto onQueue = [&](auto work) {
        decltype(work()) result {};
        queue.sync([&] { result = work(); });
        return result;
    };
    // Fires the clock's tick on the link's queue; true when a ping then waits for its pong.
    auto tick = [&] {
        return onQueue([&] {
            DispatchQueue::Task t;
            {
                std::lock_guard guard(clock->lock);
                // The task is copied and the lock released before it is called. A tick that drops
                // the link may lead to stop(), which takes the same mutex, and a std::mutex locked
                // twice by one thread would hang.
                t = clock->tick;
            }
            // False also when the clock has no task, so a false result alone does not tell a
            // stopped clock from a ping that is not outstanding.
            if (!t) return false;
            t();
            return link->awaitingPong();
        });
    };
    link->open();
    ASSERT_TRUE(test::waitFor([&] { return onlineCount() == 1; })) << relay->log();
    {
        std::lock_guard guard(clock->lock);
        const std::pair<RemoteLink::PingClock::Duration, RemoteLink::PingClock::Duration> twenty {20s, 20s};
        EXPECT_EQ(clock->starts, (std::vector {twenty}));  // first after 20 s, then every 20 s
    }

    // Answered pings keep the link.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(tick());
        // The pong has to be in before the next tick, because a tick that finds the last ping
        // unanswered drops the link.
        ASSERT_TRUE(test::waitFor([&] { return !onQueue([&] { return link->awaitingPong(); }); }));
    }

    // Six video frames in flight at most; a written one makes room for the next.
    const std::string small(64 << 10, 'v');
    // sendVideo's result is added as 0 or 1. Seven tries in one task give 1+1+1+1+1+1+0 = 6, the
    // refused seventh being the proof of the bound.
    EXPECT_EQ(onQueue([&] {
                  int taken = 0;
                  for (int i = 0; i < 7; ++i) taken += link->sendVideo(small);
                  return taken;
              }),
              RemoteLink::maxVideosInFlight);
    ASSERT_TRUE(test::waitFor([&] { return onQueue([&] { return link->videosInFlight(); }) < RemoteLink::maxVideosInFlight; }));
    EXPECT_TRUE(onQueue([&] { return link->sendVideo(small); }));
    // Emptied completely so that the next stage starts with all six places free.
    ASSERT_TRUE(test::waitFor([&] { return onQueue([&] { return link->videosInFlight(); }) == 0; }));

    // The relay stops reading: frames stay in flight and a ping goes unanswered for a whole period,
    // so the link drops, comes back after 1 s and starts with nothing in flight.
    relay->fake->process->signal(SIGUSR1);
    // A signal is handled some time after it is sent. Frames sent before the relay has really
    // paused could still be read and would free their places.
    ASSERT_TRUE(test::waitFor([&] { return relay->log().find("hosts paused") != std::string::npos; }));
    // 3 MiB each, 18 MiB for six: far more than the 64 KiB frames above, so that they do not
    // simply disappear into socket buffers while the relay is not reading.
    const std::string big(3 << 20, 'v');
    EXPECT_EQ(onQueue([&] {
                  int taken = 0;
                  for (int i = 0; i < RemoteLink::maxVideosInFlight; ++i) taken += link->sendVideo(big);
                  return taken;
              }),
              RemoteLink::maxVideosInFlight);
    // The first tick sends a ping that gets no pong, so it reports one outstanding. The second
    // finds it still outstanding and drops the link, after which nothing is awaited.
    EXPECT_TRUE(tick());
    EXPECT_FALSE(tick());  // unanswered: dropped
    ASSERT_TRUE(test::waitFor([&] { return onlineCount() == 2; })) << relay->log();
    // All six are taken again. Had the big frames of the dropped connection still been counted,
    // there would be no room and the sum would be 0.
    EXPECT_EQ(onQueue([&] {
                  int taken = 0;
                  for (int i = 0; i < RemoteLink::maxVideosInFlight; ++i) taken += link->sendVideo(small);
                  return taken;
              }),
              RemoteLink::maxVideosInFlight);
    link->close();
    queue.sync([] {});
    std::lock_guard guard(lock);
    using S = RemoteLink::Status;
    // One drop and one return, then the last offline from close().
    EXPECT_EQ(statuses, (std::vector {S::connecting, S::online, S::offline, S::connecting, S::online, S::offline}));
    // Only the drop led to a wait. It is 1, the first step of the backoff, and closing on purpose
    // adds none.
    EXPECT_EQ(waits, (std::vector<double> {1}));
    std::lock_guard clockGuard(clock->lock);
    // Pinging starts anew with each connection, so two times online make two starts.
    EXPECT_EQ(clock->starts.size(), 2u);
}

namespace {

// A phone of the rtc adapter: relay socket, seal, and a peer connection that offers a channel.
struct RtcPhone : rtc::PeerObserver, rtc::DataChannelObserver {
    RtcPhone(const RemotePairing& pairing) : seal(pairing) {}
    // One seal serves both paths: frames to and from the relay and the data channel all go through
    // it.
    RemoteSeal seal;
    WebSocketClient socket;
    std::shared_ptr<rtc::PeerConnection> pc;
    std::shared_ptr<rtc::DataChannel> channel;
    // Guards the flags and lists below, which the socket's callbacks, the peer connection's
    // callbacks and the test thread share. note() takes it, so no caller may hold it when calling
    // note().
    std::mutex lock;
    // offered lets own candidates go out directly, answered lets the studio's be applied directly,
    // and open tells that the phone's end of the channel is usable.
    bool offered = false, answered = false, open = false;
    std::vector<RemoteSignal> ownCandidates;
    std::vector<rtc::Candidate> studioCandidates;
    std::vector<std::string> heard;  // "<path> <kind> <detail>"
    std::vector<std::string> videos;  // the path of each preview picture
    bool firstNotKey = false;

    // Does not take the lock, because offer() and onLocalCandidate() call it while holding it.
    void sendSignal(const RemoteSignal& s) { socket.sendBinary(seal.seal(RemoteMessage::ofSignal(s)).frame); }
    void onLocalCandidate(const rtc::Candidate& c) override {
        RemoteSignal s {"p1", "candidate", std::nullopt, c.candidate, c.mid};
        std::lock_guard guard(lock);
        // A candidate found before the offer went out is kept, as the studio has no connection to
        // add it to yet. offer() sends the kept ones afterwards.
        if (!offered) return ownCandidates.push_back(s);
        sendSignal(s);
    }
    void offer() {
        // Gathering may begin here, so candidates can arrive on another thread before the offer is
        // sent. The lock is taken only after this call, since onLocalCandidate needs it too.
        pc->setLocalDescription();
        // Held over the offer, the flag and the kept candidates together. A candidate arriving
        // meanwhile waits in onLocalCandidate, so none overtakes the offer and none is left behind
        // in ownCandidates.
        std::lock_guard guard(lock);
        sendSignal({"p1", "offer", pc->localDescription()->sdp, std::nullopt, std::nullopt});
        offered = true;
        for (const auto& s : ownCandidates) sendSignal(s);
    }
    // Writes down what arrived and by which path. A reply to c3 over the channel becomes "direct
    // reply c3", a state over the socket "relay state". Video goes to its own list, and other
    // kinds are dropped.
    void note(const std::string& path, const RemoteMessage& m) {
        std::string detail;
        if (m.kind == RemoteKind::reply) {
            detail = "reply " + m.reply->id;
        } else if (m.kind == RemoteKind::state) {
            detail = "state";
        } else if (m.kind == RemoteKind::video) {
            const auto video = RemoteVideo::fromBody({reinterpret_cast<const std::uint8_t*>(m.bytes.data()), m.bytes.size()});
            std::lock_guard guard(lock);
            // Checked before the push, while videos is still empty, so only the very first picture
            // can set the flag.
            if (video && videos.empty() && !video->keyframe) firstNotKey = true;
            videos.push_back(path);
            return;
        } else {
            return;
        }
        std::lock_guard guard(lock);
        heard.push_back(path + " " + detail);
    }
    // Takes one sealed frame from the relay. What does not open is dropped, signals drive the peer
    // connection, and the rest goes to note().
    void fromRelay(const std::string& frame) {
        auto opened = seal.open(frame, true);
        if (!opened.message) return;
        if (opened.message->kind != RemoteKind::signal) return note("relay", *opened.message);
        const auto& s = *opened.message->signal;
        // Filled under the lock and applied after it is released, so the peer connection is not
        // called with the lock held.
        std::vector<rtc::Candidate> ready;
        if (s.type == "answer" && s.sdp) {
            pc->setRemoteDescription({rtc::Description::Type::Answer, *s.sdp});
            std::lock_guard guard(lock);
            // Set only once the remote description is in place. From then on a candidate goes
            // straight to ready, and those that came earlier are swapped over in the same step.
            answered = true;
            ready.swap(studioCandidates);
        } else if (s.type == "candidate" && s.candidate) {
            std::lock_guard guard(lock);
            // Candidates that come before the answer wait for it.
            (answered ? ready : studioCandidates).push_back({*s.candidate, s.mid.value_or("0")});
        }
        for (const auto& c : ready) pc->addRemoteCandidate(c);
    }
    void onOpen() override {
        std::lock_guard guard(lock);
        open = true;
    }
    void onMessage(const std::uint8_t* data, std::size_t size, bool binary) override {
        if (!binary) return;
        auto opened = seal.open(std::string(reinterpret_cast<const char*>(data), size), true);
        if (opened.message) note("direct", *opened.message);
    }
    // Compares whole lines, so the path counts: "relay reply c3" does not match "direct reply c3".
    bool heardLine(const std::string& line) {
        std::lock_guard guard(lock);
        return std::find(heard.begin(), heard.end(), line) != heard.end();
    }
    void command(const std::string& id, const std::string& scene, bool direct) {
        send(*RemoteCommand::fromJSON({{"id", id}, {"op", "scene.go"}, {"scene", scene}}), direct);
    }
    // The sealed frame is made the same way for both paths. The direct one needs the channel to
    // exist and be open, so tests wait for open first.
    void send(const RemoteCommand& command, bool direct) {
        const auto frame = seal.seal(RemoteMessage::ofCommand(command)).frame;
        if (direct) channel->send(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
        else socket.sendBinary(frame);
    }
};

} // namespace

TEST(RemoteDirect, APhoneOnADirectLinkIsAnsweredThereAndGetsTheStateThere) {
    if (!havePeers()) GTEST_SKIP() << "python3-websockets is not installed";
    auto relay = startRelay("remote-direct");
    ASSERT_TRUE(relay);
    auto hub = makeHub(*relay, "korvessa.remote.directtest");
    const auto studio = std::make_shared<Studio>();
    hub->setStudio(studio);
    // Keeps previewSurface empty while replies and states are checked; the video part below
    // switches to changing pictures.
    studio->pictures = Studio::Pictures::none;
    hub->connect();
    ASSERT_TRUE(drainUntil([&] { return hub->link() == RemoteHub::Link::ready; }));

    // Built from the hub's own pairing, so each side can open what the other seals.
    auto phone = std::make_shared<RtcPhone>(hub->pairing());
    std::atomic<bool> joined = false;
    phone->socket.onOpen = [&] { joined = true; };
    // The socket is the phone's own: holding the phone from it would keep both, and the socket's
    // thread, past the test.
    phone->socket.onFrame = [p = phone.get()](std::string frame, bool binary) {
        if (binary) p->fromRelay(frame);
    };
    WebSocketClient::Endpoint endpoint;
    endpoint.tls = true;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(relay->fake->port);
    endpoint.target = "/v1/room/" + hub->pairing().room() + "?role=phone";
    endpoint.extraCAFile = relay->ca->ca.string();
    phone->socket.open(endpoint);
    ASSERT_TRUE(drainUntil([&] { return joined && hub->phones() == 1; }));
    ASSERT_TRUE(drainUntil([&] { return phone->heardLine("relay state"); }));

    rtc::Configuration config;
    config.localAddresses = {"127.0.0.1"};
    // Leaves the moment of the offer to offer(), which has to order it before the candidates.
    config.disableAutoNegotiation = true;
    phone->pc = std::make_shared<rtc::PeerConnection>(config, phone, nullptr);
    // Has to precede offer(): the channel is what puts a data section into the offered
    // description.
    phone->channel = phone->pc->createDataChannel("remote", phone);
    phone->offer();
    // The two ends learn of the open channel separately. The hub's set tells that it can answer
    // directly, and the phone's own flag that it may send.
    ASSERT_TRUE(drainUntil([&] { return hub->directOpen().contains("p1"); }));
    ASSERT_TRUE(drainUntil([&] {
        std::lock_guard guard(phone->lock);
        return phone->open;
    }));

    // A command over the channel is answered over it; with every counted phone reachable
    // directly, the state goes there too. The same command over the relay is answered there.
    phone->command("c3", "s2", true);
    ASSERT_TRUE(drainUntil([&] { return phone->heardLine("direct reply c3") && phone->heardLine("direct state"); }));
    phone->command("c4", "s1", false);
    ASSERT_TRUE(drainUntil([&] { return phone->heardLine("relay reply c4"); }));
    // Looked at only after the reply to c4 has come, which was asked for later, so a stray second
    // reply to c3 has had time to show up.
    EXPECT_FALSE(phone->heardLine("relay reply c3"));
    EXPECT_FALSE(phone->heardLine("direct reply c4"));
    EXPECT_EQ(studio->went, (std::vector<std::string> {"s2", "s1"}));

    // Preview video asked for over the channel comes over it, opening on a key picture; the
    // stream stops with the subscription.
    studio->pictures = Studio::Pictures::counting;
    phone->send(*RemoteCommand::fromJSON({{"id", "w1"}, {"op", "watch"}}), true);
    ASSERT_TRUE(drainUntil([&] {
        std::lock_guard guard(phone->lock);
        return phone->videos.size() >= 3;
    }));
    EXPECT_TRUE(hub->watchesHorizontal());
    {
        std::lock_guard guard(phone->lock);
        EXPECT_FALSE(phone->firstNotKey);
        EXPECT_EQ(std::count(phone->videos.begin(), phone->videos.end(), "relay"), 0);
    }
    phone->send(*RemoteCommand::fromJSON({{"id", "w2"}, {"op", "watch"}, {"on", false}}), true);
    ASSERT_TRUE(drainUntil([&] { return !hub->watchesHorizontal(); }));

    // The phone closes its channel: the hub drops it from the open set.
    phone->channel->close();
    ASSERT_TRUE(drainUntil([&] { return hub->directOpen().empty(); }));
    phone->pc->close();
    hub->disconnect();
    // The socket's callbacks refer to joined and to the phone, so it is closed while both still
    // exist.
    phone->socket.close();
    (void)test::eventually([] { return rtc::PendingTeardowns() == 0; }, 30s, test::Waiting {50ms});
    Keychain::remove("korvessa.remote.directtest");
}

// Offers the studio must not take, and the limit of eight phones: a ninth new phone gets no
// answer, while a known phone may offer again.
TEST(RemoteDirect, BadOffersAndANinthPhoneGetNoConnection) {
    std::mutex lock;
    // Answers sent, by peer. A missing key means that this phone got none.
    std::map<std::string, int> answers;
    DirectLinks::Hooks hooks;
    hooks.onSignal = [&](const RemoteSignal& s) {
        std::lock_guard guard(lock);
        if (s.type == "answer") ++answers[s.peer];
    };
    rtc::Configuration config;
    config.localAddresses = {"127.0.0.1"};
    auto links = DirectLinks::make(hooks, config);

    // An observer that ignores every event. Only the description is wanted from this connection,
    // which is never actually joined to the studio's side.
    struct Quiet : rtc::PeerObserver {};
    auto quiet = std::make_shared<Quiet>();
    rtc::Configuration offering = config;
    offering.disableAutoNegotiation = true;
    auto phone = std::make_shared<rtc::PeerConnection>(offering, quiet, nullptr);
    phone->createDataChannel("remote", {});
    phone->setLocalDescription();
    // One real offer stands in for all nine phones, as the test counts connections and answers and
    // needs no channel to open.
    const std::string sdp = phone->localDescription()->sdp;

    // Rows that carry the real description fail on something else, such as a peer id of 65
    // characters or an answer where an offer is expected.
    const RemoteSignal ignored[] = {
        {"p1", "offer", std::string(), std::nullopt, std::nullopt},
        {"p1", "offer", std::nullopt, std::nullopt, std::nullopt},
        {std::string(65, 'p'), "offer", sdp, std::nullopt, std::nullopt},
        {"", "offer", sdp, std::nullopt, std::nullopt},
        {"p1", "answer", sdp, std::nullopt, std::nullopt},
        {"p1", "candidate", std::nullopt, "candidate:1 1 UDP 1 127.0.0.1 9 typ host", std::nullopt},  // no connection yet
    };
    for (const auto& s : ignored) links->signal(s);
    EXPECT_EQ(links->connectionCount(), 0u);

    // p1 to p8 fill the limit, and p9 comes when it is already reached.
    for (int i = 1; i <= 9; ++i) links->signal({"p" + std::to_string(i), "offer", sdp, std::nullopt, std::nullopt});
    EXPECT_EQ(links->connectionCount(), 8u);
    // p1 is already known, so its new offer is answered, making two answers, while the number of
    // connections stays at 8.
    links->signal({"p1", "offer", sdp, std::nullopt, std::nullopt});
    EXPECT_EQ(links->connectionCount(), 8u);
    {
        std::lock_guard guard(lock);
        // count is used instead of the index operator, which would itself add an entry for p9.
        EXPECT_EQ(answers.count("p9"), 0u);
        EXPECT_EQ(answers["p1"], 2);
        EXPECT_EQ(answers["p8"], 1);
    }
    // send reports failure both for a phone that has a connection but no open channel and for one
    // without any connection.
    EXPECT_FALSE(links->send("p1", "not open yet"));
    EXPECT_FALSE(links->send("p9", "never connected"));
    // Gives up the studio's connections before the wait below, which is for teardowns to finish.
    links.reset();
    phone->close();
    (void)test::eventually([] { return rtc::PendingTeardowns() == 0; }, 30s, test::Waiting {50ms});
}

namespace {

// A network namespace of its own with one veth pair (10.79.0.1 on "kvstudio0", 10.79.0.2 on
// "kvphone0"), which the calling thread joins until it goes: what that thread starts (the relay,
// the hub's threads, the phone) shares it. aiortc gathers no candidates on 127.0.0.1.
class PrivateNetwork {
public:
    PrivateNetwork() {
        static std::atomic<int> counter {0};
        // Process id and counter keep names apart between parallel runs and between objects in one
        // process, as in "korvessa-phone-4711-0".
        const std::string ns = "korvessa-phone-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        if (!ip({"netns", "add", ns})) return;
        // Set only after the namespace has been created, so the destructor does not try to delete
        // one that was not made here.
        name_ = ns;
        // Stops at the first command that fails and leaves its message in error_. Loopback has to
        // be brought up as well: it is down in a new namespace, and the relay is reached on
        // 127.0.0.1.
        if (!ip({"-n", ns, "link", "set", "lo", "up"}) || !ip({"-n", ns, "link", "add", "kvstudio0", "type", "veth", "peer", "name", "kvphone0"}) ||
            !ip({"-n", ns, "addr", "add", "10.79.0.1/24", "dev", "kvstudio0"}) || !ip({"-n", ns, "addr", "add", "10.79.0.2/24", "dev", "kvphone0"}) ||
            !ip({"-n", ns, "link", "set", "kvstudio0", "up"}) || !ip({"-n", ns, "link", "set", "kvphone0", "up"}))
            return;
        const int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        // Opened before the switch, as afterwards this path would lead to the new namespace. It is
        // the calling thread's entry, since setns moves that thread alone.
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        joined_ = target >= 0 && original_ >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        // The thread's membership keeps the namespace alive, so the descriptor is no longer
        // needed.
        if (target >= 0) ::close(target);
        if (!joined_) error_ = "could not enter the network namespace";
    }
    ~PrivateNetwork() {
        // The thread goes back first and the name is deleted after that. This has to run on the
        // thread that constructed the object, because it is that thread's namespace that is
        // restored.
        if (joined_) ::setns(original_, CLONE_NEWNET);
        if (original_ >= 0) ::close(original_);
        if (!name_.empty()) ip({"netns", "delete", name_});
    }
    bool joined() const { return joined_; }
    const std::string& error() const { return error_; }

private:
    // Runs one ip command and keeps its error output in error_, where the test looks for a missing
    // permission. After the insertion arguments[1] is the first word passed in, so a failed "netns
    // add" reads "ip netns failed: ...".
    bool ip(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "ip");
        const auto result = ChildProcess::run(arguments);
        if (result && result->status == 0) return true;
        error_ = "ip " + arguments[1] + " failed: " + (result ? result->err : std::string("did not run"));
        return false;
    }
    std::string name_, error_;
    int original_ = -1;
    bool joined_ = false;
};

// The format is named because these are raw streams without a container. -count_frames makes
// ffprobe read them through and fill in nb_read_frames. On failure the result is a null value, in
// which contains("streams") is false.
nlohmann::json probeFile(const std::filesystem::path& file, const char* format) {
    return test::ffprobe({"-f", format, "-i", file.string(), "-show_streams", "-count_frames"}).value_or(nlohmann::json {});
}

} // namespace

// A python3-aiortc phone in a network of its own: its offer and the studio's answer travel
// sealed over the relay, the data channel opens between the two, and the preview video it asks
// for there comes as H.264 and then HEVC bodies that ffprobe reads.
TEST(RemoteDirect, AnAiortcPhoneGetsH264AndHevcPreviewOnItsDataChannel) {
    if (!havePeers() || !test::havePythonModule("aiortc")) GTEST_SKIP() << "python3-aiortc is not installed";
    // Declared before the relay, hub and phone: threads and processes inherit the namespace of the
    // thread that starts them, and being first here it is also destroyed last.
    PrivateNetwork network;
    if (!network.joined()) {
        // Making a namespace needs privileges that a test machine may not grant, so that case is a
        // skip, while any other error is a failure.
        if (network.error().find("Operation not permitted") != std::string::npos) GTEST_SKIP() << network.error();
        FAIL() << network.error();
    }
    auto relay = startRelay("remote-aiortc");
    ASSERT_TRUE(relay);
    RemoteHub::Endpoints endpoints;
    endpoints.pageHost = "127.0.0.1";
    endpoints.relayHost = "127.0.0.1:" + std::to_string(relay->fake->port);
    endpoints.relayCAFile = relay->ca->ca.string();
    // The studio's end of the veth pair. Signalling stays on loopback, and only the direct link
    // uses this address.
    endpoints.direct.localAddresses = {"10.79.0.1"};
    RemoteKeyStore keys;
    keys.keychainItem = "korvessa.remote.aiortctest";
    Keychain::remove(keys.keychainItem);
    auto hub = RemoteHub::make(endpoints, "Test Studio", keys);
    const auto studio = std::make_shared<Studio>();
    hub->setStudio(studio);
    hub->connect();
    ASSERT_TRUE(drainUntil([&] { return hub->link() == RemoteHub::Link::ready; })) << relay->log();

    const auto phoneLog = relay->dir / "phone.log";
    ChildProcess::Options options;
    options.arguments = {"/usr/bin/python3", (test::sourceDir() / "Tests/KorvessaCore/Remote/aiortc_phone.py").string(),
                         hub->pairingLink(), std::to_string(relay->fake->port), relay->ca->ca.string(), relay->dir.string(),
                         phoneLog.string()};
    options.pipeStdout = false;
    options.pipeStderr = false;  // its traceback, if any, goes with the test's output
    auto phoneStarted = ChildProcess::spawn(options);
    ASSERT_TRUE(phoneStarted) << phoneStarted.error().detail;
    auto phone = std::move(*phoneStarted);
    auto said = [&] { return test::readAll(phoneLog); };
    // Also ends when the phone exits, so a crash does not cost the full 180 s. The result is not
    // used, because the log check that follows decides.
    drainUntil([&] { return said().find("done") != std::string::npos || !phone->isRunning(); }, 180s);
    ASSERT_NE(said().find("done"), std::string::npos) << said() << relay->log();
    EXPECT_NE(said().find("video h264 1 384x216"), std::string::npos) << said();
    EXPECT_NE(said().find("video hevc 1 960x540"), std::string::npos) << said();
    EXPECT_TRUE(hub->directOpen().contains("p1"));

    struct Case {
        const char* file;
        const char* format;
        const char* codec;
        int width, height;
    };
    // The phone was given relay->dir and leaves the received streams there, one file for each
    // codec.
    for (const Case& c : {Case {"preview.h264", "h264", "h264", 384, 216}, Case {"preview.hevc", "hevc", "hevc", 960, 540}}) {
        SCOPED_TRACE(c.file);
        const auto info = probeFile(relay->dir / c.file, c.format);
        ASSERT_TRUE(info.contains("streams")) << "ffprobe could not read it";
        const auto& stream = info["streams"][0];
        EXPECT_EQ(stream["codec_name"], c.codec);
        EXPECT_EQ(stream["width"], c.width);
        EXPECT_EQ(stream["height"], c.height);
        // ffprobe gives this count as a string in its JSON, hence the comparison with "20" rather
        // than a number.
        EXPECT_EQ(stream["nb_read_frames"], "20");
    }
    phone->stop();
    hub->disconnect();
    (void)test::eventually([] { return rtc::PendingTeardowns() == 0; }, 30s, test::Waiting {50ms});
    Keychain::remove(keys.keychainItem);
}
