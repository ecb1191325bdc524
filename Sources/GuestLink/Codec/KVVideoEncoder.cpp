/*
 * Feeds pictures to libx264 or libx265 through libavcodec and hands the finished access units to
 * onFrame_. create() settles the options and opens a context; encode() then carries out a waiting
 * reopen, fits the picture to the context, gives it a time later than the last one, sends it and
 * drains the packets that are ready. A rate change goes straight into an open H.264 context, but
 * for H.265 it sets a flag for the next encode(). Impl::context also marks the encoder as live:
 * once invalidate() resets it, encode() and setBitrate() return at once.
 */
#include "GuestLink/Codec/KVVideoEncoder.hpp"

#include "Platform/FFmpegPieces.hpp"
#include "Platform/ProcessorUse.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace korvessa {

namespace {

// Ticks per second of the encoder's time base, so a packet's pts is already the timestamp handed
// out; at 30 fps one picture is 3000 ticks.
constexpr int kClock = 90000;

} // namespace

struct KVVideoEncoder::Impl {
    ffmpeg::CodecContextPtr context;
    ffmpeg::PacketPtr packet;
    ffmpeg::FramePtr converted;  // reused for every picture that needs converting
    ffmpeg::Bt709Scaler scaler;
    AVPixelFormat encoderFormat = AV_PIX_FMT_NV12;
    int bitrate = 0;
    double peak = 1.5;
    bool reopen = false;  // libx265 cannot change its rate in flight: it is opened again
    std::atomic<bool> forceKey {false};
    std::atomic<std::uint64_t> keysOut {0};
    // INT64_MIN means no picture has been timed yet. It sits here and not in the context, so times
    // keep rising across a reopen.
    std::int64_t lastPts = INT64_MIN;


    // Builds the context in a local and moves it into the member after avcodec_open2() succeeds,
    // so a failed open leaves the member as it was. The rate comes from bitrate and peak in this
    // struct, which must be set before the call.
    bool open(const KVVideoEncoderOptions& o) {
        const bool hevc = o.kind == janus::VideoCodec::H265;
        const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
        if (!codec) return false;
        ffmpeg::CodecContextPtr c(avcodec_alloc_context3(codec));
        if (!c) return false;
        c->width = o.width;
        c->height = o.height;
        c->time_base = AVRational {1, kClock};
        c->framerate = AVRational {o.fps, 1};
        const double k = std::max(0.5, o.keyFrameSeconds);
        // Rounded to the nearest picture: 30 fps at 4 seconds gives 120, and 1 fps at the 0.5
        // second floor gives 1.
        c->gop_size = std::max(1, static_cast<int>(o.fps * k + 0.5));
        c->max_b_frames = 0;
        c->thread_count = 0;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
        c->sample_aspect_ratio = AVRational {1, 1};
        applyRate(c.get(), o);
        // prepare() compares pictures with this format, so limited-range NV12 of the right size
        // goes to libx264 unconverted, while libx265 gets planar 4:2:0 and needs NV12 converted.
        encoderFormat = hevc ? (o.tenBit ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P) : AV_PIX_FMT_NV12;
        c->pix_fmt = encoderFormat;

        AVDictionary* options = nullptr;
        // x265 needs its fastest preset to keep 1080p30 in real time on a few cores.
        const char* preset = o.priority == 1 ? "ultrafast"
                             : o.priority == 2 ? (hevc ? "superfast" : "faster")
                                               : (hevc ? "ultrafast" : "superfast");
        av_dict_set(&options, "preset", preset, 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "forced-idr", "1", 0);
        if (hevc) {
            av_dict_set(&options, "profile", o.tenBit ? "main10" : "main", 0);
            // No global header: every key frame carries VPS, SPS and PPS.
            // x265 sizes its worker pool by the processors it sees, not by those we may run on:
            // a dozen workers on a few cores spend their time switching.
            const int cores = usableCores();
            // One picture's rows leave cores idle at their ends; a second picture fills them.
            const int frameThreads = o.overlapPictures && cores != 1 ? 2 : 1;
            std::string params = "bframes=0:frame-threads=" + std::to_string(frameThreads) +
                                 ":rc-lookahead=0:repeat-headers=1:aud=0:info=0:log-level=error";
            if (cores > 0) params += ":pools=" + std::to_string(cores);
            av_dict_set(&options, "x265-params", params.c_str(), 0);
        } else {
            av_dict_set(&options, "profile", "high", 0);
            av_dict_set(&options, "x264-params", "bframes=0:repeat-headers=1:annexb=1", 0);
        }
        const int rc = avcodec_open2(c.get(), codec, &options);
        // avcodec_open2() leaves the options it did not use in the dictionary, so it is freed here
        // before the result is checked, on success and failure alike.
        av_dict_free(&options);
        if (rc < 0) return false;
        context = std::move(c);
        // The conversion frame has the size and format of the earlier context; prepare() allocates
        // a new one when it next needs it.
        converted.reset();
        return true;
    }

    // Average rate with a one-second VBV window of peak × rate; constant rate caps the peak
    // at the average.
    void applyRate(AVCodecContext* c, const KVVideoEncoderOptions& o) const {
        const double cap = o.constantBitrate ? 1.0 : peak;
        c->bit_rate = bitrate;
        c->rc_max_rate = static_cast<std::int64_t>(cap * bitrate);
        // The buffer size is an int, hence the clamp. A rate of 2,000,000 with a peak of 1.5 gives
        // a maximum rate and a buffer of 3,000,000 each; with constant rate both are 2,000,000.
        c->rc_buffer_size = static_cast<int>(std::min<double>(cap * bitrate, INT32_MAX));
        if (o.constantBitrate) c->rc_min_rate = bitrate;
    }

    // The picture in the encoder's size and format.
    AVFrame* prepare(const PixelBuffer& picture) {
        const AVFrame* src = picture.avFrame();
        if (!src) return nullptr;
        const AVCodecContext* c = context.get();
        // A full-range picture is converted even when size and format match, because the context
        // is marked as limited range. The clone shares the pixels but has its own fields, so
        // encode() can set the time and picture type without changing the caller's frame.
        if (src->width == c->width && src->height == c->height && src->format == encoderFormat &&
            src->color_range != AVCOL_RANGE_JPEG)
            return av_frame_clone(src);
        if (!converted) {
            converted.reset(av_frame_alloc());
            if (!converted) return nullptr;
            converted->format = encoderFormat;
            converted->width = c->width;
            converted->height = c->height;
            // Needs format, width and height set first. On failure the frame is dropped, so the
            // next picture tries the allocation again and does not meet a frame without buffers.
            if (av_frame_get_buffer(converted.get(), 0) < 0) {
                converted.reset();
                return nullptr;
            }
        }
        // The encoder copies what it takes, so the one buffer is free again by now.
        if (av_frame_make_writable(converted.get()) < 0) return nullptr;
        // BGRA counts as full range whatever its range tag says.
        const int srcRange = src->color_range == AVCOL_RANGE_JPEG || src->format == AV_PIX_FMT_BGRA ? 1 : 0;
        if (!scaler.scale(src, srcRange, converted.get(), 0)) return nullptr;
        ffmpeg::Bt709Scaler::markBt709Video(converted.get());
        return av_frame_clone(converted.get());
    }

    // Takes packets until libavcodec returns a negative code, which covers "needs more input", the
    // end of a flush and real errors alike. The packet is reused, so the span given to the
    // callback is valid only during that call.
    void drain(const FrameCallback& onFrame) {
        for (;;) {
            const int rc = avcodec_receive_packet(context.get(), packet.get());
            if (rc < 0) return;
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (key) keysOut.fetch_add(1, std::memory_order_relaxed);
            // Keeps the low 32 bits, as RTP timestamps wrap: a pts of 4,294,970,296 comes out as
            // 3000. At 90 kHz that happens about every 13 hours.
            const auto stamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(packet->pts));
            if (onFrame) onFrame(std::span<const std::uint8_t>(packet->data, static_cast<std::size_t>(packet->size)), stamp, key);
            av_packet_unref(packet.get());
        }
    }
};

// Opens a real 1280x720 encoder and throws it away, so the first call is slow and later ones
// return the stored answer. The mere presence of the environment variable counts, and setting it
// after the first call changes nothing.
bool KVVideoEncoder::hevcEncodingAvailable() {
    static const bool available = [] {
        if (std::getenv("KORVESSA_FORCE_H264")) return false;
        KVVideoEncoderOptions trial;
        trial.kind = janus::VideoCodec::H265;
        trial.width = 1280;
        trial.height = 720;
        return create(trial) != nullptr;
    }();
    return available;
}

std::unique_ptr<KVVideoEncoder> KVVideoEncoder::create(const KVVideoEncoderOptions& requested) {
    KVVideoEncoderOptions o = requested;
    // 4:2:0 chroma halves both sides, so odd sizes are rounded down: 1921 becomes 1920, and 1
    // becomes 0, which the range check below refuses.
    o.width &= ~1;
    o.height &= ~1;
    if (o.width < 2 || o.height < 2 || o.width > 16384 || o.height > 16384 || o.fps < 1 || o.bitrate < 1) return nullptr;
    o.peakFactor = std::max(1.0, o.peakFactor);
    if (o.kind != janus::VideoCodec::H265) o.tenBit = false;
    std::unique_ptr<KVVideoEncoder> encoder(new KVVideoEncoder);
    encoder->options_ = o;
    encoder->impl_ = std::make_unique<Impl>();
    Impl& impl = *encoder->impl_;
    impl.bitrate = o.bitrate;
    impl.peak = o.peakFactor;
    impl.packet.reset(av_packet_alloc());
    if (!impl.packet || !impl.open(o)) return nullptr;
    return encoder;
}

KVVideoEncoder::~KVVideoEncoder() { invalidate(); }

const char* KVVideoEncoder::encoderName() const {
    return options_.kind == janus::VideoCodec::H265 ? "libx265" : "libx264";
}

// For H.265 several changes before the next picture lead to one reopen, with the last rate.
void KVVideoEncoder::setBitrate(int bitsPerSecond) {
    // The same rate again changes nothing: libx265 would be opened again for it, with a key frame.
    if (!impl_ || !impl_->context || bitsPerSecond < 1 || bitsPerSecond == impl_->bitrate) return;
    impl_->bitrate = bitsPerSecond;
    options_.bitrate = bitsPerSecond;
    if (options_.kind == janus::VideoCodec::H264)
        impl_->applyRate(impl_->context.get(), options_);  // libx264 takes it at the next picture
    else
        impl_->reopen = true;
}

void KVVideoEncoder::setPeakFactor(double factor) {
    if (!impl_ || std::max(1.0, factor) == impl_->peak) return;
    impl_->peak = std::max(1.0, factor);
    options_.peakFactor = impl_->peak;
    if (impl_->context && impl_->bitrate > 0) {
        const int rate = impl_->bitrate;
        // setBitrate() ignores an unchanged rate, so the stored one is cleared to let the call
        // through to applyRate() or the reopen flag.
        impl_->bitrate = 0;  // the same rate, with the new peak
        setBitrate(rate);
    }
}

void KVVideoEncoder::requestKeyFrame() {
    if (impl_) impl_->forceKey.store(true);
}

std::uint64_t KVVideoEncoder::keyFramesOut() const { return impl_ ? impl_->keysOut.load() : 0; }

void KVVideoEncoder::encode(const PixelBuffer& picture, MediaTime presentationTime) {
    if (!impl_ || !impl_->context) return;
    Impl& impl = *impl_;
    // The old encoder is emptied before the new one opens: the null frame starts its flush, and
    // the second drain delivers pictures it still held. Units therefore stay in order across the
    // change.
    if (impl.reopen) {
        impl.reopen = false;
        impl.drain(onFrame_);
        avcodec_send_frame(impl.context.get(), nullptr);
        impl.drain(onFrame_);
        auto previous = std::move(impl.context);
        if (!impl.open(options_)) {
            impl.context = std::move(previous);
            return;
        }
    }
    ffmpeg::FramePtr frame(impl.prepare(picture));
    if (!frame) return;
    const MediaTime stamp = presentationTime.convertScale(kClock);
    // Without a valid time the picture follows the last one by one frame interval, 3000 ticks at
    // 30 fps, or starts at 0. A time equal to or before the last one becomes the last plus 1.
    std::int64_t pts = stamp.isValid()                ? stamp.value
                       : impl.lastPts == INT64_MIN ? 0
                                                   : impl.lastPts + kClock / options_.fps;
    // The encoders refuse times that do not move forward.
    if (impl.lastPts != INT64_MIN && pts <= impl.lastPts) pts = impl.lastPts + 1;
    impl.lastPts = pts;
    frame->pts = pts;
    // Reading and clearing in one step means a request from another thread is either met by this
    // picture or kept for the next. A picture that prepare() could not supply has returned earlier
    // and leaves the request standing.
    frame->pict_type = impl.forceKey.exchange(false) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(impl.context.get(), frame.get()) < 0) return;
    impl.drain(onFrame_);
}

// The callback is cleared first, so units flushed out here go nowhere. A second call, such as the
// destructor's after an explicit one, stops at the context check.
void KVVideoEncoder::invalidate() {
    if (!impl_ || !impl_->context) return;
    onFrame_ = nullptr;
    avcodec_send_frame(impl_->context.get(), nullptr);
    impl_->drain(nullptr);
    impl_->context.reset();
}

} // namespace korvessa
