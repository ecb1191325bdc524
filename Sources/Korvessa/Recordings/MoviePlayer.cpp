#include "Korvessa/Recordings/MoviePlayer.hpp"

#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "Korvessa/Recordings/SoundSpeedUp.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "Platform/DispatchQueue.hpp"

#include <cmath>
#include <mutex>

namespace korvessa {

namespace {

constexpr int kLargestPicture = 1280;

} // namespace

// The speaker and the pitch-keeping speed-up; fed on the player's thread.
struct MoviePlayer::Sound {
    std::unique_ptr<PreviewSoundOutput> out;
    std::mutex lock;
    std::optional<SoundSpeedUp> speedUp;
    double speed = 1;
    std::vector<float> faster;

    void block(std::span<const float> samples, double rate) {
        std::lock_guard guard(lock);
        if (rate != speed) {
            speed = rate;
            speedUp.reset();
        }
        if (rate > 1.01) {
            if (!speedUp) speedUp.emplace(rate);
            faster.clear();
            speedUp->process(samples, faster);
            if (!faster.empty()) out->push(faster);
        } else {
            out->push(samples);
        }
    }
    void flush() {
        std::lock_guard guard(lock);
        out->clear();
        speedUp.reset();
    }
};

MoviePlayer::MoviePlayer(QObject* parent) : QObject(parent) {
    MediaPlayer::Options options;
    options.largestSide = kLargestPicture;
    player_ = std::make_unique<MediaPlayer>(options);
    // The player's thread only posts; the main thread reads the player.
    player_->onStatus = [alive = lifetime_.token(), this](MediaPlayer::Status) {
        DispatchQueue::main().async([alive, this] {
            if (!alive) return;
            const auto status = player_->status();
            if (status_ != Status::loading) return;
            if (status == MediaPlayer::Status::failed) {
                status_ = Status::failed;  // never becomes ready: the preview stays blank
                emit statusChanged();
            } else if (status == MediaPlayer::Status::ready) {
                const auto info = player_->info();
                if (info && info->duration > 0) duration_ = info->duration;
                tracks_.clear();
                if (info)
                    for (const auto& t : info->audioTracks) tracks_.push_back({t.trackID, t.title, t.isDefault});
                status_ = Status::ready;
                chooseHeardTrack();
                emit statusChanged();
            }
        });
    };
    player_->onFrame = [alive = lifetime_.token(), posted = framePosted_, this] {
        if (posted->exchange(true)) return;
        DispatchQueue::main().async([alive, posted, this] {
            posted->store(false);
            if (alive) takeFrame();
        });
    };
    player_->onEnded = [alive = lifetime_.token(), this] {
        DispatchQueue::main().async([alive, this] {
            if (alive) ended();
        });
    };
}

MoviePlayer::~MoviePlayer() {
    player_.reset();  // no callback runs after this
    sound_.reset();
}

void MoviePlayer::setSoundEnabled(bool enabled) {
    soundWanted_ = enabled;
    routeSound();
}

void MoviePlayer::releaseSound() {
    if (heardAt(rate_)) return;
    player_->setSoundOutput({});
    sound_.reset();
}

double MoviePlayer::currentTime() const { return player_->currentTime(); }
std::optional<double> MoviePlayer::duration() const { return duration_; }

void MoviePlayer::setItem(const std::optional<std::filesystem::path>& url) {
    ++generation_;
    item_ = url;
    rate_ = 0;
    duration_.reset();
    tracks_.clear();
    frame_ = QImage();
    status_ = url ? Status::loading : Status::none;
    if (url)
        player_->load(url->string());
    else
        player_->unload();
    routeSound();
    emit frameChanged();
    emit rateChanged();
    emit statusChanged();
}

void MoviePlayer::setTrackEnabled(int trackID, bool enabled) {
    for (auto& t : tracks_)
        if (t.trackID == trackID) t.enabled = enabled;
    chooseHeardTrack();
}

void MoviePlayer::chooseHeardTrack() {
    // The first enabled track is the one heard; none enabled is silence.
    std::optional<int> heard = -1;
    for (const auto& t : tracks_)
        if (t.enabled) {
            heard = t.trackID;
            break;
        }
    player_->setAudioTrack(heard);
}

void MoviePlayer::routeSound() {
    const bool heard = soundWanted_ && heardAt(rate_) && item_;
    if (!heard) {
        player_->setSoundOutput({});
        if (!soundWanted_) sound_.reset();
        return;
    }
    if (!sound_) {
        auto out = PreviewSoundOutput::open();
        if (!out) return;  // no PipeWire: the clock still runs
        sound_ = std::make_shared<Sound>();
        sound_->out = std::move(out);
    }
    MediaPlayer::SoundOutput output;
    output.block = [sound = sound_](std::span<const float> samples, double, double rate) { sound->block(samples, rate); };
    output.flush = [sound = sound_] { sound->flush(); };
    output.lead = 0.3;
    player_->setSoundOutput(std::move(output));
}

void MoviePlayer::setRate(float rate) {
    if (rate == rate_) return;
    rate_ = rate;
    player_->setRate(rate);
    routeSound();
    emit rateChanged();
}

void MoviePlayer::seek(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    if (duration_ && seconds > *duration_) seconds = *duration_;
    player_->seek(seconds);
}

void MoviePlayer::takeFrame() {
    auto buffer = player_->currentFrame();
    if (!buffer) return;
    // The QImage shares the buffer's pixels and keeps the buffer alive.
    auto* keep = new PixelBuffer(*buffer);
    QImage image(keep->plane(0).data(), keep->width(), keep->height(), static_cast<qsizetype>(keep->bytesPerRow(0)),
                 QImage::Format_ARGB32_Premultiplied, [](void* info) { delete static_cast<PixelBuffer*>(info); }, keep);
    frame_ = image;
    emit frameChanged();
}

void MoviePlayer::ended() {
    if (rate_ == 0) return;
    rate_ = 0;
    routeSound();
    emit rateChanged();
}

} // namespace korvessa
