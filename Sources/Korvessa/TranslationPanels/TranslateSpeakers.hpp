#pragma once
// Translated speech on a hardware output: the inward translation and the original replayed
// under it, each on its own stream to the sink the chooser names (the default sink unless it
// is the studio's own). Also the one shared player of other sound meant for the hardware
// output (page sound, the call lanes), held silent while translation takes the page sound.

#include "KorvessaCore/Audio/ProducerRings.hpp"
#include "KorvessaCore/Translation/LiveTranslateDesk.hpp"
#include "Platform/WakeSignal.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace korvessa {

class PreviewSoundOutput;

// Names the hardware output to play on (empty: the default sink); asked whenever an output
// opens, on the thread that opens it.
class SpeakerSink {
public:
    virtual ~SpeakerSink() = default;
    virtual std::string hardwareSink() = 0;
};

class TranslateSpeakers final : public TranslateSpeakerOutput {
public:
    // `sink` none: the default output.
    explicit TranslateSpeakers(std::shared_ptr<SpeakerSink> sink);
    ~TranslateSpeakers() override;

    std::optional<std::string> start() override;
    void stop() override;
    void play(std::string_view pcm) override;
    void playOriginal(std::span<const float> stereo, float gain) override;
    bool started() const;

private:
    const std::shared_ptr<SpeakerSink> sink_;
    mutable std::mutex lock_;  // the streams come and go while the channels play into them
    std::unique_ptr<PreviewSoundOutput> voice_, original_;
};

class HardwareSpeakers {
public:
    static constexpr const char* thread = "korvessa.hardware.speakers";
    static HardwareSpeakers& shared();
    ~HardwareSpeakers();
    // Set once by the wiring: which sink to open on the first block (none: the default). An
    // output that could not open is tried again after a new choice.
    void setSink(std::shared_ptr<SpeakerSink> sink);
    // Interleaved stereo at any rate; any thread. Dropped while the page is held, for fewer
    // than 2 values or no rate. The first block it keeps has the speakers' thread open the
    // output; a block only copies into a ring of its thread's own and wakes that thread, without
    // a lock or an allocation. The threads' blocks are heard together.
    void play(std::span<const float> stereo, double rate);
    void setHoldPage(bool hold) { holdPage_ = hold; }
    bool holdPage() const { return holdPage_.load(); }
    // A block was kept and the output is open or opening.
    bool started() const;
    // Each block by itself, linear between frames; at least one frame out.
    static std::vector<float> resample(std::span<const float> stereo, double from, double to);

private:
    enum class Output { idle, opening, open, failed };
    struct Claim;
    static constexpr std::size_t producers = 4;
    static constexpr std::size_t ringFloats = 1u << 15;  // 340 ms of stereo 48 kHz
    HardwareSpeakers();
    void run();
    void openOutput();

    std::atomic<bool> holdPage_ {false};
    std::atomic<Output> state_ {Output::idle};
    mutable std::mutex lock_;  // the sink, asked on the speakers' thread
    std::shared_ptr<SpeakerSink> sink_;
    ProducerRings<producers> rings_ {ringFloats};
    std::unique_ptr<PreviewSoundOutput> output_;  // the speakers' thread
    std::atomic<bool> closing_ {false};
    WakeSignal wake_;
    std::thread thread_;
};

} // namespace korvessa
