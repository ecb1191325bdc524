#pragma once
// A 48 kHz stereo WAV file of 24-bit integer samples, written from interleaved float. The
// header is brought up to date every second of sound and on close, so a file cut short by a
// crash still reads up to the last update.

#include "Platform/UniqueFd.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class WaveFileWriter {
public:
    // Creates a new file; never opens one that exists. None on failure, `error` says why.
    static std::unique_ptr<WaveFileWriter> create(const std::filesystem::path& file, std::string* error = nullptr);
    ~WaveFileWriter();
    WaveFileWriter(const WaveFileWriter&) = delete;
    WaveFileWriter& operator=(const WaveFileWriter&) = delete;

    // Interleaved stereo float; a trailing odd sample is ignored. False on a write error
    // (`error` says why); the frames are then lost but the file stays open.
    bool append(std::span<const float> interleaved, std::string* error = nullptr);
    bool appendSilence(std::int64_t frames, std::string* error = nullptr);
    std::int64_t frames() const { return frames_; }
    const std::filesystem::path& path() const { return path_; }

    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;
    static constexpr int bytesPerSample = 3;

private:
    WaveFileWriter(UniqueFd fd, std::filesystem::path path);
    bool writeFrames(std::span<const std::uint8_t> bytes, std::int64_t frames, std::string* error);
    bool updateHeader();

    UniqueFd fd_;
    std::filesystem::path path_;
    std::int64_t frames_ = 0;
    std::int64_t framesAtHeader_ = 0;
    std::vector<std::uint8_t> scratch_;
};

} // namespace korvessa
