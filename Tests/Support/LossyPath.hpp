#pragma once
// A lossy network path of the tests' own, since the kernel here has no netem: a second network
// namespace (the far peer's, 10.78.0.2) joined to a private gateway's namespace (10.78.0.1) by
// two TUN devices, one in each, and a thread that carries every IP packet between them. It drops
// a share of them each way and delays each by its own Gaussian time, so packets overtake each
// other as a real path's jitter makes them. ICE, DTLS and RTP see an ordinary routed network.
// The gateway's WebSocket (on its namespace's loopback) is forwarded unharmed to the same port on
// the far namespace's loopback. Everything goes with the object.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::test {

class LossyPath {
public:
    struct Options {
        std::string gatewayNamespace;  // the namespace the gateway runs in (PrivateJanus's)
        int webSocketPort = 0;         // the gateway's WebSocket port on its loopback
        double dropPercent = 0;        // each way
        double delayMs = 0, jitterMs = 0;  // each packet: Gaussian, never below zero
    };
    explicit LossyPath(Options options);
    ~LossyPath();
    LossyPath(const LossyPath&) = delete;
    LossyPath& operator=(const LossyPath&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The far namespace's name, for `ip netns exec`.
    const std::string& farNamespace() const { return namespace_; }
    static constexpr const char* kFarAddress = "10.78.0.2";

    // Packets carried and dropped so far, both ways together.
    std::uint64_t carried() const { return carried_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    void run();
    Options options_;
    std::string namespace_;
    std::string error_;
    int near_ = -1, far_ = -1;  // the TUN devices: the gateway's side, the far side
    int listener_ = -1;         // the WebSocket's stand-in on the far loopback
    int gatewayNs_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<std::uint64_t> carried_{0}, dropped_{0};
    std::thread thread_;
};

} // namespace korvessa::test
