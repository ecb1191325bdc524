/*
 * Turns single pictures into compressed packets through one FFmpeg encoder context, opened at
 * creation and kept for the object's life. Creation tries the hardware path when the settings
 * allow it and falls back to software. A picture is first brought to the encoder's size and
 * format, then copied to a GPU surface if the hardware path opened, then sent to the context,
 * whose packets are appended to the caller's list. Once flushed, the context takes no further
 * pictures.
 */
#include "KorvessaCore/Recording/VideoEncoder.hpp"

#include "KorvessaCore/Recording/FFmpegCodec.hpp"
#include "Platform/FFmpegPieces.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <filesystem>

namespace korvessa {

namespace {

constexpr const char* kRenderDevice = "/dev/dri/renderD128";

struct BufferDeleter {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};

} // namespace

struct VideoEncoder::Impl {
    ffmpeg::CodecContextPtr context;
    std::unique_ptr<AVBufferRef, BufferDeleter> device;  // VAAPI only
    ffmpeg::FramePtr converted;    // software picture in the encoder's format
    ffmpeg::PacketPtr packet;
    ffmpeg::Bt709Scaler scaler;
    // What prepare has to produce. It stays NV12 for VAAPI too, because the surfaces are filled
    // from NV12; openSoftware changes it for HEVC.
    AVPixelFormat softwareFormat = AV_PIX_FMT_NV12;
    bool hardware = false;


    // Must run before avcodec_open2, which reads these fields. Both paths share it, so a stream
    // has the same timing and colour tags whichever encoder opens.
    void configureCommon(const VideoEncoderSettings& s) {
        AVCodecContext* c = context.get();
        c->width = s.width;
        c->height = s.height;
        // Presentation times are passed in these ticks: with a time base of 600, pictures at 30
        // fps lie 20 ticks apart.
        c->time_base = AVRational{1, s.timeBase};
        c->framerate = AVRational{s.fps, 1};
        c->bit_rate = s.bitrate;
        // Counted in pictures, so two seconds at 30 fps is 60.
        c->gop_size = 2 * s.fps;
        c->max_b_frames = 0;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
        c->sample_aspect_ratio = AVRational{1, 1};
        if (s.globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    // False means "use software instead" and is no error for the caller. The hardware flag is set
    // only after the encoder has opened, so a failure on the way leaves encode on the software
    // path.
    bool openHardware(const VideoEncoderSettings& s) {
        std::error_code ec;
        if (!std::filesystem::exists(kRenderDevice, ec)) return false;
        const AVCodec* codec = avcodec_find_encoder_by_name(s.hevc ? "hevc_vaapi" : "h264_vaapi");
        if (!codec) return false;
        AVBufferRef* dev = nullptr;
        if (av_hwdevice_ctx_create(&dev, AV_HWDEVICE_TYPE_VAAPI, kRenderDevice, nullptr, 0) < 0) return false;
        device.reset(dev);
        AVBufferRef* frames = av_hwframe_ctx_alloc(dev);
        if (!frames) return false;
        auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
        fc->format = AV_PIX_FMT_VAAPI;
        fc->sw_format = AV_PIX_FMT_NV12;
        fc->width = s.width;
        fc->height = s.height;
        fc->initial_pool_size = 8;
        if (av_hwframe_ctx_init(frames) < 0) {
            av_buffer_unref(&frames);
            return false;
        }
        context.reset(avcodec_alloc_context3(codec));
        if (!context) {
            av_buffer_unref(&frames);
            return false;
        }
        configureCommon(s);
        context->pix_fmt = AV_PIX_FMT_VAAPI;
        context->hw_frames_ctx = frames;  // the context owns this reference now
        context->profile = s.hevc ? FF_PROFILE_HEVC_MAIN : FF_PROFILE_H264_HIGH;
        if (avcodec_open2(context.get(), codec, nullptr) < 0) {
            context.reset();
            device.reset();
            return false;
        }
        hardware = true;
        return true;
    }

    // Replaces whatever context a failed hardware attempt left. Here a failure is final, so it
    // carries FFmpeg's reason.
    Expected<void> openSoftware(const VideoEncoderSettings& s) {
        const char* name = s.hevc ? "libx265" : "libx264";
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec) return Error {"encoder.notAvailable", std::string(name) + " is not available"};
        context.reset(avcodec_alloc_context3(codec));
        if (!context) return Error {"encoder.noMemory", std::string(name) + ": no context"};
        configureCommon(s);
        // libx265 takes planar 4:2:0 but not NV12, while libx264 takes NV12 directly.
        softwareFormat = s.hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
        context->pix_fmt = softwareFormat;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", s.softwarePreset.c_str(), 0);
        if (s.lowLatency) av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "forced-idr", "1", 0);
        if (s.hevc) {
            av_dict_set(&options, "profile", "main", 0);
            // Fixed GOPs: a scene cut would otherwise start a key frame of its own.
            av_dict_set(&options, "x265-params", "scenecut=0:bframes=0:log-level=error", 0);
        } else {
            av_dict_set(&options, "profile", "high", 0);
            // Pictures come on a fixed frame grid. With variable-rate input libx264 writes the
            // time base's tick (1/600 s) as the stream's frame timing, and readers then give
            // every picture that duration and guess a frame rate from it.
            av_dict_set(&options, "x264-params", "scenecut=0:force-cfr=1", 0);
        }
        const int rc = avcodec_open2(context.get(), codec, &options);
        // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on
        // success and failure alike.
        av_dict_free(&options);
        if (rc < 0) {
            context.reset();
            return Error {"encoder.openFailed", std::string(name) + ": " + ffmpeg::errorText(rc)};
        }
        return {};
    }

    // The picture as the encoder takes it: the caller's own frame when it already fits.
    int prepare(const PixelBuffer& picture, AVFrame*& out) {
        // On success the caller owns the frame in out. It is a new reference to the pixels, so
        // encode can set time and picture type without changing the source frame's own fields.
        const AVFrame* src = picture.avFrame();
        if (!src) return AVERROR(EINVAL);
        const AVCodecContext* c = context.get();
        // A full-range picture never fits, even in the right size and format, since the stream is
        // tagged limited range. An untagged one is taken as limited.
        const bool fits = src->width == c->width && src->height == c->height && src->format == softwareFormat &&
                          (src->color_range == AVCOL_RANGE_MPEG || src->color_range == AVCOL_RANGE_UNSPECIFIED);
        if (fits) {
            out = av_frame_clone(src);
            return out ? 0 : AVERROR(ENOMEM);
        }
        // Allocated at the first picture that needs converting and reused afterwards; the
        // encoder's size and format do not change once it is open.
        if (!converted) {
            converted.reset(av_frame_alloc());
            if (!converted) return AVERROR(ENOMEM);
            converted->format = softwareFormat;
            converted->width = c->width;
            converted->height = c->height;
            if (int rc = av_frame_get_buffer(converted.get(), 0); rc < 0) return rc;
        }
        // The encoder may still hold a reference to the previous picture's buffer. This gives the
        // frame a buffer of its own in that case, so that scaling does not overwrite a picture
        // still being encoded.
        if (int rc = av_frame_make_writable(converted.get()); rc < 0) return rc;
        // BGRA counts as full range whatever its tag says; other formats do so only when tagged
        // JPEG range.
        const int srcRange = src->color_range == AVCOL_RANGE_JPEG || src->format == AV_PIX_FMT_BGRA ? 1 : 0;
        if (!scaler.scale(src, srcRange, converted.get(), 0)) return AVERROR(EINVAL);
        ffmpeg::Bt709Scaler::markBt709Video(converted.get());
        out = av_frame_clone(converted.get());
        return out ? 0 : AVERROR(ENOMEM);
    }

    int receive(std::vector<EncodedPacket>& out) { return ffmpeg::receivePackets(context.get(), packet.get(), out); }
};

// Odd sizes are rounded down, because 4:2:0 chroma has half the resolution: 1921x1081 becomes
// 1920x1080. A side that ends up below 2 is refused. The adjusted values are what settings()
// returns.
Expected<std::unique_ptr<VideoEncoder>> VideoEncoder::create(const VideoEncoderSettings& requested) {
    VideoEncoderSettings s = requested;
    s.width &= ~1;
    s.height &= ~1;
    if (s.fps < 1) s.fps = 1;
    if (s.width < 2 || s.height < 2 || s.timeBase < 1) return Error {"encoder.invalidSize", "invalid picture size"};
    std::unique_ptr<VideoEncoder> encoder(new VideoEncoder);
    encoder->impl_ = std::make_unique<Impl>();
    encoder->settings_ = s;
    Impl& impl = *encoder->impl_;
    impl.packet.reset(av_packet_alloc());
    if (!impl.packet) return Error {"encoder.noMemory", "no packet"};
    if (!(s.allowHardware && impl.openHardware(s)))
        if (auto opened = impl.openSoftware(s); !opened) return opened.error();
    encoder->name_ = impl.context->codec->name;
    return encoder;
}

VideoEncoder::~VideoEncoder() = default;

// May succeed without adding a packet, as the encoder can hold pictures back; those come out with
// later calls or with flush.
int VideoEncoder::encode(const PixelBuffer& picture, std::int64_t pts, bool forceKey, std::vector<EncodedPacket>& out) {
    Impl& impl = *impl_;
    AVFrame* software = nullptr;
    if (int rc = impl.prepare(picture, software); rc < 0) return rc;
    ffmpeg::FramePtr frame(software);
    if (impl.hardware) {
        ffmpeg::FramePtr surface(av_frame_alloc());
        if (!surface) return AVERROR(ENOMEM);
        // The surface comes from the encoder's own pool, and the prepared NV12 picture is copied
        // into it.
        if (int rc = av_hwframe_get_buffer(impl.context->hw_frames_ctx, surface.get(), 0); rc < 0) return rc;
        if (int rc = av_hwframe_transfer_data(surface.get(), frame.get(), 0); rc < 0) return rc;
        frame = std::move(surface);
    }
    // Set after the upload, because the surface is a fresh frame that carries neither the time nor
    // the picture type.
    frame->pts = pts;
    frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (int rc = avcodec_send_frame(impl.context.get(), frame.get()); rc < 0) return rc;
    return impl.receive(out);
}

// A null frame starts draining. AVERROR_EOF means draining had already begun, so a repeated flush
// is no error.
int VideoEncoder::flush(std::vector<EncodedPacket>& out) {
    const int rc = avcodec_send_frame(impl_->context.get(), nullptr);
    if (rc < 0 && rc != AVERROR_EOF) return rc;
    return impl_->receive(out);
}

// The span points into the encoder's context and is valid only while this object lives. It is
// empty when the encoder made no extradata.
std::span<const std::uint8_t> VideoEncoder::extradata() const {
    const AVCodecContext* c = impl_->context.get();
    if (!c->extradata || c->extradata_size <= 0) return {};
    return {c->extradata, static_cast<std::size_t>(c->extradata_size)};
}

bool VideoEncoder::copyParameters(AVCodecParameters* parameters) const {
    return avcodec_parameters_from_context(parameters, impl_->context.get()) >= 0;
}

} // namespace korvessa
