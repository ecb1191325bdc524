#pragma once
// A small WebRTC peer connection over GStreamer's webrtcbin: ICE, DTLS-SRTP and RTCP stay in
// GStreamer, while what goes in and comes out are our own encoded frames and raw RTP packets.
// Send tracks take Annex B access units or Opus packets into app sources ahead of GStreamer's
// payloaders; received tracks hand over every RTP packet as it arrives.
//
// Events reach a PeerObserver held weakly, on GStreamer's threads, never under a lock of ours.
// After close() no event is delivered but the one Closed state that close() reports itself.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa::rtc {

struct IceServer {
    enum class Type { Stun, Turn };
    enum class Relay { Udp, Tcp, Tls };
    Type type = Type::Stun;
    Relay relay = Relay::Udp;
    std::string host;
    std::uint16_t port = 3478;
    std::string username;
    std::string credential;
    bool operator==(const IceServer&) const = default;
};

// webrtcbin takes one STUN server: any further one is left out by whoever builds this.
struct Configuration {
    std::vector<IceServer> iceServers;
    // True: the owner makes its offer with setLocalDescription(); false: a remote offer is
    // answered at once.
    bool disableAutoNegotiation = false;
    // Addresses to gather on besides the interfaces ICE finds itself (it skips loopback and
    // virtual interfaces).
    std::vector<std::string> localAddresses;
};

enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class GatheringState { New, InProgress, Complete };

struct Description {
    enum class Type { Offer, Answer };
    Type type = Type::Offer;
    std::string sdp;
    // The media sections' mids in order ("" for a section without one).
    std::vector<std::string> mids() const;
    // The codec names of each payload type of one media section, as the rtpmap lines give them.
    std::vector<std::string> codecNames(std::size_t section) const;
};

struct Candidate {
    std::string candidate;  // "candidate:..." as in SDP, without "a="
    std::string mid;
};

// Byte totals of one owner's packets, kept across its peer connections: each RTP or RTCP
// packet counts its length plus 38 bytes of IP, UDP and SRTP overhead.
struct ByteCount {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> received{0};
};
// One batch of packet lengths added to a total with one atomic addition.
void CountPackets(std::atomic<std::uint64_t>& total, std::span<const std::size_t> lengths);

enum class Codec { H264, H265, Opus };

struct SendTrackInit {
    Codec codec = Codec::H265;
    std::uint8_t payloadType = 98;
    std::uint32_t clockRate = 90000;
    std::string fmtp;  // "key=value;key=value", empty for none
    std::uint32_t ssrc = 0;
    std::string cname;
    std::string streamId;
    std::string trackId;
    // Packets kept for retransmission on the receiver's NACKs; 0: no retransmission.
    int nackPackets = 0;
};

// What a send track hears back from its receiver.
class SendObserver {
public:
    virtual ~SendObserver() = default;
    virtual void onKeyframeRequest() {}
    virtual void onBitrate(std::uint32_t /*bitsPerSecond*/) {}
};

// Every RTP packet of a received track, as it arrives, on a GStreamer thread.
class ReceiveObserver {
public:
    virtual ~ReceiveObserver() = default;
    virtual void onRtp(const std::uint8_t* data, std::size_t size) = 0;
};

class Track {
public:
    virtual ~Track() = default;
    virtual std::string kind() const = 0;  // "video" or "audio"
    virtual std::string mid() const = 0;
    // Codec names of the track's media section in the remote description.
    virtual std::vector<std::string> codecNames() const = 0;
    // Media can flow: the secure connection is up and the peer not closed.
    virtual bool isOpen() const = 0;

    // Send tracks: one access unit or Opus packet; `timestamp` on the track's clock, whose
    // steps the RTP timestamps keep. Throws std::runtime_error when the frame cannot be queued.
    virtual void send(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp) = 0;

    // Received tracks.
    virtual void setReceiver(std::weak_ptr<ReceiveObserver> receiver) = 0;
    // A picture loss indication to the sender.
    virtual void requestKeyframe() = 0;
    // One RTCP feedback packet (NACK, REMB) of ours, joined to the next report, sent early.
    virtual void sendRtcp(std::vector<std::uint8_t> packet) = 0;
};

// A data channel's events, on GStreamer's threads.
class DataChannelObserver {
public:
    virtual ~DataChannelObserver() = default;
    virtual void onOpen() {}
    virtual void onClosed() {}
    virtual void onError(const std::string& /*message*/) {}
    // A binary message, or a text one (`binary` false) in UTF-8.
    virtual void onMessage(const std::uint8_t* /*data*/, std::size_t /*size*/, bool /*binary*/) {}
    // bufferedAmount() fell to the low threshold.
    virtual void onBufferedAmountLow() {}
};

class DataChannel {
public:
    virtual ~DataChannel() = default;
    virtual std::string label() const = 0;
    virtual bool isOpen() const = 0;
    virtual void setObserver(std::weak_ptr<DataChannelObserver> observer) = 0;
    // Throw std::runtime_error when the channel cannot take the message.
    virtual void send(const std::uint8_t* data, std::size_t size) = 0;
    virtual void sendText(const std::string& text) = 0;
    // Bytes queued but not yet handed to the transport.
    virtual std::uint64_t bufferedAmount() const = 0;
    virtual void setBufferedAmountLowThreshold(std::uint64_t bytes) = 0;
    virtual void close() = 0;
};

// One sender report: the sender's wall clock (NTP, 32.32 fixed point) at RTP time `rtpTime` of
// stream `ssrc`.
struct SenderReport {
    std::uint32_t ssrc = 0;
    std::uint64_t ntp = 0;
    std::uint32_t rtpTime = 0;
    bool operator==(const SenderReport&) const = default;
};

class PeerObserver {
public:
    virtual ~PeerObserver() = default;
    virtual void onStateChange(State) {}
    virtual void onLocalCandidate(const Candidate&) {}
    virtual void onGatheringStateChange(GatheringState) {}
    virtual void onLocalDescription(const Description&) {}
    virtual void onTrack(const std::shared_ptr<Track>&) {}
    // A channel the far end opened.
    virtual void onDataChannel(const std::shared_ptr<DataChannel>&) {}
    // A sender report of a stream this peer receives.
    virtual void onSenderReport(const SenderReport&) {}
};

class PeerConnection {
public:
    PeerConnection(const Configuration& configuration, std::weak_ptr<PeerObserver> observer,
                   std::shared_ptr<ByteCount> bytes);
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // A send-only media section, in the order of the calls.
    std::shared_ptr<Track> addSendTrack(const SendTrackInit& init, std::weak_ptr<SendObserver> observer);
    // A reliable, ordered channel; made before the offer so that the offer carries it. Throws
    // std::runtime_error when it cannot be made.
    std::shared_ptr<DataChannel> createDataChannel(const std::string& label, std::weak_ptr<DataChannelObserver> observer);
    // Makes the local offer and starts gathering; onLocalDescription follows. Throws
    // std::runtime_error with the reason.
    void setLocalDescription();
    // Throws std::runtime_error with the reason. A remote offer is answered at once
    // (onLocalDescription) unless auto negotiation is off.
    void setRemoteDescription(const Description& description);
    // Throws std::runtime_error when the candidate is refused.
    void addRemoteCandidate(const Candidate& candidate);

    std::optional<Description> localDescription() const;
    std::optional<Description> remoteDescription() const;
    State state() const;
    // Stops media and events; the pipeline is torn down on a thread of its own.
    void close();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Teardowns still running (tests wait for none before the process ends).
int PendingTeardowns();

} // namespace korvessa::rtc
