// A host link and two guest links in one private Janus room: the guests see the studio's
// vertical program in its colour and shape, the studio sees and hears each guest, each guest
// hears only its own return mix (the studio's sound, not its own voice), wishes travel both
// ways, and the roster follows guests as they come and go. With the path to the gateway
// squeezed, the program budget and the guest's camera wish come down, and the budget climbs
// back once the path opens.

#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/NumberedPictures.hpp"
#include "Support/PrivateJanus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using test::Watch;

// The program: a blue 720 x 1280 (9:16) picture.
constexpr int kProgramWidth = 720, kProgramHeight = 1280;
constexpr std::uint8_t kBlue[4] = {200, 40, 40, 255};  // B, G, R, A

struct Studio : KVHostLinkDelegate {
    Watch watch;
    std::vector<KVLinkState> states;
    std::vector<std::vector<KVLinkGuest>> rosters;
    std::map<std::string, std::vector<int>> numbers;
    std::map<std::string, std::vector<float>> sound;
    std::vector<std::pair<std::string, bool>> lives;
    std::vector<std::array<double, 3>> networks;
    std::map<std::string, KVLinkNetwork> guestNetworks;

    void onState(KVLinkState state) override { watch.update([&] { states.push_back(state); }); }
    void onRoster(const std::vector<KVLinkGuest>& guests) override { watch.update([&] { rosters.push_back(guests); }); }
    void onGuestPicture(const std::string& guest, const PixelBuffer& picture) override {
        const int number = test::readPictureNumber(picture);
        watch.update([&] { numbers[guest].push_back(number); });
    }
    void onGuestAudio(const std::string& guest, const float* samples, std::int32_t frames) override {
        watch.update([&] { sound[guest].insert(sound[guest].end(), samples, samples + 2 * frames); });
    }
    void onGuestLive(const std::string& guest, bool live) override { watch.update([&] { lives.emplace_back(guest, live); }); }
    void onGuestNetwork(const std::string& guest, const KVLinkNetwork& network) override {
        watch.update([&] { guestNetworks[guest] = network; });
    }
    void onNetwork(double up, double down, double program) override {
        watch.update([&] { networks.push_back({up, down, program}); });
    }

    // The guest named so in the last roster ("" when absent). Under the watch's mutex.
    std::string idOf(const std::string& name) const {
        if (rosters.empty())
            return "";
        for (const KVLinkGuest& guest : rosters.back())
            if (guest.name == name)
                return guest.identifier;
        return "";
    }
};

struct Guest : KVGuestLinkDelegate {
    Watch watch;
    std::vector<KVLinkState> states;
    int pictures = 0;
    std::pair<int, int> size;
    std::array<int, 3> centre{};  // Y, Cb, Cr in the middle of the last picture
    std::vector<float> sound;
    std::vector<std::pair<int, int>> monitors;
    std::vector<std::tuple<int, int, int>> requests;
    std::weak_ptr<KVGuestLink> link;  // told of each program picture shown

    void onState(KVLinkState state) override { watch.update([&] { states.push_back(state); }); }
    void onProgramPicture(const PixelBuffer& picture, std::uint32_t) override {
        if (auto shown = link.lock())
            shown->noteProgramFrame();
        const int x = picture.width() / 2 & ~1, y = picture.height() / 2;
        const auto luma = picture.plane(0), chroma = picture.plane(1);
        const std::size_t at = std::size_t(y / 2) * picture.bytesPerRow(1) + std::size_t(x);
        const std::array<int, 3> yuv{luma[std::size_t(y) * picture.bytesPerRow(0) + std::size_t(x)], chroma[at], chroma[at + 1]};
        watch.update([&] {
            ++pictures;
            size = {picture.width(), picture.height()};
            centre = yuv;
        });
    }
    void onReturnAudio(const float* samples, std::int32_t frames) override {
        watch.update([&] { sound.insert(sound.end(), samples, samples + 2 * frames); });
    }
    void onHostMonitor(std::int32_t mic, std::int32_t spk) override { watch.update([&] { monitors.emplace_back(mic, spk); }); }
    void onHostRequest(std::int32_t edge, std::int32_t fps, std::int32_t shortEdge) override {
        watch.update([&] { requests.emplace_back(edge, fps, shortEdge); });
    }
};

// One guest: its link, its owner, its camera and its voice.
struct GuestPeer {
    GuestPeer(const test::PrivateJanus& gateway, const std::string& name, double voiceHz) {
        KVLinkRoom room;
        room.ws = gateway.wsURL();
        room.room = "1234";
        link = KVGuestLink::create(room, name, "tag-" + name);
        link->setDelegate(owner);
        owner->link = link;
        link->setCameraFormats("1280x720@30");
        link->start();
        camera = std::make_unique<test::Camera>(link);
        voice = std::make_unique<test::Microphone>(link, voiceHz);
    }
    ~GuestPeer() { leave(); }
    void leave() {
        camera.reset();
        voice.reset();
        link->stop();
    }
    std::shared_ptr<Guest> owner = std::make_shared<Guest>();
    std::shared_ptr<KVGuestLink> link;
    std::unique_ptr<test::Camera> camera;
    std::unique_ptr<test::Microphone> voice;
};

#define START_PRIVATE_GATEWAY(gateway)                                                                                      \
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});                                                 \
    if (!gateway.start()) {                                                                                                  \
        if (gateway.error().rfind("ip netns failed: ", 0) == 0 && gateway.error().find("Operation not permitted") != std::string::npos) \
            GTEST_SKIP() << "this machine allows no network namespaces: " << gateway.error();                               \
        FAIL() << gateway.error();                                                                                           \
    }

TEST(HostLinkJanus, ProgramGuestsReturnMixesAndRoster) {
    START_PRIVATE_GATEWAY(gateway);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto studio = std::make_shared<Studio>();
    auto host = KVHostLink::create(room);
    host->setDelegate(studio);
    host->requestCamera(1280, 30, 720, 1);
    host->start();
    ASSERT_TRUE(studio->watch.waitFor([&] { return !studio->states.empty(); })) << gateway.log();
    ASSERT_EQ(studio->states.front(), KVLinkState::Live) << gateway.log();
    EXPECT_EQ(host->programBudgetBps(), 500'000);
    EXPECT_EQ(host->programAdaptiveEdge(), 640);

    // The studio's program and each guest's return mix: its own tone, at the pace of real time.
    PixelBuffer blue = PixelBuffer::create(kProgramWidth, kProgramHeight, PixelFormat::bgra);
    for (int y = 0; y < kProgramHeight; ++y)
        for (int x = 0; x < kProgramWidth; ++x)
            std::copy(kBlue, kBlue + 4, blue.plane(0).begin() + std::ptrdiff_t(std::size_t(y) * blue.bytesPerRow(0) + 4 * std::size_t(x)));
    const std::map<std::string, double> studioHz{{"Ada", 660}, {"Bob", 880}};
    test::Paced program([&, picture = 0](double elapsed) mutable {
        for (; picture < elapsed * 30; ++picture)
            host->submitProgram(blue, MediaTime{picture, 30});
    });
    test::Paced mixer([&, sample = std::int64_t{0}, block = std::vector<float>()](double elapsed) mutable {
        for (; sample < elapsed * 48000; sample += 480) {
            std::map<std::string, std::string> ids;
            {
                std::lock_guard lock(studio->watch.mutex);
                for (const auto& [name, hz] : studioHz)
                    ids[name] = studio->idOf(name);
            }
            for (const auto& [name, id] : ids) {
                if (id.empty())
                    continue;
                test::toneBlock(block, studioHz.at(name), sample);
                host->submitReturnAudio(block.data(), 480, id);
            }
        }
    });

    GuestPeer ada(gateway, "Ada", 440);
    GuestPeer bob(gateway, "Bob", 550);

    // Both guests join the roster with their displays; each is seen and heard at the studio.
    ASSERT_TRUE(studio->watch.waitFor([&] { return !studio->idOf("Ada").empty() && !studio->idOf("Bob").empty(); }))
        << gateway.log();
    std::string adaId, bobId;
    {
        std::lock_guard lock(studio->watch.mutex);
        for (const KVLinkGuest& guest : studio->rosters.back()) {
            EXPECT_EQ(guest.tag, "tag-" + guest.name);
            EXPECT_EQ(guest.cameraFormats, "1280x720@30");
        }
        EXPECT_TRUE(std::is_sorted(studio->rosters.back().begin(), studio->rosters.back().end(),
                                   [](const KVLinkGuest& a, const KVLinkGuest& b) { return a.identifier < b.identifier; }));
        adaId = studio->idOf("Ada");
        bobId = studio->idOf("Bob");
    }
    EXPECT_TRUE(studio->watch.waitFor([&] {
        return studio->numbers[adaId].size() >= 45 && studio->numbers[bobId].size() >= 45 && studio->sound[adaId].size() >= 2 * 48000
            && studio->sound[bobId].size() >= 2 * 48000;
    })) << gateway.log();
    {
        std::lock_guard lock(studio->watch.mutex);
        for (const auto& [id, hz] : {std::pair{adaId, 440.0}, {bobId, 550.0}}) {
            SCOPED_TRACE(id);
            const auto& numbers = studio->numbers[id];
            for (std::size_t i = 1; i < numbers.size(); ++i)
                EXPECT_GT(numbers[i], numbers[i - 1]) << "at " << i;
            EXPECT_NEAR(test::pitch(studio->sound[id], 38400), hz, 8.0);
        }
        EXPECT_TRUE(std::count(studio->lives.begin(), studio->lives.end(), std::pair{adaId, true}) == 1);
    }

    // Each guest sees the program blue and upright (9:16 at the first tier's 640 px), the common
    // camera wish, and hears the studio's tone meant for it: not its own voice, not the other's mix.
    for (auto [peer, hz] : {std::pair{&ada, 660.0}, {&bob, 880.0}}) {
        Guest& guest = *peer->owner;
        EXPECT_TRUE(guest.watch.waitFor([&] { return guest.pictures >= 30 && guest.sound.size() >= 2 * 48000; }))
            << "pictures " << guest.pictures << ", sound " << guest.sound.size() / 2 << "\n" << gateway.log();
        std::lock_guard lock(guest.watch.mutex);
        EXPECT_EQ(guest.size, std::pair(360, 640));
        EXPECT_GT(guest.centre[1], 180) << "Cb";
        EXPECT_LT(guest.centre[2], 135) << "Cr";
        EXPECT_NEAR(guest.centre[0], 63, 12) << "Y";
        EXPECT_NEAR(test::pitch(guest.sound, 38400), hz, 10.0);
        EXPECT_TRUE(std::find(guest.requests.begin(), guest.requests.end(), std::make_tuple(1280, 30, 720)) != guest.requests.end());
        EXPECT_EQ(guest.states, std::vector<KVLinkState>{KVLinkState::Live});
    }

    // Wishes both ways: the studio asks Ada for her monitor; her switches reach the roster.
    host->setMonitor(1, 0, adaId);
    EXPECT_TRUE(ada.owner->watch.waitFor([&] { return !ada.owner->monitors.empty(); }, 30s)) << host->returnDisplay(adaId);
    {
        std::lock_guard lock(ada.owner->watch.mutex);
        EXPECT_EQ(ada.owner->monitors.back(), std::pair(1, 0));
    }
    {
        std::lock_guard lock(bob.owner->watch.mutex);
        EXPECT_TRUE(bob.owner->monitors.empty());
    }
    // A second press of the same wish (speakers kept) raises the revision and reaches her again.
    host->setMonitor(1, -1, adaId);
    EXPECT_TRUE(ada.owner->watch.waitFor([&] { return ada.owner->monitors.size() >= 2; }, 30s)) << host->returnDisplay(adaId);
    // An encoder wish is normalised before it goes out.
    host->requestCameraEncoder(adaId, EncoderWish{250'000, 5, 30, 50, 3, 2});
    {
        int edge = 0, fps = 0, shortEdge = 0;
        EncoderWish encoder;
        MonitorWish monitor;
        QualityWish quality;
        ASSERT_TRUE(IsReturnDisplay(host->returnDisplay(adaId), adaId, edge, fps, shortEdge, encoder, monitor, quality));
        EXPECT_EQ(encoder, (EncoderWish{100'000, 0, 10, 100, 0, 2}));
        EXPECT_EQ(std::tuple(monitor.mic, monitor.spk, monitor.revision), std::tuple(1, 0, 1));
        EXPECT_EQ(quality.fps, 0);
        EXPECT_GE(quality.revision, 1);
    }
    ada.link->reportMonitor(1, 1);
    EXPECT_TRUE(studio->watch.waitFor([&] {
        for (const KVLinkGuest& guest : studio->rosters.back())
            if (guest.identifier == adaId)
                return guest.monitorMicrophone == 1 && guest.monitorSpeakers == 1;
        return false;
    }, 30s));

    // The measurements: the program's rate, and each guest's own report of its network.
    EXPECT_TRUE(studio->watch.waitFor([&] {
        return std::any_of(studio->networks.begin(), studio->networks.end(), [](const auto& rates) { return rates[2] > 0; })
            && studio->guestNetworks.contains(adaId) && studio->guestNetworks[adaId].downloadBytes > 10'000;
    }, 30s));

    // Bob leaves: he drops out of the roster and is no longer live; Ada stays.
    bob.leave();
    EXPECT_TRUE(studio->watch.waitFor([&] { return studio->idOf("Bob").empty() && !studio->idOf("Ada").empty(); }, 60s))
        << gateway.log();
    {
        std::lock_guard lock(studio->watch.mutex);
        EXPECT_EQ(studio->rosters.back().size(), 1u);
        EXPECT_EQ(studio->lives.back(), std::pair(bobId, false));
    }
    EXPECT_EQ(host->returnDisplay(bobId), "");
    host->submitReturnAudio(std::vector<float>(960).data(), 480, bobId);  // nobody: nothing happens

    // Stopping reports nothing more.
    host->stop();
    host->stop();
    ada.leave();
    std::lock_guard lock(studio->watch.mutex);
    EXPECT_EQ(studio->states, std::vector<KVLinkState>{KVLinkState::Live});
}

// Polls with a generous deadline: the budget moves on the link's own 2 s measurements.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

TEST(HostLinkJanus, TheProgramBudgetFollowsALimitedPath) {
    START_PRIVATE_GATEWAY(gateway);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto studio = std::make_shared<Studio>();
    auto host = KVHostLink::create(room);
    host->setDelegate(studio);
    host->start();
    ASSERT_TRUE(studio->watch.waitFor([&] { return !studio->states.empty(); })) << gateway.log();
    ASSERT_EQ(studio->states.front(), KVLinkState::Live) << gateway.log();

    // A small noisy program: cheap to code, and it fills whatever bitrate it is given.
    test::Paced program([&, picture = 0](double elapsed) mutable {
        for (; picture < elapsed * 30; ++picture)
            host->submitProgram(test::numberedPicture(320, 180, 30, picture % 4096, true), MediaTime{picture, 30});
    });
    GuestPeer ada(gateway, "Ada", 440);

    // An open path: the guest plays the program smoothly and the budget rises from its start.
    ASSERT_TRUE(eventually([&] { return host->programBudgetBps() > 500'000; }, 120s)) << "budget " << host->programBudgetBps();

    ASSERT_TRUE(studio->watch.waitFor([&] { return !studio->idOf("Ada").empty(); }));
    const std::string adaId = [&] {
        std::lock_guard lock(studio->watch.mutex);
        return studio->idOf("Ada");
    }();
    const auto qualityWish = [&] {
        int edge = 0, fps = 0, shortEdge = 0;
        EncoderWish encoder;
        MonitorWish monitor;
        QualityWish quality;
        IsReturnDisplay(host->returnDisplay(adaId), adaId, edge, fps, shortEdge, encoder, monitor, quality);
        return quality;
    };
    const QualityWish open = qualityWish();

    // What the peers send squeezed to 150 kbit/s: the guest's playback stalls and the budget
    // falls to its floor without pausing the program; the guest's pictures stall at the studio
    // and its camera is asked for less.
    ASSERT_TRUE(gateway.limitPeerSending(150)) << gateway.error();
    EXPECT_TRUE(eventually([&] { return host->programBudgetBps() <= 300'000; }, 120s)) << "budget " << host->programBudgetBps();
    EXPECT_FALSE(host->programSuspended());
    EXPECT_TRUE(eventually([&] {
        const QualityWish now = qualityWish();
        return now.edge < open.edge || now.kbps < open.kbps;
    }, 120s)) << "camera wish " << open.edge << " px / " << open.kbps << " kbps";

    // The path opens again: the budget climbs back.
    ASSERT_TRUE(gateway.limitPeerSending(0)) << gateway.error();
    EXPECT_TRUE(eventually([&] { return host->programBudgetBps() > 300'000; }, 120s)) << "budget " << host->programBudgetBps();
    {
        std::lock_guard lock(studio->watch.mutex);
        EXPECT_EQ(studio->states, std::vector<KVLinkState>{KVLinkState::Live});
    }
    host->stop();
    ada.leave();
}

} // namespace
} // namespace korvessa
