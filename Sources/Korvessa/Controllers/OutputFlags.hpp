#pragma once
// The output state the composition root keeps: written on the main thread, read by the quit
// path and (phase and streaming) by the audio desk's mix thread.

#include <atomic>
#include <cstdint>

namespace korvessa {

enum class RecordPhase : std::uint8_t { idle, recording, paused };

struct OutputFlags {
    std::atomic<RecordPhase>& recordPhase;
    std::atomic<bool>& streaming;
    bool& savingRecording;
    bool& quitAfterSave;
};

} // namespace korvessa
