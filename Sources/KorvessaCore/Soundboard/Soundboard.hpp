#pragma once
// The soundboard: the ordered sound pads with their copied sound files and pads.json (main
// thread; the file is written on a queue of its own), and the engine that mixes the sounding
// pads into 48 kHz stereo blocks every 5 ms on its pump thread ("korvessa.soundb"), which
// allocates nothing and takes no lock for a block.
// Sounds are decoded on a worker queue of their own, so a long decode never holds up the pump;
// a trigger whose sound is not decoded yet sounds once the decode is done (unless the pad was
// stopped meanwhile).
//
// Each block goes to `onBlock` (the effects bus) and, with monitoring on, to the local monitor
// output scaled by `monitorGain`. onChange and onNote always arrive on the main thread.

#include "KorvessaCore/Soundboard/PadMixer.hpp"
#include "KorvessaCore/Soundboard/SoundPad.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"
#include "Platform/PostedWork.hpp"
#include "Platform/WakeSignal.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace korvessa {

class DispatchQueue;
class FileSaver;

// The local monitor: fed from the pump queue only.
class SoundMonitor {
public:
    virtual ~SoundMonitor() = default;
    virtual void push(std::span<const float> interleaved) = 0;
};

class Soundboard {
public:
    static constexpr const char* stopKeySetting = "korvessa.soundboard.stopKey";
    static constexpr const char* monitorSetting = "korvessa.soundboard.monitor";

    // The folder of the shared soundboard: the override when set (tests), else
    // <data>/Soundboard.
    static std::optional<std::filesystem::path>& folderOverride();
    static Soundboard& shared();

    explicit Soundboard(std::filesystem::path folder);
    ~Soundboard();
    Soundboard(const Soundboard&) = delete;
    Soundboard& operator=(const Soundboard&) = delete;

    // Created again on each access when missing.
    std::filesystem::path folder() const;

    // MARK: the pads (main thread)
    const std::vector<SoundPad>& pads() const { return pads_; }
    std::optional<SoundPad> pad(const std::string& id) const;
    // Copies each file in as a new pad at the end; files that do not open as audio are left
    // out with a note each. Returns the new pads.
    std::vector<SoundPad> add(const std::vector<std::filesystem::path>& files);
    // The same with the copying and reading on the soundboard's worker, so that a long sound
    // never holds up the main thread: the new pads join the list later on the main thread (in
    // the order the files were added), then `done` gets them.
    void addInBackground(std::vector<std::filesystem::path> files, std::function<void(const std::vector<SoundPad>&)> done = {});
    void update(const SoundPad& pad);
    void replaceSound(const std::string& id, const std::filesystem::path& file);
    void remove(const std::string& id);
    // The index is clamped to the list.
    void move(const std::string& id, int index);
    const std::optional<SoundShortcut>& stopShortcut() const { return stopShortcut_; }
    void setStopShortcut(std::optional<SoundShortcut> shortcut);

    Signal<> onChange;
    Signal<const std::string&> onNote;
    // After every save of the pads and every change of the stop-all shortcut (the hot keys
    // register again).
    Signal<> onShortcutsChanged;

    // MARK: playing (trigger, stop, stopAll, setMonitoring from the main thread)
    void trigger(const std::string& id, float gain);
    void stop(const std::string& id);
    void stopAll();
    bool monitoring() const { return monitoring_.load(); }
    void setMonitoring(bool on);
    // Any thread.
    bool isPlaying(const std::string& id) const;
    double progress(const std::string& id) const;
    std::vector<std::string> playingIDs() const;

    // Hears the pads' mix, one block (48 kHz stereo) per pump tick; on the pump thread.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void heard(std::span<const float> block) = 0;
    };
    // The local monitor's output and its gain, asked at each block; on the pump thread.
    class MonitorOpener {
    public:
        virtual ~MonitorOpener() = default;
        // None when it cannot.
        virtual std::unique_ptr<SoundMonitor> open() = 0;
        virtual float gain() = 0;
    };
    // Installed once at launch, before any pad plays; the pump reads them without a lock.
    void setListener(std::shared_ptr<Listener> listener);
    void setMonitorOpener(std::shared_ptr<MonitorOpener> opener);

    // Tests and benchmarks: waits until the decoder and the pump have run what was queued
    // before (the pump may still be running), and the pads saved so far are written.
    void waitQueued();
    // Waits until the pads saved so far are in pads.json (saves are written off the caller's
    // thread).
    void flushSaves();
    // Whether the pump's timer runs.
    bool pumping() const { return pumping_.load(); }

private:
    void load();
    void save();
    void decodeAhead(const std::vector<SoundPad>& pads);
    std::filesystem::path padsFile() const { return folder() / "pads.json"; }
    // On the decoder queue: the cached samples, decoding on a miss.
    PadSamples samples(const SoundPad& pad);
    PadSamples cached(const std::string& file) const;
    void evict(const std::string& file);
    std::uint64_t stopEpoch(const std::string& id) const;
    void addVoice(const SoundPad& pad, PadSamples samples, float gain);
    void startPump();
    void tick();
    void publish();
    void monitor(std::span<const float> block);
    void toMain(std::function<void(Soundboard&)> work);

    std::filesystem::path folder_;
    std::vector<SoundPad> pads_;
    std::optional<SoundShortcut> stopShortcut_;
    bool keepUnwritten_ = false;  // pads.json is there but could be neither read nor moved aside
    LifetimeGuard lifetime_;

    mutable std::mutex lock_;  // cache_, playing_, progress_, stops_
    std::map<std::string, PadSamples> cache_;
    std::set<std::string> playing_;
    std::map<std::string, PadMixer::ProgressCell> progress_;  // a sounding pad's, written by the pump
    std::map<std::string, std::uint64_t> stops_;
    std::uint64_t stopAlls_ = 0;
    std::atomic<bool> monitoring_ {true};
    std::atomic<bool> pumping_ {false};

    // Pump thread state.
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<MonitorOpener> monitorOpener_;
    std::vector<float> monitorBlock_;  // the block at the monitor's gain, kept between ticks
    PadMixer mixer_;
    double startedAt_ = 0;
    std::int64_t produced_ = 0;
    std::unique_ptr<SoundMonitor> monitorOutput_;
    bool monitorFailed_ = false;
    bool closing_ = false;

    // A sound copied in and read, waiting to become a pad.
    struct Stored {
        std::string id, title, file;
    };
    // Copies and reads the files (any thread); the names of those left out go to `failed`.
    std::vector<Stored> store(const std::vector<std::filesystem::path>& files, std::vector<std::string>& failed) const;
    std::vector<SoundPad> join(const std::vector<Stored>& stored);
    std::unique_ptr<DispatchQueue> decoder_;
    std::unique_ptr<FileSaver> saver_;

    // The pump's thread. Work for it (triggers, stops, settings) waits in `posted_`, whose lock
    // it takes only when something was posted, never for a block.
    void onPump(std::function<void()> work) { posted_.post(std::move(work)); }
    void onPumpAndWait(const std::function<void()>& work) { posted_.postAndWait(work, pump_.get_id()); }
    void runPump();
    WakeSignal pumpWake_;
    PostedWork posted_ {pumpWake_};
    std::thread pump_;
};

} // namespace korvessa
