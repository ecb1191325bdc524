#pragma once
// Ring state operations the module and the tests need beyond the C interface.

namespace korvessa::audio {

// The device clock started again: the next microphone read anchors afresh, 960 frames behind
// the writer. Call on the thread that reads the microphone.
void restartMicReader() noexcept;

// Drops every mapping and all reader and drain state, so that a test can switch runtime folders.
void resetMicBusForTesting() noexcept;

} // namespace korvessa::audio
