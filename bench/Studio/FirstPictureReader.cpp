// bench_first_picture_reader: waits for a PipeWire video source by name, reads its first
// non-empty buffer and prints the wall-clock time it came (seconds since the epoch), the
// picture's size, format and mean of its first bytes; then reads on until a picture unlike the
// first comes (the program's own, when the first was a stand-in) and prints the same for it, or
// "none" at the timeout. The stream is connected the
// moment the source appears in the registry (a stream whose target is missing is ended by the
// session manager), and again should the session manager end it all the same.
//
// usage: bench_first_picture_reader "Korvessa Virtual Camera" [timeout seconds, default 30]

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

struct Reader {
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryListener {};
    pw_stream* stream = nullptr;
    spa_hook listener {};
    std::string target;
    spa_video_info_raw format {};
    bool done = false;   // the first picture came
    double firstMean = -1;
    bool changed = false;  // a picture unlike the first came
    bool reconnect = false;
    int attempts = 0;
};

double wallNow() {
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void connectStream(Reader& r);

void onGlobal(void* data, uint32_t, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto& r = *static_cast<Reader*>(data);
    if (r.stream || r.done || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (name && r.target == name) connectStream(r);
}

const pw_registry_events registryEvents = [] {
    pw_registry_events e {};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onGlobal;
    return e;
}();

void onState(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto& r = *static_cast<Reader*>(data);
    // Ended by the session manager (no such source yet): connect again from the loop.
    if (!r.done && (state == PW_STREAM_STATE_UNCONNECTED || state == PW_STREAM_STATE_ERROR)) r.reconnect = true;
}

void onParam(void* data, uint32_t id, const spa_pod* param) {
    auto& r = *static_cast<Reader*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    spa_format_video_raw_parse(param, &r.format);
}

void onProcess(void* data) {
    auto& r = *static_cast<Reader*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(r.stream);
    if (!b) return;
    const spa_data& d = b->buffer->datas[0];
    if (d.data && d.chunk->size > 0) {
        const double at = wallNow();
        const auto* bytes = static_cast<const unsigned char*>(d.data) + d.chunk->offset;
        const std::uint32_t n = std::min<std::uint32_t>(d.chunk->size, 1 << 22);
        double sum = 0;
        for (std::uint32_t i = 0; i < n; ++i) sum += bytes[i];
        const double mean = n ? sum / n : 0.0;
        if (!r.done || std::abs(mean - r.firstMean) > 0.5) {
            std::printf("%.6f %ux%u format=%u mean=%.1f attempts=%d\n", at, r.format.size.width, r.format.size.height,
                        r.format.format, mean, r.attempts);
            std::fflush(stdout);
            if (r.done) {
                r.changed = true;
                pw_main_loop_quit(r.loop);
            }
            r.done = true;
            r.firstMean = mean;
        }
    }
    pw_stream_queue_buffer(r.stream, b);
}

const pw_stream_events streamEvents = [] {
    pw_stream_events e {};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onState;
    e.param_changed = onParam;
    e.process = onProcess;
    return e;
}();

void connectStream(Reader& r) {
    if (r.stream) {
        spa_hook_remove(&r.listener);
        pw_stream_destroy(r.stream);
    }
    ++r.attempts;
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                                             "Camera", PW_KEY_TARGET_OBJECT, r.target.c_str(), nullptr);
    r.stream = pw_stream_new(r.core, "first-picture-reader", props);
    pw_stream_add_listener(r.stream, &r.listener, &streamEvents, &r);
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_rectangle minSize {1, 1}, defSize {1920, 1080}, maxSize {8192, 8192};
    spa_fraction minRate {0, 1}, defRate {30, 1}, maxRate {240, 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_NV12),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
    pw_stream_connect(r.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SOURCE-NAME [timeout seconds]\n", argv[0]);
        return 2;
    }
    const double timeout = argc > 2 ? std::atof(argv[2]) : 30.0;
    pw_init(&argc, &argv);
    Reader r;
    r.target = argv[1];
    r.loop = pw_main_loop_new(nullptr);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(r.loop), nullptr, 0);
    r.core = pw_context_connect(context, nullptr, 0);
    if (!r.core) {
        std::fprintf(stderr, "no PipeWire\n");
        return 1;
    }
    r.registry = pw_core_get_registry(r.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(r.registry, &r.registryListener, &registryEvents, &r);
    // A 2 ms tick: connects again after the session manager ended the stream, ends at the timeout.
    spa_source* tick = pw_loop_add_timer(
        pw_main_loop_get_loop(r.loop),
        [](void* data, std::uint64_t) {
            auto& reader = *static_cast<Reader*>(data);
            if (reader.reconnect && !reader.done) {
                reader.reconnect = false;
                connectStream(reader);
            }
        },
        &r);
    timespec first {0, 2'000'000}, every {0, 2'000'000};
    pw_loop_update_timer(pw_main_loop_get_loop(r.loop), tick, &first, &every, false);
    spa_source* limit = pw_loop_add_timer(
        pw_main_loop_get_loop(r.loop), [](void* data, std::uint64_t) { pw_main_loop_quit(static_cast<Reader*>(data)->loop); }, &r);
    timespec at {static_cast<time_t>(timeout), static_cast<long>((timeout - static_cast<long>(timeout)) * 1e9)}, never {0, 0};
    pw_loop_update_timer(pw_main_loop_get_loop(r.loop), limit, &at, &never, false);
    pw_main_loop_run(r.loop);
    if (r.done && !r.changed) std::printf("none\n");
    if (r.stream) {
        spa_hook_remove(&r.listener);
        pw_stream_destroy(r.stream);
    }
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(r.registry));
    pw_core_disconnect(r.core);
    pw_context_destroy(context);
    pw_main_loop_destroy(r.loop);
    pw_deinit();
    return r.done ? 0 : 1;
}
