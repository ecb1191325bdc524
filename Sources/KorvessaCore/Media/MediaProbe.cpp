#include "KorvessaCore/Media/MediaProbe.hpp"

#include "KorvessaCore/Media/MediaInput.hpp"

#include <cmath>

namespace korvessa {

std::optional<MovieFacts> probeMovie(const std::string& path) {
    const auto address = media::ffmpegAddress(path);
    if (!address) return std::nullopt;
    media::Input input;
    if (!input.openFormat(*address)) return std::nullopt;
    MovieFacts facts;
    if (input.format->duration != AV_NOPTS_VALUE && input.format->duration > 0) {
        const double d = static_cast<double>(input.format->duration) / AV_TIME_BASE;
        facts.duration = std::isfinite(d) ? d : 0;
    }
    facts.creationTime = media::creationTime(input.format->metadata).value_or(0);
    const int stream = av_find_best_stream(input.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream >= 0) {
        const AVStream* s = input.format->streams[stream];
        if (!facts.creationTime) facts.creationTime = media::creationTime(s->metadata).value_or(0);
        const auto size = media::PictureConverter::outputSize(s->codecpar->width, s->codecpar->height, s->codecpar->sample_aspect_ratio, 0,
                                                              media::matrixRotation(s));
        if (s->codecpar->width > 0 && s->codecpar->height > 0) {
            facts.width = size.first;
            facts.height = size.second;
        }
    }
    return facts;
}

std::optional<bool> pictureDecodes(const std::string& path) {
    const auto address = media::ffmpegAddress(path);
    if (!address) return std::nullopt;
    media::Input input;
    // Every container a movie may come in opens here: bytes that do not are no movie at all.
    if (!input.openFormat(*address)) return false;
    const int stream = av_find_best_stream(input.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return true;
    if (!input.openStream(stream, 1)) return std::nullopt;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Bounded: a long file of undecodable packets is not read to its end.
    constexpr int kPackets = 256;
    bool decoded = false;
    int sent = 0;
    bool draining = false;
    while (packet && frame) {
        const int received = avcodec_receive_frame(input.codec, frame);
        if (received == 0) {
            decoded = true;
            break;
        }
        if (received != AVERROR(EAGAIN) || (draining && received == AVERROR(EAGAIN))) break;
        if (sent >= kPackets || av_read_frame(input.format, packet) < 0) {
            avcodec_send_packet(input.codec, nullptr);
            draining = true;
            continue;
        }
        if (packet->stream_index == stream) {
            avcodec_send_packet(input.codec, packet);
            ++sent;
        }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return decoded;
}

std::optional<QImage> grabMovieFrame(const std::string& path, double seconds, int largestSide, bool keepAlpha) {
    const auto address = media::ffmpegAddress(path);
    if (!address) return std::nullopt;
    media::Input input;
    if (!input.openFormat(*address)) return std::nullopt;
    const int stream = av_find_best_stream(input.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0 || !input.openStream(stream, 1)) return std::nullopt;
    input.zero = input.startOf(stream);
    const int degrees = media::matrixRotation(input.format->streams[stream]);
    if (seconds > 0) input.seek(seconds);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::optional<QImage> out;
    if (packet && frame && input.next(frame, packet)) {
        media::PictureConverter converter;
        PixelBuffer picture = converter.convert(frame, largestSide, degrees, PixelFormat::bgra, keepAlpha);
        if (picture) {
            const QImage view(picture.plane(0).data(), picture.width(), picture.height(), static_cast<qsizetype>(picture.bytesPerRow(0)),
                              keepAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            out = view.copy();
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return out;
}

} // namespace korvessa
