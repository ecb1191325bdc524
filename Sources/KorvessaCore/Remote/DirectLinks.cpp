/*
 * Keeps one peer connection with its data channel per remote peer, and passes signalling, messages
 * and open or closed states to the owner's hooks. An offer creates the connection, the connection
 * then delivers a channel, and bytes can be sent once that channel is open. The peer table is
 * shared between callers and connection callbacks under one lock, which is released before hooks
 * or connections are called. Each connection has an id, so late events from a replaced one do not
 * touch its successor. Closing is handed to a separate queue.
 */
#include "KorvessaCore/Remote/DirectLinks.hpp"

#include <stdexcept>

namespace korvessa {

namespace {

// Shared by all DirectLinks objects and not owned by one, so entries can still be closed after
// their owner is gone.
DispatchQueue& disposal() {
    static DispatchQueue queue("korvessa.direct.dispose", QoS::utility);
    return queue;
}

bool usablePeer(const std::string& peer) { return !peer.empty() && peer.size() <= DirectLinks::maxPeerLength; }

} // namespace

// Holds its owner weakly: a callback that arrives after the owner's end finds nothing and returns,
// and the watch does not keep the owner alive.
struct DirectLinks::PeerWatch final : rtc::PeerObserver {
    std::weak_ptr<DirectLinks> owner;
    std::string peer;
    // Stays 0 until offer has entered the connection in the table.
    std::uint64_t id = 0;

    void onLocalDescription(const rtc::Description& description) override {
        auto links = owner.lock();
        if (!links || !links->hooks_.onSignal) return;
        RemoteSignal s;
        s.peer = peer;
        s.type = description.type == rtc::Description::Type::Answer ? "answer" : "offer";
        s.sdp = description.sdp;
        links->hooks_.onSignal(s);
    }
    void onLocalCandidate(const rtc::Candidate& candidate) override {
        auto links = owner.lock();
        if (!links || !links->hooks_.onSignal || candidate.candidate.empty()) return;
        RemoteSignal s;
        s.peer = peer;
        s.type = "candidate";
        s.candidate = candidate.candidate;
        if (!candidate.mid.empty()) s.mid = candidate.mid;
        links->hooks_.onSignal(s);
    }
    void onStateChange(rtc::State state) override {
        // These three states end the connection here; the others are passed over. Several may
        // arrive for one connection, but lost acts on the first alone.
        if (state != rtc::State::Disconnected && state != rtc::State::Failed && state != rtc::State::Closed) return;
        if (auto links = owner.lock()) links->lost(peer, id);
    }
    void onDataChannel(const std::shared_ptr<rtc::DataChannel>& channel) override {
        if (auto links = owner.lock()) links->adopt(channel, peer, id);
    }
};

struct DirectLinks::ChannelWatch final : rtc::DataChannelObserver {
    std::weak_ptr<DirectLinks> owner;
    std::string peer;
    std::uint64_t id = 0;
    // Used just to compare identity in opened, never dereferenced.
    const rtc::DataChannel* channel = nullptr;

    void onOpen() override {
        auto links = owner.lock();
        // opened returns true once per channel, so the hook is not told twice when adopt has
        // already found the channel open.
        if (links && links->opened(channel, peer) && links->hooks_.onState) links->hooks_.onState(peer, true);
    }
    void onClosed() override {
        if (auto links = owner.lock()) links->lost(peer, id);
    }
    void onMessage(const std::uint8_t* data, std::size_t size, bool binary) override {
        if (!binary) return;  // only sealed frames travel here
        auto links = owner.lock();
        if (links && links->hooks_.onMessage)
            links->hooks_.onMessage(peer, std::string(reinterpret_cast<const char*>(data), size));
    }
};

// The object must be held by a shared_ptr before offers arrive, because the watches get their
// owner through weak_from_this.
std::shared_ptr<DirectLinks> DirectLinks::make(Hooks hooks, rtc::Configuration configuration) {
    return std::shared_ptr<DirectLinks>(new DirectLinks(std::move(hooks), std::move(configuration)));
}

DirectLinks::DirectLinks(Hooks hooks, rtc::Configuration configuration)
    : hooks_(std::move(hooks)), configuration_(std::move(configuration)) {
    configuration_.disableAutoNegotiation = false;  // the phone offers, we answer at once
}

// The weak owners have expired by now, so closing these connections reports no state to the hooks.
DirectLinks::~DirectLinks() {
    std::map<std::string, Entry> all;
    {
        std::lock_guard guard(lock_);
        all.swap(peers_);
    }
    for (auto& [peer, entry] : all) dispose(std::move(entry));
}

// Callers may be inside a callback of the very connection being closed. The entry is moved to the
// queue, where both closing and the release of its references take place.
void DirectLinks::dispose(Entry entry) {
    disposal().async([entry = std::move(entry)]() mutable {
        if (entry.held) entry.held->close();
        if (entry.connection) entry.connection->close();
        entry = {};
    });
}

// Signals with an empty or overlong peer name, an unknown type or no content are ignored without
// an answer.
void DirectLinks::signal(const RemoteSignal& s) {
    if (!usablePeer(s.peer)) return;
    if (s.type == "offer") {
        if (s.sdp && !s.sdp->empty()) offer(s);
        return;
    }
    if (s.type != "candidate" || !s.candidate || s.candidate->empty()) return;
    std::shared_ptr<rtc::PeerConnection> connection;
    {
        std::lock_guard guard(lock_);
        const auto found = peers_.find(s.peer);
        if (found == peers_.end()) return;  // not kept for a later offer
        // The copied pointer keeps the connection alive after the lock is released, even if
        // another thread drops the entry meanwhile.
        connection = found->second.connection;
    }
    try {
        connection->addRemoteCandidate({*s.candidate, s.mid.value_or("0")});
    } catch (const std::runtime_error&) {
        // A candidate the connection refuses changes nothing.
    }
}

// Always builds a new connection, also for a known peer. It is built before the table is touched,
// so if that fails the peer's existing connection stays in use.
void DirectLinks::offer(const RemoteSignal& s) {
    auto watch = std::make_shared<PeerWatch>();
    watch->owner = weak_from_this();
    watch->peer = s.peer;
    std::shared_ptr<rtc::PeerConnection> connection;
    try {
        connection = std::make_shared<rtc::PeerConnection>(configuration_, watch, nullptr);
    } catch (const std::exception&) {
        return;
    }
    std::optional<Entry> old;
    std::uint64_t id = 0;
    {
        std::lock_guard guard(lock_);
        const auto found = peers_.find(s.peer);
        // The limit applies to new peers. A known peer may still replace its connection when the
        // table is full, since the count does not grow.
        if (found == peers_.end() && peers_.size() >= maxPeers) {
            id = 0;
        } else {
            if (found != peers_.end()) {
                old = std::move(found->second);
                peers_.erase(found);
            }
            id = ++nextID_;
            watch->id = id;
            Entry entry;
            entry.id = id;
            entry.connection = connection;
            entry.watch = watch;
            peers_[s.peer] = std::move(entry);
        }
    }
    if (id == 0) {
        // Over the limit: a new phone is refused without an answer.
        watch->owner.reset();
        connection->close();
        return;
    }
    if (old) dispose(std::move(*old));  // replaced silently
    try {
        // The entry and its id are in place before this call, because it can set off callbacks
        // that look them up. No answer is made explicitly: automatic negotiation produces it, and
        // onLocalDescription sends it out.
        connection->setRemoteDescription({rtc::Description::Type::Offer, *s.sdp});
    } catch (const std::exception&) {
        // The entry is dropped again; as its channel never opened, the hook hears nothing.
        lost(s.peer, id);
    }
}

// A later channel on the same connection takes the place of the earlier one and counts as closed
// until it opens itself.
void DirectLinks::adopt(const std::shared_ptr<rtc::DataChannel>& channel, const std::string& peer, std::uint64_t id) {
    auto watch = std::make_shared<ChannelWatch>();
    watch->owner = weak_from_this();
    watch->peer = peer;
    watch->id = id;
    watch->channel = channel.get();
    {
        std::lock_guard guard(lock_);
        const auto found = peers_.find(peer);
        if (found == peers_.end() || found->second.id != id) return;  // a connection on its way out
        found->second.held = channel;
        found->second.channelWatch = watch;
        found->second.open = false;
    }
    channel->setObserver(watch);
    // The channel may have opened before the observer was set, in which case onOpen could be
    // missed.
    if (channel->isOpen() && opened(channel.get(), peer) && hooks_.onState) hooks_.onState(peer, true);
}

// Checks and sets the flag under one lock, so of two threads reporting the same channel one gets
// true. A channel that is no longer the held one gets false.
bool DirectLinks::opened(const rtc::DataChannel* channel, const std::string& peer) {
    std::lock_guard guard(lock_);
    const auto found = peers_.find(peer);
    if (found == peers_.end() || found->second.held.get() != channel || found->second.open) return false;
    found->second.open = true;
    return true;
}

// Removes the entry if the id still matches. If connection 4 was replaced by 5, a late event from
// 4 finds id 5 and gets nullopt. Otherwise the result says whether the channel had been open.
std::optional<bool> DirectLinks::drop(const std::string& peer, std::uint64_t id) {
    std::optional<Entry> entry;
    {
        std::lock_guard guard(lock_);
        const auto found = peers_.find(peer);
        if (found == peers_.end() || found->second.id != id) return std::nullopt;
        entry = std::move(found->second);
        peers_.erase(found);
    }
    const bool wasOpen = entry->open;
    dispose(std::move(*entry));
    return wasOpen;
}

void DirectLinks::lost(const std::string& peer, std::uint64_t id) {
    // Closed is reported just for a peer that was reported open, and once, though channel and
    // connection may both signal the same end.
    if (drop(peer, id).value_or(false) && hooks_.onState) hooks_.onState(peer, false);
}

// False means no open channel or a send that threw; the bytes are not kept for another try.
bool DirectLinks::send(const std::string& peer, const std::string& bytes) {
    std::shared_ptr<rtc::DataChannel> channel;
    {
        std::lock_guard guard(lock_);
        const auto found = peers_.find(peer);
        if (found == peers_.end() || !found->second.open) return false;
        channel = found->second.held;
    }
    try {
        channel->send(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// No value means there is no open channel, as distinct from 0 for an open channel with nothing
// waiting.
std::optional<std::uint64_t> DirectLinks::bufferedAmount(const std::string& peer) const {
    std::shared_ptr<rtc::DataChannel> channel;
    {
        std::lock_guard guard(lock_);
        const auto found = peers_.find(peer);
        if (found == peers_.end() || !found->second.open) return std::nullopt;
        channel = found->second.held;
    }
    return channel->bufferedAmount();
}

// Includes connections whose channel is not open yet, as these count towards the limit too.
std::size_t DirectLinks::connectionCount() const {
    std::lock_guard guard(lock_);
    return peers_.size();
}

} // namespace korvessa
