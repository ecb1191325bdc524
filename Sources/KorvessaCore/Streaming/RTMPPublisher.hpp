#pragma once
// The client of one RTMP or RTMPS ingest server: connects (TLS peers verified), does the
// handshake and the connect / createStream / publish sequence, answers the server's control
// messages and then carries the encoded pictures and sound it is handed. Never reconnects.
// All its work runs on its own serial network queue; onReady and onFailure arrive on the main
// queue. What waits to be sent is bounded: when the uplink is too slow, sound packets are
// dropped, and pictures are dropped up to the next key frame.

#include "KorvessaCore/Streaming/RTMPEndpoint.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class RTMPPublisher {
public:
    static constexpr std::chrono::milliseconds kDefaultDeadline {15000};
    static constexpr std::size_t kDefaultSendLimit = 4u << 20;

    // Throws ShowStreamError for an address that does not parse.
    static RTMPEndpoint endpoint(std::string_view server, std::string_view key) { return RTMPEndpoint::parse(server, key); }

    explicit RTMPPublisher(RTMPEndpoint endpoint);
    // Closes the connection and waits for the network queue to finish. Never from that queue.
    ~RTMPPublisher();
    RTMPPublisher(const RTMPPublisher&) = delete;
    RTMPPublisher& operator=(const RTMPPublisher&) = delete;

    // Install before connect().
    std::function<void()> onReady;                       // main queue, once
    std::function<void(const std::string&)> onFailure;   // main queue, at most once
    std::function<void(std::size_t)> onBytes;            // network queue, before every send
    std::function<void(int)> onDropped;                  // network queue: pictures dropped

    void connect();
    void close();
    // FLV tag bodies are built here; `data` is the AVCC picture or the configuration record.
    void sendVideo(std::vector<std::uint8_t> data, std::int64_t timestamp, bool keyframe, bool header);
    void sendAudio(std::vector<std::uint8_t> data, std::int64_t timestamp, bool header);
    // Runs a step on the publisher's queue, in order with its own work.
    void post(std::function<void()> step);

    const RTMPEndpoint& target() const { return endpoint_; }
    // Tests: the publish deadline, the bound on unsent media bytes, and a look at that figure.
    void setDeadline(std::chrono::milliseconds deadline);
    void setSendLimit(std::size_t bytes);
    std::size_t queuedMediaBytes();

private:
    struct Network;
    struct Impl;
    RTMPEndpoint endpoint_;
    std::unique_ptr<Network> network_;  // outlives impl_: its sockets belong to the network
    std::shared_ptr<Impl> impl_;
};

} // namespace korvessa
