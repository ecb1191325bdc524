#include "KorvessaCamera/CameraNode.hpp"

#include "KorvessaCamera/CameraPicture.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/ThreadPriority.hpp"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/node/command.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace korvessa {

namespace {

// A repeat may go this much early: the timer's own lateness is larger.
constexpr double kEarlySeconds = 0.0005;
// Readers give pictures back in the order they got them, within a few frames: one that went out
// before a reader left and is still out this long, or after a later one came back, went with it.
constexpr double kKeptSeconds = 1.0;
// A running reader that has given no picture back for this long has stopped reading for good:
// GStreamer's pipewiresrc, for one, stops when its stream pauses (the camera service restarting)
// unless the client rule the install writes keeps it running, and waits silently ever after.
constexpr double kStalledSeconds = 5.0;
constexpr const char* kStalledMessage =
    " stopped while this reader's stream was paused and it no longer takes pictures: open the camera again";

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// Packed rows: what gst and most consumers assume when no stride travels with the frame.
std::uint32_t strideFor(const StreamFormat& f) {
    const auto width = static_cast<std::uint32_t>(f.size.width);
    return f.format == PixelFormat::bgra ? width * 4 : (width + 3) & ~3u;
}

std::uint32_t frameBytes(const StreamFormat& f) {
    const std::uint32_t stride = strideFor(f);
    const auto height = static_cast<std::uint32_t>(f.size.height);
    return f.format == PixelFormat::bgra ? stride * height : stride * height + stride * ((height + 1) / 2);
}

// Where each plane of a picture lies in a buffer packed as `f`: its offset, the bytes of a row
// and its rows (none for NV12's missing second plane in BGRA).
struct PackedPlane {
    std::size_t offset = 0, rowBytes = 0;
    int rows = 0;
};
std::array<PackedPlane, 2> packedPlanes(const StreamFormat& f) {
    const std::size_t stride = strideFor(f), width = static_cast<std::size_t>(f.size.width);
    const int height = f.size.height;
    if (f.format != PixelFormat::nv12Video) return {PackedPlane {0, width * 4, height}, PackedPlane {}};
    return {PackedPlane {0, width, height}, PackedPlane {stride * static_cast<std::size_t>(height), width, (height + 1) / 2}};
}

const spa_pod* buildEnumFormat(spa_pod_builder* b, const StreamFormat& f) {
    spa_rectangle size {static_cast<std::uint32_t>(f.size.width), static_cast<std::uint32_t>(f.size.height)};
    spa_fraction def {30, 1}, r60 {60, 1}, r50 {50, 1}, r30 {30, 1}, r25 {25, 1}, r24 {24, 1};
    const bool nv12 = f.format != PixelFormat::bgra;
    spa_pod_frame frame;
    spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                        SPA_POD_Id(nv12 ? SPA_VIDEO_FORMAT_NV12 : SPA_VIDEO_FORMAT_BGRA), SPA_FORMAT_VIDEO_size,
                        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_ENUM_Fraction(6, &def, &r60, &r50, &r30, &r25, &r24), 0);
    if (nv12)
        spa_pod_builder_add(b, SPA_FORMAT_VIDEO_colorRange, SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235),
                            SPA_FORMAT_VIDEO_colorMatrix, SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT709),
                            SPA_FORMAT_VIDEO_transferFunction, SPA_POD_Id(SPA_VIDEO_TRANSFER_BT709),
                            SPA_FORMAT_VIDEO_colorPrimaries, SPA_POD_Id(SPA_VIDEO_COLOR_PRIMARIES_BT709), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame));
}

// Copies rows of `bytes` bytes between buffers of different strides.
void copyRows(std::uint8_t* dst, std::size_t dstStride, const std::uint8_t* src, std::size_t srcStride,
              std::size_t bytes, int rows) {
    if (dstStride == srcStride && dstStride == bytes) {
        std::memcpy(dst, src, bytes * static_cast<std::size_t>(rows));
        return;
    }
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + dstStride * static_cast<std::size_t>(r), src + srcStride * static_cast<std::size_t>(r), bytes);
}

// The node's clock must not wait for anyone: on a busy machine a loop thread at the ordinary
// priority gets its turn late, and every picture with it.
void raiseOnce() {
    static thread_local bool raised = false;
    if (raised) return;
    raised = true;
    raiseThreadPriority();
}

} // namespace

// ---- Pacing -----------------------------------------------------------------------------------

std::vector<StreamFormat> CameraNode::makeFormats(FrameBus::Channel channel, FrameBus::Size saved) {
    std::vector<StreamFormat> formats;
    for (const FrameBus::Size& size : FrameBus::sizes(channel, saved)) {
        formats.push_back({size, PixelFormat::bgra});
        formats.push_back({size, PixelFormat::nv12Video});
    }
    return formats;
}

double CameraNode::nextRepeat(double due, double now, double frameDuration) {
    const double frame = frameDuration > 0 ? frameDuration : 1.0 / 30.0;
    // On the grid of the last one, so the pictures keep the rate however the cycles fall; a
    // camera left far behind starts the grid again from now.
    return due + frame < now ? now + frame : due + frame;
}

double CameraNode::arrivalGap(double frameDuration) { return frameDuration > 0 ? 0.5 * frameDuration : 1.0 / 60.0; }

double CameraNode::arrivalWait(double sinceSent, double meanArrival, double frameDuration) {
    const double gap = arrivalGap(frameDuration);
    if (sinceSent >= gap) return 0;
    const double frame = frameDuration > 0 ? frameDuration : 1.0 / 30.0;
    return meanArrival >= 0.75 * frame ? gap - sinceSent : -1;
}

bool CameraNode::arrivalsDrive(double sinceArrival, double frameDuration) {
    return sinceArrival >= 0 && sinceArrival < 1.5 * (frameDuration > 0 ? frameDuration : 1.0 / 30.0);
}

// ---- The node ---------------------------------------------------------------------------------

struct CameraNode::Listeners {
    spa_hook stream {};
};

// Asks a reader node for its state and its client; a running one is sent an error on its node,
// which ends its stream with a reason (GStreamer posts it as the pipeline's error).
struct CameraNode::StalledReader {
    // A proxy of ours that goes once the server removes its object (the reader ending), as
    // destroying it after that would name an object the server no longer knows.
    struct Bound {
        pw_proxy* proxy = nullptr;
        spa_hook objectListener {};
        spa_hook proxyListener {};
        ~Bound() { drop(); }
        void drop() {
            if (!proxy) return;
            if (objectListener.link.next) spa_hook_remove(&objectListener);
            spa_hook_remove(&proxyListener);
            pw_proxy* p = std::exchange(proxy, nullptr);
            pw_proxy_destroy(p);
        }
        void watch() {
            static const pw_proxy_events events = [] {
                pw_proxy_events e {};
                e.version = PW_VERSION_PROXY_EVENTS;
                e.removed = [](void* data) { static_cast<Bound*>(data)->drop(); };
                return e;
            }();
            pw_proxy_add_listener(proxy, &proxyListener, &events, this);
        }
    };

    CameraNode* owner = nullptr;
    std::uint32_t node = SPA_ID_INVALID;
    Bound reader;
    Bound client;
    bool done = false;

    void info(const pw_node_info* info) {
        if (done || !info) return;
        done = true;
        const char* clientId = info->props ? spa_dict_lookup(info->props, PW_KEY_CLIENT_ID) : nullptr;
        if (info->state != PW_NODE_STATE_RUNNING || !clientId) {
            owner->log("reader node " + std::to_string(node) + " holds every buffer but does not run: left alone");
            return;
        }
        client.proxy = static_cast<pw_proxy*>(pw_registry_bind(owner->camera_.registry, static_cast<std::uint32_t>(std::strtoul(clientId, nullptr, 10)),
                                                               PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
        if (!client.proxy) return;
        client.watch();
        const std::string message = std::string(FrameBus::deviceName(owner->camera_.channel)) + kStalledMessage;
        pw_client_error(reinterpret_cast<pw_client*>(client.proxy), node, -EPIPE, message.c_str());
        owner->logError("reader node " + std::to_string(node) + " of client " + clientId + " took no picture back for " +
                        std::to_string(static_cast<int>(kStalledSeconds)) + " s: told it stopped");
    }
};

CameraNode::CameraNode(const Camera& camera, int index, std::function<void()> changed)
    : camera_(camera), index_(index), changed_(std::move(changed)), listeners_(std::make_unique<Listeners>()),
      unlinkedSince_(HostClock::nowSeconds()), activeIndex_(camera.initialFormat) {}

CameraNode::~CameraNode() {
    keepLastPicture();
    stalled_.clear();
    if (repeat_) pw_loop_destroy_source(camera_.loop, repeat_);
    if (held_) pw_loop_destroy_source(camera_.loop, held_);
    if (node_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node_));
    if (stream_) {
        spa_hook_remove(&listeners_->stream);
        pw_stream_destroy(stream_);
    }
}

void CameraNode::log(const std::string& text) const {
    SystemLog::info("extension: " + std::string(FrameBus::rawValue(camera_.channel)) +
                    (index_ ? "#" + std::to_string(index_) : std::string()) + " " + text);
}

void CameraNode::logError(const std::string& text) const {
    SystemLog::error("extension: " + std::string(FrameBus::rawValue(camera_.channel)) +
                     (index_ ? "#" + std::to_string(index_) : std::string()) + " " + text);
}

std::uint32_t CameraNode::nodeId() const { return stream_ ? pw_stream_get_node_id(stream_) : SPA_ID_INVALID; }

CameraStatus CameraNode::status() const {
    CameraStatus s;
    s.clientsRunning = streaming_;
    const auto& formats = *camera_.formats;
    if (activeIndex_ < formats.size()) {
        s.width = formats[activeIndex_].size.width;
        s.height = formats[activeIndex_].size.height;
        s.format = formats[activeIndex_].format;
    }
    if (streaming_ && frameDuration_ > 0) s.fps = static_cast<int>(std::lround(1.0 / frameDuration_));
    return s;
}

bool CameraNode::connect() {
    const std::string camera(FrameBus::deviceName(camera_.channel));
    // The first node is the camera applications list and choose; the others are there only for
    // the session manager to give each further reader a node of its own, so they keep out of
    // the lists of cameras.
    const std::string name = index_ == 0 ? camera : camera + " " + std::to_string(index_ + 1);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, index_ == 0 ? "Video/Source" : "Video/Source/Virtual", PW_KEY_MEDIA_CATEGORY, "Capture",
        PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION, name.c_str(), PW_KEY_NODE_NICK, camera.c_str(),
        "device.vendor.name", "Quillamer", "device.product.name", camera.c_str(), "korvessa.camera.channel",
        std::string(FrameBus::rawValue(camera_.channel)).c_str(), "korvessa.camera.device",
        std::string(FrameBus::deviceID(camera_.channel)).c_str(), "korvessa.camera.stream",
        std::string(FrameBus::sourceStreamID(camera_.channel)).c_str(), nullptr);
    pw_properties_setf(props, "korvessa.camera.node", "%d", index_);
    if (index_ == 0) {
        pw_properties_set(props, PW_KEY_MEDIA_ROLE, "Camera");
        // The session manager makes the highest priority its default camera: the main camera
        // comes before the vertical one, and both after a real camera's usual priority.
        pw_properties_set(props, PW_KEY_PRIORITY_SESSION, camera_.channel == FrameBus::Channel::main ? "600" : "500");
    }
    stream_ = pw_stream_new(camera_.core, name.c_str(), props);
    if (!stream_) {
        std::fprintf(stderr, "Korvessa kamerası kurulamadı: %s\n", std::strerror(errno));
        return false;
    }
    static const pw_stream_events events = [] {
        pw_stream_events e {};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
            static_cast<CameraNode*>(data)->stateChanged(state, error);
        };
        e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
            static_cast<CameraNode*>(data)->paramChanged(id, param);
        };
        e.add_buffer = [](void* data, pw_buffer* b) { static_cast<CameraNode*>(data)->sentAt_[b] = -1; };
        e.remove_buffer = [](void* data, pw_buffer* b) {
            auto* node = static_cast<CameraNode*>(data);
            node->sentAt_.erase(b);
            if (node->lastFilled_ != b) return;
            node->keepLastPicture();
            node->lastFilled_ = nullptr;
        };
        return e;
    }();
    pw_stream_add_listener(stream_, &listeners_->stream, &events, this);
    repeat_ = pw_loop_add_timer(camera_.loop, [](void* data, std::uint64_t) { static_cast<CameraNode*>(data)->repeatDue(); }, this);
    held_ = pw_loop_add_timer(camera_.loop, [](void* data, std::uint64_t) { static_cast<CameraNode*>(data)->heldDue(); }, this);

    std::vector<std::uint8_t> storage(32768);
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
    std::vector<const spa_pod*> params;
    for (const StreamFormat& f : *camera_.formats) params.push_back(buildEnumFormat(&b, f));
    const int result = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                         static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                                         params.data(), static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        std::fprintf(stderr, "Korvessa kamerası kurulamadı: %s\n", spa_strerror(result));
        return false;
    }
    log("published as \"" + name + "\" with " + std::to_string(camera_.formats->size()) + " formats");
    return true;
}

void CameraNode::stateChanged(int state, const char* error) {
    if (state == PW_STREAM_STATE_ERROR) logError(std::string("stream error: ") + (error ? error : "unknown"));
    setRunning(state == PW_STREAM_STATE_STREAMING);
}

void CameraNode::setRunning(bool running) {
    if (streaming_ == running) return;
    streaming_ = running;
    timespec zero {0, 0};
    if (running) {
        sentCount_ = 0;
        lastBackAt_ = HostClock::nowSeconds();
        stallTold_ = false;
        log("startStream active=" + std::to_string(activeIndex_) + " of " + std::to_string(camera_.formats->size()));
        // A first picture at once, then the repeats until the studio's pictures drive the node.
        repeatAt_ = HostClock::nowSeconds();
        armAt(repeat_, repeatAt_);
    } else {
        pw_loop_update_timer(camera_.loop, repeat_, &zero, &zero, false);
        pw_loop_update_timer(camera_.loop, held_, &zero, &zero, false);
        holding_ = false;
        keepLastPicture();
        lastFilled_ = nullptr;
        sentSequence_ = 0;
        lastArrival_ = -1;
    }
    changed_();
}

void CameraNode::armAt(spa_source* timer, double at) {
    const auto nanos = static_cast<std::int64_t>(at * 1e9);
    timespec value {static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
    timespec never {0, 0};
    pw_loop_update_timer(camera_.loop, timer, &value, &never, true);
}

void CameraNode::paramChanged(std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || !param) return;
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return;
    spa_video_info_raw info {};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    const PixelFormat format = info.format == SPA_VIDEO_FORMAT_NV12   ? PixelFormat::nv12Video
                               : info.format == SPA_VIDEO_FORMAT_BGRA ? PixelFormat::bgra
                                                                      : PixelFormat::unsupported;
    const StreamFormat wanted {{static_cast<int>(info.size.width), static_cast<int>(info.size.height)}, format};
    const auto& formats = *camera_.formats;
    const auto found = std::find(formats.begin(), formats.end(), wanted);
    if (found == formats.end()) {
        logError("client asked for a format not offered: " + sizeText(wanted.size.width, wanted.size.height));
        return;
    }
    keepLastPicture();
    activeIndex_ = static_cast<std::size_t>(found - formats.begin());
    lastFilled_ = nullptr;  // in the format before
    sentSequence_ = 0;
    frameDuration_ = info.framerate.num > 0 ? static_cast<double>(info.framerate.denom) / info.framerate.num : 0.0;
    changed_();

    const StreamFormat& f = *found;
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[2];
    // Every reader shares these buffers, each a whole picture (33 MB at 4K). Four keep a reader
    // at the full rate beside two that hold theirs for long (an encoder, a stalled pipeline);
    // three do not. Readers asking for more (GStreamer asks for eight) get these four.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 4),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(frameBytes(f))),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(strideFor(f))), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    pw_stream_update_params(stream_, params, 2);
}

void CameraNode::linkAdded(std::uint32_t id, std::uint32_t reader) {
    links_[id] = reader;
    unlinkedSince_ = -1;
    lastBackAt_ = HostClock::nowSeconds();
    stallTold_ = false;
}

void CameraNode::tellStalledReaders() {
    stallTold_ = true;
    // Those told earlier go once the server has removed what they were bound to.
    std::erase_if(stalled_, [](const auto& probe) { return !probe->reader.proxy && !probe->client.proxy; });
    if (!camera_.registry) return;
    for (const auto& [link, reader] : links_) {
        if (reader == SPA_ID_INVALID) continue;
        auto probe = std::make_unique<StalledReader>();
        probe->owner = this;
        probe->node = reader;
        probe->reader.proxy = static_cast<pw_proxy*>(pw_registry_bind(camera_.registry, reader, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (!probe->reader.proxy) continue;
        probe->reader.watch();
        static const pw_node_events events = [] {
            pw_node_events e {};
            e.version = PW_VERSION_NODE_EVENTS;
            e.info = [](void* data, const pw_node_info* info) { static_cast<StalledReader*>(data)->info(info); };
            return e;
        }();
        pw_proxy_add_object_listener(probe->reader.proxy, &probe->reader.objectListener, &events, probe.get());
        stalled_.push_back(std::move(probe));
    }
}

// A reader that goes while it holds buffers (killed, or slow to give them back) never returns
// them, and PipeWire hands the buffers left to the next reader for as long as the node keeps its
// format: a few such readers leave none, and the node sends nothing to anyone. Suspending the
// node once its last reader is gone (as the session manager does after a while) makes the next
// reader start with fresh buffers; while others stay, the node takes such buffers back itself
// (takeBack).
bool CameraNode::linkRemoved(std::uint32_t id) {
    const auto link = links_.find(id);
    if (link == links_.end()) return false;
    links_.erase(link);
    if (!links_.empty()) {
        readerLeft_ = HostClock::nowSeconds();
        return true;
    }
    unlinkedSince_ = HostClock::nowSeconds();
    readerLeft_ = latestBack_ = -1;
    suspend();
    return true;
}

void CameraNode::suspend() {
    if (!node_ && camera_.registry && stream_) {
        // Bound once links to the node exist: the registry knows the node by then.
        const std::uint32_t id = pw_stream_get_node_id(stream_);
        if (id != SPA_ID_INVALID)
            node_ = static_cast<pw_node*>(pw_registry_bind(camera_.registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    }
    if (!node_) return;
    const spa_command command = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
    pw_node_send_command(node_, &command);
}

// PipeWire gives a buffer back only once the readers it went to are done with it, so one held by a
// reader that has gone never comes back while others read on. When every buffer is out, the
// oldest that went with such a reader is sent again (the readers that stay are done with it).
pw_buffer* CameraNode::takeBack(double now) {
    if (readerLeft_ < 0) return nullptr;
    pw_buffer* oldest = nullptr;
    double oldestAt = 0;
    for (const auto& [b, at] : sentAt_)
        if (at >= 0 && at < readerLeft_ && (at < latestBack_ || now - at >= kKeptSeconds) && (!oldest || at < oldestAt)) {
            oldest = b;
            oldestAt = at;
        }
    return oldest;
}

void CameraNode::arrived() {
    raiseOnce();
    if (!streaming_ || !stream_) return;
    const double now = HostClock::nowSeconds();
    const double since = now - lastArrival_;
    // A long silence starts the mean afresh.
    if (lastArrival_ >= 0 && since < 1.0) meanArrival_ = meanArrival_ > 0 ? 0.8 * meanArrival_ + 0.2 * since : since;
    else meanArrival_ = frameDuration_;
    lastArrival_ = now;
    const double wait = arrivalWait(now - lastSent_, meanArrival_, frameDuration_);
    // One from a studio much faster than the client is left out; one that came soon after the
    // last send waits out the gap, later pictures replacing it in the inbox meanwhile.
    if (wait < 0 || holding_) return;
    if (wait > 0) {
        holding_ = true;
        armAt(held_, now + wait);
        return;
    }
    push();
}

void CameraNode::heldDue() {
    holding_ = false;
    if (streaming_ && stream_) push();
}

// While the studio sends, its pictures drive the node; the repeat only fills the silence, on the
// negotiated rate's grid.
void CameraNode::repeatDue() {
    raiseOnce();
    if (!streaming_ || !stream_) return;
    const double now = HostClock::nowSeconds();
    if (!(arrivalsDrive(now - lastArrival_, frameDuration_) && lastArrival_ >= 0) && now >= repeatAt_ - kEarlySeconds)
        push();
    repeatAt_ = nextRepeat(repeatAt_, now, frameDuration_);
    armAt(repeat_, repeatAt_);
}

void CameraNode::push() {
    const double now = HostClock::nowSeconds();
    CameraPicture& picture = *camera_.picture;
    lastSent_ = now;
    // The studio's newest picture was let go once every node had sent it: this node sends it
    // again from its own buffer. One that never had it (a reader just come, a new format) has a
    // copy put back from a node that has it.
    if (picture.sinkLetGo()) {
        if (sentSequence_ == picture.sinkSequence() && sendAgain()) {
            pw_stream_trigger_process(stream_);
            return;
        }
        if (camera_.wantStudioPicture) camera_.wantStudioPicture();
    }
    int width = 1920, height = 1080;
    PixelFormat format = PixelFormat::bgra;
    const auto& formats = *camera_.formats;
    if (activeIndex_ < formats.size()) {
        width = std::max(formats[activeIndex_].size.width, 2);
        height = std::max(formats[activeIndex_].size.height, 2);
        format = formats[activeIndex_].format;
    }
    // The client negotiated its pixel format: a picture in another one would be garbage to it,
    // so a picture that cannot be made in that format is skipped for this period.
    PixelBuffer frame = format == PixelFormat::nv12Video ? picture.nv12Frame(width, height) : picture.frame(width, height);
    if (!frame) {
        logError("push: no source frame " + sizeText(width, height));
        return;
    }
    const bool sent = send(frame);
    if (!sent && lastFilled_) {
        pw_stream_trigger_process(stream_);
        return;  // skipped: the buffer it sent last still holds what it held
    }
    // Only a copy of the studio's own picture stands for it: one scaled or converted would not
    // give readers to come the picture the studio sent.
    sentSequence_ = sent ? picture.lastStudiosOwn() : 0;
    if (sentSequence_ && camera_.sentStudioPicture) camera_.sentStudioPicture();
    pw_stream_trigger_process(stream_);
}

void CameraNode::keepLastPicture() {
    CameraPicture& picture = *camera_.picture;
    if (!lastFilled_ || !sentSequence_ || activeIndex_ >= camera_.formats->size() || !picture.sinkLetGo() ||
        picture.sinkSequence() != sentSequence_)
        return;
    const StreamFormat& f = (*camera_.formats)[activeIndex_];
    const spa_data& d = lastFilled_->buffer->datas[0];
    if (!d.data || d.maxsize < frameBytes(f)) return;
    PixelBuffer copy = PixelBuffer::create(f.size.width, f.size.height, f.format);
    if (!copy) return;
    const std::size_t stride = strideFor(f);
    const auto* from = static_cast<const std::uint8_t*>(d.data);
    const auto planes = packedPlanes(f);
    for (int i = 0; i < 2; ++i)
        if (planes[i].rows)
            copyRows(copy.plane(i).data(), copy.bytesPerRow(i), from + planes[i].offset, stride, planes[i].rowBytes, planes[i].rows);
    picture.keepSink(sentSequence_, std::move(copy));
}

bool CameraNode::sendAgain() {
    if (!lastFilled_ || activeIndex_ >= camera_.formats->size()) return false;
    const StreamFormat& f = (*camera_.formats)[activeIndex_];
    const std::uint32_t bytes = frameBytes(f);
    const spa_data& from = lastFilled_->buffer->datas[0];
    if (!from.data || from.maxsize < bytes) return false;
    pw_buffer* b = nextBuffer(HostClock::nowSeconds());
    if (!b) return true;  // skipped, as a new picture would be
    spa_data& d = b->buffer->datas[0];
    if (!d.data || d.maxsize < bytes) return queueEmpty(b);
    // Readers only read what they hold, so the buffer it went out in still holds it.
    if (b != lastFilled_) std::memcpy(d.data, from.data, bytes);
    queue(b, bytes, strideFor(f));
    return true;
}

// Fills and queues a buffer before the cycle is triggered: a buffer queued from the process
// callback of an already running cycle would wait for the next one.
pw_buffer* CameraNode::nextBuffer(double now) {
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (b) {
        latestBack_ = std::max(latestBack_, sentAt_[b]);
        lastBackAt_ = now;
    } else {
        b = takeBack(now);
    }
    if (!b) {
        // The reader still holds every buffer: this picture is skipped.
        if (!links_.empty() && !stallTold_ && now - lastBackAt_ >= kStalledSeconds) tellStalledReaders();
        return nullptr;
    }
    sentAt_[b] = now;
    return b;
}

bool CameraNode::send(const PixelBuffer& frame) {
    pw_buffer* b = nextBuffer(HostClock::nowSeconds());
    if (!b) return false;
    spa_buffer* buffer = b->buffer;
    spa_data& d = buffer->datas[0];
    const StreamFormat& f = (*camera_.formats)[activeIndex_];
    const bool nv12 = f.format == PixelFormat::nv12Video;
    const std::uint32_t stride = strideFor(f);
    const std::uint32_t bytes = frameBytes(f);
    if (!d.data || d.maxsize < bytes || frame.width() != f.size.width || frame.height() != f.size.height ||
        (frame.format() == PixelFormat::bgra) == nv12)
        return queueEmpty(b);
    auto* out = static_cast<std::uint8_t*>(d.data);
    const auto planes = packedPlanes(f);
    for (int i = 0; i < 2; ++i)
        if (planes[i].rows)
            copyRows(out + planes[i].offset, stride, frame.plane(i).data(), frame.bytesPerRow(i), planes[i].rowBytes, planes[i].rows);
    queue(b, bytes, stride);
    return true;
}

bool CameraNode::queueEmpty(pw_buffer* b) {
    if (lastFilled_ == b) lastFilled_ = nullptr;
    b->buffer->datas[0].chunk->size = 0;
    pw_stream_queue_buffer(stream_, b);
    return false;
}

void CameraNode::queue(pw_buffer* b, std::uint32_t bytes, std::uint32_t stride) {
    spa_buffer* buffer = b->buffer;
    spa_data& d = buffer->datas[0];
    const bool nv12 = (*camera_.formats)[activeIndex_].format == PixelFormat::nv12Video;
    const StreamFormat& f = (*camera_.formats)[activeIndex_];
    lastFilled_ = b;
    d.chunk->offset = 0;
    d.chunk->size = bytes;
    d.chunk->stride = static_cast<std::int32_t>(stride);
    d.chunk->flags = 0;
    if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = HostClock::nowNanos();
        header->flags = 0;
        header->seq = sequence_;
        header->dts_offset = 0;
    }
    ++sequence_;
    pw_stream_queue_buffer(stream_, b);
    ++sentCount_;
    // The first picture after each start, then every 150th.
    if (sentCount_ == 1 || sentCount_ % 150 == 0)
        log("push: sent " + std::to_string(sentCount_) + " frames nv12=" + (nv12 ? "true " : "false ") +
            sizeText(f.size.width, f.size.height));
}

} // namespace korvessa
