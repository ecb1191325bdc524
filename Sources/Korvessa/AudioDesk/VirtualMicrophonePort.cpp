#include "Korvessa/AudioDesk/VirtualMicrophonePort.hpp"

#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/MicBusInternal.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace korvessa {

namespace {

// The ring is mapped when the desk starts; the mix thread then only copies into the mapping.
class RingPort final : public VirtualMicrophonePort {
public:
    bool open() override { return KorvessaMicOpenWriter() == 1; }
    void write(std::span<const float> stereo) noexcept override {
        const std::size_t frames = std::min<std::size_t>(stereo.size() / 2, std::numeric_limits<std::uint32_t>::max());
        audio::writeMappedMic(stereo.data(), static_cast<std::uint32_t>(frames));
    }
    void setSpeakerEnabled(bool enabled) override { KorvessaSpeakerSetEnabled(enabled ? 1 : 0); }
};

} // namespace

std::shared_ptr<VirtualMicrophonePort> VirtualMicrophonePort::ring() { return std::make_shared<RingPort>(); }

} // namespace korvessa
