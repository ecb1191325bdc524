/*
 * Runs a WebRTC peer connection on GStreamer's webrtcbin, in a pipeline of its own for each peer.
 * Frames given to a send track go through appsrc, payloader and caps filter into webrtcbin;
 * received RTP leaves through an appsink to the track's receiver, in the order it arrived.
 * Handlers that need the peer, a track or a channel hold it weakly, as they run on GStreamer's
 * threads and may come late. Making and applying descriptions blocks on promises, which close()
 * interrupts. The peer's mutex is let go before an observer is called.
 */
#include "GuestLink/Rtc/RtcPeer.hpp"
#include "GuestLink/Rtc/ReportBlocks.hpp"
#include "GuestLink/Rtc/SendClock.hpp"

#include "Platform/DispatchQueue.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gst/pbutils/codec-utils.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video-event.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvessa::rtc {

namespace {

// Pipelines of all peers in the process that close() has handed to a detached teardown and that
// are not yet stopped.
std::atomic<int> pendingTeardowns{0};

void initGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Received RTP goes on as it arrives, in place of rtpbin's jitter buffer: our own reorder
// buffer must see every gap and every retransmission, which a jitter buffer would hide by
// reordering and by dropping what comes after it gave up. rtpbin sets "latency" on whatever
// element it is given, and webrtcbin "do-retransmission": both exist but do nothing.
struct RtpPass {
    // GObject casts between an instance and its parent by address alone, so the parent struct has
    // to stay the first member, here and in the class struct below.
    GstBaseTransform parent;
    guint latency;
    gboolean retransmission;
};
struct RtpPassClass {
    GstBaseTransformClass parent;
};

// The ids 1 and 2 are the ones rtpPassClassInit installs. The values are only stored so that
// reading a property gives back what was set; nothing that handles packets looks at them.
void rtpPassSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
    if (id == 1)
        reinterpret_cast<RtpPass*>(object)->latency = g_value_get_uint(value);
    else if (id == 2)
        reinterpret_cast<RtpPass*>(object)->retransmission = g_value_get_boolean(value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
}

void rtpPassGetProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
    if (id == 1)
        g_value_set_uint(value, reinterpret_cast<RtpPass*>(object)->latency);
    else if (id == 2)
        g_value_set_boolean(value, reinterpret_cast<RtpPass*>(object)->retransmission);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
}

void rtpPassClassInit(gpointer klass, gpointer) {
    auto* object = G_OBJECT_CLASS(klass);
    object->set_property = rtpPassSetProperty;
    object->get_property = rtpPassGetProperty;
    g_object_class_install_property(object, 1,
                                    g_param_spec_uint("latency", "Latency", "Ignored: packets are never held", 0,
                                                      G_MAXUINT, 0, G_PARAM_READWRITE));
    g_object_class_install_property(object, 2,
                                    g_param_spec_boolean("do-retransmission", "Retransmission",
                                                         "Ignored: the receiver asks for missing packets itself", FALSE,
                                                         G_PARAM_READWRITE));
    auto* element = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    gst_element_class_add_static_pad_template(element, &sink);
    gst_element_class_add_static_pad_template(element, &src);
    gst_element_class_set_static_metadata(element, "RTP pass", "Filter/Network/RTP",
                                          "Passes received RTP on as it arrives", "Korvessa");
}

// In passthrough the base class hands each buffer on as it is, which is why the class sets no
// transform function.
void rtpPassInit(GTypeInstance* instance, gpointer) {
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(instance), TRUE);
}

// A GType name can be registered once per process; the function-local static makes the first call
// do it and gives later calls, from whatever thread, the same type.
GType rtpPassType() {
    static const GType type = g_type_register_static_simple(GST_TYPE_BASE_TRANSFORM, "KorvessaRtpPass",
                                                            sizeof(RtpPassClass), rtpPassClassInit, sizeof(RtpPass),
                                                            rtpPassInit, GTypeFlags{});
    return type;
}

// Received tracks answer with NACK (and RTX when offered), so that the sender keeps what we
// may ask for again; send tracks choose for themselves in addSendTrack().
void onNewTransceiver(GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer) {
    g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

// Makes a new element for each request, since an element can have only one parent bin.
GstElement* onRequestJitterbuffer(GstElement*, guint, gpointer) {
    return GST_ELEMENT(g_object_new(rtpPassType(), nullptr));
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The returned description owns the parsed message, and apply() later frees both. Until the
// description exists the message is ours, so the refusal path frees it before throwing. A text
// that parses but has no media section is refused as well.
GstWebRTCSessionDescription* toGst(const Description& description) {
    if (description.sdp.empty())
        throw std::runtime_error("empty session description");
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(description.sdp.data()),
                                     static_cast<guint>(description.sdp.size()), sdp) != GST_SDP_OK
        || gst_sdp_message_medias_len(sdp) == 0) {
        gst_sdp_message_free(sdp);
        throw std::runtime_error("not a session description with media");
    }
    return gst_webrtc_session_description_new(
        description.type == Description::Type::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
}

std::string sdpText(const GstWebRTCSessionDescription* description) {
    gchar* text = gst_sdp_message_as_text(description->sdp);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Splits an SDP into its media sections, each a list of lines that begins with its m= line; lines
// before the first m= belong to the whole session and are dropped. The place in the result is thus
// the media line index that webrtcbin uses, which mids(), codecNames() and the candidate handling
// count on.
std::vector<std::vector<std::string>> sections(const std::string& sdp) {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(sdp);
    std::string line;
    while (std::getline(lines, line)) {
        // SDP lines end in CR LF and getline takes off only the LF; a CR left on would become part
        // of every mid.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=", 0) == 0)
            out.emplace_back();
        if (!out.empty())
            out.back().push_back(line);
    }
    return out;
}

template <class Object>
void destroyWeak(gpointer data, GClosure*) {
    delete static_cast<std::weak_ptr<Object>*>(data);
}

// Connects a handler whose user data is a heap copy of a weak_ptr, freed by destroyWeak with the
// closure. A strong one would form a cycle: the peer owns the pipeline, whose elements own the
// closures, which would own the peer. The handler has to call lockWeak() with the same Object, as
// the type is lost on the way.
template <class Object>
gulong connectWeak(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<Object>& object) {
    return g_signal_connect_data(instance, signal, callback, new std::weak_ptr<Object>(object), destroyWeak<Object>,
                                 GConnectFlags{});
}

template <class Object>
std::shared_ptr<Object> lockWeak(gpointer data) {
    return static_cast<std::weak_ptr<Object>*>(data)->lock();
}

} // namespace

// Adds each packet's length plus a fixed 38 bytes; empty packets count for nothing. Lengths of
// 1000, 0 and 200 add 1038 + 238 = 1276, in one atomic addition, so several threads can share a
// total.
void CountPackets(std::atomic<std::uint64_t>& total, std::span<const std::size_t> lengths) {
    std::uint64_t sum = 0;
    for (const std::size_t length : lengths)
        if (length > 0)
            sum += length + 38;
    if (sum)
        total.fetch_add(sum);
}

// One entry per media section, empty where the section has no a=mid line, so that an index into
// the result is also a media line index.
std::vector<std::string> Description::mids() const {
    std::vector<std::string> out;
    for (const auto& section : sections(sdp)) {
        std::string mid;
        for (const auto& line : section)
            if (line.rfind("a=mid:", 0) == 0)
                mid = line.substr(6);
        out.push_back(mid);
    }
    return out;
}

std::vector<std::string> Description::codecNames(std::size_t index) const {
    std::vector<std::string> out;
    const auto all = sections(sdp);
    if (index >= all.size())
        return out;
    for (const auto& line : all[index]) {
        if (line.rfind("a=rtpmap:", 0) != 0)
            continue;
        const auto space = line.find(' ');
        if (space == std::string::npos)
            continue;
        // For a=rtpmap:96 H264/90000 the space is at 11 and the slash at 16, so 4 characters from
        // 12 on give H264. Without a slash the length becomes huge and substr takes the rest of
        // the line.
        out.push_back(line.substr(space + 1, line.find('/', space) - space - 1));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

struct TrackImpl;
struct ChannelImpl;

struct PeerConnection::Impl : std::enable_shared_from_this<PeerConnection::Impl> {
    // A reference of ours for as long as the peer lives: calls still on their way into
    // webrtcbin when close() hands the pipeline to its teardown find it whole.
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;  // the pipeline's
    std::weak_ptr<PeerObserver> observer;
    std::shared_ptr<ByteCount> bytes;
    bool autoAnswer = true;
    // Set once by close() and never cleared. The handlers read it before they call an observer, so
    // that late signals from a pipeline being torn down go nowhere.
    std::atomic<bool> closed{false};
    std::atomic<int> state{static_cast<int>(State::New)};
    int retransmissionPackets = 0;

    // Guards the members from here down to waiting. It is not recursive, and a signal emitted on
    // webrtcbin can lead to handlers that take it, so it is let go before an emission or an
    // observer call.
    mutable std::mutex mutex;
    std::optional<Description> local, remote;
    std::vector<std::shared_ptr<TrackImpl>> tracks;
    std::set<guint> hookedSessions;
    // Feedback from queueRtcp() waiting for the next RTCP compound; onSendingRtcp takes it all and
    // puts back what did not fit.
    std::vector<std::vector<std::uint8_t>> pendingRtcp;
    ReportBlocks reportBlocks;
    // Promises a caller waits on, interrupted by close().
    std::set<GstPromise*> waiting;

    ~Impl() {
        if (pipeline)
            gst_object_unref(pipeline);
    }

    std::shared_ptr<PeerObserver> live() const {
        if (closed.load())
            return nullptr;
        return observer.lock();
    }
    void hookSessions();
    void queueRtcp(std::vector<std::uint8_t> packet);
    std::shared_ptr<ChannelImpl> wrapChannel(GstWebRTCDataChannel* channel);
    void addReceiveTrack(GstPad* pad);
    GstPromise* promised(const char* action, GstWebRTCSessionDescription* description);
    void apply(const char* action, GstWebRTCSessionDescription* description);
};

// A send track has appsrc set by addSendTrack(), a received one appsink set by addReceiveTrack(),
// and the methods tell them apart by which is null. The peer's list holds the track strongly while
// the track points back weakly, so that the two do not keep each other alive.
struct TrackImpl : Track, std::enable_shared_from_this<TrackImpl> {
    std::weak_ptr<PeerConnection::Impl> peer;
    std::string kind_;
    GstElement* appsrc = nullptr;   // send tracks (a reference of ours)
    GstElement* appsink = nullptr;  // received tracks (a reference of ours)
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    std::uint32_t ssrc = 0;
    std::weak_ptr<SendObserver> sendObserver;
    std::mutex sendMutex;  // the clock, and pushes in the order of their times
    SendClock sendClock{90000};
    std::mutex receiverMutex;
    std::weak_ptr<ReceiveObserver> receiver;

    ~TrackImpl() override {
        if (appsrc)
            gst_object_unref(appsrc);
        if (appsink)
            gst_object_unref(appsink);
        if (transceiver)
            gst_object_unref(transceiver);
    }

    std::string kind() const override { return kind_; }
    std::string mid() const override {
        if (!transceiver)
            return {};
        gchar* mid = nullptr;
        g_object_get(transceiver, "mid", &mid, nullptr);
        std::string out = mid ? mid : "";
        g_free(mid);
        return out;
    }
    // Finds the track's section in the remote description by the transceiver's media line index,
    // so it is empty until setRemoteDescription() has stored one. The strong reference taken first
    // keeps the peer's mutex alive while it is locked.
    std::vector<std::string> codecNames() const override {
        auto impl = peer.lock();
        if (!impl || !transceiver)
            return {};
        guint mline = 0;
        g_object_get(transceiver, "mlineindex", &mline, nullptr);
        std::lock_guard lock(impl->mutex);
        return impl->remote ? impl->remote->codecNames(mline) : std::vector<std::string>{};
    }
    bool isOpen() const override {
        auto impl = peer.lock();
        return impl && !impl->closed.load() && impl->state.load() == static_cast<int>(State::Connected);
    }
    void send(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp) override {
        if (!appsrc)
            throw std::runtime_error("not a send track");
        // Stamped from the sender's own clock: stamped on arrival, the RTP times would carry
        // every wobble of the thread that hands the frames over.
        GstBuffer* buffer = gst_buffer_new_memdup(data, size);
        // Held from reading the clock to the push: with two callers, a later time could otherwise
        // enter the queue ahead of an earlier one.
        std::lock_guard lock(sendMutex);
        const GstClockTime now = gst_element_get_current_running_time(appsrc);
        GST_BUFFER_PTS(buffer) = sendClock.place(timestamp, GST_CLOCK_TIME_IS_VALID(now) ? now : 0);
        // The push takes over the buffer whatever it returns, so the error path has nothing to
        // free.
        const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
        if (flow != GST_FLOW_OK)
            throw std::runtime_error(std::string("frame not queued: ") + gst_flow_get_name(flow));
    }
    void setReceiver(std::weak_ptr<ReceiveObserver> observer) override {
        std::lock_guard lock(receiverMutex);
        receiver = std::move(observer);
    }
    void requestKeyframe() override {
        // The peer held: the event goes up through its pipeline, which a close() on another
        // thread may be tearing down.
        auto impl = peer.lock();
        if (!appsink || !impl || impl->closed.load())
            return;
        // Upstream, webrtcbin's session turns this into a picture loss indication.
        GstPad* pad = gst_element_get_static_pad(appsink, "sink");
        gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0));
        gst_object_unref(pad);
    }
    void sendRtcp(std::vector<std::uint8_t> packet) override {
        if (auto impl = peer.lock())
            impl->queueRtcp(std::move(packet));
    }
};

// Nothing in the peer holds this wrapper strongly, and the signal handlers have weak references
// only. Whoever got it from createDataChannel() or onDataChannel() has to keep it, or the
// channel's events are dropped.
struct ChannelImpl : DataChannel {
    std::weak_ptr<PeerConnection::Impl> peer;
    GstWebRTCDataChannel* channel = nullptr;  // a reference of ours
    mutable std::mutex mutex;
    std::weak_ptr<DataChannelObserver> observer;

    ~ChannelImpl() override {
        if (channel)
            gst_object_unref(channel);
    }
    std::shared_ptr<DataChannelObserver> live() const;
    std::string label() const override {
        gchar* label = nullptr;
        g_object_get(channel, "label", &label, nullptr);
        std::string out = label ? label : "";
        g_free(label);
        return out;
    }
    bool isOpen() const override {
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(channel, "ready-state", &state, nullptr);
        return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
    }
    void setObserver(std::weak_ptr<DataChannelObserver> value) override {
        std::lock_guard lock(mutex);
        observer = std::move(value);
    }
    void send(const std::uint8_t* data, std::size_t size) override {
        requireOpen();
        GBytes* bytes = g_bytes_new(data, size);
        GError* error = nullptr;
        const gboolean sent = gst_webrtc_data_channel_send_data_full(channel, bytes, &error);
        g_bytes_unref(bytes);
        check(sent, error);
    }
    void sendText(const std::string& text) override {
        requireOpen();
        GError* error = nullptr;
        check(gst_webrtc_data_channel_send_string_full(channel, text.c_str(), &error), error);
    }
    std::uint64_t bufferedAmount() const override {
        guint64 amount = 0;
        g_object_get(channel, "buffered-amount", &amount, nullptr);
        return amount;
    }
    void setBufferedAmountLowThreshold(std::uint64_t bytes) override {
        g_object_set(channel, "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
    }
    void close() override { gst_webrtc_data_channel_close(channel); }

private:
    void requireOpen() const;
    // Turns a failed send into an exception. It takes over the GError, whose message has to be
    // copied before the error is freed; a failure that brought no error gets a text of its own.
    static void check(gboolean sent, GError* error) {
        if (sent)
            return;
        const std::string text = error ? error->message : "the channel refused the message";
        if (error)
            g_error_free(error);
        throw std::runtime_error(text);
    }
};

namespace {

using Impl = PeerConnection::Impl;

// Names the candidate's media section before handing it on: mline 1 with local mids audio and
// video gives video. An index past the sections leaves the mid empty, and an empty candidate is
// dropped.
void onIceCandidate(GstElement*, guint mline, gchar* text, gpointer data) {
    auto impl = lockWeak<Impl>(data);
    if (!impl || !text || !*text)
        return;
    Candidate candidate{text, {}};
    {
        std::lock_guard lock(impl->mutex);
        if (impl->local) {
            const auto mids = impl->local->mids();
            if (mline < mids.size())
                candidate.mid = mids[mline];
        }
    }
    if (auto observer = impl->live())
        observer->onLocalCandidate(candidate);
}

// Maps webrtcbin's connection state to ours and reports changes only. The closed check keeps a
// signal that comes after close() from overwriting its State::Closed.
void onConnectionState(GObject* webrtc, GParamSpec*, gpointer data) {
    auto impl = lockWeak<Impl>(data);
    if (!impl)
        return;
    GstWebRTCPeerConnectionState value = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &value, nullptr);
    State state = State::New;
    switch (value) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: state = State::New; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: state = State::Connecting; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: state = State::Connected; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: state = State::Disconnected; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: state = State::Failed; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: state = State::Closed; break;
    }
    if (impl->closed.load())
        return;
    if (impl->state.exchange(static_cast<int>(state)) == static_cast<int>(state))
        return;
    if (state == State::Connected)
        impl->hookSessions();
    if (auto observer = impl->live())
        observer->onStateChange(state);
}

void onGatheringState(GObject* webrtc, GParamSpec*, gpointer data) {
    auto impl = lockWeak<Impl>(data);
    if (!impl)
        return;
    GstWebRTCICEGatheringState value = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &value, nullptr);
    const GatheringState state = value == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE    ? GatheringState::Complete
                                 : value == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING ? GatheringState::InProgress
                                                                                     : GatheringState::New;
    if (auto observer = impl->live())
        observer->onGatheringStateChange(state);
}

// Pads requested for send tracks are announced here too; these are sink pads, so the direction
// check leaves just the pads that carry received media.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto impl = lockWeak<Impl>(data);
    if (!impl || impl->closed.load() || GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    impl->addReceiveTrack(pad);
}

// Retransmissions in RTX packets are turned back into the packets they repeat before
// GStreamer's RTX receiver sees them: it would drop every one that its own jitter buffer did not
// ask for, and we ask ourselves.
struct RtxRestorer {
    std::mutex mutex;
    std::map<guint, std::uint32_t> masterByPayload;  // original payload type -> its stream's SSRC
};

// Passes ordinary packets on, noting their SSRC by payload type, and swaps a retransmission for
// the packet it repeats. With 97 mapped as the retransmission type of 96, a packet of type 97
// whose payload starts 0x12 0x34 leaves as type 96 with sequence number 4660, the SSRC last seen
// on type 96 and a payload two bytes shorter.
GstPadProbeReturn onRtxReceiverInput(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* restorer = static_cast<RtxRestorer*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstElement* receiver = GST_ELEMENT(GST_PAD_PARENT(pad));
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!buffer || !receiver || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
        return GST_PAD_PROBE_OK;
    const guint pt = gst_rtp_buffer_get_payload_type(&rtp);
    const std::uint32_t ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    const guint payloadSize = gst_rtp_buffer_get_payload_len(&rtp);
    GstStructure* map = nullptr;
    g_object_get(receiver, "payload-type-map", &map, nullptr);
    // The map names each original payload type with its retransmission type.
    guint original = 0;
    bool isRtx = false;
    for (gint i = 0; map && !isRtx && i < gst_structure_n_fields(map); ++i) {
        const gchar* name = gst_structure_nth_field_name(map, static_cast<guint>(i));
        guint rtxType = 0;
        if (gst_structure_get_uint(map, name, &rtxType) && rtxType == pt) {
            original = static_cast<guint>(std::atoi(name));
            isRtx = true;
        }
    }
    if (map)
        gst_structure_free(map);
    if (!isRtx) {
        std::lock_guard lock(restorer->mutex);
        restorer->masterByPayload[pt] = ssrc;
        gst_rtp_buffer_unmap(&rtp);
        return GST_PAD_PROBE_OK;
    }
    std::uint32_t master = 0;
    {
        std::lock_guard lock(restorer->mutex);
        const auto found = restorer->masterByPayload.find(original);
        if (found != restorer->masterByPayload.end())
            master = found->second;
    }
    // Without the two bytes of the repeated packet's sequence number, or before an ordinary packet
    // has shown the stream's SSRC, nothing can be rebuilt. On a drop GStreamer frees the buffer,
    // so it is not freed here.
    if (payloadSize < 2 || master == 0) {
        gst_rtp_buffer_unmap(&rtp);
        return GST_PAD_PROBE_DROP;
    }
    const auto* payload = static_cast<const guint8*>(gst_rtp_buffer_get_payload(&rtp));
    const guint16 sequence = static_cast<guint16>(payload[0] << 8 | payload[1]);
    GstBuffer* restored = gst_rtp_buffer_new_allocate(payloadSize - 2, 0, 0);
    GstRTPBuffer out = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(restored, GST_MAP_WRITE, &out);
    gst_rtp_buffer_set_payload_type(&out, static_cast<guint8>(original));
    gst_rtp_buffer_set_ssrc(&out, master);
    gst_rtp_buffer_set_seq(&out, sequence);
    gst_rtp_buffer_set_timestamp(&out, gst_rtp_buffer_get_timestamp(&rtp));
    gst_rtp_buffer_set_marker(&out, gst_rtp_buffer_get_marker(&rtp));
    std::memcpy(gst_rtp_buffer_get_payload(&out), payload + 2, payloadSize - 2);
    gst_rtp_buffer_unmap(&out);
    gst_rtp_buffer_unmap(&rtp);
    // Carries over times, flags and metadata, which the buffer just allocated does not have; the
    // payload is already in place.
    gst_buffer_copy_into(restored, buffer, GST_BUFFER_COPY_METADATA, 0, static_cast<gsize>(-1));
    // The probe owns the buffer in info: it has to drop the old one and leave the new one there,
    // giving up its reference. Returning OK then sends the new one on to the receiver as an
    // ordinary packet.
    gst_buffer_unref(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = restored;
    return GST_PAD_PROBE_OK;
}

// deep-element-added also reports elements of nested bins, which is how the retransmission
// elements that webrtcbin makes inside itself are reached and set up as they appear.
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    auto impl = lockWeak<Impl>(data);
    if (!impl)
        return;
    // Null for elements made without a factory, such as our RtpPass.
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory)
        return;
    if (std::strcmp(GST_OBJECT_NAME(factory), "rtprtxsend") == 0 && impl->retransmissionPackets > 0)
        g_object_set(element, "max-size-packets", static_cast<guint>(impl->retransmissionPackets), nullptr);
    if (std::strcmp(GST_OBJECT_NAME(factory), "rtprtxreceive") == 0) {
        GstPad* sink = gst_element_get_static_pad(element, "sink");
        // Each receiver element gets a restorer of its own, which lives as long as the probe and
        // is deleted with it.
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, onRtxReceiverInput, new RtxRestorer,
                          [](gpointer restorer) { delete static_cast<RtxRestorer*>(restorer); });
        gst_object_unref(sink);
    }
}

// REMB from the receiver, through the session's feedback.
void onFeedback(GObject*, guint type, guint fbtype, guint, guint, GstBuffer* fci, gpointer data) {
    auto impl = lockWeak<Impl>(data);
    // REMB travels as application layer feedback (PSFB, AFB), a type that other messages use as
    // well, so the four letters at the start of the FCI are checked further down.
    if (!impl || impl->closed.load() || type != GST_RTCP_TYPE_PSFB || fbtype != GST_RTCP_PSFB_TYPE_AFB || !fci)
        return;
    GstMapInfo map;
    if (!gst_buffer_map(fci, &map, GST_MAP_READ))
        return;
    std::vector<std::uint8_t> bytes(map.data, map.data + map.size);
    gst_buffer_unmap(fci, &map);
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "REMB", 4) != 0)
        return;
    const std::size_t count = bytes[4];
    const std::uint32_t exponent = bytes[5] >> 2;
    const std::uint32_t mantissa = (std::uint32_t{bytes[5]} & 3) << 16 | std::uint32_t{bytes[6]} << 8 | bytes[7];
    // The rate is the mantissa times two to the exponent: bytes 0x0F 0xD0 0x90 hold exponent 3 and
    // mantissa 250000, so 2000000 bit/s. The mantissa has 18 bits, so a shift of up to 45 fits in
    // 64 bits; from 46 on the maximum is taken, and the next line caps what is over 32 bits.
    const std::uint64_t rate64 = exponent >= 46 ? UINT32_MAX : std::uint64_t{mantissa} << exponent;
    const auto rate = static_cast<std::uint32_t>(std::min<std::uint64_t>(rate64, UINT32_MAX));
    std::set<std::uint32_t> named;
    // The count comes out of the received packet, so the loop also stops at the last whole SSRC
    // that the bytes hold.
    for (std::size_t i = 0; i < count && 8 + 4 * i + 4 <= bytes.size(); ++i)
        named.insert(be32(&bytes[8 + 4 * i]));
    // Collected under the lock and called after it, so that onBitrate() may call back into the
    // peer. A REMB that names no SSRC goes to every video send track.
    std::vector<std::shared_ptr<SendObserver>> observers;
    {
        std::lock_guard lock(impl->mutex);
        for (const auto& track : impl->tracks)
            if (track->appsrc && track->kind_ == "video" && (named.empty() || named.count(track->ssrc)))
                if (auto observer = track->sendObserver.lock())
                    observers.push_back(observer);
    }
    for (const auto& observer : observers)
        observer->onBitrate(rate);
}

// A gateway that bundles every kind on one transport takes a compound for the stream of its
// first report block, feedback and all: the block of the stream the feedback is about goes
// first (their order means nothing otherwise).
void reportFirst(GstBuffer* buffer, std::uint32_t ssrc) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return;
    // Walks to the first report that has blocks and swaps the wanted one with the block in front:
    // A, B, C with C wanted becomes C, B, A. Only that report is touched; when the SSRC is not in
    // it, or a length runs past its bounds, the compound stays as it is.
    for (std::size_t at = 0; at + 8 <= map.size;) {
        std::uint8_t* packet = map.data + at;
        const std::size_t length = (std::size_t(packet[2]) << 8 | packet[3]) * 4 + 4;
        const std::size_t count = packet[0] & 0x1F;
        const std::size_t blocks = packet[1] == GST_RTCP_TYPE_SR ? 28 : packet[1] == GST_RTCP_TYPE_RR ? 8 : 0;
        if (at + length > map.size)
            break;
        if (blocks != 0 && count > 0) {
            if (blocks + 24 * count > length)
                break;
            for (std::size_t i = 1; i < count; ++i)
                if (be32(packet + blocks + 24 * i) == ssrc) {
                    std::swap_ranges(packet + blocks, packet + blocks + 24, packet + blocks + 24 * i);
                    break;
                }
            break;
        }
        at += length;
    }
    gst_buffer_unmap(buffer, &map);
}

// Our feedback for `media` in a compound whose first report has no block of it: that stream's
// block goes in front, so that the gateway files the feedback under it.
void nameInReport(GstBuffer* buffer, std::uint32_t media, const ReportBlocks& blocks) {
    if (!gst_buffer_is_writable(buffer))
        return;
    // A new block makes the compound 24 bytes longer, so it is rebuilt in a copy and the buffer's
    // memory replaced as a whole. When the stream has a block already or none was kept, the buffer
    // is left alone.
    std::vector<std::uint8_t> bytes(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
    // GLib's monotonic time is in microseconds, hence the factor. keep() got its time the same
    // way; the two have to be on one clock, since name() works with their difference.
    if (!blocks.name(bytes, media, g_get_monotonic_time() * 1000))
        return;
    GstMemory* memory = gst_allocator_alloc(nullptr, bytes.size(), nullptr);
    if (!memory)
        return;
    GstMapInfo map;
    if (!gst_memory_map(memory, &map, GST_MAP_WRITE)) {
        gst_memory_unref(memory);
        return;
    }
    std::memcpy(map.data, bytes.data(), bytes.size());
    gst_memory_unmap(memory, &map);
    gst_buffer_replace_all_memory(buffer, memory);
}

// Runs for each RTCP compound about to go out: keeps its report blocks, adds the feedback waiting
// in pendingRtcp, and then sees to it that the stream this feedback is about comes first in the
// report. TRUE tells the session not to suppress the compound; with nothing waiting the answer is
// FALSE.
gboolean onSendingRtcp(GObject*, GstBuffer* buffer, gboolean, gpointer data) {
    auto impl = lockWeak<Impl>(data);
    if (!impl)
        return FALSE;
    std::vector<std::vector<std::uint8_t>> packets;
    {
        GstMapInfo map;
        const bool mapped = gst_buffer_map(buffer, &map, GST_MAP_READ);
        std::lock_guard lock(impl->mutex);
        if (mapped) {
            impl->reportBlocks.keep(map.data, map.size, g_get_monotonic_time() * 1000);
            gst_buffer_unmap(buffer, &map);
        }
        // Swapped out so that packets queued from now on wait for the next compound, and the lock
        // is not held while this one is written.
        packets.swap(impl->pendingRtcp);
    }
    if (packets.empty())
        return FALSE;
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp))
        return FALSE;
    std::size_t added = 0;
    for (; added < packets.size(); ++added) {
        const auto& bytes = packets[added];
        GstRTCPPacket packet;
        if (!gst_rtcp_buffer_add_packet(&rtcp, static_cast<GstRTCPType>(bytes[1]), &packet))
            break;
        // queueRtcp() let in only packets of at least 12 bytes, so these offsets exist: format in
        // the low five bits of byte 0, sender SSRC at 4, media SSRC at 8, FCI from 12. GStreamer
        // writes the rest of the header itself, length included.
        gst_rtcp_packet_fb_set_type(&packet, static_cast<GstRTCPFBType>(bytes[0] & 0x1F));
        gst_rtcp_packet_fb_set_sender_ssrc(&packet, be32(&bytes[4]));
        gst_rtcp_packet_fb_set_media_ssrc(&packet, be32(&bytes[8]));
        const std::size_t fci = bytes.size() - 12;
        if (!gst_rtcp_packet_fb_set_fci_length(&packet, static_cast<guint16>(fci / 4))) {
            // Takes back the half-written packet, which stays in the list and goes with a later
            // compound.
            gst_rtcp_packet_remove(&packet);
            break;
        }
        // A picture-loss message carries no FCI, and has no FCI pointer to copy into.
        if (fci > 0) std::memcpy(gst_rtcp_packet_fb_get_fci(&packet), &bytes[12], fci);
    }
    // Unmapping sets the buffer to the compound's new size, so it has to come before the code
    // below reads the bytes.
    gst_rtcp_buffer_unmap(&rtcp);
    for (std::size_t i = 0; i < added; ++i)
        if (const std::uint32_t media = be32(&packets[i][8]); media != 0) {
            {
                std::lock_guard lock(impl->mutex);
                nameInReport(buffer, media, impl->reportBlocks);
            }
            reportFirst(buffer, media);
            // The compound is filed under one stream, so the first packet that names a media SSRC
            // decides.
            break;
        }
    if (added < packets.size()) {
        // What did not fit goes with the next report.
        std::lock_guard lock(impl->mutex);
        // In front of whatever was queued meanwhile, so that packets keep the order they were
        // queued in.
        impl->pendingRtcp.insert(impl->pendingRtcp.begin(), packets.begin() + static_cast<std::ptrdiff_t>(added),
                                 packets.end());
    }
    return TRUE;
}

void onReceivingRtcp(GObject*, GstBuffer* buffer, gpointer data) {
    auto impl = lockWeak<Impl>(data);
    if (!impl)
        return;
    if (impl->bytes) {
        const std::size_t length = gst_buffer_get_size(buffer);
        CountPackets(impl->bytes->received, std::span(&length, 1));
    }
    auto observer = impl->live();
    if (!observer)
        return;
    // The senders' reports tie each stream's RTP clock to the sender's wall clock.
    std::vector<SenderReport> reports;
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp))
        return;
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more; more = gst_rtcp_packet_move_to_next(&packet)) {
        if (gst_rtcp_packet_get_type(&packet) != GST_RTCP_TYPE_SR)
            continue;
        guint32 ssrc = 0, rtpTime = 0, packets = 0, octets = 0;
        guint64 ntp = 0;
        gst_rtcp_packet_sr_get_sender_info(&packet, &ssrc, &ntp, &rtpTime, &packets, &octets);
        reports.push_back({ssrc, ntp, rtpTime});
    }
    gst_rtcp_buffer_unmap(&rtcp);
    // Only after the unmap, so that the observer runs with nothing mapped.
    for (const SenderReport& report : reports)
        observer->onSenderReport(report);
}

// Sits behind the caps filter and counts RTP on its way into webrtcbin. Packets may come singly or
// as one list; in a list each is counted by itself, since CountPackets() adds its fixed amount per
// packet.
GstPadProbeReturn onSentRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto impl = lockWeak<Impl>(data);
    if (!impl || !impl->bytes)
        return GST_PAD_PROBE_OK;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        const std::size_t length = gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
        CountPackets(impl->bytes->sent, std::span(&length, 1));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        std::vector<std::size_t> lengths;
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            lengths.push_back(gst_buffer_get_size(gst_buffer_list_get(list, i)));
        CountPackets(impl->bytes->sent, lengths);
    }
    return GST_PAD_PROBE_OK;
}

// A receiver's picture loss indication reaches the app source as an upstream key unit event.
GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || !gst_video_event_is_force_key_unit(event))
        return GST_PAD_PROBE_OK;
    auto track = lockWeak<TrackImpl>(data);
    if (!track)
        return GST_PAD_PROBE_OK;
    auto impl = track->peer.lock();
    if (!impl || impl->closed.load())
        return GST_PAD_PROBE_OK;
    if (auto observer = track->sendObserver.lock())
        observer->onKeyframeRequest();
    // The probe only listens: the event goes on to the app source in every case.
    return GST_PAD_PROBE_OK;
}

// Hands each packet to the track's receiver on the streaming thread. The bytes are valid only
// during onRtp(), as they are unmapped right after. A packet with no receiver set is counted and
// dropped, and the flow stays OK even when the peer is gone, so that the sink does not fail the
// pipeline ahead of its teardown.
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    auto track = lockWeak<TrackImpl>(data);
    auto impl = track ? track->peer.lock() : nullptr;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (impl && !impl->closed.load() && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (impl->bytes) {
            const std::size_t length = map.size;
            CountPackets(impl->bytes->received, std::span(&length, 1));
        }
        std::shared_ptr<ReceiveObserver> receiver;
        {
            std::lock_guard lock(track->receiverMutex);
            // Turned into a strong reference under the lock and called outside it, so that onRtp()
            // may call setReceiver() itself.
            receiver = track->receiver.lock();
        }
        if (receiver)
            receiver->onRtp(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// For the callbacks that take a plain GDestroyNotify, where destroyWeak's second parameter would
// not fit.
void destroyTrackWeak(gpointer data) { delete static_cast<std::weak_ptr<TrackImpl>*>(data); }
void destroyImplWeak(gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); }

void onChannelOpen(GstWebRTCDataChannel*, gpointer data) {
    if (auto channel = lockWeak<ChannelImpl>(data))
        if (auto observer = channel->live())
            observer->onOpen();
}

void onChannelClose(GstWebRTCDataChannel*, gpointer data) {
    if (auto channel = lockWeak<ChannelImpl>(data))
        if (auto observer = channel->live())
            observer->onClosed();
}

void onChannelError(GstWebRTCDataChannel*, GError* error, gpointer data) {
    if (auto channel = lockWeak<ChannelImpl>(data))
        if (auto observer = channel->live())
            observer->onError(error ? error->message : "data channel error");
}

// Binary messages are told from text by the last argument, true here and false in onChannelText. A
// message without bytes goes on with size 0.
void onChannelData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    auto channel = lockWeak<ChannelImpl>(data);
    auto observer = channel ? channel->live() : nullptr;
    if (!observer)
        return;
    gsize size = 0;
    const auto* body = static_cast<const std::uint8_t*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
    observer->onMessage(body, size, true);
}

void onChannelText(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    auto channel = lockWeak<ChannelImpl>(data);
    auto observer = channel ? channel->live() : nullptr;
    if (!observer)
        return;
    const std::size_t size = text ? std::strlen(text) : 0;
    observer->onMessage(reinterpret_cast<const std::uint8_t*>(text), size, false);
}

void onChannelLow(GstWebRTCDataChannel*, gpointer data) {
    if (auto channel = lockWeak<ChannelImpl>(data))
        if (auto observer = channel->live())
            observer->onBufferedAmountLow();
}

// The wrapper has no observer until the application sets one, and it is gone after this handler
// unless onDataChannel() keeps it.
void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto impl = lockWeak<Impl>(data);
    if (!impl || impl->closed.load())
        return;
    auto wrapped = impl->wrapChannel(channel);
    if (auto observer = impl->live())
        observer->onDataChannel(wrapped);
}

// The track's RTP caps; with `formats`, also its format parameters and feedback, which only the
// offer needs (the payloaders would read a profile or stereo out of them and refuse our input).
std::string caps(const SendTrackInit& init, bool formats) {
    std::ostringstream text;
    const bool video = init.codec != Codec::Opus;
    text << "application/x-rtp,media=" << (video ? "video" : "audio")
         << ",encoding-name=" << (init.codec == Codec::H265 ? "H265" : init.codec == Codec::H264 ? "H264" : "OPUS")
         << ",payload=" << int{init.payloadType} << ",clock-rate=" << init.clockRate << ",ssrc=(uint)" << init.ssrc;
    // Opus is announced with two channels in its rtpmap whatever it carries (RFC 7587).
    if (!video)
        text << ",encoding-params=(string)2";
    if (!formats)
        return text.str();
    if (video)
        text << ",rtcp-fb-nack=(boolean)true,rtcp-fb-nack-pli=(boolean)true,rtcp-fb-goog-remb=(boolean)true";
    std::istringstream fmtp(init.fmtp);
    std::string pair;
    // Each pair becomes a string field: minptime=10;useinbandfec=1 adds
    // ,minptime=(string)10,useinbandfec=(string)1. The type is spelled out because GStreamer would
    // take a bare 10 for an integer. Pairs without a key or an equals sign are left out.
    while (std::getline(fmtp, pair, ';')) {
        const auto equals = pair.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        text << ',' << pair.substr(0, equals) << "=(string)" << pair.substr(equals + 1);
    }
    return text.str();
}

} // namespace

// Runs a webrtcbin action that answers through a promise and returns the replied promise (the
// caller unrefs it), throwing on an error reply or when the peer closes meanwhile.
GstPromise* Impl::promised(const char* action, GstWebRTCSessionDescription* description) {
    // The call blocks until webrtcbin's thread has replied, so it must not be made on that thread.
    GstPromise* promise = gst_promise_new();
    {
        // Under the lock that close() takes to interrupt: a webrtcbin that stops drops the
        // actions still queued on its thread without answering them.
        std::lock_guard lock(mutex);
        if (closed.load()) {
            gst_promise_unref(promise);
            throw std::runtime_error("closed");
        }
        // From here to the erase below close() can interrupt the wait. A peer already closed was
        // turned away under the same lock, so no promise slips in between.
        waiting.insert(promise);
    }
    if (description)
        g_signal_emit_by_name(webrtc, action, description, promise);
    else
        g_signal_emit_by_name(webrtc, action, nullptr, promise);
    const GstPromiseResult result = gst_promise_wait(promise);
    {
        // Taken off the list before the reference is dropped, so that close() does not interrupt a
        // promise that has been freed.
        std::lock_guard lock(mutex);
        waiting.erase(promise);
    }
    // A reply can itself carry the failure, in its error field; without a reply the wait was
    // interrupted or the promise expired.
    const GstStructure* reply = result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
    GError* error = nullptr;
    if (reply && gst_structure_has_field(reply, "error"))
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    if (error || result != GST_PROMISE_RESULT_REPLIED) {
        const std::string text = error           ? std::string(error->message)
                                 : closed.load() ? std::string("closed")
                                                 : std::string(action) + " was not answered";
        if (error)
            g_error_free(error);
        gst_promise_unref(promise);
        throw std::runtime_error(text);
    }
    return promise;
}

// Sets a description on webrtcbin and frees it, whether or not webrtcbin takes it.
void Impl::apply(const char* action, GstWebRTCSessionDescription* description) {
    const std::unique_ptr<GstWebRTCSessionDescription, decltype(&gst_webrtc_session_description_free)> owned(
        description, gst_webrtc_session_description_free);
    // When promised() throws, the owner above still frees the description. The reply holds nothing
    // needed here, so its reference goes at once.
    gst_promise_unref(promised(action, description));
}

// Connects the RTCP handlers to those of rtpbin's sessions 0 to 7 that exist. It is called after
// each description is applied and again on connecting, to catch sessions that have appeared since;
// hookedSessions keeps one from being connected twice. Until a session is hooked, its feedback is
// not heard and queued packets do not get into its compounds.
void Impl::hookSessions() {
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
    if (!rtpbin)
        return;
    for (guint id = 0; id < 8; ++id) {
        {
            std::lock_guard lock(mutex);
            if (hookedSessions.count(id))
                continue;
        }
        GObject* session = nullptr;
        g_signal_emit_by_name(rtpbin, "get-internal-session", id, &session);
        if (!session)
            continue;
        {
            std::lock_guard lock(mutex);
            hookedSessions.insert(id);
        }
        // A retransmission often comes alone from its own SSRC: probation would drop it.
        g_object_set(session, "probation", 0u, nullptr);
        auto self = shared_from_this();
        connectWeak(session, "on-feedback-rtcp", G_CALLBACK(onFeedback), self);
        connectWeak(session, "on-sending-rtcp", G_CALLBACK(onSendingRtcp), self);
        connectWeak(session, "on-receiving-rtcp", G_CALLBACK(onReceivingRtcp), self);
        g_object_unref(session);
    }
    gst_object_unref(rtpbin);
}

// A channel can outlive its peer; from then on, as after close(), its events go nowhere.
std::shared_ptr<DataChannelObserver> ChannelImpl::live() const {
    auto impl = peer.lock();
    if (!impl || impl->closed.load())
        return nullptr;
    std::lock_guard lock(mutex);
    return observer.lock();
}

// Checks only that the peer is there and not closed. A channel that is not open yet is left to the
// send call, whose refusal check() turns into an exception.
void ChannelImpl::requireOpen() const {
    auto impl = peer.lock();
    if (!impl || impl->closed.load())
        throw std::runtime_error("closed");
}

// Takes a reference of its own, so the caller still has to drop the one it holds. The wrapper may
// die while the handlers are connected; lockWeak() then gives them null.
std::shared_ptr<ChannelImpl> Impl::wrapChannel(GstWebRTCDataChannel* channel) {
    auto wrapped = std::make_shared<ChannelImpl>();
    wrapped->peer = weak_from_this();
    wrapped->channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
    connectWeak(channel, "on-open", G_CALLBACK(onChannelOpen), wrapped);
    connectWeak(channel, "on-close", G_CALLBACK(onChannelClose), wrapped);
    connectWeak(channel, "on-error", G_CALLBACK(onChannelError), wrapped);
    connectWeak(channel, "on-message-data", G_CALLBACK(onChannelData), wrapped);
    connectWeak(channel, "on-message-string", G_CALLBACK(onChannelText), wrapped);
    connectWeak(channel, "on-buffered-amount-low", G_CALLBACK(onChannelLow), wrapped);
    return wrapped;
}

// Queues one feedback packet and asks the session for a compound at once; the packet itself gets
// in through onSendingRtcp when that compound is built. A packet that is too short, not in whole
// words or of another type is dropped silently, and onSendingRtcp relies on this check for its
// offsets.
void Impl::queueRtcp(std::vector<std::uint8_t> packet) {
    // Only whole feedback packets: header, sender and media source, FCI in words.
    if (packet.size() < 12 || packet.size() % 4 || (packet[1] != GST_RTCP_TYPE_RTPFB && packet[1] != GST_RTCP_TYPE_PSFB)
        || closed.load())
        return;
    {
        std::lock_guard lock(mutex);
        pendingRtcp.push_back(std::move(packet));
    }
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
    if (!rtpbin)
        return;
    GObject* session = nullptr;
    // Session 0 because the constructor sets max-bundle, which puts all media on one transport.
    g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
    if (session) {
        // The argument is the longest delay allowed, in nanoseconds: 0 asks for the compound as
        // soon as possible.
        g_signal_emit_by_name(session, "send-rtcp", static_cast<guint64>(0));
        g_object_unref(session);
    }
    gst_object_unref(rtpbin);
}

void Impl::addReceiveTrack(GstPad* pad) {
    auto track = std::make_shared<TrackImpl>();
    track->peer = weak_from_this();
    g_object_get(pad, "transceiver", &track->transceiver, nullptr);
    // A pad may not have its caps yet when it is announced; the query then gives what it could
    // carry.
    GstCaps* padCaps = gst_pad_get_current_caps(pad);
    if (!padCaps)
        padCaps = gst_pad_query_caps(pad, nullptr);
    if (padCaps && gst_caps_get_size(padCaps) > 0) {
        const gchar* media = gst_structure_get_string(gst_caps_get_structure(padCaps, 0), "media");
        track->kind_ = media ? media : "";
    }
    if (padCaps)
        gst_caps_unref(padCaps);

    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    // Without sync the sink hands packets over as they arrive instead of waiting for their
    // presentation time; without async a sink added to a running pipeline does not wait for a
    // first buffer to complete its state change.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<TrackImpl>(track), destroyTrackWeak);
    // The bin takes over the floating reference, so the track needs one of its own, which its
    // destructor drops.
    track->appsink = GST_ELEMENT(gst_object_ref(sink));
    gst_bin_add(GST_BIN(pipeline), sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    // The pipeline is already running, and an element added late stays stopped until told to
    // follow its parent.
    gst_element_sync_state_with_parent(sink);
    {
        std::lock_guard lock(mutex);
        tracks.push_back(track);
    }
    if (auto observer = live())
        observer->onTrack(track);
}

// The H.264 payloader only takes input whose profile and level match what the offer names.
std::string h264Input(const std::string& fmtp) {
    std::string caps = "video/x-h264,stream-format=byte-stream,alignment=au";
    const auto at = fmtp.find("profile-level-id=");
    // 17 is the length of the key with its equals sign, and six hex digits have to follow;
    // otherwise the caps name no profile or level.
    if (at == std::string::npos || fmtp.size() < at + 17 + 6)
        return caps;
    guint8 id[3];
    // 42e01f gives the bytes 0x42, 0xE0 and 0x1F: constrained baseline, level 3.1.
    for (int i = 0; i < 3; ++i)
        id[i] = static_cast<guint8>(std::stoi(fmtp.substr(at + 17 + 2 * static_cast<std::size_t>(i), 2), nullptr, 16));
    if (const gchar* profile = gst_codec_utils_h264_get_profile(id, 3))
        caps += std::string(",profile=") + profile;
    // Typed as a string, since a bare 3.1 would be parsed as a number and not match the
    // payloader's string field.
    if (const gchar* level = gst_codec_utils_h264_get_level(id, 3))
        caps += std::string(",level=(string)") + level;
    return caps;
}

// Builds a pipeline with webrtcbin alone in it, connects the handlers and starts it; tracks are
// added to the running pipeline later. The handlers are connected before the start so that no
// element or state change is missed. A throw from here skips ~PeerConnection() and so close(),
// which leaves the pipeline reference to ~Impl.
PeerConnection::PeerConnection(const Configuration& configuration, std::weak_ptr<PeerObserver> observer,
                               std::shared_ptr<ByteCount> bytes)
    : impl_(std::make_shared<Impl>()) {
    initGStreamer();
    impl_->observer = std::move(observer);
    impl_->bytes = std::move(bytes);
    impl_->autoAnswer = !configuration.disableAutoNegotiation;
    impl_->pipeline = gst_pipeline_new(nullptr);
    impl_->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!impl_->pipeline || !impl_->webrtc)
        throw std::runtime_error("webrtcbin is not installed");
    gst_bin_add(GST_BIN(impl_->pipeline), impl_->webrtc);
    // Nobody reads the pipeline's messages.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(impl_->pipeline));
    // A flushing bus throws messages away; otherwise they would pile up for as long as the peer
    // lives.
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);

    g_object_set(impl_->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    bool haveStun = false;
    for (const auto& server : configuration.iceServers) {
        if (server.type == IceServer::Type::Stun) {
            // webrtcbin has a single stun-server property, so the first STUN server is taken and
            // others are passed over; TURN servers add up.
            if (haveStun)
                continue;
            haveStun = true;
            const std::string url = "stun://" + server.host + ":" + std::to_string(server.port);
            g_object_set(impl_->webrtc, "stun-server", url.c_str(), nullptr);
            continue;
        }
        // User and password stand in a URI, where a colon, slash or at sign of their own would
        // split it in the wrong place: a:b becomes a%3Ab.
        gchar* user = g_uri_escape_string(server.username.c_str(), nullptr, FALSE);
        gchar* password = g_uri_escape_string(server.credential.c_str(), nullptr, FALSE);
        std::string url = std::string(server.relay == IceServer::Relay::Tls ? "turns://" : "turn://") + user + ":"
                          + password + "@" + server.host + ":" + std::to_string(server.port);
        g_free(user);
        g_free(password);
        if (server.relay == IceServer::Relay::Tcp)
            url += "?transport=tcp";
        gboolean added = FALSE;
        g_signal_emit_by_name(impl_->webrtc, "add-turn-server", url.c_str(), &added);
    }

    connectWeak(impl_->webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), impl_);
    connectWeak(impl_->webrtc, "notify::connection-state", G_CALLBACK(onConnectionState), impl_);
    connectWeak(impl_->webrtc, "notify::ice-gathering-state", G_CALLBACK(onGatheringState), impl_);
    connectWeak(impl_->webrtc, "pad-added", G_CALLBACK(onPadAdded), impl_);
    connectWeak(impl_->webrtc, "on-data-channel", G_CALLBACK(onDataChannel), impl_);
    connectWeak(impl_->pipeline, "deep-element-added", G_CALLBACK(onElementAdded), impl_);
    // Has to come before any media is negotiated, as rtpbin asks for its jitter buffers when
    // streams appear.
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(impl_->webrtc), "rtpbin")) {
        g_signal_connect(rtpbin, "request-jitterbuffer", G_CALLBACK(onRequestJitterbuffer), nullptr);
        g_signal_connect(impl_->webrtc, "on-new-transceiver", G_CALLBACK(onNewTransceiver), nullptr);
        gst_object_unref(rtpbin);
    } else {
        throw std::runtime_error("webrtcbin has no rtpbin");
    }
    if (!configuration.localAddresses.empty()) {
        GstObject* agent = nullptr;
        g_object_get(impl_->webrtc, "ice-agent", &agent, nullptr);
        for (const auto& address : configuration.localAddresses) {
            gboolean added = FALSE;
            if (agent)
                g_signal_emit_by_name(agent, "add-local-ip-address", address.c_str(), &added);
            // One refused address fails the whole peer instead of leaving it to gather on the
            // others; a missing agent counts as a refusal.
            if (!added) {
                if (agent)
                    gst_object_unref(agent);
                gst_object_unref(impl_->pipeline);
                // Cleared so that ~Impl does not drop the same reference again.
                impl_->pipeline = nullptr;
                throw std::runtime_error("cannot gather on " + address);
            }
        }
        gst_object_unref(agent);
    }
    if (gst_element_set_state(impl_->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // Elements that did start have to be stopped before the last reference goes.
        gst_element_set_state(impl_->pipeline, GST_STATE_NULL);
        gst_object_unref(impl_->pipeline);
        impl_->pipeline = nullptr;
        throw std::runtime_error("the peer connection's pipeline does not start");
    }
}

PeerConnection::~PeerConnection() { close(); }

// Puts appsrc, payloader and caps filter in front of a newly requested webrtcbin sink pad, whose
// transceiver carries codec and direction into the offer. The call has to come before
// setLocalDescription() for the track to be in that offer. Video is expected as whole Annex B
// access units, audio as Opus packets.
std::shared_ptr<Track> PeerConnection::addSendTrack(const SendTrackInit& init, std::weak_ptr<SendObserver> observer) {
    auto track = std::make_shared<TrackImpl>();
    track->peer = impl_;
    track->kind_ = init.codec == Codec::Opus ? "audio" : "video";
    track->ssrc = init.ssrc;
    track->sendObserver = std::move(observer);
    track->sendClock = SendClock(init.clockRate);
    // Has to be set before webrtcbin makes its rtprtxsend, as onElementAdded reads it at that
    // moment only. Tracks share the value and the largest wins: 512 after 1024 leaves 1024.
    if (init.nackPackets > impl_->retransmissionPackets)
        impl_->retransmissionPackets = init.nackPackets;

    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    const char* payloaderName = init.codec == Codec::H265 ? "rtph265pay" : init.codec == Codec::H264 ? "rtph264pay" : "rtpopuspay";
    GstElement* payloader = gst_element_factory_make(payloaderName, nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    if (!source || !payloader || !filter)
        throw std::runtime_error(std::string("missing GStreamer element for ") + payloaderName);
    GstCaps* input = gst_caps_from_string(init.codec == Codec::H265 ? "video/x-h265,stream-format=byte-stream,alignment=au"
                                          : init.codec == Codec::H264 ? h264Input(init.fmtp).c_str()
                                          : init.fmtp.find("sprop-stereo=1") != std::string::npos
                                              ? "audio/x-opus,channel-mapping-family=0,rate=48000,channels=2"
                                              // The payloader announces stereo from the channel count.
                                              : "audio/x-opus,channel-mapping-family=0,rate=48000,channels=1");
    // send() sets the times, so the source does not stamp. It neither blocks the sender nor grows
    // past 32 MiB for long: with leaky-type downstream, a full queue drops its oldest frames.
    g_object_set(source, "caps", input, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "block", FALSE,
                 "max-bytes", static_cast<guint64>(32u << 20), nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
    gst_caps_unref(input);
    g_object_set(payloader, "pt", static_cast<guint>(init.payloadType), "ssrc", init.ssrc, "mtu", 1200u, nullptr);
    // -1 repeats the parameter sets ahead of each IDR frame, so that a receiver that joins or
    // recovers there can decode; the Opus payloader has no such property.
    if (init.codec != Codec::Opus)
        g_object_set(payloader, "config-interval", -1, nullptr);
    GstCaps* rtpCaps = gst_caps_from_string(caps(init, false).c_str());
    g_object_set(filter, "caps", rtpCaps, nullptr);
    gst_caps_unref(rtpCaps);
    rtpCaps = gst_caps_from_string(caps(init, true).c_str());

    gst_bin_add_many(GST_BIN(impl_->pipeline), source, payloader, filter, nullptr);
    // Requesting the pad makes webrtcbin create the transceiver that is read from it below.
    // onNewTransceiver turns NACK on for it, and the settings further down replace that with the
    // track's own.
    GstPad* sinkPad = gst_element_request_pad_simple(impl_->webrtc, "sink_%u");
    GstPad* filterPad = gst_element_get_static_pad(filter, "src");
    const bool linked = gst_element_link_many(source, payloader, filter, nullptr)
                        && gst_pad_link(filterPad, sinkPad) == GST_PAD_LINK_OK;
    gst_pad_add_probe(filterPad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      onSentRtp, new std::weak_ptr<Impl>(impl_), destroyImplWeak);
    gst_object_unref(filterPad);
    GstPad* sourcePad = gst_element_get_static_pad(source, "src");
    gst_pad_add_probe(sourcePad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamEvent,
                      new std::weak_ptr<TrackImpl>(track), destroyTrackWeak);
    gst_object_unref(sourcePad);
    g_object_get(sinkPad, "transceiver", &track->transceiver, nullptr);
    gst_object_unref(sinkPad);
    if (!linked || !track->transceiver) {
        gst_caps_unref(rtpCaps);
        throw std::runtime_error(std::string("cannot link ") + payloaderName + " to webrtcbin");
    }
    g_object_set(track->transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                 rtpCaps, "do-nack", init.nackPackets > 0 ? TRUE : FALSE, nullptr);
    gst_caps_unref(rtpCaps);
    // Downstream first, so that the source does not push into an element that is not yet running.
    for (GstElement* element : {filter, payloader, source})
        gst_element_sync_state_with_parent(element);
    track->appsrc = GST_ELEMENT(gst_object_ref(source));
    std::lock_guard lock(impl_->mutex);
    impl_->tracks.push_back(track);
    return track;
}

std::shared_ptr<DataChannel> PeerConnection::createDataChannel(const std::string& label,
                                                              std::weak_ptr<DataChannelObserver> observer) {
    if (impl_->closed.load())
        throw std::runtime_error("closed");
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(impl_->webrtc, "create-data-channel", label.c_str(), nullptr, &channel);
    if (!channel)
        throw std::runtime_error("cannot make data channel " + label);
    auto wrapped = impl_->wrapChannel(channel);
    // The signal's reference is ours and the wrapper has taken another, so this one goes.
    gst_object_unref(channel);
    wrapped->setObserver(std::move(observer));
    return wrapped;
}

// Makes an offer, stores it, applies it and then tells the observer, blocking on webrtcbin twice.
// Gathering can start while the offer is being applied, so a candidate may reach the observer
// ahead of the description itself.
void PeerConnection::setLocalDescription() {
    if (impl_->closed.load())
        throw std::runtime_error("closed");
    GstPromise* promise = impl_->promised("create-offer", nullptr);
    GstWebRTCSessionDescription* offer = nullptr;
    gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    // gst_structure_get made a copy of the offer, so the promise and its reply can go.
    gst_promise_unref(promise);
    if (!offer)
        throw std::runtime_error("no offer made");
    Description description{Description::Type::Offer, sdpText(offer)};
    {
        // Known before gathering starts, so that every candidate finds its mid.
        std::lock_guard lock(impl_->mutex);
        impl_->local = description;
    }
    impl_->apply("set-local-description", offer);
    impl_->hookSessions();
    if (auto observer = impl_->live())
        observer->onLocalDescription(description);
}

// Applies the other side's description and, for an offer with automatic answering on, makes and
// applies the answer in the same call. The remote description is stored only once webrtcbin has
// taken it, so a refused one leaves the previous one in place for mids and codec names.
void PeerConnection::setRemoteDescription(const Description& description) {
    if (impl_->closed.load())
        throw std::runtime_error("closed");
    GstWebRTCSessionDescription* remote = toGst(description);
    impl_->apply("set-remote-description", remote);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->remote = description;
    }
    impl_->hookSessions();
    if (description.type != Description::Type::Offer || !impl_->autoAnswer)
        return;
    GstPromise* promise = impl_->promised("create-answer", nullptr);
    GstWebRTCSessionDescription* answer = nullptr;
    gst_structure_get(gst_promise_get_reply(promise), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(promise);
    if (!answer)
        throw std::runtime_error("no answer made");
    Description local{Description::Type::Answer, sdpText(answer)};
    {
        std::lock_guard lock(impl_->mutex);
        impl_->local = local;
    }
    impl_->apply("set-local-description", answer);
    impl_->hookSessions();
    if (auto observer = impl_->live())
        observer->onLocalDescription(local);
}

// Turns the candidate's mid into the media line index that webrtcbin wants: with remote mids audio
// and video, video gives 1. A candidate without a mid goes to index 0 and needs no stored remote
// description; an unknown mid throws.
void PeerConnection::addRemoteCandidate(const Candidate& candidate) {
    if (impl_->closed.load())
        throw std::runtime_error("closed");
    if (candidate.candidate.empty())
        throw std::runtime_error("empty candidate");
    guint index = 0;
    if (!candidate.mid.empty()) {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->remote)
            throw std::runtime_error("no remote description");
        const auto mids = impl_->remote->mids();
        const auto found = std::find(mids.begin(), mids.end(), candidate.mid);
        if (found == mids.end())
            throw std::runtime_error("no media section " + candidate.mid);
        index = static_cast<guint>(found - mids.begin());
    }
    std::string text = candidate.candidate;
    // A candidate copied from an SDP line has its a= in front; webrtcbin gets it without.
    if (text.rfind("a=", 0) == 0)
        text.erase(0, 2);
    g_signal_emit_by_name(impl_->webrtc, "add-ice-candidate", index, text.c_str());
}

std::optional<Description> PeerConnection::localDescription() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->local;
}

std::optional<Description> PeerConnection::remoteDescription() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->remote;
}

State PeerConnection::state() const { return static_cast<State>(impl_->state.load()); }

// Closes for good; later calls return at once. The flag goes up first so that handlers fall
// silent, then waiting calls are interrupted, the observer hears State::Closed, and the pipeline
// goes to a detached job to be stopped.
void PeerConnection::close() {
    if (!impl_ || impl_->closed.exchange(true))
        return;
    {
        // promised() checks the flag and joins the list under this same lock, so every promise is
        // either refused there or interrupted here.
        std::lock_guard lock(impl_->mutex);
        for (GstPromise* promise : impl_->waiting)
            gst_promise_interrupt(promise);
    }
    // The observer is locked directly, since live() gives null by now. Nothing is reported when
    // webrtcbin had already reached Closed.
    const bool wasClosed = impl_->state.exchange(static_cast<int>(State::Closed)) == static_cast<int>(State::Closed);
    if (!wasClosed)
        if (auto observer = impl_->observer.lock())
            observer->onStateChange(State::Closed);
    if (!impl_->pipeline)
        return;
    // Stopping webrtcbin waits for its threads: never on the caller's. The teardown holds a
    // reference of its own; the last of it and the peer's frees the pipeline.
    GstElement* pipeline = GST_ELEMENT(gst_object_ref(impl_->pipeline));
    // Counted before the job is handed over, so that PendingTeardowns() cannot miss it.
    ++pendingTeardowns;
    DispatchQueue::runDetached([pipeline] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        --pendingTeardowns;
    });
}

// Once this is back at zero, the pipelines closed so far have been stopped and their teardown
// references dropped.
int PendingTeardowns() { return pendingTeardowns.load(); }

} // namespace korvessa::rtc
