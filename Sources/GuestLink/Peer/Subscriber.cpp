/*
 * Receives one feed from the room: start() attaches and joins, the gateway replies with an offer,
 * onOffer() builds the connection, and the answer goes back through PeerEvents. Each track gets a
 * receiver that works out when a packet's content is due and hands it to a Playout, whose callback
 * passes it to the listener. Both receivers share one LipSync, which ties the sound to the
 * pictures. Listener calls pass through a ListenerGate, which stop() closes before it closes the
 * connection.
 */
#include "GuestLink/Peer/Subscriber.hpp"

#include "GuestLink/Peer/KeyframeRequests.hpp"
#include "GuestLink/Peer/LipSync.hpp"
#include "GuestLink/Peer/Playout.hpp"
#include "GuestLink/RtpReorder.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace korvessa::janus {

using nlohmann::json;

namespace {

// The steady clock does not jump when the wall clock is set. Arrival times, due times and
// key-frame timing here all use this scale, so they can be compared.
std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Lets listener calls run without a lock held, and lets stop() wait for the ones in flight
// (unless stop() runs inside one of them, on the same thread).
class ListenerGate {
public:
    void set(std::weak_ptr<SubscriberListener> listener) {
        std::lock_guard lock(mutex_);
        listener_ = std::move(listener);
    }
    template <class Call>
    void call(Call&& call) {
        std::shared_ptr<SubscriberListener> listener;
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            // A listener that is already gone is passed over before the call is counted, so
            // active_ covers only calls that are really made.
            listener = listener_.lock();
            if (!listener)
                return;
            ++active_;
        }
        // The listener runs without the mutex, so it may itself call close() by way of stop(). The
        // depth tells close() that it is inside such a call.
        ++depth();
        call(*listener);
        --depth();
        std::lock_guard lock(mutex_);
        if (--active_ == 0)
            idle_.notify_all();
    }
    void close() {
        std::unique_lock lock(mutex_);
        // Closed first, so no new call can begin while the running ones are waited for.
        closed_ = true;
        listener_.reset();
        // Inside a listener call on this thread, active_ includes that very call and could not
        // reach 0 while close() waits. With one call active elsewhere and none on this thread, the
        // wait ends when that call returns.
        if (depth() == 0)
            idle_.wait(lock, [this] { return active_ == 0; });
    }

private:
    // Kept for the thread and not for one gate, so a call through any gate on this thread counts.
    static int& depth() {
        thread_local int value = 0;
        return value;
    }
    std::mutex mutex_;
    std::condition_variable idle_;
    std::weak_ptr<SubscriberListener> listener_;
    int active_ = 0;
    bool closed_ = false;
};

} // namespace

struct Subscriber::Impl {
    explicit Impl(std::shared_ptr<Session> s) : session(std::move(s)) {}
    std::shared_ptr<Session> session;
    std::string handleId;
    mutable std::mutex mutex;
    std::shared_ptr<rtc::PeerConnection> peer;
    std::shared_ptr<rtc::Track> videoTrack, audioTrack;
    std::shared_ptr<PeerEvents> peerEvents;
    std::shared_ptr<VideoReceiver> videoReceiver;
    std::shared_ptr<AudioReceiver> audioReceiver;
    CandidateGate gate;
    bool stopped = false;
    VideoRate receivedRate{"received"};
    // Shared by the sound and video receivers and fed with sender reports by PeerEvents, so that
    // all three work on the same timing.
    const std::shared_ptr<LipSync> lipSync = std::make_shared<LipSync>();
    std::shared_ptr<ByteCount> bytes = std::make_shared<ByteCount>();
    ListenerGate listener;

    bool isStopped() const {
        std::lock_guard lock(mutex);
        return stopped;
    }
};

class Subscriber::VideoReceiver : public rtc::ReceiveObserver {
public:
    // The playout callback copies subscriber_, which is declared before playout_ and therefore
    // already set. It holds the subscriber weakly, so held pictures do not keep it alive.
    VideoReceiver(std::weak_ptr<Subscriber> subscriber, std::weak_ptr<rtc::Track> track, VideoCodec codec,
                  std::shared_ptr<LipSync> lipSync)
        : subscriber_(std::move(subscriber)), track_(std::move(track)), codec_(codec), depacketizer_(codec),
          lipSync_(std::move(lipSync)),
          playout_([weak = subscriber_, codec](const std::vector<std::uint8_t>& unit, std::uint32_t timestamp, std::uint16_t,
                                               bool afterGap) {
              if (auto subscriber = weak.lock())
                  deliver(*subscriber, unit, timestamp, codec, afterGap);
          }, false, kMostHeldPictures) {}
    // Written with each packet and read by requestBitrate() from other threads; 0 until the first
    // packet has come.
    std::atomic<std::uint32_t> ssrc{0};

    // Takes one packet through reordering, depacketizing and timing into the playout. Key-frame
    // requests are checked at the end of every packet, so one that was not yet due goes out with a
    // later packet.
    void onRtp(const std::uint8_t* data, std::size_t size) override {
        auto subscriber = subscriber_.lock();
        // Twelve bytes are the fixed RTP header. The stream id is read from bytes 8 to 11, so
        // anything shorter has to go first.
        if (!subscriber || size < 12)
            return;
        ssrc.store(be32(data + 8));
        const std::int64_t now = monotonicNs();
        std::vector<LinkMessagePtr> messages{std::make_shared<LinkMessage>(LinkMessage{{data, data + size}, false})};
        // The reorder step changes the list in place: it may hold back this packet or let out
        // several at once. Requests for missing packets go out through the callback.
        reorder_.incoming(messages, [this](LinkMessagePtr nack) {
            if (auto track = track_.lock())
                track->sendRtcp(nack->bytes);
        }, now);
        // A gap given up asks for a key frame at once, not when the pictures after it are due;
        // the first unit after it carries the gap to the decoder.
        const bool lost = reorder_.keyframeWanted.exchange(false);
        // Taken only when nothing was lost. With both flags up, the loss is handled now and the
        // advice stays set for the next packet.
        const bool advised = !lost && reorder_.keyframeAdvised.exchange(false);
        if (lost || advised) {
            std::lock_guard lock(keyMutex_);
            if (lost)
                keyframes_.need(now);
            else
                keyframes_.advise();
        }
        if (lost) {
            // Stays set until a whole unit comes out, perhaps several packets later.
            afterGap_ = true;
            subscriber->impl_->listener.call([&](SubscriberListener& listener) { listener.onKeyframeNeeded(*subscriber); });
        } else if (advised) {
            subscriber->impl_->listener.call([&](SubscriberListener& listener) { listener.onKeyframeAdvised(*subscriber); });
        }
        for (const auto& message : messages) {
            if (message->control)
                continue;
            units_.clear();
            depacketizer_.add(message->bytes.data(), message->bytes.size(), units_);
            for (auto& [unit, timestamp] : units_) {
                // Taking the flag clears it, so with three units after a gap only the first is
                // marked.
                const bool afterGap = std::exchange(afterGap_, false);
                if (IsKeyUnit(unit, codec_)) {
                    std::lock_guard lock(keyMutex_);
                    // Right after a gap it may lack what was lost: pictures still wait.
                    if (afterGap)
                        keyframes_.brokenKeyFrame(now);
                    else
                        keyframes_.keyFrame(now);
                }
                // The time still needed to repair missing packets goes into the due time, so a
                // picture can wait for a retransmission.
                const std::int64_t due = clock_.due(timestamp, now, reorder_.repairWaitNs(now));
                // The picture's timing is passed on so that sound of the same feed can be held to
                // match it.
                lipSync_->picture(ssrc.load(), timestamp, due, clock_.delayNs(), now);
                // The 0 fills the sequence number, which the video callback does not use. The gap
                // mark travels with the unit and reaches the listener when the unit is played.
                playout_.push(std::move(unit), timestamp, 0, due, afterGap);
            }
        }
        sendDueKeyframeRequest(now);
    }
    // A key frame wanted after what came so far; sent now, or with a later packet.
    void requestKeyframe(std::int64_t now) {
        {
            std::lock_guard lock(keyMutex_);
            keyframes_.need(now);
        }
        sendDueKeyframeRequest(now);
    }
    void stop() { playout_.stop(); }
    RtpReorder::Path takePath() { return reorder_.takePath(monotonicNs()); }

private:
    static void deliver(Subscriber& subscriber, const std::vector<std::uint8_t>& unit, std::uint32_t timestamp, VideoCodec codec,
                        bool afterGap) {
        // Counted when a unit is handed over, so the rate covers whole pictures after
        // depacketizing and not the packets on the wire.
        subscriber.impl_->receivedRate.add(unit.size());
        // The gap is told before the unit that follows it, so the listener can prepare its
        // decoder.
        if (afterGap)
            subscriber.impl_->listener.call([&](SubscriberListener& listener) { listener.onVideoGap(); });
        subscriber.impl_->listener.call(
            [&](SubscriberListener& listener) { listener.onVideo(unit.data(), unit.size(), timestamp, codec); });
    }

    // Asks under the lock whether a request is due, and sends it after the lock is released.
    void sendDueKeyframeRequest(std::int64_t now) {
        {
            std::lock_guard lock(keyMutex_);
            if (!keyframes_.due(now))
                return;
        }
        const std::uint32_t stream = ssrc.load();
        if (auto track = track_.lock()) {
            // The picture loss message has to name the stream. Before the first packet the id is
            // still 0, and the track's own request is used instead.
            if (stream != 0)
                track->sendRtcp(BuildPli(stream));
            else
                track->requestKeyframe();
        }
    }

    std::weak_ptr<Subscriber> subscriber_;
    std::weak_ptr<rtc::Track> track_;
    const VideoCodec codec_;
    // Guards keyframes_, which is used both as packets arrive and by the owner through
    // requestKeyframe().
    std::mutex keyMutex_;
    KeyframeRequests keyframes_;
    RtpReorder reorder_;
    Depacketizer depacketizer_;
    std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>> units_;
    // Three seconds of pictures: beyond that the earliest go at once.
    static constexpr std::size_t kMostHeldPictures = 90;
    // Set when a gap is given up and taken by the next unit, both within onRtp().
    bool afterGap_ = false;
    PlayoutClock clock_{LipSync::kPictureRate};
    const std::shared_ptr<LipSync> lipSync_;
    // Last: its thread ends before the rest goes.
    Playout playout_;
};

// Sound goes on in sequence, each packet at its time: its own arrival jitter covered, and held
// with the pictures of the same feed.
class Subscriber::AudioReceiver : public rtc::ReceiveObserver {
public:
    // As with video, the playout callback copies subscriber_, already set because it is declared
    // first.
    AudioReceiver(std::weak_ptr<Subscriber> subscriber, std::shared_ptr<LipSync> lipSync)
        : subscriber_(std::move(subscriber)), lipSync_(std::move(lipSync)),
          playout_([weak = subscriber_](const std::vector<std::uint8_t>& payload, std::uint32_t timestamp, std::uint16_t sequence, bool) {
              if (auto subscriber = weak.lock())
                  subscriber->impl_->listener.call([&](SubscriberListener& listener) {
                      listener.onAudio(payload.data(), payload.size(), timestamp, sequence);
                  });
          }, true, kMostHeldPackets) {}
    void onRtp(const std::uint8_t* data, std::size_t size) override {
        auto subscriber = subscriber_.lock();
        std::size_t offset = 0, length = 0;
        if (!subscriber || !RtpPayload(data, size, offset, length))
            return;
        const std::uint32_t timestamp = be32(data + 4);
        const std::int64_t now = monotonicNs();
        // The 0 means no wait for repairs: sound is not sent through a reorder step here, so no
        // missing packet is asked for.
        const std::int64_t own = clock_.due(timestamp, now, 0);
        // Starts from the time that sound alone would need and lets LipSync turn it into the time
        // that fits the pictures.
        const std::int64_t due = lipSync_->soundDue(be32(data + 8), timestamp, own, clock_.delayNs(), now);
        // The sequence number goes along so that the listener can tell a lost packet from silence.
        playout_.push({data + offset, data + offset + length}, timestamp, be16(data + 2), due);
    }
    void stop() { playout_.stop(); }

private:
    std::weak_ptr<Subscriber> subscriber_;
    // More than the longest hold in 10 ms packets.
    static constexpr std::size_t kMostHeldPackets = 160;
    PlayoutClock clock_{LipSync::kSoundRate};
    const std::shared_ptr<LipSync> lipSync_;
    // Last: its thread ends before the rest goes.
    Playout playout_;
};

class Subscriber::PeerEvents : public rtc::PeerObserver {
public:
    PeerEvents(std::weak_ptr<Subscriber> subscriber, Done done)
        : subscriber_(std::move(subscriber)), done_(std::move(done)) {}
    std::weak_ptr<rtc::PeerConnection> pc;

    // A short disconnect is not reported, only a connection that has failed or closed. After
    // stop() the gate is closed, so our own closing is not reported either.
    void onStateChange(rtc::State state) override {
        if (state == rtc::State::Failed || state == rtc::State::Closed)
            if (auto subscriber = subscriber_.lock())
                subscriber->ended();
    }
    void onLocalCandidate(const rtc::Candidate& candidate) override {
        auto subscriber = subscriber_.lock();
        auto peer = pc.lock();
        if (!subscriber || !peer)
            return;
        subscriber->impl_->session->trickle(handle(*subscriber), candidateJson(candidate, peer->localDescription()));
    }
    void onGatheringStateChange(rtc::GatheringState state) override {
        auto subscriber = subscriber_.lock();
        if (subscriber && state == rtc::GatheringState::Complete)
            subscriber->impl_->session->trickle(handle(*subscriber), {{"completed", true}});
    }
    // The answer goes out with the "start" request, and the reply to it completes start(). done
    // may be empty, as for an offer that came by way of onEvent().
    void onLocalDescription(const rtc::Description& description) override {
        auto subscriber = subscriber_.lock();
        if (!subscriber || description.type != rtc::Description::Type::Answer)
            return;
        if (subscriber->impl_->isStopped())
            return;
        auto& session = *subscriber->impl_->session;
        session.message(handle(*subscriber), {{"request", "start"}, {"room", session.config.room}},
                        {{"type", "answer"}, {"sdp", description.sdp}},
                        [weak = subscriber_, done = done_](const json&, const std::string& error) {
                            auto alive = weak.lock();
                            if (done && alive && !alive->impl_->isStopped())
                                done(error);
                        });
    }
    // Sender reports pair an RTP time with a wall-clock time for each stream. Sound and video run
    // on separate RTP clocks, and this pairing lets LipSync relate them.
    void onSenderReport(const rtc::SenderReport& report) override {
        if (auto subscriber = subscriber_.lock())
            subscriber->impl_->lipSync->senderReport(report.ssrc, report.ntp, report.rtpTime);
    }
    void onTrack(const std::shared_ptr<rtc::Track>& track) override {
        auto subscriber = subscriber_.lock();
        if (!subscriber)
            return;
        auto& impl = *subscriber->impl_;
        if (track->kind() == "video") {
            // H.264 unless a codec name says otherwise. Names are compared in capitals, so a track
            // listing "h264" and "hevc" is taken as H.265.
            VideoCodec codec = VideoCodec::H264;
            for (std::string name : track->codecNames()) {
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
                if (name == "H265" || name == "HEVC")
                    codec = VideoCodec::H265;
            }
            auto receiver = std::make_shared<VideoReceiver>(subscriber_, track, codec, impl.lipSync);
            // The receiver is attached before it is stored, and outside the lock, which covers
            // only the fields that stop() and the requests read.
            track->setReceiver(receiver);
            std::lock_guard lock(impl.mutex);
            impl.videoReceiver = receiver;
            impl.videoTrack = track;
        } else if (track->kind() == "audio") {
            auto receiver = std::make_shared<AudioReceiver>(subscriber_, impl.lipSync);
            track->setReceiver(receiver);
            std::lock_guard lock(impl.mutex);
            impl.audioReceiver = receiver;
            impl.audioTrack = track;
        }
    }

private:
    static std::string handle(Subscriber& subscriber) {
        std::lock_guard lock(subscriber.impl_->mutex);
        return subscriber.impl_->handleId;
    }
    std::weak_ptr<Subscriber> subscriber_;
    Done done_;
};

std::shared_ptr<Subscriber> Subscriber::create(std::shared_ptr<Session> session) {
    return std::shared_ptr<Subscriber>(new Subscriber(std::move(session)));
}

Subscriber::Subscriber(std::shared_ptr<Session> session) : impl_(std::make_unique<Impl>(std::move(session))) {}

Subscriber::~Subscriber() { stop(); }

// The listener is set before the attach. From then on each callback first checks that the
// subscriber is still alive.
void Subscriber::start(const std::string& feed, std::weak_ptr<SubscriberListener> listener, Done done) {
    std::weak_ptr<Subscriber> weak = shared_from_this();
    impl_->listener.set(std::move(listener));
    auto session = impl_->session;
    session->attach(kVideoRoomPlugin, [weak, session, feed, done](const std::string& handle, const std::string& error) {
        auto self = weak.lock();
        if (!self)
            return;
        bool stopped = false;
        {
            std::lock_guard lock(self->impl_->mutex);
            // If stop() ran before the handle was known, it had nothing to detach. That is why the
            // handle is detached in this callback and not stored.
            stopped = self->impl_->stopped;
            if (!stopped && error.empty())
                self->impl_->handleId = handle;
        }
        // Stopped while attaching: the handle the gateway made is let go, and nothing is reported.
        if (stopped) {
            if (error.empty() && !handle.empty())
                session->detach(handle);
            return;
        }
        if (!error.empty()) {
            done(error);
            return;
        }
        Session::Sink sink;
        sink.onEvent = [weak](const json& data, const json& jsep) {
            if (auto subscriber = weak.lock())
                subscriber->onEvent(data, jsep);
        };
        sink.onTrickle = [weak](const json& candidate) {
            auto subscriber = weak.lock();
            if (!subscriber)
                return;
            std::shared_ptr<rtc::PeerConnection> peer;
            {
                std::lock_guard lock(subscriber->impl_->mutex);
                peer = subscriber->impl_->peer;
            }
            if (peer)
                subscriber->impl_->gate.offer(*peer, candidate);
        };
        // A hangup from the gateway ends the feed for the listener just as a failed connection
        // does.
        sink.onHangup = [weak](const std::string&) {
            if (auto subscriber = weak.lock())
                subscriber->ended();
        };
        session->setSink(handle, std::move(sink));
        json body{{"request", "join"}, {"ptype", "subscriber"}, {"room", session->config.room},
                  {"streams", json::array({{{"feed", feed}}})}};
        if (!session->config.pin.empty())
            body["pin"] = session->config.pin;
        // Here the gateway makes the offer: the reply to the join has to carry it, and without one
        // there is nothing to answer.
        session->message(handle, body, nullptr, [weak, done](const json& reply, const std::string& error) {
            auto subscriber = weak.lock();
            if (!subscriber || subscriber->impl_->isStopped())
                return;
            if (!error.empty()) {
                done(error);
                return;
            }
            if (!reply.is_object() || !reply.contains("jsep")) {
                done("no offer from Janus");
                return;
            }
            const json& jsep = reply["jsep"];
            subscriber->onOffer(jsep.is_object() ? jsep.value("sdp", std::string()) : std::string(), done);
        });
    });
}

void Subscriber::onEvent(const json& data, const json& jsep) {
    // A later offer updates the existing connection. It has no done of its own, so a failure in
    // applying it is not reported.
    if (jsep.is_object() && jsep.value("type", std::string()) == "offer")
        onOffer(jsep.value("sdp", std::string()), {});
    if (!data.is_object())
        return;
    const std::string kind = data.contains("videoroom") && data["videoroom"].is_string() ? data["videoroom"].get<std::string>() : "";
    // The feed ends when an event carries "leaving" or when the room is destroyed; other events
    // are ignored.
    if ((kind == "event" && data.contains("leaving")) || kind == "destroyed")
        ended();
}

// Builds the connection for the first offer and uses it again for later ones. The local answer is
// not made here but arrives in PeerEvents::onLocalDescription().
void Subscriber::onOffer(const std::string& sdp, const Done& done) {
    auto self = shared_from_this();
    std::shared_ptr<rtc::PeerConnection> peer;
    bool made = false;
    {
        std::lock_guard lock(impl_->mutex);
        peer = impl_->peer;
    }
    if (!peer) {
        auto events = std::make_shared<PeerEvents>(self, done);
        try {
            peer = std::make_shared<rtc::PeerConnection>(makeConfig(impl_->session->config.iceServers, false), events,
                                                         impl_->bytes);
        } catch (const std::exception& error) {
            if (done && !impl_->isStopped())
                done(std::string("offer rejected: ") + error.what());
            return;
        }
        // Set before the offer is applied, because local candidates are dropped while it is empty.
        events->pc = peer;
        made = true;
        std::lock_guard lock(impl_->mutex);
        // stop() has already run and found no connection, so this one is closed here and not
        // stored.
        if (impl_->stopped) {
            peer->close();
            return;
        }
        impl_->peer = peer;
        impl_->peerEvents = events;
    }
    try {
        peer->setRemoteDescription({rtc::Description::Type::Offer, sdp});
    } catch (const std::exception& error) {
        if (done && !impl_->isStopped())
            done(std::string("offer rejected: ") + error.what());
        return;
    }
    // The gate is opened once, after the first offer has been applied. Candidates that came before
    // went to it through offer().
    if (made)
        impl_->gate.open(*peer);
}

// Several causes lead here, such as a hangup and then a closed connection, so the listener can be
// told more than once until stop() closes the gate.
void Subscriber::ended() {
    impl_->listener.call([](SubscriberListener& listener) { listener.onEnded(); });
}

// Sent as feedback of our own, queued like the NACKs: on a path that loses often the session's
// own requests reached the sender seconds late, or not at all.
void Subscriber::requestKeyframe() {
    std::shared_ptr<VideoReceiver> receiver;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->videoTrack)
            return;
        // Copied under the lock and used after it, so the request goes out without holding up
        // stop().
        receiver = impl_->videoReceiver;
    }
    if (receiver)
        receiver->requestKeyframe(monotonicNs());
}

void Subscriber::requestBitrate(std::uint32_t bitsPerSecond) {
    std::shared_ptr<rtc::Track> track;
    std::shared_ptr<VideoReceiver> receiver;
    {
        std::lock_guard lock(impl_->mutex);
        track = impl_->videoTrack;
        receiver = impl_->videoReceiver;
    }
    // The message names the stream by the id last seen in a packet and carries the highest rate
    // the sender should use.
    if (track && receiver)
        track->sendRtcp(BuildRemb(receiver->ssrc.load(), bitsPerSecond));
}

std::uint64_t Subscriber::bytesSent() const { return impl_->bytes->sent.load(); }
std::uint64_t Subscriber::bytesReceived() const { return impl_->bytes->received.load(); }

RtpReorder::Path Subscriber::takeVideoPath() {
    std::shared_ptr<VideoReceiver> receiver;
    {
        std::lock_guard lock(impl_->mutex);
        receiver = impl_->videoReceiver;
    }
    // Without a video track yet, the caller gets a default path.
    return receiver ? receiver->takePath() : RtpReorder::Path{};
}

// The order matters: first the playouts stop, then the gate closes and waits for running listener
// calls, and only then do the handle and the connection go.
void Subscriber::stop() {
    std::shared_ptr<rtc::PeerConnection> peer;
    std::shared_ptr<rtc::Track> video, audio;
    std::shared_ptr<VideoReceiver> receiver;
    std::shared_ptr<AudioReceiver> sound;
    std::string handle;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped)
            return;
        impl_->stopped = true;
        peer = std::move(impl_->peer);
        video = std::move(impl_->videoTrack);
        audio = std::move(impl_->audioTrack);
        receiver = impl_->videoReceiver;
        sound = impl_->audioReceiver;
        handle = impl_->handleId;
    }
    if (receiver)
        receiver->stop();
    if (sound)
        sound->stop();
    // Called without impl_->mutex: a listener call still running may be in requestKeyframe() or
    // another method that takes that lock, and waiting for it with the lock held would hang.
    impl_->listener.close();
    if (!handle.empty())
        impl_->session->detach(handle);
    if (peer) {
        // Closed after the gate, so the Closed state is not told to the listener as the end of the
        // feed.
        peer->close();
        disposeLater(std::move(peer), std::move(video), std::move(audio));
    }
}

} // namespace korvessa::janus
