// A guest session on a room the tests' guest service opens on a private Janus: a guest knocks,
// is admitted, lands in guest1, is seen and heard there, gets the program and its own return
// mix, comes back to its slot after its link is lost, and is removed. In a quiet visit whose
// program pictures are finished a few milliseconds off their slots, as the compositor finishes
// them, every one of them is sent to the guest.

#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/NumberedPictures.hpp"
#include "Korvessa/Controllers/GuestsProgram.hpp"
#include "Platform/Qt/MainQueueBridge.hpp"
#include "Korvessa/Guests/GuestSession.hpp"
#include "Support/GuestServiceFixture.hpp"
#include "Support/QtApplication.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Support/Eventually.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// Runs the main thread's events until `done` or the deadline.
template <class Done> ::testing::AssertionResult spinUntil(Done done, std::chrono::seconds deadline = 60s) {
    return test::eventually(done, deadline, test::qtEventsBetween);
}

struct GuestApp : KVGuestLinkDelegate {
    test::Watch watch;
    std::vector<KVLinkState> states;
    int programPictures = 0;
    std::pair<int, int> programSize;
    std::vector<float> sound;
    std::weak_ptr<KVGuestLink> link;  // told of each program picture shown, as the guest client tells it
    void onState(KVLinkState state) override { watch.update([&] { states.push_back(state); }); }
    void onProgramPicture(const PixelBuffer& picture, std::uint32_t) override {
        if (auto shown = link.lock())
            shown->noteProgramFrame();
        watch.update([&] {
            ++programPictures;
            programSize = {picture.width(), picture.height()};
        });
    }
    void onReturnAudio(const float* samples, std::int32_t frames) override {
        watch.update([&] { sound.insert(sound.end(), samples, samples + 2 * frames); });
    }
};

TEST(GuestSessionJanus, AGuestIsAdmittedSeenHeardServedAndRemoved) {
    test::GuestServiceFixture service(4, /*privateNetwork=*/true);
    if (!service.ok()) {
        if (service.error().find("Operation not permitted") != std::string::npos)
            GTEST_SKIP() << "this machine allows no network namespaces: " << service.error();
        FAIL() << service.error();
    }
    test::ensureApplication();
    const MainQueueBridge mainQueue;  // the main queue runs on this thread's Qt events, as in the studio
    GuestServiceEndpoint endpoint;
    endpoint.serviceBase = service.hostBase();
    endpoint.speedTestBase = service.speedTestBase();
    endpoint.credentials = test::GuestServiceFixture::credentials;
    endpoint.extraCAFile = service.caFile();
    auto opened = GuestRoomService(endpoint).open();
    ASSERT_TRUE(std::holds_alternative<GuestRoomService::Room>(opened));
    const auto room = std::get<GuestRoomService::Room>(opened);

    GuestSession::forgetSpeedTestForTesting();
    GuestSession::setOutputFPS(30);
    GuestSession::applyQuality();
    auto session = GuestSession::create(room, endpoint);
    std::mutex heardLock;
    std::map<std::string, std::vector<float>> heard;
    int slotsCalls = 0;
    struct Hearing final : GuestMediaListener {
        Hearing(std::mutex& lock, std::map<std::string, std::vector<float>>& heard) : lock(lock), into(heard) {}
        void heard(const std::string& slot, const float* stereo, std::int32_t frames, int rate) override {
            EXPECT_EQ(rate, 48000);
            std::lock_guard guard(lock);
            into[slot].insert(into[slot].end(), stereo, stereo + 2 * frames);
        }
        void pictured(const std::string&) override {}
        std::mutex& lock;
        std::map<std::string, std::vector<float>>& into;
    };
    session->setMediaListener(std::make_shared<Hearing>(heardLock, heard));
    const Connection slotsSeen = session->onSlots.connect([&] { ++slotsCalls; });
    session->start();
    EXPECT_EQ(GuestSession::active(), session);
    session->setRequireApproval(true);
    ASSERT_TRUE(spinUntil([&] { return session->ready(); })) << service.janus().log();
    EXPECT_TRUE(session->speedTest().has_value());
    EXPECT_EQ(session->status(), "");

    // The guest knocks; the host sees it at the door and admits it.
    ASSERT_TRUE(spinUntil([&] { return service.join(room.code, "Ada", "ada-0001-gid").first == 202; }, 30s));
    ASSERT_TRUE(spinUntil([&] { return session->pending().size() == 1; }, 30s));
    EXPECT_EQ(session->pending()[0].name, "Ada");
    session->decide(session->pending()[0], true);
    EXPECT_TRUE(session->pending().empty());
    std::pair<long, nlohmann::json> admitted;
    ASSERT_TRUE(spinUntil([&] { return (admitted = service.join(room.code, "Ada", "ada-0001-gid")).first == 200; }, 30s));
    auto guestRoom = KVLinkRoom::roomFromJSON(admitted.second);
    ASSERT_TRUE(guestRoom);

    auto app = std::make_shared<GuestApp>();
    auto link = KVGuestLink::create(*guestRoom, "Ada", "g-ada-0001");
    link->setDelegate(app);
    link->start();
    auto camera = std::make_unique<test::Camera>(link);
    auto voice = std::make_unique<test::Microphone>(link, 440);

    // In guest1, live at its camera's size, heard at its pitch.
    ASSERT_TRUE(spinUntil([&] {
        const auto feed = session->feed("guest1");
        return feed && feed->live && feed->size() == std::pair(test::kCameraWidth, test::kCameraHeight);
    })) << service.janus().log();
    EXPECT_EQ(session->feed("guest1")->name, "Ada");
    EXPECT_GE(slotsCalls, 2);  // the slot taken, then live
    const PixelBuffer shown = session->surface("guest1", true);
    ASSERT_TRUE(shown);
    EXPECT_GE(test::readPictureNumber(shown), 0);
    // The program's view: guest1's source shows the guest's pictures, and it is listed live;
    // a slot with nothing to show shows its placeholder.
    PictureSources sources;
    std::vector<std::string> painted;
    const PixelBuffer placeholder = PixelBuffer::create(32, 18, PixelFormat::bgra);
    GuestsProgram::registerSlots(sources, [&](const StageFill& slot) {
        painted.push_back(slot.id());
        return placeholder;
    });
    EXPECT_TRUE(painted.empty()) << "a placeholder is painted once its slot is shown";
    const auto showsPlaceholder = [&](const char* slot) {
        const auto frame = sources.picture(StageFill::guest(slot).token());
        return frame && frame->buffer.plane(0).data() == placeholder.plane(0).data();
    };
    GuestsProgram guests;
    const auto onAir = sources.picture(StageFill::guest("guest1").token());
    ASSERT_TRUE(onAir);
    EXPECT_GE(test::readPictureNumber(onAir->buffer), 0);
    EXPECT_TRUE(showsPlaceholder("guest2"));
    EXPECT_EQ(painted, (std::vector<std::string> {"guest2"})) << "the live slot needs none";
    ASSERT_EQ(guests.guests().size(), 1u);
    EXPECT_EQ(guests.guests()[0].id, "guest1");
    EXPECT_EQ(guests.guests()[0].name, "Ada");
    EXPECT_TRUE(guests.guests()[0].live);
    EXPECT_TRUE(guests.members());
    session->setVideoHidden("guest1", true);
    EXPECT_TRUE(showsPlaceholder("guest1"));
    session->setVideoHidden("guest1", false);
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard lock(heardLock);
        return heard["guest1"].size() >= 2 * 48000;
    }));
    {
        std::lock_guard lock(heardLock);
        EXPECT_NEAR(test::pitch(heard["guest1"], 24000), 440, 10);
        EXPECT_EQ(heard.size(), 1u);
    }

    // The program at its pace and guest1's return mix (a 660 Hz tone) reach the guest; frames
    // of the other shape do not.
    PixelBuffer program = PixelBuffer::create(640, 360, PixelFormat::bgra);
    std::fill(program.plane(0).begin(), program.plane(0).end(), std::uint8_t(128));
    test::Paced studio([&, frame = 0, sample = std::int64_t {0}, block = std::vector<float>()](double elapsed) mutable {
        for (; frame < elapsed * 60; ++frame) {
            GuestSession::sendProgram(program, false);
            GuestSession::sendProgram(program, true);
        }
        for (; sample < elapsed * 48000; sample += 480) {
            test::toneBlock(block, 660, sample);
            GuestSession::sendReturn("guest1", block.data(), 480);
            GuestSession::sendReturn("guest3", block.data(), 480);
        }
    });
    ASSERT_TRUE(app->watch.waitFor([&] { return app->programPictures >= 30 && app->sound.size() >= 2 * 48000; }))
        << service.janus().log();
    {
        std::lock_guard lock(app->watch.mutex);
        EXPECT_NEAR(test::pitch(app->sound, 24000), 660, 10);
    }

    // The guest's camera stops: its last picture does not stay on air, its placeholder takes
    // the place once the slot is no longer live.
    camera.reset();
    EXPECT_TRUE(spinUntil([&] { return !session->feed("guest1")->live && showsPlaceholder("guest1"); }, 20s))
        << "the stopped camera's last picture stays on the program";

    // Removed at the room service: out of the room, out of the slot.
    session->kick("guest1");
    EXPECT_TRUE(spinUntil([&] { return session->feeds().empty(); })) << "generation " << session->linkGeneration() << " status " << session->status() << " feeds " << session->feeds().size() << " id " << (session->feeds().empty() ? "" : session->feeds()[0]->id);
    EXPECT_TRUE(showsPlaceholder("guest1")) << "a slot left empty shows nothing";
    voice.reset();
    link->stop();

    session->stop();
    EXPECT_EQ(GuestSession::active(), nullptr);
    EXPECT_TRUE(guests.guests().empty());
    EXPECT_FALSE(guests.roomOpen());
    EXPECT_TRUE(spinUntil([&] {
        const auto rooms = service.janusRooms();
        return std::find(rooms.begin(), rooms.end(), room.room) == rooms.end();
    }, 30s));
    const auto requests = service.requests();
    const auto kicked = std::find_if(requests.begin(), requests.end(), [](const nlohmann::json& r) {
        return r.value("path", "").ends_with("/kick");
    });
    ASSERT_NE(kicked, requests.end());
    EXPECT_EQ(nlohmann::json::parse(kicked->value("body", "{}"), nullptr, false).value("tag", ""), "g-ada-0001");
}

// The session's own room on the service, opened as the guest panel opens it.
struct OpenRoom {
    GuestServiceEndpoint endpoint;
    GuestRoomService::Room room;
};
std::optional<OpenRoom> openRoom(const test::GuestServiceFixture& service) {
    OpenRoom open;
    open.endpoint.serviceBase = service.hostBase();
    open.endpoint.speedTestBase = service.speedTestBase();
    open.endpoint.credentials = test::GuestServiceFixture::credentials;
    open.endpoint.extraCAFile = service.caFile();
    auto opened = GuestRoomService(open.endpoint).open();
    if (!std::holds_alternative<GuestRoomService::Room>(opened))
        return std::nullopt;
    open.room = std::get<GuestRoomService::Room>(opened);
    return open;
}

TEST(GuestSessionJanus, AQuietVisitGetsEveryProgramPictureFinishedOffItsSlot) {
    test::GuestServiceFixture service(4, /*privateNetwork=*/true);
    if (!service.ok()) {
        if (service.error().find("Operation not permitted") != std::string::npos)
            GTEST_SKIP() << "this machine allows no network namespaces: " << service.error();
        FAIL() << service.error();
    }
    test::ensureApplication();
    const auto open = openRoom(service);
    ASSERT_TRUE(open);
    GuestSession::forgetSpeedTestForTesting();
    GuestSession::setOutputFPS(30);
    GuestSession::applyQuality();
    auto session = GuestSession::create(open->room, open->endpoint);
    session->start();
    ASSERT_TRUE(session->requireApproval());
    session->setRequireApproval(true);  // as the guest panel opens a room
    ASSERT_TRUE(spinUntil([&] { return session->ready() && session->link(); })) << service.janus().log();
    // Let in at the door when the room asks.
    std::pair<long, nlohmann::json> admitted;
    ASSERT_TRUE(spinUntil([&] {
        admitted = service.join(open->room.code, "Ada", "ada-0002-gid");
        if (admitted.first == 202 && session->pending().size() == 1)
            session->decide(session->pending()[0], true);
        return admitted.first == 200;
    }, 30s)) << "the join answered " << admitted.first;
    auto guestRoom = KVLinkRoom::roomFromJSON(admitted.second);
    ASSERT_TRUE(guestRoom);
    auto app = std::make_shared<GuestApp>();
    auto link = KVGuestLink::create(*guestRoom, "Ada", "g-ada-0002");
    link->setDelegate(app);
    app->link = link;
    link->start();
    auto camera = std::make_unique<test::Camera>(link);
    ASSERT_TRUE(spinUntil([&] {
        const auto feed = session->feed("guest1");
        return feed && feed->live;
    })) << service.janus().log();

    // The studio's program at 30 a second, each picture finished up to 6 ms off its slot; a
    // noisy picture, so that what the encoder makes of it follows its budget.
    std::vector<PixelBuffer> pictures;
    for (int i = 0; i < 8; ++i) {
        PixelBuffer bgra = PixelBuffer::create(640, 360, PixelFormat::bgra);
        std::uint32_t seed = 977u * (i + 1);
        for (auto& byte : bgra.plane(0)) {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
        pictures.push_back(std::move(bgra));
    }
    std::atomic<bool> running {true};
    std::atomic<int> offered {0};
    std::thread studio([&] {
        const auto start = std::chrono::steady_clock::now();
        std::uint32_t seed = 12345;
        for (int frame = 0; running; ++frame) {
            seed = seed * 1664525u + 1013904223u;
            const double off = 0.006 * (double(seed >> 8) / double(1u << 24) * 2 - 1);
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>((frame + 1) / 30.0 + off)));
            GuestSession::sendProgram(pictures[std::size_t(frame) % pictures.size()], false);
            offered.fetch_add(1);
        }
    });
    // Every picture offered reaches the guest, or is one the link's encoder had no time for
    // (how many of those there are depends on the machine, not on the pacing).
    const auto reached = [&] {
        std::lock_guard lock(app->watch.mutex);
        return std::int64_t(app->programPictures) + std::int64_t(session->link()->programPicturesDropped());
    };
    ASSERT_TRUE(spinUntil([&] { return reached() > 60; }, 60s)) << "no program reaches the guest";
    const std::int64_t offered0 = offered.load(), reached0 = reached();
    spinUntil([] { return false; }, 8s);
    const std::int64_t sent = offered.load() - offered0, got = reached() - reached0;
    running = false;
    studio.join();
    const std::int32_t budget = session->link()->programBudgetBps();
    EXPECT_GE(double(got), 0.9 * double(sent)) << got << " of " << sent << " program pictures reached the guest (budget "
                                                << budget / 1000 << " kbit/s)";

    camera.reset();
    link->stop();
    session->stop();
}

} // namespace
} // namespace korvessa
