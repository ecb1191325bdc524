#pragma once
// Inside the Media area only (it pulls in FFmpeg): one demuxer with one opened decoder, the
// address rules of the player, and the conversion of a decoded picture into a turned BGRA
// PixelBuffer.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "Platform/Expected.hpp"
#include "Platform/PixelBuffer.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvessa::media {

// What FFmpeg should open for `url`: http(s) addresses as they are, file:// addresses and
// plain paths as "file:" paths, so no path is ever taken for another protocol. None for any
// other scheme.
std::optional<std::string> ffmpegAddress(const std::string& url);

// Clockwise degrees (0, 90, 180, 270) of a stream's display matrix, rounded to a quarter turn.
int matrixRotation(const AVStream* stream);
// Seconds since 1970 of a "creation_time" metadata text (ISO 8601, UTC); none when absent.
std::optional<double> creationTime(const AVDictionary* metadata);

// Decoding threads for a picture track of this size and frame rate (0: unknown). One thread
// decodes 1080p at 30 fps in a fifth of a core, twice over at double speed; frame threads each
// hold pictures of their own (about three 1080p ones each), so only larger or faster movies get a second.
int decoderThreads(int width, int height, double frameRate);

struct Input {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int index = -1;
    const std::atomic<bool>* abort = nullptr;  // interrupts blocking reads when set
    // Stream time (seconds) of the item's time 0: the picture track's first time, so a stream
    // that starts late (HLS, transport streams) starts at 0 and the sound keeps its offset.
    double zero = 0;

    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { close(); }

    void close();
    // Opens the container only ("media.noMemory", "media.openFailed", "media.noStreamInfo").
    Expected<void> openFormat(const std::string& address);
    // Opens the decoder of stream `stream` and drops every other stream's packets
    // ("media.noStream", "media.noDecoder", "media.decoderSetup", "media.decoderOpen").
    Expected<void> openStream(int stream, int threads);
    // The start of `stream` in seconds (its own start, else the container's), for `zero`.
    double startOf(int stream) const;
    double seconds(std::int64_t ts) const;
    std::int64_t timestamp(double seconds) const;
    double framePts(const AVFrame* frame, double fallback) const;
    // Moves to the last key frame at or before `seconds`; the caller decodes forwards from there.
    void seek(double seconds);
    // The next decoded frame, or false at the end of the stream (or on abort).
    bool next(AVFrame* frame, AVPacket* packet);
};

// Turns and converts decoded pictures into pooled BGRA (or NV12) buffers of one size.
class PictureConverter {
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Output size for a decoded frame of (width, height), sample aspect `sar`, limited to
    // `largestSide` (0: no limit) and turned by `degrees`.
    static std::pair<int, int> outputSize(int width, int height, AVRational sar, int largestSide, int degrees);
    // A new buffer with the frame's picture turned clockwise by `degrees`; null on failure.
    // `format` is BGRA or NV12 (video range); BGRA colour of a picture with alpha is
    // premultiplied when asked (pictures without alpha come out opaque either way).
    // NV12 is asked for where the picture allows it: pictures with alpha, RGB pictures and
    // matrices other than BT.601 and BT.709 come out BGRA. YUV pictures are read with their
    // own matrix (BT.601 when untagged); NV12 ones keep it, tagged on the buffer's frame.
    PixelBuffer convert(const AVFrame* frame, int largestSide, int degrees, PixelFormat format = PixelFormat::bgra,
                        bool premultiply = false);
    // The layout `convert` gives a frame when `wanted` is asked for.
    static PixelFormat formatFor(const AVFrame* frame, PixelFormat wanted);

private:
    SwsContext* sws_ = nullptr;
    std::unique_ptr<PixelBufferPool> upright_;
    std::unique_ptr<PixelBufferPool> turned_;
};

} // namespace korvessa::media
