#pragma once
// One open guest room on the host: the studio's host link (replaced 3 s after every loss, until
// stopped), the guests of its roster in four slots ("guest1".."guest4"), their pictures, sound
// and figures coming in, the program picture and each guest's return mix going out, the door
// (join requests while admission by approval is on) and the guest quality settings pushed into
// the link. Admission is the room service's alone: whoever holds the room's PIN and token and
// publishes a guest display gets a slot.
//
// Instance operations run on the main (Qt) thread; the static senders run on the compositors'
// and the mixer's threads and reach the active session through a process-wide variable.
#include "GuestLink/LinkDisplay.hpp"
#include "GuestLink/Link/HostBudget.hpp"
#include "GuestLink/LinkRoom.hpp"
#include "Korvessa/Guests/GuestCameraFormat.hpp"
#include "Korvessa/Guests/GuestNetwork.hpp"
#include "Korvessa/Guests/GuestRoomService.hpp"
#include "Korvessa/Guests/GuestServiceEndpoint.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/Signal.hpp"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace korvessa {

class GuestSlotPictures;
class KVHostLink;
class KVHostLinkDelegate;

// The host's encoder wish for one guest's camera; 0 leaves a choice to the guest's app.
struct GuestEncoderSettings {
    std::int32_t kbps = 0, mode = 0, keyFrame = 0, peak = 0, priority = 0, profile = 0;
    bool any() const { return kbps || mode || keyFrame || peak || priority || profile; }
    bool operator==(const GuestEncoderSettings&) const = default;
};

// One occupied slot. Fields without a note belong to the main thread; `live`, `muted` and the
// size are atomic because the media threads read them; the rest under `lock`.
class GuestFeed {
public:
    GuestFeed(std::string id, std::string slot, std::string name, std::string tag);

    std::string id, slot, name, tag;
    std::atomic<bool> live {false};
    std::atomic<bool> muted {false};
    std::atomic<bool> videoHidden {false};
    // Its media stopped while it stays in the room; it leaves the slots if that lasts.
    std::atomic<bool> reconnecting {false};
    double stalledAt = 0;  // media time when it was last seen to stop
    std::int32_t videoCodec = -1;  // the codec of the pictures it sends (janus::VideoCodec), -1 before any
    std::optional<bool> micOff, speakersOff;      // the host's switches of the guest's app
    std::optional<bool> guestMic, guestSpeakers;  // as the guest reports them
    std::vector<GuestCameraFormat> formats;
    std::optional<GuestNetwork> network;
    std::int32_t wantEdge = 0, wantFPS = 0, wantShort = 0;
    GuestEncoderSettings wantEncoder;

    // The latest picture's size; 1280 x 720 before the first.
    std::pair<int, int> size() const;
    void setSize(int width, int height);

    // Keeps the latest decoded picture and counts the decoded rate (logged every 5 s).
    void store(const PixelBuffer& picture);
    // An empty picture also unpins.
    void setStill(PixelBuffer picture, std::optional<QImage> image);

    struct Pictures {
        PixelBuffer picture, still;
        std::optional<QImage> stillImage;
        bool stillPinned = false;
        double pictureAt = 0, audioAt = 0;
    };
    Pictures pictures() const;

    mutable std::mutex lock;
    PixelBuffer picture;
    double pictureAt = 0;
    std::int64_t arrived = 0;
    double countedSince = 0;
    double audioAt = 0;
    PixelBuffer stillPicture;
    std::optional<QImage> stillImage;
    bool stillPinnedValue = false;

private:
    std::atomic<std::uint64_t> size_;
};

// A guest's sound as its link delivers it: interleaved stereo at `rate`. Called on a link
// thread; it must not wait on the main thread.
class GuestSoundListener {
public:
    static constexpr const char* thread = "a guest link's media thread";
    virtual ~GuestSoundListener() = default;
    virtual void heard(const std::string& slot, const float* stereo, std::int32_t frames, int rate) = 0;
};

// A session's media as its links deliver them: each guest's sound, and a slot whose picture
// changed (on a link thread for a new picture, on the main thread for a still).
class GuestMediaListener : public GuestSoundListener {
public:
    virtual void pictured(const std::string& slot) = 0;
};

class GuestSession : public std::enable_shared_from_this<GuestSession> {
public:
    struct Figures {
        double up = 0, down = 0;
    };
    struct RoomFigures {
        double up = 0, down = 0, program = 0;
    };

    // Made and used on the main thread. `service` answers the door and closes the room.
    static std::shared_ptr<GuestSession> create(GuestRoomService::Room room, GuestServiceEndpoint service);
    ~GuestSession();
    GuestSession(const GuestSession&) = delete;
    GuestSession& operator=(const GuestSession&) = delete;

    // Main thread.
    Signal<> onChange;
    Signal<> onSlots;
    Signal<const std::string&> onNetwork;  // slot
    Signal<> onRoomNetwork;
    // Set before start(); kept while the session lives, so the links' threads read it as it is.
    void setMediaListener(std::shared_ptr<GuestMediaListener> listener) { media_ = std::move(listener); }

    void start();
    void stop();
    void setRequireApproval(bool on);
    void decide(const GuestRoomService::Request& request, bool admit);
    void kick(const std::string& slot);

    // The current link's roster (main thread).
    void reconcile(const std::vector<KVLinkGuest>& roster);
    bool moveGuest(const std::string& from, const std::string& to);
    void setCamera(const std::string& slot, std::int32_t edge, std::int32_t fps, std::int32_t shortEdge);
    void setEncoder(const std::string& slot, const GuestEncoderSettings& wish);
    void setGuestMic(const std::string& slot, std::optional<bool> off);
    void setGuestSpeakers(const std::string& slot, std::optional<bool> off);
    void setStill(const std::string& slot, std::optional<QImage> image);
    void setStillPinned(const std::string& slot, bool pinned);
    void setMuted(const std::string& slot, bool muted);
    void setVideoHidden(const std::string& slot, bool hidden);

    // The picture a slot shows now: a pinned still, else the live picture (still as fallback),
    // else the still (picture as fallback); none for a hidden slot when `honoringHidden`.
    PixelBuffer surface(const std::string& slot, bool honoringHidden) const;

    const GuestRoomService::Room& room() const { return room_; }
    const std::vector<std::shared_ptr<GuestFeed>>& feeds() const { return feeds_; }
    std::shared_ptr<GuestFeed> feed(const std::string& slot) const;
    const std::string& status() const { return status_; }
    // Guests in the room for whom no slot was free, in roster order: their names.
    const std::vector<std::string>& waiting() const { return waiting_; }
    // The latest waiting guest to take a freed slot, as the panel says it, until a while later
    // (empty otherwise).
    const std::string& announcement() const { return announcement_; }
    // The guests whose picture and sound have stopped while they keep their slots, a line each
    // (empty when none).
    std::string mediaNotice() const;
    bool ready() const { return ready_; }
    bool stopped() const { return stopped_; }
    bool requireApproval() const { return requireApproval_; }
    const std::vector<GuestRoomService::Request>& pending() const { return pending_; }
    std::optional<Figures> speedTest() const { return speedTest_; }
    std::optional<RoomFigures> roomNetwork() const { return roomNetwork_; }
    std::int64_t linkGeneration() const { return linkGeneration_.load(); }
    std::shared_ptr<KVHostLink> link() const { return link_; }

    // The active session's guests as the program sees them, from any thread: slot, name,
    // switches and pictures, in slot order.
    struct SlotView {
        std::string slot, name;
        bool live = false, videoHidden = false;
        std::pair<int, int> size;
        GuestFeed::Pictures pictures;
        bool muted = false;
    };
    static std::vector<SlotView> slotViews();
    // The slot pictures the active session publishes what its slots show into (the rule of
    // surface()); each new target is filled at once. Main thread.
    static void publishInto(std::shared_ptr<GuestSlotPictures> pictures);

    // Process-wide.
    static std::shared_ptr<GuestSession> active();
    static bool approvalDefault();
    static void applyQuality();
    static void sendProgram(const PixelBuffer& picture, bool vertical);
    static void sendReturn(const std::string& slot, const float* stereo, std::int32_t frames);
    static void setOutputFPS(int fps) { outputFPS_.store(fps); }
    static int outputFPS() { return outputFPS_.load(); }
    // 0.93 / the guests' frame rate: the shortest spacing, on average, of the pictures sent.
    static double programInterval() { return programInterval_.load(); }
    static void setVerticalProgram(bool vertical);
    static bool verticalProgram();
    // Sent on the main thread after applyQuality().
    static Signal<>& onShapeChange();
    // The slot's number: the digits after "guest", at least 1; 1 for any other name.
    static int slotNumber(const std::string& slot);
    static std::string guestKey(const std::string& name, const std::string& tag) { return tag.empty() ? name : tag; }
    // Forgets the cached speed test (tests).
    static void forgetSpeedTestForTesting();

    class Events;
    // What a link made for `generation` reports to, as connect() installs it (tests).
    std::shared_ptr<KVHostLinkDelegate> linkEventsForTesting(std::int64_t generation);
    // Makes this session the active one without opening its room (tests, benchmarks).
    void activateForTesting();

private:
    static void returnMemoryOnceGone(const std::shared_ptr<KVHostLink>& link);
    GuestSession(GuestRoomService::Room room, GuestServiceEndpoint service);
    void connect();
    void linkState(KVLinkState state, std::int64_t generation);
    void poll();
    void updateRoutes();
    // Publishes what the slot shows now into the slot pictures while this session is the active
    // one (any thread); publishSlots() does every slot (main thread).
    void publishSlot(const std::string& slot) const;
    void publishSlots() const;
    void watchPictures();
    void sortFeeds();
    void changed();
    void slotsChanged();
    // Said in the panel for a while, and heard.
    void announce(std::string text);
    // The link threads' way to a guest's feed and its slot as routed (a feed's own `slot` is the
    // main thread's).
    std::shared_ptr<GuestFeed> route(const std::string& guest, std::string* slot = nullptr) const;
    void guestPicture(const std::string& guest, const PixelBuffer& picture, std::int64_t generation);
    void guestAudio(const std::string& guest, const float* samples, std::int32_t frames, std::int64_t generation);
    void guestNetwork(const std::string& guest, const KVLinkNetwork& network, std::int64_t generation);
    void guestMediaStalled(const std::string& guest, bool stalled, std::int64_t generation);
    void roomFigures(double up, double down, double program, std::int64_t generation);
    static void configureEncoder(KVHostLink& link, int fps);
    static int programFPS();
    // On the main thread, while this session exists.
    void post(std::function<void(GuestSession&)> work);
    template <class Work> void background(Work work);

    GuestRoomService::Room room_;
    GuestServiceEndpoint endpoint_;
    std::shared_ptr<GuestMediaListener> media_;
    std::vector<std::shared_ptr<GuestFeed>> feeds_;
    std::shared_ptr<KVHostLink> link_;
    std::shared_ptr<Events> events_;
    std::atomic<std::int64_t> linkGeneration_ {0};
    bool stopped_ = false;
    // Guards the room this session's links make again on a gateway that lost it; such a room is
    // destroyed by the session when it ends, as nobody else holds the secret.
    const std::string roomSecret_;
    bool roomMade_ = false;
    std::unique_ptr<QTimer> liveTimer_, requestTimer_;

    mutable std::mutex routeLock_;
    std::map<std::string, std::string> routeByGuest_;
    std::map<std::string, std::shared_ptr<GuestFeed>> routeBySlot_;
    std::map<std::string, std::string> routeNames_;  // slot to name, for other threads
    std::shared_ptr<KVHostLink> sendLink_;
    ProgramPacer programPacer_;  // under routeLock_

    struct Camera {
        std::int32_t edge = 0, fps = 0, shortEdge = 0;
    };
    struct Monitor {
        std::optional<bool> mic, speakers;
    };
    std::map<std::string, Camera> cameraChoice_;
    std::map<std::string, GuestEncoderSettings> encoderChoice_;
    std::map<std::string, Monitor> monitorChoice_;
    std::map<std::string, std::string> slotChoice_;
    std::map<std::string, bool> stillPinnedChoice_;

    std::optional<Figures> speedTest_;
    std::string status_;
    std::vector<std::string> waiting_, waitingIds_;
    std::string announcement_;
    std::uint64_t announcements_ = 0;
    bool ready_ = false;
    bool requireApproval_ = true;
    std::vector<GuestRoomService::Request> pending_;
    bool polling_ = false;
    std::optional<RoomFigures> roomNetwork_;

    static std::atomic<int> outputFPS_;
    static std::atomic<double> programInterval_;
    static std::atomic<int> programRate_;  // the guests' program frame rate
};

} // namespace korvessa
