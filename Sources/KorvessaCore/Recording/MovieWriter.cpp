#include "KorvessaCore/Recording/MovieWriter.hpp"

#include "KorvessaCore/Recording/AudioEncoder.hpp"
#include "KorvessaCore/Recording/FFmpegCodec.hpp"
#include "KorvessaCore/Recording/FdOutput.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>

namespace korvessa {

namespace {

constexpr int kIOBufferSize = 64 * 1024;
constexpr std::int64_t kAudioSlack = 4800;    // 100 ms at 48 kHz: sound timed by its arrival
constexpr std::int64_t kStampedSlack = 240;   // 5 ms: sound with its place on the program clock

} // namespace

struct MovieWriter::Impl {
    UniqueFd file;
    int lastErrno = 0;  // of the file itself, so a full disk reads as such
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    std::unique_ptr<VideoEncoder> video;
    int videoStream = -1;
    struct Track {
        std::unique_ptr<AudioEncoder> encoder;
        int stream = -1;
        bool started = false;
        std::int64_t base = 0;  // sample position of the encoder's first sample
    };
    std::vector<Track> audio;
    bool headerWritten = false;
    // The fragmented muxer shifts every track by the first packet it is given and aborts on a
    // packet that lands before zero. Sound that comes before the first picture (the video
    // encoder holds pictures back) waits for it; sound from before that picture is dropped.
    struct Held {
        int stream;
        std::int64_t offset;
        EncodedPacket packet;
    };
    std::vector<Held> held;
    std::optional<std::int64_t> firstDts;  // of the first packet written, in microseconds
    // The last packet of each stream, held until the next one says how long it lasts: a
    // fragment's last sample takes its duration from it, and the next fragment starts where
    // that duration ends, so a frame dropped there would pull every later picture early.
    std::vector<AVPacket*> last;
    // Sound that runs ahead of the pictures written so far (the video encoder holds pictures
    // back) waits for them, so that each fragment, and what a kill leaves on disk, ends with
    // picture and sound at the same time. A picture track that stalls holds sound back at most
    // `kMaxSoundLead`.
    std::vector<Held> waiting;
    std::int64_t pictureEnd = std::numeric_limits<std::int64_t>::min();  // microseconds
    static constexpr std::int64_t kMaxSoundLead = 2'000'000;

    ~Impl() { release(); }

    void release() {
        for (AVPacket*& p : last) av_packet_free(&p);
        last.clear();
        if (format) {
            avformat_free_context(format);
            format = nullptr;
        }
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        file.reset();
    }

    static int writePacket(void* opaque, std::uint8_t* data, int size) {
        auto* self = static_cast<Impl*>(opaque);
        return ffmpeg::writeAll(self->file.get(), data, size, &self->lastErrno);
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        return ffmpeg::seek(static_cast<Impl*>(opaque)->file.get(), offset, whence);
    }

    WriterError errorFor(int code, const std::string& domain) const {
        WriterError e;
        // errno values travel as small negative codes; FFmpeg's own codes are large tags.
        const bool posix = lastErrno != 0 || (domain != "encoder" && code < 0 && code > -4096);
        if (posix) {
            e.domain = "posix";
            e.code = lastErrno != 0 ? lastErrno : -code;
            e.description = ffmpeg::errorText(AVERROR(e.code));
        } else {
            e.domain = domain;
            e.code = code;
            e.description = ffmpeg::errorText(code);
        }
        return e;
    }
};

std::unique_ptr<MovieWriter> MovieWriter::create(UniqueFd file, double fragmentSeconds, std::optional<WriterError>* error) {
    std::unique_ptr<MovieWriter> writer(new MovieWriter);
    writer->impl_ = std::make_unique<Impl>();
    Impl& impl = *writer->impl_;
    impl.file = std::move(file);
    auto failed = [&](int code) -> std::unique_ptr<MovieWriter> {
        if (error) *error = impl.errorFor(code, "ffmpeg");
        return nullptr;
    };
    if (int rc = avformat_alloc_output_context2(&impl.format, nullptr, "mov", nullptr); rc < 0) return failed(rc);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    if (!buffer) return failed(AVERROR(ENOMEM));
    impl.io = avio_alloc_context(buffer, kIOBufferSize, 1, &impl, nullptr, &Impl::writePacket, &Impl::seek);
    if (!impl.io) {
        av_free(buffer);
        return failed(AVERROR(ENOMEM));
    }
    impl.format->pb = impl.io;
    impl.format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
    // An empty moov up front and self-contained fragments after it: what is on disk always
    // plays, whenever the process stops.
    av_opt_set(impl.format->priv_data, "movflags", "empty_moov+default_base_moof", 0);
    av_opt_set_int(impl.format->priv_data, "frag_duration", static_cast<std::int64_t>(fragmentSeconds * 1e6), 0);
    return writer;
}

MovieWriter::~MovieWriter() = default;

bool MovieWriter::addVideo(const VideoEncoderSettings& settings) {
    Impl& impl = *impl_;
    if (status_ != Status::unknown || impl.video) return false;
    auto created = VideoEncoder::create(settings);
    if (!created) return false;
    auto encoder = std::move(*created);
    AVStream* stream = avformat_new_stream(impl.format, nullptr);
    if (!stream || !encoder->copyParameters(stream->codecpar)) return false;
    stream->time_base = AVRational{1, encoder->settings().timeBase};
    stream->avg_frame_rate = AVRational{encoder->settings().fps, 1};
    stream->disposition = AV_DISPOSITION_DEFAULT;
    impl.videoStream = stream->index;
    impl.video = std::move(encoder);
    return true;
}

std::optional<std::size_t> MovieWriter::addAudio(const std::string& name, bool enabled, std::int64_t bitrate) {
    Impl& impl = *impl_;
    if (status_ != Status::unknown) return std::nullopt;
    auto encoder = AudioEncoder::create(bitrate, true);
    if (!encoder) return std::nullopt;
    AVStream* stream = avformat_new_stream(impl.format, nullptr);
    if (!stream || !encoder->copyParameters(stream->codecpar)) return std::nullopt;
    stream->time_base = AVRational{1, AudioEncoder::kSampleRate};
    // The muxer enables the first default track of each kind and leaves the others off.
    stream->disposition = enabled ? AV_DISPOSITION_DEFAULT : 0;
    if (!name.empty()) {
        av_dict_set(&stream->metadata, "title", name.c_str(), 0);
        av_dict_set(&stream->metadata, "handler_name", name.c_str(), 0);
    }
    Impl::Track track;
    track.encoder = std::move(encoder);
    track.stream = stream->index;
    impl.audio.push_back(std::move(track));
    return impl.audio.size() - 1;
}

bool MovieWriter::startWriting() {
    Impl& impl = *impl_;
    if (status_ != Status::unknown || !impl.video) return false;
    if (int rc = avformat_write_header(impl.format, nullptr); rc < 0) {
        fail(impl.errorFor(rc, "ffmpeg"));
        return false;
    }
    impl.headerWritten = true;
    status_ = Status::writing;
    return true;
}

void MovieWriter::fail(WriterError error) {
    if (status_ == Status::failed) return;
    status_ = Status::failed;
    error_ = std::move(error);
}

bool MovieWriter::writePackets(int stream, std::vector<EncodedPacket>& packets, std::int64_t offset, bool waited) {
    Impl& impl = *impl_;
    if (stream != impl.videoStream && !impl.firstDts && impl.video && status_ == Status::writing) {
        for (auto& p : packets) impl.held.push_back({stream, offset, std::move(p)});
        packets.clear();
        return true;
    }
    if (stream != impl.videoStream && impl.video && status_ == Status::writing && !waited) {
        for (auto& p : packets) impl.waiting.push_back({stream, offset, std::move(p)});
        packets.clear();
        return releaseWaiting(false);
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        fail(impl.errorFor(AVERROR(ENOMEM), "ffmpeg"));
        return false;
    }
    const AVStream* st = impl.format->streams[stream];
    const AVRational from = stream == impl.videoStream ? AVRational{1, impl.video->settings().timeBase}
                                                       : AVRational{1, AudioEncoder::kSampleRate};
    bool ok = true;
    for (auto& p : packets) {
        if (av_new_packet(packet, static_cast<int>(p.data.size())) < 0) {
            fail(impl.errorFor(AVERROR(ENOMEM), "ffmpeg"));
            ok = false;
            break;
        }
        std::copy(p.data.begin(), p.data.end(), packet->data);
        packet->stream_index = stream;
        packet->pts = av_rescale_q(p.pts + offset, from, st->time_base);
        packet->dts = av_rescale_q(p.dts + offset, from, st->time_base);
        packet->duration = av_rescale_q(p.duration, from, st->time_base);
        if (p.key) packet->flags |= AV_PKT_FLAG_KEY;
        const std::int64_t at = av_rescale_q(packet->dts, st->time_base, AVRational{1, 1000000});
        if (impl.firstDts && at < *impl.firstDts) {
            av_packet_unref(packet);
            continue;
        }
        const bool first = !impl.firstDts;
        if (first) impl.firstDts = at;
        if (stream == impl.videoStream)
            impl.pictureEnd = std::max(impl.pictureEnd, av_rescale_q(packet->dts + packet->duration, st->time_base, AVRational{1, 1000000}));
        if (!hand(stream, packet, first)) {
            ok = false;
            break;
        }
    }
    av_packet_free(&packet);
    packets.clear();
    if (ok && stream == impl.videoStream && !impl.waiting.empty() && !releaseWaiting(false)) ok = false;
    if (ok && impl.firstDts && !impl.held.empty()) {
        auto held = std::move(impl.held);
        impl.held.clear();
        for (auto& h : held) {
            std::vector<EncodedPacket> one;
            one.push_back(std::move(h.packet));
            if (!writePackets(h.stream, one, h.offset)) return false;
        }
    }
    return ok;
}

bool MovieWriter::hand(int stream, AVPacket* packet, bool now) {
    Impl& impl = *impl_;
    if (impl.last.size() < impl.format->nb_streams) impl.last.resize(impl.format->nb_streams, nullptr);
    AVPacket*& held = impl.last[static_cast<std::size_t>(stream)];
    if (held && held->buf) {
        if (packet->dts > held->dts) held->duration = packet->dts - held->dts;
        if (!mux(held)) {
            av_packet_unref(packet);
            return false;
        }
    }
    // The muxer starts every track at the first packet it is given: that one goes in at once.
    if (now) return mux(packet);
    if (!held && !(held = av_packet_alloc())) {
        av_packet_unref(packet);
        fail(impl.errorFor(AVERROR(ENOMEM), "ffmpeg"));
        return false;
    }
    av_packet_move_ref(held, packet);
    return true;
}

bool MovieWriter::mux(AVPacket* packet) {
    Impl& impl = *impl_;
    // Each track's packets come in order; the muxer gathers them per fragment itself, so
    // there is no interleaving buffer to hold video back while a sound track is quiet.
    const int rc = av_write_frame(impl.format, packet);
    av_packet_unref(packet);
    if (rc < 0 || impl.io->error < 0) {
        fail(impl.errorFor(rc < 0 ? rc : impl.io->error, "ffmpeg"));
        return false;
    }
    return true;
}

bool MovieWriter::releaseWaiting(bool all) {
    Impl& impl = *impl_;
    if (impl.waiting.empty()) return true;
    const auto endOf = [&](const Impl::Held& h) {
        return av_rescale_q(h.packet.dts + h.offset + h.packet.duration, AVRational{1, AudioEncoder::kSampleRate}, AVRational{1, 1000000});
    };
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const auto& h : impl.waiting) newest = std::max(newest, endOf(h));
    const std::int64_t until = all ? std::numeric_limits<std::int64_t>::max() : std::max(impl.pictureEnd, newest - Impl::kMaxSoundLead);
    // Within a track times only grow: taking every packet that is due keeps each track in order.
    std::vector<Impl::Held> due, still;
    for (auto& h : impl.waiting) (endOf(h) <= until ? due : still).push_back(std::move(h));
    impl.waiting = std::move(still);
    for (auto& h : due) {
        std::vector<EncodedPacket> one;
        one.push_back(std::move(h.packet));
        if (!writePackets(h.stream, one, h.offset, true)) return false;
    }
    return true;
}

bool MovieWriter::flushLast() {
    for (AVPacket* held : impl_->last)
        if (held && held->buf && !mux(held)) return false;
    return true;
}

bool MovieWriter::appendVideo(const PixelBuffer& picture, std::int64_t pts, std::int64_t duration) {
    if (status_ != Status::writing) return false;
    Impl& impl = *impl_;
    std::vector<EncodedPacket> packets;
    if (int rc = impl.video->encode(picture, pts, false, packets); rc < 0) {
        fail(impl.errorFor(rc, "encoder"));
        return false;
    }
    for (auto& p : packets)
        if (p.duration <= 0) p.duration = duration;  // libx264 leaves it at 0
    return writePackets(impl.videoStream, packets, 0);
}

bool MovieWriter::appendAudio(std::size_t index, std::span<const float> samples, std::int64_t pts, bool stamped) {
    if (status_ != Status::writing || index >= impl_->audio.size()) return false;
    Impl::Track& track = impl_->audio[index];
    const std::int64_t target = pts * AudioEncoder::kSampleRate / 600;
    std::size_t frames = samples.size() / 2;
    std::vector<EncodedPacket> packets;
    int rc = 0;
    if (!track.started) {
        // Every track starts at the movie's time zero: the muxer starts each track at its first
        // packet, so sound that begins later would otherwise be heard that much early.
        track.started = true;
        track.base = std::min<std::int64_t>(target, 0);
    }
    {
        const std::int64_t position = track.base + track.encoder->position();
        const std::int64_t slack = stamped ? kStampedSlack : kAudioSlack;
        if (target > position + slack) {
            rc = track.encoder->appendSilence(target - position, packets);
        } else if (position > target + slack) {
            const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(position - target, static_cast<std::int64_t>(frames)));
            samples = samples.subspan(skip * 2);
            frames -= skip;
        }
    }
    if (rc == 0 && frames > 0) rc = track.encoder->append(samples.first(frames * 2), packets);
    if (rc < 0) {
        fail(impl_->errorFor(rc, "encoder"));
        return false;
    }
    // The encoder's output runs one frame (its priming) behind its input, and a fragmented movie
    // carries no edit list to say so: the priming frame goes before the track's start, so the
    // decoded sound lands where it was stamped.
    return writePackets(track.stream, packets, track.base);
}

void MovieWriter::finish() {
    Impl& impl = *impl_;
    if (status_ != Status::writing) {
        impl.release();
        return;
    }
    std::vector<EncodedPacket> packets;
    if (int rc = impl.video->flush(packets); rc < 0) fail(impl.errorFor(rc, "encoder"));
    if (status_ == Status::writing) writePackets(impl.videoStream, packets, 0);
    if (status_ == Status::writing) releaseWaiting(true);
    // No picture ever came: the sound that waited for one goes in as it is.
    if (status_ == Status::writing && !impl.held.empty()) {
        auto held = std::move(impl.held);
        impl.held.clear();
        impl.firstDts = std::numeric_limits<std::int64_t>::min();
        for (auto& h : held) {
            std::vector<EncodedPacket> one;
            one.push_back(std::move(h.packet));
            writePackets(h.stream, one, h.offset, true);
        }
    }
    for (auto& track : impl.audio) {
        if (status_ != Status::writing) break;
        if (!track.started) continue;
        if (int rc = track.encoder->flush(packets); rc < 0) {
            fail(impl.errorFor(rc, "encoder"));
            break;
        }
        writePackets(track.stream, packets, track.base, true);
    }
    if (status_ == Status::writing) flushLast();
    if (status_ == Status::writing) {
        const int rc = av_write_trailer(impl.format);
        avio_flush(impl.io);
        if (rc < 0 || impl.io->error < 0)
            fail(impl.errorFor(rc < 0 ? rc : impl.io->error, "ffmpeg"));
        else if (::fsync(impl.file.get()) != 0 && errno != EINVAL)
            fail(impl.errorFor(AVERROR(errno), "ffmpeg"));
        else
            status_ = Status::completed;
    }
    impl.release();
}

void MovieWriter::cancel() {
    if (status_ == Status::completed) return;
    status_ = Status::cancelled;
    impl_->release();
}

} // namespace korvessa
