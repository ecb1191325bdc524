#pragma once
// Translation of a call held in another application through the virtual devices: the far
// side's sound, drained from the virtual speaker's ring every 10 ms, goes to the call lane that
// translates it for the user (or untranslated to `sink`); the user's voice goes through the
// host lane into the virtual microphone. While it runs it can make the virtual devices the
// system's default microphone and speakers; what they replaced is kept in a file, written
// before the switch, so a later launch puts it back after a crash.

#include "Platform/Signal.hpp"
#include "Platform/WakeSignal.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace korvessa {

class AudioDesk;
class NotificationObserver;
class PipeWireSession;
class UserDefaults;

// The system's default input and output devices, by unique node name.
class CallDevices {
public:
    enum class Role { input, output };
    virtual ~CallDevices() = default;
    virtual bool present(const std::string& name) = 0;
    // Empty when unknown.
    virtual std::string currentDefault(Role role) = 0;
    virtual void makeDefault(Role role, const std::string& name) = 0;
};

// The devices of the user's PipeWire daemon, chosen through its "default" metadata; without a
// session, one is connected on first use.
std::shared_ptr<CallDevices> pipeWireCallDevices(std::shared_ptr<PipeWireSession> session = nullptr);

// What the translation lanes of the slot "call" show.
struct CallLaneState {
    bool running = false;    // far side: the lane runs
    bool connected = false;  // its service connection is up
    std::string status;      // why it stopped, or what it is doing
    std::string heard, said; // far side: the last words and their translation
};

// The guest and host translation lanes' slot "call", as the call translator drives them.
class CallLanes {
public:
    virtual ~CallLanes() = default;
    virtual void startFarSide(const std::string& from, const std::string& to) = 0;
    virtual void stopFarSide() = 0;
    // Called on the drain thread; true when the lane took the block (interleaved stereo, 48 kHz).
    virtual bool takesFarSide(std::span<const float> stereo) = 0;
    virtual void startUser(const std::string& you, const std::string& them) = 0;
    virtual void stopUser() = 0;
    virtual CallLaneState farSideState() = 0;
    virtual CallLaneState userState() = 0;
    virtual double originalLevel() = 0;
    virtual void setOriginalLevel(double level) = 0;
};

// The slot "call" of the studio's guest and host translators.
std::shared_ptr<CallLanes> sharedCallLanes();

class CallTranslator {
public:
    // Where what no lane takes of the far side plays: 48 kHz stereo, every 10 ms while the
    // translator runs, on its drain thread, which allocates nothing and takes no lock for a
    // block of its own.
    class Sound {
    public:
        static constexpr const char* thread = "korvessa.call.speaker";
        virtual ~Sound() = default;
        virtual void play(std::span<const float> stereo) = 0;
    };
    // Drains up to `maxFrames` stereo frames the virtual speaker received since the last call.
    using Drain = std::function<std::uint32_t(float* out, std::uint32_t maxFrames)>;

    struct Parts {
        std::shared_ptr<CallDevices> devices;
        std::shared_ptr<CallLanes> lanes;  // none: the far side always goes to `sink`
        std::filesystem::path savedDefaultsFile;
        Drain drain;                       // none: the virtual speaker's ring
        std::function<void()> drainReset;
    };
    CallTranslator(UserDefaults& defaults, Parts parts);
    ~CallTranslator();
    CallTranslator(const CallTranslator&) = delete;
    CallTranslator& operator=(const CallTranslator&) = delete;

    // Where the file of replaced defaults lives in the data folder.
    static std::filesystem::path defaultSavedFile();

    // While stopped (stop() waits for a drain under way); none: the far side goes nowhere.
    void setSound(std::shared_ptr<Sound> sound);
    // After a start, stop, refresh or note; main thread.
    Signal<> onChange;

    // Main thread.
    void start();
    void stop();
    void refresh();
    // Puts back the defaults a routed run replaced, where they still are the virtual devices.
    void restoreSavedDefaults();

    bool running() const { return running_; }
    std::string note() const;
    // Whether the far side goes into the show too; any thread (the setting as it last changed).
    bool mixedIntoShow() const { return mixed_.load(std::memory_order_relaxed); }
    bool routesDefaults() const;
    bool speakerPresent() const;
    CallLanes* lanes() const { return parts_.lanes.get(); }

private:
    void route();
    void setNote(std::string note);
    void pump();
    void runDrain();
    void changed() const;

    UserDefaults& defaults_;
    Parts parts_;
    bool running_ = false;
    bool routed_ = false;
    mutable std::mutex noteLock_;
    std::string note_;
    std::shared_ptr<Sound> sound_;
    std::atomic<bool> mixed_ {false};
    std::unique_ptr<NotificationObserver> mixedWatch_;
    // The 10 ms drain of the virtual speaker: a thread of its own while the translator runs.
    std::vector<float> scratch_;
    std::atomic<bool> draining_ {false};
    WakeSignal drainWake_;
    std::thread drain_;
};

// The far side's sound into the show's call bus while the user wants it there. Each thread that
// plays the far side (the call's drain, the translator's pump) has one: a feed of the desk's
// of its own, so a block takes no lock.
class CallIntoShow {
public:
    CallIntoShow(AudioDesk& desk, const CallTranslator& translator);
    ~CallIntoShow();
    CallIntoShow(const CallIntoShow&) = delete;
    CallIntoShow& operator=(const CallIntoShow&) = delete;
    // 48 kHz interleaved stereo, on the one thread that plays it.
    void push(std::span<const float> stereo);

private:
    struct Feed;
    const CallTranslator& translator_;
    const std::unique_ptr<Feed> feed_;
};
// While call translation runs the virtual microphone leaves the call bus out: the far side
// never hears itself back.
void keepCallOutOfVirtualMicrophone(AudioDesk& desk, bool running);

} // namespace korvessa
