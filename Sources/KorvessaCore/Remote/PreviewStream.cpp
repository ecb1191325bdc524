/*
 * Turns program pictures into a live H.264 or HEVC stream. Opening the encoder comes first, then a
 * timer drives each picture through pull, encode and drain, and stopping flushes the encoder and
 * closes it for good. While the stream lives, the encoder, the scaler and the key picture flag are
 * used on the stream's own queue and so need no lock; starting and key picture requests are posted
 * there, while stopping waits for its turn.
 */
#include "KorvessaCore/Remote/PreviewStream.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/FFmpegPieces.hpp"
#include "Platform/HostClock.hpp"

extern "C" {
#include <libavutil/opt.h>
}

#include <chrono>

namespace korvessa {

namespace {

constexpr double kPictureRate = 30;
// The shortest media time between two encodes: a little under one picture at 30 a second, so a
// program running at 30 never loses a picture to timer jitter.
constexpr double kShortestSpacing = 0.9 / kPictureRate;
// Counted in pictures, not time: about one second at the full rate, longer when the program
// changes less often.
constexpr int kKeyInterval = 30;

// The scaler's range flag: 1 for full range, 0 for video range. NV12 counts as full range when it
// is marked so, and an unspecified range counts as video; other formats, such as BGRA, are taken
// as full range.
int sourceRange(const AVFrame* frame) {
    if (frame->format == AV_PIX_FMT_NV12) return frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    return 1;
}

} // namespace

std::string_view PreviewStream::rawValue(Codec codec) { return codec == Codec::hevc ? "hevc" : "h264"; }

// The match is exact and case-sensitive, so "HEVC" gives none.
std::optional<PreviewStream::Codec> PreviewStream::fromRawValue(std::string_view raw) {
    if (raw == "h264") return Codec::h264;
    if (raw == "hevc") return Codec::hevc;
    return std::nullopt;
}

PreviewStream::Format PreviewStream::format(Codec codec, bool vertical) {
    Format f = codec == Codec::hevc ? Format {960, 540, 350000} : Format {384, 216, 320000};
    if (vertical) std::swap(f.width, f.height);
    return f;
}

RemoteBytes PreviewStream::normalizedAnnexB(std::span<const std::uint8_t> bytes) {
    RemoteBytes out;
    // A 3-byte start code grows by one byte, so the spare 16 cover that many such units before the
    // buffer has to grow.
    out.reserve(bytes.size() + 16);
    const std::size_t n = bytes.size();
    auto startCodeAt = [&](std::size_t i) { return i + 2 < n && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1; };
    // Bytes ahead of the first start code belong to no unit and are skipped.
    std::size_t i = 0;
    while (i < n && !startCodeAt(i)) ++i;
    while (i < n) {
        const std::size_t begin = i + 3;
        std::size_t next = begin;
        while (next < n && !startCodeAt(next)) ++next;
        // The first zero of a 4-byte start code looks like the end of the unit before it, and
        // trimming removes it. From 00 00 01 65 88 00 00 00 01 41 the units are 65 88 and 41.
        // Nothing real is lost, since a unit in either codec never ends in a zero byte.
        std::size_t end = next;
        while (end > begin && bytes[end - 1] == 0) --end;
        if (end > begin) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(begin), bytes.begin() + static_cast<std::ptrdiff_t>(end));
        }
        i = next;
    }
    return out;
}

struct PreviewStream::Impl {
    // Made first and joined first, so no task of the queue outlives the rest.
    std::unique_ptr<DispatchQueue> queue = std::make_unique<DispatchQueue>("korvessa.remote.video", QoS::userInitiated);
    std::unique_ptr<DispatchTimer> timer = std::make_unique<DispatchTimer>(*queue);
    Source source;
    Output output;
    ffmpeg::CodecContextPtr context;
    ffmpeg::FramePtr frame;
    ffmpeg::PacketPtr packet;
    SwsContext* scaler = nullptr;
    std::int64_t frames = 0;
    // Starts true, so the first picture encoded is a key picture.
    bool keyWanted = true;
    PixelBuffer lastSurface;  // held, so a recycled buffer cannot pass for the last one
    double lastEncodeAt = 0;

    ~Impl() {
        timer->cancel();
        queue.reset();
        timer.reset();
        sws_freeContext(scaler);
    }

    // False when the FFmpeg build lacks the encoder, or when an allocation or the opening fails.
    bool open(Codec codec, int width, int height, int bitrate) {
        const bool hevc = codec == Codec::hevc;
        const AVCodec* encoder = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
        if (!encoder) return false;
        context.reset(avcodec_alloc_context3(encoder));
        frame.reset(av_frame_alloc());
        packet.reset(av_packet_alloc());
        if (!context || !frame || !packet) return false;
        AVCodecContext* c = context.get();
        c->width = width;
        c->height = height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick per picture, matching the picture counter that encode uses as the timestamp.
        // Rate control therefore sees an even 30 a second even when the program delivers fewer.
        c->time_base = {1, static_cast<int>(kPictureRate)};
        c->framerate = {static_cast<int>(kPictureRate), 1};
        c->bit_rate = bitrate;
        // At most one and a half times the average rate in any one second.
        c->rc_max_rate = static_cast<std::int64_t>(bitrate) * 3 / 16 * 8;
        // The buffer holds one second at the maximum rate: 320000 bit/s gives 60000 * 8 = 480000
        // for both fields.
        c->rc_buffer_size = static_cast<int>(c->rc_max_rate);
        c->gop_size = kKeyInterval;
        // A B-frame refers to a later picture and would have to wait for it.
        c->max_b_frames = 0;
        // More than one thread makes the wrappers encode several pictures at once, which holds
        // pictures back: one picture in, one picture out.
        c->thread_count = 1;
        // These labels must agree with the matrix and range the scaler is given in encode, or
        // players show shifted colours.
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", hevc ? "ultrafast" : "veryfast", 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "profile", "main", 0);
        av_dict_set(&options, "forced-idr", "1", 0);
        if (hevc)
            // Closed GOPs, so every key picture starts a decodable run; parameter sets on each.
            av_dict_set(&options, "x265-params", "scenecut=0:open-gop=0:bframes=0:repeat-headers=1:pools=2:log-level=error", 0);
        else
            av_dict_set(&options, "x264-params", "scenecut=0", 0);
        // Options the encoder did not recognise are left in the dictionary rather than failing the
        // call, so it is freed on success and failure alike.
        const int rc = avcodec_open2(c, encoder, &options);
        av_dict_free(&options);
        if (rc < 0) return false;
        // Format and size must be set before the buffer is allocated, as they decide its layout.
        // This one frame is reused for each picture.
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        return av_frame_get_buffer(frame.get(), 0) >= 0;
    }

    void pull() {
        if (!context) return;
        PixelBuffer surface = source ? source() : PixelBuffer();
        if (!surface) return;
        const double now = HostClock::nowSeconds();
        // Tested before the picture is remembered, so one that comes too early is not lost. A new
        // picture seen 16.7 ms after the last encode is refused, then taken on the next tick at
        // 33.3 ms, past the 30 ms minimum.
        if (now - lastEncodeAt < kShortestSpacing) return;
        const AVFrame* src = surface.avFrame();
        // An unchanged picture encodes nothing, so a wanted key picture waits for the next new
        // one.
        if (lastSurface && lastSurface.avFrame()->data[0] == src->data[0]) return;
        lastSurface = surface;
        lastEncodeAt = now;
        encode(src);
    }

    void encode(const AVFrame* src) {
        if (src->width < 1 || src->height < 1) return;
        AVCodecContext* c = context.get();
        // Hands back the same scaler while size and format stay the same, and replaces it when the
        // source changes.
        scaler = sws_getCachedContext(scaler, src->width, src->height, static_cast<AVPixelFormat>(src->format), c->width, c->height,
                                      AV_PIX_FMT_YUV420P, SWS_LANCZOS, nullptr, nullptr, nullptr);
        // The encoder may still hold a reference to the frame's last buffer; this gives the frame
        // a buffer of its own before it is overwritten.
        if (!scaler || av_frame_make_writable(frame.get()) < 0) return;
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // Set for each picture, because the scaler may be new and the range can change without a
        // change of format. The output range 0 is video range, and 1 << 16 is 1.0 in fixed point,
        // leaving contrast and saturation alone.
        sws_setColorspaceDetails(scaler, bt709, sourceRange(src), bt709, 0, 0, 1 << 16, 1 << 16);
        sws_scale(scaler, src->data, src->linesize, 0, src->height, frame->data, frame->linesize);
        ffmpeg::Bt709Scaler::markBt709Video(frame.get());
        const bool forced = keyWanted;
        keyWanted = false;
        // The frame is reused, so the type must go back to NONE, or each picture after a forced
        // one would be a key picture too.
        frame->pict_type = forced ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frame->pts = frames++;
        if (avcodec_send_frame(c, frame.get()) < 0) {
            // The encoder refused the picture, so the request stands for the next one.
            if (forced) keyWanted = true;
            return;
        }
        drain();
    }

    // Ends on any negative result, both when the encoder wants more input and when it has been
    // flushed.
    void drain() {
        while (avcodec_receive_packet(context.get(), packet.get()) >= 0) {
            Picture picture;
            picture.keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            picture.payload = normalizedAnnexB({packet->data, static_cast<std::size_t>(packet->size)});
            av_packet_unref(packet.get());
            if (!picture.payload.empty() && output) output(std::move(picture));
        }
    }

    void close() {
        timer->cancel();
        // A second close finds no context and does nothing, which matters because the destructor
        // stops a stream that may already be stopped.
        if (!context) return;
        // A null frame starts the flush, and what the encoder still held goes to the output before
        // the context is freed.
        if (avcodec_send_frame(context.get(), nullptr) >= 0) drain();
        context.reset();
        lastSurface = {};
    }
};

PreviewStream::PreviewStream(Codec codec, int width, int height) : codec_(codec), width_(width), height_(height) {}

std::unique_ptr<PreviewStream> PreviewStream::create(Codec codec, int width, int height, int bitrate, Source source,
                                                     Output output) {
    // 4:2:0 halves the chroma on both sides, so both must be even. The low bit of the OR is set
    // when either is odd, as with 385 | 216.
    if (width < 2 || height < 2 || (width | height) & 1 || bitrate < 1) return nullptr;
    std::unique_ptr<PreviewStream> stream(new PreviewStream(codec, width, height));
    stream->impl_ = std::make_unique<Impl>();
    Impl& impl = *stream->impl_;
    if (!impl.open(codec, width, height, bitrate)) return nullptr;
    impl.source = std::move(source);
    impl.output = std::move(output);
    return stream;
}

PreviewStream::~PreviewStream() {
    if (impl_) stop();
}

void PreviewStream::start() {
    Impl* impl = impl_.get();
    impl->queue->async([impl] {
        if (!impl->context || impl->timer->isScheduled()) return;
        impl->timer->setHandler([impl] { impl->pull(); });
        using namespace std::chrono;
        // Pulls at once, then at twice the picture rate, so a new picture waits at most about 17
        // ms to be noticed.
        impl->timer->schedule(DispatchQueue::Clock::duration::zero(),
                              duration_cast<DispatchQueue::Clock::duration>(duration<double>(1.0 / 60)), milliseconds(1));
    });
}

void PreviewStream::stop() {
    Impl* impl = impl_.get();
    // A pull in progress finishes first, and the output may still be called before this returns.
    // Called from the source or the output, it would wait for itself.
    impl->queue->sync([impl] { impl->close(); });
}

void PreviewStream::requestKeyframe() {
    Impl* impl = impl_.get();
    impl->queue->async([impl] { impl->keyWanted = true; });
}

} // namespace korvessa
