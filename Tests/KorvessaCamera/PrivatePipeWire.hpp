#pragma once
// A private PipeWire daemon and WirePlumber session manager in a fresh runtime folder, for
// tests and benchmarks; both stop when the object goes. Needs no D-Bus and no sound card.

#include "Platform/ChildProcess.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvessa::test {

class PrivatePipeWire {
public:
    // Starts both daemons with their runtime folder `runtime` and their settings (WirePlumber
    // drop-ins) under `config`; none, with the reason, when either fails to come up.
    static std::unique_ptr<PrivatePipeWire> start(const std::filesystem::path& runtime,
                                                  const std::filesystem::path& config, std::string* error);
    ~PrivatePipeWire();

    // "NAME=value" entries that point a client at this daemon.
    const std::vector<std::string>& environment() const { return environment_; }
    const std::filesystem::path& runtimeDir() const { return runtime_; }
    // Runs a tool (pw-dump, gst-launch-1.0, ...) against this daemon.
    std::optional<ChildProcess::Result> run(const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds timeout) const;
    // Starts a long-running child against this daemon.
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& arguments) const;

private:
    PrivatePipeWire() = default;
    std::filesystem::path runtime_;
    std::vector<std::string> environment_;
    std::unique_ptr<ChildProcess> pipewire_, wireplumber_;
};

} // namespace korvessa::test
