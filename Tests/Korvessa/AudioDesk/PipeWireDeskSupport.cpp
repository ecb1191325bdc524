#include "PipeWireDeskSupport.hpp"

#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaAudio/WavFile.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <thread>

namespace korvessa::test {

::testing::AssertionResult drainUntil(const std::function<bool()>& pred, int ms) {
    return eventuallyOnMainQueue(pred, std::chrono::milliseconds(ms));
}

::testing::AssertionResult waitFor(const std::function<bool()>& ok, int ms) {
    return eventually(ok, std::chrono::milliseconds(ms));
}

bool createNode(const PrivatePipeWire& daemon, const std::string& name, const std::string& mediaClass,
                const std::string& description) {
    const std::string props = "{ factory.name=support.null-audio-sink node.name=" + name + " node.description=\"" +
                              description + "\" media.class=" + mediaClass +
                              " object.linger=true audio.position=[FL FR] }";
    return daemon.tool({"pw-cli", "create-node", "adapter", props}) == 0;
}

// A 48 kHz stereo 16-bit WAV of a sine at `hz`, in a fresh folder.
std::filesystem::path writeTone(const std::string& name, double seconds, double hz) {
    auto wav = makeTempDir("tone") / (name + ".wav");
    const int rate = 48000;
    auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::ofstream out(wav, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(frames * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto v = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * hz * i / rate));
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v));
    }
    return wav;
}

// Plays a 48 kHz stereo tone from another client; linked by us to `target`'s input ports
// (a virtual source) or by the session manager to the default sink (empty target).
std::unique_ptr<ChildProcess> playTone(const PrivatePipeWire& daemon, const std::string& playerName,
                                       const std::string& target, double seconds, double hz) {
    const auto wav = writeTone(playerName, seconds, hz);
    std::string props = "{ node.name = " + playerName + (target.empty() ? "" : " node.autoconnect = false") + " }";
    auto player = daemon.spawn({"pw-play", "-P", props, wav.string()});
    if (!player || target.empty()) return player;
    for (const char* channel : {"FL", "FR"}) {
        std::string out = playerName + ":output_" + channel, in = target + ":input_" + channel;
        waitFor([&] { return daemon.tool({"pw-link", out, in}) == 0; }, 3000);
    }
    return player;
}


// What pw-record hears from the virtual microphone over `duration`, counted from its first
// data. The main queue keeps running meanwhile, as it does in the studio.
std::vector<float> recordVirtualMicrophone(const PrivatePipeWire& daemon, std::chrono::milliseconds duration,
                                           std::chrono::steady_clock::time_point* heardAt) {
    const auto file = makeTempDir("recording") / "mic.wav";
    auto recorder = daemon.spawn({"pw-record", "--target", VirtualAudioDevices::kMicrophoneUid, "--rate", "48000",
                                  "--channels", "2", "--format", "f32", file.string()});
    if (!recorder) return {};
    drainUntil([&] { return fileBytes(file) >= 44 + 4096 || recorder->tryWait(); }, 10000);
    if (heardAt) *heardAt = std::chrono::steady_clock::now();
    drainUntil([] { return false; }, static_cast<int>(duration.count()));
    recorder->signal(SIGINT);
    recorder->waitFor(std::chrono::seconds(5));
    return readFloatWav(file).value_or(std::vector<float> {});
}


} // namespace korvessa::test
