#include "KorvessaCore/Graphics/ShowMediaProbe.hpp"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace korvessa::ShowMediaProbe {

std::optional<double> duration(const std::filesystem::path& file) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) != 0) return std::nullopt;
    std::optional<double> seconds;
    if (avformat_find_stream_info(context, nullptr) >= 0 && context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        double value = static_cast<double>(context->duration) / AV_TIME_BASE;
        if (std::isfinite(value)) seconds = value;
    }
    avformat_close_input(&context);
    return seconds;
}

QImage poster(const std::filesystem::path& file, int largest) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) != 0) return {};
    QImage result;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    do {
        if (avformat_find_stream_info(format, nullptr) < 0) break;
        int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) break;
        AVStream* stream = format->streams[index];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder || !(codec = avcodec_alloc_context3(decoder))) break;
        if (avcodec_parameters_to_context(codec, stream->codecpar) < 0 || avcodec_open2(codec, decoder, nullptr) < 0) break;
        double want = 0.1;
        bool done = false;
        auto take = [&] {
            while (!done && avcodec_receive_frame(codec, frame) >= 0) {
                double t = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame->best_effort_timestamp * av_q2d(stream->time_base);
                if (result.isNull() || t <= want + 1e-6) {
                    QImage image(frame->width, frame->height, QImage::Format_ARGB32_Premultiplied);
                    SwsContext* scale = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                                                       frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                    if (!scale) continue;
                    std::uint8_t* data[4] = {image.bits(), nullptr, nullptr, nullptr};
                    int lines[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
                    sws_scale(scale, frame->data, frame->linesize, 0, frame->height, data, lines);
                    sws_freeContext(scale);
                    result = image;
                }
                if (t >= want) done = true;
            }
        };
        while (!done && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0) take();
            av_packet_unref(packet);
        }
        if (!done) {
            avcodec_send_packet(codec, nullptr);
            take();
        }
        // Upright, as the file's display matrix asks.
        if (!result.isNull()) {
            if (auto* side = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
                double angle = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(side));
                int quarter = static_cast<int>(std::lround(angle / 90.0)) % 4;
                if (quarter != 0) result = result.transformed(QTransform().rotate(90.0 * quarter));
            }
            if (std::max(result.width(), result.height()) > largest)
                result = result.scaled(largest, largest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
    } while (false);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return result;
}

} // namespace korvessa::ShowMediaProbe
