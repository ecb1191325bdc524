#include "CameraDelayProbe.hpp"

#include "Platform/HostClock.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/ThreadPriority.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

namespace korvessa::test {

namespace {

constexpr int kBits = 16, kBlock = 32;  // the picture's number as 16 black/white blocks in its first rows

// A gradient with the picture's number drawn as blocks.
void draw(PixelBuffer& p, std::uint32_t number) {
    if (p.format() == PixelFormat::nv12Video) {
        for (int y = 0; y < p.height(); ++y) {
            std::uint8_t* row = p.plane(0).data() + p.bytesPerRow(0) * y;
            for (int x = 0; x < p.width(); ++x) {
                const bool block = y < kBlock && x < kBits * kBlock;
                row[x] = block ? ((number >> (x / kBlock)) & 1 ? 235 : 16) : static_cast<std::uint8_t>(16 + x * 219 / p.width());
            }
        }
        for (int y = 0; y < p.planeHeight(1); ++y)
            std::memset(p.plane(1).data() + p.bytesPerRow(1) * y, 128, static_cast<std::size_t>(p.width() + 1) & ~1u);
        return;
    }
    for (int y = 0; y < p.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(p.plane(0).data() + p.bytesPerRow(0) * y);
        for (int x = 0; x < p.width(); ++x) {
            std::uint32_t v = 0xFF000000u | ((x * 255 / p.width()) << 16) | ((y * 255 / p.height()) << 8) | (number & 0xFF);
            if (y < kBlock && x < kBits * kBlock) v = (number >> (x / kBlock)) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
            row[x] = v;
        }
    }
}

std::uint32_t decode(const std::uint8_t* luma, std::size_t stride) {
    std::uint32_t number = 0;
    for (int bit = 0; bit < kBits; ++bit)
        if (luma[stride * (kBlock / 2) + bit * kBlock + kBlock / 2] > 128) number |= 1u << bit;
    return number;
}

struct Client {
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    std::mutex mutex;
    std::vector<std::int64_t> arrived = std::vector<std::int64_t>(1 << kBits, 0);
    std::atomic<int> frames {0};
    std::string error;  // the stream's, once it ends in one
    std::uint32_t stride = 0;
    bool raised = false;  // the loop thread's priority

    // Every buffer the cycles have brought since the last call: on a busy machine the calls
    // bunch up, and a client that took one a call would fall behind and hold the camera's
    // buffers. Raised, as a camera's reader keeps up with its pictures; on the ordinary priority
    // of two busy cores the delays measured would be this thread's waits for its turn.
    static void process(void* data) {
        auto* self = static_cast<Client*>(data);
        if (!self->raised) {
            raiseThreadPriority();
            self->raised = true;
        }
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
            const std::int64_t now = HostClock::nowNanos();
            spa_data& d = b->buffer->datas[0];
            if (d.data && d.chunk->size > 0) {
                const std::uint32_t stride = d.chunk->stride > 0 ? static_cast<std::uint32_t>(d.chunk->stride) : self->stride;
                const std::uint32_t number = decode(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, stride);
                std::lock_guard lock(self->mutex);
                if (self->arrived[number] == 0) self->arrived[number] = now;
                ++self->frames;
            }
            pw_stream_queue_buffer(self->stream, b);
        }
    }

    bool start(const std::string& target, int width, int height) {
        stride = static_cast<std::uint32_t>(width);
        loop = pw_thread_loop_new("camera-delay-client", nullptr);
        if (!loop) return false;
        static const pw_stream_events events = [] {
            pw_stream_events e {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = process;
            e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
                auto* self = static_cast<Client*>(data);
                if (state != PW_STREAM_STATE_ERROR) return;
                std::lock_guard lock(self->mutex);
                self->error = error ? error : "stream error";
            };
            return e;
        }();
        pw_thread_loop_lock(loop);
        stream = pw_stream_new_simple(pw_thread_loop_get_loop(loop), "camera delay client",
                                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                        PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, target.c_str(),
                                                        nullptr),
                                      &events, this);
        std::uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[1] = {nv12Format(b, width, height)};
        const int r = stream ? pw_stream_connect(stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                                 static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                              PW_STREAM_FLAG_MAP_BUFFERS),
                                                 params, 1)
                             : -1;
        pw_thread_loop_unlock(loop);
        return r >= 0 && pw_thread_loop_start(loop) >= 0;
    }

    ~Client() {
        if (!loop) return;
        pw_thread_loop_stop(loop);
        if (stream) pw_stream_destroy(stream);
        pw_thread_loop_destroy(loop);
    }
};

} // namespace

PausedRead readPausingOnce(const std::string& target, int width, int height, std::chrono::milliseconds pause) {
    PausedRead result;
    Client client;
    if (!client.start(target, width, height)) {
        result.error = "no PipeWire client";
        return result;
    }
    const auto waitFrames = [&](int count, std::chrono::seconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (client.frames < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    waitFrames(10, std::chrono::seconds(20));
    result.before = client.frames;
    pw_thread_loop_lock(client.loop);
    pw_stream_set_active(client.stream, false);
    pw_thread_loop_unlock(client.loop);
    std::this_thread::sleep_for(pause);
    const int paused = client.frames;
    pw_thread_loop_lock(client.loop);
    pw_stream_set_active(client.stream, true);
    pw_thread_loop_unlock(client.loop);
    waitFrames(paused + 30, std::chrono::seconds(10));
    result.after = client.frames - paused;
    std::lock_guard lock(client.mutex);
    if (result.error.empty()) result.error = client.error;
    return result;
}

const spa_pod* nv12Format(spa_pod_builder& builder, int width, int height) {
    spa_rectangle size {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    spa_fraction rate {30, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_NV12), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
}

double CameraDelays::percentile(double q) const {
    if (delayMs.empty()) return 0;
    return delayMs[static_cast<std::size_t>(q * static_cast<double>(delayMs.size() - 1))];
}

CameraDelays measureCameraDelays(SinkSender& sender, const std::string& target, int width, int height, int count,
                                 std::string* error, PixelFormat source, int lateEvery) {
    return measureCameraDelays([&sender](const PixelBuffer& p) { sender.send(p); }, target, width, height, count, error,
                               source, lateEvery);
}

CameraDelays measureCameraDelays(const std::function<void(const PixelBuffer&)>& send, const std::string& target,
                                 int width, int height, int count, std::string* error, PixelFormat source,
                                 int lateEvery) {
    CameraDelays result;
    Client client;
    if (!client.start(target, width, height)) {
        if (error) *error = "no PipeWire client";
        return result;
    }
    PixelBuffer pool[4];
    for (auto& p : pool) p = PixelBuffer::create(width, height, source, kPixelRowAlignment, true);
    std::vector<std::int64_t> sent(1 << kBits, 0);
    int measuredFrom = -1, last = 0;
    // The studio's pictures on their 30 a second, from a thread raised as the camera's own: on
    // two busy cores an ordinary thread wakes tens of milliseconds late now and then, and two
    // pictures sent that close are one picture to a 30 fps reader.
    std::thread sender([&] {
        raiseThreadPriority();
        // The count starts once the client has had a few frames (it links late).
        auto next = std::chrono::steady_clock::now();
        for (int n = 1; n < (1 << kBits) - 1 && n <= count + 900 && (measuredFrom < 0 || n < measuredFrom + count); ++n) {
            PixelBuffer& p = pool[n % 4];
            draw(p, static_cast<std::uint32_t>(n));
            if (lateEvery > 0 && n % lateEvery == 0) std::this_thread::sleep_until(next + std::chrono::milliseconds(20));
            sent[static_cast<std::size_t>(n)] = HostClock::nowNanos();
            send(p);
            last = n;
            if (measuredFrom < 0 && client.frames > 10) measuredFrom = n + 1;
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
    });
    sender.join();
    // The last pictures' way through: until the last one is in (those before it came first), or
    // for as long as any could take.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(client.mutex);
            if (client.arrived[static_cast<std::size_t>(last)] != 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (measuredFrom < 0) {
        if (error) *error = "no picture reached the client";
        return result;
    }
    std::lock_guard lock(client.mutex);
    for (int n = measuredFrom; n < measuredFrom + count; ++n) {
        ++result.sent;
        const auto i = static_cast<std::size_t>(n);
        if (sent[i] && client.arrived[i]) result.delayMs.push_back(static_cast<double>(client.arrived[i] - sent[i]) / 1e6);
    }
    std::sort(result.delayMs.begin(), result.delayMs.end());
    return result;
}

} // namespace korvessa::test
