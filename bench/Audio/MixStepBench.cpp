// CPU time of one program mix step (480 frames, 10 ms) with every bus carrying sound, the
// leveller and ducker on, and the isolated, return and device-minus outputs all in use.

#include "Korvessa/AudioDesk/AudioDesk.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace korvessa;

namespace {

// Processor time of the calling thread alone: time spent waiting or preempted does not count, nor
// does work done on other threads.
double threadCpuSeconds() {
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Stereo, so 480 frames give 960 floats, both channels alike. The phase is the caller's and is
// carried from one call into the next.
std::vector<float> tone(std::size_t frames, double hz, double& phase) {
    std::vector<float> block(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        auto v = static_cast<float>(0.05 * std::sin(phase));
        block[2 * i] = block[2 * i + 1] = v;
        phase += 2 * M_PI * hz / 48000;
    }
    return block;
}

// Every listener the desk has, counting what it gets (a desk stepped by hand calls them after
// each step, on this thread).
struct Sink final : MixListener, IsolatedListener, ReturnListener {
    // Adds samples from two callbacks and blocks from the third, so only zero or not zero means
    // anything.
    std::size_t taken = 0;
    void mixed(const MixBlock& block) override { taken += block.samples.size(); }
    void isolated(const Blocks& blocks, std::int64_t) override { taken += blocks.size(); }
    void returned(KorvessaAudioBus, const MixBlock& block) override { taken += block.samples.size(); }
};

struct CountingPort final : VirtualMicrophonePort {
    std::size_t written = 0;
    bool open() override { return true; }
    void write(std::span<const float> stereo) noexcept override { written += stereo.size(); }
    void setSpeakerEnabled(bool) override {}
};

} // namespace

int main() {
    auto port = std::make_shared<CountingPort>();
    auto desk = AudioDesk::make(port);
    desk->setVoiceDynamics(true, true, -12);
    desk->setDeviceMinus(KorvessaAudioBus::call);
    auto sink = std::make_shared<Sink>();
    // One object serves all three interfaces; the cast says which one each call registers.
    desk->listen(std::shared_ptr<MixListener>(sink));
    desk->listen(std::shared_ptr<IsolatedListener>(sink));
    desk->listen(std::shared_ptr<ReturnListener>(sink));

    const int steps = 3000;
    double phase = 0;
    std::vector<float> voice(480);
    double total = 0;
    // The 50 steps below zero run the same work untimed, so first-use costs stay out of the mean.
    for (int step = -50; step < steps; ++step) {
        for (auto bus : KorvessaAudioBus::allCases()) {
            if (bus == KorvessaAudioBus::mic || bus == KorvessaAudioBus::desktop) continue;
            auto block = tone(480, 200 + 10 * bus.index(), phase);
            if (bus.cameraOrdinal() || bus.micOrdinal() || bus.guestOrdinal())
                desk->ingestLive(block, 48000, bus);
            else
                desk->ingestProgram(block, 48000, bus);
        }
        // 480.0 keeps the sum in double. With an integer 480, step -50 would give -24000, which
        // wraps to a huge unsigned value when added to i.
        for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<float>(0.1 * std::sin(0.05 * (step * 480.0 + i)));
        // Started after the buses are fed, so only emit is timed, with the listeners it calls.
        double t0 = threadCpuSeconds();
        desk->emit(voice);
        if (step >= 0) total += threadCpuSeconds() - t0;
    }
    // A mean of 200 us would print as 2 % of the 10 ms block.
    std::printf("mix step, 480 frames, 22 buses active: %.1f us CPU (mean of %d steps; %.2f %% of the 10 ms block)\n",
                total / steps * 1e6, steps, total / steps / 0.01 * 100);
    // The run fails if no listener received anything, since the time would then describe an idle
    // mix.
    return sink->taken > 0 ? 0 : 1;
}
