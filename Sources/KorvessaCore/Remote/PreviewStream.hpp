#pragma once
// One live preview encoder for the phone remote: it pulls the latest program picture 60 times a
// second on its own queue ("korvessa.remote.video"), encodes each new one (at most about 33 a
// second, the same picture never twice) with libx264 or libx265 tuned for zero latency (no
// B-frames, no look-ahead, a key picture at least every 30 pictures), and hands out every
// encoded picture as Annex B bytes with 4-byte start codes, parameter sets first on key
// pictures. Pictures come out on the stream's queue as they are encoded; the encoder keeps none.

#include "KorvessaCore/Remote/RemotePictures.hpp"
#include "Platform/PixelBuffer.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace korvessa {

class PreviewStream {
public:
    enum class Codec : std::uint8_t { h264, hevc };
    static std::string_view rawValue(Codec codec);
    static std::optional<Codec> fromRawValue(std::string_view raw);

    struct Picture {
        bool keyframe = false;
        RemoteBytes payload;
    };
    // The latest picture (BGRA, any size) or a null buffer when there is none.
    using Source = std::function<PixelBuffer()>;
    using Output = std::function<void(Picture)>;

    // The encoded size and average rate of a stream: H.264 384x216 at 320 kbit/s, HEVC
    // 960x540 at 350 kbit/s; vertical streams swap the sides.
    struct Format {
        int width = 0, height = 0, bitrate = 0;
    };
    static Format format(Codec codec, bool vertical);

    // None when the encoder cannot be opened. `source` and `output` are called on the stream's
    // queue, so `source` must be safe off the main thread and neither may release the stream.
    static std::unique_ptr<PreviewStream> create(Codec codec, int width, int height, int bitrate, Source source,
                                                 Output output);
    ~PreviewStream();
    PreviewStream(const PreviewStream&) = delete;
    PreviewStream& operator=(const PreviewStream&) = delete;

    Codec codec() const { return codec_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Starts pulling (asynchronous); nothing once stopped or while already pulling.
    void start();
    // Synchronous on the stream's queue: stops pulling, drains and closes the encoder.
    void stop();
    // Asynchronous: the next picture encoded is a key picture.
    void requestKeyframe();

    // Splits an Annex B stream (3- or 4-byte start codes) into its units and writes each again
    // behind 00 00 00 01; trailing zero bytes of a unit are dropped. Empty when there is no unit.
    static RemoteBytes normalizedAnnexB(std::span<const std::uint8_t> bytes);

private:
    PreviewStream(Codec codec, int width, int height);
    struct Impl;
    Codec codec_;
    int width_, height_;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
