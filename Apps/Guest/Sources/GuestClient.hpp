#pragma once
// One guest visit to a host's room: measures the network, starts the camera and the
// microphone, asks the guest service for entry until the host admits the guest, runs the media
// link from the room it returns, and ends the visit. Everything below runs on the main thread;
// the link's callbacks hop there. A generation number separates visits, so a late speed test,
// device start, entry answer or link state of a visit already left changes nothing.

#include "Guest/Sources/GuestMedia.hpp"
#include "Guest/Sources/GuestPhase.hpp"
#include "Guest/Sources/GuestService.hpp"
#include "Guest/Sources/ProgramScreen.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class DispatchQueue;

// Where the session's main-thread work and delays run: the main queue in the studio, a driven
// clock in tests.
class GuestClock {
public:
    virtual ~GuestClock() = default;
    virtual void post(std::function<void()> task) = 0;
    virtual void after(double seconds, std::function<void()> task) = 0;
    virtual double now() const = 0;  // seconds on a steady clock
};
std::shared_ptr<GuestClock> mainQueueClock();

struct GuestSpeedTest {
    double upload = 0;
    double download = 0;
    double takenAt = 0;  // GuestClock seconds
    bool operator==(const GuestSpeedTest&) const = default;
};

class GuestClient : public std::enable_shared_from_this<GuestClient> {
public:
    struct Parts {
        std::shared_ptr<GuestService> service;
        std::unique_ptr<GuestCamera> camera;
        std::unique_ptr<GuestAudioEngine> audio;
        GuestLinkFactory links;
        std::shared_ptr<GuestClock> clock;
    };
    static std::shared_ptr<GuestClient> create(Parts parts);
    ~GuestClient();
    GuestClient(const GuestClient&) = delete;
    GuestClient& operator=(const GuestClient&) = delete;

    // Starts a visit; ignored during one or when no code can be read from the text.
    void join(const std::string& codeText, const std::string& name);
    // Ends the visit at once and returns to idle.
    void leave();
    // Tries the camera again while the guest is in with sound only.
    void retryCamera();

    // The guest's own switches.
    void setMicOn(bool on);
    void setCamOn(bool on);
    void setSpeakersOn(bool on);
    // Tells the host the microphone and speaker switches.
    void reportMonitor();

    GuestPhase phase() const { return phase_; }
    bool hostPictureSeen() const { return hostPictureSeen_; }
    // In the room, but the host has no slot free for the guest yet.
    bool waitingForSlot() const { return waitingForSlot_; }
    const std::string& noAccessDetail() const { return noAccessDetail_; }
    bool micSilent() const { return micSilent_; }
    bool systemAudioNeeded() const { return systemAudioNeeded_; }
    float micLevel() const { return micLevel_; }
    // The microphones offered and the one in use, as they were when the client was made.
    const std::vector<MicInput>& mics() const { return mics_; }
    const std::string& micChoice() const { return micChoice_; }
    bool micOn() const { return micOn_; }
    bool camOn() const { return camOn_; }
    bool speakersOn() const { return speakersOn_; }
    bool cameraMissing() const { return cameraMissing_; }
    const std::optional<GuestSpeedTest>& speedTestReading() const { return speedTestReading_; }
    bool hasLink() const { return link_ != nullptr; }

    GuestCamera& camera() { return *camera_; }
    GuestAudioEngine& audio() { return *audio_; }
    ProgramScreen& screen() { return screen_; }

    // Called after every change of what the window shows.
    int addObserver(std::function<void()> observer);
    void removeObserver(int token);
    // A visit ended by the host (kicked, room closed): the window asks for attention.
    std::function<void()> onAttention;

    // Waits until the monitor reports made so far have reached the link (tests).
    void flushControlQueue();

    class LinkEvents;

private:
    explicit GuestClient(Parts parts);
    void changed();
    void setPhase(GuestPhase phase);
    void prepare(std::uint64_t generation);
    void startCamera(std::uint64_t generation);
    void startMicrophone(std::uint64_t generation);
    void enter(std::uint64_t generation);
    void requestEntry(std::uint64_t generation, std::uint64_t loop);
    void entryAnswered(const GuestAnswer& answer, std::uint64_t generation, std::uint64_t loop);
    void startLink(const nlohmann::json& room, std::uint64_t generation);
    void linkState(KVLinkState state, std::uint64_t generation, const GuestLinkPort* link);
    void markLive(std::uint64_t generation, const GuestLinkPort* link, bool picture);
    void hostMonitor(int microphone, int speakers, std::uint64_t generation, const GuestLinkPort* link);
    void hostSlot(bool waiting, std::uint64_t generation, const GuestLinkPort* link);
    void applyMic(bool on);
    void applySpeakers(bool on);
    void stopLink();
    void stopMedia(GuestPhase phase);
    void installFrameHandler();
    std::shared_ptr<GuestLinkPort> currentLink() const;
    void resetStats();
    void noteProgramFrame();
    void noteNetwork(double up, double down);

    std::shared_ptr<GuestService> service_;
    std::unique_ptr<GuestCamera> camera_;
    std::unique_ptr<GuestAudioEngine> audio_;
    GuestLinkFactory links_;
    std::shared_ptr<GuestClock> clock_;
    ProgramScreen screen_;

    GuestPhase phase_ = GuestPhase::idle;
    bool hostPictureSeen_ = false;
    bool waitingForSlot_ = false;
    std::string noAccessDetail_;
    bool micSilent_ = false;
    bool systemAudioNeeded_ = false;
    float micLevel_ = -90;
    std::vector<MicInput> mics_;
    std::string micChoice_;
    bool micOn_ = true;
    bool camOn_ = true;
    bool speakersOn_ = true;
    bool cameraMissing_ = false;
    std::optional<GuestSpeedTest> speedTestReading_;
    // Switches the host turned off: only these may a host's wish turn on again.
    bool micOffByHost_ = false;
    bool speakersOffByHost_ = false;

    std::shared_ptr<GuestLinkPort> link_;
    std::shared_ptr<LinkEvents> events_;
    mutable std::mutex linkMutex_;  // guards `sharedLink_`, read by the capture and audio threads
    std::shared_ptr<GuestLinkPort> sharedLink_;
    std::uint64_t generation_ = 0;
    std::uint64_t entryLoop_ = 0;  // a new number cancels the running entry loop
    std::string code_;
    std::string name_;
    bool wasLive_ = false;
    bool linkWentLive_ = false;  // the current link: a link lost before that is retried after a pause
    std::unique_ptr<DispatchQueue> controlQueue_;

    std::mutex statsLock_;
    int statsFrames_ = 0;
    double statsSince_ = 0;
    std::optional<double> statsLastFrame_;
    int statsLongGaps_ = 0;
    double statsWorstGap_ = 0;
    double statsUpload_ = 0, statsDownload_ = 0;

    std::map<int, std::function<void()>> observers_;
    int nextObserver_ = 1;
};

// "Korvessa Guest: " + the message, to the system log.
void guestLog(const std::string& message);
// Appends one dated line to "network.log" in the cache folder; the file restarts past 256 KiB.
void writeGuestStats(const std::string& text);

} // namespace korvessa
