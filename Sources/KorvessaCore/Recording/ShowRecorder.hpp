#pragma once
// The one movie writer of the studio: a fragmented QuickTime movie from a stream of pictures,
// with the program sound and, while translation dubs, a second, disabled translation track.
// Frames and sound blocks come from any thread without waiting. The movie is timed by the
// program: a frame at its program time (its presentation time, on the host clock), a sound block
// at its position on the mix clock, both from the first frame's time with paused time cut out;
// what carries no time is timed by its arrival. Results arrive on the main queue.

#include "Platform/PixelBuffer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvessa {

class DispatchQueue;

struct ShowRecordSnapshot {
    double seconds = 0;
    std::int64_t bytes = 0;
    int frames = 0;
    int dropped = 0;
    bool operator==(const ShowRecordSnapshot&) const = default;
};

struct ShowRecordResult {
    std::optional<std::filesystem::path> url;
    double seconds = 0;
    std::int64_t bytes = 0;
    int frames = 0;
    int dropped = 0;
    bool clean = false;
    bool saved = false;
    std::optional<std::string> message;
    bool operator==(const ShowRecordResult&) const = default;
};

// Why a movie could not start: `code()` picks the user's text ("record.notStarted",
// "record.noAudio", "record.file"); what() is the detail for the log.
class ShowRecordError : public std::runtime_error {
public:
    explicit ShowRecordError(const std::string& message, std::string code = "record.notStarted")
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

    static constexpr const char* notStarted = "The GPU recording could not be started.";
    static constexpr const char* noAudio = "Audio could not be added to the recording.";
    static constexpr const char* noPicture = "Korvessa Virtual Camera sent no picture.";
    static constexpr const char* diskFull = "Disk full.";

private:
    std::string code_;
};

class ShowRecorder {
public:
    using Completion = std::function<void(const ShowRecordResult&)>;

    ShowRecorder();
    ~ShowRecorder();
    ShowRecorder(const ShowRecorder&) = delete;
    ShowRecorder& operator=(const ShowRecorder&) = delete;

    // Starts a movie; returns once `append` takes frames. Never on the recorder's own queue,
    // and only while no movie runs. An existing file is never touched: when `url` exists the
    // movie gets the first free name "<name> 2.<ext>", "<name> 3.<ext>", ..., returned here.
    // Throws ShowRecordError when the file cannot be made; the encoder opens on the recorder's
    // queue, and when it refuses, the movie ends as an interruption (setOnInterrupted) would.
    std::filesystem::path start(const std::filesystem::path& url, int width, int height, int fps,
                                std::int64_t bitrate, bool hevc, bool includeAudio, bool includeDub,
                                PixelFormat pixelFormat);

    void append(const PixelBuffer& frame);
    // Interleaved stereo float at 48 kHz: the program mix and the translated voice. `position`
    // is the mix clock's host time of the block's first sample.
    void appendMix(std::span<const float> samples, MediaTime position = MediaTime::invalid());
    void appendDub(std::span<const float> samples);

    void pause();
    void resume();
    // One health check (writer failure, free disk space); the owner calls it periodically.
    void monitor();
    ShowRecordSnapshot snapshot() const;
    // Finishes the movie; `completion` gets the result on the main queue. Again after the
    // finish, it gets the same result.
    void stop(Completion completion);

    int pendingLimit() const;
    void setPendingLimit(int limit);
    double audioSyncSeconds() const;
    void setAudioSyncSeconds(double seconds);
    // Told on the main queue when the recorder ended a movie by itself (writer failure, full
    // disk), before any stop completion. Set it before the first frame is appended.
    void setOnInterrupted(Completion handler);
    bool writesDub() const;

    // The x264 / x265 preset used when no hardware encoder takes the job ("veryfast").
    void setSoftwarePreset(std::string preset);
    // Runs on the writer's queue before each frame is written (tests slow the writer with it).
    void setBeforeWrite(std::function<void()> hook);
    // Replaces the free-space reading of `monitor` (tests).
    void setFreeSpaceProbe(std::function<std::optional<std::int64_t>(const std::filesystem::path&)> probe);

private:
    struct Impl;
    std::unique_ptr<DispatchQueue> queue_;
    std::shared_ptr<Impl> impl_;
};

} // namespace korvessa
