/*
 * Lets a test play the outside world to a GuestClient: it moves time by hand, answers entry
 * requests and device starts, raises link events, then reads back what the client asked for.
 * DrivenVisit wires the client to the recording fakes, whose answers travel as tasks on one shared
 * DrivenClock. Those tasks run only while the clock is being advanced, on the thread that advances
 * it. The Ready devices stand apart and answer through the main dispatch queue instead.
 */
#pragma once
// A driven clock and recording stand-ins for the service, the camera, the audio engine and the
// link, so the session's phases can be stepped exactly.

#include "Guest/Sources/GuestClient.hpp"
#include "Platform/DispatchQueue.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace korvessa::test {

class DrivenClock final : public GuestClock {
public:
    void post(std::function<void()> task) override { add(t_, std::move(task)); }
    void after(double seconds, std::function<void()> task) override { add(t_ + seconds, std::move(task)); }
    double now() const override { return t_; }
    // Runs everything due up to now + seconds, moving the clock to each task's time.
    void advance(double seconds = 0) {
        // The target is fixed first, but work queued by a running task still counts if it falls
        // due in time. From 1000, advance(5) runs a task set for 1002; if that calls after(2), the
        // new one runs at 1004, and one due at 1006 waits. With 0 it drains what is due now, so a
        // task that keeps posting another would never let it return.
        const double target = t_ + seconds;
        for (;;) {
            auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
                // seq breaks ties, so tasks due at the same time run in the order they were added.
                return a.due != b.due ? a.due < b.due : a.seq < b.seq;
            });
            if (next == items_.end() || next->due > target) break;
            t_ = std::max(t_, next->due);
            // Taken out of the list before it runs, because the task may add items or call
            // advance() itself, and either can invalidate next.
            auto task = std::move(next->task);
            items_.erase(next);
            task();
        }
        t_ = target;
    }

private:
    struct Item {
        double due;
        std::uint64_t seq;
        std::function<void()> task;
    };
    void add(double due, std::function<void()> task) { items_.push_back({due, seq_++, std::move(task)}); }
    double t_ = 1000;
    std::uint64_t seq_ = 0;
    std::vector<Item> items_;
};

// Holds entry requests until the test answers them, oldest first. Answered ones stay in the list,
// so their code, name and time can still be checked; answered is the index of the oldest open one.
class FakeService final : public GuestService {
public:
    explicit FakeService(std::shared_ptr<DrivenClock> clock) : clock_(std::move(clock)) {}
    struct Entry {
        std::string code, name;
        double at;
        std::function<void(GuestAnswer)> done;
    };
    void requestEntry(const std::string& code, const std::string& name, std::function<void(GuestAnswer)> done) override {
        entries.push_back({code, name, clock_->now(), std::move(done)});
    }
    void runSpeedTest(std::function<void(std::optional<SpeedTestResult>)> done) override {
        ++speedTests;
        speedDone = std::move(done);
        if (speedResult) answerSpeedTest(*speedResult);
    }
    // Answers the oldest open entry request on the next turn of the clock.
    void answer(GuestAnswer a) {
        // Needs open() to be above zero, since the index is not checked.
        auto done = std::move(entries[answered++].done);
        clock_->post([done, a] { done(a); });
        clock_->advance();
    }
    void answerSpeedTest(std::optional<SpeedTestResult> result) {
        auto done = std::move(speedDone);
        // A moved-from function is in an unspecified state, so it is cleared; a second answer
        // without a new test then finds nothing to call.
        speedDone = nullptr;
        if (done) clock_->post([done, result] { done(result); });
    }
    std::size_t open() const { return entries.size() - answered; }

    std::vector<Entry> entries;
    std::size_t answered = 0;
    int speedTests = 0;
    // The outer optional says whether to answer by itself, the inner one is the answer. Set to
    // nullopt, the test stays open until answerSpeedTest(); holding an empty inner optional, it is
    // answered with no result.
    std::optional<std::optional<SpeedTestResult>> speedResult = std::optional<SpeedTestResult>(SpeedTestResult {4e6, 20e6});
    std::function<void(std::optional<SpeedTestResult>)> speedDone;

private:
    std::shared_ptr<DrivenClock> clock_;
};

// Shared between a fake device and the test that looks at it after the client owns the device.
struct DeviceRecord {
    // complete() advances the clock itself, so with this set the callback runs before start()
    // returns. When false, the start stays open until the test calls complete().
    bool autoStart = true;  // answer start() on the next turn of the clock
    bool startsOK = true;
    bool running = false;
    int starts = 0, stops = 0;
    std::string failure = "microphone device: KorvessaVirtualMicrophone is missing";
    std::function<void(bool)> pending;
    // Needs a start() that is still unanswered, or the posted task would call an empty function.
    // stop() leaves pending alone, so a test can stop a device first and complete its start
    // afterwards, which sets running again.
    void complete(DrivenClock& clock, bool ok) {
        auto done = std::move(pending);
        pending = nullptr;
        clock.post([this, done, ok] {
            // Set before done, so the callback already sees the device as running.
            if (ok) running = true;
            done(ok);
        });
        clock.advance();
    }
};

class FakeCamera final : public GuestCamera {
public:
    FakeCamera(std::shared_ptr<DrivenClock> clock, std::shared_ptr<DeviceRecord> record)
        : clock_(std::move(clock)), record_(std::move(record)) {}
    void start(std::function<void(bool)> done) override {
        ++record_->starts;
        // A second start() before the first is answered replaces its callback, and the first is
        // then never called.
        record_->pending = std::move(done);
        if (record_->autoStart) record_->complete(*clock_, record_->startsOK);
    }
    void stop() override {
        ++record_->stops;
        record_->running = false;
    }
    std::string failure() const override { return "camera device: none"; }
    int fps() const override { return 30; }
    std::string formatList() const override { return "1920x1080@30"; }
    void setOnFrame(FrameHandler) override {}
    void setOnFormat(std::function<void(int)>) override {}
    void setOnFormatList(std::function<void(const std::string&)>) override {}
    void request(int, int, int) override {}
    void setOrientationWish(int) override {}
    PixelBuffer latestFrame() const override { return {}; }
    std::vector<GuestCameraDevice> availableCameras() const override { return {}; }
    void choose(const std::string&) override {}

private:
    std::shared_ptr<DrivenClock> clock_;
    std::shared_ptr<DeviceRecord> record_;
};

// Takes the same start and stop steps as FakeCamera, but the mute flags sit on the engine itself,
// not in the shared record.
class FakeAudio final : public GuestAudioEngine {
public:
    FakeAudio(std::shared_ptr<DrivenClock> clock, std::shared_ptr<DeviceRecord> record)
        : clock_(std::move(clock)), record_(std::move(record)) {}
    void start(MicHandler, std::function<void(bool)> done) override {
        ++record_->starts;
        record_->pending = std::move(done);
        if (record_->autoStart) record_->complete(*clock_, record_->startsOK);
    }
    void stop() override {
        ++record_->stops;
        record_->running = false;
    }
    void play(const float*, int) override {}
    std::string failure() const override { return record_->failure; }
    void setMicMuted(bool muted) override { micMuted = muted; }
    void setOutputMuted(bool muted) override { outputMuted = muted; }
    void setOnLevel(std::function<void(float)>) override {}
    void setOnSilence(std::function<void(bool)>) override {}
    void setOnSystemAudioNeeded(std::function<void(bool)>) override {}
    bool microphoneListed() const override { return true; }
    std::vector<MicInput> availableMics(const std::string& defaultName) const override { return {{"", defaultName}}; }
    std::string micChoice() const override { return {}; }
    bool micMuted = false, outputMuted = false;

private:
    std::shared_ptr<DrivenClock> clock_;
    std::shared_ptr<DeviceRecord> record_;
};

// Records what the client sets and raises no events by itself; a test does that through events().
// The started and stopped flags are never reset, so a link that was started and then stopped has
// both set.
class FakeLink final : public GuestLinkPort {
public:
    void setDelegate(std::weak_ptr<KVGuestLinkDelegate> d) override { delegate = std::move(d); }
    void start() override { started = true; }
    void stop() override { stopped = true; }
    void setAudioMuted(bool m) override { audioMuted = m; }
    void setVideoMuted(bool m) override { videoMuted = m; }
    void setMaxVideoBitrate(std::int32_t b) override { maxBitrate = b; }
    void setVideoFPS(std::int32_t f) override { fps = f; }
    void setCameraFormats(const std::string& f) override { formats = f; }
    void reportSpeedTest(std::int32_t u, std::int32_t d) override { speed = {u, d}; }
    void reportMonitor(std::int32_t m, std::int32_t s) override {
        // Guards monitor so that reports and lastMonitor() may come from different threads. The
        // plain fields have no such cover.
        std::lock_guard lock(mutex);
        monitor.push_back({m, s});
    }
    void submitVideo(const PixelBuffer&, MediaTime) override {}
    void submitAudio(const float*, std::int32_t) override {}
    void noteProgramFrame() override { ++programFrames; }
    // Null once the delegate is gone, as the link holds it weakly and does not keep it alive.
    std::shared_ptr<KVGuestLinkDelegate> events() const { return delegate.lock(); }
    std::pair<int, int> lastMonitor() {
        std::lock_guard lock(mutex);
        return monitor.empty() ? std::pair {-9, -9} : monitor.back();
    }

    std::weak_ptr<KVGuestLinkDelegate> delegate;
    bool started = false, stopped = false, audioMuted = false, videoMuted = false;
    std::int32_t maxBitrate = 0, fps = 0;
    std::string formats;
    std::pair<std::int32_t, std::int32_t> speed {0, 0};
    std::mutex mutex;
    std::vector<std::pair<int, int>> monitor;
    std::atomic<int> programFrames {0};
    KVLinkRoom room;
    std::string name, tag;
};

// Devices that start at once, as the studio's virtual camera and microphone would.
class ReadyCamera : public GuestCamera {
public:
    // The answer waits on the main queue, so that queue must be serviced before the start
    // completes.
    void start(std::function<void(bool)> done) override { DispatchQueue::main().async([done] { done(true); }); }
    void stop() override {}
    std::string failure() const override { return {}; }
    int fps() const override { return 30; }
    std::string formatList() const override { return "1920x1080@30"; }
    void setOnFrame(FrameHandler) override {}
    void setOnFormat(std::function<void(int)>) override {}
    void setOnFormatList(std::function<void(const std::string&)>) override {}
    void request(int, int, int) override {}
    void setOrientationWish(int) override {}
    PixelBuffer latestFrame() const override { return {}; }
    std::vector<GuestCameraDevice> availableCameras() const override { return devices; }
    std::vector<GuestCameraDevice> devices {{"c41d7e52-9b08-4f63-a2d1-5e7b3a90f816", "Korvessa Vertical Camera"}, {"usb-1", "Webcam"}};
    // Only notes the id; it is not checked against devices.
    void choose(const std::string& id) override { chosen = id; }
    std::string chosen;
};

class ReadyAudio final : public GuestAudioEngine {
public:
    std::atomic<int> played {0};
    void start(MicHandler, std::function<void(bool)> done) override { DispatchQueue::main().async([done] { done(true); }); }
    void stop() override {}
    void play(const float*, int frames) override { played += frames; }
    std::string failure() const override { return {}; }
    void setMicMuted(bool) override {}
    void setOutputMuted(bool) override {}
    void setOnLevel(std::function<void(float)>) override {}
    void setOnSilence(std::function<void(bool)>) override {}
    void setOnSystemAudioNeeded(std::function<void(bool)>) override {}
    bool microphoneListed() const override { return true; }
    std::vector<MicInput> availableMics(const std::string& defaultName) const override { return {{"", defaultName}}; }
    std::string micChoice() const override { return {}; }
};

// A client over the fakes, with what the test needs to drive and watch it.
struct DrivenVisit {
    // Members are initialised in declaration order and service takes clock, so clock has to stay
    // ahead of it.
    std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>(clock);
    std::shared_ptr<DeviceRecord> camera = std::make_shared<DeviceRecord>();
    std::shared_ptr<DeviceRecord> mic = std::make_shared<DeviceRecord>();
    // Not owned: the engine is handed to the client, so this is valid only while that engine
    // lives.
    FakeAudio* audio = nullptr;
    // Oldest first. Earlier links are kept here, so events can still be raised on one after a
    // newer link exists.
    std::vector<std::shared_ptr<FakeLink>> links;
    std::vector<GuestPhase> phases;  // every phase the window was shown
    int attention = 0;
    std::shared_ptr<GuestClient> client;

    // The callbacks set up here capture this, so a DrivenVisit must stay where it was built; a
    // copy's client would still write to the first object.
    DrivenVisit() {
        auto audioEngine = std::make_unique<FakeAudio>(clock, mic);
        audio = audioEngine.get();
        client = GuestClient::create({service, std::make_unique<FakeCamera>(clock, camera), std::move(audioEngine),
                                      [this](const KVLinkRoom& room, const std::string& name, const std::string& tag) {
                                          auto link = std::make_shared<FakeLink>();
                                          link->room = room;
                                          link->name = name;
                                          link->tag = tag;
                                          links.push_back(link);
                                          return link;
                                      },
                                      clock});
        client->addObserver([this] {
            // Repeated notices within one phase are folded: A, A, B, A is stored as A, B, A.
            if (phases.empty() || phases.back() != client->phase()) phases.push_back(client->phase());
        });
        client->onAttention = [this] { ++attention; };
    }
    static GuestAnswer room() {
        return GuestAnswer::roomAnswer(
            {{"janus_ws", "wss://gw.example/ws"}, {"janus_token", "secret"}, {"room", "r1"}, {"tag", "t9"}});
    }
    // Runs the state handling of a link callback.
    void state(KVLinkState s, std::size_t link = SIZE_MAX) {
        // SIZE_MAX picks the newest link. With no links, size() - 1 wraps to SIZE_MAX and at()
        // throws. The delegate must still be alive, since events() is used without a null check.
        links.at(link == SIZE_MAX ? links.size() - 1 : link)->events()->onState(s);
        // Runs what the callback queued, so a check right after state() sees its effect.
        clock->advance();
    }
};

} // namespace korvessa::test
