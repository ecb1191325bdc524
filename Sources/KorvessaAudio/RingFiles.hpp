#pragma once
// The ring and gate file formats and their safe mapping in the runtime folder. Used inside the
// audio server too: no exceptions, no allocation, every failure is a null result.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace korvessa::audio {

static_assert(std::endian::native == std::endian::little, "the ring files are little-endian");

// Ring file: a 24-byte header, then `capacity` slots of one interleaved stereo float frame.
inline constexpr std::uint32_t kRingMagic = 0x4B564D49;  // "KVMI", first character most significant
inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::uint32_t kChannels = 2;
inline constexpr std::uint32_t kRingCapacity = 48000;  // frames: one second
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kSampleRateOffset = 4;
inline constexpr std::size_t kChannelsOffset = 8;
inline constexpr std::size_t kCapacityOffset = 12;
inline constexpr std::size_t kWriteFrameOffset = 16;
inline constexpr std::size_t kRingHeaderBytes = 24;
inline constexpr std::size_t kFrameBytes = kChannels * sizeof(float);
inline constexpr std::size_t kRingFileBytes = kRingHeaderBytes + kRingCapacity * kFrameBytes;  // 384024

// Gate file: one unsigned 32-bit value. 0 never set, 1 speaker capture off, 2 on.
inline constexpr std::size_t kGateFileBytes = 4;
inline constexpr std::uint32_t kGateOff = 1;
inline constexpr std::uint32_t kGateOn = 2;

inline constexpr char kMicrophoneRingName[] = "korvessa-microphone.bus";
inline constexpr char kSpeakerRingName[] = "korvessa-speaker.bus";
inline constexpr char kSpeakerGateName[] = "korvessa-speaker.gate";
// Held by the process that runs the virtual device: the speaker ring takes one writer.
inline constexpr char kDeviceLockName[] = "korvessa-audio.lock";

enum class SharedFile { Ring, Gate };

// $XDG_RUNTIME_DIR/korvessa, or /tmp/korvessa-<uid> when it is unset: the rule of the platform
// layer's runtime folder, written without allocation. False when the path does not fit.
bool runtimeFolderPath(char* out, std::size_t size) noexcept;

// A ring header a reader may use: the magic, and a capacity that fits the file.
constexpr bool ringHeaderUsable(std::uint32_t magic, std::uint32_t capacity) noexcept {
    return magic == kRingMagic && capacity >= 1 && capacity <= kRingCapacity;
}

// Maps the named file of the runtime folder, shared and read-write; null on any failure.
// The folder must be ours and not a symlink, the file a regular file of ours, never reached
// through a symlink, with exactly its format's length; a ring must also carry a usable header.
// With `create`, a missing file is made complete (length, zero samples, a fresh ring header)
// under a temporary name and then linked in, and one of ours with the wrong length is replaced
// the same way; a ring with a bad header is mapped so that the writer can initialise it.
void* mapSharedFile(const char* name, SharedFile kind, bool create) noexcept;
void unmapSharedFile(void* map, SharedFile kind) noexcept;

// Takes the exclusive lock on the named file of the runtime folder (made if missing) without
// waiting: its descriptor, which holds the lock until closed, or -1 when another process holds
// it or the file cannot be used.
int lockRuntimeFile(const char* name) noexcept;

} // namespace korvessa::audio
