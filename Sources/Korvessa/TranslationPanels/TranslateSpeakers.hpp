#pragma once
// Translated speech on a hardware output: the inward translation and the original replayed
// under it, each on its own stream to the sink the chooser names (the default sink unless it
// is the studio's own). Also the one shared player of other sound meant for the hardware
// output (page sound, the call lanes), held silent while translation takes the page sound.

#include "KorvessaCore/Translation/LiveTranslateDesk.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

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
    static HardwareSpeakers& shared();
    // Set once by the wiring: which sink to open on the first block (none: the default).
    void setSink(std::shared_ptr<SpeakerSink> sink);
    // Interleaved stereo at any rate; any thread. Dropped while the page is held, for fewer
    // than 2 values or no rate. The output opens on the first block it keeps.
    void play(std::span<const float> stereo, double rate);
    void setHoldPage(bool hold) { holdPage_ = hold; }
    bool holdPage() const { return holdPage_.load(); }
    bool started() const;
    // Each block by itself, linear between frames; at least one frame out.
    static std::vector<float> resample(std::span<const float> stereo, double from, double to);

private:
    std::atomic<bool> holdPage_ {false};
    mutable std::mutex lock_;
    std::shared_ptr<SpeakerSink> sink_;
    std::unique_ptr<PreviewSoundOutput> output_;
};

} // namespace korvessa
