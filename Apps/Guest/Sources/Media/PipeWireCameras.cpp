/*
 * Finds the studio's virtual cameras among PipeWire's video nodes, lists them as capture devices
 * and delivers NV12 frames from one of them. A single connection with its own loop thread is
 * shared by the backend and its sessions through shared_ptr; registry and node callbacks fill its
 * camera map on that thread, and other threads take the loop lock before they touch the map or a
 * stream. Listing waits for round trips to the daemon, because ids and formats arrive only as
 * later replies. A session must be configured before it is started; the stream then negotiates a
 * size, and each buffer is copied, scaled if needed and handed to the sample handler on the loop
 * thread.
 */
#include "Media/PipeWireCameras.hpp"

#include "KorvessaCamera/FrameBus.hpp"
#include "Platform/Expected.hpp"
#include "Platform/FFmpegPieces.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace korvessa {

struct CameraConnection;

namespace {

// A bound video node, kept from its registry announcement to its removal. It counts as a studio
// camera once `device` is filled in; until then it may be someone else's video source.
struct CameraNode {
    // Not owning: the connection owns the node through its map and so outlives it.
    CameraConnection* owner = nullptr;
    std::uint32_t id = 0;
    std::string nodeName, description, device;
    pw_proxy* proxy = nullptr;
    // PipeWire links this hook into the proxy's listener list, so the node must stay at one
    // address and the hook must be removed before the node is freed.
    spa_hook listener {};
    // Grows by one onParam call per EnumFormat reply, so it may be incomplete until a round trip
    // after the request has ended.
    std::vector<CaptureFormat> formats;
    std::uint32_t paramsSeq = 0;
};

// Zero marks a pixel format the guest has no subtype for, and addFormats skips it. BGRx shares
// BGRA's subtype because the layout is the same and only the fourth byte goes unused.
std::uint32_t subtypeOf(std::uint32_t videoFormat) {
    switch (videoFormat) {
    case SPA_VIDEO_FORMAT_NV12: return MediaSubtype::nv12Video;
    case SPA_VIDEO_FORMAT_BGRA:
    case SPA_VIDEO_FORMAT_BGRx: return MediaSubtype::bgra;
    default: return 0;
    }
}

// The values a property of an EnumFormat object offers: a fixed value, or the alternatives of
// an enum choice (its first value is only the default).
template <class T>
std::vector<T> offered(const spa_pod* pod) {
    std::uint32_t count = 0, choice = 0;
    const spa_pod* values = spa_pod_get_values(pod, &count, &choice);
    std::vector<T> out;
    // The size checked is that of a single value, so a property of a smaller type than T is
    // refused instead of being read past its end.
    if (!values || count == 0 || SPA_POD_BODY_SIZE(values) < sizeof(T)) return out;
    const T* items = static_cast<const T*>(SPA_POD_BODY_CONST(values));
    if (choice == SPA_CHOICE_None) {
        out.push_back(items[0]);
    } else if (choice == SPA_CHOICE_Enum) {
        // Starts at 1 to pass over the default, which is repeated among the alternatives: {30, 30,
        // 60} yields 30 and 60. A choice that holds nothing but its default still yields that one
        // value.
        for (std::uint32_t i = 1; i < count; ++i) out.push_back(items[i]);
        if (out.empty()) out.push_back(items[0]);
    } else if (choice == SPA_CHOICE_Range && count >= 3) {
        // A range is laid out as default, minimum, maximum; just its two ends are kept, not the
        // values between them.
        out.push_back(items[1]);
        out.push_back(items[2]);
    }
    return out;
}

// Appends one format for each pair of known pixel format and size, each with all the rates: one
// pixel format with three sizes gives three entries. A param without a pixel format or a size adds
// nothing.
void addFormats(const spa_pod* param, std::vector<CaptureFormat>& into) {
    if (!param || !spa_pod_is_object(param)) return;
    const spa_pod_object* object = reinterpret_cast<const spa_pod_object*>(param);
    std::vector<std::uint32_t> pixelFormats;
    std::vector<spa_rectangle> sizes;
    std::vector<spa_fraction> rates;
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        if (prop->key == SPA_FORMAT_VIDEO_format) pixelFormats = offered<std::uint32_t>(&prop->value);
        if (prop->key == SPA_FORMAT_VIDEO_size) sizes = offered<spa_rectangle>(&prop->value);
        if (prop->key == SPA_FORMAT_VIDEO_framerate) rates = offered<spa_fraction>(&prop->value);
    }
    for (std::uint32_t pf : pixelFormats) {
        const std::uint32_t subtype = subtypeOf(pf);
        if (!subtype) continue;
        for (const spa_rectangle& size : sizes) {
            CaptureFormat format;
            format.width = static_cast<int>(size.width);
            format.height = static_cast<int>(size.height);
            format.mediaSubtype = subtype;
            // A rate is frames over seconds and is passed on swapped, as a duration: 30/1 becomes
            // fixed(1, 30). Rates with a zero on either side are skipped.
            for (const spa_fraction& rate : rates)
                if (rate.num > 0 && rate.denom > 0)
                    format.frameRateRanges.push_back(FrameRateRange::fixed(rate.denom, static_cast<std::int32_t>(rate.num)));
            into.push_back(std::move(format));
        }
    }
}

bool isLandscapeCamera(const std::string& device) { return device == FrameBus::deviceID(FrameBus::Channel::main); }

// What the guest may take of a studio camera: the studio's own program and what it can be
// scaled down to, never more than the program is. The camera service offers every preset at
// every rate, and the studio takes a client's pick of the landscape camera as its new output
// size; the guest must leave the program as the studio set it.
std::vector<CaptureFormat> fittingTheProgram(const std::vector<CaptureFormat>& offered, const std::string& device) {
    const FrameBus::Size program = FrameBus::savedSize();
    const double rate = FrameBus::savedFPS();
    const bool landscape = isLandscapeCamera(device);
    // The max with 1 keeps a height of zero from dividing by zero.
    const double shape = double(program.width) / std::max(program.height, 1);
    std::vector<CaptureFormat> fitting;
    for (const CaptureFormat& format : offered) {
        // With a 1280x720 program (shape 1.778), 1920x1080 is too large and 640x480 (1.333) has
        // the wrong shape, while 854x480 (1.779) passes: the 0.01 leaves room for sizes rounded to
        // whole pixels. Other cameras are limited by rate alone.
        if (landscape && (format.width > program.width || format.height > program.height ||
                          std::abs(double(format.width) / std::max(format.height, 1) - shape) > 0.01))
            continue;
        CaptureFormat kept = format;
        // The half frame of slack lets a 30 fps mode through for a 29.97 fps program, while 60 is
        // still removed.
        std::erase_if(kept.frameRateRanges, [&](const FrameRateRange& r) { return r.maxFrameRate > rate + 0.5; });
        if (kept.frameRateRanges.empty()) continue;
        fitting.push_back(std::move(kept));
    }
    // When nothing fits, the full offer is returned, since configure accepts listed formats only
    // and an empty list would leave the camera unusable.
    return fitting.empty() ? offered : fitting;
}

} // namespace

// One connection on its own thread loop, shared by the backend and its sessions.
struct CameraConnection {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener {}, registryListener {};
    std::map<std::uint32_t, std::unique_ptr<CameraNode>> cameras;  // loop thread, or under the loop lock
    // Number of the latest sync request; onDone compares replies with it, so a late answer to an
    // earlier request doesn't end the current wait.
    int pendingSeq = -1;
    bool synced = false;
    // Separate from the loop lock, so watchers can be added and removed without waiting for the
    // loop thread.
    std::mutex watchersLock;
    std::map<std::uint64_t, std::function<void()>> watchers;
    std::uint64_t nextWatcher = 1;

    ~CameraConnection() {
        // The loop is stopped first, without its lock, because stopping waits for the thread to
        // end. After that no callback can run and the rest needs no locking. For the same reason
        // the last reference must not be dropped on the loop thread.
        if (loop) pw_thread_loop_stop(loop);
        for (auto& [id, node] : cameras) {
            // Hooks go before their proxies, and the node and registry proxies before the core,
            // since disconnecting the core destroys the proxies still attached to it.
            spa_hook_remove(&node->listener);
            pw_proxy_destroy(node->proxy);
        }
        cameras.clear();
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }

    // Runs on the loop thread. A watcher that called devices() from here would wait for replies
    // this same thread has to read, so it should pass the work to another thread.
    void changed() {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard guard(watchersLock);
            // The calls are copied so that they run without the lock; a watcher may then add or
            // drop watchers. One removed at that moment can still be called a last time.
            for (auto& [key, call] : watchers) calls.push_back(call);
        }
        for (auto& call : calls) call();
    }

    static void onParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
        if (id == SPA_PARAM_EnumFormat) addFormats(param, static_cast<CameraNode*>(data)->formats);
    }

    // The device id is a property of the node itself: the registry hands out only a few keys.
    static void onInfo(void* data, const pw_node_info* info) {
        auto* node = static_cast<CameraNode*>(data);
        // The properties are read only when the change mask says they are part of this update;
        // other updates concern things not used here.
        if (!info || !info->props || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) return;
        const char* device = spa_dict_lookup(info->props, PipeWireCameras::deviceKey);
        const char* description = spa_dict_lookup(info->props, PW_KEY_NODE_DESCRIPTION);
        // Only the step from no device id to having one announces a camera and asks for its
        // formats; later property updates just refresh the texts.
        const bool was = !node->device.empty();
        node->device = device ? device : "";
        if (description) node->description = description;
        if (!was && !node->device.empty()) {
            // Cleared before asking, because the replies are appended and would otherwise pile up
            // on older ones.
            node->formats.clear();
            // Just sends the request. The replies reach onParam later, so watchers told on the
            // next line may hear of the camera before its formats are there; devices() makes up
            // for this with its round trips.
            pw_node_enum_params(reinterpret_cast<pw_node*>(node->proxy), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
            node->owner->changed();
        }
    }

    // Every "Video/Source" node is bound, not just the studio's, because the announcement may lack
    // the device id. onInfo sees the full properties once the node is bound, and devices() leaves
    // out nodes that have no id.
    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                         const spa_dict* props) {
        auto* self = static_cast<CameraConnection*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (!mediaClass || std::strcmp(mediaClass, "Video/Source") != 0) return;
        auto node = std::make_unique<CameraNode>();
        node->id = id;
        node->owner = self;
        const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
        node->nodeName = name ? name : "";
        node->description = description ? description : node->nodeName;
        node->proxy = static_cast<pw_proxy*>(pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (!node->proxy) return;
        // Static because PipeWire keeps a pointer to the event table and does not copy it; the
        // table has to outlive each listener.
        static const pw_node_events events = [] {
            pw_node_events e {};
            e.version = PW_VERSION_NODE_EVENTS;
            e.param = onParam;
            e.info = onInfo;
            return e;
        }();
        pw_node_add_listener(reinterpret_cast<pw_node*>(node->proxy), &node->listener, &events, node.get());
        // The listener already holds the node's raw address. Moving the unique_ptr into the map
        // leaves the node itself where it is, so that address stays valid.
        self->cameras[id] = std::move(node);
    }

    static void onGlobalRemove(void* data, std::uint32_t id) {
        auto* self = static_cast<CameraConnection*>(data);
        auto it = self->cameras.find(id);
        if (it == self->cameras.end()) return;
        // Read before the node is erased; the removal of a video source that never was a studio
        // camera is not reported.
        const bool wasCamera = !it->second->device.empty();
        spa_hook_remove(&it->second->listener);
        pw_proxy_destroy(it->second->proxy);
        self->cameras.erase(it);
        if (wasCamera) self->changed();
    }

    static void onDone(void* data, std::uint32_t id, int seq) {
        auto* self = static_cast<CameraConnection*>(data);
        if (id == PW_ID_CORE && seq == self->pendingSeq) {
            self->synced = true;
            // Wakes the thread in roundTripLocked; false means the loop thread does not wait for
            // it to take notice.
            pw_thread_loop_signal(self->loop, false);
        }
    }

    // Waits (loop locked) until the daemon has answered everything asked so far.
    bool roundTripLocked() {
        // Cleared before the request goes out. The reply cannot slip in between, since the caller
        // holds the loop lock until the wait below releases it.
        synced = false;
        pendingSeq = pw_core_sync(core, PW_ID_CORE, 0);
        // Each wait lets go of the lock so the loop thread can read the replies, and takes it
        // again on return. The flag is checked after every wake-up, as a signal or a timeout alone
        // proves nothing. A silent daemon ends this after fifty waits of at most a second, with
        // false.
        for (int i = 0; i < 50 && !synced; ++i) pw_thread_loop_timed_wait(loop, 1);
        return synced;
    }
};

namespace {

// One capture stream from one camera. Control calls come from the caller's thread and take the
// loop lock; the static callbacks run on the loop thread with the session as their data, so the
// session must not go away while the stream exists.
class PipeWireCameraSession final : public CameraSession {
public:
    PipeWireCameraSession(std::shared_ptr<CameraConnection> connection, CaptureDeviceInfo device)
        : connection_(std::move(connection)), device_(std::move(device)) {}
    // Stopping here removes the listener before the members the callbacks use are destroyed, and
    // while connection_ still keeps the loop alive.
    ~PipeWireCameraSession() override { stop(); }

    Expected<void> configure(const CaptureFormat& format, std::optional<MediaTime> frameDuration, PixelFormat output,
                             bool mirrored) override {
        if (output != PixelFormat::nv12Video || mirrored || format.mediaSubtype != MediaSubtype::nv12Video)
            return Error {"camera.formatRefused", "the studio camera delivers unmirrored NV12 only"};
        // Compared with the list taken when the camera was opened, which is already fitted to the
        // program; a format that appeared since then is refused.
        if (std::find(device_.formats.begin(), device_.formats.end(), format) == device_.formats.end())
            return Error {"camera.formatRefused", "format not offered"};
        format_ = format;
        // A duration becomes a whole rate: 1001/30000 s gives 29.97, rounded to 30. A missing or
        // zero duration also means 30.
        rate_ = frameDuration && frameDuration->seconds() > 0 ? static_cast<int>(std::lround(1.0 / frameDuration->seconds()))
                                                              : 30;
        // Size and rate are fixed when the stream connects, so a running session is restarted with
        // its own handlers. A failure of that restart is returned to the caller and leaves the
        // session stopped.
        if (isRunning()) {
            auto sample = onSample_;
            auto stopped = onStopped_;
            stop();
            return start(sample, stopped);
        }
        return {};
    }

    // Returns once the connection has been requested, before the first frame. Later trouble is
    // told through `onStopped`.
    Expected<void> start(SampleHandler onSample, StopHandler onStopped) override {
        stop();
        if (format_.width <= 0) return Error {"camera.notConfigured", "not configured"};
        // Both handlers are in place before the stream exists, so its first callback already finds
        // them.
        onSample_ = std::move(onSample);
        onStopped_ = std::move(onStopped);
        pw_thread_loop_lock(connection_->loop);
        // The stream takes ownership of the properties, so they are not freed here. The target is
        // named by node name, held in devicePath, and the no-reconnect key asks that the stream
        // not be moved to another camera when this one disappears.
        pw_properties* props =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                              PW_KEY_TARGET_OBJECT, device_.devicePath.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true",
                              PW_KEY_NODE_NAME, "korvessa.guest.camera", PW_KEY_APP_NAME, "Korvessa", nullptr);
        stream_ = pw_stream_new(connection_->core, "Korvessa Guest Camera", props);
        if (!stream_) {
            pw_thread_loop_unlock(connection_->loop);
            return Error {"camera.startFailed", "no stream"};
        }
        static const pw_stream_events events = [] {
            pw_stream_events e {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = onProcess;
            e.state_changed = onState;
            e.param_changed = onParamChanged;
            return e;
        }();
        pw_stream_add_listener(stream_, &listener_, &events, this);
        std::uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        // The landscape camera is read at the program's own size (any other size would become the
        // studio's output) and scaled here to the format asked for.
        const FrameBus::Size program = FrameBus::savedSize();
        const bool whole = isLandscapeCamera(device_.uniqueID);
        // With a 1920x1080 program and 1280x720 asked for, the landscape camera is still opened at
        // 1920x1080 and deliver() scales down. Other cameras are opened at the format's own size.
        spa_rectangle size {static_cast<std::uint32_t>(whole ? program.width : format_.width),
                            static_cast<std::uint32_t>(whole ? program.height : format_.height)};
        spa_fraction rate {static_cast<std::uint32_t>(rate_), 1};
        // One fixed format without choices: the camera either delivers exactly this or the stream
        // fails to negotiate.
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(SPA_VIDEO_FORMAT_NV12), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_Fraction(&rate)));
        // No node id is given because the target property already names the camera. Mapped buffers
        // let deliver() read shared memory through a plain pointer.
        const int result = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                                             static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                             params, 1);
        // Unlocked before the result is looked at, because the stop() on the failure path takes
        // the lock itself.
        pw_thread_loop_unlock(connection_->loop);
        if (result < 0) {
            stop();
            return Error {"camera.startFailed", std::string("stream connect: ") + spa_strerror(result)};
        }
        running_ = true;
        return {};
    }

    // Does nothing without a stream, so it may be called repeatedly. Afterwards no handler is
    // called until the next start.
    void stop() override {
        if (!stream_) return;
        pw_thread_loop_lock(connection_->loop);
        // The listener goes first, so the state change caused by destroying the stream is not
        // reported to onStopped_ as a lost camera.
        spa_hook_remove(&listener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
        pw_thread_loop_unlock(connection_->loop);
        running_ = false;
        // Freed without the lock: the stream is gone, and with it the callbacks that used the
        // pools.
        pool_.reset();
        scaledPool_.reset();
    }

    bool isRunning() const override { return running_.load(); }
    std::vector<PixelFormat> availableOutputFormats() const override { return {PixelFormat::nv12Video}; }

private:
    static void onState(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
        auto* self = static_cast<PipeWireCameraSession*>(data);
        // Falling back to unconnected counts as a loss only from another state, so a stream that
        // was not connected yet is not taken for a lost one.
        const bool lost = state == PW_STREAM_STATE_ERROR ||
                          (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED);
        // The exchange lets a single caller through: an error followed by a disconnect reports
        // once. The stream object stays until the next stop() or start() destroys it.
        if (lost && self->running_.exchange(false) && self->onStopped_)
            self->onStopped_(error ? error : "the camera went away");
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PipeWireCameraSession*>(data);
        // A null param means the format was withdrawn; the last size is then kept.
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info_raw info {};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        // The negotiated size, which deliver() uses to read the buffers; it may differ from the
        // size in format_.
        self->width_ = static_cast<int>(info.size.width);
        self->height_ = static_cast<int>(info.size.height);
        std::uint8_t storage[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[1];
        // Only memory the processor can read directly is accepted, shared memory files and plain
        // pointers, because deliver() copies with memcpy.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        pw_stream_update_params(self->stream_, params, 1);
    }

    static void onProcess(void* data) {
        auto* self = static_cast<PipeWireCameraSession*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream_);
        // Null when no filled buffer is waiting.
        if (!b) return;
        self->deliver(b->buffer);
        // Given back whether or not deliver() used the frame, since a buffer that is kept would be
        // missing from the stream's small set. deliver() must therefore hold no pointer into it
        // afterwards.
        pw_stream_queue_buffer(self->stream_, b);
    }

    // Copies one buffer into a picture of our own, scales it if its size is not the one
    // configured, and passes it on. A frame that cannot be used is dropped without an error.
    void deliver(spa_buffer* buffer) {
        const int w = width_, h = height_;
        if (w <= 0 || h <= 0 || buffer->n_datas < 1 || !buffer->datas[0].data || !onSample_) return;
        const spa_data& d = buffer->datas[0];
        // A chunk that gives no positive stride is taken as tightly packed, one byte per pixel of
        // luma.
        const std::size_t stride = d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride) : static_cast<std::size_t>(w);
        const std::size_t offset = d.chunk->offset % std::max<std::uint32_t>(d.maxsize, 1);
        // A full-size luma plane plus a half-height chroma plane of the same stride: 1920 x 1080 x
        // 3 / 2 = 3,110,400 bytes. A buffer too small for that is dropped before anything is read.
        const std::size_t need = stride * static_cast<std::size_t>(h) * 3 / 2;
        if (offset + need > d.maxsize) return;
        const auto* src = static_cast<const std::uint8_t*>(d.data) + offset;
        // Built on the first frame and again whenever the negotiated size changes.
        if (!pool_ || pool_->width() != w || pool_->height() != h)
            pool_ = std::make_unique<PixelBufferPool>(w, h, PixelFormat::nv12Video);
        PixelBuffer picture = pool_->get();
        if (!picture) return;
        auto y = picture.plane(0), uv = picture.plane(1);
        // Copied row by row because the source stride and the picture's own row length may differ;
        // only the w visible bytes are taken.
        for (int r = 0; r < h; ++r)
            std::memcpy(y.data() + picture.bytesPerRow(0) * r, src + stride * r, static_cast<std::size_t>(w));
        const std::uint8_t* chroma = src + stride * static_cast<std::size_t>(h);
        // Half as many rows, yet still w bytes each, because every two pixels share an interleaved
        // pair of U and V.
        for (int r = 0; r < h / 2; ++r)
            std::memcpy(uv.data() + picture.bytesPerRow(1) * r, chroma + stride * r, static_cast<std::size_t>(w));
        const int wantW = format_.width, wantH = format_.height;
        if ((w != wantW || h != wantH) && wantW > 0 && wantH > 0) {
            if (!scaledPool_ || scaledPool_->width() != wantW || scaledPool_->height() != wantH)
                scaledPool_ = std::make_unique<PixelBufferPool>(wantW, wantH, PixelFormat::nv12Video);
            PixelBuffer scaled = scaledPool_->get();
            if (!scaled || !scaler_.scale(picture.avFrame(), 0, scaled.avFrame(), 0)) return;
            picture = std::move(scaled);
        }
        // The time is the host clock's when the picture is ready, not a time carried by the
        // buffer.
        const MediaTime now = MediaTime::hostNow();
        picture.setPresentationTime(now);
        // Called on the loop thread; a slow handler holds up every stream and reply of this
        // connection.
        onSample_(CameraSample {std::move(picture), now});
    }

    std::shared_ptr<CameraConnection> connection_;
    CaptureDeviceInfo device_;
    CaptureFormat format_;
    int rate_ = 30;
    // Null means stopped; changed under the loop lock.
    pw_stream* stream_ = nullptr;
    spa_hook listener_ {};
    SampleHandler onSample_;
    StopHandler onStopped_;
    // Atomic because onState clears it on the loop thread while other threads ask isRunning().
    std::atomic<bool> running_ {false};
    int width_ = 0, height_ = 0;  // loop thread
    std::unique_ptr<PixelBufferPool> pool_, scaledPool_;
    ffmpeg::Bt709Scaler scaler_;  // loop thread
};

class PipeWireCameraBackend final : public CameraBackend {
public:
    explicit PipeWireCameraBackend(std::shared_ptr<CameraConnection> connection) : connection_(std::move(connection)) {}

    // Blocks until the round trips are done, so it belongs on neither the loop thread nor one that
    // must stay responsive. When a trip times out, the list holds what is known so far.
    std::vector<CaptureDeviceInfo> devices() override {
        std::vector<CaptureDeviceInfo> list;
        pw_thread_loop_lock(connection_->loop);
        // Three times: the nodes, their properties, then the formats they were asked for.
        for (int i = 0; i < 3; ++i) connection_->roundTripLocked();
        for (const auto& [id, node] : connection_->cameras) {
            if (node->device.empty()) continue;
            CaptureDeviceInfo info;
            // The device id identifies the camera to the rest of the guest, while the node name
            // goes into devicePath as the address a session connects to.
            info.uniqueID = node->device;
            info.name = node->description;
            info.devicePath = node->nodeName;
            info.external = false;
            info.formats = fittingTheProgram(node->formats, node->device);
            list.push_back(std::move(info));
        }
        pw_thread_loop_unlock(connection_->loop);
        return list;
    }

    CameraAccess access() override { return CameraAccess::authorized; }
    // The studio's own cameras need nobody's consent.
    void requestAccess(std::function<void(bool)> answer) override { answer(true); }

    // Lists the cameras anew and matches by id, so the session gets the present node name and
    // formats and not those of the caller's possibly older copy. It blocks as long as devices()
    // does.
    Expected<std::unique_ptr<CameraSession>> open(const CaptureDeviceInfo& device) override {
        for (const auto& known : devices())
            if (known.uniqueID == device.uniqueID)
                return std::unique_ptr<CameraSession>(std::make_unique<PipeWireCameraSession>(connection_, known));
        return Error {"camera.openFailed", "no such camera"};
    }

    std::shared_ptr<void> watchDevices(std::function<void()> onChange) override {
        std::uint64_t key;
        {
            std::lock_guard guard(connection_->watchersLock);
            key = connection_->nextWatcher++;
            connection_->watchers[key] = std::move(onChange);
        }
        // A weak reference: the token neither keeps the connection alive nor breaks when it
        // outlives it.
        std::weak_ptr<CameraConnection> weak = connection_;
        // The token points to nothing, so it tests as false even though it is valid; what counts
        // is its deleter, which removes the watcher when the last copy goes.
        return std::shared_ptr<void>(nullptr, [weak, key](void*) {
            if (auto c = weak.lock()) {
                std::lock_guard guard(c->watchersLock);
                c->watchers.erase(key);
            }
        });
    }

private:
    std::shared_ptr<CameraConnection> connection_;
};

} // namespace

// Sets up the connection in order: loop, context, thread, core, registry. On an early return the
// shared_ptr's destructor takes down whatever exists by then.
Expected<std::shared_ptr<CameraBackend>> PipeWireCameras::make() {
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
    auto c = std::make_shared<CameraConnection>();
    c->loop = pw_thread_loop_new("korvessa.guest.cameras", nullptr);
    if (!c->loop) return Error {"pipewire.connect", "no thread loop"};
    c->context = pw_context_new(pw_thread_loop_get_loop(c->loop), nullptr, 0);
    if (!c->context) return Error {"pipewire.connect", "no context"};
    if (pw_thread_loop_start(c->loop) < 0) return Error {"pipewire.connect", "thread loop start failed"};
    // The thread is running from here on, so everything below is done under its lock.
    pw_thread_loop_lock(c->loop);
    c->core = pw_context_connect(c->context, nullptr, 0);
    if (!c->core) {
        // Released before returning, because the destructor that follows waits for the loop thread
        // to end.
        pw_thread_loop_unlock(c->loop);
        return Error {"pipewire.connect", std::string("cannot reach PipeWire: ") + std::strerror(errno)};
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events e {};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = CameraConnection::onDone;
        return e;
    }();
    pw_core_add_listener(c->core, &c->coreListener, &coreEvents, c.get());
    c->registry = pw_core_get_registry(c->core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e {};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = CameraConnection::onGlobal;
        e.global_remove = CameraConnection::onGlobalRemove;
        return e;
    }();
    // The lock is still held, so no announcement can be handled before this listener is attached,
    // and nodes that already exist are not missed.
    pw_registry_add_listener(c->registry, &c->registryListener, &registryEvents, c.get());
    // Lets the existing nodes be announced and bound before the backend is handed out. A timeout
    // is not an error here: cameras may still turn up later.
    c->roundTripLocked();
    pw_thread_loop_unlock(c->loop);
    return std::shared_ptr<CameraBackend>(std::make_shared<PipeWireCameraBackend>(c));
}

} // namespace korvessa
