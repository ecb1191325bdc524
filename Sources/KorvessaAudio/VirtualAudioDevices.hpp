#pragma once
// How the virtual audio device appears in PipeWire. Applications find each node by its unique
// name (node.name) and show its description (node.description).

namespace korvessa::VirtualAudioDevices {

inline constexpr char kMicrophoneUid[] = "KorvessaVirtualMicrophone";
inline constexpr char kMicrophoneName[] = "Korvessa Virtual Microphone";
inline constexpr char kMicrophoneClass[] = "Audio/Source";

inline constexpr char kSpeakerUid[] = "KorvessaVirtualSpeaker";
inline constexpr char kSpeakerName[] = "Korvessa Virtual Speaker";
inline constexpr char kSpeakerClass[] = "Audio/Sink";

// The module's name as PipeWire loads it, and the unit that runs it in its own process.
inline constexpr char kModuleName[] = "libpipewire-module-korvessa-audio";
inline constexpr char kUnitName[] = "korvessa-audio.service";
inline constexpr char kConfigName[] = "korvessa-audio.conf";

} // namespace korvessa::VirtualAudioDevices
