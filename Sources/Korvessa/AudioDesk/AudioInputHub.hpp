#pragma once
// Extra audio inputs, each on a bus of its own (the extra microphones mic2 to mic5 and the
// camera buses): one capture per bus, the chosen input remembered per bus, the list of
// inputs that can be chosen, and a guess at which input belongs to a camera.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "Platform/Signal.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class AudioDesk;
class PumpedCapture;
class PipeWireSession;

struct AudioInputChoice {
    std::string uid;
    std::string name;
    bool operator==(const AudioInputChoice&) const = default;
};

class AudioInputHub {
public:
    // Takes the captured blocks, interleaved stereo with their rate. Called on the shared pump
    // thread, off PipeWire's data thread, and never after the capture of its bus stopped.
    class Listener {
    public:
        static constexpr const char* thread = "korvessa.pump";
        virtual ~Listener() = default;
        virtual void heard(KorvessaAudioBus bus, std::span<const float> stereo, double rate) = 0;
    };

    // `listener` is kept for the hub's life; none: the blocks are dropped.
    AudioInputHub(std::function<std::shared_ptr<PipeWireSession>()> session, std::shared_ptr<Listener> listener);
    ~AudioInputHub();
    AudioInputHub(const AudioInputHub&) = delete;
    AudioInputHub& operator=(const AudioInputHub&) = delete;

    // A bus's capture stopped (main thread).
    Signal<KorvessaAudioBus> onStopped;

    // Main thread.
    void use(KorvessaAudioBus bus, const std::string& uid);
    void stop(KorvessaAudioBus bus);
    void sync(const std::vector<KorvessaAudioBus>& buses);
    void stopAll();
    bool captures(KorvessaAudioBus bus) const { return captures_.count(bus) > 0; }
    std::optional<std::string> capturedUID(KorvessaAudioBus bus) const;

    static std::vector<AudioInputChoice> available(const PipeWireSession& session);
    static void save(const std::string& uid, KorvessaAudioBus bus);
    static std::optional<std::string> saved(KorvessaAudioBus bus);
    static std::optional<std::string> suggestion(const std::string& cameraName, const std::vector<AudioInputChoice>& choices);

private:
    struct Capture {
        std::string uid;
        std::unique_ptr<PumpedCapture> stream;
    };
    std::function<std::shared_ptr<PipeWireSession>()> session_;
    const std::shared_ptr<Listener> listener_;  // before the captures: they stop first
    std::map<KorvessaAudioBus, Capture> captures_;
};

// Hands every captured block to the desk's live inputs.
class DeskLiveInputs final : public AudioInputHub::Listener {
public:
    explicit DeskLiveInputs(std::shared_ptr<AudioDesk> desk) : desk_(std::move(desk)) {}
    void heard(KorvessaAudioBus bus, std::span<const float> stereo, double rate) override;

private:
    const std::shared_ptr<AudioDesk> desk_;
};

} // namespace korvessa
