#pragma once
// Decides whether our own echo canceller runs for the host's microphone and feeds it what
// the loudspeakers play: the default output's monitor when it can be captured, else the
// guest monitor's playback. Follows the default devices as they change.

#include "Platform/PipeWire/SystemAudioAccess.hpp"
#include "KorvessaCore/Audio/EchoCanceller.hpp"
#include "Platform/Signal.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class AudioProcessTap;
class PipeWireSession;
struct PwNodeInfo;

class SpeakerEcho {
public:
    static SpeakerEcho& shared();
    static constexpr const char* enabledKey = "korvessa.mic.echo";
    static constexpr const char* secondStageKey = "korvessa.mic.echoSecondStage";
    static bool enabled();
    static void setEnabled(bool on);
    static bool secondStage();

    EchoCanceller& canceller() { return canceller_; }
    Signal<> onRouteChange;  // main thread

    void start(std::shared_ptr<PipeWireSession> session);  // main thread
    void stop();                                           // main thread
    void refresh();                                        // main thread
    void scheduleRefresh();
    void setSystemCancels(bool on);  // any thread
    bool systemCancels() const { return systemCancels_; }
    bool monitorIsReference();
    bool hasTap() const { return static_cast<bool>(tap_); }
    void tapped(std::span<const float> stereo, double rate);
    void report();

    // The default output plays through loudspeakers, not headphones, a wireless or a virtual device.
    static bool outputIsOpenSpeaker(const PipeWireSession& session);
    static bool isOpenSpeaker(const PwNodeInfo& sink);
    static std::vector<float> resample(std::span<const float> samples, double from, double to);

private:
    SpeakerEcho();
    void askForSystemAudio();

    EchoCanceller canceller_ {48};
    bool systemCancels_ = false;
    std::shared_ptr<PipeWireSession> session_;
    std::unique_ptr<AudioProcessTap> tap_;
    bool started_ = false;
    std::shared_ptr<void> listener_;
    double tapFailedAt_ = 0;
    std::uint64_t scheduled_ = 0;
    std::mutex lock_;
    bool monitorIsReference_ = false;
    double lastReport_ = 0;
    std::vector<float> mono_;
};

} // namespace korvessa
