/*
 * Feeds a PipeWire playback stream from the jitter buffer. Opening builds the object first, then
 * the connection, then the stream that takes the object as its renderer; a failure at either step
 * returns the error and destroys what was made so far. From then on the stream calls render, which
 * pulls separate left and right planes and interleaves them into the stream's channel layout.
 */
#include "Media/ReturnSoundOutput.hpp"

#include "Media/ReturnPlayback.hpp"
#include "Platform/PipeWire/PipeWireConnection.hpp"

#include <algorithm>
#include <utility>

namespace korvessa {

Expected<std::unique_ptr<ReturnSoundOutput>> ReturnSoundOutput::open(ReturnPlayback& playback) {
    std::unique_ptr<ReturnSoundOutput> self(new ReturnSoundOutput(playback));
    auto connection = PipeWireConnection::open("korvessa.guest.return");
    if (!connection) return connection.error();
    self->connection_ = std::move(*connection);
    PipeWireStream::Options options;
    options.name = "Korvessa Guest Return";
    options.nodeName = nodeName;
    options.description = "Korvessa Guest Return";
    options.mediaRole = "Communication";
    options.properties = {{"application.name", "Korvessa"}};
    auto stream = PipeWireStream::play(self->connection_->host(), options, *self);
    if (!stream) return stream.error();
    self->stream_ = std::move(*stream);
    return self;
}

ReturnSoundOutput::ReturnSoundOutput(ReturnPlayback& playback) : playback_(playback) {}

ReturnSoundOutput::~ReturnSoundOutput() = default;

void ReturnSoundOutput::render(std::span<float> samples, std::uint32_t frames, PipeWireStream::Format format) noexcept {
    const std::size_t channels = std::max<std::uint32_t>(format.channels, 1);
    std::size_t done = 0;
    while (done < frames) {
        // A request longer than one plane is served in pieces: 10000 frames become 8192 and then
        // 1808, so the fixed planes are not overrun.
        const std::size_t n = std::min<std::size_t>(kPlane, frames - done);
        playback_.render(left_.data(), right_.data(), static_cast<int>(n));
        for (std::size_t k = 0; k < n; ++k) {
            float* frame = samples.data() + (done + k) * channels;
            frame[0] = left_[k];
            if (channels > 1) frame[1] = right_[k];
            for (std::size_t c = 2; c < channels; ++c) frame[c] = 0.0f;
        }
        done += n;
    }
}

} // namespace korvessa
