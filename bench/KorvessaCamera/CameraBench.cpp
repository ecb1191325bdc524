// Benchmark of the camera service (not a test).
//   1. CPU time to prepare one NV12 picture for a client from a new 1920x1080 sink picture,
//      in-process, for a client at 1920x1080, 1280x720 and the vertical 1080x1920; the sink
//      picture in BGRA and in NV12 (as the compositor makes it), side by side.
//   2. The delay from SinkSender::send to the picture landing in a PipeWire client's buffer
//      (NV12 1920x1080 at 30 fps), through a private PipeWire and the real korvessa-camera, and
//      the service's CPU use meanwhile; BGRA then NV12 sink pictures, each on a fresh service.
//   3. Its peer in the same run: a bare PipeWire pair, a video source that fills, queues and
//      triggers each picture as it arrives, read by the same client. NV12 through the service
//      and the bare pair take turns (three rounds); the medians of the rounds close the run.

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

// Measures the camera service in two ways: CPU time inside this process, then delivery delay
// through a live PipeWire graph. main runs cpuCost for each sink format, then calls latency once
// with BGRA and three times in turn for the bare pair and the service. Each latency call starts
// its own private PipeWire in a new temporary folder, lets measureCameraDelays feed the pictures,
// and tears everything down before the next call, so the runs share no session. The NV12 results
// collect in serviceRounds and bareRounds, which summary reduces to medians at the end. A failed
// run makes the exit code non-zero but does not stop the later ones.
constexpr int kWidth = 1920, kHeight = 1080;
// Together the blocks cover 512 pixels of the top 32 rows, well inside the picture, and can hold
// numbers up to 65535.
constexpr int kBits = 16, kBlock = 32;  // the frame number as 16 black/white blocks in the first rows

// Counts only the calling thread, so time spent waiting or in work handed to other threads does
// not show in the result.
double threadCpuMs() {
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A program picture with a gradient and the frame number drawn as blocks.
void draw(PixelBuffer& p, std::uint32_t number) {
    for (int y = 0; y < p.height(); ++y) {
        // Each row starts at a multiple of bytesPerRow, which can be larger than width times four
        // when rows are padded. The cast needs a format with four bytes a pixel, so draw is for
        // BGRA pictures only.
        auto* row = reinterpret_cast<std::uint32_t*>(p.plane(0).data() + p.bytesPerRow(0) * y);
        for (int x = 0; x < p.width(); ++x) {
            // Red grows to the right and green downwards, while blue carries the low byte of the
            // number. At x = 960 of 1920, red is 960 * 255 / 1920 = 127.
            std::uint32_t v = 0xFF000000u | ((x * 255 / p.width()) << 16) | ((y * 255 / p.height()) << 8) | (number & 0xFF);
            // The lowest bit is the leftmost block. Number 2 gives a black block at x 0 to 31, a
            // white one at 32 to 63 and black for the rest.
            if (y < kBlock && x < kBits * kBlock) v = (number >> (x / kBlock)) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
            row[x] = v;
        }
    }
}

// Times the path from a stored sink picture to packed bytes in a client's buffer, once for each
// target size. Converting the sources to NV12 happens before the timed loop, so an NV12 sink is
// not charged for it here.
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
        // A new inbox and a new CameraPicture for each target keep pictures cached for one size
        // from helping the next.
        SinkInbox inbox;
        CameraPicture picture(t.channel, inbox, {});
        // Two different pictures take turns in the loop, so each store brings in a picture other
        // than the one before it and a cached result cannot stand in for the work.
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
        // NV12 needs one byte of luma a pixel and half as much again for chroma: 1920 * 1080 * 3 /
        // 2 = 3110400 bytes. The buffer is packed, with rows exactly t.width bytes apart.
        std::vector<std::uint8_t> client(static_cast<std::size_t>(t.width) * t.height * 3 / 2);
        const int count = 200;
        double total = 0;
        for (int i = 0; i < count + 5; ++i) {
            // Storing comes before the clock is read, so only the client's side of the path is
            // timed.
            inbox.store(sources[i % 2]);
            const double start = threadCpuMs();
            PixelBuffer nv12 = picture.nv12Frame(t.width, t.height);
            // The copy into the client's buffer belongs to the path too.
            for (int row = 0; row < t.height; ++row)
                std::memcpy(client.data() + row * t.width, nv12.plane(0).data() + nv12.bytesPerRow(0) * row, t.width);
            // Chroma has half the rows, but each row is still t.width bytes long because U and V
            // bytes alternate. It follows the luma directly, at offset width * height.
            for (int row = 0; row < t.height / 2; ++row)
                std::memcpy(client.data() + t.width * t.height + row * t.width,
                            nv12.plane(1).data() + nv12.bytesPerRow(1) * row, t.width);
            // The loop runs 205 times and leaves out the first five, so total covers exactly the
            // 200 pictures it is divided by.
            if (i >= 5) total += threadCpuMs() - start;  // the first ones build pools and contexts
        }
        const double perFrame = total / count;
        // Milliseconds a picture times the rate gives milliseconds of CPU a second, and dividing
        // by 10 turns that into percent of 1000 ms. For example, 2 ms at 30 fps is 60 ms a second,
        // or 6 %.
        std::printf("  to %4dx%-4d %6.2f ms  (%5.1f%% of a core at 30 fps, %5.1f%% at 60 fps)\n", t.width, t.height,
                    perFrame, perFrame * 30 / 10, perFrame * 60 / 10);
    }
}

// The result of one round: delays in milliseconds, and the number of pictures for which a delay
// was measured.
struct Figures {
    double p50 = 0, p95 = 0;
    std::size_t seen = 0;
};
// latency appends one entry for each successful NV12 run. A failed round adds nothing, so the two
// lists can differ in length.
std::vector<Figures> serviceRounds, bareRounds;

// Takes its own copy, so sorting leaves the caller's order alone. With three values it picks index
// 1; with an even count it picks the upper of the two middle ones, and with none it gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each figure gets its own median, so the p50 and p95 on one line may come from different rounds.
// The 300 in the text has to match the picture count latency asks for.
void summary(const char* label, const std::vector<Figures>& rounds) {
    std::vector<double> p50, p95, seen;
    for (const Figures& f : rounds) {
        p50.push_back(f.p50);
        p95.push_back(f.p95);
        seen.push_back(static_cast<double>(f.seen));
    }
    std::printf("  %-28s median of %zu rounds: p50 %.1f ms, p95 %.1f ms, %.0f of 300 pictures\n", label, rounds.size(),
                median(p50), median(p95), median(seen));
}

// A bare PipeWire video source (NV12 1920x1080 at 30 fps, driving itself) that copies each
// picture into a buffer, queues it and triggers the cycle the moment it is handed one.
class BareSource {
public:
    // latency passes the same name to the measuring client, which is how the client finds this
    // source.
    static constexpr const char* nodeName = "bench bare source";

    // Builds the stream completely before the loop's thread starts. On failure it returns false
    // and leaves whatever was made to the destructor.
    bool start() {
        loop_ = pw_thread_loop_new("bench-bare-source", nullptr);
        if (!loop_) return false;
        // The stream keeps a pointer to this table instead of a copy, so the table has to outlive
        // start; static storage ensures that.
        static const pw_stream_events events = [] {
            pw_stream_events e {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
                // Runs on the loop's thread. send looks at the flag from another thread, so it
                // must hold the loop's lock to do so.
                static_cast<BareSource*>(data)->streaming_ = state == PW_STREAM_STATE_STREAMING;
            };
            e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
                // PipeWire also reports a format being cleared, with a null param; buffers are
                // only requested once there is a real format.
                if (id == SPA_PARAM_Format && param) static_cast<BareSource*>(data)->negotiated();
            };
            return e;
        }();
        pw_thread_loop_lock(loop_);
        stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), nodeName,
                                       pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, nodeName,
                                                         PW_KEY_MEDIA_ROLE, "Camera", nullptr),
                                       &events, this);
        std::uint8_t storage[1024];
        // The builder writes the format into storage on the stack, which has to stay alive until
        // pw_stream_connect returns.
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[1] = {test::nv12Format(b, kWidth, kHeight)};
        // The driver flag makes this stream start the graph's cycles itself, which is what lets
        // send trigger one. The map flag has PipeWire map the buffers, so that send finds a usable
        // pointer in datas[0].data.
        const int r = stream_ ? pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                                  static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER |
                                                                               PW_STREAM_FLAG_MAP_BUFFERS),
                                                  params, 1)
                              : -1;
        pw_thread_loop_unlock(loop_);
        return r >= 0 && pw_thread_loop_start(loop_) >= 0;
    }

    // Called from the measuring thread. A picture that arrives before streaming begins, or while
    // no buffer is free, is dropped without waiting and later shows up as one picture fewer seen.
    void send(const PixelBuffer& picture) {
        pw_thread_loop_lock(loop_);
        pw_buffer* buffer = streaming_ ? pw_stream_dequeue_buffer(stream_) : nullptr;
        if (buffer) {
            // Both planes go into this single data block, as negotiated asks for one block a
            // buffer.
            spa_data& d = buffer->buffer->datas[0];
            auto* out = static_cast<std::uint8_t*>(d.data);
            const std::size_t luma = static_cast<std::size_t>(kWidth) * kHeight;
            // Guards the copy against a buffer that was not mapped or is smaller than a whole
            // picture.
            if (out && d.maxsize >= luma * 3 / 2) {
                // Plane 0 fills 1080 rows from offset 0 and plane 1 fills 540 rows from offset
                // 2073600. The rows are packed to 1920 bytes, whatever the stride of the source.
                for (int plane = 0; plane < 2; ++plane)
                    for (int y = 0; y < picture.planeHeight(plane); ++y)
                        std::memcpy(out + plane * luma + static_cast<std::size_t>(y) * kWidth,
                                    picture.plane(plane).data() + picture.bytesPerRow(plane) * y, kWidth);
                d.chunk->offset = 0;
                d.chunk->size = static_cast<std::uint32_t>(luma * 3 / 2);
                d.chunk->stride = kWidth;
            } else {
                // A dequeued buffer has to go back to the stream even when nothing was copied;
                // size 0 marks it as carrying no picture.
                d.chunk->size = 0;
            }
            pw_stream_queue_buffer(stream_, buffer);
            // Has to follow the queueing, so that the cycle it starts finds this picture instead
            // of running without it.
            pw_stream_trigger_process(stream_);
        }
        pw_thread_loop_unlock(loop_);
    }

    ~BareSource() {
        if (!loop_) return;
        // The thread stops first so that no callback runs while the stream is taken down, and the
        // loop goes last because the stream depends on it. Stopping must happen without holding
        // the loop's lock.
        pw_thread_loop_stop(loop_);
        if (stream_) pw_stream_destroy(stream_);
        pw_thread_loop_destroy(loop_);
    }

private:
    // Answers the agreed format with the buffers this source needs: four by preference and between
    // two and eight, each one block of 3110400 bytes with a stride of 1920. send relies on this
    // layout.
    void negotiated() {
        std::uint8_t storage[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(kWidth * kHeight * 3 / 2), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kWidth),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
        pw_stream_update_params(stream_, params, 1);
    }

    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    bool streaming_ = false;  // PipeWire's loop, read under its lock
};

// Needs at least one delay, since front and back of an empty vector are undefined; latency checks
// for that first. Printing them as min and max relies on the delays being in ascending order.
void printDelays(const char* what, const test::CameraDelays& delays) {
    std::printf("%s (%zu of %d pictures seen):\n  min %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms\n", what,
                delays.delayMs.size(), delays.sent, delays.delayMs.front(), delays.percentile(0.5),
                delays.percentile(0.95), delays.delayMs.back());
}

// User and system time of the process since it started. It gives 0 when the stat file cannot be
// read, for instance because the process is gone.
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The second field is the program's name in parentheses and may itself contain spaces or
    // parentheses. Searching for the last one finds its true end, and two characters further on
    // field 3 begins.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // fields 3..13
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    // The kernel counts these fields in clock ticks. At 100 ticks a second, 250 ticks are 2.5
    // seconds.
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// With `bare`, the bare pair stands where the service would.
int latency(const std::filesystem::path& serviceBinary, PixelFormat sinkFormat, bool bare = false) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a string literal.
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
    if (bare) {
        pw_init(nullptr, nullptr);
        int result = 1;
        {
            // The enclosing block ends the source's life before the private PipeWire goes away and
            // before pw_deinit, both of which it still needs while it is being destroyed.
            BareSource source;
            std::string error;
            const test::CameraDelays delays =
                source.start() ? test::measureCameraDelays([&source](const PixelBuffer& p) { source.send(p); },
                                                           BareSource::nodeName, kWidth, kHeight, 300, &error,
                                                           PixelFormat::nv12Video)
                               : test::CameraDelays {};
            // An empty result covers a source that would not start, which leaves error empty too,
            // as well as a measurement that saw nothing.
            if (delays.delayMs.empty()) {
                std::fprintf(stderr, "bench: bare pair: %s\n", error.empty() ? "no source" : error.c_str());
            } else {
                printDelays("Bare PipeWire pair, picture to client buffer (NV12 1920x1080 at 30 fps)", delays);
                bareRounds.push_back({delays.percentile(0.5), delays.percentile(0.95), delays.delayMs.size()});
                result = 0;
            }
        }
        pipewire.reset();
        pw_deinit();
        std::filesystem::remove_all(root);
        return result;
    }
    auto service = pipewire->spawn({serviceBinary.string()});
    // The socket sits in the private runtime folder, so the sender reaches the service spawned
    // here and not one from the user's own session.
    const auto socket = pipewire->runtimeDir() / "korvessa" / SinkProtocol::socketName;
    SinkSender sender(FrameBus::Channel::main, socket);
    // The service needs time to create its socket, so opening is retried every 25 ms, up to 200
    // times, which is about 5 seconds.
    for (int i = 0; i < 200 && !sender.open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!sender.isOpen() || !service) {
        std::fprintf(stderr, "bench: the camera service did not come up\n");
        return 1;
    }
    pw_init(nullptr, nullptr);
    int result = 0;
    {
        const int total = 300;
        // Read once the service accepts connections, so the CPU it spends on starting up is left
        // out of the percentage.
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
            printDelays(sinkFormat == PixelFormat::bgra
                            ? "Sink picture to client buffer (1920x1080 BGRA in, NV12 1920x1080 out at 30 fps)"
                            : "Sink picture to client buffer (1920x1080 NV12 in, NV12 1920x1080 out at 30 fps)",
                        delays);
            // The BGRA run is printed but kept out of the medians, because the bare pair it would
            // be compared with carries NV12.
            if (sinkFormat == PixelFormat::nv12Video)
                serviceRounds.push_back({delays.percentile(0.5), delays.percentile(0.95), delays.delayMs.size()});
            // CPU seconds over elapsed seconds: 0.5 s of CPU in 10 s is 5 %. A service busy on
            // several threads can go above 100 %.
            std::printf("korvessa-camera CPU while serving it: %.1f%% of a core\n", cpu / seconds * 100);
        }
    }
    // The sender and the service go first, while their PipeWire still runs; the folder is removed
    // last because the session lives in it.
    sender.close();
    service->stop();
    pipewire.reset();
    pw_deinit();
    std::filesystem::remove_all(root);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    // Resolving the running program's own path lets the default service binary be found beside it,
    // whatever the current folder is.
    std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    std::filesystem::path service = argc > 1 ? std::filesystem::path(argv[1]) : self.parent_path() / "korvessa-camera";
    cpuCost(PixelFormat::bgra);
    cpuCost(PixelFormat::nv12Video);
    int result = latency(service, PixelFormat::bgra);
    // Taking turns spreads slow changes in the machine's load over both sides instead of charging
    // them to one.
    for (int round = 0; round < 3; ++round) {
        result |= latency(service, PixelFormat::nv12Video, true);
        result |= latency(service, PixelFormat::nv12Video);
    }
    std::printf("Camera service against the bare pair, NV12 1920x1080 at 30 fps:\n");
    summary("korvessa-camera (NV12 sink)", serviceRounds);
    summary("bare PipeWire pair", bareRounds);
    return result;
}
