#pragma once
// Lets each guest (and the meeting or a call) hear the host in its own language: one lane per
// distinct target language, fed the host's voice once per desk block; in a slot's return mix
// the translation takes the place of the host's voice. Everyone else keeps the original.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Translation/TranslationLane.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class HostTranslator {
public:
    struct State {
        bool active = false;
        bool connected = false;
        std::string status, heard, said, target;
    };
    static constexpr const char* languageKey = "korvessa.host.translate.from";
    static constexpr const char* levelKey = "korvessa.host.translate.original";

    static HostTranslator& shared();
    explicit HostTranslator(TranslationLane::Service service = TranslationLane::Service::live());
    ~HostTranslator();

    // Main thread. Lane events notify the empty slot: they concern every slot of the target.
    Signal<const std::string&> onUpdate;
    Signal<> onConferenceUpdate;
    Signal<> onCallUpdate;

    // Main thread.
    std::string hostLanguage() const;
    void setHostLanguage(const std::string& code);
    void setTarget(const std::string& slot, std::optional<std::string> target);
    std::optional<std::string> target(const std::string& slot) const;
    void clear(const std::string& slot);
    State state(const std::string& slot) const;
    void stopAll(bool keepingConference);
    float originalLevel(const std::string& slot) const;
    void setOriginalLevel(const std::string& slot, float level);

    // Whether any lane is open or opening: without one the calls below change nothing. Any
    // thread, without a lock.
    bool engaged() const { return engaged_.load(std::memory_order_acquire); }

    // The desk's returns thread, once per mix step in this order.
    std::optional<KorvessaAudioBus> deviceReturnBus();
    void hear(std::span<const float> host, double rate);
    void beginReturn(std::span<const float> host);
    void adjustReturn(KorvessaAudioBus bus, std::vector<float>& mix, std::span<const float> host);
    // The translation that replaces the host in `bus`'s return this step (copied into `speech`,
    // cut or padded to its length) and the original's level under it; none while `bus` has no
    // connected lane.
    std::optional<float> returnSpeech(KorvessaAudioBus bus, std::span<float> speech);

private:
    void reconcile();
    void finishAll(std::vector<std::shared_ptr<TranslationLane>> lanes);
    void notify(const std::string& slot);
    void laneGaveUp(const std::shared_ptr<TranslationLane>& lane, const std::string& note);
    float levelLocked(const std::string& slot) const;
    // Under lock_, after lanes_ changed.
    void lanesChanged() { engaged_.store(!lanes_.empty(), std::memory_order_release); }

    TranslationLane::Service service_;
    mutable std::mutex lock_;
    std::map<std::string, std::string> choices_;
    std::map<std::string, float> levels_;
    std::map<std::string, std::string> notes_;
    std::map<std::string, std::shared_ptr<TranslationLane>> lanes_;
    std::atomic<bool> engaged_ {false};
    std::map<std::string, std::vector<float>> chunks_;
    VoiceDecimator decimator_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
