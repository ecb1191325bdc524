#pragma once
// Where the guest's echo canceller gets what the loudspeakers play: on an open speaker, a tap
// of everything the default output plays; otherwise, and whenever that tap turns out to hear
// nothing, the client's own playback of the host's return mix. Switches the canceller on and
// off with the route and logs its statistics.

#include "KorvessaCore/Audio/EchoCanceller.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/SpscRing.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace korvessa {

class AudioProcessTap;
class PipeWireSession;

class SpeakerReference {
public:
    // The deaf-tap decision over one-second windows: 3 windows of audible playback in which
    // the tap heard under 5 % of it make it deaf, 2 in which it heard over 30 % make it hear
    // again. Windows without audible playback change nothing.
    struct Votes {
        bool deaf = false;
        int deafVotes = 0, hearingVotes = 0;
        // One window's mean powers; true when the decision changed.
        bool vote(double app, double heard);
    };

    SpeakerReference(EchoCanceller& canceller, std::shared_ptr<PipeWireSession> session);
    ~SpeakerReference();
    SpeakerReference(const SpeakerReference&) = delete;
    SpeakerReference& operator=(const SpeakerReference&) = delete;

    // Main thread.
    void start(bool allowed, bool fallbackOn);
    void stop();
    std::function<void(bool needed)> onAccessNeeded;

    // The return playback's blocks, on the output's data thread: never waits for a lock and
    // allocates nothing; the blocks reach the canceller from a thread of our own.
    void appPlayed(const float* left, const float* right, int frames);
    // The tap's blocks (interleaved stereo at `rate`).
    void tapped(std::span<const float> stereo, double rate);
    // The once-a-second tap check (main thread).
    void checkTap();

    bool started() const { return started_; }
    bool hasTap() const { return static_cast<bool>(tap_); }
    bool appIsReference() const { return appIsReference_.load(); }
    bool tapDeaf();

    static bool simulateSilentTap();

private:
    void refresh();
    void scheduleRefresh();
    void accessCheck();
    bool openSpeaker() const;

    EchoCanceller& canceller_;
    std::shared_ptr<PipeWireSession> session_;
    std::unique_ptr<AudioProcessTap> tap_;
    bool started_ = false, allowed_ = true, fallbackOn_ = false;
    std::shared_ptr<void> listener_;
    double tapFailedAt_ = 0;
    std::uint64_t scheduled_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::mutex lock_;  // the power sums and the votes
    std::atomic<bool> appIsReference_ {true};
    std::atomic<bool> tapDeafFlag_ {false};
    double lastReport_ = 0;  // under lock_
    double appPower_ = 0, tapPower_ = 0;
    long appFrames_ = 0, tapFrames_ = 0;
    Votes votes_;
    std::unique_ptr<DispatchTimer> watcher_;
    bool accessNeeded_ = false;
    int lastAccess_ = 1;
    std::vector<float> mono_;  // tap thread

    // The return playback's reference, mixed to mono on the data thread.
    void pumpReference();
    SpscRing<float> appRing_ {48000};
    std::array<float, 1024> appScratch_ {};  // data thread
    std::atomic<bool> pumping_ {false};
    std::thread pump_;
};

} // namespace korvessa
