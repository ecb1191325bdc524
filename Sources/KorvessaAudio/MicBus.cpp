#include "KorvessaAudio/MicBus.h"

#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/RingFiles.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace korvessa::audio {

namespace {

// How far the microphone reader trails the writer: 20 ms, at periods up to 512 frames.
constexpr std::uint64_t kMicLagFrames = 960;
// At a longer period (the graph runs at the shortest one its nodes ask for, and asking for a
// short one makes every reader in it lose sound on a busy machine) the reader trails by the
// read and the writer's step beyond it, so that every read stays whole.
constexpr std::uint64_t kMicLagBeyondRead = 448;

std::uint64_t micLagFor(std::uint32_t frames) {
    return std::max<std::uint64_t>(kMicLagFrames, std::uint64_t {frames} + kMicLagBeyondRead);
}

// The microphone reader's watch on a writer that stays behind it (see writerFellBehind).
struct BehindWatch {
    std::uint64_t seenWrite = 0;      // the write position at the previous read
    std::uint64_t writerMovedAt = 0;  // device time of the last read that found it moved
    bool shortRun = false;            // every read since `shortSince` came up short
    std::uint64_t shortSince = 0;
    std::uint64_t writeAtShortStart = 0;
};

struct BusRing {
    const char* name;
    std::atomic<unsigned char*> map{nullptr};
    // Microphone reader only.
    std::uint64_t anchorSampleTime = 0;
    std::uint64_t anchorFrame = 0;
    bool anchored = false;
    std::uint64_t playedFrame = 0;  // frames below it have been delivered: never again
    BehindWatch behind;
    std::uint64_t anchorLag = kMicLagFrames;  // the lag the reader anchored at
};

BusRing gMic{kMicrophoneRingName, {}, 0, 0, false, 0, {}};
BusRing gSpeaker{kSpeakerRingName, {}, 0, 0, false, 0, {}};
std::uint64_t gSpeakerCursor = 0;
std::atomic<bool> gSpeakerCursorPrimed{false};
std::atomic<std::uint32_t*> gGate{nullptr};

// The other process writes these fields too: every access goes through an atomic view.
std::atomic_ref<std::uint32_t> headerU32(unsigned char* base, std::size_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + offset));
}
std::atomic_ref<std::uint64_t> writeFrameOf(unsigned char* base) {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base + kWriteFrameOffset));
}

template <typename T>
T* publishMapping(std::atomic<T*>& slot, void* made, SharedFile kind) {
    T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, static_cast<T*>(made), std::memory_order_acq_rel)) return static_cast<T*>(made);
    unmapSharedFile(made, kind);  // another thread of this process won the race
    return expected;
}

enum class Mapping { IfMissing, Never };

unsigned char* mapRing(BusRing& ring, bool create, Mapping mapping = Mapping::IfMissing) {
    if (unsigned char* map = ring.map.load(std::memory_order_acquire)) return map;
    if (mapping == Mapping::Never) return nullptr;
    void* made = mapSharedFile(ring.name, SharedFile::Ring, create);
    return made ? publishMapping(ring.map, made, SharedFile::Ring) : nullptr;
}

// The header's capacity when a reader may use the ring, else 0. Checked on every call: the
// other side can rewrite the header at any time.
std::uint32_t usableCapacity(unsigned char* base) {
    const std::uint32_t magic = headerU32(base, kMagicOffset).load(std::memory_order_acquire);
    const std::uint32_t capacity = headerU32(base, kCapacityOffset).load(std::memory_order_relaxed);
    return ringHeaderUsable(magic, capacity) ? capacity : 0;
}

// Writes a fresh header; the magic goes last so that a reader never trusts a half-written one.
void initialiseHeader(unsigned char* base) {
    headerU32(base, kSampleRateOffset).store(kSampleRate, std::memory_order_relaxed);
    headerU32(base, kChannelsOffset).store(kChannels, std::memory_order_relaxed);
    headerU32(base, kCapacityOffset).store(kRingCapacity, std::memory_order_relaxed);
    writeFrameOf(base).store(0, std::memory_order_relaxed);
    headerU32(base, kMagicOffset).store(kRingMagic, std::memory_order_release);
}

unsigned char* mapRingForWriting(BusRing& ring, Mapping mapping = Mapping::IfMissing) {
    unsigned char* base = mapRing(ring, true, mapping);
    if (base && usableCapacity(base) == 0) initialiseHeader(base);
    return base;
}

// Each slot holds one stereo frame, read and written whole as one atomic word: the other side
// may be rewriting it at any moment.
static_assert(kFrameBytes == sizeof(std::uint64_t));
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
std::atomic_ref<std::uint64_t> slotOf(unsigned char* base, std::uint64_t slot) {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base + kRingHeaderBytes + slot * kFrameBytes));
}

// The writer publishes its position at least every `writeStride` frames, so a frame a reader
// copied is intact if it was at least that far inside the ring when the reader looked again:
// below that the writer may already be rewriting its slot.
std::uint64_t writeStride(std::uint32_t capacity) { return std::max<std::uint64_t>(1, std::min<std::uint32_t>(256, capacity / 4)); }
std::uint64_t firstIntactFrame(std::uint64_t w, std::uint32_t capacity) {
    const std::uint64_t reach = w + writeStride(capacity);
    return reach > capacity ? reach - capacity : 0;
}

// Slot copies wrap at the ring's end. `count` never exceeds the capacity on any caller's path;
// the clamp keeps a broken caller inside the mapping.
void copyFromRing(unsigned char* base, std::uint32_t capacity, std::uint64_t firstFrame, std::uint64_t count, float* out) {
    count = std::min<std::uint64_t>(count, capacity);
    std::uint64_t slot = firstFrame % capacity;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t frame = slotOf(base, slot).load(std::memory_order_relaxed);
        std::memcpy(out + i * kChannels, &frame, kFrameBytes);
        if (++slot == capacity) slot = 0;
    }
}

// After copying frames [first, end) read against the write position `w`: how many of them, from
// the first, the writer may have rewritten meanwhile (all of them when the ring started again).
std::uint64_t framesOverwritten(unsigned char* base, std::uint32_t capacity, std::uint64_t w, std::uint64_t first,
                                std::uint64_t end) {
    // Pairs with the writer's fence before each stride: a slot copied from a stride also makes
    // the position published before that stride visible here.
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint64_t now = writeFrameOf(base).load(std::memory_order_relaxed);
    if (now < w) return end - first;
    return std::min(end, std::max(first, firstIntactFrame(now, capacity))) - first;
}

void copyIntoRing(unsigned char* base, std::uint32_t capacity, std::uint64_t firstFrame, std::uint64_t count, const float* in) {
    std::uint64_t slot = firstFrame % capacity;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t frame;
        std::memcpy(&frame, in + i * kChannels, kFrameBytes);
        slotOf(base, slot).store(frame, std::memory_order_relaxed);
        if (++slot == capacity) slot = 0;
    }
}

void writeRing(BusRing& ring, const float* samples, std::uint32_t frames, Mapping mapping = Mapping::IfMissing) {
    if (!samples || frames == 0) return;
    unsigned char* base = mapRingForWriting(ring, mapping);
    if (!base) return;
    const std::uint32_t capacity = usableCapacity(base);
    if (capacity == 0) return;
    auto writeFrame = writeFrameOf(base);
    std::uint64_t w = writeFrame.load(std::memory_order_relaxed);  // one writer per ring
    // A block longer than the ring leaves its last `capacity` frames in it.
    const std::uint64_t stride = writeStride(capacity);
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t count = std::min<std::uint64_t>(stride, frames - done);
        // A reader that sees any frame of this stride also sees the position published before it.
        std::atomic_thread_fence(std::memory_order_release);
        copyIntoRing(base, capacity, w, count, samples + done * kChannels);
        w += count;
        done += count;
        writeFrame.store(w, std::memory_order_release);
    }
}

enum class ReadMode { Anchored, Newest };


// Whether the writer has fallen behind the reader for good. A writer that is late, or stopped,
// and then writes what it missed at once finds the anchor where it was. One that keeps writing
// yet leaves every read short for as long as the lag (a stall longer than its catch-up, a clock
// slower than the device's, a writer that started after the reader anchored) never reaches the
// reader again by itself. Reads while the writer stands still, and reads while it gains on the
// reader, start the count again, so a burst of missed blocks is never taken for a writer behind.
bool writerFellBehind(BehindWatch& watch, std::uint64_t w, std::uint64_t position, std::uint32_t frames,
                      std::uint64_t sampleTime, std::uint64_t lag) {
    if (w != watch.seenWrite) watch.writerMovedAt = sampleTime;
    watch.seenWrite = w;
    const bool shortRead = position + frames > w;
    const bool writing = sampleTime - watch.writerMovedAt < lag;
    if (!shortRead || !writing) {
        watch.shortRun = false;
        return false;
    }
    const bool gaining = w - watch.writeAtShortStart > sampleTime - watch.shortSince + lag;
    if (!watch.shortRun || gaining) {
        watch.shortRun = true;
        watch.shortSince = sampleTime;
        watch.writeAtShortStart = w;
        return false;
    }
    return sampleTime - watch.shortSince >= lag;
}

// The reader starts at `frame` now, `lag` behind the writer at `w`.
void anchorAt(BusRing& ring, std::uint64_t sampleTime, std::uint64_t frame, std::uint64_t w, std::uint64_t lag) {
    ring.anchorSampleTime = sampleTime;
    ring.anchorFrame = frame;
    ring.anchored = true;
    ring.anchorLag = lag;
    ring.behind = BehindWatch{w, sampleTime, false, 0, 0};
}

void readRing(BusRing& ring, float* out, std::uint32_t frames, std::uint64_t sampleTime, ReadMode mode,
              Mapping mapping = Mapping::IfMissing) {
    if (!out || frames == 0) return;
    std::memset(out, 0, std::size_t(frames) * kFrameBytes);
    unsigned char* base = mapRing(ring, false, mapping);
    if (!base) return;
    const std::uint32_t capacity = usableCapacity(base);
    if (capacity == 0) return;
    const std::uint64_t w = writeFrameOf(base).load(std::memory_order_acquire);

    if (mode == ReadMode::Newest) {
        const std::uint64_t first = std::max(w - std::min<std::uint64_t>(frames, w), firstIntactFrame(w, capacity));
        copyFromRing(base, capacity, first, w - first, out);
        // What the writer reached meanwhile is dropped; the newest frames stay at the start.
        const std::uint64_t lost = framesOverwritten(base, capacity, w, first, w);
        if (lost == 0) return;
        std::memmove(out, out + lost * kChannels, (w - first - lost) * kFrameBytes);
        std::memset(out + (w - first - lost) * kChannels, 0, lost * kFrameBytes);
        return;
    }
    const std::uint64_t lag = micLagFor(frames);
    const std::uint64_t target = w > lag ? w - lag : w;
    if (ring.anchored && sampleTime < ring.anchorSampleTime) {
        ring.anchored = false;  // the device clock restarted: anchor again on the next call
        return;
    }
    std::uint64_t position;
    if (!ring.anchored || w < ring.anchorFrame) {
        // First read, or the ring started again below the anchor: waiting for the writer to come
        // back up to it would keep the microphone silent for as long as the old ring had run.
        anchorAt(ring, sampleTime, target, w, lag);
        ring.playedFrame = target;
        position = target;
    } else if (lag != ring.anchorLag) {
        // The period changed: the reader moves to its new lag at once (what was played stays
        // played, so a longer lag waits out the difference in silence).
        anchorAt(ring, sampleTime, target, w, lag);
        position = target;
    } else {
        position = ring.anchorFrame + (sampleTime - ring.anchorSampleTime);
        // Frames near w - capacity may be rewritten under the reader: one that fell that far
        // behind starts again at the target rather than play newer frames in their place.
        if (position < firstIntactFrame(w, capacity) || writerFellBehind(ring.behind, w, position, frames, sampleTime, lag)) {
            anchorAt(ring, sampleTime, target, w, lag);
            position = target;
        }
    }
    // What was delivered already stays silent: a reader anchored again behind the writer
    // waits for the frames it has not played.
    const std::uint64_t first = std::max(position, ring.playedFrame);
    const std::uint64_t end = std::min<std::uint64_t>(position + frames, w);
    if (end <= first) return;
    float* into = out + (first - position) * kChannels;
    copyFromRing(base, capacity, first, end - first, into);
    // Frames the writer reached during the copy are lost: silence rather than newer sound.
    std::memset(into, 0, framesOverwritten(base, capacity, w, first, end) * kFrameBytes);
    ring.playedFrame = end;
}

std::uint32_t* speakerGate(Mapping mapping = Mapping::IfMissing) {
    if (std::uint32_t* gate = gGate.load(std::memory_order_acquire)) return gate;
    if (mapping == Mapping::Never) return nullptr;
    void* made = mapSharedFile(kSpeakerGateName, SharedFile::Gate, true);
    return made ? publishMapping(gGate, made, SharedFile::Gate) : nullptr;
}

void writeSpeaker(const float* samples, std::uint32_t frames, Mapping mapping) {
    if (!samples || frames == 0) return;
    // Only an explicit "off" drops the sound: a gate never set, or none at all, lets it through.
    if (std::uint32_t* gate = speakerGate(mapping);
        gate && std::atomic_ref<std::uint32_t>(*gate).load(std::memory_order_acquire) == kGateOff)
        return;
    writeRing(gSpeaker, samples, frames, mapping);
}

} // namespace

void restartMicReader() noexcept { gMic.anchored = false; }

bool mapMicForReading() noexcept { return mapRing(gMic, false) != nullptr; }

bool mapSpeakerForWriting() noexcept {
    // The gate is optional to the writer: a missing one lets the sound through.
    speakerGate();
    return mapRingForWriting(gSpeaker) != nullptr;
}

void readMappedMic(float* out, std::uint32_t frames, std::uint64_t sampleTime) noexcept {
    readRing(gMic, out, frames, sampleTime, ReadMode::Anchored, Mapping::Never);
}

void writeMappedSpeaker(const float* samples, std::uint32_t frames) noexcept {
    writeSpeaker(samples, frames, Mapping::Never);
}

void writeMappedMic(const float* samples, std::uint32_t frames) noexcept { writeRing(gMic, samples, frames, Mapping::Never); }

void resetMicBusForTesting() noexcept {
    for (BusRing* ring : {&gMic, &gSpeaker}) {
        unmapSharedFile(ring->map.exchange(nullptr), SharedFile::Ring);
        ring->anchored = false;
        ring->anchorSampleTime = ring->anchorFrame = ring->playedFrame = 0;
        ring->behind = {};
    }
    unmapSharedFile(gGate.exchange(nullptr), SharedFile::Gate);
    gSpeakerCursor = 0;
    gSpeakerCursorPrimed = false;
}

} // namespace korvessa::audio

using namespace korvessa::audio;

extern "C" {

int32_t KorvessaMicOpenWriter(void) { return mapRingForWriting(gMic) != nullptr ? 1 : 0; }

void KorvessaMicWrite(const float* samples, uint32_t frames) { writeRing(gMic, samples, frames); }

void KorvessaMicRead(float* out, uint32_t frames, uint64_t sampleTime) {
    readRing(gMic, out, frames, sampleTime, ReadMode::Anchored);
}

void KorvessaSpeakerSetEnabled(int32_t enabled) {
    if (std::uint32_t* gate = speakerGate())
        std::atomic_ref<std::uint32_t>(*gate).store(enabled ? kGateOn : kGateOff, std::memory_order_release);
}

int32_t KorvessaSpeakerOpenWriter(void) { return mapRingForWriting(gSpeaker) != nullptr ? 1 : 0; }

void KorvessaSpeakerWrite(const float* samples, uint32_t frames) { writeSpeaker(samples, frames, Mapping::IfMissing); }

void KorvessaSpeakerRead(float* out, uint32_t frames) { readRing(gSpeaker, out, frames, 0, ReadMode::Newest); }

void KorvessaSpeakerDrainReset(void) { gSpeakerCursorPrimed.store(false, std::memory_order_release); }

uint32_t KorvessaSpeakerDrain(float* out, uint32_t maxFrames) {
    if (!out || maxFrames == 0) return 0;
    unsigned char* base = mapRing(gSpeaker, false);
    if (!base) return 0;
    const std::uint32_t capacity = usableCapacity(base);
    if (capacity == 0) return 0;
    const std::uint64_t w = writeFrameOf(base).load(std::memory_order_acquire);
    if (gSpeakerCursorPrimed.load(std::memory_order_acquire) && w >= gSpeakerCursor &&
        w - gSpeakerCursor <= capacity / 2) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(w - gSpeakerCursor, maxFrames));
        copyFromRing(base, capacity, gSpeakerCursor, count, out);
        std::memset(out, 0, framesOverwritten(base, capacity, w, gSpeakerCursor, gSpeakerCursor + count) * kFrameBytes);
        gSpeakerCursor += count;
        return count;
    }
    // Not primed, the ring started again, or the consumer fell half a ring behind: skip to now.
    gSpeakerCursor = w;
    gSpeakerCursorPrimed.store(true, std::memory_order_release);
    return 0;
}

} // extern "C"
