#pragma once
// What the publisher and the subscriber share around their peer connections: the ICE server
// configuration from the room, random SSRCs, the trickle form of a local candidate, a gate that
// holds the gateway's candidates until the remote description is set, the off-thread release
// of a closed connection, and the five-second video rate line.

#include "GuestLink/JanusConfig.hpp"
#include "GuestLink/Rtc/RtcPeer.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace korvessa::janus {

// The gateway plugin both the publisher and the subscriber attach to.
inline constexpr const char* kVideoRoomPlugin = "janus.plugin.videoroom";

using ByteCount = rtc::ByteCount;

// webrtcbin takes one STUN server: "stuns" and every STUN server after the first are skipped
// with "ice server skipped: " on the log, as is an entry that cannot be read.
rtc::Configuration makeConfig(const std::vector<IceServer>& servers, bool disableAutoNegotiation);

// Odd, never 0, below 2^31; one generator for the process.
std::uint32_t randomSsrc();

// {"candidate", "sdpMid", "sdpMLineIndex"}: the index of the first local section with the
// candidate's mid, 0 without one.
nlohmann::json candidateJson(const rtc::Candidate& candidate, const std::optional<rtc::Description>& localDescription);

class CandidateGate {
public:
    // Applies at once when open, else holds a copy.
    void offer(rtc::PeerConnection& pc, const nlohmann::json& candidate);
    // After the remote description is set: applies what was held, in arrival order.
    void open(rtc::PeerConnection& pc);
    static void apply(rtc::PeerConnection& pc, const nlohmann::json& candidate);

private:
    std::mutex mutex_;
    bool opened_ = false;
    std::vector<nlohmann::json> pending_;
};

// Drops the three references on a detached thread (trackB, trackA, then the connection), so
// their last release never happens on the caller's thread. The caller closes `pc` first.
void disposeLater(std::shared_ptr<rtc::PeerConnection>&& pc, std::shared_ptr<rtc::Track>&& trackA,
                  std::shared_ptr<rtc::Track>&& trackB);

// Frames and bytes over windows of five seconds, written to the client log.
class VideoRate {
public:
    using Clock = std::chrono::steady_clock;
    explicit VideoRate(const char* label) : label_(label) {}
    void add(std::uint64_t bytes) { add(bytes, Clock::now()); }
    void add(std::uint64_t bytes, Clock::time_point now);

private:
    const char* label_;
    std::mutex mutex_;
    Clock::time_point windowStart_{};
    std::uint64_t frames_ = 0, bytes_ = 0, biggest_ = 0;
};

} // namespace korvessa::janus
