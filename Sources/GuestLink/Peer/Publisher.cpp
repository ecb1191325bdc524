/*
 * Publishes one feed through a chain of callbacks: start() attaches a handle and joins, onJoined()
 * reads the reply and either finishes or calls startMedia(), whose local offer comes back through
 * MediaEvents and goes out in publish(), which applies the answer. The callbacks hold the
 * publisher weakly, so a late reply finds it gone and does nothing. Impl holds the shared state;
 * its mutex is released before the listener, the session or the connection is called. stop() sets
 * the flag that the later steps test before they go on.
 */
#include "GuestLink/Peer/Publisher.hpp"

#include <atomic>
#include <mutex>
#include <thread>

namespace korvessa::janus {

using nlohmann::json;

namespace {

// A missing key and a value of another type both read as an empty string, so a message with a
// number under "display" does not throw.
std::string textOf(const json& data, const char* key) {
    const auto found = data.find(key);
    return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

// The peer connection's and the video track's events for one publisher's connection.
class Publisher::MediaEvents : public rtc::PeerObserver, public rtc::SendObserver {
public:
    MediaEvents(std::weak_ptr<Publisher> publisher, Publisher::Done done, int grace)
        : publisher_(std::move(publisher)), done_(std::move(done)), grace_(grace) {}
    // Set by startMedia() after the connection is built, because the connection takes this
    // observer in its constructor. Weak, since Impl holds both strongly. Until it is set, local
    // candidates and descriptions are ignored.
    std::weak_ptr<rtc::PeerConnection> pc;

    void onStateChange(rtc::State state) override;
    void onLocalCandidate(const rtc::Candidate& candidate) override;
    void onGatheringStateChange(rtc::GatheringState state) override;
    void onLocalDescription(const rtc::Description& description) override;
    void onKeyframeRequest() override;
    void onBitrate(std::uint32_t bitsPerSecond) override;

private:
    std::weak_ptr<Publisher> publisher_;
    Publisher::Done done_;
    const int grace_;
    // Moves on with each reported change of state, which cancels a grace wait in progress. The
    // waiting thread shares it by pointer and can read it even when this object is gone.
    std::shared_ptr<std::atomic<std::int32_t>> generation_ = std::make_shared<std::atomic<std::int32_t>>(0);
};

struct Publisher::Impl {
    explicit Impl(std::shared_ptr<Session> s) : session(std::move(s)) {}
    std::shared_ptr<Session> session;
    // Empty until the attach succeeds, and kept after stop(), which uses it to decide whether
    // there is anything to leave and detach.
    std::string handle;
    // Filled from the join reply. While it is empty, setDisplay() only stores the name and leaves
    // the sending to onJoined().
    std::string feedId;
    Options options;
    std::weak_ptr<PublisherListener> listener;
    mutable std::mutex mutex;
    std::shared_ptr<rtc::PeerConnection> pc;
    std::shared_ptr<rtc::Track> videoTrack, audioTrack;
    std::shared_ptr<MediaEvents> mediaEvents;
    bool mediaCallbacks = true;  // onKeyframeRequest and onBitrate, cleared by stop()
    CandidateGate gate;
    bool stopped = false;
    VideoRate rate{"sent"};
    // Shared with the peer connection, so the totals can still be read after stop() has given the
    // connection away.
    std::shared_ptr<ByteCount> bytes = std::make_shared<ByteCount>();

    // Nothing is reported once stop() has run.
    std::shared_ptr<PublisherListener> events() const {
        std::lock_guard lock(mutex);
        // Returns a strong reference, so the listener stays alive through the caller's call, which
        // is made after this lock is released.
        return stopped ? nullptr : listener.lock();
    }
    bool isStopped() const {
        std::lock_guard lock(mutex);
        return stopped;
    }
    std::shared_ptr<PublisherListener> mediaListener() const {
        std::lock_guard lock(mutex);
        return mediaCallbacks ? listener.lock() : nullptr;
    }
};

std::shared_ptr<Publisher> Publisher::create(std::shared_ptr<Session> session) {
    // The constructor is private, out of reach of make_shared. The object has to be owned by a
    // shared_ptr because start() calls shared_from_this().
    return std::shared_ptr<Publisher>(new Publisher(std::move(session)));
}

Publisher::Publisher(std::shared_ptr<Session> session) : impl_(std::make_unique<Impl>(std::move(session))) {}

// No shared owner is left at this point: weak references to the publisher no longer lock, and
// stop() has to manage without shared_from_this().
Publisher::~Publisher() { stop(); }

std::string Publisher::videoFmtp(VideoCodec codec) {
    // H.265 is offered without format parameters; H.264 has one fixed set.
    return codec == VideoCodec::H265 ? std::string()
                                     : "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f";
}

std::string Publisher::audioFmtp(const Options& options) {
    // With the default options this gives
    // minptime=10;useinbandfec=1;maxaveragebitrate=64000;stereo=1;sprop-stereo=1. Mono drops the
    // last two.
    std::string fmtp = "minptime=10;useinbandfec=1;maxaveragebitrate=" + std::to_string(options.audioBitrate);
    if (options.stereo)
        fmtp += ";stereo=1;sprop-stereo=1";
    return fmtp;
}

std::vector<Feed> feedsOf(const json& list) {
    std::vector<Feed> feeds;
    // Anything but an array, null included, gives an empty list, which the callers do not report.
    if (!list.is_array())
        return feeds;
    for (const auto& element : list) {
        if (!element.is_object()) {
            // An element that is not an object still takes its place as a blank feed, so the
            // result is as long as the list: [{"id": 7}, 5] gives two feeds, the second blank.
            feeds.push_back({});
            continue;
        }
        feeds.push_back({idString(element.value("id", json())), textOf(element, "display"),
                         textOf(element, "audio_codec"), textOf(element, "video_codec")});
    }
    return feeds;
}

void Publisher::start(Options options, std::weak_ptr<PublisherListener> listener, Done done) {
    // Options and listener are stored before the attach, since its callback runs on with them.
    impl_->options = std::move(options);
    impl_->listener = std::move(listener);
    std::weak_ptr<Publisher> weak = shared_from_this();
    auto session = impl_->session;
    session->attach(kVideoRoomPlugin, [weak, session, done](const std::string& handle, const std::string& error) {
        auto self = weak.lock();
        if (!self)
            return;
        bool stopped = false;
        std::string display;
        {
            std::lock_guard lock(self->impl_->mutex);
            stopped = self->impl_->stopped;
            if (!stopped && error.empty())
                self->impl_->handle = handle;
            // The name is copied under the lock and travels with the join, so that onJoined() can
            // tell whether setDisplay() changed it in the meantime.
            display = self->impl_->options.display;
        }
        // Stopped while attaching: the handle the gateway made is let go without joining, and
        // nothing is reported.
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
        sink.onEvent = [weak](const json& data, const json&) {
            if (auto publisher = weak.lock())
                publisher->onEvent(data);
        };
        sink.onTrickle = [weak](const json& candidate) {
            auto publisher = weak.lock();
            if (!publisher)
                return;
            // The connection exists only from startMedia() on. A candidate that comes earlier, or
            // after stop() has moved the connection out, is dropped.
            std::shared_ptr<rtc::PeerConnection> pc;
            {
                std::lock_guard lock(publisher->impl_->mutex);
                pc = publisher->impl_->pc;
            }
            if (pc)
                publisher->impl_->gate.offer(*pc, candidate);
        };
        // A hangup counts as the media path going down. The publisher is not stopped by it; that
        // stays with the owner.
        sink.onHangup = [weak](const std::string&) {
            if (auto publisher = weak.lock())
                if (auto events = publisher->impl_->events())
                    events->onMedia(false);
        };
        // The sink goes in before the join is sent, so that room events following the join already
        // have somewhere to go.
        session->setSink(handle, std::move(sink));
        json body{{"request", "join"}, {"ptype", "publisher"}, {"room", session->config.room}, {"display", display}};
        if (!session->config.pin.empty())
            body["pin"] = session->config.pin;
        session->message(handle, body, nullptr, [weak, done, display](const json& reply, const std::string& error) {
            auto publisher = weak.lock();
            if (!publisher || publisher->impl_->isStopped())
                return;
            if (!error.empty()) {
                done(error);
                return;
            }
            publisher->onJoined(reply, display, done);
        });
    });
}

// Takes the feed id from the join reply, catches up on a changed name, reports the feeds already
// in the room and then starts the media. A reply without plugin data leaves the id empty but does
// not stop the media from starting.
void Publisher::onJoined(const json& reply, const std::string& sentDisplay, const Done& done) {
    json data;
    if (reply.is_object())
        if (const auto plugin = reply.find("plugindata"); plugin != reply.end() && plugin->is_object())
            data = plugin->value("data", json());
    std::string repeat;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->feedId = data.is_object() ? idString(data.value("id", json())) : std::string();
        // Joined as "A" while setDisplay("B") came before the reply: the id was still empty then,
        // so "B" was only stored. It differs from the name sent and goes out now. The call waits
        // until the lock is released because setDisplay() takes it too.
        if (impl_->options.display != sentDisplay)
            repeat = impl_->options.display;
    }
    if (!repeat.empty())
        setDisplay(repeat);
    if (data.is_object() && data.contains("publishers"))
        if (auto events = impl_->events()) {
            const auto feeds = feedsOf(data["publishers"]);
            if (!feeds.empty())
                events->onPublishers(feeds);
        }
    // With media, done is passed along and waits for the answer to the offer. Without media,
    // having joined is already success.
    if (impl_->options.audio || impl_->options.video)
        startMedia(done);
    else
        done("");
}

// Sorts one room event into listener calls. The checks after "destroyed" do not exclude one
// another, so a message with several of these keys makes several calls.
void Publisher::onEvent(const json& data) {
    if (!data.is_object())
        return;
    auto events = impl_->events();
    if (textOf(data, "videoroom") == "destroyed") {
        if (events)
            events->onDestroyed();
        return;
    }
    if (!events)
        return;
    if (data.contains("publishers")) {
        const auto feeds = feedsOf(data["publishers"]);
        if (!feeds.empty())
            events->onPublishers(feeds);
    }
    if (const auto leaving = data.find("leaving"); leaving != data.end()) {
        // "ok" stands here in place of a feed id: together with the reason "kicked" it means that
        // this publisher itself was removed.
        if (*leaving == "ok" && textOf(data, "reason") == "kicked")
            events->onKicked();
        else
            events->onLeaving(idString(*leaving));
    }
    // The value "ok" is passed over because it names no feed; any other value is the id of a feed
    // that stopped publishing, which the owner sees as leaving.
    if (const auto unpublished = data.find("unpublished"); unpublished != data.end() && *unpublished != "ok")
        events->onLeaving(idString(*unpublished));
    // Another participant removed by the room's owner: the gateway says "kicked", not "leaving".
    if (const auto kicked = data.find("kicked"); kicked != data.end() && (kicked->is_string() || kicked->is_number()))
        events->onLeaving(idString(*kicked));
    // A change of name carries id and display at the top level. Messages with a "publishers" list
    // are left out, as their names were reported with the feeds.
    if (!data.contains("publishers") && data.contains("id"))
        if (const auto display = data.find("display"); display != data.end() && display->is_string())
            events->onDisplay(idString(data["id"]), display->get<std::string>());
}

// Stores the name first and sends it only when the room has been joined. A refusal by the gateway
// is logged and the stored name stays as set.
void Publisher::setDisplay(const std::string& display) {
    std::string handle;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped)
            return;
        impl_->options.display = display;
        if (impl_->feedId.empty())
            return;
        handle = impl_->handle;
    }
    if (handle.empty())
        return;
    impl_->session->message(handle, {{"request", "configure"}, {"display", display}}, nullptr,
                            [](const json&, const std::string& error) {
                                if (!error.empty())
                                    log("display update refused: " + error);
                            });
}

std::string Publisher::id() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->feedId;
}

// Builds the connection and its tracks, stores them, and only then sets the local description,
// which sets off the offer. Failures on the way go to done.
void Publisher::startMedia(const Done& done) {
    auto self = shared_from_this();
    auto events = std::make_shared<MediaEvents>(self, done, impl_->options.disconnectGrace);
    std::shared_ptr<rtc::PeerConnection> pc;
    try {
        pc = std::make_shared<rtc::PeerConnection>(makeConfig(impl_->session->config.iceServers, true), events,
                                                   impl_->bytes);
    } catch (const std::exception& error) {
        done(std::string("cannot gather candidates: ") + error.what());
        return;
    }
    // Must come before setLocalDescription(), whose offer and candidates are dropped by
    // MediaEvents while this is unset.
    events->pc = pc;
    std::shared_ptr<rtc::Track> video, audio;
    try {
        if (impl_->options.video) {
            rtc::SendTrackInit init;
            init.codec = impl_->options.codec == VideoCodec::H265 ? rtc::Codec::H265 : rtc::Codec::H264;
            init.payloadType = kVideoPt;
            init.clockRate = 90000;
            // The codec and its format parameters come from the same option, so the offer
            // describes the stream that the owner encodes.
            init.fmtp = videoFmtp(impl_->options.codec);
            init.ssrc = randomSsrc();
            init.cname = "korvessa-video";
            init.streamId = "korvessa";
            init.trackId = "video0";
            init.nackPackets = 2048;
            video = pc->addSendTrack(init, events);
        }
        if (impl_->options.audio) {
            rtc::SendTrackInit init;
            init.codec = rtc::Codec::Opus;
            init.payloadType = kAudioPt;
            init.clockRate = 48000;
            init.fmtp = audioFmtp(impl_->options);
            init.ssrc = randomSsrc();
            init.cname = "korvessa-audio";
            init.streamId = "korvessa";
            init.trackId = "audio0";
            // No observer for sound: key-frame requests and bit-rate estimates are taken from the
            // video track alone.
            audio = pc->addSendTrack(init, std::weak_ptr<rtc::SendObserver>());
        }
    } catch (const std::exception& error) {
        // The connection is not in Impl yet, so stop() could not find it; it is closed here.
        pc->close();
        done(std::string("cannot gather candidates: ") + error.what());
        return;
    }
    bool stopped = false;
    {
        std::lock_guard lock(impl_->mutex);
        // stop() may have run while the connection was being built. It found nothing to close
        // then, so this side has to close it. Otherwise the connection is stored before the offer
        // is made, because publish() reads it from Impl.
        stopped = impl_->stopped;
        if (!stopped) {
            impl_->pc = pc;
            impl_->videoTrack = video;
            impl_->audioTrack = audio;
            impl_->mediaEvents = events;
        }
    }
    // Closing reports to the events, which take the lock: never under it.
    if (stopped) {
        pc->close();
        return;
    }
    try {
        pc->setLocalDescription();
    } catch (const std::exception& error) {
        done(std::string("cannot gather candidates: ") + error.what());
    }
}

// Sends the offer and applies the answer to the very connection that made it. That connection is
// held weakly, so waiting for the gateway does not keep it alive.
void Publisher::publish(const rtc::Description& offer, const Done& done) {
    std::string handle;
    std::weak_ptr<rtc::PeerConnection> weakPc;
    {
        std::lock_guard lock(impl_->mutex);
        handle = impl_->handle;
        weakPc = impl_->pc;
    }
    std::weak_ptr<Publisher> weak = shared_from_this();
    impl_->session->message(
        handle, {{"request", "publish"}, {"audio", impl_->options.audio}, {"video", impl_->options.video}},
        {{"type", "offer"}, {"sdp", offer.sdp}}, [weak, weakPc, done](const json& reply, const std::string& error) {
            auto publisher = weak.lock();
            auto pc = weakPc.lock();
            // After stop() the reply is dropped without a word to done, even if it carries an
            // error.
            if (!publisher || !pc || publisher->impl_->isStopped())
                return;
            if (!error.empty()) {
                done(error);
                return;
            }
            if (!reply.is_object() || !reply.contains("jsep")) {
                done("no answer from Janus");
                return;
            }
            const json& jsep = reply["jsep"];
            // An "sdp" that is missing or not a string becomes an empty description.
            const std::string sdp = jsep.is_object() ? textOf(jsep, "sdp") : std::string();
            try {
                pc->setRemoteDescription({rtc::Description::Type::Answer, sdp});
            } catch (const std::exception& failure) {
                done(std::string("answer rejected: ") + failure.what());
                return;
            }
            // Opened only once the answer is in place, since remote candidates belong to a remote
            // description. Those that trickle in earlier have gone to the gate through offer().
            publisher->impl_->gate.open(*pc);
            done("");
        });
}

// Takes everything out of Impl in one locked step, then talks to the session and the connection
// without the lock. A second call sees the flag and returns, so the destructor may follow an
// explicit stop().
void Publisher::stop() {
    std::shared_ptr<rtc::PeerConnection> pc;
    std::shared_ptr<rtc::Track> video, audio;
    std::string handle;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped)
            return;
        // Set before the connection is closed, so the Closed state that follows is not reported as
        // lost media.
        impl_->stopped = true;
        pc = std::move(impl_->pc);
        video = std::move(impl_->videoTrack);
        audio = std::move(impl_->audioTrack);
        handle = impl_->handle;
        impl_->mediaCallbacks = false;
    }
    if (!handle.empty()) {
        // The reply to "leave" is of no interest: the handle is detached right after, without
        // waiting for it.
        impl_->session->message(handle, {{"request", "leave"}}, nullptr, [](const json&, const std::string&) {});
        impl_->session->detach(handle);
    }
    if (pc) {
        pc->close();
        disposeLater(std::move(pc), std::move(video), std::move(audio));
    }
}

// Holds the lock only to copy the track. The copy keeps the track alive during the send, even if
// stop() moves the original out meanwhile.
void Publisher::sendVideo(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp) {
    std::shared_ptr<rtc::Track> track;
    {
        std::lock_guard lock(impl_->mutex);
        track = impl_->videoTrack;
    }
    if (!track || !track->isOpen())
        return;
    try {
        track->send(data, size, timestamp);
    } catch (const std::exception& error) {
        log(std::string("sendVideo: ") + error.what());
        return;
    }
    // Reached only when send() did not throw, so failed units do not count in the rate.
    impl_->rate.add(size);
}

// Works like sendVideo(), but sound is left out of the rate, which covers video only.
void Publisher::sendAudio(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp) {
    std::shared_ptr<rtc::Track> track;
    {
        std::lock_guard lock(impl_->mutex);
        track = impl_->audioTrack;
    }
    if (!track || !track->isOpen())
        return;
    try {
        track->send(data, size, timestamp);
    } catch (const std::exception& error) {
        log(std::string("sendAudio: ") + error.what());
    }
}

std::uint64_t Publisher::bytesSent() const { return impl_->bytes->sent.load(); }
std::uint64_t Publisher::bytesReceived() const { return impl_->bytes->received.load(); }

// ---------------------------------------------------------------------------------------------

void Publisher::MediaEvents::onStateChange(rtc::State state) {
    auto publisher = publisher_.lock();
    if (!publisher)
        return;
    // Null after stop(), so neither the closing of the connection nor a late change of state
    // reaches the owner.
    auto events = publisher->impl_->events();
    if (!events)
        return;
    switch (state) {
    case rtc::State::Connected:
        // Cancels a grace wait still running: the path is back before it counted as lost.
        ++*generation_;
        events->onMedia(true);
        break;
    case rtc::State::Failed:
    case rtc::State::Closed:
        ++*generation_;
        events->onMedia(false);
        break;
    case rtc::State::Disconnected:
        // With no grace period a disconnect goes unreported, and the path counts as lost only when
        // the state becomes Failed or Closed.
        if (grace_ >= 1) {
            // With a grace of 5 and the count at 1, the disconnect makes it 2 and the thread
            // remembers 2. A reconnect after 3 seconds makes it 3, so at 5 seconds the thread
            // finds 3 and stays quiet. Had nothing changed, it would report the loss.
            const std::int32_t mine = ++*generation_;
            std::thread([weak = publisher_, generation = generation_, mine, grace = grace_] {
                std::this_thread::sleep_for(std::chrono::seconds(grace));
                if (generation->load() != mine)
                    return;
                auto publisher = weak.lock();
                if (!publisher)
                    return;
                // Asked for again after the sleep, as stop() may have run in between.
                if (auto events = publisher->impl_->events())
                    events->onMedia(false);
            }).detach();
        }
        break;
    default:
        break;
    }
}

void Publisher::MediaEvents::onLocalCandidate(const rtc::Candidate& candidate) {
    auto publisher = publisher_.lock();
    auto peer = pc.lock();
    if (!publisher || !peer)
        return;
    std::string handle;
    {
        std::lock_guard lock(publisher->impl_->mutex);
        handle = publisher->impl_->handle;
    }
    publisher->impl_->session->trickle(handle, candidateJson(candidate, peer->localDescription()));
}

void Publisher::MediaEvents::onGatheringStateChange(rtc::GatheringState state) {
    auto publisher = publisher_.lock();
    // Tells the gateway that no more candidates follow, once gathering is complete; the other
    // gathering states are ignored.
    if (!publisher || state != rtc::GatheringState::Complete)
        return;
    std::string handle;
    {
        std::lock_guard lock(publisher->impl_->mutex);
        handle = publisher->impl_->handle;
    }
    publisher->impl_->session->trickle(handle, {{"completed", true}});
}

void Publisher::MediaEvents::onLocalDescription(const rtc::Description& description) {
    auto publisher = publisher_.lock();
    // Only our own offer goes out, and only while the publisher is running. The outcome reaches
    // the owner through the done kept since startMedia().
    if (!publisher || !pc.lock() || description.type != rtc::Description::Type::Offer || publisher->impl_->isStopped())
        return;
    publisher->publish(description, done_);
}

void Publisher::MediaEvents::onKeyframeRequest() {
    if (auto publisher = publisher_.lock())
        if (auto listener = publisher->impl_->mediaListener())
            listener->onKeyframeRequest();
}

void Publisher::MediaEvents::onBitrate(std::uint32_t bitsPerSecond) {
    if (auto publisher = publisher_.lock())
        if (auto listener = publisher->impl_->mediaListener())
            listener->onBitrate(bitsPerSecond);
}

} // namespace korvessa::janus
