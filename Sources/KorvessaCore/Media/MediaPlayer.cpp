#include "KorvessaCore/Media/MediaPlayer.hpp"

#include "KorvessaCore/Media/MediaInput.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/ThreadPriority.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace korvessa {

namespace {

constexpr double kSameTime = 1e-4;  // a frame stamped within this of a time counts as at it
// Pictures the clock has just passed stay this long: the program asks for the picture of its
// frame's moment, a little before it gets to ask.
constexpr double kKeptBehind = 0.05;
constexpr std::size_t kMostAhead = 16;
constexpr double kEndWaitSeconds = 5;  // the longest an end waits for its last picture
constexpr int kSoundRate = 48000;

// Frames a second of a picture track; 0 when the file does not say.
double frameRateOf(const AVStream* stream) {
    const AVRational fps = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    return fps.num > 0 && fps.den > 0 ? av_q2d(fps) : 0;
}

int decoderThreadsFor(const AVStream* stream) {
    return media::decoderThreads(stream->codecpar->width, stream->codecpar->height, frameRateOf(stream));
}

int quarterTurn(int degrees) {
    int q = static_cast<int>(std::lround(degrees / 90.0)) % 4;
    if (q < 0) q += 4;
    return q * 90;
}

// The item's clock: the media time runs from an anchor at the rate. Also the item the shared
// media clock follows.
class ItemClock final : public MediaTimebase, public MediaClockItem, public std::enable_shared_from_this<ItemClock> {
public:
    double currentSeconds() const {
        std::lock_guard guard(lock_);
        return timeLocked(HostClock::nowSeconds());
    }
    MediaAnchor anchor() const override {
        std::lock_guard guard(lock_);
        return anchorLocked();
    }
    std::shared_ptr<MediaTimebase> timebase() const override {
        return std::const_pointer_cast<ItemClock>(shared_from_this());
    }

    // The media time at host seconds `host`.
    double timeAt(double host) const {
        std::lock_guard guard(lock_);
        return timeLocked(host);
    }
    double timeLocked(double now) const {
        double t = anchorMedia_ + rate_ * (now - anchorHost_);
        if (duration_ > 0) t = std::min(t, duration_);
        return std::max(0.0, t);
    }
    double rate() const {
        std::lock_guard guard(lock_);
        return rate_;
    }
    void setDuration(double d) {
        std::unique_lock guard(lock_);
        duration_ = d > 0 && std::isfinite(d) ? d : 0;
        published(guard);
    }
    double duration() const {
        std::lock_guard guard(lock_);
        return duration_;
    }
    double limit(double t) const {
        std::lock_guard guard(lock_);
        if (!std::isfinite(t) || t < 0) t = 0;
        return duration_ > 0 ? std::min(t, duration_) : t;
    }
    void set(double media, double rate) {
        std::unique_lock guard(lock_);
        anchorMedia_ = std::max(0.0, duration_ > 0 ? std::min(media, duration_) : media);
        anchorHost_ = HostClock::nowSeconds();
        rate_ = rate;
        published(guard);
    }
    void setRate(double rate) {
        std::unique_lock guard(lock_);
        const double now = HostClock::nowSeconds();
        anchorMedia_ = timeLocked(now);
        anchorHost_ = now;
        rate_ = rate;
        published(guard);
    }
    // Host seconds at which media time `t` is (or was) shown; now when paused.
    double hostTimeOf(double t) const {
        std::lock_guard guard(lock_);
        if (rate_ == 0) return HostClock::nowSeconds();
        return anchorHost_ + (t - anchorMedia_) / rate_;
    }
    // At an end: stops there (or starts again at 0 when looping). True when it stopped.
    enum class End { none, stopped, looped };
    End checkEnd(bool looping) {
        std::unique_lock guard(lock_);
        const double now = HostClock::nowSeconds();
        const double t = anchorMedia_ + rate_ * (now - anchorHost_);
        if (rate_ > 0 && duration_ > 0 && t >= duration_) {
            if (looping) {
                // From the moment the end was reached, not the moment it was noticed: the sound
                // of the start, decoded ahead, follows the end's without a gap.
                const double over = (t - duration_) / rate_;
                anchorHost_ = t - duration_ < duration_ ? now - over : now;
                anchorMedia_ = 0;
                published(guard);
                return End::looped;
            }
            anchorHost_ = now;
            anchorMedia_ = duration_;
            rate_ = 0;
            published(guard);
            return End::stopped;
        }
        if (rate_ < 0 && t <= 0) {
            anchorHost_ = now;
            anchorMedia_ = 0;
            rate_ = 0;
            published(guard);
            return End::stopped;
        }
        return End::none;
    }

private:
    MediaAnchor anchorLocked() const { return {anchorMedia_, anchorHost_, rate_, duration_}; }
    // The shared clock hears of each change in the order they happen.
    void published(std::unique_lock<std::mutex>&) { MediaClock::shared().update(this, anchorLocked()); }

    mutable std::mutex lock_;
    double anchorMedia_ = 0;
    double anchorHost_ = 0;
    double rate_ = 0;
    double duration_ = 0;
};

} // namespace

// One loaded item: its clock, its decode thread and its decoded pictures.
struct MediaPlayer::Session {
    std::string url;
    Options options;
    std::shared_ptr<ItemClock> clock = std::make_shared<ItemClock>();
    std::function<void(Status)> onStatus;
    std::function<void()> onFrame;
    std::function<void()> onEnded;

    std::atomic<bool> abort {false};
    std::thread thread;
    // Held while anything of this session reaches its owner (a callback, a seek's completion,
    // sound) and while the session is told to stop: once `quiet` has returned nothing more goes
    // out, so the thread may be joined elsewhere. Recursive: a callback may replace its own item.
    std::recursive_mutex outLock;

    template <class Send> void send(Send&& out) {
        std::lock_guard guard(outLock);
        if (!abort) out();
    }

    // Guarded by `lock`: what callers change and the thread follows.
    mutable std::mutex lock;
    std::condition_variable wake;
    Status status = Status::loading;
    std::optional<Info> info;
    std::optional<MediaError> error;
    std::uint64_t seekGeneration = 0;   // a seek, a turn or a new delay asks for fresh pictures
    std::uint64_t soundGeneration = 0;  // the sound jumps
    int rotation = 0;
    bool looping = false;
    double pictureDelay = 0;
    bool picturesWanted = true;
    // Pictures were left undecoded while unwanted: the ones kept show an old moment.
    bool picturesBehind = false;
    std::optional<int> audioTrack;
    std::shared_ptr<SoundOutput> sound;
    int sarNum = 0, sarDen = 1;  // the picture's sample aspect
    // Seeks waiting for their picture, by generation; a scrub's generation may show any picture
    // within its tolerance before the wanted time.
    std::vector<std::pair<std::uint64_t, std::function<void(bool)>>> seekWaiters;
    std::uint64_t scrubGeneration = ~0ull;
    double scrubTolerance = 0;

    // The picture of seek generation `done` is there (or the movie ended before it).
    void seekShown(std::uint64_t done) {
        std::vector<std::function<void(bool)>> finished;
        {
            std::lock_guard guard(lock);
            for (auto it = seekWaiters.begin(); it != seekWaiters.end();) {
                if (it->first <= done) {
                    finished.push_back(std::move(it->second));
                    it = seekWaiters.erase(it);
                } else {
                    ++it;
                }
            }
        }
        send([&] {
            for (auto& completion : finished) completion(true);
        });
    }

    // Guarded by `framesLock`: the decoded pictures, oldest first.
    mutable std::mutex framesLock;
    std::deque<PixelBuffer> frames;
    PixelBuffer held;         // shown while a seek has not decoded its picture yet
    bool seeking = false;
    // Wanted again after pictures were left undecoded: true until the present one is decoded.
    std::atomic<bool> settling {false};

    ~Session() { stop(); }

    void quiet() {
        {
            std::lock_guard guard(outLock);
            abort = true;
        }
        std::lock_guard guard(lock);
        wake.notify_all();
    }

    // What the item had handed to its sound output and not yet played goes.
    void flushSound() const {
        if (sound && sound->flush) sound->flush();
    }

    void stop() {
        quiet();
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();  // a callback unloaded its own player: the loop ends on abort
            else
                thread.join();
        }
    }

    void notify() {
        std::lock_guard guard(lock);
        wake.notify_all();
    }

    double wantedTime() const { return wantedTimeAt(HostClock::nowSeconds()); }
    double wantedTimeAt(double host) const {
        double delay = 0;
        {
            std::lock_guard guard(lock);
            delay = pictureDelay;
        }
        return std::max(0.0, clock->timeAt(host) - delay);
    }

    // The picture shown at `t`; with `nearest`, of it and the next the nearer one.
    std::optional<PixelBuffer> frameAt(double t, bool nearest = false) const {
        std::lock_guard guard(framesLock);
        const PixelBuffer* best = nullptr;
        const PixelBuffer* next = nullptr;
        for (const auto& f : frames) {
            if (f.presentationTime().seconds() > t + kSameTime) {
                next = &f;
                break;
            }
            best = &f;
        }
        if (best && nearest && next && next->presentationTime().seconds() - t < t - best->presentationTime().seconds()) return *next;
        if (best) return *best;
        if (seeking && held) return held;
        return std::nullopt;
    }

    // The picture of host time `host`: that moment's, or the oldest one kept when the clock
    // has left it behind. While playing, of the pictures around that moment the nearer one: a
    // program frame stands for its own instant, and the picture before it would show the movie
    // on average half a frame late against its sound.
    std::optional<PixelBuffer> frameFor(double host) const {
        if (auto found = frameAt(wantedTimeAt(host), clock->rate() != 0)) return found;
        std::lock_guard guard(framesLock);
        if (!frames.empty()) return frames.front();
        return std::nullopt;
    }

    void setStatus(Status s) {
        {
            std::lock_guard guard(lock);
            status = s;
        }
        if (onStatus) send([&] { onStatus(s); });
    }

    void run();
};

namespace {

// The decode loop's own state: only the session's thread touches it.
struct Decoder {
    MediaPlayer::Session& s;
    media::Input video, audio;
    media::PictureConverter converter;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* candidate = av_frame_alloc();  // the newest frame not after the wanted time, not yet converted
    bool haveCandidate = false;
    bool videoEnded = false;
    std::uint64_t seekDone = 0;
    double tolerance = 0;  // of the seek being served: a picture this far before the wanted time will do
    int rotationDone = 0;
    double lastPts = -1;
    std::uint64_t announcedSerial = 0;

    int audioStream = -1;
    std::uint64_t soundDone = ~0ull;
    double audioAt = 0;
    bool audioEnded = false;
    // Looping: the sound went on from the start before the clock got there, `audioAt` already
    // counting from the start.
    bool audioWrapped = false;
    // Looping: the start's pictures decoded ahead of the clock's loop, stamped after the end by
    // `wrapOffset` (the item's duration) until the clock starts over, so that the start's first
    // picture is there at the loop as a next picture is anywhere else.
    bool videoWrapped = false;
    double wrapOffset = 0;
    SwrContext* swr = nullptr;
    std::vector<float> samples;

    explicit Decoder(MediaPlayer::Session& session) : s(session) {
        video.abort = &s.abort;
        audio.abort = &s.abort;
    }
    ~Decoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_frame_free(&candidate);
        swr_free(&swr);
    }

    MediaTime stamp(double seconds) const {
        // A fine timescale keeps frame times exact enough to compare.
        return MediaTime::fromSeconds(seconds, 90000);
    }

    void push(const AVFrame* f, double pts, int degrees) {
        PixelBuffer picture = converter.convert(f, s.options.largestSide, degrees, s.options.pictureFormat, true);
        if (!picture) return;
        picture.setPresentationTime(stamp(pts + wrapOffset));
        bool wasSeeking = false;
        {
            std::lock_guard guard(s.framesLock);
            s.frames.push_back(std::move(picture));
            wasSeeking = s.seeking;
            s.seeking = false;
            s.held = PixelBuffer();
        }
        if (wasSeeking) {
            s.settling = false;
            s.seekShown(seekDone);
        }
    }

    void flushCandidate(int degrees) {
        if (!haveCandidate) return;
        push(candidate, video.framePts(candidate, 0), degrees);
        av_frame_unref(candidate);
        haveCandidate = false;
    }

    // Starts again at `t`: the pictures so far are dropped, the one shown stays until the new
    // one is decoded.
    void restart(double t) {
        {
            std::lock_guard guard(s.framesLock);
            if (!s.frames.empty()) {
                const double wanted = t;
                PixelBuffer shown = s.frames.front();
                for (const auto& f : s.frames)
                    if (f.presentationTime().seconds() <= wanted + kSameTime) shown = f;
                s.held = shown;
            }
            s.frames.clear();
            s.seeking = true;
        }
        av_frame_unref(candidate);
        haveCandidate = false;
        videoEnded = false;
        videoWrapped = false;
        wrapOffset = 0;
        video.seek(t);
    }

    // At the end of a looping item, ahead of the clock: on to the start, after the end.
    void wrapVideo(double duration) {
        av_frame_unref(candidate);
        haveCandidate = false;
        videoEnded = false;
        videoWrapped = true;
        wrapOffset = duration;
        lastPts = -1;
        video.seek(0);
    }

    // The clock started over (`loops`) or stopped at the end: the start's pictures stand at their
    // own times, or go.
    void unwrapVideo(double duration, bool loops) {
        {
            std::lock_guard guard(s.framesLock);
            if (loops) {
                for (auto& f : s.frames) f.setPresentationTime(stamp(f.presentationTime().seconds() - duration));
            } else {
                while (!s.frames.empty() && s.frames.back().presentationTime().seconds() >= duration - kSameTime) s.frames.pop_back();
            }
        }
        videoWrapped = false;
        wrapOffset = 0;
        if (!loops) videoEnded = true;
    }

    void decodeOne(double wanted, int degrees) {
        if (!video.next(frame, packet)) {
            videoEnded = true;
            flushCandidate(degrees);
            {
                std::lock_guard guard(s.framesLock);
                s.seeking = false;
            }
            s.settling = false;
            s.seekShown(seekDone);
            return;
        }
        const double pts = video.framePts(frame, lastPts + 1.0 / 30);
        lastPts = pts;
        bool empty = false;
        {
            std::lock_guard guard(s.framesLock);
            empty = s.frames.empty();
        }
        if (empty && pts <= wanted + kSameTime && !(tolerance > 0 && pts >= wanted - tolerance)) {
            // Not yet at the wanted time: keep the frame undecided, convert only the last one.
            av_frame_unref(candidate);
            av_frame_move_ref(candidate, frame);
            haveCandidate = true;
            return;
        }
        flushCandidate(degrees);
        push(frame, pts, degrees);
        av_frame_unref(frame);
    }

    // `loopAfter`: the item's duration when it starts over at its end, else 0.
    bool pumpSound(double now, double rate, const std::shared_ptr<MediaPlayer::SoundOutput>& out, std::uint64_t generation,
                   double loopAfter) {
        if (audioStream < 0 || !out) return false;
        if (generation != soundDone) {
            soundDone = generation;
            if (out->flush) s.send([&] { out->flush(); });
            audio.seek(now);
            audioAt = now;
            audioEnded = false;
            audioWrapped = false;
            swr_free(&swr);
            return true;
        }
        const double ahead = audioWrapped ? audioAt + loopAfter : audioAt;
        if (audioEnded || ahead >= now + out->lead * std::max(1.0, std::fabs(rate))) return false;
        if (!audio.next(frame, packet)) {
            // Looping forwards, the start's sound comes right after the end's, as far ahead of
            // the clock, so that nothing goes quiet while the clock starts over.
            if (loopAfter > 0 && rate > 0 && !audioWrapped) {
                audio.seek(0);
                audioAt = 0;
                audioWrapped = true;
                return true;
            }
            audioEnded = true;
            return false;
        }
        if (!swr) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, kSoundRate, &audio.codec->ch_layout,
                                    audio.codec->sample_fmt, audio.codec->sample_rate, 0, nullptr) < 0 ||
                swr_init(swr) < 0) {
                swr_free(&swr);
                audioEnded = true;
                av_frame_unref(frame);
                return false;
            }
        }
        const double start = audio.framePts(frame, audioAt);
        const int capacity = swr_get_out_samples(swr, frame->nb_samples);
        samples.resize(static_cast<std::size_t>(std::max(capacity, 0)) * 2);
        auto* outPlanes = reinterpret_cast<std::uint8_t*>(samples.data());
        const int made = swr_convert(swr, &outPlanes, capacity, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        av_frame_unref(frame);
        if (made <= 0) return true;
        // A seek lands on a packet boundary: sound from before the wanted time is skipped.
        std::size_t skip = 0;
        if (start < audioAt)
            skip = std::min<std::size_t>(static_cast<std::size_t>(made), static_cast<std::size_t>((audioAt - start) * kSoundRate));
        const double firstTime = std::max(start, audioAt);
        if (skip < static_cast<std::size_t>(made) && out->block)
            s.send([&] { out->block(std::span<const float>(samples.data() + skip * 2, (static_cast<std::size_t>(made) - skip) * 2), firstTime, rate); });
        audioAt = std::max(audioAt, start + static_cast<double>(made) / kSoundRate);
        return true;
    }

    // Chooses the heard track's stream: the wanted track, else the first default, else the first.
    int chooseAudioStream(std::optional<int> trackID) const {
        if (!video.format) return -1;
        int first = -1, byDefault = -1;
        for (unsigned i = 0; i < video.format->nb_streams; ++i) {
            const AVStream* st = video.format->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            const int id = st->id > 0 ? st->id : static_cast<int>(i) + 1;
            if (trackID && *trackID == id) return static_cast<int>(i);
            if (first < 0) first = static_cast<int>(i);
            if (byDefault < 0 && (st->disposition & AV_DISPOSITION_DEFAULT)) byDefault = static_cast<int>(i);
        }
        if (trackID) return -1;  // asked for a track that is not there: silent
        return byDefault >= 0 ? byDefault : first;
    }
};

} // namespace

void MediaPlayer::Session::run() {
    // The program's pictures and sound come from here: at the level of the drawing and encoders
    // that wait on them, or a busy program starves the sound (its decoders inherit the level).
    (void)raiseToInteractiveLevel();
    Decoder d(*this);
    const std::optional<std::string> address = media::ffmpegAddress(url);
    std::optional<MediaError> failure;
    int videoStream = -1;
    const Expected<void> opened = address ? d.video.openFormat(*address) : Error {"media.notAnAddress", "not a file or http(s) address"};
    if (!opened) {
        failure = MediaError {MediaError::Code::openFailed, opened.error().detail};
    } else {
        videoStream = av_find_best_stream(d.video.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (videoStream < 0)
            failure = MediaError {MediaError::Code::noVideo, "no video stream"};
        else if (auto decoding = d.video.openStream(videoStream, decoderThreadsFor(d.video.format->streams[videoStream])); !decoding)
            failure = MediaError {MediaError::Code::decoderMissing, decoding.error().detail};
        else
            d.video.zero = d.audio.zero = d.video.startOf(videoStream);
    }
    if (abort) return;
    if (failure) {
        {
            std::lock_guard guard(lock);
            error = failure;
        }
        setStatus(Status::failed);
        return;
    }

    Info facts;
    const AVStream* vs = d.video.format->streams[videoStream];
    if (d.video.format->duration != AV_NOPTS_VALUE && d.video.format->duration > 0)
        facts.duration = static_cast<double>(d.video.format->duration) / AV_TIME_BASE;
    facts.naturalWidth = vs->codecpar->width;
    facts.naturalHeight = vs->codecpar->height;
    facts.matrixRotation = media::matrixRotation(vs);
    facts.frameRate = frameRateOf(vs);
    facts.creationTime = media::creationTime(d.video.format->metadata).value_or(0);
    for (unsigned i = 0; i < d.video.format->nb_streams; ++i) {
        const AVStream* st = d.video.format->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const AVDictionaryEntry* name = nullptr;
        for (const char* key : {"title", "handler_name"})
            if (!name || !*name->value) name = av_dict_get(st->metadata, key, nullptr, 0);
        std::string title = name ? name->value : "";
        // Muxers write their own handler names when the track had none.
        if (title == "SoundHandler" || title == "Core Media Audio") title.clear();
        facts.audioTracks.push_back({st->id > 0 ? st->id : static_cast<int>(i) + 1, title, (st->disposition & AV_DISPOSITION_DEFAULT) != 0});
    }
    clock->setDuration(facts.duration);
    {
        std::lock_guard guard(lock);
        info = facts;
        const AVRational sar = vs->sample_aspect_ratio.num ? vs->sample_aspect_ratio : vs->codecpar->sample_aspect_ratio;
        sarNum = sar.num;
        sarDen = sar.den > 0 ? sar.den : 1;
    }
    d.seekDone = ~0ull;  // the first pass positions the decoder at the start time
    setStatus(Status::ready);

    std::optional<int> trackDone;
    bool trackChosen = false;
    // A forward end is told once its last picture is decoded: a decoder behind a loaded
    // machine's clock would otherwise end the movie on an earlier picture.
    double endOwedSince = -1;  // host seconds; negative while no end is owed
    auto tellEnd = [&] {
        endOwedSince = -1;
        if (onEnded) send([&] { onEnded(); });
    };
    while (!abort) {
        std::uint64_t seekGen = 0, soundGen = 0;
        double scrub = 0;
        int degrees = 0;
        bool loop = false;
        double delay = 0;
        bool watched = true, behind = false;
        std::shared_ptr<SoundOutput> out;
        std::optional<int> track;
        {
            std::lock_guard guard(lock);
            watched = picturesWanted;
            behind = picturesBehind;
            seekGen = seekGeneration;
            soundGen = soundGeneration;
            scrub = scrubGeneration == seekGeneration ? scrubTolerance : 0;
            degrees = quarterTurn(facts.matrixRotation + rotation);
            loop = looping;
            delay = pictureDelay;
            out = sound;
            track = audioTrack;
        }
        const bool forward = clock->rate() > 0;
        switch (clock->checkEnd(loop)) {
        case ItemClock::End::none: break;
        case ItemClock::End::looped:
            {
                std::lock_guard guard(lock);
                // The pictures already went on from the start: no seek back to it.
                if (!d.videoWrapped) ++seekGeneration;
                // The sound already went on from the start: it is where the clock is now.
                if (!d.audioWrapped) ++soundGeneration;
            }
            if (d.videoWrapped) d.unwrapVideo(clock->duration(), true);
            d.audioWrapped = false;
            continue;
        case ItemClock::End::stopped:
            {
                std::lock_guard guard(lock);
                ++soundGeneration;
            }
            if (d.videoWrapped) d.unwrapVideo(clock->duration(), false);
            // Unwatched, no last picture is coming.
            if (forward && !d.videoEnded && watched) endOwedSince = HostClock::nowSeconds();
            else tellEnd();
            continue;
        }
        const double now = clock->currentSeconds();
        const double rate = clock->rate();
        const double wanted = std::max(0.0, now - delay);

        if (watched && behind) {
            // Watched again: from the key frame before the clock's time, decoded forward to it.
            // Seeking first and only then no longer behind, so that a want coming in between
            // still finds it settling.
            if (endOwedSince >= 0) tellEnd();
            d.tolerance = 0;
            d.restart(wanted);
            {
                std::lock_guard guard(lock);
                picturesBehind = false;
            }
            continue;
        }
        if (seekGen != d.seekDone || degrees != d.rotationDone) {
            if (endOwedSince >= 0) tellEnd();  // a seek leaves the end behind
            d.seekDone = seekGen;
            d.rotationDone = degrees;
            // Within the decoded stretch's one-second reach, so the early picture is not taken
            // for a clock that left the stretch.
            d.tolerance = std::min(scrub, 0.9);
            d.restart(wanted);
            continue;
        }

        // Drop pictures the clock has passed; start again when it left the decoded stretch.
        // Unwatched and playing, only a seek's own picture is decoded.
        bool jump = false, idle = false;
        {
            std::lock_guard guard(framesLock);
            idle = !watched && rate != 0 && !seeking;
            while (frames.size() >= 2 && frames[1].presentationTime().seconds() <= wanted - (rate > 0 ? kKeptBehind : 0) + kSameTime)
                frames.pop_front();
            if (!frames.empty()) {
                const double first = frames.front().presentationTime().seconds();
                const double last = frames.back().presentationTime().seconds();
                jump = !idle && (wanted < first - kSameTime || (!d.videoEnded && wanted > last + 1.0));
            }
        }
        if (jump) {
            d.tolerance = 0;
            d.restart(wanted);
            continue;
        }

        // Looping forwards, the start's pictures follow the end's.
        if (d.videoEnded && loop && rate > 0 && !idle && !d.videoWrapped && clock->duration() > 0) d.wrapVideo(clock->duration());

        bool worked = false;
        const double reach = wanted + std::max(1.0, std::fabs(rate)) * options.secondsAhead;
        std::size_t count = 0;  // the picture at the clock's time and those after it
        double newest = 0;
        {
            std::lock_guard guard(framesLock);
            count = frames.size();
            for (std::size_t i = 1; i < frames.size() && frames[i].presentationTime().seconds() <= wanted + kSameTime; ++i) --count;
            if (!frames.empty()) newest = frames.back().presentationTime().seconds();
        }
        // At least the next picture, whatever the movie's rate, and never past the cap.
        const bool wantsMore = count < 2 || (newest < reach - kSameTime && count < kMostAhead);
        if (!d.videoEnded && wantsMore && idle) {
            if (!behind) {
                std::lock_guard guard(lock);
                picturesBehind = !picturesWanted;
            }
        } else if (!d.videoEnded && wantsMore) {
            d.decodeOne(wanted, degrees);
            worked = true;
        }

        if (!trackChosen || track != trackDone) {
            trackChosen = true;
            trackDone = track;
            const int stream = d.chooseAudioStream(track);
            if (stream != d.audioStream) {
                d.audio.close();
                d.audioStream = -1;
                if (stream >= 0 && d.audio.openFormat(*address) && d.audio.openStream(stream, 1)) d.audioStream = stream;
                d.soundDone = ~0ull;
            }
        }
        if (rate > 0 && out) worked = d.pumpSound(now, rate, out, soundGen, loop ? clock->duration() : 0) || worked;
        else if (out && soundGen != d.soundDone) {
            d.soundDone = soundGen;
            if (out->flush) send([&] { out->flush(); });
        }

        // Tell the owner when the picture at the clock's time changed.
        if (onFrame) {
            std::uint64_t serial = 0;
            {
                std::lock_guard guard(framesLock);
                const PixelBuffer* best = nullptr;
                for (const auto& f : frames)
                    if (f.presentationTime().seconds() <= wanted + kSameTime) best = &f;
                serial = best ? reinterpret_cast<std::uintptr_t>(best->avFrame()) ^ static_cast<std::uint64_t>(best->presentationTime().value) : 0;
            }
            if (serial != 0 && serial != d.announcedSerial) {
                d.announcedSerial = serial;
                send([&] { onFrame(); });
            }
        }

        // Told at the last picture, when the clock moves on, or after a bounded wait.
        if (endOwedSince >= 0 && (d.videoEnded || rate != 0 || HostClock::nowSeconds() - endOwedSince > kEndWaitSeconds))
            tellEnd();

        if (worked) continue;
        std::unique_lock guard(lock);
        if (abort || seekGeneration != seekGen || soundGeneration != soundGen) continue;
        // The sound runs `lead` ahead: an idle player looks in less often.
        if (rate != 0)
            wake.wait_for(guard, std::chrono::milliseconds(idle ? 20 : 4));
        else
            wake.wait_for(guard, std::chrono::milliseconds(250));
    }
}

struct MediaPlayer::Hub {
    mutable std::mutex lock;
    std::shared_ptr<Session> session;
    std::string url;
    int rotation = 0;
    bool looping = false;
    double pictureDelay = 0;
    bool picturesWanted = true;
    std::optional<int> audioTrack;
    std::shared_ptr<SoundOutput> sound;
};

namespace {

class PlayerPicture final : public PictureSource {
public:
    explicit PlayerPicture(std::weak_ptr<MediaPlayer::Hub> hub) : hub_(std::move(hub)) {}
    std::optional<SourceFrame> picture() override;
    std::optional<SourceFrame> pictureAt(double hostSeconds) override;
    bool settling() override;

private:
    static std::optional<SourceFrame> framed(const std::shared_ptr<MediaPlayer::Session>& s, std::optional<PixelBuffer> buffer);
    std::weak_ptr<MediaPlayer::Hub> hub_;
};

} // namespace

MediaPlayer::MediaPlayer() : MediaPlayer(Options {}) {}

MediaPlayer::MediaPlayer(Options options) : options_(options), hub_(std::make_shared<Hub>()) {}

MediaPlayer::~MediaPlayer() {
    // What its callbacks reach goes with the owner: here the thread is joined before returning.
    std::shared_ptr<Session> previous;
    {
        std::lock_guard guard(hub_->lock);
        previous = std::move(hub_->session);
    }
    if (previous) {
        previous->stop();
        previous->flushSound();
    }
}

namespace {

// The item given up is silenced at once, and its thread, which may be inside a slow open or
// read of the file, is joined on a background queue rather than by the caller.
void retire(std::shared_ptr<MediaPlayer::Session> previous) {
    previous->quiet();
    previous->flushSound();
    // A queue of its own: a stream's open can take seconds, and nothing else should wait on it.
    static auto* retiring = new DispatchQueue("korvessa.media.retire", QoS::background);
    retiring->async([previous = std::move(previous)]() mutable { previous.reset(); });
}

} // namespace

std::shared_ptr<MediaPlayer::Session> MediaPlayer::session() const {
    std::lock_guard guard(hub_->lock);
    return hub_->session;
}

void MediaPlayer::load(const std::string& url, double startAt) {
    auto next = std::make_shared<Session>();
    next->url = url;
    next->options = options_;
    next->onStatus = onStatus;
    next->onFrame = onFrame;
    next->onEnded = onEnded;
    next->clock->set(std::isfinite(startAt) ? std::max(0.0, startAt) : 0.0, 0);
    std::shared_ptr<Session> previous;
    {
        std::lock_guard guard(hub_->lock);
        next->rotation = hub_->rotation;
        next->looping = hub_->looping;
        next->pictureDelay = hub_->pictureDelay;
        next->picturesWanted = hub_->picturesWanted;
        next->audioTrack = hub_->audioTrack;
        next->sound = hub_->sound;
        previous = std::move(hub_->session);
        hub_->session = next;
        hub_->url = url;
    }
    if (previous) retire(std::move(previous));
    Session* raw = next.get();
    next->thread = std::thread([raw] { raw->run(); });
}

void MediaPlayer::unload() {
    std::shared_ptr<Session> previous;
    {
        std::lock_guard guard(hub_->lock);
        previous = std::move(hub_->session);
        hub_->url.clear();
    }
    if (previous) retire(std::move(previous));
}

std::string MediaPlayer::url() const {
    std::lock_guard guard(hub_->lock);
    return hub_->url;
}

MediaPlayer::Status MediaPlayer::status() const {
    const auto s = session();
    if (!s) return Status::none;
    std::lock_guard guard(s->lock);
    return s->status;
}

std::optional<MediaPlayer::Info> MediaPlayer::info() const {
    const auto s = session();
    if (!s) return std::nullopt;
    std::lock_guard guard(s->lock);
    return s->info;
}

std::optional<MediaError> MediaPlayer::error() const {
    const auto s = session();
    if (!s) return std::nullopt;
    std::lock_guard guard(s->lock);
    return s->error;
}

double MediaPlayer::currentTime() const {
    const auto s = session();
    return s ? s->clock->currentSeconds() : 0;
}

double MediaPlayer::rate() const {
    const auto s = session();
    return s ? s->clock->rate() : 0;
}

void MediaPlayer::setRate(double rate) {
    if (!std::isfinite(rate)) rate = 0;
    const auto s = session();
    if (!s || s->clock->rate() == rate) return;
    s->clock->setRate(rate);
    std::lock_guard guard(s->lock);
    ++s->soundGeneration;
    s->wake.notify_all();
}

void MediaPlayer::setLooping(bool looping) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard guard(hub_->lock);
        hub_->looping = looping;
        s = hub_->session;
    }
    if (!s) return;
    std::lock_guard guard(s->lock);
    s->looping = looping;
    s->wake.notify_all();
}

void MediaPlayer::seek(double seconds) { seek(seconds, {}); }

void MediaPlayer::seek(double seconds, std::function<void(bool finished)> completion) {
    seekWithin(seconds, 0, std::move(completion));
}

void MediaPlayer::scrub(double seconds, double tolerance) { seekWithin(seconds, std::max(0.0, tolerance), {}); }

void MediaPlayer::seekWithin(double seconds, double tolerance, std::function<void(bool)> completion) {
    const auto s = session();
    if (!s) {
        if (completion) completion(false);
        return;
    }
    s->clock->set(s->clock->limit(seconds), s->clock->rate());
    std::vector<std::pair<std::uint64_t, std::function<void(bool)>>> replaced;
    {
        std::lock_guard guard(s->lock);
        ++s->seekGeneration;
        ++s->soundGeneration;
        replaced.swap(s->seekWaiters);
        if (completion) s->seekWaiters.emplace_back(s->seekGeneration, std::move(completion));
        s->scrubGeneration = tolerance > 0 ? s->seekGeneration : ~0ull;
        s->scrubTolerance = tolerance;
        s->wake.notify_all();
    }
    for (auto& [generation, earlier] : replaced) earlier(false);
}

void MediaPlayer::setRotation(int degrees) {
    degrees = quarterTurn(degrees);
    std::shared_ptr<Session> s;
    {
        std::lock_guard guard(hub_->lock);
        hub_->rotation = degrees;
        s = hub_->session;
    }
    if (!s) return;
    std::lock_guard guard(s->lock);
    if (s->rotation == degrees) return;
    s->rotation = degrees;
    s->wake.notify_all();
}

int MediaPlayer::rotation() const {
    std::lock_guard guard(hub_->lock);
    return hub_->rotation;
}

std::pair<int, int> MediaPlayer::displaySize() const {
    const auto s = session();
    if (!s) return {0, 0};
    std::lock_guard guard(s->lock);
    if (s->status != Status::ready || !s->info) return {0, 0};
    return media::PictureConverter::outputSize(s->info->naturalWidth, s->info->naturalHeight, AVRational {s->sarNum, s->sarDen},
                                               s->options.largestSide, quarterTurn(s->info->matrixRotation + s->rotation));
}

std::optional<PixelBuffer> MediaPlayer::frameAt(double seconds) const {
    const auto s = session();
    if (!s) return std::nullopt;
    return s->frameAt(seconds);
}

std::optional<PixelBuffer> MediaPlayer::currentFrame() const {
    const auto s = session();
    if (!s) return std::nullopt;
    return s->frameAt(s->wantedTime());
}

std::optional<PixelBuffer> MediaPlayer::frameFor(double hostSeconds) const {
    const auto s = session();
    if (!s) return std::nullopt;
    return s->frameFor(hostSeconds);
}

void MediaPlayer::setPictureDelay(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    std::shared_ptr<Session> s;
    {
        std::lock_guard guard(hub_->lock);
        hub_->pictureDelay = seconds;
        s = hub_->session;
    }
    if (!s) return;
    std::lock_guard guard(s->lock);
    if (s->pictureDelay == seconds) return;
    s->pictureDelay = seconds;
    ++s->seekGeneration;
    s->wake.notify_all();
}

void MediaPlayer::setPicturesWanted(bool wanted) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard guard(hub_->lock);
        hub_->picturesWanted = wanted;
        s = hub_->session;
    }
    if (!s) return;
    std::lock_guard guard(s->lock);
    if (s->picturesWanted == wanted) return;
    s->picturesWanted = wanted;
    // Set here rather than on the player's thread: a caller looking right after must see it.
    // Wanted again while catching up (unwanted and wanted again quickly), the old picture is
    // still the one held.
    bool seeking;
    {
        std::lock_guard frames(s->framesLock);
        seeking = s->seeking;
    }
    s->settling = wanted && (s->picturesBehind || seeking);
    s->wake.notify_all();
}

bool MediaPlayer::settling() const {
    const auto s = session();
    return s && s->settling;
}

std::shared_ptr<PictureSource> MediaPlayer::pictureSource() {
    return std::make_shared<PlayerPicture>(hub_);
}

std::optional<SourceFrame> PlayerPicture::picture() {
    const auto hub = hub_.lock();
    if (!hub) return std::nullopt;
    std::shared_ptr<MediaPlayer::Session> s;
    {
        std::lock_guard guard(hub->lock);
        s = hub->session;
    }
    if (!s) return std::nullopt;
    return framed(s, s->frameAt(s->wantedTime()));
}

std::optional<SourceFrame> PlayerPicture::pictureAt(double hostSeconds) {
    const auto hub = hub_.lock();
    if (!hub) return std::nullopt;
    std::shared_ptr<MediaPlayer::Session> s;
    {
        std::lock_guard guard(hub->lock);
        s = hub->session;
    }
    if (!s) return std::nullopt;
    return framed(s, s->frameFor(hostSeconds));
}

bool PlayerPicture::settling() {
    const auto hub = hub_.lock();
    if (!hub) return false;
    std::lock_guard guard(hub->lock);
    return hub->session && hub->session->settling;
}

std::optional<SourceFrame> PlayerPicture::framed(const std::shared_ptr<MediaPlayer::Session>& s, std::optional<PixelBuffer> buffer) {
    if (!buffer) return std::nullopt;
    SourceFrame picture;
    picture.captureTime = s->clock->hostTimeOf(buffer->presentationTime().seconds());
    picture.buffer = std::move(*buffer);
    return picture;
}

std::shared_ptr<MediaClockItem> MediaPlayer::clockItem() const {
    const auto s = session();
    return s ? std::static_pointer_cast<MediaClockItem>(s->clock) : nullptr;
}

bool MediaPlayer::followsSharedClock() const {
    const auto s = session();
    return s && MediaClock::shared().follows(s->clock.get());
}

void MediaPlayer::setSoundOutput(SoundOutput output) {
    auto shared = output.block || output.flush ? std::make_shared<SoundOutput>(std::move(output)) : nullptr;
    std::shared_ptr<Session> s;
    {
        std::lock_guard guard(hub_->lock);
        hub_->sound = shared;
        s = hub_->session;
    }
    if (!s) return;
    std::lock_guard guard(s->lock);
    s->sound = shared;
    ++s->soundGeneration;
    s->wake.notify_all();
}

void MediaPlayer::setAudioTrack(std::optional<int> trackID) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard guard(hub_->lock);
        hub_->audioTrack = trackID;
        s = hub_->session;
    }
    if (!s) return;
    std::lock_guard guard(s->lock);
    s->audioTrack = trackID;
    ++s->soundGeneration;
    s->wake.notify_all();
}

} // namespace korvessa
