#pragma once
// A private PipeWire daemon and WirePlumber for one test: fresh runtime, config and state
// folders (also set in this process's environment, so that pw-* tools and the ring functions
// use them), no D-Bus, and everything it started stopped when it goes.

#include "Platform/ChildProcess.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::test {

class PrivatePipeWire {
public:
    // Makes the folders and points this process at them; start() launches the daemons.
    PrivatePipeWire();
    ~PrivatePipeWire();
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    const std::filesystem::path& runtimeDir() const { return runtime_; }
    const std::filesystem::path& configHome() const { return config_; }

    // PipeWire (with extra "NAME=value" entries), then WirePlumber, each once it answers.
    // An empty string when both run, else what went wrong.
    std::string start(const std::vector<std::string>& daemonEnvironment = {});

    // Another process of this session, stopped with it.
    ChildProcess* spawn(std::vector<std::string> arguments, std::vector<std::string> environment = {});

    std::optional<nlohmann::json> dump() const;
    // The node named `nodeName` once WirePlumber has given it ports; none after the timeout.
    std::optional<nlohmann::json> waitForNode(const std::string& nodeName,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    bool waitUntil(const std::vector<std::string>& command, const std::string& expected,
                   std::chrono::milliseconds timeout) const;

    std::filesystem::path runtime_, config_, state_;
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

} // namespace korvessa::test
