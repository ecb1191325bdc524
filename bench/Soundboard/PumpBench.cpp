// CPU of the soundboard's pump with eight looping pads, beside the audio desk's mix step that
// takes its blocks: the mix core alone per 5 ms tick, the whole engine (timer, queue, mix,
// hand-over) over three seconds of wall time, and the desk's 10 ms step with the effects bus fed.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "KorvessaCore/Soundboard/PadMixer.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/ChildProcess.hpp"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

using namespace korvessa;

namespace {

// The program mix's samples, added to `count` (a desk stepped by hand calls it on this thread).
struct MixCounter final : MixListener {
    std::size_t& count;
    explicit MixCounter(std::size_t& into) : count(into) {}
    void mixed(const MixBlock& block) override { count += block.samples.size(); }
};

double threadCpuSeconds() {
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double processCpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

PadSamples tone(double hz, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * 48000);
    auto data = std::make_shared<std::vector<float>>(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        (*data)[2 * i] = (*data)[2 * i + 1] = static_cast<float>(0.1 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000));
    return data;
}

// Counts the pump's blocks.
class Counting final : public Soundboard::Listener {
public:
    void heard(std::span<const float>) override { blocks.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<std::size_t> blocks {0};
};

} // namespace

int main() {
    constexpr int pads = 8;

    // 1. The mix core: 240 frames (5 ms) with eight looping voices.
    PadMixer mixer;
    for (int i = 0; i < pads; ++i) mixer.trigger("pad" + std::to_string(i), tone(200 + 50 * i, 10), PadMode::loop, 1.0f);
    const int ticks = 20000;
    double t0 = threadCpuSeconds();
    std::size_t sink = 0;
    for (int i = 0; i < ticks; ++i) sink += mixer.mix(240).size();
    const double perTick = (threadCpuSeconds() - t0) / ticks;
    std::printf("pump mix, 8 pads, 240 frames: %.2f us CPU per 5 ms tick (%.3f %% of real time)\n", perTick * 1e6,
                perTick / 0.005 * 100);

    // 2. The engine on its queue and timer: eight looping pads for three seconds.
    const auto folder = std::filesystem::temp_directory_path() / ("korvessa-pump-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto wav = folder / "tone.wav";
    ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=10", "-ac", "2", wav.string()});
    double engineShare = -1;
    {
        Soundboard board(folder / "board");
        std::vector<std::filesystem::path> files(pads, wav);
        const auto made = board.add(files);
        for (SoundPad pad : made) {
            pad.mode = PadMode::loop;
            board.update(pad);
        }
        board.waitQueued();
        const auto counting = std::make_shared<Counting>();
        board.setListener(counting);
        const double cpu0 = processCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        for (const SoundPad& pad : made) board.trigger(pad.id, 1.0f);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        engineShare = (processCpuSeconds() - cpu0) / wall;
        board.stopAll();
        std::printf("pump engine, 8 pads, %.1f s: %.2f %% of one core (%zu blocks)\n", wall, engineShare * 100, counting->blocks.load());
    }
    std::filesystem::remove_all(folder);

    // 3. The desk's mix step (480 frames, 10 ms) with the effects bus fed by the pump.
    auto desk = AudioDesk::make();
    desk->listen(std::make_shared<MixCounter>(sink));
    std::vector<float> voice(480, 0.0f);
    double deskTotal = 0;
    const int steps = 3000;
    for (int step = -50; step < steps; ++step) {
        for (int half = 0; half < 2; ++half) {
            const auto block = mixer.mix(240);
            desk->ingestProgram(block, 48000, KorvessaAudioBus::effects);
        }
        const double s0 = threadCpuSeconds();
        desk->emit(voice);
        if (step >= 0) deskTotal += threadCpuSeconds() - s0;
    }
    const double perStep = deskTotal / steps;
    std::printf("desk mix step, effects bus fed, 480 frames: %.2f us CPU (%.3f %% of real time)\n", perStep * 1e6,
                perStep / 0.01 * 100);
    std::printf("pump mix per 10 ms / desk mix step: %.2f\n", 2 * perTick / perStep);
    return sink > 0 ? 0 : 1;
}
