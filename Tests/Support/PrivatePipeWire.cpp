#include "Support/PrivatePipeWire.hpp"

#include "Platform/Paths.hpp"
#include "Support/Sanitizers.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace korvessa::test {

namespace fs = std::filesystem;

namespace {

// Without a session bus the daemons would reach for one, and stock WirePlumber would leave.
const std::vector<std::string> kUnsetVariables = {"DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE"};

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

} // namespace

PrivatePipeWire::PrivatePipeWire() : PrivatePipeWire(Options {}) {}

PrivatePipeWire::PrivatePipeWire(Options options) {
    const fs::path root = options.root.empty() ? makeTempDir("pipewire") : options.root;
    runtime_ = root / "runtime";
    state_ = root / "state";
    config_ = options.configHome.empty() ? root / "config" : options.configHome;
    for (const auto& dir : {runtime_, state_, config_}) {
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
    }
    // WirePlumber gives up without a session bus unless its bus users are off.
    if (!Paths::writeFileAtomically(config_ / "wireplumber/main.lua.d/60-headless.lua",
                                    "default_access.properties[\"enable-flatpak-portal\"] = false\n"
                                    "alsa_monitor.properties[\"alsa.reserve\"] = false\n") ||
        !Paths::writeFileAtomically(config_ / "wireplumber/bluetooth.lua.d/60-headless.lua",
                                    "bluez_monitor.enabled = false\n"))
        setupError_ = "cannot write WirePlumber's drop-ins under " + config_.string();

    environment_ = {"XDG_RUNTIME_DIR=" + runtime_.string(), "PIPEWIRE_RUNTIME_DIR=" + runtime_.string(),
                    "XDG_STATE_HOME=" + state_.string(), "XDG_CONFIG_HOME=" + config_.string()};
    setProcessVariable("PIPEWIRE_RUNTIME_DIR", runtime_.c_str());
    withPulse_ = options.pulse;
    if (withPulse_) {
        const std::string server = "unix:" + (runtime_ / "pulse/native").string();
        environment_.push_back("PULSE_SERVER=" + server);
        setProcessVariable("PULSE_SERVER", server.c_str());
    }
    // Under a sanitizer this process keeps an address of no bus rather than none, as the daemons
    // get one below: the web engine and Qt inside it ask for the session bus too.
    const std::string noBus = absentSessionBus();
    for (const auto& name : kUnsetVariables)
        setProcessVariable(name.c_str(), name == "DBUS_SESSION_BUS_ADDRESS" && !noBus.empty() ? noBus.c_str() : nullptr);
    if (options.exportFolders) {
        setProcessVariable("XDG_RUNTIME_DIR", runtime_.c_str());
        setProcessVariable("XDG_CONFIG_HOME", config_.c_str());
        setProcessVariable("XDG_STATE_HOME", state_.c_str());
    }
}

PrivatePipeWire::~PrivatePipeWire() {
    while (!attached_.empty()) {
        attached_.back()->stop();
        attached_.pop_back();
    }
    if (pulse_) pulse_->stop();
    // Both together, session manager first: one restarted alone leaves the graph stuck.
    if (wireplumber_) wireplumber_->stop();
    if (pipewire_) pipewire_->stop();
    for (auto it = savedVariables_.rbegin(); it != savedVariables_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

void PrivatePipeWire::setProcessVariable(const char* name, const char* value) {
    const char* old = std::getenv(name);
    savedVariables_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

ChildProcess::Options PrivatePipeWire::optionsFor(const std::vector<std::string>& arguments,
                                                  const std::vector<std::string>& environment) const {
    ChildProcess::Options options;
    options.arguments = arguments;
    // The caller's entries win over the session's of the same name.
    for (const auto& entry : environment_) {
        bool replaced = false;
        for (const auto& extra : environment) replaced |= nameOf(extra) == nameOf(entry);
        if (!replaced) options.environment.push_back(entry);
    }
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.unsetEnvironment = kUnsetVariables;
    // Under a sanitizer the daemons and tools get an address of no bus rather than none: without
    // one, libdbus in the daemon (which has the sanitizer's runtime preloaded when it loads our
    // audio module) forks a bus launcher from a busy process, and under GCC 12's runtime that
    // child can wait for ever on an allocator lock another thread held at the fork.
    if (const std::string noBus = absentSessionBus(); !noBus.empty()) {
        std::erase(options.unsetEnvironment, std::string("DBUS_SESSION_BUS_ADDRESS"));
        options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + noBus);
    }
    return options;
}

std::optional<ChildProcess::Result> PrivatePipeWire::run(const std::vector<std::string>& arguments,
                                                         std::chrono::milliseconds timeout) const {
    const auto options = optionsFor(arguments, {});
    return ChildProcess::run(arguments, {}, timeout, &options);
}

int PrivatePipeWire::tool(const std::vector<std::string>& arguments) const {
    const auto result = run(arguments);
    return result ? result->status : -1;
}

std::unique_ptr<ChildProcess> PrivatePipeWire::readVideo(const std::string& target, int frames, int width, int height,
                                                         const std::filesystem::path& out) const {
    return spawn({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + target, "num-buffers=" + std::to_string(frames), "!",
                  "video/x-raw,format=BGRA,width=" + std::to_string(width) + ",height=" + std::to_string(height), "!", "filesink",
                  "location=" + out.string()});
}

std::unique_ptr<ChildProcess> PrivatePipeWire::spawn(const std::vector<std::string>& arguments,
                                                     const std::vector<std::string>& environment) const {
    auto options = optionsFor(arguments, environment);
    options.pipeStdout = options.pipeStderr = false;
    auto started = ChildProcess::spawn(options);
    if (!started) return nullptr;
    return std::move(*started);
}

ChildProcess* PrivatePipeWire::spawnAttached(const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment) {
    auto child = spawn(arguments, environment);
    if (!child) return nullptr;
    attached_.push_back(std::move(child));
    return attached_.back().get();
}

std::string PrivatePipeWire::waitForDaemon(ChildProcess& daemon, const char* name,
                                           const std::vector<std::string>& probe, const std::string& expected,
                                           std::chrono::milliseconds timeout) const {
    auto ready = [&] {
        const auto result = run(probe, std::chrono::seconds(5));
        return result && result->status == 0 && result->out.find(expected) != std::string::npos;
    };
    // A daemon that left will never answer: say so now rather than at the deadline.
    std::optional<int> ended;
    if (eventually([&] { return ready() || (ended = daemon.tryWait()).has_value(); }, timeout, Waiting {std::chrono::milliseconds(20)})
        && !ended)
        return {};
    if (ended) return std::string(name) + " ended with status " + std::to_string(*ended);
    return ready() ? std::string() : std::string(name) + " does not answer";
}

std::string PrivatePipeWire::start(const std::vector<std::string>& daemonEnvironment) {
    if (!setupError_.empty()) return setupError_;
    if (pipewire_) return "already started";
    std::vector<std::string> environment = daemonEnvironment;
    // A daemon told where our audio module is may load it: an instrumented module needs its
    // sanitizer's runtime preloaded.
    if (std::any_of(environment.begin(), environment.end(),
                    [](const std::string& entry) { return entry.rfind("PIPEWIRE_MODULE_DIR=", 0) == 0; }))
        for (const auto& preload : sanitizerPreload()) environment.push_back(preload);
    pipewire_ = spawn({"pipewire"}, environment);
    if (!pipewire_) return "cannot start pipewire";
    if (auto error = waitForDaemon(*pipewire_, "pipewire", {"pw-cli", "info", "0"}, "", std::chrono::seconds(10));
        !error.empty())
        return error;
    wireplumber_ = spawn({"wireplumber"});
    if (!wireplumber_) return "cannot start wireplumber";
    if (auto error = waitForDaemon(*wireplumber_, "wireplumber", {"pw-cli", "ls", "Metadata"}, "\"default\"",
                                   std::chrono::seconds(15));
        !error.empty())
        return error;
    if (withPulse_) {
        pulse_ = spawn({"pipewire-pulse"});
        if (!pulse_) return "cannot start pipewire-pulse";
        if (auto error = waitForDaemon(*pulse_, "pipewire-pulse", {"pactl", "info"}, "Server Name", std::chrono::seconds(15));
            !error.empty())
            return error;
    }
    started_ = true;
    return {};
}

std::string PrivatePipeWire::restartSessionManager() {
    if (!started_) return "not started";
    wireplumber_->stop();
    // Its metadata goes with it; the next one's shows that it answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto listed = run({"pw-cli", "ls", "Metadata"});
        if (listed && listed->out.find("\"default\"") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    wireplumber_ = spawn({"wireplumber"});
    if (!wireplumber_) return "cannot start wireplumber";
    return waitForDaemon(*wireplumber_, "wireplumber", {"pw-cli", "ls", "Metadata"}, "\"default\"",
                         std::chrono::seconds(15));
}

bool PrivatePipeWire::running() const {
    return started_ && pipewire_->isRunning() && wireplumber_->isRunning() && (!pulse_ || pulse_->isRunning());
}

std::optional<nlohmann::json> PrivatePipeWire::dump() const {
    const auto result = run({"pw-dump"});
    if (!result || result->status != 0) return std::nullopt;
    auto json = nlohmann::json::parse(result->out, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return std::nullopt;
    return json;
}

} // namespace korvessa::test
