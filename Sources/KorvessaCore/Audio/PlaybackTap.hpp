#pragma once
// The sound a media player of the studio renders, taken block by block before the speakers: a
// copy at the player's volume for the program, and while playback is translated the untouched
// samples for the translation desk (through a 2 s ring drained on the tap's own queue), with the
// player's own buffers lowered to the Original level.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace korvessa {

class DispatchQueue;

// What a tap needs from the playback bridge; every member may be called from any thread.
class PlaybackBridge {
public:
    virtual ~PlaybackBridge() = default;
    virtual bool translating() const = 0;
    virtual float originalGain() const = 0;
    // Tap sound for the translation: `replayOriginal` false from a media player.
    virtual void push(std::span<const float> stereo, double rate, bool replayOriginal) = 0;
    virtual void program(std::span<const float> stereo, double rate, KorvessaAudioBus bus) = 0;
    virtual void timedMedia(std::span<const float> stereo, double rate, double mediaStart) = 0;
    // Page sound reached the translation by the page itself a moment ago.
    virtual bool pageHeard() const { return false; }
};

class PlaybackTap : public std::enable_shared_from_this<PlaybackTap> {
public:
    static constexpr std::size_t ringCapacity = 192000;  // 2 s of 48 kHz stereo
    static constexpr int maxFrames = 8192;

    struct Format {
        double sampleRate = 48000;
        int channels = 2;
        bool nonInterleaved = true;
        bool isFloat = true;
        int bits = 32;
    };
    // One buffer of a block; the tap may scale it in place.
    struct Buffer {
        void* data = nullptr;
        std::size_t bytes = 0;
    };

    static std::shared_ptr<PlaybackTap> make(PlaybackBridge& bridge, KorvessaAudioBus source);
    ~PlaybackTap();

    std::atomic<float> volume {1};
    std::atomic<bool> followsClock {false};
    // Whether the shared media clock runs at normal speed now; none = never timed.
    std::function<bool()> clockAtNormalRate;
    // Where the program copy goes (timed: with its media start). Unset: the bridge's program
    // or timed-media input. Called on the rendering thread.
    std::function<void(std::span<const float> stereo, double rate, std::optional<double> mediaStart)> onProgramCopy;

    // The track's format, before the first block (16 bits or more; at least one channel).
    void prepare(const Format& format);
    const Format& format() const { return format_; }

    // One rendered block of `frames` frames (at most `maxFrames` are handled).
    void consume(std::span<const Buffer> buffers, int frames, std::optional<double> mediaStart);

    // A player's interleaved float block of any length, in blocks of at most `maxFrames` (the
    // media start moving on with them); the tap may scale `samples` in place.
    void consumeInterleaved(std::span<float> samples, std::optional<double> mediaStart);

    // Samples waiting for the drain (tests).
    std::size_t waiting() const;
    // Waits until queued drains ran (tests).
    void settle();

private:
    PlaybackTap(PlaybackBridge& bridge, KorvessaAudioBus source);
    float sample(const Buffer& buffer, std::ptrdiff_t index) const;
    void scale(const Buffer& buffer, std::size_t count, float level) const;
    void writeRing(int frames, const std::function<std::pair<float, float>(int)>& sampleAt);
    void scheduleDrain();
    void drain();

    PlaybackBridge& bridge_;
    const KorvessaAudioBus source_;
    Format format_;
    std::unique_ptr<DispatchQueue> handoff_;
    mutable std::mutex ringLock_;
    std::vector<float> ring_;
    std::size_t ringRead_ = 0;
    std::size_t ringCount_ = 0;
    bool draining_ = false;
    std::vector<float> copy_;  // the rendering thread's program copy
};

} // namespace korvessa
