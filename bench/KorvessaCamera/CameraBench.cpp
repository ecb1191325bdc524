// Benchmark of the camera service (not a test).
//   1. CPU time to prepare one NV12 picture for a client from a new 1920x1080 sink picture,
//      in-process, for a client at 1920x1080, 1280x720 and the vertical 1080x1920.
//   2. The delay from SinkSender::send to the picture landing in a PipeWire client's buffer
//      (NV12 1920x1080 at 30 fps), through a private PipeWire and the real korvessa-camera, and
//      the service's CPU use meanwhile.

#include "KorvessaCamera/CameraPicture.hpp"
#include "KorvessaCamera/SinkSender.hpp"
#include "Support/PrivatePipeWire.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace korvessa;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kBits = 16, kBlock = 32;  // the frame number as 16 black/white blocks in the first rows

double threadCpuMs() {
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A program picture with a gradient and the frame number drawn as blocks.
void draw(PixelBuffer& p, std::uint32_t number) {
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

void cpuCost() {
    std::printf("NV12 path, CPU per picture from a new 1920x1080 sink picture (200 pictures each):\n");
    struct Target {
        FrameBus::Channel channel;
        int width, height;
    };
    for (Target t : {Target {FrameBus::Channel::main, 1920, 1080}, Target {FrameBus::Channel::main, 1280, 720},
                     Target {FrameBus::Channel::vertical, 1080, 1920}}) {
        SinkInbox inbox;
        CameraPicture picture(t.channel, inbox, {});
        PixelBuffer sources[2] = {PixelBuffer::create(kWidth, kHeight, PixelFormat::bgra),
                                  PixelBuffer::create(kWidth, kHeight, PixelFormat::bgra)};
        draw(sources[0], 1);
        draw(sources[1], 2);
        std::vector<std::uint8_t> client(static_cast<std::size_t>(t.width) * t.height * 3 / 2);
        const int count = 200;
        double total = 0;
        for (int i = 0; i < count + 5; ++i) {
            inbox.store(sources[i % 2]);
            const double start = threadCpuMs();
            PixelBuffer nv12 = picture.nv12Frame(t.width, t.height);
            // The copy into the client's buffer belongs to the path too.
            for (int row = 0; row < t.height; ++row)
                std::memcpy(client.data() + row * t.width, nv12.plane(0).data() + nv12.bytesPerRow(0) * row, t.width);
            for (int row = 0; row < t.height / 2; ++row)
                std::memcpy(client.data() + t.width * t.height + row * t.width,
                            nv12.plane(1).data() + nv12.bytesPerRow(1) * row, t.width);
            if (i >= 5) total += threadCpuMs() - start;  // the first ones build pools and contexts
        }
        const double perFrame = total / count;
        std::printf("  to %4dx%-4d %6.2f ms  (%5.1f%% of a core at 30 fps, %5.1f%% at 60 fps)\n", t.width, t.height,
                    perFrame, perFrame * 30 / 10, perFrame * 60 / 10);
    }
}

// A PipeWire client of the main camera that notes when each frame number first arrives.
struct Client {
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener {};
    std::mutex mutex;
    std::vector<std::int64_t> arrived = std::vector<std::int64_t>(1 << kBits, 0);
    std::atomic<int> frames {0};
    std::uint32_t stride = kWidth;

    static void process(void* data) {
        auto* self = static_cast<Client*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream);
        if (!b) return;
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

    bool start() {
        loop = pw_thread_loop_new("bench-client", nullptr);
        static const pw_stream_events events = [] {
            pw_stream_events e {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = process;
            return e;
        }();
        pw_thread_loop_lock(loop);
        stream = pw_stream_new_simple(pw_thread_loop_get_loop(loop), "bench client",
                                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                        PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT,
                                                        "Korvessa Virtual Camera", nullptr),
                                      &events, this);
        std::uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        spa_rectangle size {kWidth, kHeight};
        spa_fraction rate {30, 1};
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(SPA_VIDEO_FORMAT_NV12), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
        const int r = pw_stream_connect(stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                        params, 1);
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

double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // fields 3..13
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int latency(const std::filesystem::path& serviceBinary) {
    char pattern[] = "/tmp/korvessa-camera-bench-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    // This process's client and the service both use the session's folders.
    test::PrivatePipeWire::Options options;
    options.root = root;
    options.exportFolders = true;
    auto pipewire = std::make_unique<test::PrivatePipeWire>(options);
    if (const std::string error = pipewire->start(); !error.empty()) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    auto service = pipewire->spawn({serviceBinary.string()});
    const auto socket = pipewire->runtimeDir() / "korvessa" / SinkProtocol::socketName;
    SinkSender sender(FrameBus::Channel::main, socket);
    for (int i = 0; i < 200 && !sender.open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!sender.isOpen() || !service) {
        std::fprintf(stderr, "bench: the camera service did not come up\n");
        return 1;
    }
    pw_init(nullptr, nullptr);
    int result = 0;
    {
        Client client;
        if (!client.start()) {
            std::fprintf(stderr, "bench: no PipeWire client\n");
            return 1;
        }
        PixelBuffer pool[4];
        for (auto& p : pool) p = PixelBuffer::create(kWidth, kHeight, PixelFormat::bgra, kPixelRowAlignment, true);
        std::vector<std::int64_t> sent(1 << kBits, 0);
        // Feed 30 frames a second until the client has been fed for a while.
        const int total = 300;
        auto next = std::chrono::steady_clock::now();
        double cpuStart = 0;
        int measuredFrom = -1;
        for (int n = 1; n <= total + 600 && (measuredFrom < 0 || n < measuredFrom + total); ++n) {
            PixelBuffer& p = pool[n % 4];
            draw(p, static_cast<std::uint32_t>(n));
            sent[n] = HostClock::nowNanos();
            sender.send(p);
            if (measuredFrom < 0 && client.frames > 10) {
                measuredFrom = n;
                cpuStart = processCpuSeconds(service->pid());
            }
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
        const double cpu = measuredFrom > 0 ? processCpuSeconds(service->pid()) - cpuStart : 0;
        std::vector<double> delays;
        {
            std::lock_guard lock(client.mutex);
            for (int n = std::max(measuredFrom, 1); n < static_cast<int>(sent.size()); ++n)
                if (sent[n] && client.arrived[n]) delays.push_back((client.arrived[n] - sent[n]) / 1e6);
        }
        std::sort(delays.begin(), delays.end());
        if (delays.empty()) {
            std::fprintf(stderr, "bench: no frame reached the client\n");
            result = 1;
        } else {
            auto at = [&](double q) { return delays[static_cast<std::size_t>(q * (delays.size() - 1))]; };
            std::printf("Sink picture to client buffer (1920x1080 BGRA in, NV12 1920x1080 out at 30 fps, %zu of %d "
                        "pictures seen):\n  min %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                        delays.size(), total, delays.front(), at(0.5), at(0.95), delays.back());
            std::printf("korvessa-camera CPU while serving it: %.1f%% of a core\n", cpu / (total / 30.0) * 100);
        }
    }
    sender.close();
    service->stop();
    pipewire.reset();
    pw_deinit();
    std::filesystem::remove_all(root);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    std::filesystem::path service = argc > 1 ? std::filesystem::path(argv[1]) : self.parent_path() / "korvessa-camera";
    cpuCost();
    return latency(service);
}
