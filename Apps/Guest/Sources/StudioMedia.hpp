#pragma once
// The studio's own camera and sound for a guest visit: the two virtual cameras through the
// PipeWire camera backend and the virtual microphone through the guest audio engine, behind the
// session's interfaces. Their blocking starts run on a queue of their own; the outcome comes
// back on the main queue.

#include "Guest/Sources/GuestMedia.hpp"

#include <memory>

namespace korvessa {

// Capture only ever opens these two cameras and only this microphone, for the whole process.
void restrictGuestCaptureToTheStudio();

// Stand-ins that say why when PipeWire cannot be reached.
std::unique_ptr<GuestCamera> makeStudioCamera();
std::unique_ptr<GuestAudioEngine> makeStudioAudio();

} // namespace korvessa
