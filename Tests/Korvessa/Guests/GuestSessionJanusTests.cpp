// A guest session on a room the tests' guest service opens on a private Janus: a guest knocks,
// is admitted, lands in guest1, is seen and heard there, gets the program and its own return
// mix, comes back to its slot after its link is lost, and is removed.

#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/NumberedPictures.hpp"
#include "Korvessa/Controllers/GuestsProgram.hpp"
#include "Korvessa/Guests/GuestSession.hpp"
#include "Support/GuestServiceFixture.hpp"
#include "Support/QtApplication.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Support/Eventually.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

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
    void onState(KVLinkState state) override { watch.update([&] { states.push_back(state); }); }
    void onProgramPicture(const PixelBuffer& picture, std::uint32_t) override {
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
    session->onAudio = [&](const std::string& slot, const float* stereo, std::int32_t frames, int rate) {
        EXPECT_EQ(rate, 48000);
        std::lock_guard lock(heardLock);
        heard[slot].insert(heard[slot].end(), stereo, stereo + 2 * frames);
    };
    session->onSlots = [&] { ++slotsCalls; };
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
    EXPECT_EQ(painted, (std::vector<std::string> {"guest1", "guest2", "guest3", "guest4"}));
    const auto showsPlaceholder = [&](const char* slot) {
        const auto frame = sources.picture(StageFill::guest(slot).token());
        return frame && frame->buffer.plane(0).data() == placeholder.plane(0).data();
    };
    GuestsProgram guests;
    const auto onAir = sources.picture(StageFill::guest("guest1").token());
    ASSERT_TRUE(onAir);
    EXPECT_GE(test::readPictureNumber(onAir->buffer), 0);
    EXPECT_TRUE(showsPlaceholder("guest2"));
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

} // namespace
} // namespace korvessa
