#include "Korvessa/Recordings/MoviePlayer.hpp"

#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "Korvessa/Recordings/SoundSpeedUp.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace korvessa {

namespace {

constexpr int kLargestPicture = 1280;
constexpr std::size_t kSoundAhead = 48000 * 4 / 10;  // frames queued ahead of the speaker

struct Input {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int index = -1;
    void close() {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        index = -1;
    }
    bool open(const std::filesystem::path& url, int stream) {
        close();
        if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(format, nullptr) < 0 || stream < 0 || stream >= static_cast<int>(format->nb_streams)) {
            close();
            return false;
        }
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        if (!codec || avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0 ||
            avcodec_open2(codec, decoder, nullptr) < 0) {
            close();
            return false;
        }
        index = stream;
        return true;
    }
    double seconds(std::int64_t ts) const { return static_cast<double>(ts) * av_q2d(format->streams[index]->time_base); }
    void seek(double t) {
        const auto ts = static_cast<std::int64_t>(t / av_q2d(format->streams[index]->time_base));
        av_seek_frame(format, index, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec);
    }
    // The next decoded frame of the stream, or false at the end.
    bool next(AVFrame* frame, AVPacket* packet) {
        for (;;) {
            const int rc = avcodec_receive_frame(codec, frame);
            if (rc == 0) return true;
            if (rc != AVERROR(EAGAIN)) return false;
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == index) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }
};

} // namespace

// Lives on the player's queue only.
struct MoviePlayer::Decoder {
    std::filesystem::path url;
    Input video, audio;
    AVPacket* packet = av_packet_alloc();
    AVFrame* current = av_frame_alloc();
    AVFrame* ahead = av_frame_alloc();
    bool haveCurrent = false, haveAhead = false, ended = false;
    double currentPts = -1, aheadPts = -1;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    int audioStream = -1;
    std::atomic<int> soundEpoch {0};
    int audioEpoch = -1;
    double audioAt = 0;
    std::optional<SoundSpeedUp> speedUp;  // fast forward keeps its pitch
    std::vector<float> faster;

    ~Decoder() {
        video.close();
        audio.close();
        av_packet_free(&packet);
        av_frame_free(&current);
        av_frame_free(&ahead);
        sws_freeContext(sws);
        swr_free(&swr);
    }

    double pts(const AVFrame* f) const {
        const std::int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        return ts == AV_NOPTS_VALUE ? 0 : video.seconds(ts);
    }

    std::optional<QImage> frameAt(double t) {
        if (!video.codec) return std::nullopt;
        const double slack = 0.5 / std::max(1.0, av_q2d(video.format->streams[video.index]->avg_frame_rate));
        if (!haveCurrent || t < currentPts - 1e-3 || t > currentPts + 2.0) {
            video.seek(t);
            haveCurrent = haveAhead = ended = false;
        }
        while (!ended && (!haveAhead || aheadPts <= t + slack)) {
            if (haveAhead) {
                std::swap(current, ahead);
                currentPts = aheadPts;
                haveCurrent = true;
                haveAhead = false;
            }
            if (video.next(ahead, packet)) {
                aheadPts = pts(ahead);
                haveAhead = true;
            } else {
                ended = true;
            }
        }
        const AVFrame* shown = haveCurrent ? current : haveAhead ? ahead : nullptr;
        if (!shown) return std::nullopt;
        const double scale = std::min(1.0, static_cast<double>(kLargestPicture) / std::max(shown->width, 1));
        const int width = std::max(2, static_cast<int>(shown->width * scale)), height = std::max(2, static_cast<int>(shown->height * scale));
        sws = sws_getCachedContext(sws, shown->width, shown->height, static_cast<AVPixelFormat>(shown->format), width, height,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws) return std::nullopt;
        QImage image(width, height, QImage::Format_ARGB32);
        std::uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
        sws_scale(sws, shown->data, shown->linesize, 0, shown->height, planes, strides);
        return image;
    }

    // Keeps the speaker fed from `from` on, at normal or double speed.
    void pumpSound(PreviewSoundOutput& out, int epoch, double from, double speed) {
        if (audioStream < 0) return;
        if (audio.index != audioStream && !audio.open(url, audioStream)) return;
        if (epoch != audioEpoch) {
            audioEpoch = epoch;
            audio.seek(from);
            audioAt = from;
            swr_free(&swr);
            speedUp.reset();
            if (speed > 1) speedUp.emplace(speed);
        }
        if (!swr) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, 48000, &audio.codec->ch_layout, audio.codec->sample_fmt,
                                    audio.codec->sample_rate, 0, nullptr) < 0 ||
                swr_init(swr) < 0) {
                swr_free(&swr);
                return;
            }
        }
        AVFrame* frame = av_frame_alloc();
        std::vector<float> samples;
        while (out.queuedFrames() < kSoundAhead && soundEpoch.load() == epoch && audio.next(frame, packet)) {
            const std::int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            const double start = ts == AV_NOPTS_VALUE ? audioAt : audio.seconds(ts);
            const int capacity = swr_get_out_samples(swr, frame->nb_samples);
            samples.resize(static_cast<std::size_t>(std::max(capacity, 0)) * 2);
            auto* outPlanes = reinterpret_cast<std::uint8_t*>(samples.data());
            const int made = swr_convert(swr, &outPlanes, capacity, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame);
            if (made <= 0) continue;
            // Sound from before the wanted time (a seek lands on a packet boundary) is skipped.
            std::size_t skip = 0;
            if (start < audioAt) skip = std::min<std::size_t>(static_cast<std::size_t>(made), static_cast<std::size_t>((audioAt - start) * 48000));
            if (skip < static_cast<std::size_t>(made)) {
                const std::span<const float> fresh(samples.data() + skip * 2, (static_cast<std::size_t>(made) - skip) * 2);
                if (speedUp) {
                    faster.clear();
                    speedUp->process(fresh, faster);
                    if (!faster.empty()) out.push(faster);
                } else {
                    out.push(fresh);
                }
            }
            audioAt = std::max(audioAt, start + made / 48000.0);
        }
        av_frame_free(&frame);
    }
};

MoviePlayer::MoviePlayer(QObject* parent)
    : QObject(parent), queue_(std::make_unique<DispatchQueue>("korvessa.saved.player", QoS::userInitiated)) {
    clock_ = new QTimer(this);
    clock_->setInterval(33);
    connect(clock_, &QTimer::timeout, this, [this] { advance(); });
}

MoviePlayer::~MoviePlayer() {
    queue_.reset();  // finishes what it is doing; nothing it started reaches us after
    decoder_.reset();
}

void MoviePlayer::setSoundEnabled(bool enabled) {
    soundWanted_ = enabled;
    if (!enabled) sound_.reset();
}

double MoviePlayer::currentTime() const { return position_; }
std::optional<double> MoviePlayer::duration() const { return duration_; }

void MoviePlayer::setItem(const std::optional<std::filesystem::path>& url) {
    ++generation_;
    item_ = url;
    rate_ = 0;
    clock_->stop();
    position_ = 0;
    duration_.reset();
    tracks_.clear();
    frame_ = QImage();
    framePending_ = false;
    frameWanted_.reset();
    if (sound_) sound_->clear();
    decoder_.reset();
    status_ = url ? Status::loading : Status::none;
    emit frameChanged();
    emit rateChanged();
    emit statusChanged();
    if (!url) return;

    const int generation = generation_;
    queue_->async([this, generation, url = *url] {
        auto decoder = std::make_shared<Decoder>();
        decoder->url = url;
        std::optional<double> duration;
        std::vector<AudioTrack> tracks;
        AVFormatContext* probe = nullptr;
        bool ok = avformat_open_input(&probe, url.c_str(), nullptr, nullptr) >= 0 && avformat_find_stream_info(probe, nullptr) >= 0;
        if (ok) {
            const int videoIndex = av_find_best_stream(probe, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            for (unsigned i = 0; i < probe->nb_streams; ++i) {
                const AVStream* s = probe->streams[i];
                if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
                // QuickTime movies keep a track's name in its handler; the recorder writes it there.
                const AVDictionaryEntry* name = nullptr;
                for (const char* key : {"com.apple.quicktime.track.name", "title", "handler_name"})
                    if (!name || !*name->value) name = av_dict_get(s->metadata, key, nullptr, 0);
                tracks.push_back({s->id > 0 ? s->id : static_cast<int>(i) + 1, name ? name->value : "",
                                  (s->disposition & AV_DISPOSITION_DEFAULT) != 0});
            }
            if (probe->duration != AV_NOPTS_VALUE && probe->duration > 0) duration = static_cast<double>(probe->duration) / AV_TIME_BASE;
            ok = videoIndex >= 0 && decoder->video.open(url, videoIndex);
        }
        avformat_close_input(&probe);
        DispatchQueue::main().async([this, alive = std::weak_ptr<int>(alive_), generation, decoder, ok, duration, tracks] {
            if (!alive.lock() || generation != generation_) return;
            if (!ok) {
                status_ = Status::failed;  // never becomes ready: the preview stays blank
                emit statusChanged();
                return;
            }
            decoder_ = decoder;
            duration_ = duration;
            tracks_ = tracks;
            status_ = Status::ready;
            chooseHeardTrack();
            requestFrame();
            emit statusChanged();
        });
    });
}

void MoviePlayer::setTrackEnabled(int trackID, bool enabled) {
    for (auto& t : tracks_)
        if (t.trackID == trackID) t.enabled = enabled;
    chooseHeardTrack();
}

void MoviePlayer::chooseHeardTrack() {
    if (!decoder_) return;
    // The first enabled track is the one heard.
    int stream = -1;
    for (std::size_t i = 0, audio = 0; i < decoder_->video.format->nb_streams; ++i) {
        if (decoder_->video.format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (audio < tracks_.size() && tracks_[audio].enabled) {
            stream = static_cast<int>(i);
            break;
        }
        ++audio;
    }
    const auto decoder = decoder_;
    const int epoch = ++decoder->soundEpoch;
    queue_->async([decoder, stream, epoch] {
        if (decoder->audioStream != stream) {
            decoder->audio.close();
            decoder->audioStream = stream;
        }
        decoder->audioEpoch = epoch - 1;  // reposition at the next pump
    });
    if (sound_) sound_->clear();
    soundFrom_ = position_;
}

void MoviePlayer::setRate(float rate) {
    if (rate == rate_) return;
    advance();
    rate_ = rate;
    if (sound_) sound_->clear();
    if (decoder_) ++decoder_->soundEpoch;
    soundFrom_ = position_;
    lastTickNs_ = HostClock::nowNanos();
    if (rate_ != 0 && status_ == Status::ready)
        clock_->start();
    else
        clock_->stop();
    if (heardAt(rate_) && soundWanted_ && !sound_) sound_ = std::shared_ptr<PreviewSoundOutput>(PreviewSoundOutput::open());
    emit rateChanged();
    if (heardAt(rate_)) pumpSound();
}

void MoviePlayer::seek(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    if (duration_ && seconds > *duration_) seconds = *duration_;
    position_ = seconds;
    lastTickNs_ = HostClock::nowNanos();
    if (sound_) sound_->clear();
    if (decoder_) ++decoder_->soundEpoch;
    soundFrom_ = position_;
    requestFrame();
}

void MoviePlayer::advance() {
    const qint64 now = HostClock::nowNanos();
    const double dt = lastTickNs_ > 0 ? static_cast<double>(now - lastTickNs_) / 1e9 : 0;
    lastTickNs_ = now;
    if (rate_ == 0 || status_ != Status::ready) return;
    position_ += rate_ * dt;
    bool stopped = false;
    if (duration_ && position_ >= *duration_ && rate_ > 0) {
        position_ = *duration_;
        stopped = true;
    } else if (position_ <= 0 && rate_ < 0) {
        position_ = 0;
        stopped = true;
    }
    requestFrame();
    if (stopped) {
        rate_ = 0;
        clock_->stop();
        if (sound_) sound_->clear();
        emit rateChanged();
        return;
    }
    if (heardAt(rate_)) pumpSound();
}

void MoviePlayer::requestFrame() {
    if (!decoder_) return;
    frameWanted_ = position_;
    if (framePending_) return;
    framePending_ = true;
    const double t = *frameWanted_;
    frameWanted_.reset();
    const int generation = generation_;
    queue_->async([this, alive = std::weak_ptr<int>(alive_), decoder = decoder_, t, generation] {
        auto image = decoder->frameAt(t);
        DispatchQueue::main().async([this, alive, generation, image = std::move(image)] {
            if (!alive.lock() || generation != generation_) return;
            framePending_ = false;
            if (image) {
                frame_ = *image;
                emit frameChanged();
            }
            if (frameWanted_) requestFrame();
        });
    });
}

void MoviePlayer::pumpSound() {
    if (!sound_ || !decoder_ || !heardAt(rate_)) return;
    const int epoch = decoder_->soundEpoch.load();
    queue_->async([decoder = decoder_, out = sound_, epoch, from = soundFrom_, speed = double(rate_)] {
        if (decoder->soundEpoch.load() == epoch) decoder->pumpSound(*out, epoch, from, speed);
    });
}

} // namespace korvessa
