#pragma once
// What the desk's PipeWire tests share: waiting while the main queue runs, capture nodes,
// tone players and recordings of the virtual microphone on a private daemon.

#include "Platform/ChildProcess.hpp"
#include "Support/PrivatePipeWire.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvessa::test {

// Runs the main queue until `pred` holds or `ms` pass.
::testing::AssertionResult drainUntil(const std::function<bool()>& pred, int ms);
// Polls `ok` for up to `ms`.
::testing::AssertionResult waitFor(const std::function<bool()>& ok, int ms);
// A lingering node made by the daemon's adapter factory.
bool createNode(const PrivatePipeWire& daemon, const std::string& name, const std::string& mediaClass,
                const std::string& description);
// A 48 kHz stereo 16-bit WAV of a sine at `hz`, in a fresh folder.
std::filesystem::path writeTone(const std::string& name, double seconds, double hz = 440);
// Plays a 48 kHz stereo tone (440 Hz unless told) from another client; linked by us to
// `target`'s input ports (a virtual source) or by the session manager to the default sink
// (empty target).
std::unique_ptr<ChildProcess> playTone(const PrivatePipeWire& daemon, const std::string& playerName,
                                       const std::string& target, double seconds, double hz = 440);
// What pw-record hears from the virtual microphone over `duration`, counted from its first
// data. The main queue keeps running meanwhile, as it does in the studio. `heardAt`, when given,
// gets about when the recording's 512th frame was heard.
std::vector<float> recordVirtualMicrophone(const PrivatePipeWire& daemon, std::chrono::milliseconds duration,
                                           std::chrono::steady_clock::time_point* heardAt = nullptr);

} // namespace korvessa::test
