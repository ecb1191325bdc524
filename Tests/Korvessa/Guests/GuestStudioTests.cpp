// Remote guests in the running studio, end to end: the room opened from the Guests panel on the
// tests' guest service (a private Janus in its own network), a guest who knocks and is admitted
// at the panel's door lands in guest1 with a tile; on air, its colour reaches the virtual camera
// (gst-launch-1.0 pipewiresrc) and its tone the guest's bus; it gets the program upright when
// asked for; a cut gateway connection brings it back in the same slot; the slot pop-up moves
// it with its volume; removing it empties the slot; closing ends the room. Two guests, the
// guest monitor on: both are in the virtual microphone (pw-record), each one's return mix holds
// the studio's sound and the other guest but not itself, and a tile dropped on the other swaps
// them on the program and in their return mixes. A frame rate chosen in Settings > Guests paces
// the program the guests get. A guest that plays the program at its rate sees its budget rise
// from the start.

#include "../../KorvessaAudio/WavFile.hpp"
#include "AudioDesk/PipeWireDeskSupport.hpp"
#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/VirtualAudioInstaller.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Guests/GuestDeck.hpp"
#include "Korvessa/Guests/GuestMonitor.hpp"
#include "Korvessa/Guests/GuestQuality.hpp"
#include "Korvessa/Guests/GuestTile.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/GuestServiceFixture.hpp"
#include "Support/OutsideGuest.hpp"
#include "Support/TestEnvironment.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <numeric>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 640, kHeight = 360;

// A camera that shows one flat colour (BT.709, limited range): red unless told.
struct Colour {
    std::uint8_t y, u, v;
};
constexpr Colour kRed {63, 102, 240}, kGreen {173, 42, 26};

class FlatCamera {
public:
    explicit FlatCamera(std::shared_ptr<KVGuestLink> link, Colour colour = kRed)
        : paced_([link = std::move(link), colour, picture = 0](double elapsed) mutable {
              for (; picture < elapsed * 30; ++picture) {
                  PixelBuffer frame = PixelBuffer::create(640, 360, PixelFormat::nv12Video);
                  auto luma = frame.plane(0), chroma = frame.plane(1);
                  std::fill(luma.begin(), luma.end(), colour.y);
                  for (std::size_t i = 0; i + 1 < chroma.size(); i += 2) {
                      chroma[i] = colour.u;
                      chroma[i + 1] = colour.v;
                  }
                  frame.setPresentationTime(MediaTime {picture, 30});
                  link->submitVideo(frame, MediaTime {picture, 30});
              }
          }) {}

private:
    test::Paced paced_;
};

// The program pictures (their size and send times) and the return mix a guest receives.
struct ProgramWatch : KVGuestLinkDelegate {
    void onState(KVLinkState state) override {
        if (state == KVLinkState::Lost) lost.fetch_add(1);
    }
    void onProgramPicture(const PixelBuffer& picture, std::uint32_t timestamp) override {
        width.store(picture.width());
        height.store(picture.height());
        pictures.fetch_add(1);
        std::lock_guard guard(lock);
        stamps.push_back(timestamp);
    }
    void onReturnAudio(const float* samples, std::int32_t frames) override {
        std::lock_guard guard(lock);
        heard.insert(heard.end(), samples, samples + 2 * std::size_t(frames));
    }
    void onHostSlot(bool waiting) override { waitingForSlot.store(waiting ? 1 : 0); }
    // What arrived from now on.
    void restart() {
        std::lock_guard guard(lock);
        stamps.clear();
        heard.clear();
    }
    std::vector<std::uint32_t> sendTimes() {
        std::lock_guard guard(lock);
        return stamps;
    }
    std::vector<float> returnMix() {
        std::lock_guard guard(lock);
        return heard;
    }
    std::atomic<int> width {0}, height {0}, pictures {0}, lost {0};
    std::atomic<int> waitingForSlot {-1};  // as the host last said; -1 never said
    std::mutex lock;
    std::vector<std::uint32_t> stamps;
    std::vector<float> heard;
};

bool red(const std::uint8_t* bgra) { return bgra[2] > 170 && bgra[1] < 80 && bgra[0] < 80; }
bool green(const std::uint8_t* bgra) { return bgra[1] > 150 && bgra[2] < 90 && bgra[0] < 90; }

// The amplitude of the `hz` part of the left channel: the median over 40 ms stretches, each
// Hann-windowed, so a tone a little off its pitch (the desk's queues pace by resampling) and a
// gap in the take count as they should and neighbouring tones do not leak in.
double toneLevel(const std::vector<float>& stereo, double hz) {
    constexpr std::size_t window = 1920;
    const std::size_t frames = stereo.size() / 2;
    const double w = 2 * std::numbers::pi * hz / 48000, k = 2 * std::cos(w);
    std::vector<double> amplitudes;
    for (std::size_t at = 0; at + window <= frames; at += window) {
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < window; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(window - 1));
            const double s0 = hann * stereo[2 * (at + i)] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        amplitudes.push_back(4 * std::sqrt(std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / double(window));
    }
    if (amplitudes.empty()) return 0;
    std::nth_element(amplitudes.begin(), amplitudes.begin() + amplitudes.size() / 2, amplitudes.end());
    return amplitudes[amplitudes.size() / 2];
}

std::string levels(const std::vector<float>& stereo) {
    char text[160];
    std::snprintf(text, sizeof text, "%.2f s: 440 Hz %.3f, 660 Hz %.3f, 1000 Hz %.3f", double(stereo.size()) / 96000,
                  toneLevel(stereo, 440), toneLevel(stereo, 660), toneLevel(stereo, 1000));
    return text;
}

// The megabytes of picture memory the studio holds (its shared pictures are memfds).
double sharedPictureMB() {
    double bytes = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        std::error_code unread;
        if (std::filesystem::read_symlink(it->path(), unread).string().rfind("/memfd:korvessa-pixels", 0) != 0) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0) bytes += static_cast<double>(st.st_size);
    }
    return bytes / (1 << 20);
}

class GuestStudio : public test::StudioFixture {
protected:
    // Each test starts with its room service, virtual camera and credentials ready, or skips
    // where this machine lacks a program or network namespaces.
    void SetUp() override {
        StudioFixture::SetUp();
        if (!missing.empty()) GTEST_SKIP() << missing << " is missing";
        ASSERT_TRUE(service);
        if (!service->ok() && service->error().find("Operation not permitted") != std::string::npos)
            GTEST_SKIP() << "this machine allows no network namespaces: " << service->error();
        ASSERT_TRUE(service->ok()) << service->error();
        ASSERT_EQ(pipewireError, "");
        ASSERT_TRUE(keychainWritten);
    }
    void beforeLaunch() override {
        for (const char* program : {"janus", "openssl", "gst-launch-1.0", "pipewire", "wireplumber", "pw-record", "pw-play", "pw-metadata"})
            if (!test::haveProgram(program)) {
                missing = program;
                return;
            }
        service = std::make_unique<test::GuestServiceFixture>(4, /*privateNetwork=*/true);
        if (!service->ok()) return;
        audio::resetMicBusForTesting();
        pipewireError = startVirtualCamera(programSize.first, programSize.second);
        // As a user sets the studio up for a private room service.
        auto& defaults = UserDefaults::standard();
        defaults.set(GuestServiceEndpoint::serviceKey, service->hostBase());
        defaults.set(GuestServiceEndpoint::siteKey, "https://site.test");
        defaults.set(GuestServiceEndpoint::speedTestKey, service->speedTestBase());
        defaults.set(GuestServiceEndpoint::authorityKey, service->caFile());
        // "Ask before letting guests in" as it ships.
        defaults.remove("korvessa.guest.approval");
        if (uprightForGuests) defaults.set(GuestQuality::programAspectKey, 1);
        keychainWritten = Keychain::write(GuestServiceEndpoint::credentialsItem, test::GuestServiceFixture::credentials);
    }
    void TearDown() override {
        StudioFixture::TearDown();
        auto& defaults = UserDefaults::standard();
        for (const char* key : {GuestServiceEndpoint::serviceKey, GuestServiceEndpoint::siteKey, GuestServiceEndpoint::speedTestKey,
                                GuestServiceEndpoint::authorityKey, GuestQuality::programAspectKey, GuestQuality::programFPSKey,
                                "korvessa.guest.approval"})
            defaults.remove(key);
        if (tone) tone->stop();
        tone.reset();
        service.reset();
    }

    // This machine's speakers (a sink of our own, the default output), with another program
    // playing 660 Hz on them: what the desk hears of the desktop.
    bool playOnTheSpeakers() {
        if (!test::createNode(*pipewire, "test-speakers", "Audio/Sink", "Test Speakers")) return false;
        if (pipewire->tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", "{ \"name\": \"test-speakers\" }",
                            "Spa:String:JSON"}) != 0)
            return false;
        tone = test::playTone(*pipewire, "desktop-tone", "", 300, 660);
        return tone != nullptr;
    }
    // What pw-record hears from the virtual microphone for `seconds`, counted from its first data.
    std::vector<float> recordVirtualMicrophone(std::chrono::milliseconds length) {
        const auto file = test::makeTempDir("guest-mic") / "mic.wav";
        auto recorder = pipewire->spawn({"pw-record", "--target", VirtualAudioDevices::kMicrophoneUid, "--rate", "48000", "--channels",
                                         "2", "--format", "f32", file.string()});
        if (!recorder) return {};
        settleUntil([&] { return test::fileBytes(file) >= 44 + 4096 || recorder->tryWait(); }, 10s);
        settleUntil([] { return false; }, length);
        recorder->signal(SIGINT);
        recorder->waitFor(5s);
        return test::readFloatWav(file).value_or(std::vector<float> {});
    }
    // A guest of the open room: joined (the door open), camera and microphone running.
    struct Guest {
        std::shared_ptr<KVGuestLink> link;
        std::shared_ptr<ProgramWatch> watch = std::make_shared<ProgramWatch>();
        std::unique_ptr<FlatCamera> camera;
        std::unique_ptr<test::Microphone> voice;
        ~Guest() {
            camera.reset();
            voice.reset();
            if (link) link->stop();
        }
    };
    std::unique_ptr<Guest> join(const std::string& code, const std::string& name, const std::string& gid, Colour colour, double hz) {
        std::pair<long, nlohmann::json> answer;
        if (!settleUntil([&] { return (answer = service->join(code, name, gid)).first == 200; }, 30s)) return nullptr;
        auto room = KVLinkRoom::roomFromJSON(answer.second);
        if (!room) return nullptr;
        auto guest = std::make_unique<Guest>();
        guest->link = KVGuestLink::create(*room, name, "g-" + gid);
        guest->link->setDelegate(guest->watch);
        guest->link->start();
        guest->camera = std::make_unique<FlatCamera>(guest->link, colour);
        guest->voice = std::make_unique<test::Microphone>(guest->link, hz);
        return guest;
    }
    // The Guests panel with its room open (the door left open first when `doorOpen`); null,
    // with the reason, when the room did not open.
    GuestDeck* openRoom(bool doorOpen) {
        GuestDeck* deck = studio().guests()->deck();
        if (!deck) {
            ADD_FAILURE() << "no Guests panel in the guest pane";
            return nullptr;
        }
        if (doorOpen) deck->approval()->click();
        deck->openButton()->click();
        if (!settleUntil([&] { return deck->session() && deck->session()->ready(); }, 90s)) {
            ADD_FAILURE() << deck->statusLabel()->text().toStdString() << "\n" << service->janus().log();
            return nullptr;
        }
        return deck;
    }
    // An outside guest (python3-aiortc) let into the open room.
    std::unique_ptr<test::OutsideGuest> outsideGuest(const std::string& code, const std::string& name, const std::string& gid) {
        std::pair<long, nlohmann::json> answer;
        if (!settleUntil([&] { return (answer = service->join(code, name, gid)).first == 200; }, 30s)) return nullptr;
        return test::OutsideGuest::start(answer.second, name, answer.second.value("tag", ""));
    }
    // The centre of the program picture, once it shows what `test` looks for.
    bool programShows(bool (*test)(const std::uint8_t*)) {
        ShowCompositor& compositor = *studio().program().wiring()->compositor();
        return settleUntil([&] {
            const PixelBuffer frame = compositor.lastFrame();
            return frame && frame.format() == PixelFormat::bgra
                && test(frame.plane(0).data() + (frame.height() / 2) * frame.bytesPerRow(0) + (frame.width() / 2) * 4);
        }, 60s);
    }
    // The program's share of pixels that `test` picks, across the whole picture.
    double share(bool (*test)(const std::uint8_t*)) {
        const PixelBuffer frame = studio().program().wiring()->compositor()->lastFrame();
        if (!frame || frame.format() != PixelFormat::bgra) return 0.0;
        int hits = 0, all = 0;
        for (int y = 0; y < frame.height(); y += 4)
            for (int x = 0; x < frame.width(); x += 4, ++all)
                hits += test(frame.plane(0).data() + y * frame.bytesPerRow(0) + x * 4);
        return double(hits) / std::max(all, 1);
    }
    void putOnAir(const char* slot) {
        ShowContainer box;
        box.id = "G";
        box.w = box.h = 1;
        box.fills = {StageFill::guest(slot)};
        studio().program().wiring()->setEditBoxes({box});
        studio().program().wiring()->syncAirFromLayout();
        studio().program().wiring()->placeOutput();
    }
    // The studio's program, and whether guests get it turned upright.
    std::pair<int, int> programSize {kWidth, kHeight};
    bool uprightForGuests = true;
    std::unique_ptr<ChildProcess> tone;
    std::unique_ptr<test::GuestServiceFixture> service;
    std::string missing, pipewireError;

    bool keychainWritten = false;
};

TEST_F(GuestStudio, AGuestAdmittedAtTheDoorIsSeenHeardMovedAndRemoved) {
    GuestDeck* deck = studio().guests()->deck();
    ASSERT_TRUE(deck) << "no Guests panel in the guest pane";
    float guestPeak = 0;
    Connection levels = studio().audio().desk()->onBusLevels.connect([&](const std::map<KorvessaAudioBus, float>& peaks) {
        if (auto found = peaks.find(KorvessaAudioBus::guest1); found != peaks.end()) guestPeak = std::max(guestPeak, found->second);
    });

    // Opened from the panel's button.
    deck->openButton()->click();
    ASSERT_TRUE(settleUntil([&] { return deck->session() && deck->session()->ready(); }, 90s))
        << deck->statusLabel()->text().toStdString() << "\n" << service->janus().log();
    const auto room = deck->session()->room();
    EXPECT_EQ(deck->linkField()->text().toStdString(), room.joinURL);
    EXPECT_TRUE(studio().guests()->returnOn()) << "no return mixes while the room is open";

    // A guest knocks and is let in at the door (asking is on by default). The id is a guest
    // client's: 36 hex digits.
    ASSERT_TRUE(GuestSession::approvalDefault());
    ASSERT_TRUE(deck->session()->requireApproval());
    const std::string gid = "ada00001" + std::string(28, 'e');
    ASSERT_TRUE(settleUntil([&] { return service->join(room.code, "Ada", gid).first == 202; }, 30s));
    QPushButton* admit = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (admit = deck->findChild<QPushButton*>("admit")) != nullptr; }, 30s));
    admit->click();
    std::pair<long, nlohmann::json> admitted;
    ASSERT_TRUE(settleUntil([&] { return (admitted = service->join(room.code, "Ada", gid)).first == 200; }, 30s))
        << "the guest was not let in: " << admitted.first;
    auto guestRoom = KVLinkRoom::roomFromJSON(admitted.second);
    ASSERT_TRUE(guestRoom);
    // The studio's own connections to the gateway, before the guest makes its own.
    const std::vector<int> studioPorts = service->janus().clientPorts();
    ASSERT_FALSE(studioPorts.empty()) << "the studio holds no connection to the gateway";
    auto link = KVGuestLink::create(*guestRoom, "Ada", admitted.second.value("tag", ""));
    auto watch = std::make_shared<ProgramWatch>();
    link->setDelegate(watch);
    link->start();
    auto camera = std::make_unique<FlatCamera>(link);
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
    putOnAir("guest1");
    EXPECT_TRUE(programShows(red)) << "the guest is not on the program";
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
    levels.disconnect();

    // Asked for the vertical program, the guest gets the landscape program turned upright.
    EXPECT_TRUE(settleUntil([&] { return watch->pictures.load() > 10 && watch->height.load() > watch->width.load(); }, 30s))
        << "the guest's program is " << watch->width.load() << "x" << watch->height.load();

    // Settings > Guests: a slower frame rate for the guests paces the program they get at once.
    delegate->openSettings();
    auto* settings = dynamic_cast<SettingsWindow*>(studio().settings().window());
    ASSERT_NE(settings, nullptr);
    settings->showPage(SettingsWindow::guests);
    auto* rate = settings->findChild<QComboBox*>(GuestQuality::programFPSKey);
    ASSERT_NE(rate, nullptr) << "no frame rate on the Guests page";
    const int at = rate->findData(24);
    ASSERT_GE(at, 0);
    rate->setCurrentIndex(at);
    emit rate->activated(at);
    EXPECT_NEAR(GuestSession::programInterval(), 0.93 / 24, 1e-9);
    watch->restart();
    EXPECT_TRUE(settleUntil([&] { return watch->sendTimes().size() >= 30; }, 30s)) << watch->sendTimes().size() << " program pictures";
    {
        // The mean step between the pictures' send times (90 kHz), leaving out pictures already
        // on their way when the rate changed; at 30 a second it would be 3000. Single steps may be
        // shorter: a picture finished a little early still goes, and the rate holds on average.
        const auto times = watch->sendTimes();
        ASSERT_GT(times.size(), 7u);
        const double meanStep = static_cast<double>(times.back() - times[6]) / static_cast<double>(times.size() - 7);
        EXPECT_GE(meanStep, 0.93 / 24 * 90000) << "the guest's program is not paced at 24";
    }
    settings->close();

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
    EXPECT_TRUE(programShows(red)) << "the guest's picture is not back on the program";

    // The slot pop-up moves the guest to guest3; its volume goes with it.
    StudioCommands& commands = studio().sceneControl().wiring()->commands();
    commands.setGuestVolume("guest1", 0.5f);
    GuestTile* tile = deck->tileViews().at("guest1");
    tile->slotMenu->setCurrentIndex(2);
    emit tile->slotMenu->activated(2);
    EXPECT_TRUE(deck->session()->feed("guest3"));
    EXPECT_FALSE(deck->session()->feed("guest1"));
    EXPECT_NEAR(commands.guestVolume("guest3"), 0.5f, 1e-4);
    EXPECT_TRUE(settleUntil([&] { return deck->tileViews().count("guest3") && !deck->tileViews().count("guest1"); }, 10s));

    // Removed (the question answered yes): out of the room and its slot.
    struct OnlyAda final : GuestDeck::KickQuestion {
        bool confirm(const std::string& name) override { return name == "Ada"; }
    } onlyAda;
    deck->setKickQuestion(&onlyAda);
    deck->kickGuest("guest3");
    deck->setKickQuestion(nullptr);
    EXPECT_TRUE(settleUntil([&] { return deck->session()->feeds().empty(); }, 60s));
    EXPECT_TRUE(settleUntil([&] { return deck->tileViews().empty(); }, 10s));
    leave();

    deck->openButton()->click();
    EXPECT_EQ(deck->session(), nullptr);
    EXPECT_EQ(GuestSession::active(), nullptr);
    EXPECT_FALSE(studio().guests()->returnOn());
}

TEST_F(GuestStudio, TwoGuestsAreInTheVirtualMicrophoneHearTheStudioButNotThemselvesAndSwapByDrop) {
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    ASSERT_TRUE(startVirtualMicrophone()) << "the virtual microphone did not appear";
    ASSERT_TRUE(playOnTheSpeakers());
    GuestDeck* deck = studio().guests()->deck();
    ASSERT_TRUE(deck);
    ASSERT_TRUE(GuestMonitor::enabled()) << "the guest monitor is on unless switched off";

    // The door left open, as the host unticks approval before opening.
    deck->approval()->click();
    ASSERT_FALSE(GuestSession::approvalDefault());
    deck->openButton()->click();
    ASSERT_TRUE(settleUntil([&] { return deck->session() && deck->session()->ready(); }, 90s))
        << deck->statusLabel()->text().toStdString() << "\n" << service->janus().log();
    const std::string code = deck->session()->room().code;
    auto ada = join(code, "Ada", "ada-0002-gid", kRed, 440);
    ASSERT_TRUE(ada);
    ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed("guest1"); return f && f->live && f->name == "Ada"; }, 60s));
    auto bea = join(code, "Bea", "bea-0002-gid", kGreen, 1000);
    ASSERT_TRUE(bea);
    ASSERT_TRUE(settleUntil([&] {
        const auto f = deck->session()->feed("guest2");
        return f && f->live && f->name == "Bea" && deck->tileViews().count("guest2");
    }, 60s)) << service->janus().log();
    putOnAir("guest1");
    EXPECT_TRUE(programShows(red)) << "Ada is not on the program";
    EXPECT_TRUE(settleUntil([&] { return GuestMonitor::shared().running(); }, 20s)) << "the host does not hear the guests";

    // Both guests and the desktop are in the virtual microphone.
    const auto mic = recordVirtualMicrophone(3s);
    EXPECT_GT(toneLevel(mic, 440), 0.05) << levels(mic);
    EXPECT_GT(toneLevel(mic, 1000), 0.05) << levels(mic);
    EXPECT_GT(toneLevel(mic, 660), 0.05) << levels(mic);

    // Each one's return mix: the desktop and the other guest, never the guest itself, though
    // the monitor plays both guests on the speakers the desk listens to.
    auto returns = [&](Guest& guest) {
        guest.watch->restart();
        settleUntil([&] { return guest.watch->returnMix().size() >= 3 * 96000; }, 20s);
        return guest.watch->returnMix();
    };
    const auto adaHears = returns(*ada), beaHears = returns(*bea);
    EXPECT_GT(toneLevel(adaHears, 660), 0.05) << "Ada " << levels(adaHears);
    EXPECT_GT(toneLevel(adaHears, 1000), 0.05) << "Ada " << levels(adaHears);
    EXPECT_LT(toneLevel(adaHears, 440), 0.01) << "Ada " << levels(adaHears);
    EXPECT_GT(toneLevel(beaHears, 660), 0.05) << "Bea " << levels(beaHears);
    EXPECT_GT(toneLevel(beaHears, 440), 0.05) << "Bea " << levels(beaHears);
    EXPECT_LT(toneLevel(beaHears, 1000), 0.01) << "Bea " << levels(beaHears);

    // Ada's tile dropped on Bea's: they swap slots, so guest1 on air now shows Bea.
    StudioCommands& commands = studio().sceneControl().wiring()->commands();
    commands.setGuestVolume("guest1", 0.5f);
    {
        GuestTile* target = deck->tileViews().at("guest2");
        QMimeData data;
        data.setData(GuestTile::dragType, "guest1");
        QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }
    EXPECT_EQ(deck->session()->feed("guest1")->name, "Bea");
    EXPECT_EQ(deck->session()->feed("guest2")->name, "Ada");
    EXPECT_NEAR(commands.guestVolume("guest2"), 0.5f, 1e-4) << "Ada's volume went with her";
    EXPECT_TRUE(programShows(green)) << "guest1 on air does not show Bea after the swap";
    settleUntil([] { return false; }, 1s);
    // Ada's mix follows her to her new slot: still the desktop and Bea, never herself.
    const auto adaAfter = returns(*ada);
    EXPECT_GT(toneLevel(adaAfter, 660), 0.05) << "Ada after the swap " << levels(adaAfter);
    EXPECT_GT(toneLevel(adaAfter, 1000), 0.05) << "Ada after the swap " << levels(adaAfter);
    EXPECT_LT(toneLevel(adaAfter, 440), 0.01) << "Ada after the swap " << levels(adaAfter);
    // Closing the room ends the return mixes and what the host hears.
    deck->openButton()->click();
    EXPECT_FALSE(studio().guests()->returnOn());
    EXPECT_TRUE(settleUntil([&] { return !GuestMonitor::shared().running(); }, 10s));
    ada.reset();
    bea.reset();
}

// Two guests put on stage from their tiles as a host does, into the studio's own first scene:
// the first one's question answered with its selected box, the second joins it without taking
// the first off; when the first leaves, its place shows the guest placeholder the scene card
// shows, never black.
TEST_F(GuestStudio, TwoGuestsGoOnStageFromTheirTilesAndOneLeavingLeavesItsPlaceholder) {
    GuestDeck* deck = studio().guests()->deck();
    ASSERT_TRUE(deck);
    const double picturesBefore = sharedPictureMB();
    deck->approval()->click();
    deck->openButton()->click();
    ASSERT_TRUE(settleUntil([&] { return deck->session() && deck->session()->ready(); }, 90s))
        << deck->statusLabel()->text().toStdString() << "\n" << service->janus().log();
    const std::string code = deck->session()->room().code;
    auto ada = join(code, "Ada", "ada-0003-gid", kRed, 440);
    ASSERT_TRUE(ada);
    ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed("guest1"); return f && f->live && deck->tileViews().count("guest1"); }, 60s));
    auto bea = join(code, "Bea", "bea-0003-gid", kGreen, 1000);
    ASSERT_TRUE(bea);
    ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed("guest2"); return f && f->live && deck->tileViews().count("guest2"); }, 60s));

    // Ada's "Add to stage": asked where she goes, the host picks the selected box.
    bool asked = false;
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        for (QAbstractButton* button : box->buttons())
            // No other scene holds a guest: the only other action is a new box.
            if (box->buttonRole(button) == QMessageBox::ActionRole && button->text().toStdString() != L10n::t("source.newBox")) {
                asked = true;
                button->click();
                return;
            }
    });
    answer.start();
    deck->tileViews().at("guest1")->stage->click();
    settleUntil([&] { return deck->isOnStage("guest1"); }, 10s);
    answer.stop();
    ASSERT_TRUE(deck->isOnStage("guest1")) << (asked ? "answered, but Ada is not on stage" : "no question came");
    EXPECT_TRUE(programShows(red)) << "Ada is not on the program";

    deck->tileViews().at("guest2")->stage->click();
    EXPECT_TRUE(deck->isOnStage("guest2")) << "Bea did not go on stage";
    EXPECT_TRUE(deck->isOnStage("guest1")) << "Bea's going on took Ada off";
    EXPECT_TRUE(settleUntil([&] { return share(red) > 0.1 && share(green) > 0.1; }, 30s))
        << "the program holds red " << share(red) << ", green " << share(green);

    // Ada leaves: her place shows the guest placeholder, as the scene card does.
    static const auto pink = [](const std::uint8_t* bgra) {
        return std::abs(bgra[2] - 224) < 24 && std::abs(bgra[1] - 92) < 24 && std::abs(bgra[0] - 143) < 24;
    };
    static const auto black = [](const std::uint8_t* bgra) { return bgra[0] < 16 && bgra[1] < 16 && bgra[2] < 16; };
    ada.reset();
    EXPECT_TRUE(settleUntil([&] { return share(red) < 0.01 && share(pink) > 0.05; }, 30s))
        << "after Ada left: red " << share(red) << ", placeholder " << share(pink) << ", black " << share(black);
    EXPECT_GT(share(green), 0.1) << "Bea went off with Ada";
    deck->openButton()->click();
    bea.reset();

    // With the room closed the program keeps showing the placeholders, unchanged: the pictures
    // made for the visit's readers go back to the system all the same.
    const auto program = [&] { return programSize.first * programSize.second * 4.0 / (1 << 20); };
    double picturesAfter = 0;
    EXPECT_TRUE(settleUntil([&] { return (picturesAfter = sharedPictureMB()) <= picturesBefore + 3 * program(); }, 20s))
        << "picture memory " << picturesBefore << " MB before the room, " << picturesAfter << " MB after it closed";
    std::printf("picture memory %.1f MB before the room, %.1f MB after it\n", picturesBefore, picturesAfter);
}

// The gateway dies in a visit and comes back 5 s later without the room: while it is gone the
// guest's frozen picture leaves the air for its placeholder; once it is back the studio makes
// the room again and the guests, joining again as their client does after a loss (the second
// one first), are back in their own slots, the first on the program; closing the room takes
// the room the studio made off the gateway.
TEST_F(GuestStudio, AGatewayRestartInAVisitBringsTheRoomAndTheGuestBack) {
    GuestDeck* deck = openRoom(true);
    ASSERT_TRUE(deck);
    const auto room = deck->session()->room();
    auto ada = join(room.code, "Ada", "ada-0004-gid", kRed, 440);
    ASSERT_TRUE(ada);
    ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed("guest1"); return f && f->live; }, 60s));
    auto bea = join(room.code, "Bea", "bea-0004-gid", kGreen, 660);
    ASSERT_TRUE(bea);
    ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed("guest2"); return f && f->live && f->name == "Bea"; }, 60s));
    putOnAir("guest1");
    ASSERT_TRUE(programShows(red)) << "Ada is not on the program";

    static const auto pink = [](const std::uint8_t* bgra) {
        return std::abs(bgra[2] - 224) < 24 && std::abs(bgra[1] - 92) < 24 && std::abs(bgra[0] - 143) < 24;
    };
    service->janus().kill();
    EXPECT_TRUE(settleUntil([&] { return share(red) < 0.01 && share(pink) > 0.3; }, 30s))
        << "with the gateway gone: red " << share(red) << ", placeholder " << share(pink);
    EXPECT_TRUE(settleUntil([&] { return !deck->session()->ready(); }, 30s));
    settleUntil([] { return false; }, 5s);  // the gateway stays away for a while
    ASSERT_TRUE(service->janus().startAgain()) << service->janus().error();

    // The studio is back in its room, made again on the gateway.
    ASSERT_TRUE(settleUntil([&] { return deck->session()->ready(); }, 60s))
        << deck->statusLabel()->text().toStdString() << "\n" << service->janus().log();
    EXPECT_NE(deck->statusLabel()->text().toStdString(), L10n::t("guest.reconnecting"));
    const auto rooms = service->janusRooms();
    EXPECT_NE(std::find(rooms.begin(), rooms.end(), room.room), rooms.end()) << "the room is not on the gateway";

    // The guests lost their links; they join again, Bea first, and each is back in its slot.
    EXPECT_TRUE(settleUntil([&] { return ada->watch->lost.load() > 0; }, 30s)) << "the guest was never told its link is gone";
    ada.reset();
    bea.reset();
    bea = join(room.code, "Bea", "bea-0004-gid", kGreen, 660);
    ASSERT_TRUE(bea);
    ASSERT_TRUE(settleUntil([&] {
        const auto f = deck->session()->feed("guest2");
        return f && f->live && f->name == "Bea";
    }, 60s)) << (deck->session()->feed("guest1") ? deck->session()->feed("guest1")->name + " is in guest1" : std::string("guest1 is empty"));
    ada = join(room.code, "Ada", "ada-0004-gid", kRed, 440);
    ASSERT_TRUE(ada);
    ASSERT_TRUE(settleUntil([&] {
        const auto f = deck->session()->feed("guest1");
        return f && f->live && f->name == "Ada";
    }, 60s)) << service->janus().log();
    EXPECT_TRUE(programShows(red)) << "the guest is not back on the program";
    EXPECT_TRUE(settleUntil([&] { return ada->watch->pictures.load() > 10; }, 30s)) << "the guest gets no program";

    // Closing the room takes it off the gateway, though the studio made it.
    deck->openButton()->click();
    EXPECT_TRUE(settleUntil([&] {
        const auto left = service->janusRooms();
        return std::find(left.begin(), left.end(), room.room) == left.end();
    }, 30s)) << "the room the studio made stays on the gateway";
    ada.reset();
    bea.reset();
}


// Four guests let in at the door take the four slots; a fifth that knocks is shown as waiting
// for one before the host lets it in, and listed in the panel once in; when a guest leaves, the
// fifth takes its slot and the panel says so.
TEST_F(GuestStudio, AFifthGuestIsToldOfAtTheDoorListedAsWaitingAndAnnouncedWhenItTakesAFreedSlot) {
    GuestDeck* deck = openRoom(false);
    ASSERT_TRUE(deck);
    ASSERT_TRUE(deck->session()->requireApproval()) << "asking before letting guests in is on by default";
    const std::string code = deck->session()->room().code;
    const auto doorNote = [&]() -> std::string {
        for (QLabel* label : deck->findChildren<QLabel*>("doorNote"))
            if (!label->text().isEmpty()) return label->text().toStdString();
        return {};
    };
    const auto waitingList = [&]() -> std::string {
        const auto* label = deck->findChild<QLabel*>("waitingGuests");
        return label ? label->text().toStdString() : std::string();
    };
    // A guest knocks, and the host clicks Admit (`check` looks at the door first).
    const auto admitted = [&](const std::string& name, const std::string& gid, Colour colour, const std::function<void()>& check) {
        std::unique_ptr<Guest> none;
        if (!settleUntil([&] { return service->join(code, name, gid).first == 202; }, 30s)) return none;
        QPushButton* admit = nullptr;
        if (!settleUntil([&] { return (admit = deck->findChild<QPushButton*>("admit")) != nullptr; }, 30s)) return none;
        check();
        admit->click();
        return join(code, name, gid, colour, 440);
    };
    std::vector<std::unique_ptr<Guest>> guests;
    const char* names[] = {"Ada", "Bea", "Cem", "Dan"};
    for (int i = 0; i < 4; ++i) {
        const std::string slot = "guest" + std::to_string(i + 1);
        guests.push_back(admitted(names[i], std::string(names[i]) + "-0087-gid", i % 2 ? kGreen : kRed, [&] {
            EXPECT_EQ(doorNote(), "") << "a free slot is left for " << names[i];
        }));
        ASSERT_TRUE(guests.back());
        ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed(slot); return f && f->live; }, 60s)) << slot;
    }
    EXPECT_EQ(deck->rosterHeader()->text().toStdString(), L10n::t("guest.count", 4));

    // The fifth: the door says the slots are full before Admit; once in, it waits in the panel.
    std::string noteBeforeAdmit;
    auto eve = admitted("Eve", "eve-0087-gid", kRed, [&] {
        settleUntil([&] { return !(noteBeforeAdmit = doorNote()).empty(); }, 10s);
    });
    ASSERT_TRUE(eve);
    EXPECT_EQ(noteBeforeAdmit, L10n::t("guest.slotsFull"));
    EXPECT_TRUE(settleUntil([&] { return waitingList() == L10n::t("guest.waiting", "Eve"); }, 30s)) << waitingList();
    EXPECT_EQ(deck->rosterHeader()->text().toStdString(), L10n::t("guest.count", 4));
    // Eve's own window is told she waits for a slot; those with one are told nothing.
    EXPECT_TRUE(settleUntil([&] { return eve->watch->waitingForSlot.load() == 1; }, 30s)) << eve->watch->waitingForSlot.load();
    for (const auto& guest : guests) EXPECT_EQ(guest->watch->waitingForSlot.load(), -1);

    // Bea leaves: Eve takes slot 2, and the panel says so.
    guests[1].reset();
    ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed("guest2"); return f && f->name == "Eve"; }, 60s));
    EXPECT_TRUE(settleUntil([&] { return deck->statusLabel()->text().toStdString() == L10n::t("guest.tookSlot", "Eve", 2); }, 10s))
        << deck->statusLabel()->text().toStdString();
    EXPECT_TRUE(settleUntil([&] { return waitingList().empty(); }, 10s)) << waitingList();
    EXPECT_EQ(doorNote(), "");
    EXPECT_TRUE(settleUntil([&] { return eve->watch->waitingForSlot.load() == 0; }, 30s)) << "Eve is not told she has a slot now";
    std::printf("the door before Admit: \"%s\"; the panel: \"%s\"\n", noteBeforeAdmit.c_str(),
                deck->statusLabel()->text().toStdString().c_str());
    eve.reset();
    guests.clear();
    deck->openButton()->click();
}

// An outside guest (python3-aiortc) whose own path drops 5 % of its datagrams both ways and
// delays each by 150 +- 30 ms, beside a guest on a clean path: on the program its picture keeps
// moving, and its return mix keeps arriving.
TEST_F(GuestStudio, AGuestOnALossyPathKeepsMovingOnTheProgramAndKeepsItsReturnMix) {
    if (!test::OutsideGuest::available()) GTEST_SKIP() << "python3-aiortc or python3-websockets is not installed";
    GuestDeck* deck = openRoom(true);
    ASSERT_TRUE(deck);
    const std::string code = deck->session()->room().code;
    auto bea = join(code, "Bea", "bea-0085-gid", kGreen, 1000);
    ASSERT_TRUE(bea);
    ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed("guest1"); return f && f->live; }, 60s));

    auto ada = outsideGuest(code, "Ada", "ada-0085-gid");
    ASSERT_TRUE(ada);
    ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed("guest2"); return f && f->live; }, 60s))
        << service->janus().log();
    putOnAir("guest2");
    ada->trouble("loss 5 150 30");
    settleUntil([] { return false; }, 5s);  // the path's trouble sets in

    // The middle row of the program, where the guest's square moves: its changes, second by second.
    ShowCompositor& compositor = *studio().program().wiring()->compositor();
    std::vector<int> changes(60, 0);
    std::uint64_t last = 0;
    const auto start = std::chrono::steady_clock::now();
    auto changedAt = start;
    double longestFreeze = 0;
    const auto firstSecond = std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count();
    settleUntil([&] {
        const auto now = std::chrono::steady_clock::now();
        const auto second = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
        if (second >= 60) return true;
        const PixelBuffer frame = compositor.lastFrame();
        if (!frame || frame.format() != PixelFormat::bgra) return false;
        const std::uint8_t* row = frame.plane(0).data() + (frame.height() / 2) * frame.bytesPerRow(0);
        std::uint64_t hash = 1469598103934665603ull;
        for (int x = 0; x < frame.width(); x += 2) hash = (hash ^ row[4 * x + 1]) * 1099511628211ull;
        if (hash != last) {
            ++changes[std::size_t(second)];
            longestFreeze = std::max(longestFreeze, std::chrono::duration<double>(now - changedAt).count());
            changedAt = now;
        }
        last = hash;
        return false;
    }, 70s);
    const long moving = std::count_if(changes.begin(), changes.end(), [](int n) { return n >= 10; });
    std::string perSecond;
    for (int n : changes) perSecond += std::to_string(n) + " ";

    // What its return mix carried, second by second, over the same minute.
    std::vector<int> packets;
    int keyFrames = 0;
    for (const auto& entry : ada->seconds()) {
        if (entry.second >= firstSecond && entry.second < firstSecond + 60) packets.push_back(entry.audioPackets);
        keyFrames = std::max(keyFrames, entry.keyFrames);
    }
    const double sound = packets.empty() ? 0 : 0.02 * std::accumulate(packets.begin(), packets.end(), 0.0) / double(packets.size());
    std::printf("lossy guest: %ld of 60 s moved 10 times or more, longest freeze %.1f s; changes a second: %s\n"
                "return mix: %.2f s of sound a second over %zu s; the guest made %d key frames on request\n",
                moving, longestFreeze, perSecond.c_str(), sound, packets.size(), keyFrames);
    EXPECT_GE(moving, 48) << "changes a second: " << perSecond;
    EXPECT_GE(packets.size(), 50u);
    EXPECT_GE(sound, 0.9);
    ada.reset();
    deck->openButton()->click();
}

// An outside guest (sending H.264, as browsers do) whose own path loses 15 % of its datagrams
// both ways and delays each by 150 ms: its tile's dot turns red and its tip gives the loss and
// the round trip; the encoder button names the codec the guest sends.
TEST_F(GuestStudio, AGuestOnABadPathIsShownSoOnItsTile) {
    if (!test::OutsideGuest::available()) GTEST_SKIP() << "python3-aiortc or python3-websockets is not installed";
    GuestDeck* deck = openRoom(true);
    ASSERT_TRUE(deck);
    auto ada = outsideGuest(deck->session()->room().code, "Ada", "ada-0114-gid");
    ASSERT_TRUE(ada);
    ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed("guest1"); return f && f->live && deck->tileViews().count("guest1"); }, 60s));
    const GuestTile& tile = *deck->tileViews().at("guest1");
    const auto dot = [&] { return tile.dot->styleSheet().toStdString(); };
    ASSERT_TRUE(settleUntil([&] { return dot().find("#30d158") != std::string::npos && !tile.dot->toolTip().isEmpty(); }, 20s))
        << "on a clean path: " << dot() << " " << tile.dot->toolTip().toStdString();
    EXPECT_EQ(tile.encoder->text().toStdString().rfind("H.264", 0), 0u) << tile.encoder->text().toStdString();
    const std::string clean = tile.dot->toolTip().toStdString();

    ada->trouble("loss 15 150 0");
    ASSERT_TRUE(settleUntil([&] { return dot().find("#ff453a") != std::string::npos; }, 30s))
        << dot() << "\n" << tile.dot->toolTip().toStdString();
    const auto feed = deck->session()->feed("guest1");
    ASSERT_TRUE(feed && feed->network);
    const std::string tip = tile.dot->toolTip().toStdString();
    EXPECT_EQ(tip.rfind(L10n::t("guest.net.poor"), 0), 0u) << tip;
    EXPECT_NE(tip.find("Packets lost: "), std::string::npos) << tip;
    EXPECT_GE(feed->network->lossPercent.value_or(0), GuestNetwork::kPoorLoss) << tip;
    EXPECT_NE(tile.netLabel->toolTip().toStdString().find("Packets lost: "), std::string::npos);
    // The round trip shows once a repair came back, about the path's 300 ms.
    EXPECT_TRUE(settleUntil([&] {
        const auto f = deck->session()->feed("guest1");
        return f && f->network && f->network->roundTripMs.value_or(0) >= 250;
    }, 20s)) << tile.dot->toolTip().toStdString();
    std::printf("clean path: \"%s\"; at 15 %% loss and 300 ms: \"%s\"\n", clean.c_str(),
                tile.dot->toolTip().toStdString().c_str());

    ada->trouble("loss 0 0 0");
    EXPECT_TRUE(settleUntil([&] { return dot().find("#30d158") != std::string::npos; }, 40s)) << tile.dot->toolTip().toStdString();
    ada.reset();
    deck->openButton()->click();
}

// An outside guest whose media stops while its signalling (and its path's own checks) stay up:
// its tile says there is no signal and the panel that its picture and sound stopped; back in
// time it comes back, gone for longer it leaves its slot and the panel says why.
TEST_F(GuestStudio, AGuestWhoseMediaStopsIsShownReconnectingThenLeavesItsSlot) {
    if (!test::OutsideGuest::available()) GTEST_SKIP() << "python3-aiortc or python3-websockets is not installed";
    GuestDeck* deck = openRoom(true);
    ASSERT_TRUE(deck);
    auto ada = outsideGuest(deck->session()->room().code, "Ada", "ada-0086-gid");
    ASSERT_TRUE(ada);
    ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed("guest1"); return f && f->live && deck->tileViews().count("guest1"); }, 60s));
    const auto tileText = [&] {
        const auto found = deck->tileViews().find("guest1");
        if (found == deck->tileViews().end()) return std::string("(no tile)");
        return found->second->pictureLabel->isHidden() ? std::string("(picture)") : found->second->pictureLabel->text().toStdString();
    };
    const auto feed = [&] { return deck->session()->feed("guest1"); };

    // Back before it is dropped: its picture returns in the same slot.
    const auto status = [&] { return deck->statusLabel()->isHidden() ? std::string() : deck->statusLabel()->text().toStdString(); };
    ada->trouble("loss 100 0 0 media");
    auto down = std::chrono::steady_clock::now();
    ASSERT_TRUE(settleUntil([&] { return tileText() == L10n::t("guest.stalled.tile") && !feed()->live; }, 10s)) << tileText();
    const double shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - down).count();
    EXPECT_GE(shown, KVHostLink::kMediaStalledSeconds - 0.5);
    // Said in words the tile's width does not cut.
    EXPECT_EQ(status(), L10n::t("guest.stalled", "Ada", 1));
    const GuestTile& tile = *deck->tileViews().at("guest1");
    EXPECT_LE(tile.pictureLabel->fontMetrics().horizontalAdvance(tile.pictureLabel->text()), tile.pictureLabel->width())
        << "the tile's words are cut";
    settleUntil([&] { return std::chrono::steady_clock::now() - down >= 8s; }, 10s);
    ada->trouble("loss 0 0 0");
    const auto up = std::chrono::steady_clock::now();
    // Its pictures come back whole with the key frame the studio asks for once media flows again.
    ASSERT_TRUE(settleUntil([&] { return feed() && feed()->live && tileText() == "(picture)"; }, 15s))
        << tileText() << "\n" << service->janus().log();
    const double back = std::chrono::duration<double>(std::chrono::steady_clock::now() - up).count();
    EXPECT_TRUE(settleUntil([&] { return status().find("Ada") == std::string::npos; }, 5s)) << status();

    // Away for longer, it leaves its slot.
    ada->trouble("loss 100 0 0 media");
    down = std::chrono::steady_clock::now();
    ASSERT_TRUE(settleUntil([&] { return tileText() == L10n::t("guest.stalled.tile"); }, 10s)) << tileText();
    const auto gone = down;
    EXPECT_TRUE(settleUntil([&] { return !feed() && !deck->tileViews().count("guest1"); }, 40s)) << tileText();
    const double dropped = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    EXPECT_GE(dropped, KVHostLink::kMediaGoneSeconds - 1);
    EXPECT_EQ(deck->rosterHeader()->text().toStdString(), L10n::t("guest.none"));
    EXPECT_EQ(status(), L10n::t("guest.stalledGone", "Ada", 1, "20 seconds"));
    std::printf("reconnecting shown after %.1f s without media; back %.1f s after its media returned; the guest left its slot after %.1f s\n",
                shown, back, dropped);
    ada.reset();
    deck->openButton()->click();
}

// A guest that plays every program picture it gets, telling its link of each as the guest
// client does: its reports of the rate it plays at raise the program's budget from its start,
// and the guest gets the pictures the studio offers.
// The studio as it ships: a 1080p program, landscape for the guests.
class GuestStudioFullHD : public GuestStudio {
protected:
    GuestStudioFullHD() {
        programSize = {1920, 1080};
        uprightForGuests = false;
    }
};

TEST_F(GuestStudioFullHD, AGuestPlayingTheProgramAtItsRateRaisesItsBudget) {
    struct Player : KVGuestLinkDelegate {
        void onProgramPicture(const PixelBuffer&, std::uint32_t) override {
            if (auto shown = link.lock()) shown->noteProgramFrame();
            pictures.fetch_add(1);
        }
        std::weak_ptr<KVGuestLink> link;
        std::atomic<int> pictures {0};
    };
    GuestDeck* deck = openRoom(true);
    ASSERT_TRUE(deck);
    const auto room = deck->session()->room();
    std::pair<long, nlohmann::json> answer;
    ASSERT_TRUE(settleUntil([&] { return (answer = service->join(room.code, "Ada", "ada-0005-gid")).first == 200; }, 30s));
    auto guestRoom = KVLinkRoom::roomFromJSON(answer.second);
    ASSERT_TRUE(guestRoom);
    auto player = std::make_shared<Player>();
    auto link = KVGuestLink::create(*guestRoom, "Ada", answer.second.value("tag", ""));
    player->link = link;
    link->setDelegate(player);
    link->start();
    auto camera = std::make_unique<FlatCamera>(link);
    ASSERT_TRUE(settleUntil([&] { const auto f = deck->session()->feed("guest1"); return f && f->live; }, 60s)) << service->janus().log();
    ASSERT_TRUE(settleUntil([&] { return player->pictures.load() > 0; }, 30s)) << "the guest gets no program";

    // The budget starts at 500 kbit/s; a raise needs the guest at 27 a second or more for 2.5 s.
    const auto hostLink = [&] { return deck->session()->link(); };
    const auto started = std::chrono::steady_clock::now();
    const int before = player->pictures.load();
    const bool rose = settleUntil([&] { const auto l = hostLink(); return l && l->programBudgetBps() > 500'000; }, 60s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto l = hostLink();
    std::printf("budget %d kbit/s at %d px after %.1f s; the guest played %.1f pictures a second\n", l ? l->programBudgetBps() / 1000 : -1,
                l ? l->programAdaptiveEdge() : -1, seconds, (player->pictures.load() - before) / std::max(seconds, 0.1));
    EXPECT_TRUE(rose) << "the budget stayed at " << (l ? l->programBudgetBps() / 1000 : -1) << " kbit/s";

    camera.reset();
    link->stop();
    deck->openButton()->click();
}

} // namespace
} // namespace korvessa
