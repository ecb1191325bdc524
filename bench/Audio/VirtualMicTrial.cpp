// A long trial of the virtual microphone from outside the studio.
//   bench_virtual_mic_trial write
//       writes numbered frames into the microphone ring of $XDG_RUNTIME_DIR as the studio's mix
//       does: 480 frames every 10 ms on the host clock, the steps a stall held back written at
//       once (at most a second of them), at the mix thread's real-time priority where allowed.
//   bench_virtual_mic_trial make <file.wav> <seconds>
//       writes the same numbered frames into a 48 kHz stereo float WAV file, for a player to
//       play into a plain sink (the peer the microphone is measured beside).
//   bench_virtual_mic_trial check <pw-record file.wav> [--every-drop]
//       reads what a recorder of the microphone took and tells how many frames it holds, how many
//       of the writer's frames they span, and every place where the numbering does not go on by
//       one. Frames the silence before them stands in for came too late from the writer (the
//       time stays right); frames skipped beyond that were dropped (what follows comes early).
//   bench_virtual_mic_trial beeps <recording.wav> [period in seconds, default 2]
//       finds each beep's first sample in a recording of a movie that beeps once a period and is
//       quiet between, and tells every gap between beeps that is not the period within 1 ms:
//       a gap short by a cycle is sound the recorder never got.
// It names the first 20 drops (every one with --every-drop) by the writer's frame that follows.
// Frame f carries (f mod 2^24 + 1) / 2^24 on the left and its negation on the right.

#include "KorvessaAudio/MicBus.h"
#include "Platform/HostClock.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kWrap = 1u << 24;
constexpr std::int64_t kStep = 480;

float valueOf(std::uint64_t frame) { return static_cast<float>(static_cast<double>(frame % kWrap + 1) / 16777216.0); }

std::optional<std::uint64_t> indexOf(float left, float right) {
    if (!(left > 0.0f) || right != -left) return std::nullopt;
    const double scaled = static_cast<double>(left) * 16777216.0;
    if (scaled != std::floor(scaled) || scaled < 1 || scaled > kWrap) return std::nullopt;
    return static_cast<std::uint64_t>(scaled) - 1;
}

int write() {
    sched_param realtime {};
    realtime.sched_priority = 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) != 0) (void)setpriority(PRIO_PROCESS, 0, -11);
    if (KorvessaMicOpenWriter() != 1) {
        std::fprintf(stderr, "cannot open the microphone ring\n");
        return 1;
    }
    const std::int64_t origin = korvessa::HostClock::nowNanos();
    std::int64_t position = 0;
    std::vector<float> block(kStep * 2);
    std::uint64_t frame = 0;
    for (;;) {
        const std::int64_t due = origin + (position + kStep) * 1'000'000'000 / 48000;
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
        const std::int64_t since = korvessa::HostClock::nowNanos() - origin;
        const std::int64_t target = since * 48 / 1'000'000;
        if (target - position > 48000) position = target - 48000;
        while (position + kStep <= target) {
            for (std::int64_t i = 0; i < kStep; ++i) {
                block[2 * i] = valueOf(frame + i);
                block[2 * i + 1] = -block[2 * i];
            }
            KorvessaMicWrite(block.data(), kStep);
            frame += kStep;
            position += kStep;
        }
    }
}

int make(const char* path, double seconds) {
    std::ofstream out(path, std::ios::binary);
    const auto frames = static_cast<std::uint32_t>(seconds * 48000);
    const std::uint32_t bytes = frames * 8;
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(3);  // IEEE float
    put16(2);
    put32(48000);
    put32(48000 * 8);
    put16(8);
    put16(32);
    out.write("data", 4);
    put32(bytes);
    std::vector<float> block(2 * 4800);
    for (std::uint32_t f = 0; f < frames; f += 4800) {
        const std::uint32_t count = std::min<std::uint32_t>(4800, frames - f);
        for (std::uint32_t i = 0; i < count; ++i) {
            block[2 * i] = valueOf(f + i);
            block[2 * i + 1] = -block[2 * i];
        }
        out.write(reinterpret_cast<const char*>(block.data()), count * 8);
    }
    return out ? 0 : 1;
}

// Leaves `in` at the first sample of a 48 kHz stereo float WAV file.
bool openSamples(const char* path, std::ifstream& in) {
    in.open(path, std::ios::binary);
    char header[12];
    if (!in.read(header, 12) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        std::fprintf(stderr, "%s is no WAV file\n", path);
        return false;
    }
    // pw-record writes fmt then data; the data size may be unset while it runs.
    for (;;) {
        char id[4];
        std::uint32_t size = 0;
        if (!in.read(id, 4) || !in.read(reinterpret_cast<char*>(&size), 4)) return false;
        if (std::memcmp(id, "data", 4) == 0) return true;
        in.seekg(size + (size & 1), std::ios::cur);
    }
}

int check(const char* path, bool everyDrop) {
    std::ifstream in;
    if (!openSamples(path, in)) return 1;
    std::uint64_t total = 0, signal = 0, silent = 0, silentRuns = 0, foreign = 0;
    std::uint64_t firstSignalAt = 0, lastSignalAt = 0;
    std::optional<std::uint64_t> previous;
    bool inSilence = false;
    std::uint64_t dropped = 0, drops = 0, late = 0, repeats = 0, covered = 0, silenceRun = 0;
    std::map<std::uint64_t, std::uint64_t> dropSizes;  // frames dropped -> how often
    std::vector<float> chunk(48000 * 2);
    while (in.read(reinterpret_cast<char*>(chunk.data()), chunk.size() * sizeof(float)) || in.gcount() > 0) {
        const std::size_t frames = static_cast<std::size_t>(in.gcount()) / 8;
        for (std::size_t i = 0; i < frames; ++i, ++total) {
            const float l = chunk[2 * i], r = chunk[2 * i + 1];
            if (l == 0.0f && r == 0.0f) {
                if (previous) {
                    ++silent;
                    ++silenceRun;
                    if (!inSilence) ++silentRuns;
                    inSilence = true;
                }
                continue;
            }
            const auto index = indexOf(l, r);
            if (!index) {
                ++foreign;
                continue;
            }
            if (previous) {
                const std::uint64_t step = (*index + kWrap - *previous) % kWrap;
                if (step == 0 || step > kWrap / 2) {
                    ++repeats;
                } else {
                    covered += step;
                    const std::uint64_t missing = step - 1;
                    late += std::min(missing, silenceRun);
                    if (missing > silenceRun) {
                        const std::uint64_t lost = missing - silenceRun;
                        ++drops;
                        dropped += lost;
                        ++dropSizes[lost];
                        if (drops <= 20 || everyDrop)
                            std::printf("%llu frames dropped before recorded frame %llu (%.3f s), the writer's frame %llu\n",
                                        static_cast<unsigned long long>(lost), static_cast<unsigned long long>(total),
                                        static_cast<double>(total) / 48000, static_cast<unsigned long long>(*index));
                    }
                }
            } else {
                firstSignalAt = total;
            }
            lastSignalAt = total;
            inSilence = false;
            silenceRun = 0;
            previous = index;
            ++signal;
        }
    }
    const std::uint64_t span = signal ? lastSignalAt - firstSignalAt + 1 : 0;
    const std::uint64_t spanned = signal ? covered + 1 : 0;
    std::printf("recorded %llu frames (%.3f s); from the first frame heard to the last: %llu recorded frames "
                "for %llu of the writer's (%.6f)\n",
                static_cast<unsigned long long>(total), static_cast<double>(total) / 48000,
                static_cast<unsigned long long>(span), static_cast<unsigned long long>(spanned),
                spanned ? static_cast<double>(span) / static_cast<double>(spanned) : 0.0);
    std::printf("signal %llu, silent inside %llu in %llu runs, foreign %llu, repeated or going back %llu\n",
                static_cast<unsigned long long>(signal), static_cast<unsigned long long>(silent),
                static_cast<unsigned long long>(silentRuns), static_cast<unsigned long long>(foreign),
                static_cast<unsigned long long>(repeats));
    std::printf("late frames with silence in their place %llu; dropped %llu frames (%.3f s) at %llu places\n",
                static_cast<unsigned long long>(late), static_cast<unsigned long long>(dropped),
                static_cast<double>(dropped) / 48000, static_cast<unsigned long long>(drops));
    for (const auto& [size, count] : dropSizes)
        std::printf("  %llu frames dropped: %llu times\n", static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(count));
    return 0;
}

// A beep starts where the sound rises above 1/50 of full scale after at least half a second
// below 1/300: the movie's beeps are decoded alike each time, so their first samples lie
// exactly a period apart unless frames were lost or repeated between them.
int beeps(const char* path, double period) {
    std::ifstream in;
    if (!openSamples(path, in)) return 1;
    const auto expected = static_cast<std::int64_t>(std::llround(period * 48000));
    constexpr std::int64_t kQuietNeeded = 24000, kTolerance = 48;
    std::int64_t total = 0, quiet = 0, previous = -1, gaps = 0, off = 0, shortBy = 0, longBy = 0, beepCount = 0;
    std::map<std::int64_t, std::int64_t> offBy;  // frames off -> how often
    std::vector<float> chunk(48000 * 2);
    while (in.read(reinterpret_cast<char*>(chunk.data()), chunk.size() * sizeof(float)) || in.gcount() > 0) {
        const std::size_t frames = static_cast<std::size_t>(in.gcount()) / 8;
        for (std::size_t i = 0; i < frames; ++i, ++total) {
            const float level = std::max(std::fabs(chunk[2 * i]), std::fabs(chunk[2 * i + 1]));
            if (level < 0.0033f) {
                ++quiet;
                continue;
            }
            const bool onset = level >= 0.02f && quiet >= kQuietNeeded;
            if (level >= 0.02f) quiet = 0;
            if (!onset) continue;
            ++beepCount;
            if (previous >= 0) {
                const std::int64_t gap = total - previous;
                ++gaps;
                if (std::llabs(gap - expected) > kTolerance) {
                    ++off;
                    ++offBy[gap - expected];
                    (gap < expected ? shortBy : longBy) += std::llabs(gap - expected);
                    if (off <= 40)
                        std::printf("gap of %.4f s before the beep at %.3f s\n", static_cast<double>(gap) / 48000,
                                    static_cast<double>(total) / 48000);
                }
            }
            previous = total;
        }
    }
    std::printf("recorded %lld frames (%.3f s), %lld beeps, %lld gaps, %lld not %.3f s within 1 ms: "
                "short by %.3f s in all, long by %.3f s\n",
                static_cast<long long>(total), static_cast<double>(total) / 48000, static_cast<long long>(beepCount),
                static_cast<long long>(gaps), static_cast<long long>(off), period,
                static_cast<double>(shortBy) / 48000, static_cast<double>(longBy) / 48000);
    for (const auto& [by, count] : offBy)
        std::printf("  off by %+lld frames: %lld times\n", static_cast<long long>(by), static_cast<long long>(count));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "write") == 0) return write();
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) return check(argv[2], false);
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) return make(argv[2], std::atof(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "check") == 0 && std::strcmp(argv[3], "--every-drop") == 0)
        return check(argv[2], true);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "beeps") == 0)
        return beeps(argv[2], argc == 4 ? std::atof(argv[3]) : 2.0);
    std::fprintf(stderr, "usage: %s write | make <file.wav> <seconds> | check <file.wav> [--every-drop] | beeps <file.wav> [period]\n", argv[0]);
    return 2;
}
