/*
 * Runs a guest's side of a studio call over a Janus session: it publishes the guest's camera and
 * microphone and subscribes to the studio's program and to this guest's return mix. start()
 * connects, publish() joins, and the publisher's events then bring the feed list, from which
 * sawFeeds() picks the feeds to subscribe to. Camera pictures pass through a queue to an encoder
 * that is rebuilt when size, rate or codec changes, with a bitrate bounded by the bandwidth
 * estimate, the speed test and the host's wishes. The display string is the guest's outgoing
 * message channel; the host's wishes come back in the displays of its feeds. Callbacks hold the
 * link weakly, and stop() shuts the parts down in a fixed order.
 */
#include "GuestLink/Link/KVGuestLink.hpp"

#include "GuestLink/Link/EncodeQueue.hpp"
#include "GuestLink/Link/CameraBudget.hpp"
#include "GuestLink/Link/KeyFrameAsk.hpp"
#include "GuestLink/Link/ReturnSound.hpp"

#include "GuestLink/Codec/KVVideoDecoder.hpp"
#include "GuestLink/Codec/KVVideoEncoder.hpp"
#include "GuestLink/OpusCodec.hpp"
#include "GuestLink/Peer/Publisher.hpp"
#include "GuestLink/Peer/Subscriber.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/SystemLog.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace korvessa {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds on the steady clock, whose zero point is arbitrary, so just the differences mean
// anything. Several users of these values take 0 as "not yet".
double seconds(Clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}
constexpr auto kKeyRequestGap = std::chrono::milliseconds(400);

// A zero time point means no request was made yet, so the first one passes. After a request at 0
// ms, one at 300 ms is held back and one at 400 ms goes through.
bool within(Clock::time_point last, Clock::time_point now) {
    return last != Clock::time_point{} && now - last < kKeyRequestGap;
}

} // namespace

// State shared between the capture, network and timer threads. There are three locks: m for the
// link's own fields, objectLock for the camera path and audioM for the microphone. m is the
// innermost: it may be taken while holding objectLock or audioM, but taking either of those while
// holding m would invite a deadlock. m is not recursive, so methods that lock it must be called
// with it released.
struct KVGuestLink::Impl {
    explicit Impl(KVLinkRoom room) : roomInfo(std::move(room)), queue("korvessa.guestlink") {}

    const KVLinkRoom roomInfo;
    std::shared_ptr<janus::Session> session;
    std::shared_ptr<Events> events;

    mutable std::mutex m;
    std::string display;
    std::string baseDisplay;
    std::string name, tag;
    std::string cameraFormats;
    std::string netText;
    std::string monitorText;
    std::string keyText;
    std::shared_ptr<janus::Publisher> publisher;
    std::map<std::string, std::shared_ptr<janus::Subscriber>> subs;
    // The listeners by feed id, beside subs. An entry outlives its subscriber's stop() in
    // feedLeft(), so that a decoder is not destroyed under a subscriber that is still delivering.
    std::map<std::string, std::shared_ptr<janus::SubscriberListener>> receivers;
    std::string returnFeed;
    // The host has asked this guest for a camera format of its own. While set, the common format
    // in the program's display is stored but not passed to the delegate.
    bool personalWish = false;
    bool waitingForSlot = false;
    std::int32_t commonEdge = 0, commonFPS = 0, commonShort = 0, commonOrient = 0;
    MonitorWish monitor;
    std::int32_t keyRevision = 0;
    std::string programFeed;
    std::int64_t state = 0;
    bool stopped = false;
    bool started = false;
    KeyFrameAsk programKey;
    // Shared by the publisher's key frame requests and the host's wishes, so that several askers
    // at once cost one key frame.
    Clock::time_point lastKeyRequestAt{};
    std::chrono::milliseconds programLeaveGrace{20000};
    std::weak_ptr<KVGuestLinkDelegate> delegate;

    // The camera path, its encoder and its rate control. Re-entrant: a quality wish asks for
    // a key frame while holding it.
    std::recursive_mutex objectLock;
    std::unique_ptr<KVVideoEncoder> encoder;
    int encoderWidth = 0, encoderHeight = 0, encoderFPS = 0;
    // The rate camera pictures reach the encoder at; the encoder is made for it.
    CameraPictureRate cameraRate;
    janus::VideoCodec encoderCodec = janus::VideoCodec::H265;  // what the encoder makes
    janus::VideoCodec codec = janus::VideoCodec::H265;
    EncoderWish wish;
    QualityWish quality;
    // remoteEdge is the host's wish and comes first; below 1 it means no wish, and adaptiveEdge
    // from the bandwidth tier applies.
    std::int32_t remoteEdge = 0, adaptiveEdge = 0;
    std::int32_t remoteBudgetBps = 0, videoBudgetBps = 0;
    int videoTier = 3;
    bool videoSuspended = false;
    // When a higher tier was first seen; the zero value means none is waiting.
    Clock::time_point tierCandidateAt{};
    MediaTime lastPTS = MediaTime::invalid();
    std::atomic<bool> videoMuted{false};
    std::atomic<std::int32_t> maxVideoBitrate{8'000'000};
    std::atomic<std::int32_t> defaultMaxBitrate{0};
    std::atomic<std::int32_t> videoFPS{30};

    // The microphone sender, under audioM.
    std::mutex audioM;
    std::unique_ptr<KVOpusEncoder> opus = KVOpusEncoder::create(2, 32000);
    std::vector<float> pending;
    // Counts sample frames per channel and advances by one packet's length, also when encoding
    // fails, so that the receiver sees a gap and not a shifted clock.
    std::uint32_t rtpTime = 0;
    std::uint32_t packets = 0;
    float loudest = 0;
    Clock::time_point statsSince{};
    std::atomic<bool> audioMuted{false};

    // The measurement, under m.
    std::uint64_t lastSum[2] = {0, 0};
    double lastReadAt = 0;
    // Index 0 is upload and index 1 download, here as in lastSum and rates.
    std::uint64_t totals[2] = {0, 0};
    double rates[2] = {0, 0};
    ProgramBudget programBudget;
    std::int32_t speedUploadBps = 0, speedDownBps = 0;
    std::atomic<std::uint64_t> programFrames{0};

    DispatchQueue queue;
    std::unique_ptr<DispatchTimer> netTimer;    // after the queue it runs on
    std::unique_ptr<DispatchTimer> blackTimer;
    std::unique_ptr<DispatchTimer> pausedTimer;  // while the camera is paused for its budget
    // The camera's encoding, beside the capture thread that hands the pictures over.
    std::unique_ptr<EncodeQueue> cameraQueue;

    // The caller holds m. The display is one string, so a change to any part means building it
    // again from all the parts kept here.
    std::string buildDisplayLocked() const {
        return GuestDisplay(name, tag, cameraFormats, netText, monitorText, keyText);
    }
};

// The publisher's events, holding the link weakly.
class KVGuestLink::Events : public janus::PublisherListener {
public:
    // The link owns this listener through impl_, so a strong pointer back would keep both alive
    // for ever.
    explicit Events(std::weak_ptr<KVGuestLink> link) : link_(std::move(link)) {}
    void onPublishers(const std::vector<janus::Feed>& feeds) override {
        if (auto link = link_.lock())
            link->sawFeeds(feeds);
    }
    void onLeaving(const std::string& id) override {
        if (auto link = link_.lock())
            link->feedLeft(id);
    }
    void onKicked() override {
        if (auto link = link_.lock())
            link->setState(3);
    }
    void onDestroyed() override {
        if (auto link = link_.lock())
            link->setState(4);
    }
    void onDisplay(const std::string& id, const std::string& display) override {
        if (auto link = link_.lock())
            link->feedChanged(id, display);
    }
    // Acts on the loss of media alone. State 1 is set by the answer to the publisher's start, not
    // here.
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
            link->applyVideoBudget(bitsPerSecond);
    }

private:
    std::weak_ptr<KVGuestLink> link_;
};

// The program's video into pictures: one decoder per codec, key frames asked through the
// guest display and a picture loss indication.
class KVGuestLink::ProgramReceiver : public janus::SubscriberListener {
public:
    // Both decoders are set up ahead, so the program may change codec from one picture to the
    // next. Their callbacks capture the weak pointer and not this object, and do nothing once the
    // link is gone.
    explicit ProgramReceiver(std::weak_ptr<KVGuestLink> link) : link_(std::move(link)) {
        for (auto* decoder : {&hevc_, &avc_}) {
            decoder->setNativeOutput(true);
            decoder->onPicture = [weak = link_](const PixelBuffer& picture, std::uint32_t timestamp) {
                if (auto link = weak.lock())
                    if (auto delegate = link->delegate())
                        delegate->onProgramPicture(picture, timestamp);
            };
            decoder->onNeedKeyFrame = [weak = link_] {
                if (auto link = weak.lock())
                    link->requestProgramKeyFrame();
            };
        }
    }
    void onVideo(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp, janus::VideoCodec codec) override {
        KVVideoDecoder& decoder = codec == janus::VideoCodec::H265 ? hevc_ : avc_;
        // The count of key frames before and after decoding tells whether this picture was one. If
        // so the link is told, so that its pacing of key frame requests can settle.
        const std::uint64_t keys = decoder.counts().keys;
        decoder.decodeAnnexB(data, size, timestamp);
        if (decoder.counts().keys != keys)
            if (auto link = link_.lock())
                link->programKeyFrameArrived();
    }
    // A loss the receiver gave up on, told at once.
    void onKeyframeNeeded(janus::Subscriber&) override {
        // Passes loss = true, which shouldAsk() receives as well; the decoders' own requests come
        // without it.
        if (auto link = link_.lock())
            link->requestProgramKeyFrame(true);
    }
    // Ahead of the first picture after that loss, on onVideo's thread.
    void onVideoGap() override {
        // Both are told, since the gap does not say which codec the next picture has. Without
        // this, pictures that refer to the lost one would be decoded into damaged images.
        hevc_.skipToKeyFrame();
        avc_.skipToKeyFrame();
    }

private:
    std::weak_ptr<KVGuestLink> link_;
    KVVideoDecoder hevc_{janus::VideoCodec::H265};
    KVVideoDecoder avc_{janus::VideoCodec::H264};
};

// The return mix through its sound receiver.
class KVGuestLink::ReturnReceiver : public janus::SubscriberListener {
public:
    explicit ReturnReceiver(std::weak_ptr<KVGuestLink> link) : link_(std::move(link)) {}
    void onAudio(const std::uint8_t* data, std::size_t size, std::uint32_t, std::uint16_t sequence) override {
        if (auto link = link_.lock()) {
            // The strong pointer keeps the delegate alive through the call. It may be null once
            // the delegate is gone, and the sound is still handed to the receiver then.
            auto delegate = link->delegate();
            sound_.receive(data, size, sequence, delegate.get());
        }
    }

private:
    std::weak_ptr<KVGuestLink> link_;
    ReturnSoundReceiver sound_;
};

// Use this and not the constructor alone: the camera queue's callback needs a weak pointer to the
// link, which does not exist until a shared_ptr owns it. submitVideo() uses the queue without
// testing for null.
std::shared_ptr<KVGuestLink> KVGuestLink::create(KVLinkRoom room, const std::string& name, const std::string& tag) {
    std::shared_ptr<KVGuestLink> link(new KVGuestLink(std::move(room), name, tag));
    link->impl_->cameraQueue = std::make_unique<EncodeQueue>(
        "korvessa.guestlink.camera", [weak = std::weak_ptr<KVGuestLink>(link)](const PixelBuffer& picture, MediaTime time) {
            if (auto held = weak.lock())
                held->encodeVideo(picture, time);
        });
    return link;
}

KVGuestLink::KVGuestLink(KVLinkRoom room, const std::string& name, const std::string& tag)
    : impl_(std::make_unique<Impl>(std::move(room))) {
    InstallLog();
    impl_->name = name;
    impl_->tag = tag;
    const std::string full = GuestDisplay(name, tag, "", "", "", "");
    // Name and tag only: the two leading fields without the empty formats field.
    impl_->baseDisplay = full.substr(0, full.size() - 1);
    impl_->display = impl_->baseDisplay;
}

// By now the weak pointers in timers and callbacks no longer lock, so they cannot re-enter the
// link while stop() takes it apart.
KVGuestLink::~KVGuestLink() {
    stop();
}

void KVGuestLink::setDelegate(std::weak_ptr<KVGuestLinkDelegate> delegate) {
    std::lock_guard lock(impl_->m);
    impl_->delegate = std::move(delegate);
}

// Gives the caller a strong pointer, null when none is set or it has died. Callers use it after m
// is released, so the delegate may call back into the link.
std::shared_ptr<KVGuestLinkDelegate> KVGuestLink::delegate() const {
    std::lock_guard lock(impl_->m);
    return impl_->delegate.lock();
}

std::int64_t KVGuestLink::state() const {
    std::lock_guard lock(impl_->m);
    return impl_->state;
}

std::string KVGuestLink::display() const {
    std::lock_guard lock(impl_->m);
    return impl_->display;
}

std::string KVGuestLink::cameraFormats() const {
    std::lock_guard lock(impl_->m);
    return impl_->cameraFormats;
}

void KVGuestLink::setProgramLeaveGrace(std::chrono::milliseconds grace) {
    std::lock_guard lock(impl_->m);
    impl_->programLeaveGrace = grace;
}

void KVGuestLink::start() {
    // The limit in force at start becomes the default that applyEncoderWish() returns to when the
    // host's wish names no bitrate.
    impl_->defaultMaxBitrate = impl_->maxVideoBitrate.load();
    {
        std::lock_guard lock(impl_->m);
        // The link starts once. A stopped link stays stopped, so reconnecting needs a new one.
        if (impl_->started || impl_->stopped)
            return;
        impl_->started = true;
    }
    auto session = janus::Session::create(janus::MakeWebSocketTransport(), MakeConfig(impl_->roomInfo));
    {
        // stop() may have run while the session was being made. The session is stored under the
        // same lock as the test, so stop() either finds it or it is never connected.
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
        impl_->session = session;
    }
    std::weak_ptr<KVGuestLink> weak = weak_from_this();
    session->setOnLost([weak] {
        if (auto link = weak.lock())
            link->setState(2);
    });
    // The callback holds the session itself, which keeps it alive until the connection is settled,
    // but the link just weakly.
    session->connect([weak, session](const std::string& error) {
        auto link = weak.lock();
        if (!link)
            return;
        if (error.empty()) {
            link->publish();
            return;
        }
        SystemLog::warning("KorvessaLink: guest connect failed: " + error);
        link->setState(2);
    });
}

void KVGuestLink::publish() {
    auto publisher = janus::Publisher::create(impl_->session);
    std::string display;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
        // Stored before it is started, so that stop() can reach it while the join is still under
        // way. The display is copied under the same lock: later changes go to this publisher
        // through sendDisplay().
        impl_->publisher = publisher;
        display = impl_->display;
    }
    impl_->events = std::make_shared<Events>(weak_from_this());
    janus::Publisher::Options options;
    options.display = display;
    options.video = true;
    if (KVVideoEncoder::hevcEncodingAvailable()) {
        options.codec = janus::VideoCodec::H265;
    } else {
        options.codec = janus::VideoCodec::H264;
        SystemLog::info("KorvessaLink: no H.265 encoder on this device, sending H.264");
    }
    {
        // Camera pictures may already be arriving and may have made an encoder for the default
        // H.265. prepareEncoder() compares the codec and replaces that encoder at the next
        // picture.
        std::lock_guard lock(impl_->objectLock);
        impl_->codec = options.codec;
    }
    options.audio = true;
    options.stereo = true;
    options.audioBitrate = 64000;
    options.disconnectGrace = 20;
    std::weak_ptr<KVGuestLink> weak = weak_from_this();
    publisher->start(options, impl_->events, [weak](const std::string& error) {
        auto link = weak.lock();
        if (!link)
            return;
        if (!error.empty()) {
            SystemLog::warning("KorvessaLink: guest publish failed: " + error);
            link->setState(2);
            return;
        }
        // State 1 is reported before the timer starts, so the first network report comes about two
        // seconds after the guest is live.
        link->setState(1);
        link->startNetworkTimer();
    });
}

// Must be called without m held. Before the publisher exists nothing is sent, but the callers have
// already stored the text in impl_->display, where publish() picks it up.
void KVGuestLink::sendDisplay(const std::string& display) {
    std::shared_ptr<janus::Publisher> publisher;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
        publisher = impl_->publisher;
    }
    if (publisher)
        publisher->setDisplay(display);
}

void KVGuestLink::setCameraFormats(const std::string& formats) {
    std::string display;
    {
        std::lock_guard lock(impl_->m);
        impl_->cameraFormats = formats;
        impl_->display = impl_->buildDisplayLocked();
        display = impl_->display;
    }
    sendDisplay(display);
}

void KVGuestLink::reportMonitor(std::int32_t microphone, std::int32_t speakers) {
    // Anything above 0 counts as on, so a microphone at 1 with speakers at 0 or less gives "1,0".
    // An unchanged text returns below, which spares the room a display update.
    const std::string text = std::to_string(microphone > 0 ? 1 : 0) + "," + std::to_string(speakers > 0 ? 1 : 0);
    std::string display;
    {
        std::lock_guard lock(impl_->m);
        if (text == impl_->monitorText)
            return;
        impl_->monitorText = text;
        impl_->display = impl_->buildDisplayLocked();
        display = impl_->display;
    }
    sendDisplay(display);
}

void KVGuestLink::setAudioMuted(bool muted) {
    impl_->audioMuted = muted;
}

bool KVGuestLink::audioMuted() const {
    return impl_->audioMuted;
}

// Takes interleaved stereo in pieces of any length, gathers them in pending and sends whole Opus
// blocks. What does not fill a block waits for the next call. audioM is held throughout, so
// packets leave in order and the bitrate cannot change in the middle of an encode.
void KVGuestLink::submitAudio(const float* samples, std::int32_t frames) {
    // kFrames counts sample frames, and a block holds two values for each.
    constexpr std::size_t kBlock = 2 * KVOpusEncoder::kFrames;
    constexpr std::size_t kMostPending = 96000;  // one second: older sound is not worth sending late
    if (!samples || frames <= 0)
        return;
    Impl& impl = *impl_;
    std::lock_guard audio(impl.audioM);
    std::shared_ptr<janus::Publisher> publisher;
    {
        std::lock_guard lock(impl.m);
        if (impl.stopped)
            return;
        publisher = impl.publisher;
    }
    if (!publisher || !impl.opus)
        return;
    const std::size_t count = 2 * std::size_t(frames);
    if (impl.audioMuted) {
        // A muted microphone sends silence and not nothing: packets and RTP time run on, so
        // unmuting continues an unbroken stream.
        impl.pending.insert(impl.pending.end(), count, 0.0f);
    } else {
        impl.pending.insert(impl.pending.end(), samples, samples + count);
        // Looks at one value in eight, the first channel of every fourth frame. That is enough for
        // the log's loudness figure, which is its one use.
        for (std::size_t i = 0; i < count; i += 8)
            impl.loudest = std::max(impl.loudest, std::fabs(samples[i]));
    }
    std::size_t position = 0;
    for (; impl.pending.size() - position >= kBlock; position += kBlock) {
        if (auto packet = impl.opus->encode(std::span<const float>(impl.pending.data() + position, kBlock)))
            publisher->sendAudio(packet->data(), packet->size(), impl.rtpTime);
        ++impl.packets;
        impl.rtpTime += KVOpusEncoder::kFrames;
    }
    // The used blocks are erased in one go after the loop; erasing inside it would move the
    // remainder once per packet.
    impl.pending.erase(impl.pending.begin(), impl.pending.begin() + std::ptrdiff_t(position));
    if (impl.pending.size() > kMostPending)
        impl.pending.clear();

    const auto now = Clock::now();
    if (impl.statsSince == Clock::time_point{})
        impl.statsSince = now;
    const double elapsed = std::chrono::duration<double>(now - impl.statsSince).count();
    // At most one line in five seconds, written as sound arrives: with no sound submitted there is
    // no line either.
    if (elapsed >= 5.0) {
        char line[160];
        std::snprintf(line, sizeof line, "KorvessaLink: guest microphone out: %u packets in %.0fs, loudest %.3f", impl.packets,
                      elapsed, double(impl.loudest));
        SystemLog::info(line);
        impl.packets = 0;
        impl.loudest = 0;
        impl.statsSince = now;
    }
}

// The bitrate to ask the studio for, judged by the program pictures received per second. Slow
// pictures cut it at once, good ones raise it slowly. Called once per network measurement, so each
// step applies to one interval of about two seconds.
std::int32_t ProgramBudget::next(double fps, double now) {
    constexpr std::int32_t kLeast = 400'000, kMost = 4'000'000;
    // Whole-number factors: a binary 0.7 would shave a bit off exact products.
    std::int64_t target = targetBps;
    // Practically no pictures says nothing about the bandwidth, as the program may simply not be
    // running. The target stays, and the wait for a raise begins again.
    if (fps < 0.5) {
        goodSince = 0;
    } else if (fps < 12) {
        // A cut to 70 %: 2,000,000 becomes 1,400,000. From 500,000 the result would be 350,000, so
        // the floor of 400,000 applies.
        target = std::max<std::int64_t>(target * 7 / 10, kLeast);
    } else if (fps < 22) {
        target = std::max<std::int64_t>(target * 9 / 10, 600'000);
    } else if (fps <= 27) {
        goodSince = 0;
    } else {
        // Above 27 pictures a second the good time starts to count. Once it has lasted six
        // seconds, each further good measurement adds 8 %, so 2,000,000 becomes 2,160,000 and then
        // 2,332,800, up to 4,000,000.
        if (goodSince == 0)
            goodSince = now;
        if (now - goodSince >= 6)
            target = std::min<std::int64_t>(target * 108 / 100, kMost);
    }
    // The sums above are made in 64 bits because 4,000,000 * 108 is close to the 32-bit limit and
    // a larger starting target would pass it. The clamp also pulls a starting target from outside
    // the range into it.
    targetBps = static_cast<std::int32_t>(std::clamp<std::int64_t>(target, kLeast, kMost));
    return targetBps;
}

void KVGuestLink::noteProgramFrame() {
    // Atomic, so a render thread can count pictures without waiting for m. measureNetwork() reads
    // the count and sets it back to zero in one step.
    ++impl_->programFrames;
}

double KVGuestLink::uploadBitsPerSecond() const {
    std::lock_guard lock(impl_->m);
    return impl_->rates[0];
}

double KVGuestLink::downloadBitsPerSecond() const {
    std::lock_guard lock(impl_->m);
    return impl_->rates[1];
}

std::uint64_t KVGuestLink::uploadBytes() const {
    std::lock_guard lock(impl_->m);
    return impl_->totals[0];
}

std::uint64_t KVGuestLink::downloadBytes() const {
    std::lock_guard lock(impl_->m);
    return impl_->totals[1];
}

std::int32_t KVGuestLink::cameraEstimateBps() const {
    std::lock_guard lock(impl_->objectLock);
    return impl_->videoBudgetBps;
}

std::int32_t KVGuestLink::programTargetBps() const {
    std::lock_guard lock(impl_->m);
    return impl_->programBudget.targetBps;
}

// Keeps the best result of several tests for the encoder's budget. The display shows just the
// first report, and not even that once a network measurement has filled the field.
void KVGuestLink::reportSpeedTest(std::int32_t uploadBps, std::int32_t downloadBps) {
    if (uploadBps <= 0 && downloadBps <= 0)
        return;
    std::string display;
    std::int32_t speedUpload = 0;
    {
        std::lock_guard lock(impl_->m);
        impl_->speedUploadBps = std::max(impl_->speedUploadBps, uploadBps);
        impl_->speedDownBps = std::max(impl_->speedDownBps, downloadBps);
        // The speeds above are stored before this test, so a later and better result still raises
        // the encoder's limit although the display keeps its text.
        if (!impl_->netText.empty())
            return;
        impl_->netText = SpeedTestReport(std::max(uploadBps, 0), std::max(downloadBps, 0));
        impl_->display = impl_->buildDisplayLocked();
        display = impl_->display;
        // The figure logged as the encoder cap is four fifths of the upload: 10,000,000 bit/s
        // gives 8000 kbps.
        speedUpload = impl_->speedUploadBps;
    }
    sendDisplay(display);
    LinkLog("guest speed test: up %.2f Mbps, down %.2f Mbps (encoder cap %.0f kbps)", uploadBps / 1e6, downloadBps / 1e6,
            double(std::int64_t(speedUpload) * 4 / 5) / 1000);
}

// Testing stopped and storing the timer happen under one lock, so no timer can appear after stop()
// has collected them. A second call changes nothing.
void KVGuestLink::startNetworkTimer() {
    std::lock_guard lock(impl_->m);
    if (impl_->stopped || impl_->netTimer)
        return;
    impl_->netTimer = std::make_unique<DispatchTimer>(impl_->queue);
    impl_->netTimer->setHandler([weak = weak_from_this()] {
        if (auto link = weak.lock())
            link->measureNetwork();
    });
    impl_->netTimer->schedule(std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::milliseconds(100));
}

// Runs on the link's queue every two seconds: sums the byte counters, renews the network field of
// the display, steps the program's bitrate and tells the delegate. The peers are copied under m
// and asked after it is released, as is the delegate.
void KVGuestLink::measureNetwork() {
    std::shared_ptr<janus::Publisher> publisher;
    std::vector<std::shared_ptr<janus::Subscriber>> subscribers;
    std::shared_ptr<janus::Subscriber> program;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
        publisher = impl_->publisher;
        for (const auto& [id, subscriber] : impl_->subs)
            subscribers.push_back(subscriber);
        if (auto found = impl_->subs.find(impl_->programFeed); found != impl_->subs.end())
            program = found->second;
    }
    std::uint64_t sent = publisher ? publisher->bytesSent() : 0;
    std::uint64_t received = publisher ? publisher->bytesReceived() : 0;
    for (const auto& subscriber : subscribers) {
        sent += subscriber->bytesSent();
        received += subscriber->bytesReceived();
    }

    double rates[2] = {0, 0}, fps = 0, dt = 0;
    std::string display;
    bool current = false;
    {
        std::lock_guard lock(impl_->m);
        const double now = seconds(Clock::now());
        // The first pass has nothing to compare with, so dt is 0: bytes are added to the totals,
        // but no rate or frame rate is worked out.
        dt = impl_->lastReadAt > 0 ? now - impl_->lastReadAt : 0;
        const std::uint64_t sums[2] = {sent, received};
        for (int i = 0; i < 2; ++i) {
            // The sum falls when a subscriber leaves and takes its counter with it. Going from
            // 5,000,000 to 3,000,000 bytes counts as 0 for this pass, where an unsigned
            // subtraction would give an enormous number, and 3,000,000 becomes the new base.
            const std::uint64_t delta = sums[i] >= impl_->lastSum[i] ? sums[i] - impl_->lastSum[i] : 0;
            impl_->totals[i] += delta;
            // Over a very short interval the division would give wild figures, so the previous
            // rate stands. Normally 500,000 bytes in 2 s make 2,000,000 bit/s.
            if (dt > 0.2)
                impl_->rates[i] = double(delta) * 8 / dt;
            impl_->lastSum[i] = sums[i];
            rates[i] = impl_->rates[i];
        }
        impl_->lastReadAt = now;
        std::uint64_t frames = 0;
        // When the interval is too short the counter is left alone, and its pictures count in the
        // next pass. With 60 pictures in 2 s the rate is 30.
        if (dt > 0.5) {
            frames = impl_->programFrames.exchange(0);
            fps = double(frames) / dt;
        }
        LinkLog("guest network: up %.0f kbps, down %.0f kbps, program %llu frames / %.1f fps (%.2fs)", rates[0] / 1000,
                rates[1] / 1000, static_cast<unsigned long long>(frames), fps, dt);
        impl_->netText = NetReport(rates[0], rates[1], impl_->totals[0], impl_->totals[1], fps);
        impl_->display = impl_->buildDisplayLocked();
        display = impl_->display;
        // The display is sent from this pass only if the publisher measured is still the link's
        // own. sendDisplay() locks m itself and so has to wait for the end of this block.
        current = publisher && publisher == impl_->publisher;
    }
    if (current)
        sendDisplay(display);

    // Without a program feed the budget does not move, so the absence of pictures between two
    // programs is not taken for a bad link.
    if (program && dt > 0.5) {
        std::int32_t before = 0, after = 0;
        {
            std::lock_guard lock(impl_->m);
            if (impl_->stopped)
                return;
            before = impl_->programBudget.targetBps;
            after = impl_->programBudget.next(fps, seconds(Clock::now()));
        }
        if (after != before) {
            char line[120];
            std::snprintf(line, sizeof line, "KorvessaLink: program budget %d kbps (%.1f fps received)", after / 1000, fps);
            SystemLog::info(line);
        }
        // Sent on each such pass, changed or not, so a request that was lost is made good by the
        // next one.
        program->requestBitrate(static_cast<std::uint32_t>(after));
    }
    if (auto delegate = this->delegate())
        delegate->onNetwork(rates[0], rates[1]);
}

void KVGuestLink::setVideoFPS(std::int32_t fps) {
    // Takes effect at the next picture, where prepareEncoder() compares the encoder's rate with
    // the smaller of this and the measured one.
    impl_->videoFPS = fps;
}

void KVGuestLink::setMaxVideoBitrate(std::int32_t bitsPerSecond) {
    impl_->maxVideoBitrate = bitsPerSecond;
}

std::int32_t KVGuestLink::maxVideoBitrate() const {
    return impl_->maxVideoBitrate;
}

bool KVGuestLink::videoMuted() const {
    return impl_->videoMuted;
}

// The nominal bitrate for this picture, lowered to the set maximum; 0 or less means there is none.
// Call it under objectLock, as it reads the codec.
std::int32_t KVGuestLink::ceilingFor(int width, int height, int fps) const {
    std::int32_t ceiling = NominalCameraBitrate(width, height, fps, impl_->codec == janus::VideoCodec::H264);
    if (const std::int32_t most = impl_->maxVideoBitrate; most > 0)
        ceiling = std::min(ceiling, most);
    return ceiling;
}

// Under objectLock.
std::int32_t KVGuestLink::encoderBudget(std::int32_t ceiling) const {
    // Gathers the host's wish, the network estimate and the speed test, and leaves the weighing to
    // CameraBudget. The speed lies under m, which is taken inside objectLock, the order used
    // throughout.
    CameraBudget budget;
    budget.remoteBudgetBps = impl_->remoteBudgetBps;
    budget.videoBudgetBps = impl_->videoBudgetBps;
    budget.h264 = impl_->codec == janus::VideoCodec::H264;
    {
        std::lock_guard lock(impl_->m);
        budget.speedUploadBps = impl_->speedUploadBps;
    }
    return budget.withCap(ceiling);
}

// Under objectLock: later than any time given before.
MediaTime KVGuestLink::forwardTime(MediaTime time) {
    // Camera pictures carry the capture's time and black ones the host clock's, so a change
    // between them can step back. A time not after the last becomes the last plus 1 ms: after
    // 5,000,000 µs, a picture at 4,990,000 goes out at 5,001,000.
    if (impl_->lastPTS.isValid() && !(time > impl_->lastPTS)) {
        const MediaTime step = impl_->lastPTS.convertScale(1'000'000);
        time = MediaTime{step.value + 1000, 1'000'000};
    }
    impl_->lastPTS = time;
    return time;
}

// Under objectLock.
bool KVGuestLink::prepareEncoder(int width, int height) {
    // Makes sure there is an encoder for this size, the current rate and the current codec. It is
    // called for each picture and returns at the first test when nothing has changed. False means
    // no encoder could be made and the picture is dropped.
    Impl& impl = *impl_;
    const int most = std::max(1, impl.videoFPS.load());
    // Until cameraRate has measured something, the set rate is used. After that the lower one
    // counts: a camera that delivers 15 where 30 is set gets an encoder made for 15, whose bits
    // per picture then fit.
    const int fps = impl.cameraRate.rate() > 0 ? std::min(impl.cameraRate.rate(), most) : most;
    // The codec is settled when the publisher joins: pictures from before then may have made
    // an encoder of the other one.
    if (impl.encoder && impl.encoderWidth == width && impl.encoderHeight == height && impl.encoderFPS == fps
        && impl.encoderCodec == impl.codec)
        return true;
    // The old encoder is closed before the new one is made, so that two never hold the device's
    // encoder at once.
    if (impl.encoder)
        impl.encoder->invalidate();
    impl.encoder.reset();
    const std::int32_t ceiling = ceilingFor(width, height, fps);
    const std::int32_t bitrate = encoderBudget(ceiling);
    KVVideoEncoderOptions options;
    options.kind = impl.codec;
    options.width = width;
    options.height = height;
    options.fps = fps;
    options.bitrate = bitrate;
    // The host's wish counts when above 0; otherwise a key frame comes every 2 s. The peak is in
    // percent of the bitrate, so 200 gives a factor of 2.0, and without a wish it is 1.5.
    options.keyFrameSeconds = impl.wish.keyFrame > 0 ? impl.wish.keyFrame : 2;
    options.constantBitrate = impl.wish.mode == 2;
    options.peakFactor = impl.wish.peak > 0 ? impl.wish.peak / 100.0 : 1.5;
    options.priority = impl.wish.priority;
    options.tenBit = impl.wish.profile == 2 && impl.codec == janus::VideoCodec::H265;
    // A camera of 1080p at 24 pictures a second or more keeps its rate on a few cores only with
    // two pictures in work (each a picture or two later); smaller or slower ones, and the paused
    // camera's small pictures, go out at once.
    options.overlapPictures = std::int64_t {width} * height * fps >= std::int64_t {1920} * 1080 * 24;
    auto encoder = KVVideoEncoder::create(options);
    // A device without 10-bit encoding still sends a picture: the same options are tried once more
    // in 8 bits.
    if (!encoder && options.tenBit) {
        SystemLog::info("KorvessaLink: this device cannot encode 10-bit H.265 here, using 8-bit");
        options.tenBit = false;
        encoder = KVVideoEncoder::create(options);
    }
    // Noted even when no encoder was made. This does no harm, because the test at the top also
    // asks for an encoder, so the next picture tries again.
    impl.encoderWidth = width;
    impl.encoderHeight = height;
    impl.encoderFPS = fps;
    impl.encoderCodec = options.kind;
    if (!encoder) {
        SystemLog::warning("KorvessaLink: video encoder not available for " + std::to_string(width) + "x" + std::to_string(height));
        return false;
    }
    std::int32_t speed = 0;
    {
        std::lock_guard lock(impl.m);
        speed = impl.speedUploadBps;
    }
    // The speed is printed as four fifths in kbps, which is a division by 1250: 10,000,000 gives
    // 8000.
    LinkLog("guest camera encoder: %dx%d @ %d, target %d kbps (nominal %d, speed cap %d, host wish %d, REMB %d kbps)", width,
            height, fps, bitrate / 1000, ceiling / 1000, speed / 1250, impl.remoteBudgetBps / 1000, impl.videoBudgetBps / 1000);
    // Holds the link weakly, as the link owns the encoder. The publisher is looked up for each
    // encoded picture, so an encoder made before the join starts to send as soon as there is one.
    // The callback takes m alone, not objectLock.
    encoder->setOnFrame([weak = weak_from_this()](std::span<const std::uint8_t> unit, std::uint32_t timestamp, bool) {
        auto link = weak.lock();
        if (!link)
            return;
        std::shared_ptr<janus::Publisher> publisher;
        {
            std::lock_guard lock(link->impl_->m);
            publisher = link->impl_->publisher;
        }
        if (publisher)
            publisher->sendVideo(unit.data(), unit.size(), timestamp);
    });
    impl.encoder = std::move(encoder);
    return true;
}

void KVGuestLink::submitVideo(const PixelBuffer& picture, MediaTime time) {
    if (impl_->videoMuted)
        return;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
    }
    // Hands the picture over and leaves the encoding to the queue, so a slow encoder does not hold
    // up the capture thread. Pictures the queue gives up on are counted by
    // cameraPicturesDropped().
    impl_->cameraQueue->submit(picture, time);
}

std::uint64_t KVGuestLink::cameraPicturesDropped() const { return impl_->cameraQueue->dropped(); }

// Runs from the camera queue. The picture may have waited there, so the conditions submitVideo()
// tested are tested again.
void KVGuestLink::encodeVideo(const PixelBuffer& picture, MediaTime time) {
    Impl& impl = *impl_;
    if (impl.videoMuted)
        return;
    {
        std::lock_guard lock(impl.m);
        if (impl.stopped)
            return;
    }
    std::lock_guard lock(impl.objectLock);
    // Asked again under objectLock: the camera may have been muted while this thread waited, and a
    // live picture must not follow the black ones. While suspended, sendPausedPicture() supplies
    // the pictures.
    if (impl.videoMuted || impl.videoSuspended)
        return;
    const int before = impl.cameraRate.rate();
    // Measured on arrival at the encoder and not from the pictures' own times, so pictures dropped
    // in the queue lower the rate as well.
    const int rate = impl.cameraRate.picture(seconds(Clock::now()), std::max(1, impl.videoFPS.load()));
    if (impl.cameraRate.rate() != before)
        LinkLog("guest camera rate: %d pictures a second reach the encoder, made for %d", rate, impl.encoderFPS);
    // With neither a wish nor an estimate yet the edge is 0, and ScaledCameraSize() settles the
    // size from the picture alone.
    const int edge = impl.remoteEdge >= 1 ? impl.remoteEdge : impl.adaptiveEdge;
    int width = 0, height = 0;
    ScaledCameraSize(picture.width(), picture.height(), edge, width, height);
    // The encoder converts pictures of another size to its own.
    if (!prepareEncoder(width, height))
        return;
    impl.encoder->encode(picture, forwardTime(time));
}

void KVGuestLink::setVideoMuted(bool muted) {
    Impl& impl = *impl_;
    // The exchange makes the change and the test one step, so two calls with the same value start
    // one timer.
    if (impl.videoMuted.exchange(muted) == muted)
        return;
    std::unique_ptr<DispatchTimer> old;
    {
        std::lock_guard lock(impl.m);
        // Taken out under m but cancelled after it is released, as its handler leads to code that
        // takes m.
        old = std::move(impl.blackTimer);
    }
    if (old)
        old->cancel();
    {
        std::lock_guard lock(impl.objectLock);
        // The pictures change from camera to black or back, so the old rate no longer holds, and a
        // key frame lets the new picture begin without the old one.
        impl.cameraRate.restart();
        if (impl.encoder)
            impl.encoder->requestKeyFrame();
    }
    if (!muted)
        return;
    std::lock_guard lock(impl.m);
    if (impl.stopped)
        return;
    impl.blackTimer = std::make_unique<DispatchTimer>(impl.queue);
    impl.blackTimer->setHandler([weak = weak_from_this()] {
        if (auto link = weak.lock())
            link->sendBlack();
    });
    // The first black picture goes at once, then five a second, so the stream stays alive while
    // nothing comes from the camera.
    impl.blackTimer->schedule({}, std::chrono::milliseconds(200), std::chrono::milliseconds(20));
}

void KVGuestLink::sendBlack() {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.objectLock);
    if (!impl.videoMuted || impl.videoSuspended)
        return;
    // Keeps the size of the running encoder, so viewers see no change of format; 1280x720 serves
    // when the camera was muted before its first picture. The mute is tested again above because a
    // timer call may already have been waiting for the lock.
    encodeBlack(impl.encoder ? impl.encoderWidth : 1280, impl.encoder ? impl.encoderHeight : 720);
}

// A paused camera still sends a small black picture twice a second: a gateway that sends its
// estimate only in answer to video would otherwise never raise the budget again.
void KVGuestLink::sendPausedPicture() {
    std::lock_guard lock(impl_->objectLock);
    if (impl_->videoSuspended)
        encodeBlack(160, 90);
}

void KVGuestLink::encodeBlack(int width, int height) {
    if (!prepareEncoder(width, height))
        return;
    const PixelBuffer black = PixelBuffer::create(width, height, PixelFormat::bgra);  // made zeroed
    // The host clock's value is divided by 1000 to give microseconds, the scale forwardTime() also
    // falls back to.
    const MediaTime now{MediaTime::hostNow().value / 1000, 1'000'000};
    impl_->encoder->encode(black, forwardTime(now));
}

// Shares the network's estimate between sound and camera: the sound's bitrate first, then whether
// the camera can run at all, then its size tier and its encoder's bitrate. Estimates above 100
// Mbit/s are ignored, which also keeps the value within 32 bits.
void KVGuestLink::applyVideoBudget(std::uint32_t estimate) {
    Impl& impl = *impl_;
    if (estimate > 100'000'000)
        return;
    const std::int64_t e = estimate;
    const std::int32_t audioBitrate = e < 96'000 ? 24'000 : e < 160'000 ? 32'000 : e < 320'000 ? 40'000 : 48'000;
    {
        std::lock_guard audio(impl.audioM);
        if (impl.opus)
            impl.opus->setBitrate(audioBitrate);
    }
    std::lock_guard lock(impl.objectLock);
    impl.videoBudgetBps = static_cast<std::int32_t>(e);
    // What is left for the picture after the sound and an eighth in reserve. 120,000 leaves
    // 120,000 - 32,000 - 15,000 = 73,000 and the camera runs; 110,000 leaves 64,250, below 68,000,
    // and it is paused.
    const std::int64_t room = e - audioBitrate - e / 8;
    const bool suspended = e < 96'000 || room < 68'000;
    if (suspended != impl.videoSuspended) {
        impl.videoSuspended = suspended;
        // Pausing drops the camera's encoder, resuming the paused pictures' one.
        if (impl.encoder)
            impl.encoder->invalidate();
        impl.encoder.reset();
        {
            std::lock_guard m(impl.m);
            if (impl.pausedTimer)
                impl.pausedTimer->cancel();
            impl.pausedTimer.reset();
            // Made under m together with the test of stopped, so stop() cannot miss the timer. The
            // first small picture goes at once.
            if (suspended && !impl.stopped) {
                impl.pausedTimer = std::make_unique<DispatchTimer>(impl.queue);
                impl.pausedTimer->setHandler([weak = weak_from_this()] {
                    if (auto link = weak.lock())
                        link->sendPausedPicture();
                });
                impl.pausedTimer->schedule({}, std::chrono::milliseconds(500), std::chrono::milliseconds(50));
            }
        }
        LinkLog("guest camera %s: %.0f kbps budget, audio %.0f kbps, video room %.0f kbps", suspended ? "paused" : "resumed",
                double(e) / 1000, audioBitrate / 1000.0, double(std::max<std::int64_t>(room - 8000, 0)) / 1000);
    }
    const int tier = CameraTier(estimate);
    const int oldTier = impl.videoTier;
    const auto now = Clock::now();
    // A lower tier takes effect at once, since too large a picture on a weak link costs quality
    // immediately. A higher one must last five seconds, so an estimate that swings does not
    // rebuild the encoder each time.
    if (tier < impl.videoTier) {
        impl.videoTier = tier;
        impl.tierCandidateAt = {};
    } else if (tier == impl.videoTier) {
        impl.tierCandidateAt = {};
    } else if (impl.tierCandidateAt == Clock::time_point{}) {
        // Records just the start, not which tier was seen. With tier 1 in force, an estimate for
        // tier 2 at 0 s and ones for tier 3 at 3 s and 5 s lead straight to tier 3. A single
        // estimate at the old tier clears the wait.
        impl.tierCandidateAt = now;
    } else if (now - impl.tierCandidateAt >= std::chrono::seconds(5)) {
        impl.videoTier = tier;
        impl.tierCandidateAt = {};
    }
    impl.adaptiveEdge = CameraTierEdge(impl.videoTier);
    if (impl.videoTier != oldTier) {
        std::int32_t speed = 0;
        {
            std::lock_guard m(impl.m);
            speed = impl.speedUploadBps;
        }
        LinkLog("guest camera REMB: %.2f Mbps budget, tier %d -> %d, adaptive edge %d (speed %.2f Mbps, host wish %.2f Mbps)",
                double(e) / 1e6, oldTier, impl.videoTier, impl.adaptiveEdge, speed / 1e6, impl.remoteBudgetBps / 1e6);
    }
    // The new tier's size comes with the next picture through prepareEncoder(); until then the
    // running encoder gets the bitrate for its present size. A suspended camera has just lost its
    // encoder or has the small one.
    if (impl.encoder && !impl.videoSuspended)
        impl.encoder->setBitrate(encoderBudget(ceilingFor(impl.encoderWidth, impl.encoderHeight, impl.encoderFPS)));
}

void KVGuestLink::applyQualityWish(const QualityWish& wish) {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.objectLock);
    // The revision is not compared, so a repeated wish with the same values changes nothing.
    if (wish.edge == impl.quality.edge && wish.fps == impl.quality.fps && wish.kbps == impl.quality.kbps)
        return;
    impl.quality = wish;
    const std::int32_t previousEdge = impl.remoteEdge;
    // A negative value alone clears the wish: edge -1 with kbps -1 leaves both at 0. A negative
    // edge beside a positive bitrate stays negative, which encodeVideo() also reads as no wish.
    impl.remoteEdge = (wish.edge < 0 && wish.kbps <= 0) ? 0 : wish.edge;
    impl.remoteBudgetBps = (wish.kbps < 0 && wish.edge <= 0) ? 0 : wish.kbps * 1000;
    // Called with objectLock held, which requestKeyFrameNow() takes again; this is why that lock
    // is recursive.
    if (wish.edge > 0 && wish.edge != previousEdge)
        requestKeyFrameNow();
    if (wish.edge > 0 || wish.kbps > 0) {
        std::int32_t speed = 0;
        {
            std::lock_guard m(impl.m);
            speed = impl.speedUploadBps;
        }
        LinkLog("host camera wish: edge %d, fps %d, bitrate %d kbps, revision %d (REMB %.2f Mbps, speed up %.2f Mbps)", wish.edge,
                wish.fps, wish.kbps, wish.revision, impl.videoBudgetBps / 1e6, speed / 1e6);
    }
    if (impl.encoder)
        impl.encoder->setBitrate(encoderBudget(ceilingFor(impl.encoderWidth, impl.encoderHeight, impl.encoderFPS)));
}

void KVGuestLink::applyEncoderWish(const EncoderWish& wish) {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.objectLock);
    if (wish == impl.wish)
        return;
    const EncoderWish old = impl.wish;
    impl.wish = wish;
    // Set before the encoder is looked at, because ceilingFor() reads it both here and when the
    // next encoder is made.
    impl.maxVideoBitrate = wish.kbps > 0 ? wish.kbps * 1000 : impl.defaultMaxBitrate.load();
    LinkLog("host encoder wish: bitrate %d kbps, mode %d, key %d s, peak %d%%, priority %d, profile %d", wish.kbps, wish.mode,
            wish.keyFrame, wish.peak, wish.priority, wish.profile);
    if (!impl.encoder)
        return;
    // These settings are fixed when an encoder is made, so it is dropped and the next picture
    // makes one with the new wish. Mode and profile count only as 2 or not 2, the one distinction
    // prepareEncoder() makes.
    if ((old.mode == 2) != (wish.mode == 2) || old.keyFrame != wish.keyFrame || old.priority != wish.priority
        || (old.profile == 2) != (wish.profile == 2)) {
        impl.encoder->invalidate();
        impl.encoder.reset();
        return;
    }
    // The peak can be changed on a running encoder, which avoids a new one and its key frame.
    if (old.peak != wish.peak)
        impl.encoder->setPeakFactor(wish.peak > 0 ? wish.peak / 100.0 : 1.5);
    impl.encoder->setBitrate(ceilingFor(impl.encoderWidth, impl.encoderHeight, impl.encoderFPS));
}

// Goes through a list of feeds and takes up two kinds: the program, and the return whose display
// names this guest's own id. Others are passed over. A list may repeat known feeds, since
// subscribe() ignores an id it already has.
void KVGuestLink::sawFeeds(const std::vector<janus::Feed>& feeds) {
    std::shared_ptr<janus::Publisher> publisher;
    {
        std::lock_guard lock(impl_->m);
        publisher = impl_->publisher;
    }
    // Empty before the publisher has joined, and then no return feed can be recognised as this
    // guest's.
    const std::string own = publisher ? publisher->id() : std::string();
    for (const janus::Feed& feed : feeds) {
        int edge = 0, fps = 0, shortEdge = 0, orientation = 0;
        if (IsProgramDisplay(feed.display, edge, fps, shortEdge, orientation)) {
            bool personal = false;
            {
                std::lock_guard lock(impl_->m);
                impl_->commonEdge = edge;
                impl_->commonFPS = fps;
                impl_->commonShort = shortEdge;
                impl_->commonOrient = orientation;
                // Read under the same lock that stores the common format, so the choice between
                // common and personal is made on one consistent state.
                personal = impl_->personalWish;
            }
            if (auto delegate = this->delegate()) {
                delegate->onHostOrientation(orientation);
                if (!personal && (edge > 0 || fps > 0))
                    delegate->onHostRequest(edge, fps, shortEdge);
            }
            subscribeProgram(feed.id);
            continue;
        }
        EncoderWish encoder;
        MonitorWish monitor;
        QualityWish quality;
        edge = fps = shortEdge = 0;
        bool waiting = false;
        if (!own.empty() && IsReturnDisplay(feed.display, own, edge, fps, shortEdge, encoder, monitor, quality, &waiting)) {
            const bool personal = edge > 0 || fps > 0;
            {
                std::lock_guard lock(impl_->m);
                impl_->returnFeed = feed.id;
                // Stored before the wishes are applied, so that a display change arriving next
                // already finds the return feed.
                impl_->personalWish = personal;
            }
            applyEncoderWish(encoder);
            applyMonitorWish(monitor);
            applyQualityWish(quality);
            applySlotWaiting(waiting);
            if (personal)
                if (auto delegate = this->delegate())
                    delegate->onHostRequest(edge, fps, shortEdge);
            subscribeReturn(feed.id);
        }
    }
}

// The same wishes as in sawFeeds(), for a display that changed on a feed already known. The id
// decides what the feed is, and no new subscription is made.
void KVGuestLink::feedChanged(const std::string& id, const std::string& display) {
    std::string own;
    bool isProgram = false, isReturn = false;
    {
        std::lock_guard lock(impl_->m);
        isProgram = !id.empty() && id == impl_->programFeed;
        isReturn = !id.empty() && id == impl_->returnFeed;
        if (impl_->publisher)
            own = impl_->publisher->id();
    }
    int edge = 0, fps = 0, shortEdge = 0, orientation = 0;
    if (isProgram && IsProgramDisplay(display, edge, fps, shortEdge, orientation)) {
        bool personal = false;
        {
            std::lock_guard lock(impl_->m);
            impl_->commonEdge = edge;
            impl_->commonFPS = fps;
            impl_->commonShort = shortEdge;
            impl_->commonOrient = orientation;
            personal = impl_->personalWish;
        }
        if (auto delegate = this->delegate()) {
            delegate->onHostOrientation(orientation);
            if (!personal && (edge > 0 || fps > 0))
                delegate->onHostRequest(edge, fps, shortEdge);
        }
        return;
    }
    if (own.empty() || !isReturn)
        return;
    EncoderWish encoder;
    MonitorWish monitor;
    QualityWish quality;
    edge = fps = shortEdge = 0;
    bool waiting = false;
    if (!IsReturnDisplay(display, own, edge, fps, shortEdge, encoder, monitor, quality, &waiting))
        return;
    applyEncoderWish(encoder);
    applyMonitorWish(monitor);
    applyQualityWish(quality);
    applySlotWaiting(waiting);
    auto delegate = this->delegate();
    if (!delegate)
        return;
    // An edge or a rate above 0 makes the wish personal. When the host withdraws it, the common
    // format kept from the program's display is sent to the delegate instead, so the camera
    // returns to what the other guests use.
    const bool personal = edge > 0 || fps > 0;
    std::int32_t commonEdge = 0, commonFPS = 0, commonShort = 0;
    {
        std::lock_guard lock(impl_->m);
        impl_->personalWish = personal;
        commonEdge = impl_->commonEdge;
        commonFPS = impl_->commonFPS;
        commonShort = impl_->commonShort;
    }
    if (personal)
        delegate->onHostRequest(edge, fps, shortEdge);
    else if (commonEdge > 0 || commonFPS > 0)
        delegate->onHostRequest(commonEdge, commonFPS, commonShort);
}

// Handles a feed that has left the room. Feeds that were never subscribed end at the first lookup.
// Losing the program starts a grace period, after which the call counts as over.
void KVGuestLink::feedLeft(const std::string& id) {
    std::shared_ptr<janus::Subscriber> taken;
    // Goes after the lock: a receiver's decoders wait for a picture in progress, whose
    // callbacks take the lock.
    std::shared_ptr<janus::SubscriberListener> receiver;
    bool programLeft = false;
    std::chrono::milliseconds grace{};
    {
        std::lock_guard lock(impl_->m);
        auto found = impl_->subs.find(id);
        if (found == impl_->subs.end())
            return;
        taken = std::move(found->second);
        impl_->subs.erase(found);
        if (id == impl_->programFeed) {
            // Cleared at once, so that the delayed check below can tell whether a new program has
            // arrived in the meantime.
            impl_->programFeed.clear();
            programLeft = true;
        }
        grace = impl_->programLeaveGrace;
    }
    // Outside m, as a subscriber's callbacks take that lock, and before its receiver is let go, so
    // nothing is delivered to a listener that is being destroyed.
    taken->stop();
    {
        std::lock_guard lock(impl_->m);
        if (auto found = impl_->receivers.find(id); found != impl_->receivers.end()) {
            receiver = std::move(found->second);
            impl_->receivers.erase(found);
        }
        if (!programLeft || impl_->stopped)
            return;
    }
    std::weak_ptr<KVGuestLink> weak = weak_from_this();
    // With the default of 20,000 ms, a program that is back after 15 s has filled programFeed
    // again and the link goes on; otherwise state 4 follows. Holding the link weakly lets it be
    // released while the delay runs.
    impl_->queue.asyncAfter(grace, [weak] {
        auto link = weak.lock();
        if (!link)
            return;
        {
            std::lock_guard lock(link->impl_->m);
            if (link->impl_->stopped || !link->impl_->programFeed.empty())
                return;
        }
        link->setState(4);
    });
}

void KVGuestLink::subscribeProgram(const std::string& id) {
    subscribe(id, std::make_shared<ProgramReceiver>(weak_from_this()), true, "program");
}

void KVGuestLink::subscribeReturn(const std::string& id) {
    subscribe(id, std::make_shared<ReturnReceiver>(weak_from_this()), false, "return");
}

// Subscribes to a feed once. The id is tested, the subscriber is made without the lock, and the
// test is repeated before it is stored, since another thread may have taken the same feed or
// stopped the link in between. The loser's subscriber is dropped unstarted.
void KVGuestLink::subscribe(const std::string& id, std::shared_ptr<janus::SubscriberListener> receiver, bool program,
                            const char* what) {
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped || impl_->subs.contains(id))
            return;
    }
    auto subscriber = janus::Subscriber::create(impl_->session);
    std::shared_ptr<janus::SubscriberListener> replaced;  // ends after the lock, as in feedLeft
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped || impl_->subs.contains(id))
            return;
        impl_->subs[id] = subscriber;
        // A listener left over from an earlier subscription to this id is moved out and destroyed
        // after the lock is released.
        replaced = std::exchange(impl_->receivers[id], receiver);
        // Set together with the entry in subs, so that code finding the program's id also finds
        // its subscriber.
        if (program)
            impl_->programFeed = id;
    }
    subscriber->start(id, receiver, [what = std::string(what)](const std::string& error) {
        if (!error.empty())
            SystemLog::warning("KorvessaLink: " + what + " subscribe failed: " + error);
    });
}

void KVGuestLink::applySlotWaiting(bool waiting) {
    {
        std::lock_guard lock(impl_->m);
        // The host's display repeats the flag with each change, so the delegate hears of it only
        // when it turns.
        if (waiting == impl_->waitingForSlot)
            return;
        impl_->waitingForSlot = waiting;
    }
    if (auto delegate = this->delegate())
        delegate->onHostSlot(waiting);
}

void KVGuestLink::applyMonitorWish(const MonitorWish& wish) {
    std::int32_t oldKey = 0;
    {
        std::lock_guard lock(impl_->m);
        if (wish == impl_->monitor)
            return;
        oldKey = impl_->monitor.key;
        impl_->monitor = wish;
    }
    // The key field is a counter: a new value of 1 or more asks for one key frame, the same value
    // in a later display for none.
    if (wish.key >= 1 && wish.key != oldKey)
        requestKeyFrameNow();
    // A negative value means the host asks nothing about that device. One of the two is enough to
    // call the delegate, which gets both values as they are.
    if (wish.mic >= 0 || wish.spk >= 0) {
        SystemLog::info("KorvessaLink: host asks for microphone " + std::to_string(wish.mic) + ", speakers "
                        + std::to_string(wish.spk) + " (press " + std::to_string(wish.revision) + ")");
        if (auto delegate = this->delegate())
            delegate->onHostMonitor(wish.mic, wish.spk);
    }
}

// Asks the camera encoder for a key frame, at most once in 400 ms. m is released before objectLock
// is taken, which keeps the order of the locks. With no encoder nothing is lost, as a new one
// begins with a key frame.
void KVGuestLink::requestKeyFrameNow() {
    {
        std::lock_guard lock(impl_->m);
        const auto now = Clock::now();
        if (within(impl_->lastKeyRequestAt, now))
            return;
        impl_->lastKeyRequestAt = now;
    }
    std::lock_guard lock(impl_->objectLock);
    if (impl_->encoder)
        impl_->encoder->requestKeyFrame();
}

void KVGuestLink::programKeyFrameArrived() {
    std::lock_guard lock(impl_->m);
    // Tells the pacing that the request was answered, so that shouldAsk() can judge the next one
    // afresh.
    impl_->programKey.arrived(seconds(Clock::now()));
}

// Asks the studio for a program key frame in two ways: through a new number in the guest's display
// and through a request on the subscription. KeyFrameAsk decides whether it is time, so a decoder
// that complains at each picture does not flood the room.
void KVGuestLink::requestProgramKeyFrame(bool loss) {
    std::shared_ptr<janus::Subscriber> program;
    std::string display;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped || !impl_->programKey.shouldAsk(seconds(Clock::now()), loss))
            return;
        if (auto found = impl_->subs.find(impl_->programFeed); found != impl_->subs.end())
            program = found->second;
        // The number has to change each time, because an unchanged display would tell the host
        // nothing.
        ++impl_->keyRevision;
        impl_->keyText = std::to_string(impl_->keyRevision);
        impl_->display = impl_->buildDisplayLocked();
        display = impl_->display;
    }
    sendDisplay(display);
    if (program)
        program->requestKeyframe();
}

// The one place where the state changes and the delegate hears of it. It is called after the lock
// is released, so it may ask for state() or call stop() from there.
void KVGuestLink::setState(std::int64_t state) {
    std::shared_ptr<KVGuestLinkDelegate> delegate;
    {
        std::lock_guard lock(impl_->m);
        // States 3 and 4, set when the guest is removed and when the room or program has ended,
        // are final: a connection loss that follows does not overwrite the reason. State 2 is not
        // final and may still give way to others.
        const bool final = impl_->state == 3 || impl_->state == 4;
        if (state == impl_->state || final || (impl_->stopped && state != 3 && state != 4))
            return;
        impl_->state = state;
        delegate = impl_->delegate.lock();
    }
    if (delegate)
        delegate->onState(static_cast<KVLinkState>(state));
}

// Safe to call more than once: the first call does the work and later ones return at once, even
// while the first is still busy. Parts are taken out under m and closed without it, because their
// callbacks take that lock.
void KVGuestLink::stop() {
    std::map<std::string, std::shared_ptr<janus::Subscriber>> subs;
    std::shared_ptr<janus::Publisher> publisher;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped)
            return;
        // Set first, so that submitted pictures and sound, new subscriptions and new timers are
        // turned away while the rest is taken down.
        impl_->stopped = true;
        subs.swap(impl_->subs);
        publisher = impl_->publisher;
    }
    std::unique_ptr<DispatchTimer> netTimer;
    {
        std::lock_guard lock(impl_->m);
        netTimer = std::move(impl_->netTimer);
    }
    std::unique_ptr<DispatchTimer> blackTimer, pausedTimer;
    {
        std::lock_guard lock(impl_->m);
        blackTimer = std::move(impl_->blackTimer);
        pausedTimer = std::move(impl_->pausedTimer);
    }
    // The timers go before the encoder, as the black and paused pictures would otherwise ask for a
    // new one after it is closed.
    if (blackTimer)
        blackTimer->cancel();
    if (pausedTimer)
        pausedTimer->cancel();
    if (netTimer)
        netTimer->cancel();
    // Subscribers and publisher end before the session they run on.
    for (auto& [id, subscriber] : subs)
        subscriber->stop();
    if (publisher)
        publisher->stop();
    {
        std::lock_guard lock(impl_->objectLock);
        if (impl_->encoder)
            impl_->encoder->invalidate();
        impl_->encoder.reset();
    }
    std::shared_ptr<janus::Session> session;
    {
        std::lock_guard lock(impl_->m);
        session = impl_->session;
    }
    if (session) {
        // The loss handler is removed first, so that this deliberate close is not reported as a
        // lost connection.
        session->setOnLost({});
        session->close();
    }
    std::lock_guard lock(impl_->m);
    // Comes last: until here a final state can still reach the delegate, afterwards delegate()
    // gives null.
    impl_->delegate.reset();
}

} // namespace korvessa
