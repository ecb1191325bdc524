#include "KorvessaCamera/CameraStream.hpp"

#include "KorvessaCamera/CameraPicture.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/ThreadPriority.hpp"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/node/command.h>
#include <spa/node/io.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace korvessa {

namespace {

constexpr int kRetrySeconds = 2;
// The camera's cycle: its graph runs at this quantum, so a picture waits at most this long for
// the next cycle, and whatever PipeWire lets follow the camera runs on a steady clock.
constexpr const char* kCycleLatency = "512/48000";
constexpr double kCycleSeconds = 512.0 / 48000.0;
// Readers give pictures back in the order they got them, within a few frames: one that went out
// before a reader left and is still out this long, or after a later one came back, went with it.
constexpr double kKeptSeconds = 1.0;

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

} // namespace

std::vector<StreamFormat> CameraStream::makeFormats(FrameBus::Channel channel, FrameBus::Size saved) {
    std::vector<StreamFormat> formats;
    for (const FrameBus::Size& size : FrameBus::sizes(channel, saved)) {
        formats.push_back({size, PixelFormat::bgra});
        formats.push_back({size, PixelFormat::nv12Video});
    }
    return formats;
}

double CameraStream::nextRepeat(double due, double now, double frameDuration) {
    const double frame = frameDuration > 0 ? frameDuration : 1.0 / 30.0;
    // On the grid of the last one, so the pictures keep the rate however the cycles fall; a
    // camera left far behind starts the grid again from now.
    return due + frame < now ? now + frame : due + frame;
}

double CameraStream::arrivalGap(double frameDuration) { return frameDuration > 0 ? 0.5 * frameDuration : 1.0 / 60.0; }

double CameraStream::arrivalWait(double sinceSent, double meanArrival, double frameDuration) {
    const double gap = arrivalGap(frameDuration);
    if (sinceSent >= gap) return 0;
    const double frame = frameDuration > 0 ? frameDuration : 1.0 / 30.0;
    return meanArrival >= 0.75 * frame ? gap - sinceSent : -1;
}

bool CameraStream::arrivalsDrive(double sinceArrival, double frameDuration) {
    return sinceArrival >= 0 && sinceArrival < 1.5 * (frameDuration > 0 ? frameDuration : 1.0 / 30.0);
}

struct CameraStream::Impl {
    CameraStream& owner;
    FrameBus::Channel channel;
    SinkInbox& inbox;
    std::vector<StreamFormat> formats;
    CameraPicture picture;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener {};
    pw_stream* stream = nullptr;
    spa_hook streamListener {};
    // Our own node and the links from it, to see a camera's last reader go.
    pw_registry* registry = nullptr;
    spa_hook registryListener {};
    pw_node* node = nullptr;
    std::set<std::uint32_t> links;
    // Each buffer of the stream and when it last went out (negative while never).
    std::map<pw_buffer*, double> sentAt;
    double readerLeft = -1;     // when a reader last went while others stayed
    double latestBack = -1;     // when the latest sent of the buffers that came back went out
    spa_source* timer = nullptr;    // the camera's cycle
    spa_source* arrival = nullptr;  // signalled by the inbox's writer
    spa_source* retry = nullptr;
    bool reportedUnreachable = false;

    // Touched on the loop thread only.
    std::size_t activeIndex = 0;
    double frameDuration = 1.0 / 30.0;
    bool streaming = false;
    std::uint64_t sentCount = 0;
    std::uint64_t sequence = 0;
    double lastSent = 0;
    double lastArrival = -1;
    double meanArrival = 0;  // mean time between studio pictures, 0 before the first two
    std::optional<double> dueAt;  // when the newest studio picture may go out
    double repeatAt = 0;          // when the last picture goes out again while the studio sends none
    double cycle = kCycleSeconds;
    std::int64_t nextCycle = 0;           // host nanoseconds of the next cycle
    spa_io_position* position = nullptr;  // the graph's clock while connected
    bool raised = false;                  // the loop thread's priority
    CameraStatus status;
    CameraStatus initial;  // before any client: not running, the initial format

    Impl(CameraStream& o, FrameBus::Channel ch, SinkInbox& inbox, std::filesystem::path busFile, FrameBus::Size saved)
        : owner(o), channel(ch), inbox(inbox), formats(makeFormats(ch, saved)), picture(ch, inbox, std::move(busFile)) {
        // The saved size's BGRA entry for the main camera, the first vertical size otherwise.
        const FrameBus::Size wanted = ch == FrameBus::Channel::vertical ? FrameBus::verticalSizes()[0] : saved;
        for (std::size_t i = 0; i < formats.size(); ++i)
            if (formats[i].size == wanted) {
                activeIndex = i;
                break;
            }
        status = initial = statusNow();
    }

    CameraStatus statusNow() const {
        CameraStatus s;
        s.clientsRunning = streaming;
        if (activeIndex < formats.size()) {
            s.width = formats[activeIndex].size.width;
            s.height = formats[activeIndex].size.height;
            s.format = formats[activeIndex].format;
        }
        return s;
    }

    void report() {
        const CameraStatus now = statusNow();
        if (now == status) return;
        status = now;
        if (owner.onStatus) owner.onStatus(now);
    }

    void log(const std::string& text) { SystemLog::info("extension: " + std::string(FrameBus::rawValue(channel)) + " " + text); }
    void logError(const std::string& text) {
        SystemLog::error("extension: " + std::string(FrameBus::rawValue(channel)) + " " + text);
    }

    // ---- Connection -------------------------------------------------------------------------

    void connect();
    void disconnect();
    void scheduleRetry() {
        timespec value {kRetrySeconds, 0}, interval {0, 0};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), retry, &value, &interval, false);
    }

    // ---- Stream events ----------------------------------------------------------------------

    static void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
        auto* impl = static_cast<Impl*>(data);
        if (id != PW_ID_CORE) return;
        impl->logError(std::string("PipeWire connection error: ") + (message ? message : spa_strerror(res)));
        if (res == -EPIPE) impl->scheduleRetry();  // the daemon went away: start over later
    }
    static const pw_core_events* coreEvents() {
        static const pw_core_events events = [] {
            pw_core_events e {};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = onCoreError;
            return e;
        }();
        return &events;
    }
    static const pw_registry_events* registryEvents() {
        static const pw_registry_events events = [] {
            pw_registry_events e {};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
                static_cast<Impl*>(data)->globalAdded(id, type, props);
            };
            e.global_remove = [](void* data, std::uint32_t id) { static_cast<Impl*>(data)->globalRemoved(id); };
            return e;
        }();
        return &events;
    }
    static const pw_stream_events* streamEvents() {
        static const pw_stream_events events = [] {
            pw_stream_events e {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* data, pw_stream_state old, pw_stream_state state, const char* error) {
                static_cast<Impl*>(data)->stateChanged(old, state, error);
            };
            e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
                static_cast<Impl*>(data)->paramChanged(id, param);
            };
            e.add_buffer = [](void* data, pw_buffer* b) { static_cast<Impl*>(data)->sentAt[b] = -1; };
            e.remove_buffer = [](void* data, pw_buffer* b) { static_cast<Impl*>(data)->sentAt.erase(b); };
            e.io_changed = [](void* data, std::uint32_t id, void* area, std::uint32_t size) {
                auto* impl = static_cast<Impl*>(data);
                if (id == SPA_IO_Position) impl->position = size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
            };
            return e;
        }();
        return &events;
    }

    void stateChanged(pw_stream_state old, pw_stream_state state, const char* error);
    void globalAdded(std::uint32_t id, const char* type, const spa_dict* props);
    void globalRemoved(std::uint32_t id);
    void bindNode();
    pw_buffer* takeBack(double now);
    void paramChanged(std::uint32_t id, const spa_pod* param);
    void arrived();
    void tick();
    void push();
    void send(const PixelBuffer& frame);
    void startTimer();
    void armCycle();
    void raisePriority();
    void stopTimer() {
        timespec zero {0, 0};
        if (timer) pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &zero, &zero, false);
    }
    void setRunning(bool running) {
        if (streaming == running) return;
        streaming = running;
        if (running) {
            sentCount = 0;
            repeatAt = 0;
            log("startStream active=" + std::to_string(activeIndex) + " of " + std::to_string(formats.size()));
            startTimer();
        } else {
            stopTimer();
            picture.reset();
            lastArrival = -1;
            dueAt.reset();
        }
        report();
    }
};

void CameraStream::Impl::connect() {
    const std::string name(FrameBus::deviceName(channel));
    core = pw_context_connect(context, nullptr, 0);
    if (!core) {
        if (!reportedUnreachable) logError(std::string("cannot reach PipeWire: ") + std::strerror(errno));
        reportedUnreachable = true;
        scheduleRetry();
        return;
    }
    reportedUnreachable = false;
    pw_core_add_listener(core, &coreListener, coreEvents(), this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (registry) pw_registry_add_listener(registry, &registryListener, registryEvents(), this);

    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CATEGORY, "Capture",
        PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION, name.c_str(), PW_KEY_NODE_NICK, name.c_str(),
        "device.vendor.name", "Quillamer", "device.product.name", name.c_str(), "korvessa.camera.channel",
        std::string(FrameBus::rawValue(channel)).c_str(), "korvessa.camera.device",
        std::string(FrameBus::deviceID(channel)).c_str(), "korvessa.camera.stream",
        std::string(FrameBus::sourceStreamID(channel)).c_str(), nullptr);
    // The session manager makes the highest priority its default camera: the main camera comes
    // before the vertical one, and both after a real camera's usual priority.
    pw_properties_set(props, PW_KEY_PRIORITY_SESSION, channel == FrameBus::Channel::main ? "600" : "500");
    pw_properties_set(props, PW_KEY_NODE_LATENCY, kCycleLatency);
    stream = pw_stream_new(core, name.c_str(), props);
    if (!stream) {
        std::fprintf(stderr, "Korvessa kamerası kurulamadı: %s\n", std::strerror(errno));
        scheduleRetry();
        return;
    }
    pw_stream_add_listener(stream, &streamListener, streamEvents(), this);

    std::vector<std::uint8_t> storage(32768);
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
    std::vector<const spa_pod*> params;
    for (const StreamFormat& f : formats) params.push_back(buildEnumFormat(&b, f));
    const int result = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                         static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                                         params.data(), static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        std::fprintf(stderr, "Korvessa kamerası kurulamadı: %s\n", spa_strerror(result));
        scheduleRetry();
        return;
    }
    log("published as \"" + name + "\" with " + std::to_string(formats.size()) + " formats");
}

void CameraStream::Impl::disconnect() {
    setRunning(false);
    position = nullptr;
    links.clear();
    sentAt.clear();
    readerLeft = latestBack = -1;
    if (node) {
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
        node = nullptr;
    }
    if (registry) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        registry = nullptr;
    }
    if (stream) {
        spa_hook_remove(&streamListener);
        pw_stream_destroy(stream);
        stream = nullptr;
    }
    if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
        core = nullptr;
    }
}

void CameraStream::Impl::stateChanged(pw_stream_state, pw_stream_state state, const char* error) {
    if (state == PW_STREAM_STATE_ERROR) logError(std::string("stream error: ") + (error ? error : "unknown"));
    setRunning(state == PW_STREAM_STATE_STREAMING);
}

// Bound once links to the node exist: the registry knows the node by then.
void CameraStream::Impl::bindNode() {
    if (node || !registry || !stream) return;
    const std::uint32_t id = pw_stream_get_node_id(stream);
    if (id == SPA_ID_INVALID) return;
    node = static_cast<pw_node*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
}

void CameraStream::Impl::globalAdded(std::uint32_t id, const char* type, const spa_dict* props) {
    if (!stream || !props || std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) return;
    const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
    const std::uint32_t own = pw_stream_get_node_id(stream);
    if (output && own != SPA_ID_INVALID && std::strtoul(output, nullptr, 10) == own) links.insert(id);
}

// A reader that goes while it holds buffers (killed, or slow to give them back) never returns
// them, and PipeWire hands the buffers left to the next reader for as long as the node keeps its
// format: a few such readers leave none, and the camera sends nothing to anyone. Suspending the
// node once its last reader is gone (as the session manager does after a while) makes the next
// reader start with fresh buffers; while others stay, the camera takes such buffers back itself
// (takeBack).
void CameraStream::Impl::globalRemoved(std::uint32_t id) {
    if (links.erase(id) == 0) return;
    if (!links.empty()) {
        readerLeft = HostClock::nowSeconds();
        return;
    }
    readerLeft = latestBack = -1;
    bindNode();
    if (!node) return;
    const spa_command suspend = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
    pw_node_send_command(node, &suspend);
}

// PipeWire gives a buffer back only once the readers it went to are done with it, so one held by a
// reader that has gone never comes back while others read on. When every buffer is out, the
// oldest that went with such a reader is sent again (the readers that stay are done with it).
pw_buffer* CameraStream::Impl::takeBack(double now) {
    if (readerLeft < 0) return nullptr;
    pw_buffer* oldest = nullptr;
    double oldestAt = 0;
    for (const auto& [b, at] : sentAt)
        if (at >= 0 && at < readerLeft && (at < latestBack || now - at >= kKeptSeconds) && (!oldest || at < oldestAt)) {
            oldest = b;
            oldestAt = at;
        }
    return oldest;
}

void CameraStream::Impl::paramChanged(std::uint32_t id, const spa_pod* param) {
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
    std::size_t index = formats.size();
    for (std::size_t i = 0; i < formats.size(); ++i)
        if (formats[i] == wanted) index = i;
    if (index == formats.size()) {
        logError("client asked for a format not offered: " + sizeText(wanted.size.width, wanted.size.height));
        return;
    }
    activeIndex = index;
    frameDuration = info.framerate.num > 0 ? static_cast<double>(info.framerate.denom) / info.framerate.num : 0.0;
    report();

    const StreamFormat& f = formats[index];
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(frameBytes(f))),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(strideFor(f))), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    pw_stream_update_params(stream, params, 2);
}

void CameraStream::Impl::startTimer() {
    nextCycle = HostClock::nowNanos();
    armCycle();
}

// The next cycle at its place on the camera's clock, at once when that has passed: a cycle
// that came late is followed at once by the one it held up, so whatever follows the camera
// loses no time. After a long stall the clock starts again from now.
void CameraStream::Impl::armCycle() {
    const std::int64_t now = HostClock::nowNanos();
    if (nextCycle < now - 100'000'000) nextCycle = now;
    timespec value {static_cast<time_t>(nextCycle / 1'000'000'000), static_cast<long>(nextCycle % 1'000'000'000)};
    timespec never {0, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &value, &never, true);
}

// The camera's clock must not wait for anyone: on a busy machine a loop thread at the
// ordinary priority gets its turn late, and every picture with it.
void CameraStream::Impl::raisePriority() {
    if (raised) return;
    raised = true;
    raiseThreadPriority();
}

void CameraStream::Impl::arrived() {
    if (!streaming || !stream) return;
    const double now = HostClock::nowSeconds();
    const double since = now - lastArrival;
    // A long silence starts the mean afresh.
    if (lastArrival >= 0 && since < 1.0) meanArrival = meanArrival > 0 ? 0.8 * meanArrival + 0.2 * since : since;
    else meanArrival = frameDuration;
    lastArrival = now;
    // Later pictures before then replace this one in the inbox; the newest goes out at the
    // first cycle from then on. One from a studio much faster than the client is left out.
    const double wait = arrivalWait(now - lastSent, meanArrival, frameDuration);
    if (wait >= 0 && !dueAt) dueAt = now + wait;
}

// One cycle of the camera's graph. It runs on the camera's own clock whether or not a picture
// goes out and whatever its clients do with theirs: a slow client only misses pictures, and
// nothing that follows the camera waits for one.
void CameraStream::Impl::tick() {
    raisePriority();
    if (!streaming || !stream) return;
    // The graph's quantum may differ from the one asked for (a follower asks for less, the
    // session for more): the cycle follows it.
    if (position && position->clock.rate.denom > 0 && position->clock.duration > 0) {
        const double wanted = static_cast<double>(position->clock.duration) * position->clock.rate.num / position->clock.rate.denom;
        if (wanted > 0.0005 && wanted < 0.2) cycle = wanted;
    }
    nextCycle += static_cast<std::int64_t>(cycle * 1e9);
    armCycle();
    const double now = HostClock::nowSeconds();
    // While the studio sends, its pictures drive the camera; the repeat only fills the silence.
    constexpr double early = 0.0005;
    if (dueAt && now >= *dueAt - early) {
        dueAt.reset();
        push();
        repeatAt = now + (frameDuration > 0 ? frameDuration : 1.0 / 30.0);
    } else if (!(arrivalsDrive(now - lastArrival, frameDuration) && lastArrival >= 0) && now >= repeatAt - early) {
        push();
        repeatAt = nextRepeat(repeatAt, now, frameDuration);
    }
    pw_stream_trigger_process(stream);
}

void CameraStream::Impl::push() {
    if (!streaming || !stream) return;
    lastSent = HostClock::nowSeconds();
    int width = 1920, height = 1080;
    PixelFormat format = PixelFormat::bgra;
    if (activeIndex < formats.size()) {
        width = std::max(formats[activeIndex].size.width, 2);
        height = std::max(formats[activeIndex].size.height, 2);
        format = formats[activeIndex].format;
    }
    // The client negotiated its pixel format: a picture in another one would be garbage to it,
    // so a picture that cannot be made in that format is skipped for this period.
    PixelBuffer frame = format == PixelFormat::nv12Video ? picture.nv12Frame(width, height) : picture.frame(width, height);
    if (!frame) {
        logError("push: no source frame " + sizeText(width, height));
        return;
    }
    send(frame);
}

// Fills and queues a buffer before the cycle is triggered: a buffer queued from the process
// callback of an already running cycle would wait for the next one.
void CameraStream::Impl::send(const PixelBuffer& frame) {
    const double now = HostClock::nowSeconds();
    pw_buffer* b = pw_stream_dequeue_buffer(stream);
    if (b) latestBack = std::max(latestBack, sentAt[b]);
    else b = takeBack(now);
    if (!b) return;  // the readers still hold every buffer: this picture is skipped
    sentAt[b] = now;
    spa_buffer* buffer = b->buffer;
    spa_data& d = buffer->datas[0];
    const StreamFormat& f = formats[activeIndex];
    const bool nv12 = f.format == PixelFormat::nv12Video;
    const std::uint32_t stride = strideFor(f);
    const std::uint32_t bytes = frameBytes(f);
    if (!d.data || d.maxsize < bytes || frame.width() != f.size.width || frame.height() != f.size.height ||
        (frame.format() == PixelFormat::bgra) == nv12) {
        d.chunk->size = 0;
        pw_stream_queue_buffer(stream, b);
        return;
    }
    auto* out = static_cast<std::uint8_t*>(d.data);
    const int height = f.size.height;
    if (nv12) {
        copyRows(out, stride, frame.plane(0).data(), frame.bytesPerRow(0), static_cast<std::size_t>(f.size.width), height);
        copyRows(out + std::size_t {stride} * height, stride, frame.plane(1).data(), frame.bytesPerRow(1),
                 static_cast<std::size_t>(f.size.width), (height + 1) / 2);
    } else {
        copyRows(out, stride, frame.plane(0).data(), frame.bytesPerRow(0), static_cast<std::size_t>(f.size.width) * 4,
                 height);
    }
    d.chunk->offset = 0;
    d.chunk->size = bytes;
    d.chunk->stride = static_cast<std::int32_t>(stride);
    d.chunk->flags = 0;
    if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = HostClock::nowNanos();
        header->flags = 0;
        header->seq = sequence;
        header->dts_offset = 0;
    }
    ++sequence;
    pw_stream_queue_buffer(stream, b);
    ++sentCount;
    // The first picture after each start, then every 150th.
    if (sentCount == 1 || sentCount % 150 == 0)
        log("push: sent " + std::to_string(sentCount) + " frames nv12=" + (nv12 ? "true " : "false ") +
            sizeText(f.size.width, f.size.height));
}

// ---- CameraStream --------------------------------------------------------------------------

CameraStream::CameraStream(FrameBus::Channel channel, SinkInbox& inbox, std::filesystem::path busFile,
                           FrameBus::Size saved)
    : impl_(std::make_unique<Impl>(*this, channel, inbox, std::move(busFile), saved)) {}

CameraStream::~CameraStream() { stop(); }

const std::vector<StreamFormat>& CameraStream::formats() const { return impl_->formats; }

CameraStatus CameraStream::initialStatus() const { return impl_->initial; }

Expected<void> CameraStream::start() {
    Impl& d = *impl_;
    if (d.loop) return {};
    d.loop = pw_thread_loop_new("korvessa.camera.extension", nullptr);
    if (!d.loop) return Error {"cameraService.pipewire", "cannot make a PipeWire thread loop"};
    pw_loop* loop = pw_thread_loop_get_loop(d.loop);
    d.context = pw_context_new(loop, pw_properties_new(PW_KEY_APP_NAME, std::string(FrameBus::deviceName(d.channel)).c_str(),
                                                       PW_KEY_CONFIG_NAME, "client.conf", nullptr),
                               0);
    if (!d.context) {
        pw_thread_loop_destroy(d.loop);
        d.loop = nullptr;
        return Error {"cameraService.pipewire", "cannot make a PipeWire context"};
    }
    d.timer = pw_loop_add_timer(loop, [](void* data, std::uint64_t) { static_cast<Impl*>(data)->tick(); }, &d);
    d.arrival = pw_loop_add_event(loop, [](void* data, std::uint64_t) { static_cast<Impl*>(data)->arrived(); }, &d);
    d.retry = pw_loop_add_timer(
        loop,
        [](void* data, std::uint64_t) {
            auto* impl = static_cast<Impl*>(data);
            impl->disconnect();
            impl->connect();
        },
        &d);
    if (pw_thread_loop_start(d.loop) < 0) {
        pw_context_destroy(d.context);
        pw_thread_loop_destroy(d.loop);
        d.context = nullptr;
        d.loop = nullptr;
        return Error {"cameraService.pipewire", "cannot start the PipeWire thread"};
    }
    pw_thread_loop_lock(d.loop);
    d.connect();
    pw_thread_loop_unlock(d.loop);
    d.inbox.setListener([loop, arrival = d.arrival] { pw_loop_signal_event(loop, arrival); });
    return {};
}

void CameraStream::stop() {
    Impl& d = *impl_;
    if (!d.loop) return;
    d.inbox.setListener({});
    pw_thread_loop_lock(d.loop);
    d.disconnect();
    pw_loop* loop = pw_thread_loop_get_loop(d.loop);
    pw_loop_destroy_source(loop, d.timer);
    pw_loop_destroy_source(loop, d.arrival);
    pw_loop_destroy_source(loop, d.retry);
    d.timer = d.arrival = d.retry = nullptr;
    pw_thread_loop_unlock(d.loop);
    pw_thread_loop_stop(d.loop);
    pw_context_destroy(d.context);
    pw_thread_loop_destroy(d.loop);
    d.context = nullptr;
    d.loop = nullptr;
}

} // namespace korvessa
