// Remote guests in the running studio, end to end: the room opened from the Guests panel on the
// tests' guest service (a private Janus in its own network), a guest who knocks and is admitted
// at the panel's door lands in guest1 with a tile; on air, its colour reaches the virtual camera
// (gst-launch-1.0 pipewiresrc) and its tone the guest's bus; it gets the program upright when
// asked for; a cut gateway connection brings it back in the same slot; the slot pop-up moves
// it with its volume; removing it empties the slot; closing ends the room.

#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Guests/GuestDeck.hpp"
#include "Korvessa/Guests/GuestQuality.hpp"
#include "Korvessa/Guests/GuestTile.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/GuestServiceFixture.hpp"
#include "Support/TestEnvironment.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 640, kHeight = 360;

// A camera that shows one flat red (BT.709, limited range).
class RedCamera {
public:
    explicit RedCamera(std::shared_ptr<KVGuestLink> link)
        : paced_([link = std::move(link), picture = 0](double elapsed) mutable {
              for (; picture < elapsed * 30; ++picture) {
                  PixelBuffer frame = PixelBuffer::create(640, 360, PixelFormat::nv12Video);
                  auto luma = frame.plane(0), chroma = frame.plane(1);
                  std::fill(luma.begin(), luma.end(), std::uint8_t {63});
                  for (std::size_t i = 0; i + 1 < chroma.size(); i += 2) {
                      chroma[i] = 102;
                      chroma[i + 1] = 240;
                  }
                  frame.setPresentationTime(MediaTime {picture, 30});
                  link->submitVideo(frame, MediaTime {picture, 30});
              }
          }) {}

private:
    test::Paced paced_;
};

// The program pictures the guest receives.
struct ProgramWatch : KVGuestLinkDelegate {
    void onProgramPicture(const PixelBuffer& picture, std::uint32_t) override {
        width.store(picture.width());
        height.store(picture.height());
        pictures.fetch_add(1);
    }
    std::atomic<int> width {0}, height {0}, pictures {0};
};

bool red(const std::uint8_t* bgra) { return bgra[2] > 170 && bgra[1] < 80 && bgra[0] < 80; }

class GuestStudio : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        for (const char* program : {"janus", "openssl", "gst-launch-1.0", "pipewire", "wireplumber"})
            if (!test::haveProgram(program)) {
                missing = program;
                return;
            }
        service = std::make_unique<test::GuestServiceFixture>(4, /*privateNetwork=*/true);
        if (!service->ok()) return;
        pipewireError = startVirtualCamera(kWidth, kHeight);
        // As a user sets the studio up for a private room service.
        auto& defaults = UserDefaults::standard();
        defaults.set(GuestServiceEndpoint::serviceKey, service->hostBase());
        defaults.set(GuestServiceEndpoint::siteKey, "https://site.test");
        defaults.set(GuestServiceEndpoint::speedTestKey, service->speedTestBase());
        defaults.set(GuestServiceEndpoint::authorityKey, service->caFile());
        defaults.set("korvessa.guest.approval", true);
        defaults.set(GuestQuality::programAspectKey, 1);
        keychainWritten = Keychain::write(GuestServiceEndpoint::credentialsItem, test::GuestServiceFixture::credentials);
    }
    void TearDown() override {
        StudioFixture::TearDown();
        auto& defaults = UserDefaults::standard();
        for (const char* key : {GuestServiceEndpoint::serviceKey, GuestServiceEndpoint::siteKey, GuestServiceEndpoint::speedTestKey,
                                GuestServiceEndpoint::authorityKey, GuestQuality::programAspectKey})
            defaults.remove(key);
        service.reset();
    }
    std::unique_ptr<test::GuestServiceFixture> service;
    std::string missing, pipewireError;
    bool keychainWritten = false;
};

TEST_F(GuestStudio, AGuestAdmittedAtTheDoorIsSeenHeardMovedAndRemoved) {
    if (!missing.empty()) GTEST_SKIP() << missing << " is missing";
    ASSERT_TRUE(service);
    if (!service->ok() && service->error().find("Operation not permitted") != std::string::npos)
        GTEST_SKIP() << "this machine allows no network namespaces: " << service->error();
    ASSERT_TRUE(service->ok()) << service->error();
    ASSERT_EQ(pipewireError, "");
    ASSERT_TRUE(keychainWritten);
    GuestDeck* deck = delegate->guestDeck;
    ASSERT_TRUE(deck) << "no Guests panel in the guest pane";
    float guestPeak = 0;
    auto levels = delegate->audioDesk->onBusLevels;
    delegate->audioDesk->onBusLevels = [&](const std::map<KorvessaAudioBus, float>& peaks) {
        if (auto found = peaks.find(KorvessaAudioBus::guest1); found != peaks.end()) guestPeak = std::max(guestPeak, found->second);
        if (levels) levels(peaks);
    };

    // Opened from the panel's button.
    deck->openButton()->click();
    ASSERT_TRUE(settleUntil([&] { return deck->session() && deck->session()->ready(); }, 90s))
        << deck->statusLabel()->text().toStdString() << "\n" << service->janus().log();
    const auto room = deck->session()->room();
    EXPECT_EQ(deck->linkField()->text().toStdString(), room.joinURL);
    EXPECT_TRUE(delegate->guestReturnOn) << "no return mixes while the room is open";

    // A guest knocks and is let in at the door.
    ASSERT_TRUE(settleUntil([&] { return service->join(room.code, "Ada", "ada-0001-gid").first == 202; }, 30s));
    QPushButton* admit = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (admit = deck->findChild<QPushButton*>("admit")) != nullptr; }, 30s));
    admit->click();
    std::pair<long, nlohmann::json> admitted;
    ASSERT_TRUE(settleUntil([&] { return (admitted = service->join(room.code, "Ada", "ada-0001-gid")).first == 200; }, 30s));
    auto guestRoom = KVLinkRoom::roomFromJSON(admitted.second);
    ASSERT_TRUE(guestRoom);
    // The studio's own connections to the gateway, before the guest makes its own.
    const std::vector<int> studioPorts = service->janus().clientPorts();
    ASSERT_FALSE(studioPorts.empty()) << "the studio holds no connection to the gateway";
    auto link = KVGuestLink::create(*guestRoom, "Ada", "g-ada-0001");
    auto watch = std::make_shared<ProgramWatch>();
    link->setDelegate(watch);
    link->start();
    auto camera = std::make_unique<RedCamera>(link);
    auto voice = std::make_unique<test::Microphone>(link, 440);
    auto leave = [&] {
        camera.reset();
        voice.reset();
        link->stop();
    };

    ASSERT_TRUE(settleUntil([&] {
        const auto feed = deck->session()->feed("guest1");
        return feed && feed->live && deck->tileViews().count("guest1");
    }, 60s)) << service->janus().log();
    EXPECT_EQ(deck->session()->feed("guest1")->name, "Ada");
    EXPECT_EQ(deck->liveSlots(), std::vector<std::string> {"guest1"});

    // On air: the program and the virtual camera show the guest's red; its tone is on its bus.
    ShowContainer box;
    box.id = "G";
    box.w = box.h = 1;
    box.fills = {StageFill::guest("guest1")};
    delegate->program->setEditBoxes({box});
    delegate->program->syncAirFromLayout();
    delegate->program->placeOutput();
    ShowCompositor& compositor = *delegate->program->compositor();
    EXPECT_TRUE(settleUntil([&] {
        const PixelBuffer frame = compositor.lastFrame();
        if (!frame || frame.format() != PixelFormat::bgra) return false;
        return red(frame.plane(0).data() + (frame.height() / 2) * frame.bytesPerRow(0) + (frame.width() / 2) * 4);
    }, 60s)) << "the guest is not on the program";
    const fs::path out = test::makeTempDir("guest-camera") / "frames.raw";
    auto client = readVirtualCamera(20, out);
    ASSERT_TRUE(client);
    EXPECT_TRUE(settleUntil([&] { return !client->isRunning(); }, 90s));
    std::string bytes;
    ASSERT_TRUE(Paths::readFile(out, bytes));
    const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    ASSERT_GE(bytes.size(), frameBytes);
    const auto* last = reinterpret_cast<const std::uint8_t*>(bytes.data()) + (bytes.size() / frameBytes - 1) * frameBytes;
    EXPECT_TRUE(red(last + (kHeight / 2) * kWidth * 4 + (kWidth / 2) * 4)) << "the virtual camera does not show the guest";
    EXPECT_TRUE(settleUntil([&] { return guestPeak > 0.05f; }, 30s)) << "guest1 bus peak " << guestPeak;
    delegate->audioDesk->onBusLevels = levels;

    // Asked for the vertical program, the guest gets the landscape program turned upright.
    EXPECT_TRUE(settleUntil([&] { return watch->pictures.load() > 10 && watch->height.load() > watch->width.load(); }, 30s))
        << "the guest's program is " << watch->width.load() << "x" << watch->height.load();

    // The studio's gateway connection cut from outside: a new link comes 3 s later and the
    // guest is back in guest1 with fresh pictures on the program.
    const std::int64_t generation = deck->session()->linkGeneration();
    const auto cutAt = std::chrono::steady_clock::now();
    const double cutSeconds = HostClock::nowSeconds();
    ASSERT_EQ(service->janus().cutClients(studioPorts), "");
    EXPECT_TRUE(settleUntil([&] { return deck->session()->linkGeneration() > generation; }, 30s)) << "the lost link was not replaced";
    ASSERT_TRUE(settleUntil([&] {
        const auto feed = deck->session()->feed("guest1");
        return feed && feed->live && feed->name == "Ada" && feed->pictures().pictureAt > cutSeconds + 1;
    }, 60s)) << "the guest is not back in guest1\n" << service->janus().log();
    const double back = std::chrono::duration<double>(std::chrono::steady_clock::now() - cutAt).count();
    std::printf("guest back in guest1 %.2f s after the cut\n", back);
    EXPECT_GE(back, 2.5) << "the link came back before its 3 s wait";
    EXPECT_EQ(deck->liveSlots(), std::vector<std::string> {"guest1"});
    EXPECT_TRUE(settleUntil([&] {
        const PixelBuffer frame = compositor.lastFrame();
        return frame && frame.format() == PixelFormat::bgra
            && red(frame.plane(0).data() + (frame.height() / 2) * frame.bytesPerRow(0) + (frame.width() / 2) * 4);
    }, 30s)) << "the guest's picture is not back on the program";

    // The slot pop-up moves the guest to guest3; its volume goes with it.
    StudioCommands& commands = delegate->sceneControl->commands();
    commands.setGuestVolume("guest1", 0.5f);
    GuestTile* tile = deck->tileViews().at("guest1");
    tile->slotMenu->setCurrentIndex(2);
    emit tile->slotMenu->activated(2);
    EXPECT_TRUE(deck->session()->feed("guest3"));
    EXPECT_FALSE(deck->session()->feed("guest1"));
    EXPECT_NEAR(commands.guestVolume("guest3"), 0.5f, 1e-4);
    EXPECT_TRUE(settleUntil([&] { return deck->tileViews().count("guest3") && !deck->tileViews().count("guest1"); }, 10s));

    // Removed (the question answered yes): out of the room and its slot.
    deck->confirmKick = [](const std::string& name) { return name == "Ada"; };
    deck->kickGuest("guest3");
    EXPECT_TRUE(settleUntil([&] { return deck->session()->feeds().empty(); }, 60s));
    EXPECT_TRUE(settleUntil([&] { return deck->tileViews().empty(); }, 10s));
    leave();

    deck->openButton()->click();
    EXPECT_EQ(deck->session(), nullptr);
    EXPECT_EQ(GuestSession::active(), nullptr);
    EXPECT_FALSE(delegate->guestReturnOn);
}

} // namespace
} // namespace korvessa
