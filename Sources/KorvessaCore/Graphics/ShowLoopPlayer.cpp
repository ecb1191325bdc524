#include "KorvessaCore/Graphics/ShowLoopPlayer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "Platform/DispatchQueue.hpp"

namespace korvessa {
namespace {

// The graphics players' engine on the studio's one media player: its clock starts at the
// file's first picture (so a package opens on it), at most one picture per program frame goes
// to the sink, and the sound goes out at the player's volume.
class PlayerEngine final : public ShowPlayerEngine {
public:
    PlayerEngine(const Request& request, Sink sink)
        : sink_(std::move(sink)), fps_(std::max(request.programFPS, 1.0)), volume_(request.volume) {
        MediaPlayer::Options options;
        options.pictureFormat = request.keepsAlpha ? PixelFormat::bgra : PixelFormat::nv12Video;
        player_ = std::make_shared<MediaPlayer>(options);
        player_->setLooping(request.loop);
        // The callbacks run on the player's thread and stop before `unload` returns.
        player_->onFrame = [this] { picture(); };
        player_->onEnded = [this] {
            if (sink_.ended) sink_.ended();
        };
        if (request.withSound && sink_.sound) {
            MediaPlayer::SoundOutput out;
            out.block = [this](std::span<const float> samples, double mediaTime, double) { sound(samples, mediaTime); };
            player_->setSoundOutput(std::move(out));
        }
        player_->load(request.file.string());
    }

    ~PlayerEngine() override { player_->unload(); }

    void pause() override {
        std::lock_guard guard(control_);
        paused_ = true;
        player_->pause();
    }

    void resume() override {
        std::lock_guard guard(control_);
        paused_ = false;
        if (started_) player_->play();
    }

    void setVolume(float volume) override { volume_ = volume; }

private:
    void picture() {
        auto frame = player_->currentFrame();
        if (!frame) return;
        {
            std::lock_guard guard(control_);
            if (!started_) {
                started_ = true;
                if (!paused_) player_->play();
            }
        }
        const double t = frame->presentationTime().seconds();
        if (t < lastTime_ - 1e-6) nextSlot_ = 0;  // a loop's next pass
        lastTime_ = t;
        const auto slot = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(t * fps_ + 1e-6)));
        if (slot < nextSlot_) return;
        nextSlot_ = slot + 1;
        sink_.picture(std::move(*frame));
    }

    void sound(std::span<const float> samples, double mediaTime) {
        scaled_.assign(samples.begin(), samples.end());
        const float gain = volume_;
        for (float& s : scaled_) s *= gain;
        sink_.sound(scaled_, mediaTime);
    }

    Sink sink_;
    const double fps_;
    std::atomic<float> volume_;
    std::shared_ptr<MediaPlayer> player_;
    std::mutex control_;
    bool started_ = false;  // guarded by control_
    bool paused_ = false;   // guarded by control_
    // The player's thread only.
    double lastTime_ = -1;
    std::int64_t nextSlot_ = 0;
    std::vector<float> scaled_;
};

std::unique_ptr<ShowPlayerEngine> makePlayerEngine(const ShowPlayerEngine::Request& request, ShowPlayerEngine::Sink sink) {
    return std::make_unique<PlayerEngine>(request, std::move(sink));
}

} // namespace

// What the engine's threads reach: the newest picture, and whether the player still wants
// reports from this engine.
struct ShowLoopPlayer::Shared {
    mutable std::mutex lock;
    std::optional<PixelBuffer> last;
    std::uint64_t generation = 0;
    ShowLoopPlayer* owner = nullptr;  // main thread only
};

ShowLoopPlayer::ShowLoopPlayer(bool muted, bool loops) : shared_(std::make_shared<Shared>()), muted_(muted), loops_(loops) {
    shared_->owner = this;
}

ShowLoopPlayer::~ShowLoopPlayer() {
    engine_.reset();
    std::lock_guard guard(shared_->lock);
    shared_->owner = nullptr;
    ++shared_->generation;
}

void ShowLoopPlayer::play(const std::filesystem::path& file, bool muted, bool loop) {
    bool same = !file_.empty() && file == file_;
    muted_ = muted;
    loops_ = loop;
    // The same file already playing silently goes on; with sound it resumes.
    if (same && muted && running_ && engine_) return;
    if (same && !muted && engine_) {
        engine_->resume();
        running_ = true;
        return;
    }
    // The old file's last picture stays until the new file delivers one.
    engine_.reset();
    file_ = file;
    std::uint64_t generation;
    {
        std::lock_guard guard(shared_->lock);
        generation = ++shared_->generation;
    }
    std::weak_ptr<Shared> weak = shared_;
    ShowPlayerEngine::Sink sink;
    sink.picture = [weak, generation](PixelBuffer picture) {
        auto shared = weak.lock();
        if (!shared) return;
        std::lock_guard guard(shared->lock);
        if (shared->generation == generation) shared->last = std::move(picture);
    };
    sink.ended = [weak, generation]() {
        DispatchQueue::main().async([weak, generation]() {
            auto shared = weak.lock();
            if (!shared) return;
            ShowLoopPlayer* owner;
            {
                std::lock_guard guard(shared->lock);
                if (shared->generation != generation) return;
                owner = shared->owner;
            }
            if (!owner || !owner->running_) return;
            if (owner->onEnded) owner->onEnded();
        });
    };
    // The engine is this player's and stops calling before it goes, so its sound needs no
    // check of the player per block.
    if (!muted)
        sink.sound = [this](std::span<const float> samples, double time) {
            if (onSound) onSound(samples, time);
        };
    ShowPlayerEngine::Request request {file, !muted, loop, keepsAlpha_, volume_, programFPS_};
    if (auto& factory = engineFactory()) engine_ = factory(request, std::move(sink));
    running_ = engine_ != nullptr;
}

void ShowLoopPlayer::stop() {
    engine_.reset();
    running_ = false;
    file_.clear();
    std::lock_guard guard(shared_->lock);
    ++shared_->generation;
    shared_->last.reset();
}

void ShowLoopPlayer::freeze() {
    running_ = false;
    if (engine_) engine_->pause();
}

void ShowLoopPlayer::setVolume(float volume) {
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (engine_) engine_->setVolume(volume_);
}

std::optional<PixelBuffer> ShowLoopPlayer::lastBuffer() const {
    std::lock_guard guard(shared_->lock);
    return shared_->last;
}

void ShowLoopPlayer::setEngineFactory(EngineFactory factory) { engineFactory() = std::move(factory); }

ShowLoopPlayer::EngineFactory& ShowLoopPlayer::engineFactory() {
    static EngineFactory factory = &makePlayerEngine;
    return factory;
}

} // namespace korvessa
