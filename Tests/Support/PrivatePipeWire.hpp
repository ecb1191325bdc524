#pragma once
// A private PipeWire daemon and WirePlumber for one test: fresh runtime and state folders, a
// config folder with WirePlumber's headless drop-ins, no D-Bus. Clients in this process find
// the daemon through PIPEWIRE_RUNTIME_DIR, child processes through environment(). Everything
// it started stops when it goes, session manager before daemon, and the environment of this
// process is put back as it was.

#include "Platform/ChildProcess.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvessa::test {

class PrivatePipeWire {
public:
    struct Options {
        // Where the session's own folders go; empty for a fresh folder under the test root.
        std::filesystem::path root;
        // The daemons' settings folder; empty for one of the session's own. Either way it gets
        // WirePlumber's drop-ins.
        std::filesystem::path configHome;
        // Also point this process's XDG runtime, config and state folders at the session's, for
        // code under test that keeps its files there.
        bool exportFolders = false;
        // Also run pipewire-pulse, and point this process's and the children's PulseAudio
        // clients (the web engine's among them) at it.
        bool pulse = false;
    };

    // Makes the folders and points this process at them; start() launches the daemons.
    PrivatePipeWire();
    explicit PrivatePipeWire(Options options);
    ~PrivatePipeWire();
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    // PipeWire (with extra "NAME=value" entries), then WirePlumber, then pipewire-pulse when
    // asked for, each once it answers.
    // An empty string when both run, else what went wrong.
    std::string start(const std::vector<std::string>& daemonEnvironment = {});
    // Started, and both daemons still alive.
    bool running() const;
    // WirePlumber stopped and started again, as a user restarts it; an empty string once the
    // new one answers, else what went wrong.
    std::string restartSessionManager();

    const std::filesystem::path& runtimeDir() const { return runtime_; }
    const std::filesystem::path& configHome() const { return config_; }
    // "NAME=value" entries that point a child process at this session.
    const std::vector<std::string>& environment() const { return environment_; }

    // Runs a tool (pw-cli, pw-dump, gst-launch-1.0, ...) against this session to its end.
    std::optional<ChildProcess::Result> run(const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The same, for its exit status only; -1 when it could not start.
    int tool(const std::vector<std::string>& arguments) const;
    // A long-running client of this session, with extra "NAME=value" entries; the caller owns it.
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& environment = {}) const;
    // A gst-launch-1.0 client that writes `frames` BGRA frames of `width` x `height` read from the
    // video node `target` into `out`, one after the other; the caller waits for it to end.
    std::unique_ptr<ChildProcess> readVideo(const std::string& target, int frames, int width, int height,
                                            const std::filesystem::path& out) const;
    // The same, kept by the session and stopped with it, before the daemons.
    ChildProcess* spawnAttached(const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment = {});

    // The objects of the graph as pw-dump lists them; none when it fails.
    std::optional<nlohmann::json> dump() const;

private:
    ChildProcess::Options optionsFor(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment) const;
    void setProcessVariable(const char* name, const char* value);
    std::string waitForDaemon(ChildProcess& daemon, const char* name, const std::vector<std::string>& probe,
                              const std::string& expected, std::chrono::milliseconds timeout) const;

    std::filesystem::path runtime_, config_, state_;
    std::vector<std::string> environment_;
    std::string setupError_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedVariables_;
    std::unique_ptr<ChildProcess> pipewire_, wireplumber_, pulse_;
    bool withPulse_ = false;
    std::vector<std::unique_ptr<ChildProcess>> attached_;
    bool started_ = false;
};

} // namespace korvessa::test
