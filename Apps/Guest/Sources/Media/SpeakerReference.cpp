/*
 * Runs two reference feeds for the echo canceller and switches between them. Tap blocks are mixed
 * to mono and pushed from the tap's own callback; playback blocks are mixed on the data thread,
 * cross a ring and are pushed by the pump thread. appIsReference_ gates the playback feed, the
 * deaf vote gates the tap feed. Both add up their power under lock_, and the once-a-second check
 * on the main thread compares the sums. Start, a change of the session's defaults and newly given
 * access lead to a refresh, which makes or drops the tap.
 */
#include "Media/SpeakerReference.hpp"

#include "Platform/PipeWire/AudioProcessTap.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "KorvessaCore/Audio/AudioMath.hpp"
#include "Platform/PipeWire/SystemAudioAccess.hpp"
#include "Media/AudioLog.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"

#include <cstdio>
#include <utility>

namespace korvessa {

namespace {

// 1 granted, 0 denied, -1 not yet decided, -2 unavailable.
int accessCode(SystemAudioAccess::Status status) {
    switch (status) {
    case SystemAudioAccess::Status::granted: return 1;
    case SystemAudioAccess::Status::denied: return 0;
    case SystemAudioAccess::Status::undetermined: return -1;
    default: return -2;
    }
}

std::string statsLine(const char* what, EchoCanceller& c) {
    const auto levels = c.takeLevels();
    char text[300];
    std::snprintf(text, sizeof text,
                  "Korvessa Guest: %s: erle %.1f dB, echo delay ~%.0f ms, mic %.0f -> %.0f dBFS, reference %.0f dBFS, "
                  "underruns %lld, skips %lld",
                  what, c.erleDB(), c.peakDelayMs(), levels.micIn, levels.micOut, levels.reference,
                  static_cast<long long>(c.underruns()), static_cast<long long>(c.skips()));
    return text;
}

} // namespace

// The gap between the two limits keeps the decision from flapping. With `app` at 0.01, a `heard`
// below 0.0005 votes for deaf and one above 0.003 for hearing; 0.001 clears the votes collected so
// far in either state. Votes must therefore come in an unbroken run, though windows without
// audible playback neither add nor clear.
bool SpeakerReference::Votes::vote(double app, double heard) {
    if (app <= 0.00001) return false;
    const bool was = deaf;
    if (deaf) {
        if (heard > 0.3 * app) {
            if (++hearingVotes >= 2) {
                deaf = false;
                deafVotes = 0;
            }
        } else {
            hearingVotes = 0;
        }
    } else if (heard < 0.05 * app) {
        if (++deafVotes >= 3) {
            deaf = true;
            hearingVotes = 0;
        }
    } else {
        deafVotes = 0;
    }
    return deaf != was;
}

bool SpeakerReference::simulateSilentTap() {
    // Read once per process: a later change of the setting has no effect until the next launch.
    static const bool value = UserDefaults::standard().boolValue("simulateSilentTap");
    return value;
}

SpeakerReference::SpeakerReference(EchoCanceller& canceller, std::shared_ptr<PipeWireSession> session)
    : canceller_(canceller), session_(std::move(session)) {
    lastReport_ = HostClock::nowSeconds();
    // Remembers the status at creation, so that accessCheck reacts only to access given later.
    lastAccess_ = accessCode(SystemAudioAccess::status());
}

SpeakerReference::~SpeakerReference() {
    // The pump thread uses the ring and the canceller, and destroying a std::thread that is still
    // joinable ends the program, so it is joined before the members go.
    if (pump_.joinable()) {
        pumping_ = false;
        pump_.join();
    }
    listener_.reset();
    watcher_.reset();
    tap_.reset();
}

bool SpeakerReference::openSpeaker() const {
    if (!session_) return false;
    const auto sink = session_->nodeNamed(session_->defaultSinkName());
    return sink && sink->isOpenSpeaker();
}

bool SpeakerReference::tapDeaf() { return tapDeafFlag_.load(); }

// Can be called again while running: pump, listener and watcher are made only when missing, and
// refresh then applies the new flags. Without permission a running reference is stopped, and one
// that never started stays untouched.
void SpeakerReference::start(bool allowed, bool fallbackOn) {
    allowed_ = allowed;
    fallbackOn_ = fallbackOn;
    if (allowed) {
        if (!pump_.joinable()) {
            // Playback left over from an earlier run is dropped here, before the pump exists,
            // because the ring allows only one reader.
            appRing_.skip(appRing_.readable());
            pumping_ = true;
            pump_ = std::thread([this] { pumpReference(); });
        }
        if (!started_) {
            started_ = true;
            if (session_) {
                std::weak_ptr<int> alive = alive_;
                listener_ = session_->addListener([this, alive](PipeWireSession::Change change) {
                    if (change != PipeWireSession::Change::defaults) return;
                    // The work moves to the main thread, and the weak pointer is checked there: a
                    // task that runs after this object is gone finds it expired and touches
                    // nothing.
                    DispatchQueue::main().async([this, alive] {
                        if (alive.lock()) scheduleRefresh();
                    });
                });
            }
        }
        if (!watcher_) {
            watcher_ = std::make_unique<DispatchTimer>(DispatchQueue::main());
            watcher_->setHandler([this] { checkTap(); });
            watcher_->schedule(std::chrono::seconds(1), std::chrono::seconds(1));
        }
        refresh();
    } else if (started_) {
        stop();
    }
}

void SpeakerReference::scheduleRefresh() {
    // Only the newest ticket still matches when its delay ends, so changes at 0, 200 and 400 ms
    // give one refresh at about 900 ms. stop raises the counter too, which voids a pending
    // refresh.
    const std::uint64_t ticket = ++scheduled_;
    std::weak_ptr<int> alive = alive_;
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(500), [this, alive, ticket] {
        if (alive.lock() && ticket == scheduled_) refresh();
    });
}

void SpeakerReference::refresh() {
    if (!started_) return;
    accessCheck();
    if (!allowed_) {
        tap_.reset();
        appIsReference_ = true;
        canceller_.setOn(false);
        return;
    }
    const bool open = openSpeaker();
    if (open) {
        const double now = HostClock::nowSeconds();
        // An existing tap is kept, and after a failed attempt the next one waits more than 30
        // seconds.
        if (!tap_ && session_ && now - tapFailedAt_ > 30) {
            auto tap = AudioProcessTap::make(session_, AudioProcessTap::Scope::everythingExcept({}),
                                             [this](std::span<const float> stereo, double rate) { tapped(stereo, rate); });
            if (tap)
                tap_ = std::move(*tap);
            else
                tapFailedAt_ = now;
        }
        if (tap_) {
            appIsReference_ = false;
            canceller_.setOn(true);
            audioLog("Korvessa Guest: speaker echo on, reference = everything the computer plays");
            return;
        }
    }
    // Reached without an open speaker or without a tap: playback is the reference, and fallbackOn_
    // alone decides whether the canceller runs.
    tap_.reset();
    appIsReference_ = true;
    canceller_.setOn(fallbackOn_);
    char text[160];
    std::snprintf(text, sizeof text, "Korvessa Guest: speaker echo %s (open speaker %d), reference = the host's return mix",
                  fallbackOn_ ? "on" : "off", open ? 1 : 0);
    audioLog(text);
}

void SpeakerReference::accessCheck() {
    if (!allowed_) return;
    const int status = accessCode(SystemAudioAccess::status());
    const bool need = openSpeaker() && (status == 0 || status == -1);
    // The log line and the callback come only when the need changes, not at each one-second check.
    if (need != accessNeeded_) {
        accessNeeded_ = need;
        audioLog(std::string("Korvessa Guest: system sound access ") + (need ? "missing, asking the guest" : "ok") +
                 " (status " + std::to_string(status) + ")");
        if (onAccessNeeded) onAccessNeeded(need);
    }
    if (status == 1 && (lastAccess_ == 0 || lastAccess_ == -1)) {
        // Must be set before refresh, which calls this method again: with the old value the same
        // transition would be seen each time and the two would call each other without end.
        lastAccess_ = 1;
        audioLog("Korvessa Guest: system sound access was given, starting the tap again");
        tap_.reset();
        tapFailedAt_ = 0;
        refresh();
        return;
    }
    lastAccess_ = status;
}

void SpeakerReference::tapped(std::span<const float> stereo, double rate) {
    if (stereo.size() < 2) return;
    const std::size_t n = stereo.size() / 2;
    mono_.resize(n);
    const bool silent = simulateSilentTap();
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mono_[i] = silent ? 0.0f : 0.5f * stereo[2 * i] + 0.5f * stereo[2 * i + 1];
        sum += static_cast<double>(mono_[i]) * mono_[i];
    }
    bool deaf;
    {
        // Power is summed even while the tap is deaf; otherwise the vote could never find out that
        // it hears again.
        std::lock_guard guard(lock_);
        tapPower_ += sum;
        tapFrames_ += static_cast<long>(n);
        deaf = votes_.deaf;
    }
    if (!deaf) {
        // Rates within 1 Hz of 48000 pass unchanged. At 44100, a block of 441 samples becomes
        // about 480.
        if (std::abs(rate - 48000) > 1) {
            const auto resampled = AudioMath::resampleMono(mono_, rate, 48000);
            canceller_.pushReference(resampled.data(), static_cast<std::int64_t>(resampled.size()));
        } else {
            canceller_.pushReference(mono_.data(), static_cast<std::int64_t>(n));
        }
    }
    std::string report;
    {
        // The line is built under the lock that guards lastReport_ but logged after it is
        // released, so that writing the log does not make appPlayed lose blocks.
        std::lock_guard guard(lock_);
        const double now = HostClock::nowSeconds();
        if (now - lastReport_ > 20) {
            lastReport_ = now;
            report = statsLine("speaker echo", canceller_);
        }
    }
    if (!report.empty()) audioLog(report);
}

void SpeakerReference::appPlayed(const float* left, const float* right, int frames) {
    if (frames <= 0 || !left || !right) return;
    double l = 0, r = 0;
    for (int i = 0; i < frames; ++i) {
        l += static_cast<double>(left[i]) * left[i];
        r += static_cast<double>(right[i]) * right[i];
    }
    // The data thread never waits: a window that loses one block to a busy lock still votes.
    if (std::unique_lock guard(lock_, std::try_to_lock); guard.owns_lock()) {
        // Sum and frame count are skipped together when the lock is busy, so the window's mean
        // stays right. This runs before the reference check below because the vote needs playback
        // power while the tap is the reference too.
        appPower_ += (l + r) / 2;
        appFrames_ += frames;
    }
    if (!appIsReference_.load()) return;
    for (int done = 0; done < frames;) {
        // Blocks larger than the scratch array go in pieces: 2500 frames are written as 1024, 1024
        // and 452.
        const int n = std::min<int>(frames - done, static_cast<int>(appScratch_.size()));
        for (int i = 0; i < n; ++i) appScratch_[static_cast<std::size_t>(i)] = (left[done + i] + right[done + i]) * 0.5f;
        appRing_.write(std::span<const float>(appScratch_.data(), static_cast<std::size_t>(n)));  // full: dropped
        done += n;
    }
}

void SpeakerReference::pumpReference() {
    // One pass hands over at most 100 ms of sound at 48 kHz. Clearing pumping_ ends the loop after
    // the current pass or sleep; what is still in the ring is skipped at the next start.
    std::vector<float> block(4800);
    while (pumping_.load()) {
        const std::size_t n = appRing_.read(block);
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        canceller_.pushReference(block.data(), static_cast<std::int64_t>(n));
    }
}

void SpeakerReference::checkTap() {
    if (!started_) return;
    accessCheck();
    // The fallback's statistics are written here rather than on the output's data thread.
    if (appIsReference_.load() && canceller_.isOn()) {
        std::string report;
        {
            std::lock_guard guard(lock_);
            const double now = HostClock::nowSeconds();
            if (now - lastReport_ > 20) {
                lastReport_ = now;
                report = statsLine("speaker echo (host return fallback)", canceller_);
            }
        }
        if (!report.empty()) audioLog(report);
    }
    if (!tap_) return;
    bool changed, deaf;
    {
        std::lock_guard guard(lock_);
        // Means are compared because the two feeds can deliver different frame counts in one
        // window. No tap frames count as nothing heard, while no playback frames give 0, which
        // leaves the vote unchanged.
        const double app = appFrames_ > 0 ? appPower_ / static_cast<double>(appFrames_) : 0;
        const double heard = tapFrames_ > 0 ? tapPower_ / static_cast<double>(tapFrames_) : 0;
        appPower_ = tapPower_ = 0;
        appFrames_ = tapFrames_ = 0;
        changed = votes_.vote(app, heard);
        deaf = votes_.deaf;
    }
    tapDeafFlag_ = deaf;
    // A deaf tap opens the playback feed for the next blocks, and a hearing one closes it.
    appIsReference_ = deaf;
    if (changed)
        audioLog(deaf ? "Korvessa Guest: the system tap hears nothing (sound capture not allowed?), the host's return mix is the reference"
                      : "Korvessa Guest: the system tap hears the computer again, it is the reference");
}

void SpeakerReference::stop() {
    if (!started_) return;
    started_ = false;
    watcher_.reset();
    {
        // The data thread may still be adding power, so votes and sums are cleared under the lock.
        std::lock_guard guard(lock_);
        votes_ = {};
        appPower_ = tapPower_ = 0;
        appFrames_ = tapFrames_ = 0;
    }
    tapDeafFlag_ = false;
    ++scheduled_;
    listener_.reset();
    tap_.reset();
    appIsReference_ = true;
    if (pump_.joinable()) {
        pumping_ = false;
        // Joined before the canceller goes off, so the pump pushes nothing after that.
        pump_.join();
    }
    canceller_.setOn(false);
}

} // namespace korvessa
