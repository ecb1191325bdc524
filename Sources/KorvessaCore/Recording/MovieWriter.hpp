#pragma once
// Writes one fragmented QuickTime movie: a video track and any number of AAC tracks, encoded
// as they are appended. Fragments reach the file as they close, so a movie cut short by a
// crash still plays up to its last fragment. Used from one queue at a time.

#include "KorvessaCore/Recording/VideoEncoder.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/UniqueFd.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct AVPacket;

namespace korvessa {

// A failure of the writer: a domain ("posix" with an errno, "encoder" or "ffmpeg" with an
// FFmpeg error code), its description and, when known, what lay under it.
struct WriterError {
    std::string domain;
    int code = 0;
    std::string description;
    std::optional<std::pair<std::string, int>> underlying;
};

class MovieWriter {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };

    // Writes into `file`, a new empty file the caller reserved. None when the muxer is missing.
    static std::unique_ptr<MovieWriter> create(UniqueFd file, double fragmentSeconds, std::optional<WriterError>* error);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Before startWriting.
    bool addVideo(const VideoEncoderSettings& settings);
    // A 48 kHz stereo AAC track; `name` empty for a plain track; a disabled track is not
    // played by default. Returns the track index or none.
    std::optional<std::size_t> addAudio(const std::string& name, bool enabled, std::int64_t bitrate = 192000);
    bool startWriting();

    Status status() const { return status_; }
    const std::optional<WriterError>& error() const { return error_; }

    // `pts` in 1/600 s from the movie's start.
    bool appendVideo(const PixelBuffer& picture, std::int64_t pts, std::int64_t duration);
    // Interleaved stereo float placed at `pts` (1/600 s): gaps of more than 100 ms are filled
    // with silence, and a track running ahead of its stamps by as much drops samples, so the
    // sound stays on the picture's clock. `stamped` sound carries its place on the program's
    // clock rather than its arrival: the track follows it to 5 ms, so a block lost on the way
    // leaves its silence instead of pulling the rest early.
    bool appendAudio(std::size_t track, std::span<const float> samples, std::int64_t pts, bool stamped = false);

    // Drains the encoders and closes the movie: completed or failed.
    void finish();
    // Gives the movie up without closing it.
    void cancel();

private:
    MovieWriter() = default;
    void fail(WriterError error);
    // Sound packets wait for the pictures unless `waited` (they are being let through).
    bool writePackets(int stream, std::vector<EncodedPacket>& packets, std::int64_t offset, bool waited = false);
    // Writes the waiting sound that the pictures have caught up with (all of it at the end).
    bool releaseWaiting(bool all);
    // Gives `packet` to the muxer at once with `now`, else once the stream's next packet says
    // how long it lasts; takes the packet's reference.
    bool hand(int stream, AVPacket* packet, bool now);
    bool mux(AVPacket* packet);
    bool flushLast();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Status status_ = Status::unknown;
    std::optional<WriterError> error_;
};

} // namespace korvessa

namespace korvessa {

// The message of a failed writer: a known text or the error's own description, followed by
// its trace ("posix 28", "encoder -22 / posix 12").
std::string explainWriterError(const std::optional<WriterError>& error);

} // namespace korvessa
