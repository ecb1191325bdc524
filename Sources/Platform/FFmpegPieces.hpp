#pragma once
// FFmpeg handles owned by unique_ptr, and a BT.709 picture scaler, shared by the recorder's and
// the guest link's codecs. Header only: its users link libavcodec and libswscale themselves.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace korvessa::ffmpeg {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Draws pictures into a frame of another size or format with BT.709 coefficients (swscale
// assumes BT.601 unless told otherwise); its context is made again only when a side changes.
class Bt709Scaler {
public:
    Bt709Scaler() = default;
    Bt709Scaler(const Bt709Scaler&) = delete;
    Bt709Scaler& operator=(const Bt709Scaler&) = delete;
    ~Bt709Scaler() { sws_freeContext(context_); }

    // Ranges: 1 full, 0 video. `dst` holds its size, format and buffers; false when swscale
    // refuses the pair.
    bool scale(const AVFrame* src, int srcRange, AVFrame* dst, int dstRange) {
        const Key key {src->width, src->height, src->format, srcRange, dst->width, dst->height, dst->format, dstRange};
        if (!context_ || !(key == key_)) {
            sws_freeContext(context_);
            context_ = sws_getContext(src->width, src->height, static_cast<AVPixelFormat>(src->format), dst->width,
                                      dst->height, static_cast<AVPixelFormat>(dst->format), SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
            if (!context_) return false;
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            sws_setColorspaceDetails(context_, bt709, srcRange, bt709, dstRange, 0, 1 << 16, 1 << 16);
            key_ = key;
        }
        sws_scale(context_, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
        return true;
    }

    // What an encoder's converted picture says of itself: BT.709 at video range.
    static void markBt709Video(AVFrame* frame) {
        frame->color_primaries = AVCOL_PRI_BT709;
        frame->color_trc = AVCOL_TRC_BT709;
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_range = AVCOL_RANGE_MPEG;
    }

private:
    struct Key {
        int srcWidth, srcHeight, srcFormat, srcRange, dstWidth, dstHeight, dstFormat, dstRange;
        bool operator==(const Key&) const = default;
    };
    SwsContext* context_ = nullptr;
    Key key_ {};
};

} // namespace korvessa::ffmpeg
