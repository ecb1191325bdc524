#pragma once
// The studio's side of the phones' direct links: one WebRTC peer connection per phone (at most
// eight), answering the phone's offer, with the data channel the phone opened. Sealed frames go
// over the channel as binary messages; the signalling travels in sealed frames over the relay.
// Hooks run on the WebRTC threads, never under a lock of ours; connections are closed on a queue
// of their own, never inside one of their callbacks.

#include "GuestLink/Rtc/RtcPeer.hpp"
#include "KorvessaCore/Remote/RemoteSeal.hpp"
#include "Platform/DispatchQueue.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvessa {

class DirectLinks : public std::enable_shared_from_this<DirectLinks> {
public:
    struct Hooks {
        std::function<void(const RemoteSignal&)> onSignal;
        std::function<void(const std::string& peer, std::string bytes)> onMessage;
        std::function<void(const std::string& peer, bool open)> onState;
    };
    static constexpr std::size_t maxPeers = 8;
    static constexpr std::size_t maxPeerLength = 64;

    static std::shared_ptr<DirectLinks> make(Hooks hooks, rtc::Configuration configuration);
    // Closes every connection without calling a hook.
    ~DirectLinks();

    // An offer or a candidate from a phone. Main thread.
    void signal(const RemoteSignal& signal);
    // One binary message to a phone whose channel is open; false when it has none or the
    // channel refused. Any thread.
    bool send(const std::string& peer, const std::string& bytes);
    // Bytes still queued on a phone's open channel; none without one.
    std::optional<std::uint64_t> bufferedAmount(const std::string& peer) const;
    std::size_t connectionCount() const;

    struct PeerWatch;
    struct ChannelWatch;

private:
    DirectLinks(Hooks hooks, rtc::Configuration configuration);
    struct Entry {
        std::uint64_t id = 0;
        std::shared_ptr<rtc::PeerConnection> connection;
        std::shared_ptr<PeerWatch> watch;
        std::shared_ptr<rtc::DataChannel> held;
        std::shared_ptr<ChannelWatch> channelWatch;
        bool open = false;
    };
    void offer(const RemoteSignal& signal);
    void adopt(const std::shared_ptr<rtc::DataChannel>& channel, const std::string& peer, std::uint64_t id);
    bool opened(const rtc::DataChannel* channel, const std::string& peer);
    // Removes the peer when `id` is still its connection; whether its channel was open, or none.
    std::optional<bool> drop(const std::string& peer, std::uint64_t id);
    void lost(const std::string& peer, std::uint64_t id);
    static void dispose(Entry entry);

    Hooks hooks_;
    rtc::Configuration configuration_;
    mutable std::mutex lock_;
    std::map<std::string, Entry> peers_;
    std::uint64_t nextID_ = 0;
};

} // namespace korvessa
