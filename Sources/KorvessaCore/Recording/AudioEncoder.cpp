#include "KorvessaCore/Recording/AudioEncoder.hpp"

#include "KorvessaCore/Recording/FFmpegCodec.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>

namespace korvessa {

struct AudioEncoder::Impl {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Planar float waiting for a whole encoder frame.
    std::vector<float> left, right;
    std::int64_t nextPts = 0;

    ~Impl() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }

    int receive(std::vector<EncodedPacket>& out) { return ffmpeg::receivePackets(context, packet, out, kFrameSize); }
};

std::unique_ptr<AudioEncoder> AudioEncoder::create(std::int64_t bitrate, bool globalHeader) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return nullptr;
    std::unique_ptr<AudioEncoder> encoder(new AudioEncoder);
    encoder->impl_ = std::make_unique<Impl>();
    Impl& impl = *encoder->impl_;
    impl.context = avcodec_alloc_context3(codec);
    impl.frame = av_frame_alloc();
    impl.packet = av_packet_alloc();
    if (!impl.context || !impl.frame || !impl.packet) return nullptr;
    AVCodecContext* c = impl.context;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = kSampleRate;
    av_channel_layout_default(&c->ch_layout, kChannels);
    c->bit_rate = bitrate;
    c->profile = FF_PROFILE_AAC_LOW;
    c->time_base = AVRational{1, kSampleRate};
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;
    impl.frame->format = AV_SAMPLE_FMT_FLTP;
    impl.frame->nb_samples = c->frame_size > 0 ? c->frame_size : kFrameSize;
    impl.frame->sample_rate = kSampleRate;
    if (av_channel_layout_copy(&impl.frame->ch_layout, &c->ch_layout) < 0) return nullptr;
    if (av_frame_get_buffer(impl.frame, 0) < 0) return nullptr;
    return encoder;
}

AudioEncoder::~AudioEncoder() = default;

int AudioEncoder::append(std::span<const float> interleaved, std::vector<EncodedPacket>& out) {
    const std::size_t frames = interleaved.size() / 2;
    Impl& impl = *impl_;
    impl.left.reserve(impl.left.size() + frames);
    impl.right.reserve(impl.right.size() + frames);
    for (std::size_t i = 0; i < frames; ++i) {
        impl.left.push_back(interleaved[2 * i]);
        impl.right.push_back(interleaved[2 * i + 1]);
    }
    position_ += static_cast<std::int64_t>(frames);
    return encodeReady(out, false);
}

int AudioEncoder::appendSilence(std::int64_t frames, std::vector<EncodedPacket>& out) {
    if (frames <= 0) return 0;
    Impl& impl = *impl_;
    impl.left.insert(impl.left.end(), static_cast<std::size_t>(frames), 0.0f);
    impl.right.insert(impl.right.end(), static_cast<std::size_t>(frames), 0.0f);
    position_ += frames;
    return encodeReady(out, false);
}

int AudioEncoder::encodeReady(std::vector<EncodedPacket>& out, bool final) {
    Impl& impl = *impl_;
    const auto size = static_cast<std::size_t>(impl.frame->nb_samples);
    std::size_t used = 0;
    int result = 0;
    while (impl.left.size() - used >= size || (final && impl.left.size() > used)) {
        if (int rc = av_frame_make_writable(impl.frame); rc < 0) return rc;
        const std::size_t n = std::min(size, impl.left.size() - used);
        auto* l = reinterpret_cast<float*>(impl.frame->data[0]);
        auto* r = reinterpret_cast<float*>(impl.frame->data[1]);
        std::copy_n(impl.left.begin() + static_cast<std::ptrdiff_t>(used), n, l);
        std::copy_n(impl.right.begin() + static_cast<std::ptrdiff_t>(used), n, r);
        std::fill(l + n, l + size, 0.0f);
        std::fill(r + n, r + size, 0.0f);
        used += n;
        impl.frame->pts = impl.nextPts;
        impl.nextPts += static_cast<std::int64_t>(size);
        if (int rc = avcodec_send_frame(impl.context, impl.frame); rc < 0) {
            result = rc;
            break;
        }
        if (int rc = impl.receive(out); rc < 0) {
            result = rc;
            break;
        }
    }
    impl.left.erase(impl.left.begin(), impl.left.begin() + static_cast<std::ptrdiff_t>(used));
    impl.right.erase(impl.right.begin(), impl.right.begin() + static_cast<std::ptrdiff_t>(used));
    return result;
}

int AudioEncoder::flush(std::vector<EncodedPacket>& out) {
    if (int rc = encodeReady(out, true); rc < 0) return rc;
    const int rc = avcodec_send_frame(impl_->context, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) return rc;
    return impl_->receive(out);
}

std::span<const std::uint8_t> AudioEncoder::extradata() const {
    const AVCodecContext* c = impl_->context;
    if (!c->extradata || c->extradata_size <= 0) return {};
    return {c->extradata, static_cast<std::size_t>(c->extradata_size)};
}

bool AudioEncoder::copyParameters(AVCodecParameters* parameters) const {
    return avcodec_parameters_from_context(parameters, impl_->context) >= 0;
}

} // namespace korvessa
