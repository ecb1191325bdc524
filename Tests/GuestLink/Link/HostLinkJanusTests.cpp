// A host link and two guest links in one private Janus room: the guests see the studio's
// vertical program in its colour and shape, the studio sees and hears each guest, each guest
// hears only its own return mix (the studio's sound, not its own voice), wishes travel both
// ways, and the roster follows guests as they come and go. What each side sends, taken off the
// gateway by a third subscriber, reads back in ffprobe. With the path to the gateway squeezed,
// the program budget and the guest's camera wish come down, and the budget climbs back once
// the path opens.

#include "GuestLink/JanusSession.hpp"
#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/NumberedPictures.hpp"
#include "GuestLink/Peer/Subscriber.hpp"
#include "Platform/ChildProcess.hpp"
#include "Support/PrivateJanus.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/FfProbe.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <future>
#include <map>
#include <set>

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
    KORVESSA_START_JANUS(gateway)

// A host link started in the gateway's room, reporting to `studio`.
std::shared_ptr<KVHostLink> startHost(const test::PrivateJanus& gateway, const std::shared_ptr<Studio>& studio) {
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto host = KVHostLink::create(room);
    host->setDelegate(studio);
    host->start();
    return host;
}

// A gateway that restarted knows no room: the host link makes its room again with its PIN and
// a secret of the owner's, a guest with the PIN gets in, and only that secret destroys it.
TEST(HostLinkJanus, ARoomTheGatewayLostIsMadeAgainWithItsPinAndSecret) {
    START_PRIVATE_GATEWAY(gateway);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "lost-room-7";
    room.pin = "2468";
    const auto hostWith = [&](const std::string& secret, const std::shared_ptr<Studio>& studio) {
        auto host = KVHostLink::create(room);
        host->setDelegate(studio);
        host->setRoomSecret(secret);
        host->start();
        return host;
    };
    const auto live = [&](const std::shared_ptr<Studio>& studio) {
        return studio->watch.waitFor([&] { return !studio->states.empty(); }) && studio->states.front() == KVLinkState::Live;
    };
    auto first = std::make_shared<Studio>();
    auto host = hostWith("s3cret-one", first);
    ASSERT_TRUE(live(first)) << gateway.log();
    EXPECT_TRUE(host->madeRoom());

    // A guest of the room, with its PIN, is in and seen; the room keeps its PIN.
    auto guest = std::make_shared<Guest>();
    auto guestLink = KVGuestLink::create(room, "Ada", "tag-Ada");
    guestLink->setDelegate(guest);
    guestLink->start();
    ASSERT_TRUE(guest->watch.waitFor([&] { return !guest->states.empty(); })) << gateway.log();
    EXPECT_EQ(guest->states.front(), KVLinkState::Live);
    EXPECT_TRUE(first->watch.waitFor([&] { return !first->idOf("Ada").empty(); })) << gateway.log();
    KVLinkRoom wrongPin = room;
    wrongPin.pin = "1111";
    auto intruder = std::make_shared<Guest>();
    auto intruderLink = KVGuestLink::create(wrongPin, "Eve", "tag-Eve");
    intruderLink->setDelegate(intruder);
    intruderLink->start();
    ASSERT_TRUE(intruder->watch.waitFor([&] { return !intruder->states.empty(); }));
    EXPECT_EQ(intruder->states.front(), KVLinkState::Lost) << "the made room took a wrong PIN";
    intruderLink->stop();
    guestLink->stop();

    // Another secret destroys nothing: a later link finds the room.
    const auto destroyWith = [&](const std::shared_ptr<KVHostLink>& link) {
        auto answered = std::make_shared<std::promise<void>>();
        link->destroyRoom([answered] { answered->set_value(); });
        return answered->get_future().wait_for(30s) == std::future_status::ready;
    };
    auto second = std::make_shared<Studio>();
    auto other = hostWith("another", second);
    ASSERT_TRUE(live(second)) << gateway.log();
    EXPECT_FALSE(other->madeRoom());
    ASSERT_TRUE(destroyWith(other));
    other->stop();
    auto third = std::make_shared<Studio>();
    auto check = hostWith("s3cret-one", third);
    ASSERT_TRUE(live(third)) << gateway.log();
    EXPECT_FALSE(check->madeRoom()) << "the wrong secret destroyed the room";
    // Its own secret does.
    ASSERT_TRUE(destroyWith(check));
    check->stop();
    host->stop();
    auto fourth = std::make_shared<Studio>();
    auto again = hostWith("s3cret-two", fourth);
    ASSERT_TRUE(live(fourth)) << gateway.log();
    EXPECT_TRUE(again->madeRoom()) << "the room outlived its destroy";
    again->stop();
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
::testing::AssertionResult eventually(Predicate predicate, std::chrono::seconds deadline) {
    return test::eventually(predicate, deadline);
}

TEST(HostLinkJanus, TheProgramBudgetFollowsALimitedPath) {
    START_PRIVATE_GATEWAY(gateway);
    auto studio = std::make_shared<Studio>();
    auto host = startHost(gateway, studio);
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

// The room's publishers as the gateway lists them: display -> feed.
std::map<std::string, std::string> participants(const std::shared_ptr<janus::Session>& session, const std::string& handle) {
    auto answer = std::make_shared<std::promise<nlohmann::json>>();
    auto future = answer->get_future();
    session->message(handle, {{"request", "listparticipants"}, {"room", "1234"}}, nullptr,
                     [answer](const nlohmann::json& reply, const std::string&) { answer->set_value(reply); });
    std::map<std::string, std::string> out;
    if (future.wait_for(30s) != std::future_status::ready)
        return out;
    for (const auto& one : future.get()["plugindata"]["data"].value("participants", nlohmann::json::array()))
        if (one.value("publisher", false) && one.contains("display") && one["id"].is_string())
            out[one["display"].get<std::string>()] = one["id"].get<std::string>();
    return out;
}

// NAL unit types in an Annex B access unit.
std::vector<int> nalTypes(const std::vector<std::uint8_t>& unit, janus::VideoCodec codec) {
    std::vector<int> types;
    for (std::size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            types.push_back(codec == janus::VideoCodec::H265 ? (unit[i + 3] >> 1) & 0x3F : unit[i + 3] & 0x1F);
            i += 2;
        }
    return types;
}

// A third subscriber of one feed: keeps every access unit as it came off the gateway.
struct Tap : janus::SubscriberListener {
    Watch watch;
    std::vector<std::vector<std::uint8_t>> units;
    janus::VideoCodec codec = janus::VideoCodec::H265;
    int keys = 0;
    void onVideo(const std::uint8_t* data, std::size_t size, std::uint32_t, janus::VideoCodec kind) override {
        std::vector<std::uint8_t> unit(data, data + size);
        const auto types = nalTypes(unit, kind);
        const bool key = std::any_of(types.begin(), types.end(), [&](int t) {
            return kind == janus::VideoCodec::H265 ? t >= 16 && t <= 21 : t == 5;
        });
        watch.update([&] {
            codec = kind;
            keys += key;
            units.push_back(std::move(unit));
        });
    }
    // The units from the first key frame on, written to `file`; how many units, key frames and
    // key frames with every parameter set in their own unit.
    struct Written {
        std::size_t units = 0;
        int keys = 0, withParameterSets = 0;
        std::filesystem::path lastKey;  // the same from the last key frame on
    };
    Written write(const std::filesystem::path& file) {
        std::lock_guard lock(watch.mutex);
        Written written;
        const bool hevc = codec == janus::VideoCodec::H265;
        const std::set<int> keyTypes = hevc ? std::set<int>{16, 17, 18, 19, 20, 21} : std::set<int>{5};
        const std::set<int> parameterSets = hevc ? std::set<int>{32, 33, 34} : std::set<int>{7, 8};
        std::ofstream out(file, std::ios::binary);
        std::size_t last = units.size();
        for (std::size_t i = 0; i < units.size(); ++i) {
            const auto types = nalTypes(units[i], codec);
            const auto keyAt = std::find_if(types.begin(), types.end(), [&](int t) { return keyTypes.count(t); });
            if (keyAt == types.end() && written.units == 0)
                continue;
            if (keyAt != types.end()) {
                ++written.keys;
                last = i;
                std::set<int> before(types.begin(), keyAt);
                written.withParameterSets += std::includes(before.begin(), before.end(), parameterSets.begin(), parameterSets.end());
            }
            out.write(reinterpret_cast<const char*>(units[i].data()), std::streamsize(units[i].size()));
            ++written.units;
        }
        written.lastKey = file.string() + ".last";
        std::ofstream tail(written.lastKey, std::ios::binary);
        for (std::size_t i = last; i < units.size(); ++i)
            tail.write(reinterpret_cast<const char*>(units[i].data()), std::streamsize(units[i].size()));
        return written;
    }
};

// ffprobe's reading of a raw stream: codec, size and the pictures it decodes.
struct Probe {
    std::string codec;
    int width = 0, height = 0;
    long pictures = -1;
};
Probe probe(const std::filesystem::path& file, const char* format) {
    const auto json = test::ffprobe({"-f", format, "-count_frames", "-select_streams", "v:0", "-show_entries",
                                     "stream=codec_name,width,height,nb_read_frames", file.string()});
    Probe out;
    if (!json || !json->contains("streams") || (*json)["streams"].empty())
        return out;
    const auto& stream = (*json)["streams"][0];
    if (!stream.is_object())
        return out;
    out.codec = stream.value("codec_name", "");
    out.width = stream.value("width", 0);
    out.height = stream.value("height", 0);
    out.pictures = std::atol(stream.value("nb_read_frames", "-1").c_str());
    return out;
}

// The dumps stay, for ffplay, when KORVESSA_KEEP_TEST_ROOT is set.
TEST(HostLinkJanus, WhatEachSideSendsReadsBackInFfprobe) {
    if (!test::haveProgram("ffprobe"))
        GTEST_SKIP() << "ffprobe missing";
    START_PRIVATE_GATEWAY(gateway);
    auto studio = std::make_shared<Studio>();
    auto host = startHost(gateway, studio);
    ASSERT_TRUE(studio->watch.waitFor([&] { return !studio->states.empty(); })) << gateway.log();
    // A 1280 x 720 program, sent at the first tier's 640 pixels.
    test::Paced program([&, picture = 0](double elapsed) mutable {
        for (; picture < elapsed * 30; ++picture)
            host->submitProgram(test::numberedPicture(1280, 720, 30, picture % 4096), MediaTime{picture, 30});
    });
    GuestPeer ada(gateway, "Ada", 440);
    ASSERT_TRUE(studio->watch.waitFor([&] { return studio->numbers[studio->idOf("Ada")].size() >= 30; })) << gateway.log();

    janus::Config config;
    config.ws = gateway.wsURL();
    config.room = "1234";
    auto session = janus::Session::create(janus::MakeWebSocketTransport(), config);
    std::promise<std::string> connected, attached;
    session->connect([&](const std::string& error) { connected.set_value(error); });
    ASSERT_EQ(connected.get_future().get(), "");
    session->attach("janus.plugin.videoroom", [&](const std::string& id, const std::string&) { attached.set_value(id); });
    const std::string handle = attached.get_future().get();
    const auto feeds = participants(session, handle);
    std::string programFeed, guestFeed;
    for (const auto& [display, feed] : feeds) {
        if (display.rfind("__prog__", 0) == 0)
            programFeed = feed;
        else if (display.rfind("Ada\x1F", 0) == 0)
            guestFeed = feed;
    }
    ASSERT_FALSE(programFeed.empty()) << gateway.log();
    ASSERT_FALSE(guestFeed.empty()) << gateway.log();

    const std::filesystem::path folder = test::makeTempDir("link-dumps");
    struct Side {
        const char* what;
        std::string feed;
        std::pair<int, int> size;
        std::filesystem::path file;
        std::shared_ptr<Tap> tap = std::make_shared<Tap>();
        std::shared_ptr<janus::Subscriber> subscriber;
    };
    Side sides[] = {{"the program", programFeed, {640, 360}, folder / "program.hevc", std::make_shared<Tap>(), nullptr},
                    {"the guest's camera", guestFeed, {test::kCameraWidth, test::kCameraHeight}, folder / "guest.hevc", std::make_shared<Tap>(), nullptr}};
    for (Side& side : sides) {
        side.subscriber = janus::Subscriber::create(session);
        std::promise<std::string> started;
        auto once = std::make_shared<std::once_flag>();
        side.subscriber->start(side.feed, side.tap, [&started, once](const std::string& error) {
            std::call_once(*once, [&] { started.set_value(error); });
        });
        ASSERT_EQ(started.get_future().get(), "") << side.what;
    }
    // Two key frames and more each way (one every two seconds at most apart).
    for (Side& side : sides)
        EXPECT_TRUE(side.tap->watch.waitFor([&] { return side.tap->keys >= 3 && side.tap->units.size() >= 90; }, 60s))
            << side.what << ": " << side.tap->units.size() << " units, " << side.tap->keys << " key frames";
    for (Side& side : sides) {
        side.subscriber->stop();
        SCOPED_TRACE(side.what);
        const Tap::Written written = side.tap->write(side.file);
        EXPECT_GE(written.keys, 2);
        EXPECT_EQ(written.withParameterSets, written.keys) << "parameter sets in front of every key frame";
        const Probe whole = probe(side.file, "hevc");
        EXPECT_EQ(whole.codec, "hevc");
        EXPECT_EQ(std::pair(whole.width, whole.height), side.size);
        EXPECT_EQ(whole.pictures, long(written.units)) << "every unit decodes";
        // From its last key frame alone the stream still decodes: it carries its own parameter sets.
        const Probe last = probe(written.lastKey, "hevc");
        EXPECT_EQ(std::pair(last.width, last.height), side.size);
        EXPECT_GT(last.pictures, 0);
        std::printf("%s: %s, %zu units, %d key frames, %dx%d, %ld pictures decoded by ffprobe\n", side.what, side.file.c_str(),
                    written.units, written.keys, whole.width, whole.height, whole.pictures);
    }
    session->close();
    host->stop();
    ada.leave();
}

} // namespace
} // namespace korvessa
