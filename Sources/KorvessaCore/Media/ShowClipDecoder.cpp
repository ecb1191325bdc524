/*
 * One worker thread reads packets in file order, decodes them and calls the sink. Each picture
 * that is due goes through conversion, then to the sink, then into a timed wait, and that wait is
 * what holds back the reading of further packets, so sound is throttled by the pictures and has no
 * clock of its own. The control methods run on other threads and only set atomic flags and signal
 * a condition variable, which the worker checks between steps. Looping repeats the read on the
 * same open file and decoders, after flushing them and seeking back.
 */
#include "KorvessaCore/Media/ShowClipDecoder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Platform/HostClock.hpp"

namespace korvessa {
namespace {

// The FFmpeg free functions used by these deleters take the address of a pointer so that they can
// null it; the by-value parameter gives them a local one to write to.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ResampleFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// Returns null on any failure and leaves the consequence to run(): no video decoder ends the
// thread, no audio decoder only makes the clip silent.
std::unique_ptr<AVCodecContext, CodecCloser> openDecoder(AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    std::unique_ptr<AVCodecContext, CodecCloser> context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
    context->thread_count = 2;
    // Tells the decoder the unit of the packet timestamps, which it needs when it works out frame
    // times itself.
    context->pkt_timebase = stream->time_base;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

} // namespace

// The worker holds a plain pointer to this object, so it must outlive the thread; the decoder's
// destructor joins before the memory goes.
struct ShowClipDecoder::Impl {
    Request request;
    Sink sink;
    std::atomic<bool> stopping {false};
    std::atomic<bool> paused {false};
    std::atomic<float> volume {1};
    // Guards no data, as the flags are atomic; it exists for the condition variable. The flags are
    // set without it, so a signal can fall just before a wait begins, and the time limits on the
    // waits bound that delay.
    std::mutex waitLock;
    std::condition_variable wake;
    std::thread thread;

    // The scaler and resampler are used on the worker thread alone, so they need no lock, and they
    // are kept from frame to frame to save rebuilding them.
    std::unique_ptr<SwsContext, ScaleFree> scaler;
    std::unique_ptr<SwrContext, ResampleFree> resampler;

    // Holds while paused (counting the time into `pausedFor`), then waits for the picture's
    // time, at most 0.25 s, so a gap in the file is crossed in steps. False once stopped.
    bool pace(double target, double& pausedFor) {
        std::unique_lock guard(waitLock);
        if (paused) {
            double before = HostClock::nowSeconds();
            while (paused && !stopping) wake.wait_for(guard, std::chrono::milliseconds(50));
            // Time spent paused moves later deadlines back: with a target of 102 s on the host
            // clock and 3 s paused, the picture is due at 105 s.
            pausedFor += HostClock::nowSeconds() - before;
        }
        if (stopping) return false;
        double delay = target + pausedFor - HostClock::nowSeconds();
        // A picture that is late, or due within 2 ms, passes without a wait, so a slow decode
        // catches up by itself.
        if (delay > 0.002) wake.wait_for(guard, std::chrono::duration<double>(std::min(delay, 0.25)));
        return !stopping;
    }

    // Changes the pixel format only, never the size. An empty result makes the caller skip the
    // sink for this picture but still keep its time.
    PixelBuffer convert(const AVFrame* frame) {
        PixelFormat format = request.keepsAlpha ? PixelFormat::bgra : PixelFormat::nv12Video;
        auto picture = PixelBuffer::create(frame->width, frame->height, format);
        if (!picture) return {};
        AVPixelFormat target = request.keepsAlpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
        // sws_getCachedContext takes over the old context and returns it if the parameters still
        // match, or frees it and makes a new one. Hence release() first: keeping ownership here as
        // well would free it twice.
        scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                          frame->width, frame->height, target, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler) return {};
        AVFrame* out = picture.avFrame();
        sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
        if (request.keepsAlpha && !(av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format))->flags & AV_PIX_FMT_FLAG_ALPHA)) {
            // Opaque sources stay opaque.
            for (int y = 0; y < frame->height; ++y) {
                // Rows are reached through linesize because they may be padded beyond four bytes
                // per pixel.
                auto* row = out->data[0] + static_cast<std::ptrdiff_t>(y) * out->linesize[0];
                for (int x = 0; x < frame->width; ++x) row[4 * x + 3] = 255;
            }
        } else if (request.keepsAlpha) {
            // The canvas takes premultiplied colour.
            for (int y = 0; y < frame->height; ++y) {
                auto* row = out->data[0] + static_cast<std::ptrdiff_t>(y) * out->linesize[0];
                for (int x = 0; x < frame->width; ++x) {
                    auto* p = row + 4 * x;
                    unsigned a = p[3];
                    // Adding 127 rounds to nearest: colour 200 at alpha 128 gives 25727 / 255 =
                    // 100. Alpha 255 leaves the colour unchanged and alpha 0 makes it 0.
                    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
                }
            }
        }
        return picture;
    }

    void deliverSound(AVCodecContext* audio, const AVFrame* frame, double time) {
        if (!sink.sound) return;
        // Built at the first sound frame from the decoder's layout, format and rate, then reused,
        // including across loops. A failed set-up leaves it null, so the next frame tries again.
        if (!resampler) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            SwrContext* context = nullptr;
            if (swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_FLT, 48000, &audio->ch_layout, audio->sample_fmt,
                                    audio->sample_rate, 0, nullptr) < 0 ||
                swr_init(context) < 0) {
                swr_free(&context);
                return;
            }
            resampler.reset(context);
        }
        // An upper bound that includes samples still held in the resampler: 1024 samples at 44.1
        // kHz need room for at least 1115 at 48 kHz. The vector is cut to the real count after the
        // conversion.
        int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
        if (capacity <= 0) return;
        std::vector<float> samples(static_cast<std::size_t>(capacity) * 2);
        auto* out = reinterpret_cast<std::uint8_t*>(samples.data());
        int got = swr_convert(resampler.get(), &out, capacity, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (got <= 0) return;
        samples.resize(static_cast<std::size_t>(got) * 2);
        // Read once per block, so a volume change takes effect at the next block and never in the
        // middle of one.
        float gain = volume;
        for (auto& s : samples) s *= gain;
        sink.sound(samples, time);
    }

    void run() {
        AVFormatContext* raw = nullptr;
        if (avformat_open_input(&raw, request.file.c_str(), nullptr, nullptr) != 0) return;
        // Ownership starts only after a successful open, since avformat_open_input frees the
        // context itself when it fails.
        std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
        if (avformat_find_stream_info(format.get(), nullptr) < 0) return;
        int videoIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (videoIndex < 0) return;
        // Passing the video index prefers sound that belongs with that picture stream. A negative
        // result just means no sound.
        int audioIndex = request.withSound ? av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0) : -1;
        AVStream* videoStream = format->streams[videoIndex];
        auto video = openDecoder(videoStream);
        if (!video) return;
        std::unique_ptr<AVCodecContext, CodecCloser> audio;
        if (audioIndex >= 0) audio = openDecoder(format->streams[audioIndex]);

        std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
        // The floor of 1 keeps a zero or negative rate from putting every picture in slot 0, where
        // only the first would be shown.
        double fps = std::max(request.programFPS, 1.0);
        for (;;) {
            // Clock reference, pause total and slot counter start afresh on each pass, because the
            // media times start over too.
            double start = HostClock::nowSeconds();
            double pausedFor = 0;
            std::int64_t next = 0;
            bool fileEnded = false;
            // Returns false only when the decoder is stopping; a skipped picture returns true so
            // that decoding goes on.
            auto showFrame = [&](AVFrame* decoded) -> bool {
                auto ts = decoded->best_effort_timestamp;
                double t = ts == AV_NOPTS_VALUE ? 0 : static_cast<double>(ts) * av_q2d(videoStream->time_base);
                // Takes off the stream's own start time, so a file whose first timestamp is 5 s
                // does not begin with a 5 s wait.
                if (videoStream->start_time != AV_NOPTS_VALUE) t -= static_cast<double>(videoStream->start_time) * av_q2d(videoStream->time_base);
                auto slot = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(t * fps)));
                // At 30 fps, pictures at 0, 0.017 and 0.034 s fall in slots 0, 0 and 1, so the
                // second is dropped before the cost of converting it.
                if (slot < next) return true;
                if (auto picture = convert(decoded)) {
                    picture.setPresentationTime(MediaTime::fromSeconds(t));
                    sink.picture(std::move(picture));
                }
                if (!pace(start + t, pausedFor)) return false;
                next = slot + 1;
                return true;
            };
            while (!stopping) {
                int read = av_read_frame(format.get(), packet.get());
                if (read < 0) {
                    // A null packet switches the decoder to draining, so the receive loop below
                    // also gets the pictures it was still holding back.
                    avcodec_send_packet(video.get(), nullptr);
                    fileEnded = true;
                } else if (packet->stream_index == videoIndex) {
                    avcodec_send_packet(video.get(), packet.get());
                } else if (audio && packet->stream_index == audioIndex) {
                    if (avcodec_send_packet(audio.get(), packet.get()) >= 0) {
                        while (avcodec_receive_frame(audio.get(), frame.get()) >= 0) {
                            auto* stream = format->streams[audioIndex];
                            double t = frame->best_effort_timestamp == AV_NOPTS_VALUE
                                           ? 0
                                           : static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
                            // The worker blocks only at a picture, so sound packets read between
                            // the pause and that point are decoded but not delivered.
                            if (!paused) deliverSound(audio.get(), frame.get(), t);
                        }
                    }
                }
                // av_read_frame hands out a new reference on success, which has to be dropped
                // before the packet is reused.
                if (read >= 0) av_packet_unref(packet.get());
                bool keepGoing = true;
                while (keepGoing && avcodec_receive_frame(video.get(), frame.get()) >= 0) keepGoing = showFrame(frame.get());
                if (!keepGoing) return;
                if (fileEnded) break;
            }
            if (stopping) return;
            if (!request.loop) {
                if (sink.ended) sink.ended();
                return;
            }
            // The next pass starts at the first picture with a fresh reference time.
            avcodec_flush_buffers(video.get());
            if (audio) avcodec_flush_buffers(audio.get());
            if (av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BACKWARD) < 0) return;
        }
    }
};

ShowClipDecoder::ShowClipDecoder(const Request& request, Sink sink) : impl_(std::make_unique<Impl>()) {
    // Everything the worker reads must be set before the thread starts; request and sink are read
    // without a lock and are not changed afterwards.
    impl_->request = request;
    impl_->sink = std::move(sink);
    impl_->volume = request.volume;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

ShowClipDecoder::~ShowClipDecoder() {
    // The flag is set before the signal so that the woken thread sees it. The join also waits for
    // a sink call in progress, so the decoder must not be destroyed from inside one of its own
    // sink calls: the thread would then join itself.
    impl_->stopping = true;
    impl_->wake.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void ShowClipDecoder::pause() {
    impl_->paused = true;
    impl_->wake.notify_all();
}

void ShowClipDecoder::resume() {
    impl_->paused = false;
    // Ends the pause hold at once instead of at its next 50 ms check.
    impl_->wake.notify_all();
}

void ShowClipDecoder::setVolume(float volume) { impl_->volume = volume; }

std::unique_ptr<ShowPlayerEngine> ShowClipDecoder::make(const Request& request, Sink sink) {
    return std::make_unique<ShowClipDecoder>(request, std::move(sink));
}

} // namespace korvessa
