#include "GuestLink/Link/KVHostLink.hpp"

#include "GuestLink/Peer/RoomKeeper.hpp"
#include "GuestLink/Link/CameraBudget.hpp"
#include "GuestLink/Link/EncodeQueue.hpp"
#include "GuestLink/Link/HostBudget.hpp"
#include "GuestLink/Link/KeyFrameAsk.hpp"
#include "GuestLink/Link/ReturnSound.hpp"

#include "GuestLink/Codec/KVVideoDecoder.hpp"
#include "GuestLink/Codec/KVVideoEncoder.hpp"
#include "GuestLink/OpusCodec.hpp"
#include "GuestLink/Peer/Publisher.hpp"
#include "GuestLink/Peer/RoomKeeper.hpp"
#include "GuestLink/Peer/Subscriber.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/SystemLog.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace korvessa {

namespace {

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool validUTF8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (more < 0 || (more == 1 && c < 0xC2) || (more == 3 && c > 0xF4) || i + std::size_t(more) >= text.size() + (more == 0))
            return false;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + std::size_t(k)]) & 0xC0) != 0x80)
                return false;
        i += std::size_t(more) + 1;
    }
    return true;
}

std::string utf8OrEmpty(const std::string& text) {
    return validUTF8(text) ? text : std::string();
}

constexpr double kKeyGap = 0.4;
constexpr double kReportFresh = 6.0;

} // namespace

// The return mix's encoder state, under the link's m.
struct ReturnMix {
    std::unique_ptr<KVOpusEncoder> encoder = KVOpusEncoder::create(2, 48000);
    std::vector<float> pending;
    std::uint32_t rtpTime = 0;
    std::uint32_t packets = 0;
    float loudest = 0;
    double statsSince = 0;
};

// One guest feed: its subscription, decoders, sound, return mix and wishes. Fields are under
// the link's m except the RTP counters (the video thread's) and the sound receiver (the audio
// thread's).
class KVHostLink::GuestRx final : public janus::SubscriberListener, public SoundSink, public std::enable_shared_from_this<GuestRx> {
public:
    GuestRx(std::weak_ptr<KVHostLink> link, std::string feed) : link(std::move(link)), id(std::move(feed)), guest(utf8OrEmpty(id)) {}

    const std::weak_ptr<KVHostLink> link;
    const std::string id;
    const std::string guest;  // the identifier for the owner
    std::string name, tag, formats;
    std::int32_t cameraEdge = 0, cameraFPS = 0, cameraShortEdge = 0;
    EncoderWish encoderWish;
    MonitorWish monitorWish;
    std::int32_t monitorMicrophone = -1, monitorSpeakers = -1;
    std::shared_ptr<janus::Subscriber> subscriber;
    std::shared_ptr<janus::Publisher> returnPublisher;
    ReturnMix returnMix;
    ReturnSoundReceiver sound{"guest sound"};
    std::unique_ptr<KVVideoDecoder> hevcDecoder, h264Decoder;
    bool live = false;
    std::uint64_t lastSentBytes = 0, lastReceivedBytes = 0, sentBytes = 0, receivedBytes = 0;
    double sentBps = 0, receivedBps = 0;
    double reportedAt = 0, reportedUpBps = 0, reportedDownBps = 0;
    std::int32_t keySeen = 0;
    KeyFrameAsk keyAsk;
    // Losses the receiver could not repair since lossAt.
    std::uint32_t losses = 0;
    double lossAt = 0, lossesPerSecond = 0;
    // The video path's figures: counted until enough packets were due, then told.
    std::uint32_t pathDue = 0, pathMissing = 0;
    double lossPercent = -1, roundTripMs = -1;
    std::atomic<int> videoCodec{-1};
    std::int32_t reportedFPS = 0;
    std::uint64_t decodedFrames = 0;
    double decodeWindowAt = 0;
    std::atomic<std::uint64_t> rtpFrames{0};
    std::atomic<double> rtpWindowAt{0};
    std::atomic<double> rtpFPS{0};
    double liveSince = 0, decodedFPS = 0;
    // The last RTP of either kind (any thread), when the receiver was made, and what the owner
    // was told of it (under m).
    std::atomic<double> mediaAt{0};
    const double madeAt = nowSeconds();
    bool stalled = false, dropped = false;
    double goodSince = 0, lowSince = 0, qualityChangedAt = 0, settleUntil = 0, qualityDownAt = 0;
    QualityWish qualityWish;
    bool waitingForSlot = false;

    std::string displayLocked() const {
        return ReturnDisplay(id, cameraEdge, cameraFPS, cameraShortEdge, encoderWish, monitorWish, qualityWish, waitingForSlot);
    }

    void makeDecoders() {
        hevcDecoder = std::make_unique<KVVideoDecoder>(janus::VideoCodec::H265);
        h264Decoder = std::make_unique<KVVideoDecoder>(janus::VideoCodec::H264);
        for (KVVideoDecoder* decoder : {hevcDecoder.get(), h264Decoder.get()}) {
            decoder->setNativeOutput(true);
            // The decoders run inside onVideo, which holds this receiver.
            decoder->onPicture = [this](const PixelBuffer& picture, std::uint32_t) {
                if (auto owner = link.lock())
                    owner->guestPicture(*this, picture);
            };
            decoder->onNeedKeyFrame = [this] {
                if (auto owner = link.lock())
                    owner->requestGuestKeyFrame(weak_from_this());
            };
        }
    }

    void onVideo(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp, janus::VideoCodec codec) override {
        const double now = nowSeconds();
        mediaAt = now;
        double windowAt = rtpWindowAt.load();
        if (windowAt == 0) {
            rtpWindowAt = now;
            windowAt = now;
        }
        ++rtpFrames;
        if (now - windowAt >= 2) {
            rtpFPS = double(rtpFrames.exchange(0)) / (now - windowAt);
            rtpWindowAt = now;
        }
        if (videoCodec.exchange(int(codec)) != int(codec))
            if (auto owner = link.lock())
                owner->publishRoster();
        KVVideoDecoder* decoder = codec == janus::VideoCodec::H265 ? hevcDecoder.get() : h264Decoder.get();
        if (!decoder)
            return;
        const std::uint64_t keys = decoder->counts().keys;
        decoder->decodeAnnexB(data, size, timestamp);
        if (decoder->counts().keys != keys)
            if (auto owner = link.lock())
                owner->guestKeyFrameArrived(*this);
    }
    void onAudio(const std::uint8_t* data, std::size_t size, std::uint32_t, std::uint16_t sequence) override {
        mediaAt = nowSeconds();
        if (link.lock())
            sound.receive(data, size, sequence, this);
    }
    void onSound(const float* samples, std::int32_t frames) override {
        if (auto owner = link.lock())
            if (auto delegate = owner->delegate())
                delegate->onGuestAudio(guest, samples, frames);
    }
    void onEnded() override {
        if (auto owner = link.lock())
            owner->guestLost(*this);
    }
    // A loss the receiver gave up on, told at once: counted, and a key frame asked for.
    void onKeyframeNeeded(janus::Subscriber&) override {
        if (auto owner = link.lock())
            owner->guestPictureLost(weak_from_this());
    }
    // A gap likely lost for good: the key frame is asked for ahead of the give-up.
    void onKeyframeAdvised(janus::Subscriber&) override {
        if (auto owner = link.lock())
            owner->requestGuestKeyFrame(weak_from_this(), true);
    }
    // Ahead of the first picture after that loss, on onVideo's thread.
    void onVideoGap() override {
        for (KVVideoDecoder* decoder : {hevcDecoder.get(), h264Decoder.get()})
            if (decoder)
                decoder->skipToKeyFrame();
    }
};

struct KVHostLink::Impl {
    explicit Impl(KVLinkRoom room) : roomInfo(std::move(room)), queue("korvessa.hostlink", QoS::utility) {}

    const KVLinkRoom roomInfo;
    std::shared_ptr<janus::Session> session;
    std::shared_ptr<Events> events;

    // Guests, state, measurement and every receiver's fields.
    mutable std::mutex m;
    std::shared_ptr<janus::Publisher> program;
    std::map<std::string, std::shared_ptr<GuestRx>> guests;
    std::int64_t state = 0;
    bool started = false;
    bool stopped = false;
    std::string roomSecret;
    bool madeRoom = false;
    std::weak_ptr<KVHostLinkDelegate> delegate;
    std::uint64_t lastSum[2] = {0, 0};
    std::uint64_t lastProgramSent = 0;
    double lastReadAt = 0;
    double upBps = 0, downBps = 0, programBps = 0;
    std::uint64_t programBytes = 0;
    double lastKeyRequestAt = 0;
    std::int32_t guestCameraInitialBps = 0;

    // The program encoder, its budget and the camera wish; never held together with m.
    mutable std::mutex objectLock;
    std::unique_ptr<KVVideoEncoder> encoder;
    janus::VideoCodec codec = janus::VideoCodec::H265;
    int encoderWidth = 0, encoderHeight = 0, encoderFPS = 0;
    std::string encoderTuning;
    ProgramBudgetState budget;
    double programGoodSince = 0, programFirstReportAt = 0, programLastSubmitAt = 0, programQualityAt = 0;
    // Program pictures handed to the encoder, counted for the rate they went out at.
    std::uint64_t programEncoded = 0, programEncodedBefore = 0;
    double programRateAt = 0, programSentFPS = 0;
    bool havePublisher = false;
    KVHostProgramSettings settings;
    std::int32_t programInitialBps = 0;
    std::int32_t maxProgramBitrate = 0;
    std::int32_t programMaxEdge = 1920;
    std::int32_t cameraEdge = 0, cameraFPS = 0, cameraShortEdge = 0, cameraOrientation = 0;
    MediaTime lastPTS = MediaTime::invalid();

    std::atomic<std::int32_t> capBps{0};
    std::atomic<std::int32_t> ceilingBps{0};

    DispatchQueue queue;
    std::unique_ptr<DispatchTimer> netTimer;  // after the queue it runs on
    // The program's encoding, beside the compositor's frame completion that hands it over.
    std::unique_ptr<EncodeQueue> programQueue;

    int maxEdgeLocked() const { return programMaxEdge > 0 ? programMaxEdge : 1920; }
    int fpsLocked() const { return settings.fps > 0 ? settings.fps : 30; }
    std::int32_t targetLocked() const {
        return ProgramEncoderTarget(budget.budgetBps, ProgramEncoderCap(encoderWidth, encoderHeight, encoderFPS, maxProgramBitrate));
    }
};

// The program publisher's room events, holding the link weakly.
class KVHostLink::Events : public janus::PublisherListener {
public:
    explicit Events(std::weak_ptr<KVHostLink> link) : link_(std::move(link)) {}
    void onPublishers(const std::vector<janus::Feed>& feeds) override {
        if (auto link = link_.lock())
            link->sawFeeds(feeds);
    }
    void onLeaving(const std::string& id) override {
        if (auto link = link_.lock())
            link->feedLeft(id);
    }
    void onDisplay(const std::string& id, const std::string& display) override {
        if (auto link = link_.lock())
            link->guestChanged(id, display);
    }
    void onMedia(bool up) override {
        if (auto link = link_.lock(); link && !up)
            link->setState(2);
    }
    void onKeyframeRequest() override {
        if (auto link = link_.lock())
            link->requestKeyFrameNow();
    }
    void onBitrate(std::uint32_t bitsPerSecond) override {
        if (auto link = link_.lock())
            link->applyProgramBudget(bitsPerSecond, false);
    }

private:
    std::weak_ptr<KVHostLink> link_;
};

std::shared_ptr<KVHostLink> KVHostLink::create(KVLinkRoom room) {
    std::shared_ptr<KVHostLink> link(new KVHostLink(std::move(room)));
    link->impl_->programQueue = std::make_unique<EncodeQueue>(
        "korvessa.hostlink.program", [weak = std::weak_ptr<KVHostLink>(link)](const PixelBuffer& picture, MediaTime time) {
            if (auto held = weak.lock())
                held->encodeProgram(picture, time);
        });
    return link;
}

KVHostLink::KVHostLink(KVLinkRoom room) : impl_(std::make_unique<Impl>(std::move(room))) {
    InstallLog();
}

KVHostLink::~KVHostLink() {
    stop();
}

void KVHostLink::setDelegate(std::weak_ptr<KVHostLinkDelegate> delegate) {
    std::lock_guard lock(impl_->m);
    if (!impl_->stopped)
        impl_->delegate = std::move(delegate);
}

std::shared_ptr<KVHostLinkDelegate> KVHostLink::delegate() const {
    std::lock_guard lock(impl_->m);
    return impl_->delegate.lock();
}

std::int64_t KVHostLink::state() const {
    std::lock_guard lock(impl_->m);
    return impl_->state;
}

double KVHostLink::uploadBitsPerSecond() const {
    std::lock_guard lock(impl_->m);
    return impl_->upBps;
}

double KVHostLink::downloadBitsPerSecond() const {
    std::lock_guard lock(impl_->m);
    return impl_->downBps;
}

void KVHostLink::setProgramSettings(const KVHostProgramSettings& settings) {
    std::lock_guard lock(impl_->objectLock);
    impl_->settings = settings;
}

KVHostProgramSettings KVHostLink::programSettings() const {
    std::lock_guard lock(impl_->objectLock);
    return impl_->settings;
}

void KVHostLink::setGuestCameraInitialBitrate(std::int32_t bitsPerSecond) {
    std::lock_guard lock(impl_->m);
    impl_->guestCameraInitialBps = bitsPerSecond;
}

std::int32_t KVHostLink::programBudgetBps() const {
    std::lock_guard lock(impl_->objectLock);
    return impl_->budget.budgetBps;
}

std::int32_t KVHostLink::programAdaptiveEdge() const {
    std::lock_guard lock(impl_->objectLock);
    return impl_->budget.adaptiveEdge;
}

bool KVHostLink::programSuspended() const {
    std::lock_guard lock(impl_->objectLock);
    return impl_->budget.suspended;
}

void KVHostLink::start() {
    {
        std::lock_guard lock(impl_->m);
        if (impl_->started || impl_->stopped)
            return;
        impl_->started = true;
    }
    startNetworkTimer();
    auto session = janus::Session::create(janus::MakeWebSocketTransport(), MakeConfig(impl_->roomInfo));
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
        impl_->session = session;
    }
    std::weak_ptr<KVHostLink> weak = weak_from_this();
    session->setOnLost([weak] {
        if (auto link = weak.lock())
            link->setState(2);
    });
    session->connect([weak](const std::string& error) {
        auto link = weak.lock();
        if (!link)
            return;
        if (error.empty()) {
            link->join();
            return;
        }
        SystemLog::warning("KorvessaLink: host connect failed: " + error);
        link->setState(2);
    });
}

void KVHostLink::setRoomSecret(std::string secret) {
    std::lock_guard lock(impl_->m);
    impl_->roomSecret = std::move(secret);
}

bool KVHostLink::madeRoom() const {
    std::lock_guard lock(impl_->m);
    return impl_->madeRoom;
}

void KVHostLink::destroyRoom(std::function<void()> done) {
    std::shared_ptr<janus::Session> session;
    std::string secret;
    {
        std::lock_guard lock(impl_->m);
        if (!impl_->stopped) {
            session = impl_->session;
            secret = impl_->roomSecret;
        }
    }
    if (session)
        janus::RoomKeeper::destroy(session, secret, std::move(done));
    else if (done)
        done();
}

// A gateway that restarted knows no room: the room is made again before the program joins.
void KVHostLink::join() {
    std::shared_ptr<janus::Session> session;
    std::string secret;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
        session = impl_->session;
        secret = impl_->roomSecret;
    }
    std::weak_ptr<KVHostLink> weak = weak_from_this();
    janus::RoomKeeper::ensure(session, secret, [weak](janus::RoomKeeper::Outcome outcome, const std::string& error) {
        auto link = weak.lock();
        if (!link)
            return;
        if (outcome == janus::RoomKeeper::Outcome::refused) {
            SystemLog::warning("KorvessaLink: host room not there and not made: " + error);
            link->setState(2);
            return;
        }
        if (outcome == janus::RoomKeeper::Outcome::made) {
            {
                std::lock_guard lock(link->impl_->m);
                link->impl_->madeRoom = true;
            }
            SystemLog::info("KorvessaLink: the gateway had lost the room; made it again");
            LinkLog("host room made again on the gateway");
        }
        link->joinRoom();
    });
}

void KVHostLink::joinRoom() {
    Impl& impl = *impl_;
    auto program = janus::Publisher::create(impl.session);
    {
        std::lock_guard lock(impl.m);
        if (impl.stopped)
            return;
        impl.program = program;
    }
    janus::Publisher::Options options;
    {
        std::lock_guard lock(impl.objectLock);
        impl.havePublisher = true;
        impl.codec = KVVideoEncoder::hevcEncodingAvailable() ? janus::VideoCodec::H265 : janus::VideoCodec::H264;
        options.display = ProgramDisplay(impl.cameraEdge, impl.cameraFPS, impl.cameraShortEdge, impl.cameraOrientation);
        options.codec = impl.codec;
    }
    if (options.codec == janus::VideoCodec::H264)
        SystemLog::info("KorvessaLink: no H.265 encoder on this device, the program goes out as H.264");

    // The ceiling and the first budget.
    std::int32_t ceiling = 0, edge = 0, fps = 0, initial = 0;
    {
        std::lock_guard lock(impl.objectLock);
        fps = impl.fpsLocked();
        initial = impl.programInitialBps;
        ceiling = JoinCeilingKbps(impl.maxEdgeLocked(), fps, initial, impl.maxProgramBitrate);
        impl.ceilingBps = ceiling * 1000;
        impl.capBps = 0;
    }
    applyProgramBudget(500'000, true);
    {
        std::lock_guard lock(impl.objectLock);
        edge = impl.budget.adaptiveEdge > 0 ? impl.budget.adaptiveEdge : impl.maxEdgeLocked();
    }
    LinkLog("host program starts: %d px @ %d, %u kbps (speed test up %.2f Mbps, ceiling %d kbps)", edge, fps, 500u,
            initial / 1e6, ceiling);

    impl.events = std::make_shared<Events>(weak_from_this());
    options.video = true;
    options.audio = false;  // each guest hears the studio through its own return mix
    options.stereo = true;
    options.audioBitrate = 64000;
    options.disconnectGrace = 0;
    std::weak_ptr<KVHostLink> weak = weak_from_this();
    program->start(options, impl.events, [weak](const std::string& error) {
        auto link = weak.lock();
        if (!link)
            return;
        if (!error.empty()) {
            SystemLog::warning("KorvessaLink: host join failed: " + error);
            link->setState(2);
            return;
        }
        link->setState(1);
    });
}

void KVHostLink::setState(std::int64_t state) {
    std::shared_ptr<KVHostLinkDelegate> delegate;
    {
        std::lock_guard lock(impl_->m);
        if (state == impl_->state || impl_->stopped)
            return;
        impl_->state = state;
        delegate = impl_->delegate.lock();
    }
    if (delegate)
        delegate->onState(static_cast<KVLinkState>(state));
}

void KVHostLink::sawFeeds(const std::vector<janus::Feed>& feeds) {
    std::shared_ptr<janus::Publisher> program;
    {
        std::lock_guard lock(impl_->m);
        program = impl_->program;
    }
    const std::string own = program ? program->id() : std::string();
    bool made = false;
    for (const janus::Feed& feed : feeds) {
        if (feed.display.starts_with("__") || (!own.empty() && feed.id == own))
            continue;
        {
            std::lock_guard lock(impl_->m);
            if (impl_->stopped || impl_->guests.contains(feed.id))
                continue;
        }
        auto rx = std::make_shared<GuestRx>(weak_from_this(), feed.id);
        SplitDisplay(feed.display, rx->name, rx->tag, &rx->formats);
        attach(rx);
        bool stopped = false;
        {
            std::lock_guard lock(impl_->m);
            stopped = impl_->stopped;
            if (!stopped)
                impl_->guests[feed.id] = rx;
        }
        if (stopped) {
            // stop() ran meanwhile and never saw this receiver.
            rx->subscriber->stop();
            rx->returnPublisher->stop();
            rx->hevcDecoder->invalidate();
            rx->h264Decoder->invalidate();
            break;
        }
        made = true;
    }
    if (made)
        publishRoster();
}

void KVHostLink::guestChanged(const std::string& id, const std::string& display) {
    if (display.starts_with("__"))
        return;
    std::string name, tag, formats, net, monitor, key;
    SplitDisplay(display, name, tag, &formats, &net, &monitor, &key);
    bool rosterChanged = false, keyWanted = false, reported = false;
    KVLinkNetwork network;
    std::string guest;
    {
        std::lock_guard lock(impl_->m);
        auto found = impl_->guests.find(id);
        if (found == impl_->guests.end() || impl_->stopped)
            return;
        GuestRx& rx = *found->second;
        guest = rx.guest;
        if (!key.empty()) {
            const int value = ReadDisplayKey(key);
            if (value > rx.keySeen) {
                rx.keySeen = value;
                keyWanted = true;
            }
        }
        int mic = rx.monitorMicrophone, speakers = rx.monitorSpeakers;
        if (!monitor.empty())
            ReadDisplayMonitor(monitor, mic, speakers);
        if (name != rx.name || formats != rx.formats || mic != rx.monitorMicrophone || speakers != rx.monitorSpeakers) {
            rosterChanged = true;
            rx.name = name;
            rx.formats = formats;
            rx.monitorMicrophone = mic;
            rx.monitorSpeakers = speakers;
        }
        int fps = -1;
        if (!net.empty() && ReadDisplayNet(net, network, &fps)) {
            reported = true;
            rx.reportedAt = nowSeconds();
            rx.reportedUpBps = network.uploadBps;
            rx.reportedDownBps = network.downloadBps;
            network.lossPercent = rx.lossPercent;
            network.roundTripMs = rx.roundTripMs;
            if (fps >= 0)
                rx.reportedFPS = fps;
        }
    }
    if (rosterChanged)
        publishRoster();
    if (keyWanted)
        requestKeyFrameNow();
    if (reported)
        if (auto delegate = this->delegate())
            delegate->onGuestNetwork(guest, network);
    applyGuestPlayback();
}

void KVHostLink::feedLeft(const std::string& id) {
    std::shared_ptr<GuestRx> rx;
    {
        std::lock_guard lock(impl_->m);
        auto found = impl_->guests.find(id);
        if (found == impl_->guests.end())
            return;
        rx = std::move(found->second);
        impl_->guests.erase(found);
    }
    if (rx->subscriber)
        rx->subscriber->stop();
    if (rx->returnPublisher)
        rx->returnPublisher->stop();
    rx->hevcDecoder->invalidate();
    rx->h264Decoder->invalidate();
    if (auto delegate = this->delegate())
        delegate->onGuestLive(rx->guest, false);
    publishRoster();
}

void KVHostLink::publishRoster() {
    std::vector<KVLinkGuest> roster;
    std::shared_ptr<KVHostLinkDelegate> delegate;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
        for (const auto& [id, rx] : impl_->guests)
            if (!rx->dropped)
                roster.push_back(KVLinkGuest{rx->guest, utf8OrEmpty(rx->name), utf8OrEmpty(rx->tag), utf8OrEmpty(rx->formats),
                                         rx->monitorMicrophone, rx->monitorSpeakers, rx->videoCodec.load()});
        delegate = impl_->delegate.lock();
    }
    if (delegate)
        delegate->onRoster(roster);
}

void KVHostLink::startNetworkTimer() {
    std::lock_guard lock(impl_->m);
    if (impl_->stopped || impl_->netTimer)
        return;
    impl_->netTimer = std::make_unique<DispatchTimer>(impl_->queue);
    impl_->netTimer->setHandler([weak = weak_from_this()] {
        if (auto link = weak.lock())
            link->measureNetwork();
    });
    impl_->netTimer->schedule(std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::milliseconds(100));
}

void KVHostLink::measureNetwork() {
    Impl& impl = *impl_;
    std::shared_ptr<janus::Publisher> program;
    std::vector<std::shared_ptr<GuestRx>> guests;
    {
        std::lock_guard lock(impl.m);
        if (impl.stopped)
            return;
        program = impl.program;
        for (const auto& [id, rx] : impl.guests)
            guests.push_back(rx);
    }
    struct Counters {
        std::uint64_t sent = 0, received = 0;
        RtpReorder::Path path;
    };
    std::vector<Counters> counters(guests.size());
    std::uint64_t up = 0, down = 0;
    for (std::size_t i = 0; i < guests.size(); ++i) {
        std::shared_ptr<janus::Publisher> returned;
        std::shared_ptr<janus::Subscriber> subscriber;
        {
            std::lock_guard lock(impl.m);
            returned = guests[i]->returnPublisher;
            subscriber = guests[i]->subscriber;
        }
        counters[i].sent = returned ? returned->bytesSent() : 0;
        counters[i].received = subscriber ? subscriber->bytesReceived() : 0;
        if (subscriber)
            counters[i].path = subscriber->takeVideoPath();
        up += counters[i].sent;
        down += counters[i].received;
    }
    const std::uint64_t programSent = program ? program->bytesSent() : 0;
    up += programSent;
    down += program ? program->bytesReceived() : 0;

    struct Figures {
        std::string guest;
        KVLinkNetwork network;
        bool reported = false;
    };
    std::vector<Figures> figures;
    double rates[3] = {0, 0, 0};
    std::shared_ptr<KVHostLinkDelegate> delegate;
    {
        std::lock_guard lock(impl.m);
        if (impl.stopped)
            return;
        const double now = nowSeconds();
        const double dt = impl.lastReadAt > 0 ? now - impl.lastReadAt : 0;
        const bool rate = dt > 0.2;
        const auto delta = [](std::uint64_t now, std::uint64_t before) { return now >= before ? now - before : 0; };
        const std::uint64_t programDelta = delta(programSent, impl.lastProgramSent);
        impl.programBytes += programDelta;
        if (rate) {
            impl.programBps = double(programDelta) * 8 / dt;
            impl.upBps = double(delta(up, impl.lastSum[0])) * 8 / dt;
            impl.downBps = double(delta(down, impl.lastSum[1])) * 8 / dt;
        }
        impl.lastSum[0] = up;
        impl.lastSum[1] = down;
        impl.lastProgramSent = programSent;
        for (std::size_t i = 0; i < guests.size(); ++i) {
            GuestRx& rx = *guests[i];
            const std::uint64_t sent = delta(counters[i].sent, rx.lastSentBytes);
            const std::uint64_t received = delta(counters[i].received, rx.lastReceivedBytes);
            rx.sentBytes += sent;
            rx.receivedBytes += received;
            if (rate) {
                rx.sentBps = double(sent) * 8 / dt;
                rx.receivedBps = double(received) * 8 / dt;
            }
            rx.lastSentBytes = counters[i].sent;
            rx.lastReceivedBytes = counters[i].received;
            // A share of a few packets says little: it waits for a hundred.
            rx.pathDue += counters[i].path.due;
            rx.pathMissing += counters[i].path.missing;
            if (rx.pathDue >= 100) {
                rx.lossPercent = 100.0 * std::min(rx.pathMissing, rx.pathDue) / rx.pathDue;
                rx.pathDue = rx.pathMissing = 0;
            }
            rx.roundTripMs = counters[i].path.repairNs > 0 ? double(counters[i].path.repairNs) / 1e6 : -1;
            KVLinkNetwork network{rx.receivedBps, impl.programBps + rx.sentBps, rx.receivedBytes, impl.programBytes + rx.sentBytes};
            network.lossPercent = rx.lossPercent;
            network.roundTripMs = rx.roundTripMs;
            figures.push_back({rx.guest, network, rx.reportedAt > 0 && now - rx.reportedAt < kReportFresh});
        }
        impl.lastReadAt = now;
        rates[0] = impl.upBps;
        rates[1] = impl.downBps;
        rates[2] = impl.programBps;
        delegate = impl.delegate.lock();
    }
    if (delegate) {
        delegate->onNetwork(rates[0], rates[1], rates[2]);
        for (const Figures& guest : figures)
            if (!guest.reported)
                delegate->onGuestNetwork(guest.guest, guest.network);
    }
    governGuestQuality();
    watchMedia();
}

void KVHostLink::watchMedia() {
    struct Change {
        std::string guest;
        bool stalled;
    };
    std::vector<Change> changes;
    bool rosterChanged = false;
    std::shared_ptr<KVHostLinkDelegate> delegate;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
        const double now = nowSeconds();
        for (auto& [id, rx] : impl_->guests) {
            const double at = rx->mediaAt.load();
            // A receiver that never got media is given the longer time from when it was made.
            const double silent = now - (at > 0 ? at : rx->madeAt);
            const bool stalled = at > 0 && silent >= kMediaStalledSeconds;
            const bool gone = silent >= kMediaGoneSeconds;
            if (gone != rx->dropped) {
                rx->dropped = gone;
                rosterChanged = true;
                LinkLog("guest %s %s after %.0f s without media", id.c_str(), gone ? "dropped" : "back", silent);
            }
            if (stalled != rx->stalled) {
                rx->stalled = stalled;
                changes.push_back({rx->guest, stalled});
            }
        }
        delegate = impl_->delegate.lock();
    }
    if (delegate)
        for (const Change& change : changes)
            delegate->onGuestMediaStalled(change.guest, change.stalled);
    if (rosterChanged)
        publishRoster();
}

void KVHostLink::stop() {
    Impl& impl = *impl_;
    std::map<std::string, std::shared_ptr<GuestRx>> guests;
    std::shared_ptr<janus::Publisher> program;
    std::shared_ptr<janus::Session> session;
    std::unique_ptr<DispatchTimer> netTimer;
    {
        std::lock_guard lock(impl.m);
        if (impl.stopped)
            return;
        impl.stopped = true;
        guests.swap(impl.guests);
        program = impl.program;
        session = impl.session;
        netTimer = std::move(impl.netTimer);
    }
    for (auto& [id, rx] : guests) {
        std::shared_ptr<janus::Subscriber> subscriber;
        std::shared_ptr<janus::Publisher> returned;
        {
            std::lock_guard lock(impl.m);
            subscriber = rx->subscriber;
            returned = rx->returnPublisher;
        }
        if (subscriber)
            subscriber->stop();
        if (returned)
            returned->stop();
        rx->hevcDecoder->invalidate();
        rx->h264Decoder->invalidate();
    }
    if (program)
        program->stop();
    {
        std::lock_guard lock(impl.objectLock);
        if (impl.encoder)
            impl.encoder->invalidate();
        impl.encoder.reset();
    }
    if (session) {
        session->setOnLost({});
        session->close();
    }
    if (netTimer)
        netTimer->cancel();
    std::lock_guard lock(impl.m);
    impl.delegate.reset();
}

// Guest receivers, return mixes and camera quality.

void KVHostLink::attach(const std::shared_ptr<GuestRx>& rx) {
    Impl& impl = *impl_;
    auto subscriber = janus::Subscriber::create(impl.session);
    rx->makeDecoders();
    {
        std::lock_guard lock(impl.m);
        rx->subscriber = subscriber;
    }
    const std::string id = rx->id;
    subscriber->start(id, rx, [id](const std::string& error) {
        if (!error.empty())
            SystemLog::warning("KorvessaLink: subscribe to guest " + id + " failed: " + error);
    });

    std::int32_t linkEdge = 0, linkFPS = 0;
    {
        std::lock_guard lock(impl.objectLock);
        linkEdge = impl.cameraEdge;
        linkFPS = impl.cameraFPS;
    }
    std::string display;
    auto returned = janus::Publisher::create(impl.session);
    {
        std::lock_guard lock(impl.m);
        const std::int32_t edge = rx->cameraEdge > 0 ? rx->cameraEdge : linkEdge > 0 ? linkEdge : 1920;
        const std::int32_t fps = rx->cameraFPS > 0 ? rx->cameraFPS : linkFPS > 0 ? linkFPS : 30;
        const std::int32_t nominal = std::max(NominalKbps(edge, fps), 300);
        rx->qualityWish = QualityWish{edge, 0, std::min(nominal, 500), 1};
        const std::int32_t seed = impl.guestCameraInitialBps > 0 && impl.guestCameraInitialBps / 1250 < 6000
                                      ? impl.guestCameraInitialBps / 1250
                                      : 6000;
        LinkLog("guest camera start: %d px / %d kbps (nominal %d, speed/down seed %d kbps)", edge, std::min(nominal, 500),
                std::min(nominal, 20000), seed);
        rx->returnPublisher = returned;
        display = rx->displayLocked();
    }
    janus::Publisher::Options options;
    options.display = display;
    options.video = false;
    options.audio = true;
    options.stereo = true;
    options.audioBitrate = 64000;
    options.disconnectGrace = 0;
    returned->start(options, {}, [id](const std::string& error) {
        if (!error.empty())
            SystemLog::warning("KorvessaLink: return feed for " + id + " failed: " + error);
    });
}

void KVHostLink::guestPicture(GuestRx& rx, const PixelBuffer& picture) {
    bool becameLive = false;
    {
        std::lock_guard lock(impl_->m);
        const double now = nowSeconds();
        if (!rx.live) {
            rx.live = true;
            rx.liveSince = now;
            rx.qualityChangedAt = now;
            rx.decodedFrames = 0;
            rx.goodSince = rx.lowSince = 0;
            rx.decodedFPS = 0;
            rx.rtpFrames = 0;
            rx.rtpWindowAt = 0;
            rx.rtpFPS = 0;
            rx.decodeWindowAt = now;
            becameLive = true;
        } else if (rx.decodeWindowAt == 0) {
            rx.decodeWindowAt = now;
        }
        ++rx.decodedFrames;
    }
    auto delegate = this->delegate();
    if (!delegate)
        return;
    if (becameLive)
        delegate->onGuestLive(rx.guest, true);
    delegate->onGuestPicture(rx.guest, picture);
}

void KVHostLink::guestLost(GuestRx& rx) {
    {
        std::lock_guard lock(impl_->m);
        rx.live = false;
        rx.decodedFPS = 0;
        rx.decodedFrames = 0;
        rx.decodeWindowAt = 0;
        rx.rtpFrames = 0;
        rx.rtpWindowAt = 0;
        rx.rtpFPS = 0;
    }
    if (auto delegate = this->delegate())
        delegate->onGuestLive(rx.guest, false);
}

void KVHostLink::submitReturnAudio(const float* samples, std::int32_t frames, const std::string& guest) {
    constexpr std::size_t kBlock = 2 * KVOpusEncoder::kFrames;
    constexpr std::size_t kMostPending = 96000;  // one second: older sound is not worth sending late
    if (!samples || frames < 0)
        return;
    Impl& impl = *impl_;
    // Encoded and sent under m, which keeps one guest's packets in order; the publisher's
    // sendAudio only queues the packet.
    std::lock_guard lock(impl.m);
    auto found = impl.guests.find(guest);
    if (impl.stopped || found == impl.guests.end())
        return;
    GuestRx& rx = *found->second;
    ReturnMix& mix = rx.returnMix;
    if (!rx.returnPublisher || !mix.encoder)
        return;
    const std::size_t count = 2 * std::size_t(frames);
    mix.pending.insert(mix.pending.end(), samples, samples + count);
    for (std::size_t i = 0; i < count; i += 8)
        mix.loudest = std::max(mix.loudest, std::fabs(samples[i]));
    std::size_t position = 0;
    for (; mix.pending.size() - position >= kBlock; position += kBlock) {
        if (auto packet = mix.encoder->encode(std::span<const float>(mix.pending.data() + position, kBlock)))
            rx.returnPublisher->sendAudio(packet->data(), packet->size(), mix.rtpTime);
        ++mix.packets;
        mix.rtpTime += KVOpusEncoder::kFrames;
    }
    const double now = nowSeconds();
    if (mix.statsSince == 0)
        mix.statsSince = now;
    if (now - mix.statsSince >= 5) {
        char line[160];
        std::snprintf(line, sizeof line, "KorvessaLink: return mix out: %u packets in %.0fs, loudest %.3f", mix.packets,
                      now - mix.statsSince, double(mix.loudest));
        SystemLog::info(line);
        mix.statsSince = now;
        mix.packets = 0;
        mix.loudest = 0;
    }
    mix.pending.erase(mix.pending.begin(), mix.pending.begin() + std::ptrdiff_t(position));
    if (mix.pending.size() > kMostPending)
        mix.pending.clear();
}

void KVHostLink::sendReturnDisplay(const std::shared_ptr<GuestRx>& rx, const std::string& display) {
    std::shared_ptr<janus::Publisher> returned;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
        returned = rx->returnPublisher;
    }
    if (returned)
        returned->setDisplay(display);
}

std::string KVHostLink::returnDisplay(const std::string& guest) const {
    std::lock_guard lock(impl_->m);
    auto found = impl_->guests.find(guest);
    return found == impl_->guests.end() ? std::string() : found->second->displayLocked();
}

void KVHostLink::requestCamera(std::int32_t edge, std::int32_t fps, std::int32_t shortEdge, std::int32_t orientation) {
    {
        std::lock_guard lock(impl_->objectLock);
        if (edge == impl_->cameraEdge && fps == impl_->cameraFPS && shortEdge == impl_->cameraShortEdge
            && orientation == impl_->cameraOrientation)
            return;
        impl_->cameraEdge = edge;
        impl_->cameraFPS = fps;
        impl_->cameraShortEdge = shortEdge;
        impl_->cameraOrientation = orientation;
    }
    std::shared_ptr<janus::Publisher> program;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
        program = impl_->program;
    }
    if (program)
        program->setDisplay(ProgramDisplay(edge, fps, shortEdge, orientation));
}

void KVHostLink::requestCamera(std::int32_t edge, std::int32_t fps, std::int32_t shortEdge, const std::string& guest) {
    std::shared_ptr<GuestRx> rx;
    std::string display;
    {
        std::lock_guard lock(impl_->m);
        auto found = impl_->guests.find(guest);
        if (found == impl_->guests.end())
            return;
        rx = found->second;
        if (edge == rx->cameraEdge && fps == rx->cameraFPS && shortEdge == rx->cameraShortEdge)
            return;
        rx->cameraEdge = edge;
        rx->cameraFPS = fps;
        rx->cameraShortEdge = shortEdge;
        display = rx->displayLocked();
    }
    sendReturnDisplay(rx, display);
}

void KVHostLink::setWaitingForSlot(const std::string& guest, bool waiting) {
    std::shared_ptr<GuestRx> rx;
    std::string display;
    {
        std::lock_guard lock(impl_->m);
        auto found = impl_->guests.find(guest);
        if (found == impl_->guests.end() || found->second->waitingForSlot == waiting)
            return;
        rx = found->second;
        rx->waitingForSlot = waiting;
        display = rx->displayLocked();
    }
    sendReturnDisplay(rx, display);
}

void KVHostLink::setMonitor(std::int32_t microphone, std::int32_t speakers, const std::string& guest) {
    std::shared_ptr<GuestRx> rx;
    std::string display;
    {
        std::lock_guard lock(impl_->m);
        auto found = impl_->guests.find(guest);
        if (found == impl_->guests.end())
            return;
        rx = found->second;
        MonitorWish& wish = rx->monitorWish;
        const std::int32_t mic = microphone < 0 ? wish.mic : microphone != 0 ? 1 : 0;
        const std::int32_t spk = speakers < 0 ? wish.spk : speakers != 0 ? 1 : 0;
        if (mic == wish.mic && spk == wish.spk)
            ++wish.revision;  // a repeated press still changes the display
        wish.mic = mic;
        wish.spk = spk;
        wish.key = 0;
        display = rx->displayLocked();
    }
    sendReturnDisplay(rx, display);
}

void KVHostLink::requestCameraEncoder(const std::string& guest, const EncoderWish& asked) {
    EncoderWish wish;
    wish.kbps = std::clamp(asked.kbps, 0, 100'000);
    wish.mode = asked.mode == 1 || asked.mode == 2 ? asked.mode : 0;
    wish.keyFrame = std::clamp(asked.keyFrame, 0, 10);
    wish.peak = asked.peak < 1 ? 0 : std::clamp(asked.peak, 100, 400);
    wish.priority = asked.priority == 1 || asked.priority == 2 ? asked.priority : 0;
    wish.profile = asked.profile == 1 || asked.profile == 2 ? asked.profile : 0;
    std::shared_ptr<GuestRx> rx;
    std::string display;
    {
        std::lock_guard lock(impl_->m);
        auto found = impl_->guests.find(guest);
        if (found == impl_->guests.end())
            return;
        rx = found->second;
        if (rx->encoderWish == wish)
            return;
        rx->encoderWish = wish;
        display = rx->displayLocked();
    }
    sendReturnDisplay(rx, display);
}

void KVHostLink::requestGuestKeyFrame(const std::weak_ptr<GuestRx>& weak, bool loss) {
    auto rx = weak.lock();
    if (!rx)
        return;
    std::shared_ptr<janus::Subscriber> subscriber;
    std::shared_ptr<janus::Publisher> returned;
    std::string display;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped || !rx->keyAsk.shouldAsk(nowSeconds(), loss))
            return;
        rx->monitorWish.key = std::max(rx->monitorWish.key, 0) + 1;
        subscriber = rx->subscriber;
        returned = rx->returnPublisher;
        display = rx->displayLocked();
    }
    if (returned)
        returned->setDisplay(display);
    if (subscriber)
        subscriber->requestKeyframe();
}

void KVHostLink::guestPictureLost(const std::weak_ptr<GuestRx>& weak) {
    if (auto rx = weak.lock()) {
        std::lock_guard lock(impl_->m);
        ++rx->losses;
    }
    requestGuestKeyFrame(weak, true);
}

void KVHostLink::guestKeyFrameArrived(GuestRx& rx) {
    std::lock_guard lock(impl_->m);
    rx.keyAsk.arrived(nowSeconds());
}

void KVHostLink::governGuestQuality() {
    Impl& impl = *impl_;
    std::vector<std::shared_ptr<GuestRx>> guests;
    {
        std::lock_guard lock(impl.m);
        if (impl.stopped)
            return;
        for (const auto& [id, rx] : impl.guests)
            if (rx->live && rx->subscriber)
                guests.push_back(rx);
    }
    GuestQualityInput in;
    {
        std::lock_guard lock(impl.objectLock);
        in.linkEdge = impl.cameraEdge > 0 ? impl.cameraEdge : 1920;
        in.linkFPS = impl.cameraFPS > 0 ? impl.cameraFPS : 30;
    }
    const double now = nowSeconds();
    for (const auto& rx : guests) {
        {
            std::lock_guard lock(impl.m);
            if (now - rx->decodeWindowAt >= 2) {
                rx->decodedFPS = double(rx->decodedFrames) / (now - rx->decodeWindowAt);
                rx->decodedFrames = 0;
                rx->decodeWindowAt = now;
            }
            if (rx->lossAt == 0)
                rx->lossAt = now;
            if (now - rx->lossAt >= 2) {
                rx->lossesPerSecond = double(rx->losses) / (now - rx->lossAt);
                rx->losses = 0;
                rx->lossAt = now;
            }
            in.lossesPerSecond = rx->lossesPerSecond;
            in.decodedFPS = rx->decodedFPS;
            in.reportedUpBps = rx->reportedUpBps;
            in.receivedBps = rx->receivedBps;
            in.rtpFPS = rx->rtpFPS;
            in.cameraEdge = rx->cameraEdge;
            in.cameraFPS = rx->cameraFPS;
            in.wishEdge = rx->qualityWish.edge;
            in.wishKbps = rx->qualityWish.kbps;
            in.liveSince = rx->liveSince;
            in.goodSince = rx->goodSince;
            in.lowSince = rx->lowSince;
            in.qualityChangedAt = rx->qualityChangedAt;
            in.settleUntil = rx->settleUntil;
            in.qualityDownAt = rx->qualityDownAt;
        }
        const GuestQualityDecision decision = GovernGuestQuality(in, now);
        if (decision.skipped)
            continue;
        if (decision.keyFrameFirst)
            requestGuestKeyFrame(rx);
        std::string display;
        {
            std::lock_guard lock(impl.m);
            rx->goodSince = decision.goodSince;
            rx->lowSince = decision.lowSince;
            if (decision.change) {
                rx->qualityWish = QualityWish{decision.edge, 0, decision.kbps, rx->qualityWish.revision + 1};
                rx->goodSince = 0;
                rx->qualityChangedAt = nowSeconds();
                rx->settleUntil = now + 2.5;
                if (decision.reduction)
                    rx->qualityDownAt = nowSeconds();
                display = rx->displayLocked();
            }
        }
        if (!decision.change)
            continue;
        sendReturnDisplay(rx, display);
        if (decision.keyFrameAfter)
            requestGuestKeyFrame(rx);
        LinkLog("guest camera %s: %d px / %d kbps (was %d / %d), decoded %.1f fps, RTP %.1f fps, uplink %d kbps, nominal %d",
                decision.reduction ? "down" : "up", decision.edge, decision.kbps, in.wishEdge, in.wishKbps, in.decodedFPS, in.rtpFPS,
                decision.uplinkKbps, decision.nominalKbps);
    }
}

// The program picture and its budget.

void KVHostLink::setProgramInitialBitrate(std::int32_t b) {
    Impl& impl = *impl_;
    ProgramSeed seed;
    {
        std::lock_guard lock(impl.objectLock);
        impl.programInitialBps = b;
        if (b <= 0 || !impl.havePublisher || impl.programFirstReportAt != 0)
            return;
        seed = SeedFromSpeedTest(b, impl.maxEdgeLocked(), impl.fpsLocked());
        impl.ceilingBps = seed.ceilingBps;
        impl.capBps = 0;
    }
    applyProgramBudget(std::uint32_t(seed.startKbps) * 1000, true);
    LinkLog("host program seed: speed test up %.2f Mbps -> start %d kbps, ceiling %d kbps", b / 1e6, seed.startKbps,
            seed.ceilingBps / 1000);
}

void KVHostLink::setMaxProgramBitrate(std::int32_t m) {
    {
        std::lock_guard lock(impl_->objectLock);
        impl_->maxProgramBitrate = std::max(m, 0);
        if (m > 0 && (impl_->ceilingBps <= 0 || m < impl_->ceilingBps))
            impl_->ceilingBps = m;
        if (impl_->encoder)
            impl_->encoder->setBitrate(impl_->targetLocked());
    }
    LinkLog("program limit: bitrate ceiling %d kbps", m / 1000);
}

void KVHostLink::setProgramMaxEdge(std::int32_t e) {
    {
        std::lock_guard lock(impl_->objectLock);
        impl_->programMaxEdge = std::max(e, 0);
        if (e > 0) {
            impl_->budget.adaptiveEdge = std::min(impl_->budget.adaptiveEdge, e);
            const std::int32_t n = NominalKbpsClamped(e, impl_->fpsLocked()) * 1000;
            if (impl_->ceilingBps <= 0 || n < impl_->ceilingBps)
                impl_->ceilingBps = n;
        }
    }
    LinkLog("program limit: picture ceiling %d px", e);
}

void KVHostLink::applyProgramBudget(std::uint32_t b, bool raise) {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.objectLock);
    const int fps = impl.fpsLocked();
    const auto outcome = impl.budget.apply(b, raise, impl.capBps, impl.ceilingBps, impl.maxEdgeLocked(), fps, nowSeconds());
    if (!outcome.applied)
        return;
    const std::int64_t budget = impl.budget.budgetBps;
    const std::int64_t room = budget - budget / 8;
    if (outcome.suspendChanged && impl.budget.suspended) {
        if (impl.encoder)
            impl.encoder->invalidate();
        impl.encoder.reset();
        LinkLog("host program paused: %.0f kbps budget, return audio %.0f kbps, video room %.0f kbps", double(budget) / 1000, 48.0,
                double(std::max<std::int64_t>(room - 56'000, 0)) / 1000);
    } else if (outcome.suspendChanged) {
        LinkLog("host program resumed: %.0f kbps budget, return audio %.0f kbps, video room %.0f kbps", double(budget) / 1000, 48.0,
                double(room - 56'000) / 1000);
    }
    const int tier = impl.budget.tier, edge = impl.budget.adaptiveEdge;
    if (tier != outcome.oldTier) {
        char line[160];
        std::snprintf(line, sizeof line, "KorvessaLink: program %d -> %d (%.1f Mbps budget, %dx%d @ %d)", outcome.oldTier, tier,
                      double(budget) / 1e6, edge, edge * 9 / 16, fps);
        SystemLog::info(line);
    }
    if (impl.encoder && !impl.budget.suspended)
        impl.encoder->setBitrate(impl.targetLocked());
    if (budget != outcome.oldBudgetBps || tier != outcome.oldTier)
        LinkLog("host program budget: %.0f -> %.0f kbps, tier %d -> %d, picture %d px @ %d, encoder target %.0f kbps",
                outcome.oldBudgetBps / 1000.0, double(budget) / 1000, outcome.oldTier, tier, edge, impl.budget.adaptiveFPS,
                double(std::max<std::int64_t>(budget * 9 / 10, 24'000)) / 1000);
}

void KVHostLink::applyGuestPlayback() {
    Impl& impl = *impl_;
    const double now = nowSeconds();
    bool any = false;
    int slowest = 1000;
    double guestDown = 0;
    {
        std::lock_guard lock(impl.m);
        if (impl.stopped)
            return;
        for (const auto& [id, rx] : impl.guests) {
            if (!rx->live || rx->reportedAt <= 0 || now - rx->reportedAt >= kReportFresh)
                continue;
            if (rx->reportedFPS > 0) {
                any = true;
                slowest = std::min(slowest, rx->reportedFPS);
            }
            if (rx->reportedDownBps > 0 && (guestDown <= 0 || rx->reportedDownBps < guestDown))
                guestDown = rx->reportedDownBps;
        }
    }
    if (!any) {
        std::int32_t budget = 0;
        {
            std::lock_guard lock(impl.objectLock);
            impl.programGoodSince = 0;
            budget = impl.budget.budgetBps;
        }
        if (guestDown > 0 && budget > 0 && guestDown * 0.9 < budget) {
            const double lower = std::max(guestDown * 0.8, 300'000.0);
            LinkLog("host program no FPS: guest down %.0f kbps below budget %.0f kbps -> %.0f kbps", guestDown / 1000, budget / 1000.0,
                    lower / 1000);
            applyProgramBudget(static_cast<std::uint32_t>(lower), false);
        } else {
            LinkLog("host program waiting for a guest report: guest down %.0f kbps, budget %.0f kbps", guestDown / 1000,
                    budget / 1000.0);
        }
        return;
    }
    std::int32_t budget = 0, maxBps = 0;
    double goodSince = 0, downAt = 0, sentFPS = 0;
    int programFPS = 30;
    {
        std::lock_guard lock(impl.objectLock);
        if (impl.programFirstReportAt == 0) {
            impl.programFirstReportAt = now;
            return;
        }
        if (now - impl.programFirstReportAt < 2 || now - impl.programLastSubmitAt > 1.5 || now < impl.budget.settleAt
            || now - impl.programQualityAt < 2.5)
            return;
        budget = impl.budget.budgetBps;
        goodSince = impl.programGoodSince;
        downAt = impl.budget.downAt;
        if (impl.programRateAt > 0 && now - impl.programRateAt >= 1.5)
            impl.programSentFPS = double(impl.programEncoded - impl.programEncodedBefore) / (now - impl.programRateAt);
        if (impl.programRateAt == 0 || now - impl.programRateAt >= 1.5) {
            impl.programRateAt = now;
            impl.programEncodedBefore = impl.programEncoded;
        }
        sentFPS = impl.programSentFPS;
        programFPS = impl.fpsLocked();
        std::int64_t most = std::max(NominalKbps(impl.maxEdgeLocked(), impl.fpsLocked()), 300);
        if (const std::int32_t ceiling = impl.ceilingBps; ceiling > 0)
            most = std::min<std::int64_t>(most, ceiling / 1000);
        maxBps = static_cast<std::int32_t>(std::min<std::int64_t>(most, 20000) * 1000);
    }
    const std::int32_t w = budget >= 1 ? budget : std::min(maxBps, 500'000);
    const PlaybackStep step = ProgramPlaybackStep(PlayedFPS(slowest, sentFPS, programFPS), w, maxBps, goodSince, downAt, now);
    impl.capBps = 0;
    {
        std::lock_guard lock(impl.objectLock);
        impl.programGoodSince = step.goodSince;
        impl.programQualityAt = now;
    }
    const std::int32_t next = std::max(std::min(maxBps, step.budgetBps), 300'000);
    LinkLog("host program feedback: slowest guest %.1f fps of %.1f sent, guest down %.0f kbps, budget %.0f -> %.0f kbps (max %.0f)",
            double(slowest), sentFPS, guestDown / 1000, w / 1000.0, next / 1000.0, maxBps / 1000.0);
    applyProgramBudget(std::uint32_t(next), true);
}

void KVHostLink::requestKeyFrameNow() {
    {
        std::lock_guard lock(impl_->m);
        const double now = nowSeconds();
        if (impl_->lastKeyRequestAt > 0 && now - impl_->lastKeyRequestAt < kKeyGap)
            return;
        impl_->lastKeyRequestAt = now;
    }
    std::lock_guard lock(impl_->objectLock);
    if (impl_->encoder)
        impl_->encoder->requestKeyFrame();
}

void KVHostLink::submitProgram(const PixelBuffer& picture, MediaTime time) {
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped || !impl_->program)
            return;
    }
    impl_->programQueue->submit(picture, time);
}

std::uint64_t KVHostLink::programPicturesDropped() const { return impl_->programQueue->dropped(); }

void KVHostLink::encodeProgram(const PixelBuffer& picture, MediaTime time) {
    Impl& impl = *impl_;
    std::weak_ptr<janus::Publisher> program;
    {
        std::lock_guard lock(impl.m);
        if (impl.stopped || !impl.program)
            return;
        program = impl.program;
    }
    std::lock_guard lock(impl.objectLock);
    if (impl.budget.suspended)
        return;
    impl.programLastSubmitAt = nowSeconds();
    ++impl.programEncoded;
    const int maxEdge = impl.maxEdgeLocked();
    const int adaptive = impl.budget.adaptiveEdge;
    const int edge = std::max(adaptive > 0 && adaptive < maxEdge ? adaptive : maxEdge, 320);
    int width = 0, height = 0;
    ScaledCameraSize(picture.width(), picture.height(), edge, width, height);
    int fps = impl.fpsLocked();
    if (impl.budget.adaptiveFPS > 0 && impl.budget.adaptiveFPS < fps)
        fps = impl.budget.adaptiveFPS;
    fps = std::max(fps, 1);
    const KVHostProgramSettings& s = impl.settings;
    char tuning[96];
    std::snprintf(tuning, sizeof tuning, "%.2f,%d,%.2f,%d,%d", s.keyFrameSeconds, s.constantBitrate ? 1 : 0, s.peakFactor, s.priority,
                  s.tenBit ? 1 : 0);
    if (!impl.encoder || impl.encoderWidth != width || impl.encoderHeight != height || impl.encoderFPS != fps
        || impl.encoderTuning != tuning) {
        if (impl.encoder)
            impl.encoder->invalidate();
        impl.encoder.reset();
        const std::int32_t cap = ProgramEncoderCap(width, height, fps, impl.maxProgramBitrate);
        KVVideoEncoderOptions options;
        options.kind = impl.codec;
        options.width = width;
        options.height = height;
        options.fps = fps;
        options.bitrate = impl.budget.budgetBps > 0 ? ProgramEncoderTarget(impl.budget.budgetBps, cap) : cap;
        options.keyFrameSeconds = std::max(s.keyFrameSeconds, 0.5);
        options.constantBitrate = s.constantBitrate;
        options.peakFactor = std::max(s.peakFactor, 1.0);
        options.priority = s.priority;
        options.tenBit = s.tenBit;
        impl.encoder = KVVideoEncoder::create(options);
        impl.encoderWidth = width;
        impl.encoderHeight = height;
        impl.encoderFPS = fps;
        impl.encoderTuning = tuning;
        if (impl.encoder)
            impl.encoder->setOnFrame([program](std::span<const std::uint8_t> unit, std::uint32_t timestamp, bool) {
                if (auto publisher = program.lock())
                    publisher->sendVideo(unit.data(), unit.size(), timestamp);
            });
    }
    if (!impl.encoder) {
        SystemLog::warning(impl.codec == janus::VideoCodec::H265 ? "KorvessaLink: HEVC encoder not available for the program picture"
                                                                 : "KorvessaLink: H.264 encoder not available for the program picture");
        return;
    }
    // The encoder wants times that move forward.
    if (impl.lastPTS.isValid() && !(time > impl.lastPTS)) {
        const MediaTime step = impl.lastPTS.convertScale(1'000'000);
        time = MediaTime{step.value + 1000, 1'000'000};
    }
    impl.lastPTS = time;
    impl.encoder->encode(picture, time);
}

} // namespace korvessa
