#pragma once
// What the phones get and when: the state when it changed (and at least every 5 s), the meters on
// every tick, the icons when they changed, scene thumbnails at most every 2.5 s while someone
// subscribes, and program stills 0.6 s after the look changed and at least every 10 s unless
// preview video flows. Subscriptions to video ("watch") and thumbnails ("thumbs") last 25 s and are
// renewed by repeating the command. Driven by the caller's clock; main thread.

#include "KorvessaCore/Remote/PreviewStream.hpp"
#include "KorvessaCore/Remote/RemoteWire.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvessa {

struct StreamKey {
    bool vertical = false;
    PreviewStream::Codec codec = PreviewStream::Codec::h264;
    auto operator<=>(const StreamKey&) const = default;
};

// Where one codec's encoded preview frames go: to these phones directly, and once over the relay.
struct VideoRoute {
    bool relay = false;
    std::vector<std::string> peers;
    bool operator==(const VideoRoute&) const = default;
};

struct PushPlan {
    bool state = false, icons = false, thumbs = false, still = false;
    bool watchersExpired = false;  // the routes must be worked out again
    // Every thumbnail is to be made and sent again (the scenes' layout changed, or a subscriber
    // asked for all); the thumbnail work forgets what it sent.
    bool resendThumbs = false;
};

class PushSchedule {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    static constexpr auto tickPeriod = std::chrono::milliseconds(250);
    static constexpr auto subscription = std::chrono::seconds(25);
    static constexpr auto stateResend = std::chrono::seconds(5);
    static constexpr auto thumbSpacing = std::chrono::milliseconds(2500);
    static constexpr auto stillAfterChange = std::chrono::milliseconds(600);
    static constexpr auto stillRefresh = std::chrono::seconds(10);
    static constexpr auto videoFlowing = std::chrono::seconds(3);

    struct Watcher {
        Time expires;
        bool direct = false, vertical = false;
        PreviewStream::Codec codec = PreviewStream::Codec::h264;
    };

    // The subscriber: the direct peer a command came from, else its "name", else "".
    static std::string subscriber(const RemoteCommand& command, const std::optional<std::string>& peer);
    // Changes whenever a scene's id or order or a tile's place, size or kind changes.
    static std::vector<std::string> layoutSignature(const RemoteState& state);

    // "watch" and "thumbs".
    void watch(const RemoteCommand& command, const std::optional<std::string>& peer, Time now);
    void thumbs(const RemoteCommand& command, const std::optional<std::string>& peer, Time now);

    // One pass over the snapshot `state`; `streams` says whether a preview stream runs.
    PushPlan tick(const RemoteState& state, Time now, bool streams);

    // The routes of each codec and the streams they need, from who can be reached how.
    struct Routes {
        VideoRoute h264, hevc;
        std::set<StreamKey> wanted;
    };
    Routes routes(const std::set<std::string>& directOpen, bool relayReady) const;

    // The full state and a still go out at the next tick (a greeting, more phones).
    void greet(Time now);
    // The relay counts no phone any more: what only relay phones had is forgotten.
    void noPhones();
    // The phone's direct channel closed: its video falls back to the relay.
    void directClosed(const std::string& peer);
    void dropSubscriptions();
    void stillStarted(Time now);
    void thumbsStarted(Time now);
    void thumbsDone() { thumbBusy_ = false; }
    void iconsChanged() { iconsDue_ = true; }
    // Streams were started or stopped; `none` when none is left.
    void streamsChanged(bool none, Time now);
    // A preview frame went out (any thread).
    void videoDelivered(Time now);
    // When the last preview frame went out; the video path keeps it beyond the schedule's life.
    struct VideoClock {
        std::mutex lock;
        Time at {};
        void mark(Time now) {
            std::lock_guard guard(lock);
            at = now;
        }
    };
    std::shared_ptr<VideoClock> videoClock() const { return video_; }
    // "preview": a still now.
    void previewNow(Time now) { previewDue_ = now; }
    // An encoder cannot make HEVC: its watchers take H.264.
    void hevcToH264();

    const std::map<std::string, Watcher>& watchers() const { return watchers_; }
    const std::map<std::string, Time>& thumbWatchers() const { return thumbWatchers_; }
    std::optional<Time> previewDue() const { return previewDue_; }
    bool thumbBusy() const { return thumbBusy_; }

private:
    std::optional<RemoteState> lastState_, lastLook_;
    Time lastStateSent_ {};
    std::optional<Time> previewDue_;
    Time lastPreview_ {};
    Time lastThumbs_ {};
    bool thumbBusy_ = false;
    bool iconsDue_ = false;
    bool resendThumbs_ = false;
    std::vector<std::string> sceneLayout_;
    std::map<std::string, Watcher> watchers_;
    std::map<std::string, Time> thumbWatchers_;
    std::shared_ptr<VideoClock> video_ = std::make_shared<VideoClock>();
};

} // namespace korvessa
