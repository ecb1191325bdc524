#pragma once
// What the guest benchmarks share: CPU and wall clocks, medians, textured NV12 pictures, and
// keeping x265's workers and ffmpeg's on the cores the benchmark was given.

#include "Platform/ChildProcess.hpp"
#include "Platform/PixelBuffer.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::bench {

inline double cpuOf(int who) {
    rusage u {};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A moving, textured picture in NV12 video range; `seed` tells the pictures of one run apart.
inline PixelBuffer texturedPicture(int width, int height, int i, unsigned seed, int fps = 30) {
    PixelBuffer f = PixelBuffer::create(width, height, PixelFormat::nv12Video);
    auto y = f.plane(0);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const unsigned h = static_cast<unsigned>(c * 7919 + r * 104729 + seed) * 2654435761u;
            y[r * f.bytesPerRow(0) + c] = static_cast<std::uint8_t>(32 + ((c + 4 * i) / 32 % 2) * 96 + (h >> 29) * 2);
        }
    auto uv = f.plane(1);
    for (int r = 0; r < f.planeHeight(1); ++r)
        for (int c = 0; c < width; ++c) uv[r * f.bytesPerRow(1) + c] = static_cast<std::uint8_t>(96 + (r + c + i + seed) % 64);
    f.setPresentationTime(MediaTime {i, fps});
    return f;
}

// x265's workers move themselves onto every processor of their NUMA node, whatever the process
// was given; a figure "on N cores" needs them back on those cores as soon as they appear. The
// watcher's own small cost falls on our side of the comparison.
class CoreKeeper {
public:
    explicit CoreKeeper(const cpu_set_t& cores) : cores_(cores), thread_([this] { run(); }) {}
    ~CoreKeeper() {
        running_ = false;
        thread_.join();
    }
    void watch(pid_t child) { child_ = child; }

private:
    void keep(pid_t pid) {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
            cpu_set_t now;
            if (sched_getaffinity(tid, sizeof now, &now) == 0 && !CPU_EQUAL(&now, &cores_))
                sched_setaffinity(tid, sizeof cores_, &cores_);
        }
    }
    void run() {
        while (running_) {
            keep(getpid());
            if (const pid_t child = child_.load(); child > 0) keep(child);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    cpu_set_t cores_;
    std::atomic<bool> running_ {true};
    std::atomic<pid_t> child_ {0};
    std::thread thread_;
};

// One ffmpeg run, its threads kept on the given cores; true when it succeeded.
inline bool ffmpeg(CoreKeeper& keeper, std::vector<std::string> arguments) {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.arguments.insert(options.arguments.begin(), {"ffmpeg", "-nostdin", "-v", "error"});
    options.pipeStdout = false;
    options.pipeStderr = false;
    std::unique_ptr<ChildProcess> child;
    if (auto started = ChildProcess::spawn(options)) child = std::move(*started);
    if (!child) return false;
    keeper.watch(child->pid());
    const int status = child->wait();
    keeper.watch(0);
    return status == 0;
}

} // namespace korvessa::bench
