#pragma once
// A private PipeWire daemon with WirePlumber for one test: its own runtime, state and config
// folders, no D-Bus; this process connects to it through PIPEWIRE_RUNTIME_DIR.

#include "Platform/ChildProcess.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvessa::test {

class PipeWireTestDaemon {
public:
    PipeWireTestDaemon();
    ~PipeWireTestDaemon();
    bool running() const { return ready_; }

    // Environment entries for client programs started by the test.
    std::vector<std::string> environment() const;
    // Runs a PipeWire command-line tool against the daemon; its exit status.
    int tool(const std::vector<std::string>& arguments) const;
    // A lingering node made by the daemon's adapter factory.
    bool createNode(const std::string& name, const std::string& mediaClass, const std::string& description) const;
    // Plays a 48 kHz stereo tone from another client; linked by us to `target`'s input ports
    // (a virtual source) or by the session manager to the default sink (empty target).
    std::unique_ptr<ChildProcess> playTone(const std::string& playerName, const std::string& target, double seconds) const;

private:
    std::filesystem::path root_, runtime_;
    std::unique_ptr<ChildProcess> pipewire_, wireplumber_;
    bool ready_ = false;
};

} // namespace korvessa::test
