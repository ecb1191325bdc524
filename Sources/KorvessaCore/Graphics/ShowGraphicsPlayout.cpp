// Scene switches, transitions, stingers, packages, the opening hold, jingles and the layer
// clocks of the graphics store.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "KorvessaCore/Graphics/ShowGraphicsMotion.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"

namespace korvessa {
namespace {

bool hasStyle(const std::optional<ShowTransition>& transition) { return transition && !transition->style.isNone(); }

// Both values are seconds: active is the moving part of one repeat, period the whole repeat. The
// kinds listed in burst rest for at least 1 second between runs.
struct Burst {
    double active = 0, period = 0;
};
std::optional<Burst> burst(ShowEmphasis emphasis) {
    switch (emphasis) {
    case ShowEmphasis::pulse: return Burst {1.1, 2.1};
    case ShowEmphasis::sheen: return Burst {1.0, 2.0};
    case ShowEmphasis::ring: return Burst {1.6, 2.6};
    case ShowEmphasis::glow: return Burst {1.5, 2.5};
    default: return std::nullopt;
    }
}

// The floor of 0.05 keeps motionState and rehearsalState from dividing by zero when a layer has no
// motion time.
double motionLength(const ShowGraphic& layer) { return layer.motionSeconds <= 0.05 ? 0.05 : layer.motionSeconds; }
bool cycles(const ShowGraphic& layer) { return layer.holdSeconds > 0.04; }
bool hasGap(const ShowGraphic& layer) { return layer.gapSeconds > 0.04; }

} // namespace

// MARK: scene switch

std::optional<ShowTransition> ShowGraphicsStore::chooseTransition(const ShowSetGraphics& leaving, const ShowSetGraphics& entering) {
    // The entering set is asked first, so its transition wins when both sets qualify. The onExit
    // flag decides on which side of a switch a set's transition counts.
    if (hasStyle(entering.transition) && !entering.transition->onExit) return entering.transition;
    if (hasStyle(leaving.transition) && leaving.transition->onExit) return leaving.transition;
    return std::nullopt;
}

// On air this tries three ways in order: a transition, the old set's exit stinger followed by the
// new set's entry stinger, or the entry stinger alone. Another set's package is stopped before
// anything new starts, because stopPackage also clears stingUntil_ and stops the loop player.
void ShowGraphicsStore::switchSet(const std::string& from, const std::string& to, bool onAir) {
    auto old = graphics(from);
    auto next = graphics(to);
    loop_->freeze();
    pendingEnter_.reset();
    if (packageSetID_ && *packageSetID_ != to) stopPackage();
    auto transition = chooseTransition(old, next);
    if (onAir) {
        if (transition) {
            // The stinger has to be cleared before syncPlayback, which would otherwise freeze the
            // loop player instead of starting the new background while stingUntil_ still lies
            // ahead.
            sting_->stop();
            stingUntil_ = 0;
            startTransition(*transition);
            syncPlayback(to, true);
            return;
        }
        // A ready package in the next set takes precedence over the exit stinger, just as
        // playEnter lets it replace the entry stinger.
        if (!(next.package && next.package->isReady())) {
            if (auto file = old.stingerOut.assetID.empty() ? std::nullopt : fileURL(old.stingerOut.assetID)) {
                // Only one stinger plays at a time, so the entry stinger waits here until
                // finishSting picks it up.
                if (!next.stingerIn.assetID.empty()) pendingEnter_ = next.stingerIn;
                playStinger(*file, old.stingerOut.duration);
                return;
            }
        }
    }
    // The stinger goes first because syncPlayback reads stingUntil_ to decide whether the
    // background must stay frozen beneath it.
    playEnter(next, onAir);
    syncPlayback(to, onAir);
}

void ShowGraphicsStore::replayStinger(const std::string& setID, bool onAir) {
    auto set = graphics(setID);
    // Unlike chooseTransition, a replay ignores onExit, so a transition meant for leaving can be
    // replayed too.
    if (onAir && hasStyle(set.transition)) {
        startTransition(*set.transition);
        return;
    }
    playEnter(set, onAir);
}

// Brings the loop player in line with the set, by precedence: a ready package, then a running
// stinger, then a loop video, and otherwise nothing. Calling it again does not restart a package,
// since startPackage returns at once for the set it already holds.
void ShowGraphicsStore::syncPlayback(const std::string& setID, bool onAir) {
    auto pack = graphics(setID);
    if (pack.package && pack.package->isReady()) {
        if (onAir)
            startPackage(setID, *pack.package);
        else if (packageSetID_ == setID)
            stopPackage();
        return;
    }
    if (packageSetID_ == setID) stopPackage();
    if (now() < stingUntil_) {
        loop_->freeze();
        return;
    }
    if (onAir && pack.background.kind == ShowBackgroundKind::loopVideo) {
        if (auto file = fileURL(pack.background.assetID)) {
            loop_->play(*file, true, true);
            return;
        }
    }
    loop_->stop();
}

void ShowGraphicsStore::playStinger(const std::filesystem::path& file, double duration) {
    sting_->play(file, false, false);
    // A stinger lasts at least 0.4 seconds: a stored duration of 0.1 or 0 still gives 0.4.
    stingUntil_ = now() + std::max(0.4, duration);
}

void ShowGraphicsStore::playEnter(const ShowSetGraphics& set, bool onAir) {
    if (!onAir) return;
    if (set.package && set.package->isReady()) return;
    if (set.stingerIn.assetID.empty()) return;
    auto file = fileURL(set.stingerIn.assetID);
    if (!file) return;
    playStinger(*file, set.stingerIn.duration);
}

void ShowGraphicsStore::finishSting() {
    stingUntil_ = 0;
    sting_->stop();
    if (pendingEnter_) {
        auto file = pendingEnter_->assetID.empty() ? std::nullopt : fileURL(pendingEnter_->assetID);
        if (file) {
            // The duration is copied because reset destroys the pending stinger. The reset comes
            // before playStinger so that the next finishSting does not play the same one again.
            auto duration = pendingEnter_->duration;
            pendingEnter_.reset();
            playStinger(*file, duration);
            return;
        }
    }
    pendingEnter_.reset();
    notifyListeners();
}

// MARK: transitions

std::array<float, 3> ShowGraphicsStore::tint(const std::string& colorHex) {
    std::string text = colorHex;
    while (!text.empty() && text.front() == '#') text.erase(0, 1);
    while (!text.empty() && text.back() == '#') text.pop_back();
    std::uint32_t value = 0x1F6FEB;
    std::string digits = !text.empty() && text.front() == '+' ? text.substr(1) : text;
    bool valid = !digits.empty() && digits.size() <= 8 &&
                 std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    // Eight hex digits fill 32 bits at most, so stoul stays in range, and with eight digits the
    // top byte is ignored below. "#FF8000" gives about 1.0, 0.502 and 0; text that is not hex
    // keeps the default value.
    if (valid) value = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
    return {static_cast<float>((value >> 16) & 0xFF) / 255.0f, static_cast<float>((value >> 8) & 0xFF) / 255.0f,
            static_cast<float>(value & 0xFF) / 255.0f};
}

void ShowGraphicsStore::startTransition(const ShowTransition& transition) {
    if (transition.style.isNone()) return;
    {
        std::lock_guard guard(transitionLock_);
        int n = ++transitionCount_;
        // The run gets no start time here. transitionDraw sets it on the first armed call, so time
        // spent before that first draw is not taken from the transition.
        TransitionRun run;
        run.draw.generation = n;
        run.draw.style = transition.style.id;
        run.draw.progress = 0;
        run.draw.tint = tint(transition.colorHex);
        // The finite test comes first because clamp lets NaN through. A length of 10 becomes 4,
        // and NaN becomes 1.
        run.length = std::clamp(std::isfinite(transition.seconds) ? transition.seconds : 1.0, 0.3, 4.0);
        transitionRun_ = run;
    }
    // The handler and the listeners are called after the lock is released, so they may call
    // transitionDraw without blocking on transitionLock_.
    if (!transition.padID.empty()) onTransitionSound(transition.padID);
    notifyListeners();
}

std::optional<ShowTransitionDraw> ShowGraphicsStore::transitionDraw(bool arm) {
    std::lock_guard guard(transitionLock_);
    if (!transitionRun_) return std::nullopt;
    double t = now();
    if (!transitionRun_->start) {
        // A caller that does not arm sees nothing until an armed call has started the clock.
        if (!arm) return std::nullopt;
        transitionRun_->start = t;
    }
    // With a start of 10 and a length of 2, time 11 gives 0.5. The first call at 12 or later drops
    // the run, and from then on there is nothing to draw.
    double progress = (t - *transitionRun_->start) / transitionRun_->length;
    if (progress < 1) {
        auto draw = transitionRun_->draw;
        draw.progress = static_cast<float>(std::max(progress, 0.0));
        return draw;
    }
    transitionRun_.reset();
    return std::nullopt;
}

// MARK: packages

void ShowGraphicsStore::startPackage(const std::string& setID, const ShowPackage& package) {
    // An ended package still holds packageSetID_, so repeated syncs do not play it again.
    // restartPackage clears the ID first to get past this line.
    if (packageSetID_ == setID) return;
    auto file = package.assetID.empty() ? std::nullopt : fileURL(package.assetID);
    // A package needs at least one of a file, a sound pad or a positive duration; otherwise
    // whatever is playing stays untouched.
    if (!file && package.soundPadID.empty() && !(package.duration > 0)) return;
    // A package started for another set stops the old set's sound pad first.
    if (packageSetID_ && !packagePadID_.empty()) onPackageSoundStop(packagePadID_, true);
    packageSetID_ = setID;
    packagePlaying_ = true;
    // The token marks this run. The timer below compares it, so a timer left over from an earlier
    // run cannot end a later one.
    int token = ++packageToken_;
    pendingEnter_.reset();
    sting_->stop();
    stingUntil_ = 0;
    loop_->stop();
    packageVideoSeconds_ = file ? packageDuration(package.assetID).value_or(0) : 0;
    if (!file) {
        // Without a video there is no first picture to wait for, so the opening hold ends at once.
        std::lock_guard guard(holdLock_);
        holdUntil_ = 0;
    } else {
        loop_->setVolume(static_cast<float>(std::clamp(package.volume, 0.0, 1.0)));
        loop_->play(*file, false, false);
        std::lock_guard guard(holdLock_);
        holdStarted_ = true;
        // Zero means no picture of this package has been taken yet; liveBackgroundFrame stores the
        // time of the first one.
        packageTaken_ = 0;
        // The limit counts from the package's start: a record path slow to make its first frame
        // (a loaded machine still building the program's shaders) has held nothing yet.
        if (holdUntil_ > 0) holdUntil_ = now() + holdLimit_;
    }
    packagePadID_ = package.soundPadID;
    if (!package.soundPadID.empty())
        onPackageSound(package.soundPadID, static_cast<float>(std::clamp(package.soundVolume, 0.0, 1.0)));
    bool fromVideo = !(package.duration > 0) && packageVideoSeconds_ > 0;
    // The package's own duration wins, then the video's length, then 5 seconds.
    packageLength_ = package.duration > 0 ? package.duration : packageVideoSeconds_ > 0 ? packageVideoSeconds_ : 5.0;
    const LifetimeGuard::Token alive = lifetime_.token();
    // When the length comes from the video, the timer waits 2 seconds longer, so that
    // packageLoopEnded can end the package first. For an 8 second video the timer fires at 10 and
    // finds the package already ended, unless the player's end signal did not come.
    options_.after(packageLength_ + (fromVideo ? 2.0 : 0.0), [this, alive, token] {
        if (!alive) return;
        if (packageToken_ == token && packagePlaying_) packageEnded();
    });
    notifyListeners();
}

void ShowGraphicsStore::packageLoopEnded() {
    if (!packagePlaying_) return;
    // An 8 second video in a package of 12 seconds gives 8.3 < 12, so the end of the video is
    // ignored and the timer from startPackage ends the package at 12. The 0.3 absorbs small
    // differences between the two lengths.
    if (packageVideoSeconds_ > 0 && packageVideoSeconds_ + 0.3 < packageLength_) return;  // hold the last picture
    packageEnded();
}

void ShowGraphicsStore::packageEnded() {
    if (!packagePlaying_ || !packageSetID_) return;
    // Cleared first, so a second end signal, from the timer or from the player, returns at the
    // test above. packageSetID_ stays set until stopPackage, which marks the package as played.
    packagePlaying_ = false;
    auto setID = *packageSetID_;
    auto stored = bySet_.find(setID);
    std::optional<ShowPackage> package;
    // The package is copied, like setID, so the values used below stay valid even if a callback
    // changes bySet_.
    if (stored != bySet_.end()) package = stored->second.package;
    loop_->freeze();
    if (package && !package->soundPadID.empty()) onPackageSoundStop(package->soundPadID, false);
    notifyListeners();
    // This comes last because the handler may move to another scene, which must find the package
    // already ended.
    if (package && package->end == ShowPackageEnd::next) onPackageEnded(setID, package->nextSetID);
}

void ShowGraphicsStore::stopPackage() {
    if (!packageSetID_) return;
    // The pad is looked up before the reset, since packageSetID_ is the key to the stored set. Its
    // stop callback runs only after the state is cleared.
    std::string pad;
    if (auto stored = bySet_.find(*packageSetID_); stored != bySet_.end() && stored->second.package)
        pad = stored->second.package->soundPadID;
    packageSetID_.reset();
    packagePlaying_ = false;
    packagePadID_.clear();
    ++packageToken_;
    loop_->stop();
    // The loop player also plays ordinary backgrounds, so the package's volume must not carry over
    // to them.
    loop_->setVolume(1);
    stingUntil_ = 0;
    if (!pad.empty()) onPackageSoundStop(pad, true);
    notifyListeners();
}

std::optional<QImage> ShowGraphicsStore::applyPackageBackdrop(ShowSetGraphics& set, const std::string& setID) {
    if (!set.package || set.package->assetID.empty()) return std::nullopt;
    set.background.assetID = set.package->assetID;
    set.background.intensity = 0;
    set.background.opacity = 1;
    // The set that holds the package shows the player's live video, even after the package has
    // ended. Any other set gets a still from posterSource, if there is one.
    if (packageSetID_ == setID) {
        set.background.kind = ShowBackgroundKind::loopVideo;
        return std::nullopt;
    }
    set.background.kind = ShowBackgroundKind::image;
    if (posterSource) {
        if (auto file = fileURL(set.package->assetID)) {
            auto image = posterSource(*file);
            if (!image.isNull()) return image;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ShowGraphicsStore::openingSetID(const std::vector<std::string>& setIDs) const {
    for (const auto& id : setIDs) {
        auto it = bySet_.find(id);
        if (it == bySet_.end() || !it->second.package) continue;
        const auto& package = *it->second.package;
        // The order of setIDs decides: the first opening package with content wins.
        if (package.role == ShowPackageRole::opening && package.hasContent()) return id;
    }
    return std::nullopt;
}

std::optional<std::string> ShowGraphicsStore::sceneAfterPackage(const std::vector<std::string>& sceneIDs, const std::string& activeID,
                                                                const std::string& setID, const std::string& next) const {
    // A package that ends after its set has left the air must not move the programme.
    if (setID != activeID) return std::nullopt;
    auto at = std::find(sceneIDs.begin(), sceneIDs.end(), setID);
    if (at == sceneIDs.end()) return std::nullopt;
    // An explicit next scene wins even if it has a package of its own; the search below skips such
    // scenes.
    if (!next.empty() && std::find(sceneIDs.begin(), sceneIDs.end(), next) != sceneIDs.end()) return next;
    if (sceneIDs.size() <= 1) return std::nullopt;
    auto start = static_cast<std::size_t>(at - sceneIDs.begin());
    // Walks the scenes in a circle, leaving out the starting one. With A, B, C and D, and packages
    // on A and B, the end of A leads to C, and a package ending on D would look at A, B and then
    // C.
    for (std::size_t k = 1; k < sceneIDs.size(); ++k) {
        const auto& id = sceneIDs[(start + k) % sceneIDs.size()];
        auto stored = bySet_.find(id);
        if (stored == bySet_.end() || !stored->second.package) return id;
    }
    return std::nullopt;
}

void ShowGraphicsStore::restartPackage(const std::string& setID) {
    // Stopping first clears packageSetID_; without that, startPackage would return early for a set
    // it already holds.
    stopPackage();
    auto set = graphics(setID);
    if (set.package && set.package->hasContent()) startPackage(setID, *set.package);
}

void ShowGraphicsStore::noteLiveBackground(const ShowSetGraphics& set, bool hasBackdrop) {
    LiveBackground live;
    const auto& b = set.background;
    if (b.kind == ShowBackgroundKind::image && !hasBackdrop) live.animation = backgroundAnimation(b);
    if (b.kind == ShowBackgroundKind::loopVideo && !b.assetID.empty()) live.loopAsset = b.assetID;
    std::lock_guard lock(liveLock_);
    // The one background player plays the main program's set: another channel shows its video
    // only when its own set names the same file, never the main program's animation instead.
    if (snapChannel_ != 0 && !live.loopAsset.empty()) {
        // The comparison uses the entry already stored for channel 0, so channel 0 has to be noted
        // before the others. Without such an entry this channel gets no video.
        const auto main = liveBackgrounds_.find(0);
        if (main == liveBackgrounds_.end() || main->second.loopAsset != live.loopAsset) live.loopAsset.clear();
    }
    liveBackgrounds_[snapChannel_] = std::move(live);
}

PixelBuffer ShowGraphicsStore::liveBackgroundFrame(int channel) const {
    std::shared_ptr<ShowAnimatedImage> animation;
    bool loop = false;
    {
        // The shared pointer is copied under the lock, so the animation stays alive while its
        // frame is read below, even if noteLiveBackground replaces the entry meanwhile.
        std::lock_guard lock(liveLock_);
        const auto found = liveBackgrounds_.find(channel);
        if (found == liveBackgrounds_.end()) return {};
        animation = found->second.animation;
        loop = !found->second.loopAsset.empty();
    }
    if (animation && !animation->buffers().empty())
        return animation->frame(now());
    if (!loop) return {};
    PixelBuffer picture = loop_->lastBuffer().value_or(PixelBuffer {});
    double never = 0;
    // The exchange succeeds only while packageTaken_ is still 0, so the time of the first picture
    // is kept. Only channel 0 counts, and filesHeld compares frame times against this value.
    if (picture && channel == 0) packageTaken_.compare_exchange_strong(never, now());
    return picture;
}

PixelBuffer ShowGraphicsStore::liveStingerFrame() const {
    if (!(now() < stingUntil_.load())) return {};
    return sting_->lastBuffer().value_or(PixelBuffer {});
}

// MARK: opening hold

void ShowGraphicsStore::armOpeningHold(double seconds) {
    // Arm the hold before playOpeningPackage, which starts the package at once when no hold is
    // running. The new token at the end disables the timers of an earlier hold.
    std::lock_guard guard(holdLock_);
    holdUntil_ = now() + seconds;
    holdLimit_ = seconds;
    holdStarted_ = false;
    holdSeen_ = 0;
    packageTaken_ = 0;
    openingWaits_.reset();
    ++holdToken_;
}

void ShowGraphicsStore::clearOpeningHold() {
    std::lock_guard guard(holdLock_);
    holdUntil_ = 0;
    openingWaits_.reset();
    ++holdToken_;
}

void ShowGraphicsStore::playOpeningPackage(const std::string& setID) {
    int token = 0;
    double left = 0;
    {
        std::lock_guard guard(holdLock_);
        left = holdUntil_ > 0 ? holdUntil_ - now() : 0;
        // The set only waits here; either filesHeld or the timer below starts it, whichever comes
        // first.
        if (left > 0) openingWaits_ = setID;
        token = holdToken_;
    }
    if (left <= 0) return restartPackage(setID);
    // A record path that never asks still gets its opening when the hold runs out.
    const LifetimeGuard::Token alive = lifetime_.token();
    options_.after(left, [this, alive, token] {
        if (!alive) return;
        std::optional<std::string> waiting;
        {
            std::lock_guard guard(holdLock_);
            if (holdToken_ != token) return;
            // Taking the ID out under the lock ensures a single start: if filesHeld was first,
            // this finds nothing.
            waiting = std::exchange(openingWaits_, std::nullopt);
        }
        if (waiting) restartPackage(*waiting);
    });
}

// Returns true while a frame must stay out of the file. Setting holdUntil_ to 0 ends the hold for
// good, until armOpeningHold is called again.
bool ShowGraphicsStore::filesHeld(std::optional<double> frameTime) {
    std::lock_guard guard(holdLock_);
    if (openingWaits_) {
        // The record path is running now: the opening starts, and its frames stay out until its
        // first picture shows.
        const LifetimeGuard::Token alive = lifetime_.token();
        // The start is deferred because restartPackage leads to startPackage, which takes
        // holdLock_, and this function still holds it. Emptying openingWaits_ in the capture keeps
        // the next frame from scheduling a second start.
        options_.after(0, [this, alive, setID = *std::exchange(openingWaits_, std::nullopt), token = holdToken_] {
            if (!alive) return;
            {
                std::lock_guard guard(holdLock_);
                if (holdToken_ != token) return;
            }
            restartPackage(setID);
        });
    }
    if (holdUntil_ <= 0) return false;
    double t = now();
    // The time limit comes before the other tests, so a package that never shows a picture cannot
    // hold the file forever.
    if (t >= holdUntil_) {
        holdUntil_ = 0;
        return false;
    }
    if (!holdStarted_) return true;
    if (frameTime) {
        // A frame drawn before the program took the picture may reach the file much later on a
        // busy machine: the frame's own time decides.
        const double taken = packageTaken_;
        // If the first picture was taken at 12.0, a frame of 11.9 is still held, while one of 12.1
        // ends the hold and goes through.
        if (taken <= 0 || *frameTime < taken) return true;
        holdUntil_ = 0;
        return false;
    }
    if (!loop_->lastBuffer()) return true;
    // Without a frame time, the hold lasts 0.08 seconds beyond the moment the player is first seen
    // with a picture. Zero means none has been seen yet.
    if (holdSeen_ == 0) holdSeen_ = t;
    if (t - holdSeen_ >= 0.08) {
        holdUntil_ = 0;
        holdSeen_ = 0;
        return false;
    }
    return true;
}

// MARK: jingles

bool ShowGraphicsStore::playJingle(const std::filesystem::path& file, float volume) {
    auto seconds = options_.mediaDuration(file);
    // The file is checked before the player is touched, so one with no usable length leaves a
    // running jingle alone.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.1) return false;
    jinglePlayer_->stop();
    jinglePlayer_->setVolume(std::isfinite(volume) ? volume : 0);
    jingleOn_ = true;
    dropRememberedFrames();
    jinglePlayer_->play(file, false, false);
    notifyListeners();
    return true;
}

void ShowGraphicsStore::stopJingle() {
    jingleOn_ = false;
    jinglePlayer_->stop();
    dropRememberedFrames();
    notifyListeners();
}

void ShowGraphicsStore::finishJingle() { stopJingle(); }

// MARK: countdowns and emphasis

double ShowGraphicsStore::countdownElapsed(const ShowGraphic& layer, double time, bool arm) {
    if (layer.widget != ShowWidgetKind::countdown) return 0;
    if (auto it = countdownStarted_.find(layer.id); it != countdownStarted_.end()) return std::max(0.0, time - it->second);
    // The countdown starts at the first armed call. Calls that do not arm report 0 until then and
    // change nothing.
    if (arm) countdownStarted_[layer.id] = time;
    return 0;
}

void ShowGraphicsStore::restartCountdown(const std::string& layerID) {
    countdownStarted_[layerID] = now();
    dropRememberedFrames();
}

std::optional<double> ShowGraphicsStore::countdownTotal(std::span<const std::int64_t> values, std::span<const ShowCountdownUnit> units) {
    constexpr double cap = 31622400;
    double sum = 0;
    for (std::size_t i = 0; i < std::min(values.size(), units.size()); ++i) {
        double length = units[i] == ShowCountdownUnit::days      ? 86400
                        : units[i] == ShowCountdownUnit::hours   ? 3600
                        : units[i] == ShowCountdownUnit::minutes ? 60
                                                                 : 1;
        // Values pair with units by position, and surplus entries are ignored. The values 1 and 30
        // with hours and minutes give 3600 + 1800 = 5400 seconds; a negative value counts as 0.
        sum += static_cast<double>(std::max<std::int64_t>(0, values[i])) * length;
    }
    if (sum < 1) return std::nullopt;
    return std::min(sum, cap);
}

std::optional<double> ShowGraphicsStore::emphasisPhase(const ShowGraphic& layer, double time, bool preview) {
    if (layer.emphasis == ShowEmphasis::none) return std::nullopt;
    double t = onScreenSeconds(layer, time, preview);
    // Emphasis waits for the delay and the entrance motion to finish, plus 0.8 seconds, so the two
    // movements do not overlap.
    double settle = std::max(0.05, layer.motionSeconds) + std::max(0.0, layer.motionDelay) + 0.8;
    if (t < settle) return std::nullopt;
    // The continuous kinds return running seconds, while the bursts below return a fraction from 0
    // up to 1, so the result must be read according to the emphasis.
    if (layer.emphasis == ShowEmphasis::floating) return t;
    if (layer.emphasis == ShowEmphasis::breathe) return t - settle;
    auto b = burst(layer.emphasis);
    double period = std::max(b->period, layer.emphasisEvery);
    // For a pulse with a settle of 1.4 and emphasisEvery 3, the period is 3. At t = 4.95 the
    // remainder is 0.55, and 0.55 / 1.1 gives a phase of 0.5; from a remainder of 1.1 on, the
    // layer rests.
    double phase = std::fmod(t - settle, period);
    if (phase < b->active) return phase / b->active;
    return std::nullopt;
}

// MARK: layer timing

MotionState ShowGraphicsStore::motionState(const ShowGraphic& layer, double time) {
    // The first call for a layer starts its clock, so merely asking for the state has an effect.
    // Later calls find the stored time and leave it alone.
    auto [it, fresh] = fadeStarted_.try_emplace(layer.id, time);
    double e = std::max(0.0, time - it->second);
    bool animated = layer.animation != ShowGraphicMotion::none;
    double duration = motionLength(layer);
    double delay = std::max(0.0, layer.motionDelay);
    if (animated) {
        if (e < delay) return {0, false, true};
        e -= delay;
    }
    if (!cycles(layer)) return {animated ? std::min(1.0, e / duration) : 1.0, false, false};
    // With a gap the show repeats; without one, the layer appears once and stays hidden after
    // holdSeconds.
    if (hasGap(layer)) e = std::fmod(e, layer.holdSeconds + layer.gapSeconds);
    double visible = e <= layer.holdSeconds ? 1 : 0;
    if (!animated || e > layer.holdSeconds) return {visible, false, false};
    // Limiting each ramp to half the hold keeps the way in and the way out from overlapping: a
    // hold of 1 with a motion of 1 gives ramps of 0.5.
    double length = std::min(duration, layer.holdSeconds / 2);
    // The smaller of the ramp in and the ramp out applies. With a hold of 4 and a motion of 1, e =
    // 0.5 and e = 3.5 both give 0.5, and the second value of the state tells the way out from the
    // way in.
    double progress = std::min(1.0, std::min(e / length, (layer.holdSeconds - e) / length));
    return {progress, e > layer.holdSeconds / 2, false};
}

std::optional<MotionState> ShowGraphicsStore::rehearsalState(const ShowGraphic& layer, double elapsed) {
    double duration = motionLength(layer);
    double x = layer.motionDelay > 0 ? elapsed - layer.motionDelay : elapsed;
    double shown;
    if (cycles(layer)) {
        // The hold includes both ramps, so they are subtracted: a hold of 4 with a motion of 0.5
        // stays fully shown for 3 seconds, and never less than 0.3.
        shown = std::max(0.3, layer.holdSeconds - 2 * duration);
    } else {
        switch (layer.emphasis) {
        case ShowEmphasis::pulse: shown = 3.6; break;
        case ShowEmphasis::sheen: shown = 2.0; break;
        case ShowEmphasis::ring: shown = 2.6; break;
        case ShowEmphasis::glow: shown = 2.5; break;
        default: shown = 1.2; break;
        }
    }
    if (x < 0) return MotionState {0, false, true};
    if (x < duration) return MotionState {x / duration, false, false};
    if (x < duration + shown) return MotionState {1, false, false};
    // With a motion of 0.5 and 1.2 seconds shown, the way out begins at 1.7, reaches 0.5 at 1.95
    // and ends at 2.2. After that the empty result tells rehearsal to drop its entry.
    if (x < 2 * duration + shown) return MotionState {1 - (x - duration - shown) / duration, true, false};
    return std::nullopt;
}

MotionState ShowGraphicsStore::rehearsal(const ShowGraphic& layer, double time) {
    auto it = rehearsals_.find(layer.id);
    if (it == rehearsals_.end()) return {};
    if (auto state = rehearsalState(layer, time - it->second)) return *state;
    rehearsals_.erase(it);
    return {};
}

void ShowGraphicsStore::rehearse(const std::string& layerID) {
    rehearsals_[layerID] = now();
    // The remembered preview is dropped so that it cannot stand in for the first frames of the
    // rehearsal.
    lastPreviewKey_.clear();
    lastPreview_.reset();
}

bool ShowGraphicsStore::cycleVisible(const ShowGraphic& layer, double time) {
    if (!cycles(layer)) return true;
    auto [it, fresh] = fadeStarted_.try_emplace(layer.id, time);
    double e = std::max(0.0, time - it->second);
    if (!hasGap(layer)) return e <= layer.holdSeconds;
    return std::fmod(e, layer.holdSeconds + layer.gapSeconds) <= layer.holdSeconds;
}

double ShowGraphicsStore::onScreenSeconds(const ShowGraphic& layer, double time, bool preview) const {
    if (clockOverride_) return *clockOverride_;
    const auto& starts = preview ? rehearsals_ : fadeStarted_;
    auto it = starts.find(layer.id);
    // A layer with no recorded start counts as on screen since time zero, which normally puts it
    // well past its settling time. clockOverride_, when set, replaces both clocks.
    return time - (it == starts.end() ? 0.0 : it->second);
}

bool ShowGraphicsStore::overlayFading(const ShowSetGraphics& set, double time) {
    for (const auto& layer : set.overlays) {
        if (!layer.visible || layer.animation == ShowGraphicMotion::none) continue;
        // This test must come before motionState, which would start the layer's clock. A layer not
        // yet started counts as fading, so its entrance still gets drawn.
        if (fadeStarted_.find(layer.id) == fadeStarted_.end()) return true;
        auto state = motionState(layer, time);
        if (state.waiting || (state.progress > 0 && state.progress < 1)) return true;
    }
    return false;
}

bool ShowGraphicsStore::cycleIDsChanged(const ShowSetGraphics& set, const ShowGfxFrame& cached, double time) {
    for (const auto& layer : set.overlays) {
        if (!layer.visible || !cycles(layer)) continue;
        // Compares what the cached frame contains with what the cycle shows now; one layer that
        // has appeared or disappeared since is enough to report a change.
        bool shown = std::any_of(cached.overlays.begin(), cached.overlays.end(), [&](const ShowOverlayDraw& d) { return d.key == layer.id; });
        if (shown != cycleVisible(layer, time)) return true;
    }
    return false;
}

} // namespace korvessa
