#pragma once
// The soundboard's mix core: the sounding voices of the pads and one block of their mix.
// 48 kHz interleaved stereo float throughout. A voice fades out linearly over 30 ms when it is
// stopped, re-fired (one-shot and hold) or switched off (a looping pad fired again). Not
// thread-safe: the engine owns it on its pump thread, which it never makes allocate: the block
// is kept from one mix to the next.

#include "KorvessaCore/Soundboard/SoundPad.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

using PadSamples = std::shared_ptr<const std::vector<float>>;

class PadMixer {
public:
    static constexpr int rate = 48000;
    static constexpr std::int64_t fadeFrames = 1440;
    static constexpr std::int64_t maxTickFrames = 4800;

    PadMixer();

    // Frames the pump owes after `elapsed` seconds when it has made `produced`; the tick mixes
    // at most maxTickFrames of them and writes off the rest.
    static std::int64_t owedFrames(double elapsed, std::int64_t produced);

    // Where a voice's progress goes at every mix, 0 to 1 (any thread may read it).
    using ProgressCell = std::shared_ptr<std::atomic<double>>;

    // A looping pad that sounds is switched off; otherwise its sounding voices fade while a
    // new one starts from the top. `gain` is the trigger gain times the pad's volume. A pad's
    // voices share its cell; the newest writes it last.
    void trigger(const std::string& pad, PadSamples samples, PadMode mode, float gain, ProgressCell progress = nullptr);
    void stop(const std::string& pad);
    void stopAll();

    // One block of `frames` frames, valid until the next mix; finished and faded voices leave
    // afterwards. `voicesChanged` tells whether any left. Up to maxTickFrames it allocates nothing.
    std::span<const float> mix(std::int64_t frames, bool* voicesChanged = nullptr);

    bool empty() const { return voices_.empty(); }
    std::size_t voiceCount() const { return voices_.size(); }
    // Pads with a voice that is not fading.
    std::set<std::string> playing() const;
    // How far each pad's newest voice has played, 0 to 1.
    std::map<std::string, double> progress() const;

private:
    struct Voice {
        std::string pad;
        PadSamples data;
        std::int64_t position = 0;
        bool loops = false;
        float gain = 1;
        std::int64_t fadeLeft = -1;  // -1 not fading; 0 faded out
        ProgressCell progress;
    };
    void fade(const std::string* pad);
    std::vector<Voice> voices_;
    std::vector<float> block_;
};

} // namespace korvessa
