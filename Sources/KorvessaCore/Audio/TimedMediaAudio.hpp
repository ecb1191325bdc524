#pragma once
// Media sound placed on the media timeline: blocks stamped with the media time of their first
// frame are read out at the media clock's current time, so the sound stays with the picture.
// The player's thread pushes; the mix thread pulls without a lock and without allocating.

#include "Platform/BlockRing.hpp"
#include "Platform/ScratchSamples.hpp"
#include "Platform/SeqLock.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace korvessa {

// Where an item's timeline stands: media time `media` at host time `host` (seconds), moving at
// `rate`, never past `duration` (0: unknown).
struct MediaAnchor {
    double media = 0, host = 0, rate = 0, duration = 0;
    double at(double hostNow) const;
    bool operator==(const MediaAnchor&) const = default;
};

// The playing item's timeline (the media player owns it).
class MediaTimebase {
public:
    virtual ~MediaTimebase() = default;
    virtual MediaAnchor anchor() const = 0;
};

// The media player's current item, whose timebase is the media clock. It tells the shared
// clock of every change of its anchor (MediaClock::update).
class MediaClockItem {
public:
    virtual ~MediaClockItem() = default;
    virtual std::shared_ptr<MediaTimebase> timebase() const = 0;
};

class MediaClock {
public:
    static MediaClock& shared();

    // The player's new current item (or none); older timed samples become unusable.
    void attach(const std::shared_ptr<MediaClockItem>& item);
    // An item's anchor changed; heeded when it is the item the clock follows.
    void update(const MediaClockItem* item, const MediaAnchor& anchor);
    // (media time in seconds, playback rate) at `hostNow` (the host clock's seconds when none),
    // or none without an item or a valid time.
    std::optional<std::pair<double, double>> now(std::optional<double> hostNow = std::nullopt) const;
    int generation() const { return generation_.load(std::memory_order_acquire); }
    // True while `item` is the item the clock follows (several players may exist; only the
    // followed one's sound belongs on the media timeline).
    bool follows(const MediaClockItem* item) const;

    // What a real-time reader takes without waiting: false (and `out` as it was) while a
    // change is being written.
    struct State {
        int generation = 0;
        bool valid = false;
        MediaAnchor anchor;
    };
    bool tryRead(State& out) const { return state_.tryLoad(out); }

private:
    mutable std::mutex lock_;  // writers only
    std::weak_ptr<MediaClockItem> item_;
    std::atomic<const MediaClockItem*> followed_ {nullptr};
    std::atomic<int> generation_ {0};
    SeqLock<State> state_;
};

class TimedMediaAudio {
public:
    // Uptime source; replaceable for tests.
    using Uptime = double (*)();
    explicit TimedMediaAudio(Uptime uptime = nullptr);

    // The player's thread (one at a time).
    void push(std::span<const float> samples, double start, int generation);
    // The mix thread. 2 * frames samples for the clock's time minus `offset`, or none when the
    // timed buffer cannot serve (the media bus then plays its plain queue). With `blockStart`
    // (the uptime the block's first frame stands for) the samples are those of the clock's
    // time then: a mix step that runs late, or several in a row after a stall, still carries
    // the sound of its own moment rather than of the moment it ran.
    std::optional<std::vector<float>> pull(int frames, double offset, MediaClock& clock,
                                           std::optional<double> blockStart = std::nullopt);
    bool pull(std::span<float> out, double offset, MediaClock& clock, std::optional<double> blockStart = std::nullopt);

    // The puller's side, for tests: after taking what was pushed.
    double cursorFrames();
    std::size_t bufferedFrames();

private:
    struct Arrival {
        double start;
        std::int32_t generation;
        std::int32_t spare;
    };
    double now() const;
    double firstFrameTime() const;
    void takeArrivals();
    void place(std::span<const float> block, double start, int generation);

    Uptime uptime_;
    std::mutex producers_;
    BlockRing<Arrival> arrivals_;
    std::atomic<double> lastPush_ {0};

    // The puller's side.
    ScratchSamples incoming_;
    std::vector<float> samples_;
    double endTime_ = 0;
    double cursor_ = 0;
    bool placed_ = false;
    double smoothError_ = 0;
    int generation_ = -1;
    double wrapAt_ = -1;  // buffer time at which a looping item's start follows its end; negative: none
    MediaClock::State clock_;
};

} // namespace korvessa
