#pragma once
// Plays the return mix on the default output: a PipeWire playback stream in stereo float at
// 48 kHz whose data thread renders straight from the jitter buffer (no allocation, no blocking
// lock there).

#include "Platform/Expected.hpp"
#include "Platform/PipeWire/PipeWireStream.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace korvessa {

class PipeWireConnection;
class ReturnPlayback;

class ReturnSoundOutput final : private PipeWireStream::Renderer {
public:
    static constexpr const char* nodeName = "korvessa.guest.return";

    // The error when PipeWire cannot be reached or the stream cannot be made.
    static Expected<std::unique_ptr<ReturnSoundOutput>> open(ReturnPlayback& playback);
    ~ReturnSoundOutput() override;
    ReturnSoundOutput(const ReturnSoundOutput&) = delete;
    ReturnSoundOutput& operator=(const ReturnSoundOutput&) = delete;

    bool streaming() const { return stream_ && stream_->streaming(); }
    std::uint32_t nodeId() const { return stream_ ? stream_->nodeId() : 0; }

private:
    explicit ReturnSoundOutput(ReturnPlayback& playback);
    void render(std::span<float> samples, std::uint32_t frames, PipeWireStream::Format format) noexcept override;

    ReturnPlayback& playback_;
    // The jitter buffer renders planes; the data thread interleaves them.
    static constexpr std::size_t kPlane = 8192;
    std::array<float, kPlane> left_ {}, right_ {};
    std::unique_ptr<PipeWireConnection> connection_;
    std::unique_ptr<PipeWireStream> stream_;  // after the connection: it goes first
};

} // namespace korvessa
