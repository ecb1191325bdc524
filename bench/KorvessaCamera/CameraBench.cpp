// Benchmark of the camera service (not a test).
//   1. CPU time to prepare one NV12 picture for a client from a new 1920x1080 sink picture,
//      in-process, for a client at 1920x1080, 1280x720 and the vertical 1080x1920; the sink
//      picture in BGRA and in NV12 (as the compositor makes it), side by side.
//   2. The delay from SinkSender::send to the picture landing in a PipeWire client's buffer
//      (NV12 1920x1080 at 30 fps), through a private PipeWire and the real korvessa-camera, and
//      the service's CPU use meanwhile; BGRA then NV12 sink pictures, each on a fresh service.

#include "KorvessaCamera/CameraPicture.hpp"
#include "KorvessaCamera/SinkSender.hpp"
#include "CameraDelayProbe.hpp"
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

void cpuCost(PixelFormat sinkFormat) {
    const bool nv12Sink = sinkFormat == PixelFormat::nv12Video;
    std::printf("NV12 path, CPU per picture from a new 1920x1080 %s sink picture (200 pictures each):\n",
                nv12Sink ? "NV12" : "BGRA");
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
        if (nv12Sink) {
            // Two converters: a converter hands back its last output for the same source.
            NV12Converter a, b;
            sources[0] = a.convert(sources[0]);
            sources[1] = b.convert(sources[1]);
        }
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

int latency(const std::filesystem::path& serviceBinary, PixelFormat sinkFormat) {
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
        const int total = 300;
        const double cpuStart = processCpuSeconds(service->pid());
        const auto started = std::chrono::steady_clock::now();
        std::string error;
        const test::CameraDelays delays =
            test::measureCameraDelays(sender, std::string(FrameBus::deviceName(FrameBus::Channel::main)), kWidth,
                                      kHeight, total, &error, sinkFormat);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double cpu = processCpuSeconds(service->pid()) - cpuStart;
        if (delays.delayMs.empty()) {
            std::fprintf(stderr, "bench: %s\n", error.empty() ? "no frame reached the client" : error.c_str());
            result = 1;
        } else {
            std::printf("Sink picture to client buffer (1920x1080 %s in, NV12 1920x1080 out at 30 fps, %zu of %d "
                        "pictures seen):\n  min %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                        sinkFormat == PixelFormat::bgra ? "BGRA" : "NV12", delays.delayMs.size(), delays.sent, delays.delayMs.front(), delays.percentile(0.5),
                        delays.percentile(0.95), delays.delayMs.back());
            std::printf("korvessa-camera CPU while serving it: %.1f%% of a core\n", cpu / seconds * 100);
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
    cpuCost(PixelFormat::bgra);
    cpuCost(PixelFormat::nv12Video);
    const int bgra = latency(service, PixelFormat::bgra);
    return latency(service, PixelFormat::nv12Video) | bgra;
}
