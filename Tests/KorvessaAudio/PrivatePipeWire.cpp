#include "KorvessaAudio/PrivatePipeWire.hpp"

#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

namespace korvessa::test {

namespace fs = std::filesystem;

PrivatePipeWire::PrivatePipeWire() {
    const fs::path root = makeTempDir("pipewire");
    runtime_ = root / "runtime";
    config_ = root / "config";
    state_ = root / "state";
    for (const auto& dir : {runtime_, config_, state_}) {
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
    }
    // WirePlumber gives up without a session bus unless its bus users are off.
    Paths::writeFileAtomically(config_ / "wireplumber/main.lua.d/60-headless.lua",
                               "default_access.properties[\"enable-flatpak-portal\"] = false\n"
                               "alsa_monitor.properties[\"alsa.reserve\"] = false\n");
    Paths::writeFileAtomically(config_ / "wireplumber/bluetooth.lua.d/60-headless.lua", "bluez_monitor.enabled = false\n");
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("PIPEWIRE_REMOTE");
}

PrivatePipeWire::~PrivatePipeWire() {
    while (!children_.empty()) {
        children_.back()->stop();
        children_.pop_back();
    }
}

ChildProcess* PrivatePipeWire::spawn(std::vector<std::string> arguments, std::vector<std::string> environment) {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    options.pipeStdout = options.pipeStderr = false;
    auto child = ChildProcess::spawn(options);
    if (!child) return nullptr;
    children_.push_back(std::move(child));
    return children_.back().get();
}

bool PrivatePipeWire::waitUntil(const std::vector<std::string>& command, const std::string& expected,
                                std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto result = ChildProcess::run(command, {}, std::chrono::seconds(5));
        if (result && result->status == 0 && result->out.find(expected) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string PrivatePipeWire::start(const std::vector<std::string>& daemonEnvironment) {
    ChildProcess* daemon = spawn({"pipewire"}, daemonEnvironment);
    if (!daemon) return "cannot start pipewire";
    if (!waitUntil({"pw-cli", "info", "0"}, "", std::chrono::seconds(10))) return "pipewire does not answer";
    if (!spawn({"wireplumber"})) return "cannot start wireplumber";
    if (!waitUntil({"pw-cli", "ls", "Metadata"}, "\"default\"", std::chrono::seconds(10)))
        return "wireplumber does not come up";
    return {};
}

std::optional<nlohmann::json> PrivatePipeWire::dump() const {
    auto result = ChildProcess::run({"pw-dump"}, {}, std::chrono::seconds(10));
    if (!result || result->status != 0) return std::nullopt;
    auto json = nlohmann::json::parse(result->out, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return std::nullopt;
    return json;
}

std::optional<nlohmann::json> PrivatePipeWire::waitForNode(const std::string& nodeName,
                                                           std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto objects = dump()) {
            for (const auto& object : *objects) {
                if (object.value("type", "") != "PipeWire:Interface:Node" || !object.contains("info")) continue;
                const auto& info = object["info"];
                if (info.value("props", nlohmann::json::object()).value("node.name", "") != nodeName) continue;
                if (info.value("n-input-ports", 0) + info.value("n-output-ports", 0) > 0) return object;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

} // namespace korvessa::test
