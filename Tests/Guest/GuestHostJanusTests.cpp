// A whole visit with the studio's own host link as the host, through a private Janus gateway:
// the loopback guest service holds the guest in the waiting room and then admits it; the host's
// program colour fills the guest's program screen, the guest's camera and name reach the host,
// the host's return mix plays at the guest, and the host's microphone wish switches the guest's
// microphone off and on again.

#include "GuestFakes.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "PacedMedia.hpp"
#include "ScriptedGuestService.hpp"
#include "Support/PrivateJanus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using test::Paced;
using test::near;
using test::pumpUntil;
using test::solid;

// The guest's camera: a green picture 30 times a second once the visit hands it a receiver.
class GreenCamera final : public test::ReadyCamera {
public:
    GreenCamera()
        : green_(solid(640, 360, 40, 200, 40)), feeder_([this, picture = 0](double elapsed) mutable {
              std::lock_guard lock(mutex_);
              for (; picture < elapsed * 30; ++picture)
                  if (handler_) handler_(green_, MediaTime {picture, 30});
          }) {}
    void setOnFrame(FrameHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

private:
    std::mutex mutex_;
    FrameHandler handler_;
    PixelBuffer green_;
    Paced feeder_;
};

struct Host : KVHostLinkDelegate {
    std::mutex mutex;
    std::vector<KVLinkState> states;
    std::vector<KVLinkGuest> roster;
    int pictures = 0;
    QRgb centre = 0;
    void onState(KVLinkState state) override {
        std::lock_guard lock(mutex);
        states.push_back(state);
    }
    void onRoster(const std::vector<KVLinkGuest>& guests) override {
        std::lock_guard lock(mutex);
        roster = guests;
    }
    void onGuestPicture(const std::string&, const PixelBuffer& picture) override {
        const QImage image = PreviewScaler::scaled(picture, QSize(32, 18), PreviewScaler::Quality::smooth);
        std::lock_guard lock(mutex);
        ++pictures;
        centre = image.pixel(16, 9);
    }
    std::optional<KVLinkGuest> guest() {
        std::lock_guard lock(mutex);
        if (roster.empty()) return std::nullopt;
        return roster.front();
    }
};

TEST(GuestHostJanus, AVisitWithTheStudiosHostLink) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);

    // The host's room with its program: red.
    KVLinkRoom hostRoom;
    hostRoom.ws = gateway.wsURL();
    hostRoom.room = "1234";
    auto host = std::make_shared<Host>();
    auto hostLink = KVHostLink::create(hostRoom);
    hostLink->setDelegate(host);
    hostLink->start();
    const PixelBuffer red = solid(640, 360, 30, 30, 220);
    Paced program([&, picture = 0](double elapsed) mutable {
        for (; picture < elapsed * 30; ++picture) hostLink->submitProgram(red, MediaTime {picture, 30});
    });
    std::vector<float> tone;
    Paced mix([&, sample = std::int64_t {0}](double elapsed) mutable {
        for (; sample < elapsed * 48000; sample += 480) {
            const auto guest = host->guest();
            if (!guest) continue;
            tone.resize(2 * 480);
            for (int i = 0; i < 480; ++i)
                tone[2 * i] = tone[2 * i + 1] = 0.3f * float(std::sin(2 * std::numbers::pi * 660.0 * double(sample + i) / 48000.0));
            hostLink->submitReturnAudio(tone.data(), 480, guest->identifier);
        }
    });

    const nlohmann::json room {{"janus_ws", gateway.wsURL()}, {"janus_token", ""}, {"room", "1234"}, {"tag", "t7"}};
    test::ScriptedGuestService service(nlohmann::json::array({{202, ""}, {200, room.dump()}}));
    GuestClient::Parts parts;
    parts.service = std::make_shared<HttpsGuestService>(HttpsGuestService::Options {service.base, service.cert.string()});
    parts.camera = std::make_unique<GreenCamera>();
    auto audio = std::make_unique<test::ReadyAudio>();
    test::ReadyAudio* speakers = audio.get();
    parts.audio = std::move(audio);
    auto client = GuestClient::create(std::move(parts));
    std::vector<GuestPhase> phases;
    client->addObserver([&] {
        if (phases.empty() || phases.back() != client->phase()) phases.push_back(client->phase());
    });
    client->join("abcd-2345", "Ada");

    // In: the host's red fills the program screen; the return mix plays.
    ASSERT_TRUE(pumpUntil([&] {
        const PixelBuffer shown = client->screen().layer().currentFrame();
        return client->hostPictureSeen() && shown && near(PreviewScaler::scaled(shown, QSize(32, 18), PreviewScaler::Quality::smooth).pixel(16, 9), 220, 30, 30) &&
               speakers->played > 48000;
    })) << "phase " << phaseName(client->phase()) << ", sound " << speakers->played << "\n" << gateway.log();
    EXPECT_EQ(client->phase(), GuestPhase::live);
    EXPECT_EQ(phases, (std::vector {GuestPhase::connecting, GuestPhase::waiting, GuestPhase::connecting, GuestPhase::live}));

    // The host sees the guest by name and tag, and its green camera.
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(host->mutex);
        return host->pictures >= 15 && near(host->centre, 40, 200, 40);
    })) << gateway.log();
    const auto guest = host->guest();
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->name, "Ada");
    EXPECT_EQ(guest->tag, "t7");

    // The host's wish turns the microphone off and, as it turned it off, on again; the guest's
    // switches come back in the roster each time.
    hostLink->setMonitor(0, -1, guest->identifier);
    ASSERT_TRUE(pumpUntil([&] { return !client->micOn() && host->guest() && host->guest()->monitorMicrophone == 0; }))
        << gateway.log();
    hostLink->setMonitor(1, -1, guest->identifier);
    ASSERT_TRUE(pumpUntil([&] { return client->micOn() && host->guest() && host->guest()->monitorMicrophone == 1; }))
        << gateway.log();

    client->leave();
    EXPECT_EQ(client->phase(), GuestPhase::idle);
    EXPECT_FALSE(client->hasLink());
    EXPECT_TRUE(pumpUntil([&] { return !host->guest(); })) << "the guest left the room";
    hostLink->stop();
}

} // namespace
} // namespace korvessa
