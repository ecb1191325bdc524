#pragma once
// A 48 kHz stereo WAV file of 24-bit integer samples, written from interleaved float. The
// header is brought up to date every second of sound and on close, so a file cut short by a
// crash still reads up to the last update.

#include "Platform/Expected.hpp"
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
    // Creates a new file; never opens one that exists. An error ("wave.create", "wave.write")
    // with the system's text on failure.
    static Expected<std::unique_ptr<WaveFileWriter>> create(const std::filesystem::path& file);
    ~WaveFileWriter();
    WaveFileWriter(const WaveFileWriter&) = delete;
    WaveFileWriter& operator=(const WaveFileWriter&) = delete;

    // Interleaved stereo float; a trailing odd sample is ignored. An error ("wave.write",
    // "wave.tooLarge") when it cannot be written; the frames are then lost but the file stays open.
    Expected<void> append(std::span<const float> interleaved);
    Expected<void> appendSilence(std::int64_t frames);
    std::int64_t frames() const { return frames_; }
    const std::filesystem::path& path() const { return path_; }

    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;
    static constexpr int bytesPerSample = 3;

private:
    WaveFileWriter(UniqueFd fd, std::filesystem::path path);
    Expected<void> writeFrames(std::span<const std::uint8_t> bytes, std::int64_t frames);
    bool updateHeader();

    UniqueFd fd_;
    std::filesystem::path path_;
    std::int64_t frames_ = 0;
    std::int64_t framesAtHeader_ = 0;
    std::vector<std::uint8_t> scratch_;
};

} // namespace korvessa
