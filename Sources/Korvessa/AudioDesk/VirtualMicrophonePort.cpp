#include "Korvessa/AudioDesk/VirtualMicrophonePort.hpp"

#include "KorvessaAudio/MicBus.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace korvessa {

VirtualMicrophonePort VirtualMicrophonePort::ring() {
    VirtualMicrophonePort port;
    port.openWriter = [] { return KorvessaMicOpenWriter() == 1; };
    port.write = [](const float* stereo, std::size_t frames) {
        KorvessaMicWrite(stereo, static_cast<std::uint32_t>(std::min<std::size_t>(frames, std::numeric_limits<std::uint32_t>::max())));
    };
    port.setSpeakerEnabled = [](bool enabled) { KorvessaSpeakerSetEnabled(enabled ? 1 : 0); };
    return port;
}

} // namespace korvessa
