#pragma once
// Media sound placed on the media timeline: blocks stamped with the media time of their first
// frame are read out at the media clock's current time, so the sound stays with the picture.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace korvessa {

// The playing item's timeline: its current time and playback rate (the media player owns it).
class MediaTimebase {
public:
    virtual ~MediaTimebase() = default;
    virtual double currentSeconds() const = 0;
    virtual double effectiveRate() const = 0;
};

// The media player's current item, whose timebase is the media clock.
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
    // (media time in seconds, playback rate), or none without an item or a valid time.
    std::optional<std::pair<double, double>> now();
    int generation() const;
    // True while `item` is the item the clock follows (several players may exist; only the
    // followed one's sound belongs on the media timeline).
    bool follows(const MediaClockItem* item) const;

private:
    mutable std::mutex lock_;
    std::weak_ptr<MediaClockItem> item_;
    std::shared_ptr<MediaTimebase> timebase_;
    int generationValue_ = 0;
};

class TimedMediaAudio {
public:
    // Uptime source; replaceable for tests.
    using Uptime = double (*)();
    explicit TimedMediaAudio(Uptime uptime = nullptr);

    void push(std::span<const float> samples, double start, int generation);
    // 2 * frames samples for the clock's time minus `offset`, or none when the timed buffer
    // cannot serve (the media bus then plays its plain queue). With `blockStart` (the uptime
    // the block's first frame stands for) the samples are those of the clock's time then: a
    // mix step that runs late, or several in a row after a stall, still carries the sound of
    // its own moment rather than of the moment it ran.
    std::optional<std::vector<float>> pull(int frames, double offset, MediaClock& clock,
                                           std::optional<double> blockStart = std::nullopt);
    bool pull(std::span<float> out, double offset, MediaClock& clock, std::optional<double> blockStart = std::nullopt);

    // For tests.
    double cursorFrames() const;
    std::size_t bufferedFrames() const;

private:
    double now() const;
    double firstFrameTimeLocked() const;

    Uptime uptime_;
    mutable std::mutex lock_;
    std::vector<float> samples_;
    double endTime_ = 0;
    double cursor_ = 0;
    bool placed_ = false;
    double smoothError_ = 0;
    int generation_ = -1;
    double lastPush_ = 0;
};

} // namespace korvessa
