#pragma once
// Shared by the encoders and the movie writer of this folder only: FFmpeg error texts and the
// packet drain of an encoder.

#include "KorvessaCore/Recording/EncodedPacket.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>
#include <vector>

namespace korvessa::ffmpeg {

inline std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Takes every packet the encoder has ready; 0 or a negative FFmpeg error code.
inline int receivePackets(AVCodecContext* context, AVPacket* packet, std::vector<EncodedPacket>& out,
                          std::int64_t fallbackDuration = 0) {
    for (;;) {
        const int rc = avcodec_receive_packet(context, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
        if (rc < 0) return rc;
        EncodedPacket p;
        p.data.assign(packet->data, packet->data + packet->size);
        p.pts = packet->pts;
        p.dts = packet->dts;
        p.duration = packet->duration > 0 ? packet->duration : fallbackDuration;
        p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        out.push_back(std::move(p));
        av_packet_unref(packet);
    }
}

} // namespace korvessa::ffmpeg
