#include "PipeWireTestDaemon.hpp"

#include "Support/TestEnvironment.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace korvessa::test {

namespace {

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

bool waitFor(const std::function<bool()>& ok, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ok();
}

} // namespace

PipeWireTestDaemon::PipeWireTestDaemon() {
    root_ = makeTempDir("pipewire");
    runtime_ = root_ / "run";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    write(root_ / "config/wireplumber/main.lua.d/60-headless.lua",
          "default_access.properties[\"enable-flatpak-portal\"] = false\n"
          "alsa_monitor.properties[\"alsa.reserve\"] = false\n");
    write(root_ / "config/wireplumber/bluetooth.lua.d/60-headless.lua", "bluez_monitor.enabled = false\n");
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtime_.c_str(), 1);

    ChildProcess::Options options;
    options.environment = environment();
    options.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE"};
    options.pipeStdout = options.pipeStderr = false;
    options.arguments = {"pipewire"};
    pipewire_ = ChildProcess::spawn(options);
    if (!pipewire_ || !waitFor([&] { return tool({"pw-cli", "info", "0"}) == 0; }, 5000)) return;
    options.arguments = {"wireplumber"};
    wireplumber_ = ChildProcess::spawn(options);
    if (!wireplumber_) return;
    ChildProcess::Options query;
    query.environment = environment();
    query.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"};
    ready_ = waitFor(
        [&] {
            auto result = ChildProcess::run({"pw-cli", "ls", "Metadata"}, {}, std::chrono::seconds(5), &query);
            return result && result->out.find("\"default\"") != std::string::npos;
        },
        8000);
}

PipeWireTestDaemon::~PipeWireTestDaemon() {
    // Both together, session manager first: never one without the other.
    if (wireplumber_) wireplumber_->stop(std::chrono::milliseconds(2000));
    if (pipewire_) pipewire_->stop(std::chrono::milliseconds(2000));
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");
}

std::vector<std::string> PipeWireTestDaemon::environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "PIPEWIRE_RUNTIME_DIR=" + runtime_.string(),
            "XDG_STATE_HOME=" + (root_ / "state").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string()};
}

int PipeWireTestDaemon::tool(const std::vector<std::string>& arguments) const {
    ChildProcess::Options options;
    options.environment = environment();
    options.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"};
    auto result = ChildProcess::run(arguments, {}, std::chrono::seconds(10), &options);
    return result ? result->status : -1;
}

bool PipeWireTestDaemon::createNode(const std::string& name, const std::string& mediaClass,
                                    const std::string& description) const {
    std::string props = "{ factory.name=support.null-audio-sink node.name=" + name + " node.description=\"" + description +
                        "\" media.class=" + mediaClass + " object.linger=true audio.position=[FL FR] }";
    return tool({"pw-cli", "create-node", "adapter", props}) == 0;
}

std::unique_ptr<ChildProcess> PipeWireTestDaemon::playTone(const std::string& playerName, const std::string& target,
                                                           double seconds) const {
    auto wav = root_ / (playerName + ".wav");
    {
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
            auto v = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440 * i / rate));
            u16(static_cast<std::uint16_t>(v));
            u16(static_cast<std::uint16_t>(v));
        }
    }
    ChildProcess::Options options;
    options.environment = environment();
    options.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"};
    options.pipeStdout = options.pipeStderr = false;
    std::string props = "{ node.name = " + playerName + (target.empty() ? "" : " node.autoconnect = false") + " }";
    options.arguments = {"pw-play", "-P", props, wav.string()};
    auto player = ChildProcess::spawn(options);
    if (!player || target.empty()) return player;
    for (const char* channel : {"FL", "FR"}) {
        std::string out = playerName + ":output_" + channel, in = target + ":input_" + channel;
        waitFor([&] { return tool({"pw-link", out, in}) == 0; }, 3000);
    }
    return player;
}

} // namespace korvessa::test
