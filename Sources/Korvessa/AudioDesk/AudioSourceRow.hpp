#pragma once
// One row of the audio source list: a camera or extra microphone bus, the input chosen for it,
// the input that looks like the camera, and the inputs that can be chosen.

#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include <optional>
#include <string>
#include <vector>

namespace korvessa {

struct AudioSourceRow {
    KorvessaAudioBus bus;
    std::string selected;                  // UID of the chosen input, empty for none
    std::optional<std::string> suggested;  // UID of the input that looks like the camera
    std::vector<AudioInputChoice> choices;
    bool operator==(const AudioSourceRow&) const = default;
};

} // namespace korvessa
