#include "KorvessaCore/Soundboard/SoundDecode.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>

namespace korvessa {

namespace {

struct FormatClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

struct Opened {
    std::unique_ptr<AVFormatContext, FormatClose> format;
    std::unique_ptr<AVCodecContext, CodecFree> codec;
    int stream = -1;
};

std::optional<Opened> openAudio(const std::filesystem::path& file) {
    Opened out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    out.format.reset(format);
    if (avformat_find_stream_info(format, nullptr) < 0) return std::nullopt;
    const AVCodec* decoder = nullptr;
    out.stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (out.stream < 0 || !decoder) return std::nullopt;
    out.codec.reset(avcodec_alloc_context3(decoder));
    if (!out.codec) return std::nullopt;
    if (avcodec_parameters_to_context(out.codec.get(), format->streams[out.stream]->codecpar) < 0) return std::nullopt;
    if (avcodec_open2(out.codec.get(), decoder, nullptr) < 0) return std::nullopt;
    if (out.codec->sample_rate <= 0 || out.codec->ch_layout.nb_channels <= 0) return std::nullopt;
    return out;
}

void (*decodeHook)(const std::filesystem::path&) = nullptr;

} // namespace

void setDecodeHookForTesting(void (*hook)(const std::filesystem::path& file)) { decodeHook = hook; }

bool opensAsAudio(const std::filesystem::path& file) { return openAudio(file).has_value(); }

std::optional<DecodedSound> decodeSound(const std::filesystem::path& file, std::size_t cap) {
    if (decodeHook) decodeHook(file);
    auto opened = openAudio(file);
    if (!opened) return std::nullopt;
    AVCodecContext* codec = opened->codec.get();

    // Mono goes to both sides; other layouts are downmixed by swresample's matrix.
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* made = nullptr;
    if (swr_alloc_set_opts2(&made, &stereo, AV_SAMPLE_FMT_FLT, 48000, &codec->ch_layout, codec->sample_fmt,
                            codec->sample_rate, 0, nullptr) < 0)
        return std::nullopt;
    std::unique_ptr<SwrContext, SwrFree> swr(made);
    // A mono sound plays at its own level on both sides (the default up-mix lowers it 3 dB).
    if (codec->ch_layout.nb_channels == 1) {
        const double both[] = {1.0, 1.0};
        if (swr_set_matrix(swr.get(), both, 1) < 0) return std::nullopt;
    }
    if (swr_init(swr.get()) < 0) return std::nullopt;

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame) return std::nullopt;

    DecodedSound out;
    const AVStream* stream = opened->format->streams[opened->stream];
    if (stream->duration > 0 && stream->time_base.den > 0) {
        const double seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        out.samples.reserve(std::min<std::size_t>(static_cast<std::size_t>(seconds * 48000) * 2 + 4096, cap));
    }
    std::vector<float> chunk;
    // Appends converted frames; false once the cap is reached.
    auto append = [&](const AVFrame* in) {
        const int room = swr_get_out_samples(swr.get(), in ? in->nb_samples : 0);
        if (room <= 0) return true;
        chunk.resize(static_cast<std::size_t>(room) * 2);
        auto* dst = reinterpret_cast<std::uint8_t*>(chunk.data());
        const int got = swr_convert(swr.get(), &dst, room, in ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr,
                                    in ? in->nb_samples : 0);
        if (got <= 0) return true;
        out.samples.insert(out.samples.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got) * 2);
        if (out.samples.size() >= cap) {
            out.samples.resize(cap);
            out.trimmed = true;
            return false;
        }
        return true;
    };
    auto drain = [&]() {
        while (avcodec_receive_frame(codec, frame.get()) == 0) {
            const bool more = append(frame.get());
            av_frame_unref(frame.get());
            if (!more) return false;
        }
        return true;
    };

    bool more = true;
    while (more && av_read_frame(opened->format.get(), packet.get()) >= 0) {
        if (packet->stream_index == opened->stream && avcodec_send_packet(codec, packet.get()) >= 0) more = drain();
        av_packet_unref(packet.get());
    }
    if (more) {
        avcodec_send_packet(codec, nullptr);
        more = drain();
    }
    if (more) append(nullptr);  // what swresample still holds
    if (out.samples.size() < 2) return std::nullopt;
    out.samples.resize(out.samples.size() / 2 * 2);
    return out;
}

} // namespace korvessa
