#include "PrivatePipeWire.hpp"

#include <sys/stat.h>

#include <functional>

#include <fstream>
#include <thread>

namespace korvessa::test {

namespace fs = std::filesystem;

namespace {

bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

std::unique_ptr<PrivatePipeWire> PrivatePipeWire::start(const fs::path& runtime, const fs::path& config,
                                                        std::string* error) {
    auto fail = [&](std::string reason) -> std::unique_ptr<PrivatePipeWire> {
        if (error) *error = std::move(reason);
        return nullptr;
    };
    std::unique_ptr<PrivatePipeWire> pw(new PrivatePipeWire);
    pw->runtime_ = runtime;
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // WirePlumber without a session bus: no portal, no device reservation, no Bluetooth.
    fs::create_directories(config / "wireplumber/main.lua.d");
    fs::create_directories(config / "wireplumber/bluetooth.lua.d");
    std::ofstream(config / "wireplumber/main.lua.d/60-headless.lua")
        << "default_access.properties[\"enable-flatpak-portal\"] = false\n"
           "alsa_monitor.properties[\"alsa.reserve\"] = false\n";
    std::ofstream(config / "wireplumber/bluetooth.lua.d/60-headless.lua") << "bluez_monitor.enabled = false\n";
    fs::create_directories(runtime / "state");
    pw->environment_ = {"XDG_RUNTIME_DIR=" + runtime.string(), "PIPEWIRE_RUNTIME_DIR=" + runtime.string(),
                        "XDG_STATE_HOME=" + (runtime / "state").string(), "XDG_CONFIG_HOME=" + config.string()};

    pw->pipewire_ = pw->spawn({"pipewire"});
    if (!pw->pipewire_) return fail("pipewire did not start");
    if (!waitFor([&] { auto r = pw->run({"pw-cli", "info", "0"}, std::chrono::seconds(2)); return r && r->status == 0; },
                 std::chrono::seconds(10)))
        return fail("pipewire did not answer");
    pw->wireplumber_ = pw->spawn({"wireplumber"});
    if (!pw->wireplumber_) return fail("wireplumber did not start");
    if (!waitFor(
            [&] {
                auto r = pw->run({"pw-cli", "ls", "Metadata"}, std::chrono::seconds(2));
                return r && r->out.find("\"default\"") != std::string::npos;
            },
            std::chrono::seconds(15)))
        return fail("wireplumber did not come up");
    return pw;
}

PrivatePipeWire::~PrivatePipeWire() {
    // Both together: a session manager restarted alone leaves the graph stuck.
    if (wireplumber_) wireplumber_->stop();
    if (pipewire_) pipewire_->stop();
}

std::optional<ChildProcess::Result> PrivatePipeWire::run(const std::vector<std::string>& arguments,
                                                         std::chrono::milliseconds timeout) const {
    ChildProcess::Options options;
    options.environment = environment_;
    options.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"};
    return ChildProcess::run(arguments, {}, timeout, &options);
}

std::unique_ptr<ChildProcess> PrivatePipeWire::spawn(const std::vector<std::string>& arguments) const {
    ChildProcess::Options options;
    options.arguments = arguments;
    options.environment = environment_;
    options.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"};
    options.pipeStdout = false;
    options.pipeStderr = false;
    return ChildProcess::spawn(options);
}

} // namespace korvessa::test
