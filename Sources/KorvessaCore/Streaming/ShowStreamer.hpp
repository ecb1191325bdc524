#pragma once
// One live stream session: the program picture and mix encoded once (H.264 and AAC) and
// published to a main RTMP / RTMPS destination and any number of extra destinations. Started
// and stopped many times; a stop followed at once by a start never touches the new stream.
// Status callbacks arrive on the main queue.

#include "KorvessaCore/Streaming/AACPacker.hpp"
#include "KorvessaCore/Streaming/ShowStreamError.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/Signal.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace korvessa {

class DispatchQueue;

class ShowStreamer {
public:
    struct Counters {
        double elapsed = 0;          // seconds: presentation time of the last frame sent
        std::int64_t bytesSent = 0;  // to the main destination, every byte counted
        int sent = 0;
        int dropped = 0;
        int liveExtras = 0;
    };

    ShowStreamer();
    ~ShowStreamer();
    ShowStreamer(const ShowStreamer&) = delete;
    ShowStreamer& operator=(const ShowStreamer&) = delete;

    // Main thread. Throws ShowStreamError; on a throw nothing is live.
    void start(const std::string& server, const std::string& key, int width, int height, int fps,
               std::int64_t bitrate, bool includeAudio);
    // Main thread, after start; also while live. Throws for an address that does not parse.
    void addDestination(const std::string& name, const std::string& server, const std::string& key);
    // Any thread; never waits beyond a short lock.
    void append(const PixelBuffer& frame);
    // Frames are timed by their program time (presentation time, host clock) and sound blocks by
    // `position`, the mix clock's host time of their first sample; without, by their arrival.
    void appendMix(std::span<const float> samples, MediaTime position = MediaTime::invalid());
    // Runs on the session queue before each frame is encoded (tests slow the encoder with it).
    void setBeforeEncode(std::function<void()> hook);
    // Any thread; the teardown finishes on the session queue. Reports nothing.
    void stop();

    Counters counters() const;
    double audioSyncSeconds() const;
    void setAudioSyncSeconds(double seconds);
    // The x264 preset used when no hardware encoder takes the job ("veryfast").
    void setSoftwarePreset(std::string preset);

    // Main queue. onReady(none): live; onReady(message): failed before going live. A live
    // stream's failure; an extra destination live (none) or failed (its reason).
    Signal<const std::optional<std::string>&> onReady;
    Signal<const std::string&> onInterrupted;
    Signal<const std::string& /*name*/, const std::optional<std::string>&> onDestination;

    static MixFormat mixFormat() { return MixFormat{}; }

private:
    struct Impl;
    std::unique_ptr<DispatchQueue> queue_;
    std::shared_ptr<Impl> impl_;
};

} // namespace korvessa
