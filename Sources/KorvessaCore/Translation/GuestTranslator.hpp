#pragma once
// Translation of what somebody on the far side says (a guest, the meeting, a call): one lane
// per slot; the translated voice takes the original's place, with some original kept under it.

#include "KorvessaCore/Translation/TranslationLane.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"
#include "Platform/PostedWork.hpp"
#include "Platform/SpscRing.hpp"
#include "Platform/WakeSignal.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace korvessa {

class GuestTranslator {
public:
    struct State {
        bool running = false;
        bool connected = false;
        std::string status, heard, said, from, to;
    };
    static constexpr const char* levelKey = "korvessa.guest.translate.original";

    static GuestTranslator& shared();
    explicit GuestTranslator(TranslationLane::Service service = TranslationLane::Service::live());
    ~GuestTranslator();

    // Where translated sound plays: stereo 48 kHz, every 10 ms while the slot's lane runs, on
    // the pump thread, which allocates nothing and takes no lock for a block.
    class Sound {
    public:
        static constexpr const char* thread = "korvessa.guest.translate.pump";
        virtual ~Sound() = default;
        virtual void play(const std::string& slot, std::span<const float> frames) = 0;
    };
    // Main thread; takes its place between two steps of the pump. None: translations go nowhere.
    void setSound(std::shared_ptr<Sound> sound);
    Sound* sound() const { return sound_.get(); }

    // Main thread.
    Signal<const std::string&> onUpdate;
    Signal<> onConferenceUpdate;
    Signal<> onCallUpdate;

    // Main thread.
    void start(const std::string& slot, const std::string& from, const std::string& to);
    void stop(const std::string& slot);
    void stopAll(bool keepingConference);
    State state(const std::string& slot) const;
    void setOriginalLevel(const std::string& slot, float level);
    float originalLevel(const std::string& slot) const;

    // The thread that delivers the slot's sound, stereo 48 kHz: true when the slot's lane is
    // live and took the block (the caller then neither plays nor mixes it). It only copies the
    // block into the slot's ring and wakes the feed thread, which hears it and sends the speech:
    // no lock and no allocation for a block.
    bool takes(const std::string& slot, std::span<const float> stereo);
    static constexpr const char* feedThread = "korvessa.guest.translate.feed";

    // Stereo at any rate to 48 kHz by linear interpolation.
    static std::vector<float> resampled(std::span<const float> stereo, double rate);

private:
    void notify(const std::string& slot);
    // The pump: its own list of the running lanes, changed by work posted to it between ticks.
    void pumpLane(const std::string& slot, std::shared_ptr<TranslationLane> lane);
    void onPumpAndWait(const std::function<void()>& work) { posted_.postAndWait(work, pump_.get_id()); }
    void runPump();

    // A slot's original on its way to its lane. Made on the main thread on the slot's first
    // start, published once, and kept as long as the translator.
    struct Intake {
        // Floats: 5 s of stereo 48 kHz, for a burst of a link's deliveries that waited.
        static constexpr std::size_t capacity = 1u << 19;
        explicit Intake(std::string slot) : slot(std::move(slot)) {}
        const std::string slot;
        SpscRing<float> ring {capacity};
        std::atomic<bool> live {false};     // the slot's lane has a socket and is not closed
        std::atomic_flag writing;           // one delivering thread at a time writes the ring
    };
    static constexpr std::size_t maxIntakes = 8;
    Intake* intake(const std::string& slot) const;
    Intake* makeIntake(const std::string& slot);  // main thread
    void runFeed();

    TranslationLane::Service service_;
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<TranslationLane>> lanes_;
    std::map<std::string, std::string> notes_;
    std::map<std::string, float> levels_;
    LifetimeGuard lifetime_;

    // Pump thread state, changed only by work posted to it.
    struct Pumped {
        std::string slot;
        std::shared_ptr<TranslationLane> lane;
    };
    std::vector<Pumped> pumped_;
    std::shared_ptr<Sound> sound_;
    bool closing_ = false;
    WakeSignal pumpWake_;
    PostedWork posted_ {pumpWake_};
    std::thread pump_;

    std::array<std::unique_ptr<Intake>, maxIntakes> intakesMade_;  // under lock_
    std::array<std::atomic<Intake*>, maxIntakes> intakes_ {};
    std::atomic<bool> feedClosing_ {false};
    WakeSignal feedWake_;
    std::thread feed_;
};

} // namespace korvessa
