#pragma once
// Extra audio inputs, each on a bus of its own (the extra microphones mic2 to mic5 and the
// camera buses): one capture per bus, the chosen input remembered per bus, the list of
// inputs that can be chosen, and a guess at which input belongs to a camera.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class PumpedCapture;
class PipeWireSession;

struct AudioInputChoice {
    std::string uid;
    std::string name;
    bool operator==(const AudioInputChoice&) const = default;
};

class AudioInputHub {
public:
    explicit AudioInputHub(std::function<std::shared_ptr<PipeWireSession>()> session);
    ~AudioInputHub();
    AudioInputHub(const AudioInputHub&) = delete;
    AudioInputHub& operator=(const AudioInputHub&) = delete;

    // Captured blocks, interleaved stereo with their rate, on PipeWire's data thread.
    std::function<void(KorvessaAudioBus, std::span<const float>, double)> onAudio;
    std::function<void(KorvessaAudioBus)> onStopped;  // main thread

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
    std::map<KorvessaAudioBus, Capture> captures_;
    std::shared_ptr<AudioInputHub*> self_;
};

} // namespace korvessa
