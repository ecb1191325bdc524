#include "KorvessaCamera/CameraClock.hpp"

#include "Platform/HostClock.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/ThreadPriority.hpp"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace korvessa {

namespace {

// The largest quantum, so that alone the clock seldom wakes: whatever follows it asks for its own,
// and the cycles follow the graph's quantum.
constexpr const char* kLatency = "2048/48000";
constexpr std::int64_t kCycleNanos = 2048LL * 1'000'000'000 / 48000;
// A clock this far behind (a stalled thread) starts again from now.
constexpr std::int64_t kLostNanos = 100'000'000;

// The one format both ends agree on; no picture ever travels.
const spa_pod* tinyFormat(spa_pod_builder* b) {
    spa_rectangle size {16, 16};
    spa_fraction rate {30, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

} // namespace

struct CameraClock::Impl {
    std::string name;
    pw_thread_loop* thread = nullptr;
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* driver = nullptr;
    pw_stream* follower = nullptr;
    spa_hook driverListener {}, followerListener {};
    pw_proxy* link = nullptr;
    spa_source* timer = nullptr;
    spa_io_position* position = nullptr;
    std::int64_t cycle = kCycleNanos;
    std::int64_t nextCycle = 0;
    bool cycling = false;
    bool raised = false;  // the loop thread's priority

    explicit Impl(std::string n) : name(std::move(n)) {}
    ~Impl() {
        if (!thread) return;
        pw_thread_loop_lock(thread);
        stop();
        pw_loop_destroy_source(loop, timer);
        pw_thread_loop_unlock(thread);
        pw_thread_loop_stop(thread);
        if (context) pw_context_destroy(context);
        pw_thread_loop_destroy(thread);
    }

    // The thread and the context, once; the connection at each start.
    bool prepare() {
        if (thread) return true;
        thread = pw_thread_loop_new("korvessa.camera.clock", nullptr);
        if (!thread) return false;
        loop = pw_thread_loop_get_loop(thread);
        context = pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", nullptr), 0);
        timer = pw_loop_add_timer(loop, [](void* data, std::uint64_t) { static_cast<Impl*>(data)->tick(); }, this);
        return context && pw_thread_loop_start(thread) >= 0;
    }

    pw_stream* makeStream(const std::string& nodeName, bool isDriver, spa_hook& listener) {
        // A class of their own: no session manager takes them for a camera or a reader.
        pw_properties* props = pw_properties_new(PW_KEY_NODE_NAME, nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
                                                 "Korvessa camera clock", PW_KEY_MEDIA_CLASS, "Korvessa/Clock",
                                                 PW_KEY_NODE_LATENCY, kLatency, nullptr);
        // Ahead of the cameras' own nodes, behind a sound card's driver and the session's own.
        if (isDriver) pw_properties_set(props, PW_KEY_PRIORITY_DRIVER, "1");
        pw_stream* stream = pw_stream_new(core, nodeName.c_str(), props);
        if (!stream) return nullptr;
        static const pw_stream_events events = [] {
            pw_stream_events e {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* data, pw_stream_state, pw_stream_state, const char*) { static_cast<Impl*>(data)->stateChanged(); };
            e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
                if (id == SPA_PARAM_Format && param) static_cast<Impl*>(data)->formatChosen();
            };
            e.io_changed = [](void* data, std::uint32_t id, void* area, std::uint32_t size) {
                auto* impl = static_cast<Impl*>(data);
                if (id == SPA_IO_Position && impl->driver)
                    impl->position = size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
            };
            return e;
        }();
        pw_stream_add_listener(stream, &listener, &events, this);
        std::uint8_t storage[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[1] = {tinyFormat(&b)};
        const auto flags = isDriver ? PW_STREAM_FLAG_DRIVER : PW_STREAM_FLAG_NONE;
        if (pw_stream_connect(stream, isDriver ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY,
                              static_cast<pw_stream_flags>(flags), params, 1) < 0) {
            spa_hook_remove(&listener);
            pw_stream_destroy(stream);
            return nullptr;
        }
        return stream;
    }

    bool start() {
        if (driver) return true;
        if (!core) core = pw_context_connect(context, nullptr, 0);
        driver = core ? makeStream(name, true, driverListener) : nullptr;
        follower = driver ? makeStream(name + ".follower", false, followerListener) : nullptr;
        if (!driver || !follower) {
            SystemLog::error("extension: the camera clock cannot be published");
            stop();
            return false;
        }
        return true;
    }

    // The driver's buffers, though none ever goes out: said, so that PipeWire need not guess.
    void formatChosen() {
        if (!driver) return;
        std::uint8_t storage[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(1, 1, 2),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(16 * 16 * 4),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(16 * 4), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
        pw_stream_update_params(driver, params, 1);
    }

    // Linked once both nodes are in the graph; cycling once the driver streams.
    void stateChanged() {
        if (!driver || !follower) return;
        const std::uint32_t out = pw_stream_get_node_id(driver), in = pw_stream_get_node_id(follower);
        if (!link && out != SPA_ID_INVALID && in != SPA_ID_INVALID) {
            pw_properties* props = pw_properties_new(nullptr, nullptr);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", out);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", in);
            link = static_cast<pw_proxy*>(
                pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
            pw_properties_free(props);
        }
        const bool streaming = pw_stream_get_state(driver, nullptr) == PW_STREAM_STATE_STREAMING;
        if (streaming && !cycling) {
            cycling = true;
            nextCycle = HostClock::nowNanos();
            arm();
        } else if (!streaming && cycling) {
            cycling = false;
            timespec zero {0, 0};
            pw_loop_update_timer(loop, timer, &zero, &zero, false);
        }
    }

    // The next cycle at its place on the clock, at once when that has passed: a late cycle is
    // followed at once by the one it held up, so nothing that follows loses time. After a long
    // stall the clock starts again from now.
    void arm() {
        const std::int64_t now = HostClock::nowNanos();
        if (nextCycle < now - kLostNanos) nextCycle = now;
        timespec value {static_cast<time_t>(nextCycle / 1'000'000'000), static_cast<long>(nextCycle % 1'000'000'000)};
        timespec never {0, 0};
        pw_loop_update_timer(loop, timer, &value, &never, true);
    }

    void tick() {
        // The clock must not wait for anyone: on a busy machine a loop thread at the ordinary
        // priority gets its turn late.
        if (!raised) {
            raised = true;
            raiseThreadPriority();
        }
        if (!cycling || !driver) return;
        // The graph's quantum may differ from the one asked for (a follower asks for less, the
        // session for more): the cycles follow it.
        if (position && position->clock.rate.denom > 0 && position->clock.duration > 0) {
            const double wanted = static_cast<double>(position->clock.duration) * position->clock.rate.num / position->clock.rate.denom;
            if (wanted > 0.0005 && wanted < 0.2) cycle = static_cast<std::int64_t>(wanted * 1e9);
        }
        nextCycle += cycle;
        arm();
        pw_stream_trigger_process(driver);
    }

    void stop() {
        cycling = false;
        position = nullptr;
        timespec zero {0, 0};
        if (timer) pw_loop_update_timer(loop, timer, &zero, &zero, false);
        if (link) {
            pw_proxy_destroy(link);
            link = nullptr;
        }
        for (auto [stream, listener] : {std::pair {&follower, &followerListener}, std::pair {&driver, &driverListener}})
            if (*stream) {
                spa_hook_remove(listener);
                pw_stream_destroy(*stream);
                *stream = nullptr;
            }
        if (core) {
            pw_core_disconnect(core);
            core = nullptr;
        }
    }
};

CameraClock::CameraClock(std::string name) : impl_(std::make_unique<Impl>(std::move(name))) {}

CameraClock::~CameraClock() = default;

bool CameraClock::start() {
    if (!impl_->prepare()) {
        SystemLog::error("extension: the camera clock has no thread");
        return false;
    }
    pw_thread_loop_lock(impl_->thread);
    const bool started = impl_->start();
    pw_thread_loop_unlock(impl_->thread);
    return started;
}

void CameraClock::stop() {
    if (!impl_->thread) return;
    pw_thread_loop_lock(impl_->thread);
    impl_->stop();
    pw_thread_loop_unlock(impl_->thread);
}

bool CameraClock::started() const {
    if (!impl_->thread) return false;
    pw_thread_loop_lock(impl_->thread);
    const bool started = impl_->driver != nullptr;
    pw_thread_loop_unlock(impl_->thread);
    return started;
}

} // namespace korvessa
