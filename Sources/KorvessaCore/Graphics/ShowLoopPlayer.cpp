#include "KorvessaCore/Graphics/ShowLoopPlayer.hpp"

#include <algorithm>

#include "Platform/DispatchQueue.hpp"

namespace korvessa {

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
    stop();
    muted_ = muted;
    loops_ = loop;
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
    if (!muted) {
        sink.sound = [this, weak, generation](std::span<const float> samples, double time) {
            auto shared = weak.lock();
            if (!shared) return;
            {
                std::lock_guard guard(shared->lock);
                if (shared->generation != generation || !shared->owner) return;
            }
            if (onSound) onSound(samples, time);
        };
    }
    ShowPlayerEngine::Request request {file, !muted, loop, keepsAlpha_, volume_};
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
    static EngineFactory factory;
    return factory;
}

} // namespace korvessa
