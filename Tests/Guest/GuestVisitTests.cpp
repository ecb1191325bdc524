// A whole visit with the studio's real media on a private PipeWire: the camera service's
// vertical camera shows the studio's colour and the audio module's virtual microphone plays its
// tone; the guest joins with a code through the loopback guest service (waiting, admitted,
// live) and the studio's host link, through a private Janus gateway, decodes the colour at
// 9:16 and hears the tone at pitch without its own return mix, which plays on the guest's
// default output; a host format wish changes the capture format; the host kicks the guest and
// nothing keeps capturing; and a Leave during a microphone start that hangs leaves nothing
// running.

#include "Guest/Sources/GuestClient.hpp"
#include "Guest/Sources/GuestService.hpp"
#include "Guest/Sources/StudioMedia.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/JanusSession.hpp"
#include "GuestLink/JanusTransport.hpp"
#include "KorvessaAudio/KorvessaAudioInstall.hpp"
#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "KorvessaCamera/SinkSender.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Media/ReturnSoundOutput.hpp"
#include "PacedMedia.hpp"
#include "ScriptedGuestService.hpp"
#include "Support/PrivateJanus.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/Retake.hpp"
#include "Support/TestEnvironment.hpp"
#include "WavFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <future>
#include <numbers>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using test::Paced;
using test::near;
using test::pumpUntil;
using test::solid;
namespace fs = std::filesystem;

// The strength of `hz` in a mono signal (Goertzel), as an amplitude.
double strength(const std::vector<float>& mono, double hz) {
    const double w = 2 * std::numbers::pi * hz / 48000.0;
    double s1 = 0, s2 = 0;
    for (float v : mono) {
        const double s = v + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(mono.size());
}

// The strongest tone between 200 and 1000 Hz, to 2 Hz.
double pitch(const std::vector<float>& mono) {
    double best = 0, bestHz = 0;
    for (double hz = 200; hz <= 1000; hz += 2)
        if (const double s = strength(mono, hz); s > best) {
            best = s;
            bestHz = hz;
        }
    return bestHz;
}

struct Host : KVHostLinkDelegate {
    std::mutex mutex;
    std::vector<KVLinkGuest> roster;
    std::vector<std::pair<int, int>> sizes;
    QRgb centre = 0;
    std::vector<float> heard;  // the guest's left channel
    void onRoster(const std::vector<KVLinkGuest>& guests) override {
        std::lock_guard lock(mutex);
        roster = guests;
    }
    void onGuestPicture(const std::string&, const PixelBuffer& picture) override {
        const QImage image = PreviewScaler::scaled(picture, QSize(18, 32), PreviewScaler::Quality::smooth);
        std::lock_guard lock(mutex);
        if (sizes.empty() || sizes.back() != std::pair(picture.width(), picture.height()))
            sizes.emplace_back(picture.width(), picture.height());
        centre = image.pixel(9, 16);
    }
    void onGuestAudio(const std::string&, const float* samples, std::int32_t frames) override {
        std::lock_guard lock(mutex);
        for (std::int32_t i = 0; i < frames; ++i) heard.push_back(samples[2 * i]);
    }
    std::optional<KVLinkGuest> guest() {
        std::lock_guard lock(mutex);
        if (roster.empty()) return std::nullopt;
        return roster.front();
    }
    std::pair<int, int> size() {
        std::lock_guard lock(mutex);
        return sizes.empty() ? std::pair(0, 0) : sizes.back();
    }
    std::vector<float> lastSecond() {
        std::lock_guard lock(mutex);
        if (heard.size() < 48000) return {};
        return {heard.end() - 48000, heard.end()};
    }
};

// Our capture streams and the echo-cancel unit's nodes in the graph.
std::vector<std::string> captureNodes(const test::PrivatePipeWire& pipewire) {
    std::vector<std::string> names;
    auto dump = pipewire.dump();
    if (!dump) return {"(pw-dump failed)"};
    for (const auto& object : *dump) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto name = object.value("/info/props/node.name"_json_pointer, std::string());
        if (name == "korvessa.guest.microphone" || name == "korvessa.guest.camera" || name.rfind("korvessa.voice.", 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool kick(const test::PrivateJanus& gateway, const std::string& feed) {
    janus::Config config;
    config.ws = gateway.wsURL();
    config.room = "1234";
    auto session = janus::Session::create(janus::MakeWebSocketTransport(), config);
    auto connected = std::make_shared<std::promise<std::string>>();
    auto connectedFuture = connected->get_future();
    session->connect([connected](const std::string& error) { connected->set_value(error); });
    if (connectedFuture.wait_for(30s) != std::future_status::ready || !connectedFuture.get().empty()) return false;
    auto handle = std::make_shared<std::promise<std::string>>();
    auto handleFuture = handle->get_future();
    session->attach("janus.plugin.videoroom", [handle](const std::string& id, const std::string&) { handle->set_value(id); });
    if (handleFuture.wait_for(30s) != std::future_status::ready) return false;
    const std::string handleId = handleFuture.get();
    auto kicked = std::make_shared<std::promise<std::string>>();
    auto kickedFuture = kicked->get_future();
    session->message(handleId, {{"request", "kick"}, {"room", "1234"}, {"id", feed}}, nullptr,
                     [kicked](const nlohmann::json&, const std::string& error) { kicked->set_value(error); });
    return kickedFuture.wait_for(30s) == std::future_status::ready && kickedFuture.get().empty();
}

TEST(GuestVisitEndToEnd, TheStudiosCameraAndMicrophoneReachTheHost) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);

    // The guest's machine: a private PipeWire with an output, the camera service and the
    // studio's audio module.
    test::PrivatePipeWire::Options options;
    options.exportFolders = true;
    test::PrivatePipeWire pipewire(options);
    audio::resetMicBusForTesting();
    ASSERT_EQ(pipewire.start(), "");
    const std::string speakers = "guest-visit-speakers";
    ASSERT_EQ(pipewire.tool({"pw-cli", "create-node", "adapter",
                             "{ factory.name=support.null-audio-sink node.name=" + speakers +
                                 " media.class=Audio/Sink object.linger=true audio.position=[FL FR] }"}),
              0);
    fs::create_directories(SinkProtocol::socketPath().parent_path());
    ::chmod(SinkProtocol::socketPath().parent_path().c_str(), 0700);
    auto cameraService = pipewire.spawn({(test::binaryDir() / "bin/korvessa-camera").string()});
    ASSERT_TRUE(cameraService);
    const auto module = KorvessaAudioInstall::standaloneCommand();
    ChildProcess* audioModule = pipewire.spawnAttached(module.arguments, module.environment);
    ASSERT_NE(audioModule, nullptr);

    // The studio: blue on the vertical camera, a 440 Hz tone into the virtual microphone.
    SinkSender vertical(FrameBus::Channel::vertical);
    ASSERT_TRUE(pumpUntil([&] { return static_cast<bool>(vertical.open()); }, 30s)) << "the camera service never answered";
    const PixelBuffer blue = solid(1080, 1920, 200, 60, 40, true);
    Paced studioPicture([&, picture = 0](double elapsed) mutable {
        for (; picture < elapsed * 10; ++picture) vertical.send(blue);
    });
    Paced studioSound([sample = std::int64_t {0}, block = std::vector<float>(2 * 480)](double elapsed) mutable {
        for (; sample < elapsed * 48000; sample += 480) {
            for (int i = 0; i < 480; ++i)
                block[2 * i] = block[2 * i + 1] =
                    0.4f * float(std::sin(2 * std::numbers::pi * 440.0 * double(sample + i) / 48000.0));
            KorvessaMicWrite(block.data(), 480);
        }
    });

    // The host's room: a red program and a 660 Hz return mix for the guest.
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
    Paced mix([&, sample = std::int64_t {0}, tone = std::vector<float>(2 * 480)](double elapsed) mutable {
        for (; sample < elapsed * 48000; sample += 480) {
            const auto guest = host->guest();
            if (!guest) continue;
            for (int i = 0; i < 480; ++i)
                tone[2 * i] = tone[2 * i + 1] = 0.4f * float(std::sin(2 * std::numbers::pi * 660.0 * double(sample + i) / 48000.0));
            hostLink->submitReturnAudio(tone.data(), 480, guest->identifier);
        }
    });

    const nlohmann::json room {{"janus_ws", gateway.wsURL()}, {"janus_token", ""}, {"room", "1234"}, {"tag", "t7"}};
    test::ScriptedGuestService service(nlohmann::json::array({{202, ""}, {200, room.dump()}, {200, room.dump()}}));
    restrictGuestCaptureToTheStudio();
    GuestClient::Parts parts;
    parts.service = std::make_shared<HttpsGuestService>(HttpsGuestService::Options {service.base, service.cert.string()});
    parts.camera = makeStudioCamera();
    parts.audio = makeStudioAudio();
    auto client = GuestClient::create(std::move(parts));
    std::vector<GuestPhase> phases;
    client->addObserver([&] {
        if (phases.empty() || phases.back() != client->phase()) phases.push_back(client->phase());
    });
    const std::string verticalId(FrameBus::deviceID(FrameBus::Channel::vertical));
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& camera : client->camera().availableCameras())
            if (camera.uniqueID == verticalId) return true;
        return false;
    }, 30s)) << "the vertical camera is not offered";
    client->camera().choose(verticalId);
    client->join("abcd-2345", "Ada");

    // Waiting, admitted, live.
    ASSERT_TRUE(pumpUntil([&] { return client->phase() == GuestPhase::live && client->hostPictureSeen(); }, 90s))
        << "phase " << phaseName(client->phase()) << ": " << client->noAccessDetail() << "\n" << gateway.log();
    EXPECT_EQ(phases, (std::vector {GuestPhase::connecting, GuestPhase::waiting, GuestPhase::connecting, GuestPhase::live}));

    // The host decodes the studio's blue, upright at 9:16, and hears the tone at pitch without
    // its own return mix.
    ASSERT_TRUE(pumpUntil([&] {
        const auto [w, h] = host->size();
        std::lock_guard lock(host->mutex);
        return w > 0 && near(host->centre, 40, 60, 200) && host->heard.size() > 2 * 48000;
    })) << "host sees " << host->size().first << "x" << host->size().second << "\n" << gateway.log();
    {
        const auto [w, h] = host->size();
        EXPECT_NEAR(double(h) / w, 16.0 / 9.0, 0.02) << w << "x" << h;
    }
    // A second whole at pitch: on a busy machine a late packet can leave a hole in one.
    std::vector<float> heard;
    EXPECT_TRUE(pumpUntil([&] {
        heard = host->lastSecond();
        return !heard.empty() && std::abs(pitch(heard) - 440) <= 4 && strength(heard, 440) > 0.1;
    }, 20s)) << "pitch " << (heard.empty() ? 0.0 : pitch(heard)) << " Hz, strength " << (heard.empty() ? 0.0 : strength(heard, 440));
    ASSERT_FALSE(heard.empty());
    EXPECT_LT(strength(heard, 660), 0.02) << "the host's own return mix came back";

    // The return mix plays on the guest's default output: recorded from its monitor, the 660 Hz
    // tone at pitch without a gap. A hole from this machine's scheduling (PipeWire has no
    // real-time priority here) is recorded again, at most twice.
    std::vector<std::size_t> gaps;
    double returnHz = 0;
    test::Retakes takes("the return mix on the guest's speakers", 3);
    do {
        const fs::path file = test::makeTempDir("visit") / "monitor.wav";
        auto recorder = pipewire.spawn({"pw-record", "--target", speakers, "-P", "{ stream.capture.sink=true }", "--rate",
                                        "48000", "--channels", "2", "--format", "f32", file.string()});
        ASSERT_TRUE(recorder);
        ASSERT_TRUE(pumpUntil([&] { return test::fileBytes(file) > 44 + 8 * 48000 * 2 * 4 / 10 || recorder->tryWait(); }, 30s));
        pumpUntil([] { return false; }, 2s);
        recorder->signal(SIGINT);
        ASSERT_TRUE(recorder->waitFor(10s));
        const auto samples = test::readFloatWav(file);
        ASSERT_TRUE(samples);
        std::vector<float> left;
        for (std::size_t i = 48000; i + 1 < samples->size(); i += 2) left.push_back((*samples)[i]);  // past the first 0.5 s
        ASSERT_GT(left.size(), 48000u);
        gaps.clear();
        for (std::size_t at = 0; at + 2400 <= left.size(); at += 48) {
            float peak = 0;
            for (std::size_t i = at; i < at + 2400; ++i) peak = std::max(peak, std::fabs(left[i]));
            if (peak < 0.05f) gaps.push_back(at * 1000 / 48000);
        }
        returnHz = pitch(left);
    } while (takes.again(!gaps.empty(), [&] { return "gaps at " + ::testing::PrintToString(gaps) + " ms"; }));
    EXPECT_TRUE(gaps.empty()) << "gaps at " << ::testing::PrintToString(gaps) << " ms";
    // Up to 1.8 % fast while the jitter buffer drains a backlog.
    EXPECT_NEAR(returnHz, 660, 14);

    // A format wish: the longer edge 960 brings the vertical camera's 540x960.
    const auto guest = host->guest();
    ASSERT_TRUE(guest);
    hostLink->requestCamera(960, 30, 0, guest->identifier);
    EXPECT_TRUE(pumpUntil([&] { return host->size() == std::pair(540, 960); }))
        << "host sees " << host->size().first << "x" << host->size().second;

    // Kicked: the phase says so and nothing captures any more.
    EXPECT_EQ(captureNodes(pipewire), (std::vector<std::string> {"korvessa.guest.camera", "korvessa.guest.microphone"}))
        << "the visit's own capture streams";
    ASSERT_TRUE(kick(gateway, guest->identifier)) << gateway.log();
    EXPECT_TRUE(pumpUntil([&] { return client->phase() == GuestPhase::kicked; })) << phaseName(client->phase());
    EXPECT_TRUE(pumpUntil([&] { return captureNodes(pipewire).empty(); }, 30s))
        << "still capturing: " << ::testing::PrintToString(captureNodes(pipewire));

    // Again, with the virtual microphone's process hung: the microphone start waits for it,
    // and a Leave then stops everything at once, leaving nothing running once it wakes.
    audioModule->signal(SIGSTOP);
    client->join("abcd-2345", "Ada");
    const auto micStarting = [&] {
        const auto nodes = captureNodes(pipewire);
        return std::find(nodes.begin(), nodes.end(), "korvessa.guest.microphone") != nodes.end();
    };
    ASSERT_TRUE(pumpUntil(micStarting, 30s)) << "the microphone start never began";
    EXPECT_NE(client->phase(), GuestPhase::live);
    client->leave();
    EXPECT_EQ(client->phase(), GuestPhase::idle);
    audioModule->signal(SIGCONT);
    pumpUntil([] { return false; }, 3s);
    EXPECT_TRUE(pumpUntil([&] { return captureNodes(pipewire).empty(); }, 30s))
        << "still capturing: " << ::testing::PrintToString(captureNodes(pipewire));
    hostLink->stop();
    client.reset();
    audio::resetMicBusForTesting();
}

} // namespace
} // namespace korvessa
