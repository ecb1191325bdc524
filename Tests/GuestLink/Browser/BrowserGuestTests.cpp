// A browser as a guest in a private Janus room: headless Chromium runs Debian's janus.js with
// the WebRTC adapter and publishes its fake camera and tone as H.264 and Opus under a guest
// display; the host link lists it and decodes both, and the browser plays its return mix with
// next to nothing concealed. The other way, the page plays a guest link's H.264 camera feed
// and counts the pictures it decodes. And a guest on a path that loses, delays and reorders its
// packets stays on the show.

#include "GuestLink/JanusConfig.hpp"
#include "GuestLink/JanusTransport.hpp"
#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/Peer/Publisher.hpp"
#include "GuestLink/Peer/Subscriber.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/HttpsClient.hpp"
#include "Support/GuestServiceFixture.hpp"
#include "Support/LossyPath.hpp"
#include "Support/PrivateJanus.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

namespace korvessa {
namespace {

using test::Watch;

struct Studio : KVHostLinkDelegate {
    Watch watch;
    std::vector<KVLinkState> states;
    std::vector<std::vector<KVLinkGuest>> rosters;
    std::map<std::string, int> pictures;
    std::map<std::string, std::pair<int, int>> sizes;
    std::map<std::string, std::vector<float>> sound;

    void onState(KVLinkState state) override { watch.update([&] { states.push_back(state); }); }
    void onRoster(const std::vector<KVLinkGuest>& guests) override { watch.update([&] { rosters.push_back(guests); }); }
    void onGuestPicture(const std::string& guest, const PixelBuffer& picture) override {
        watch.update([&] {
            ++pictures[guest];
            sizes[guest] = {picture.width(), picture.height()};
        });
    }
    void onGuestAudio(const std::string& guest, const float* samples, std::int32_t frames) override {
        watch.update([&] { sound[guest].insert(sound[guest].end(), samples, samples + 2 * frames); });
    }
    std::string idOf(const std::string& name) const {
        if (rosters.empty())
            return "";
        for (const KVLinkGuest& guest : rosters.back())
            if (guest.name == name)
                return guest.identifier;
        return "";
    }
};

// What the page said: that it published, and its errors.
struct PageReports {
    Watch watch;
    bool published = false;
    int decoded = 0;  // pictures of the watched feed, with their last size
    std::pair<int, int> size;
    // Pictures decoded in each whole second of the page's clock, with the longest time without one.
    struct Decoded {
        std::chrono::steady_clock::time_point at;
        long second = 0, pictures = 0;
        double longest = 0;
    };
    std::vector<Decoded> decodedSeconds;
    // The return mix's receiver, as its statistics last said.
    struct Heard {
        long concealed = 0, total = 0, discarded = 0, received = 0, lost = 0, events = 0;
    } heard;
    // What its camera's sender last said: pictures, key frames, and key frame requests heard.
    long sentFrames = 0, sentKeys = 0, sentPlis = 0;
    std::vector<std::string> errors;
    std::string lines;  // every report, for failure messages

    // Any other console line, for failure messages.
    void note(const std::string& line) {
        watch.update([&] {
            if (lines.size() < 64 * 1024)
                lines += line + "\n";
        });
    }
    void take(const std::string& report) {
        watch.update([&] {
            lines += report + "\n";
            std::istringstream words(report);
            std::string kind;
            words >> kind;
            if (kind == "published")
                published = true;
            else if (kind == "decoded") {
                char x = 0;
                words >> decoded >> size.first >> x >> size.second;
            }
            else if (kind == "decodedsecond") {
                Decoded one{.at = std::chrono::steady_clock::now()};
                words >> one.second >> one.pictures >> one.longest;
                decodedSeconds.push_back(one);
            }
            else if (kind == "heard") {
                std::string name;
                words >> name >> heard.concealed >> name >> heard.total >> name >> heard.discarded >> name >> heard.received
                    >> name >> heard.lost >> name >> heard.events;
            }
            else if (kind == "sent") {
                std::string name;
                words >> name >> sentFrames >> name >> sentKeys >> name >> sentPlis;
            }
            else if (kind == "error")
                errors.push_back(report);
        });
    }
};

// Headless Chromium on the page, started from the calling thread (so in its network
// namespace); its console lines are read on a thread of the browser's own.
// The program at 30 pictures a second, and the studio's sound for the browser guest in the audio
// desk's 10 ms blocks, at the pace of real time, for as long as it lives.
template <class Listener>
struct OnAir {
    OnAir(KVHostLink& host, Listener& studio)
        : program([&host, this, count = 0](double elapsed) mutable {
              for (; count < elapsed * 30; ++count)
                  host.submitProgram(picture, MediaTime::fromSeconds(elapsed, 90000));
          }),
          mixer([&host, &studio, sample = std::int64_t{0}, block = std::vector<float>()](double elapsed) mutable {
              std::string id;
              {
                  std::lock_guard lock(studio.watch.mutex);
                  id = studio.idOf("Browser");
              }
              for (; sample < elapsed * 48000; sample += 480) {
                  test::toneBlock(block, 660, sample);
                  if (!id.empty())
                      host.submitReturnAudio(block.data(), 480, id);
              }
          }) {}
    PixelBuffer picture = [] {
        PixelBuffer p = PixelBuffer::create(640, 360, PixelFormat::bgra);
        std::fill(p.plane(0).begin(), p.plane(0).end(), std::uint8_t{160});
        return p;
    }();
    test::Paced program;
    test::Paced mixer;
};

class Browser {
public:
    // `networkNamespace`: run it there (through `ip netns exec`) rather than in the caller's.
    Browser(const std::string& url, PageReports& reports, const std::string& networkNamespace = {}) {
        profile_ = test::makeTempDir("browser-guest");
        ChildProcess::Options options;
        options.arguments = {"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                             "--autoplay-policy=no-user-gesture-required",
                             // Host candidates as addresses: the gateway resolves no mDNS names.
                             "--disable-features=WebRtcHideLocalIpsWithMdns",
                             "--enable-logging=stderr", "--v=0", "--user-data-dir=" + profile_.string(), url};
        if (!networkNamespace.empty())
            options.arguments.insert(options.arguments.begin(), {"ip", "netns", "exec", networkNamespace});
        options.pipeStdout = false;
        options.newProcessGroup = true;
        if (auto started = ChildProcess::spawn(options)) child_ = std::move(*started);
        else error_ = started.error().detail;
        if (!child_)
            return;
        reader_ = std::thread([this, &reports, fd = child_->stderrFd()] {
            std::string pending;
            char buffer[4096];
            while (!done_) {
                pollfd ready{fd, POLLIN, 0};
                if (::poll(&ready, 1, 200) <= 0)
                    continue;
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                pending.append(buffer, std::size_t(got));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                    const std::string line = pending.substr(0, end);
                    const std::size_t at = line.find("\"KVPAGE ");
                    const std::size_t close = line.find("\", source:");
                    if (at != std::string::npos && close != std::string::npos && close > at)
                        reports.take(line.substr(at + 8, close - at - 8));
                    else if (line.find(":CONSOLE") != std::string::npos)
                        reports.note(line);
                }
            }
        });
    }
    ~Browser() {
        if (child_)
            child_->stop();
        done_ = true;
        if (reader_.joinable())
            reader_.join();
    }
    bool running() const { return child_ != nullptr; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path profile_;
    std::unique_ptr<ChildProcess> child_;
    std::string error_;
    std::atomic<bool> done_{false};
    std::thread reader_;
};

// Starts the gateway in its own network namespace; the test goes on only while it runs
// (skipped where there is no browser or the machine allows no namespaces).
void startGateway(test::PrivateJanus& gateway) {
    if (!test::haveProgram("chromium"))
        GTEST_SKIP() << "no chromium";
    if (gateway.start())
        return;
    if (gateway.namespacesRefused())
        GTEST_SKIP() << "this machine allows no network namespaces: " << gateway.error();
    FAIL() << gateway.error();
}

TEST(BrowserGuest, JanusJsPublishesItsCameraAndToneToTheHost) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    startGateway(gateway);
    if (!gateway.running())
        return;
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto studio = std::make_shared<Studio>();
    auto host = KVHostLink::create(room);
    host->setDelegate(studio);
    host->start();
    ASSERT_TRUE(studio->watch.waitFor([&] { return !studio->states.empty(); })) << gateway.log();
    ASSERT_EQ(studio->states.front(), KVLinkState::Live) << gateway.log();

    PageReports page;
    const std::string url = "file://" + (test::sourceDir() / "Tests/GuestLink/Browser/browser-guest.html").string()
                            + "?ws=" + gateway.wsURL() + "&room=1234";
    Browser browser(url, page);
    ASSERT_TRUE(browser.running()) << browser.error();

    ASSERT_TRUE(studio->watch.waitFor([&] { return !studio->idOf("Browser").empty(); }, std::chrono::seconds(90)))
        << page.lines << gateway.log();
    std::string browserId;
    {
        std::lock_guard lock(studio->watch.mutex);
        browserId = studio->idOf("Browser");
        EXPECT_EQ(studio->rosters.back().front().tag, "browser");
    }
    EXPECT_TRUE(studio->watch.waitFor([&] { return studio->pictures[browserId] >= 60 && studio->sound[browserId].size() >= 2 * 3 * 48000; },
                                      std::chrono::seconds(120)))
        << page.lines << gateway.log();
    {
        std::lock_guard lock(studio->watch.mutex);
        const auto [width, height] = studio->sizes[browserId];
        // The fake camera is 4:3; the browser may send it smaller while its estimate grows.
        EXPECT_GT(width, 0);
        EXPECT_EQ(width * 3, height * 4) << width << "x" << height;
        // The fake microphone beeps: there is sound in what the host decoded.
        const std::vector<float>& sound = studio->sound[browserId];
        EXPECT_GT(test::loudest(sound, sound.size() / 2), 0.05f);
    }
    std::lock_guard lock(page.watch.mutex);
    EXPECT_TRUE(page.published) << page.lines;
    EXPECT_TRUE(page.errors.empty()) << page.lines;
}

// The host's requests for a key frame reach a browser guest one after another, though nothing
// is lost beside them: in the browser's offer the sound comes first, and a compound of feedback
// that named no stream was taken for the sound's.
TEST(BrowserGuest, EveryKeyFrameRequestOfTheHostReachesTheBrowser) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    startGateway(gateway);
    if (!gateway.running())
        return;
    janus::Config config;
    config.ws = gateway.wsURL();
    config.room = "1234";
    auto session = janus::Session::create(janus::MakeWebSocketTransport(), config);
    std::promise<std::string> connected;
    session->connect([&](const std::string& error) { connected.set_value(error); });
    auto connecting = connected.get_future();
    ASSERT_EQ(connecting.wait_for(std::chrono::seconds(30)), std::future_status::ready) << gateway.log();
    ASSERT_EQ(connecting.get(), "") << gateway.log();

    struct Room : janus::PublisherListener {
        Watch watch;
        std::string browser;
        void onPublishers(const std::vector<janus::Feed>& feeds) override {
            for (const auto& feed : feeds)
                if (feed.display.rfind("Browser", 0) == 0)
                    watch.update([&] { browser = feed.id; });
        }
    };
    auto room = std::make_shared<Room>();
    auto listener = janus::Publisher::create(session);
    listener->start({.display = "listener"}, room, [](const std::string&) {});

    PageReports page;
    const std::string url = "file://" + (test::sourceDir() / "Tests/GuestLink/Browser/browser-guest.html").string()
                            + "?ws=" + gateway.wsURL() + "&room=1234";
    Browser browser(url, page);
    ASSERT_TRUE(browser.running()) << browser.error();
    ASSERT_TRUE(room->watch.waitFor([&] { return !room->browser.empty(); }, std::chrono::seconds(90))) << page.lines << gateway.log();

    struct Pictures : janus::SubscriberListener {
        Watch watch;
        int units = 0;
        void onVideo(const std::uint8_t*, std::size_t, std::uint32_t, janus::VideoCodec) override {
            watch.update([&] { ++units; });
        }
    };
    auto pictures = std::make_shared<Pictures>();
    auto subscriber = janus::Subscriber::create(session);
    subscriber->start(room->browser, pictures, [](const std::string&) {});
    ASSERT_TRUE(pictures->watch.waitFor([&] { return pictures->units >= 90; }, std::chrono::seconds(60))) << page.lines << gateway.log();

    // A second and a half apart: more than the gateway's one second between two requests.
    for (int ask = 1; ask <= 4; ++ask) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        long before = 0;
        {
            std::lock_guard lock(page.watch.mutex);
            before = page.sentPlis;
        }
        subscriber->requestKeyframe();
        EXPECT_TRUE(page.watch.waitFor([&] { return page.sentPlis > before; }, std::chrono::seconds(15)))
            << "request " << ask << " of 4 never reached the browser\n" << page.lines;
    }
    subscriber->stop();
    listener->stop();
    session->close();
    std::lock_guard lock(page.watch.mutex);
    EXPECT_TRUE(page.errors.empty()) << page.lines;
}

// The guest's own steps: a room opened at the room service, the guest joining through the
// service's join answer; the studio's sound goes back to it as the audio desk hands it over,
// and the program as the compositor finishes its pictures.
TEST(BrowserGuest, JanusJsPlaysItsReturnMixWhole) {
    if (!test::haveProgram("chromium"))
        GTEST_SKIP() << "no chromium";
    test::GuestServiceFixture service(4, /*privateNetwork=*/true);
    if (!service.ok()) {
        if (service.janus().namespacesRefused())
            GTEST_SKIP() << "this machine allows no network namespaces: " << service.error();
        FAIL() << service.error();
    }
    HttpsRequest open;
    open.method = "POST";
    open.url = service.hostBase() + "/rooms";
    open.headers = {{"Authorization", std::string("Bearer ") + test::GuestServiceFixture::credentials},
                    {"Content-Type", "application/json"}};
    open.body = "{}";
    open.extraCAFile = service.caFile();
    const auto opened = Https::send(open);
    ASSERT_TRUE(opened && opened->status == 200);
    const nlohmann::json answer = nlohmann::json::parse(opened->body, nullptr, false);
    const std::optional<KVLinkRoom> room = KVLinkRoom::roomFromJSON(answer);
    ASSERT_TRUE(room) << opened->body;
    auto studio = std::make_shared<Studio>();
    auto host = KVHostLink::create(*room);
    host->setDelegate(studio);
    // Run with KORVESSA_FORCE_H264: the speed setting's pictures are Constrained Baseline, which
    // this browser decodes once the page names that profile.
    KVHostProgramSettings settings = host->programSettings();
    settings.priority = 1;
    host->setProgramSettings(settings);
    host->start();
    ASSERT_TRUE(studio->watch.waitFor([&] { return !studio->states.empty(); })) << service.janus().log();
    const auto [status, joined] = service.join(answer.value("display_code", ""), "Browser", "browser-0001-gid");
    ASSERT_EQ(status, 200) << joined.dump();
    const OnAir onAir(*host, *studio);

    PageReports page;
    const std::string url = "file://" + (test::sourceDir() / "Tests/GuestLink/Browser/browser-guest.html").string()
                            + "?ws=" + joined.value("janus_ws", "") + "&room=" + joined.value("room", "")
                            + "&pin=" + joined.value("pin", "") + "&tag=" + joined.value("tag", "") + "&hear=1&profile=42e01f";
    Browser browser(url, page);
    ASSERT_TRUE(browser.running()) << browser.error();
    // Twenty seconds of the return mix played.
    ASSERT_TRUE(page.watch.waitFor([&] { return page.heard.total >= 20 * 48000; }, std::chrono::seconds(150)))
        << page.lines << service.janus().log();
    std::lock_guard lock(page.watch.mutex);
    const PageReports::Heard& heard = page.heard;
    const double concealed = double(heard.concealed) / double(heard.total);
    std::printf("return mix in the browser: %.2f %% of %ld samples concealed, %ld of %ld packets discarded, %ld lost, "
                "%.1f concealments a second\n",
                100 * concealed, heard.total, heard.discarded, heard.received, heard.lost,
                double(heard.events) / (double(heard.total) / 48000));
    EXPECT_LT(concealed, 0.01) << page.lines;
    EXPECT_LT(heard.discarded, heard.received / 100) << page.lines;
    // And the program's pictures play beside it, most of the 30 a second.
    std::printf("program in the browser: %d pictures decoded\n", page.decoded);
    EXPECT_GT(page.decoded, 20 * 20) << page.lines;
    EXPECT_TRUE(page.errors.empty()) << page.lines;
}

// The test runs with KORVESSA_FORCE_H264, so the guest's camera goes out as H.264, signalled
// as Constrained High. This browser receives no High profile and refuses that video, so the
// host asks for the speed setting, whose pictures are Constrained Baseline, and the page
// names that profile in the offer it answers.
TEST(BrowserGuest, JanusJsPlaysAGuestsH264Camera) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    startGateway(gateway);
    if (!gateway.running())
        return;
    ASSERT_NE(std::getenv("KORVESSA_FORCE_H264"), nullptr);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto studio = std::make_shared<Studio>();
    auto host = KVHostLink::create(room);
    host->setDelegate(studio);
    host->start();
    auto guest = KVGuestLink::create(room, "Ada", "tag-Ada");
    guest->setCameraFormats("320x240@30");
    guest->start();
    test::Camera camera(guest);
    ASSERT_TRUE(studio->watch.waitFor([&] { return studio->pictures[studio->idOf("Ada")] >= 1; }, std::chrono::seconds(90)))
        << gateway.log();
    std::string adaId;
    {
        std::lock_guard lock(studio->watch.mutex);
        adaId = studio->idOf("Ada");
    }
    host->requestCameraEncoder(adaId, EncoderWish{.priority = 1});

    PageReports page;
    const std::string url = "file://" + (test::sourceDir() / "Tests/GuestLink/Browser/browser-guest.html").string()
                            + "?ws=" + gateway.wsURL() + "&room=1234&watch=Ada&profile=42e01f";
    Browser browser(url, page);
    ASSERT_TRUE(browser.running()) << browser.error();
    EXPECT_TRUE(page.watch.waitFor([&] { return page.decoded >= 60; }, std::chrono::seconds(120))) << page.lines << gateway.log();
    std::lock_guard lock(page.watch.mutex);
    EXPECT_EQ(page.size, std::pair(test::kCameraWidth, test::kCameraHeight)) << page.lines;
    EXPECT_TRUE(page.errors.empty()) << page.lines;
}

// A guest on a poor path: the browser reaches the gateway only through a path that drops a share
// of the packets each way and delays each by 150 +- 30 ms (Gaussian, so they overtake each other),
// while the host link takes its camera and sends it the program and its return mix. For a minute
// the host's pictures of it keep changing (counted each second) and the browser plays its
// return mix with little concealed.
struct LossyResult {
    std::vector<int> changes;  // picture changes in each second of the minute
    double longestFreezeSeconds = 0;
    double concealedPercent = 0;
    std::string lines;  // the host link's log and the page's reports, for failure messages
};

void runGuestOnALossyPath(double dropPercent, LossyResult& result) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    startGateway(gateway);
    if (!gateway.running())
        return;
    const std::string ws = gateway.wsURL();
    const int port = std::atoi(ws.c_str() + ws.rfind(':') + 1);
    test::LossyPath path({.gatewayNamespace = gateway.networkNamespace(), .webSocketPort = port,
                          .dropPercent = dropPercent, .delayMs = 150, .jitterMs = 30});
    ASSERT_TRUE(path.ok()) << path.error();

    // Every picture of the guest that differs from the one before, by when it came.
    struct Changes : Studio {
        std::map<std::string, std::uint64_t> last;
        std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> at;
        void onGuestPicture(const std::string& guest, const PixelBuffer& picture) override {
            std::uint64_t hash = 1469598103934665603ull;
            for (int p = 0; p < picture.planeCount(); ++p)
                for (const std::uint8_t byte : picture.plane(p))
                    hash = (hash ^ byte) * 1099511628211ull;
            const auto now = std::chrono::steady_clock::now();
            watch.update([&] {
                ++pictures[guest];
                if (std::exchange(last[guest], hash) != hash)
                    at[guest].push_back(now);
            });
        }
    };
    KVLinkRoom room;
    room.ws = ws;
    room.room = "1234";
    auto studio = std::make_shared<Changes>();
    auto host = KVHostLink::create(room);
    host->setDelegate(studio);
    KVHostProgramSettings settings = host->programSettings();
    settings.priority = 1;
    host->setProgramSettings(settings);
    host->start();
    // The link's own lines, each with its time, instead of the system log.
    auto logged = std::make_shared<std::pair<std::mutex, std::string>>();
    const auto began = std::chrono::steady_clock::now();
    janus::setLog([logged, began](const std::string& line) {
        char at[32];
        std::snprintf(at, sizeof at, "%.2f ", std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        std::lock_guard lock(logged->first);
        if (logged->second.size() < 256 * 1024)
            logged->second += at + line + "\n";
    });
    ASSERT_TRUE(studio->watch.waitFor([&] { return !studio->states.empty(); })) << gateway.log();
    const OnAir onAir(*host, *studio);

    PageReports page;
    const std::string url = "file://" + (test::sourceDir() / "Tests/GuestLink/Browser/browser-guest.html").string()
                            + "?ws=" + ws + "&room=1234&hear=1&profile=42e01f";
    Browser browser(url, page, path.farNamespace());
    ASSERT_TRUE(browser.running()) << browser.error();
    std::string id;
    ASSERT_TRUE(studio->watch.waitFor([&] {
        id = studio->idOf("Browser");
        return !id.empty() && !studio->at[id].empty();
    }, std::chrono::seconds(120))) << "carried " << path.carried() << " dropped " << path.dropped() << "\n" << page.lines << gateway.log();
    // The minute starts once the guest's first picture is in and its return mix plays.
    ASSERT_TRUE(page.watch.waitFor([&] { return page.heard.total > 0; }, std::chrono::seconds(60))) << page.lines;
    // To compare with the host, KORVESSA_LOSSY_VIEWER=1 also plays the guest's camera in a
    // second browser on a clean path to the gateway, and prints what it decoded in the minute.
    PageReports viewer;
    std::optional<Browser> viewing;
    if (std::getenv("KORVESSA_LOSSY_VIEWER")) {
        viewing.emplace("file://" + (test::sourceDir() / "Tests/GuestLink/Browser/browser-guest.html").string() + "?ws="
                            + ws + "&room=1234&watch=Browser&profile=42e01f",
                        viewer);
        ASSERT_TRUE(viewing->running()) << viewing->error();
        ASSERT_TRUE(viewer.watch.waitFor([&] { return viewer.decoded > 0; }, std::chrono::seconds(60))) << viewer.lines;
    }
    const auto start = std::chrono::steady_clock::now();
    PageReports::Heard heardBefore;
    {
        std::lock_guard lock(page.watch.mutex);
        heardBefore = page.heard;
    }
    {
        std::lock_guard lock(logged->first);
        logged->second += "the minute starts at " + std::to_string(std::chrono::duration<double>(start - began).count()) + "\n";
    }
    std::size_t rostersBefore = 0;
    {
        std::lock_guard lock(studio->watch.mutex);
        rostersBefore = studio->rosters.size();
    }
    // A show's length instead of a minute: KORVESSA_LOSSY_MINUTES=<n>.
    const char* minutesText = std::getenv("KORVESSA_LOSSY_MINUTES");
    const int minutes = std::clamp(minutesText ? std::atoi(minutesText) : 1, 1, 240);
    std::this_thread::sleep_for(std::chrono::minutes(minutes));
    const auto end = start + std::chrono::minutes(minutes);
    {
        std::lock_guard lock(studio->watch.mutex);
        result.changes.assign(std::size_t(60 * minutes), 0);
        auto previous = start;
        long overThree = 0;
        const auto freeze = [&](double seconds) {
            result.longestFreezeSeconds = std::max(result.longestFreezeSeconds, seconds);
            overThree += seconds > 3;
        };
        for (const auto when : studio->at[id]) {
            if (when < start || when >= end)
                continue;
            ++result.changes[std::size_t((when - start) / std::chrono::seconds(1))];
            freeze(std::chrono::duration<double>(when - previous).count());
            previous = when;
        }
        freeze(std::chrono::duration<double>(end - previous).count());
        // Times the guest left the host's list during the run.
        long left = 0;
        bool listed = true;
        for (std::size_t i = rostersBefore; i < studio->rosters.size(); ++i) {
            const bool now = std::any_of(studio->rosters[i].begin(), studio->rosters[i].end(),
                                         [&](const KVLinkGuest& guest) { return guest.identifier == id; });
            left += listed && !now;
            listed = now;
        }
        if (minutes > 1) {
            std::string perMinute;
            for (int m = 0; m < minutes; ++m)
                perMinute += std::to_string(std::count_if(result.changes.begin() + 60 * m, result.changes.begin() + 60 * (m + 1),
                                                          [](int n) { return n >= 10; }))
                             + " ";
            std::printf("%d minutes: good seconds each minute %s\n%ld freezes over 3 s, the guest left the list %ld times\n",
                        minutes, perMinute.c_str(), overThree, left);
        }
    }
    {
        std::lock_guard lock(page.watch.mutex);
        const long total = page.heard.total - heardBefore.total;
        result.concealedPercent = total > 0 ? 100.0 * double(page.heard.concealed - heardBefore.concealed) / double(total) : 100;
        std::printf("return mix in the browser: %.2f %% of %ld samples concealed, %ld lost\n", result.concealedPercent,
                    total, page.heard.lost - heardBefore.lost);
    }
    if (viewing) {
        std::lock_guard lock(viewer.watch.mutex);
        // Seconds the page said nothing of showed no picture.
        long first = -1, last = -1, good = 0;
        double longest = 0;
        for (const PageReports::Decoded& one : viewer.decodedSeconds) {
            if (one.at <= start || one.at > end)
                continue;
            if (first < 0)
                first = one.second;
            last = one.second;
            good += one.pictures >= 10;
            longest = std::max(longest, one.longest);
        }
        std::printf("the viewer on a clean path: %ld of %ld s with at least 10 pictures decoded, longest freeze %.2f s\n",
                    good, first < 0 ? 0 : last - first + 1, longest);
    }
    std::string perSecond;
    for (const int n : result.changes)
        perSecond += std::to_string(n) + " ";
    const long good = std::count_if(result.changes.begin(), result.changes.end(), [](int n) { return n >= 10; });
    std::printf("%.0f %% lost each way: %ld of %zu s with at least 10 picture changes, longest freeze %.2f s, "
                "%llu packets carried, %llu dropped\nchanges each second: %s\n",
                dropPercent, good, result.changes.size(), result.longestFreezeSeconds, (unsigned long long)path.carried(),
                (unsigned long long)path.dropped(), perSecond.c_str());
    EXPECT_TRUE(page.errors.empty()) << page.lines;
    janus::setLog({});
    std::lock_guard lock(logged->first);
    std::lock_guard pageLock(page.watch.mutex);
    result.lines = logged->second + page.lines;
}

// Bounds with room for two loaded cores; the figures of each run are printed.
TEST(BrowserGuest, AGuestOnAPathLosingFivePercentStaysLive) {
    LossyResult result;
    runGuestOnALossyPath(5, result);
    if (HasFatalFailure() || IsSkipped())
        return;
    const long good = std::count_if(result.changes.begin(), result.changes.end(), [](int n) { return n >= 10; });
    EXPECT_GE(good, 45 * long(result.changes.size() / 60)) << result.lines;
    EXPECT_LE(result.longestFreezeSeconds, 5.0) << result.lines;
    EXPECT_LT(result.concealedPercent, 8.0) << result.lines;
}

TEST(BrowserGuest, AGuestOnAPathLosingFifteenPercentStaysMostlyLive) {
    LossyResult result;
    runGuestOnALossyPath(15, result);
    if (HasFatalFailure() || IsSkipped())
        return;
    const long good = std::count_if(result.changes.begin(), result.changes.end(), [](int n) { return n >= 10; });
    EXPECT_GE(good, 25 * long(result.changes.size() / 60)) << result.lines;
    EXPECT_LE(result.longestFreezeSeconds, 10.0) << result.lines;
}



} // namespace
} // namespace korvessa
