#ifndef KORVESSA_AUDIO_MICBUS_H
#define KORVESSA_AUDIO_MICBUS_H
/* Sound between the studio and its virtual audio device: two one-second rings of interleaved
 * stereo float frames at 48 kHz and a speaker gate, shared through files in the runtime folder.
 * The studio writes the microphone ring and drains the speaker ring; the PipeWire module reads
 * the microphone ring and writes the speaker ring. Calls after the first do no system call, take
 * no lock and allocate nothing, so they are fit for real-time audio threads. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORVESSA_AUDIO_EXPORT __attribute__((visibility("default")))

/* Creates (when missing) and maps the microphone ring; 1 when it is ready for writing. */
KORVESSA_AUDIO_EXPORT int32_t KorvessaMicOpenWriter(void);
/* Appends `frames` frames (2 floats each) to the microphone ring. */
KORVESSA_AUDIO_EXPORT void KorvessaMicWrite(const float *samples, uint32_t frames);
/* Fills `out` with the microphone frames that trail the writer by 960 frames (by `frames` + 448
 * when that is more), advancing with the device's `sampleTime`; silence where none are available. */
KORVESSA_AUDIO_EXPORT void KorvessaMicRead(float *out, uint32_t frames, uint64_t sampleTime);

/* Stores the speaker gate: nonzero keeps what is played to the virtual speaker, zero drops it. */
KORVESSA_AUDIO_EXPORT void KorvessaSpeakerSetEnabled(int32_t enabled);
/* Creates (when missing) and maps the speaker ring; 1 when it is ready for writing. */
KORVESSA_AUDIO_EXPORT int32_t KorvessaSpeakerOpenWriter(void);
/* Appends frames to the speaker ring unless the gate is off. */
KORVESSA_AUDIO_EXPORT void KorvessaSpeakerWrite(const float *samples, uint32_t frames);
/* Copies the newest speaker frames to the start of `out`; silence after them. */
KORVESSA_AUDIO_EXPORT void KorvessaSpeakerRead(float *out, uint32_t frames);
/* Makes the next drain start at the current write position (and return 0). */
KORVESSA_AUDIO_EXPORT void KorvessaSpeakerDrainReset(void);
/* Copies at most `maxFrames` speaker frames written since the previous drain; returns the count. */
KORVESSA_AUDIO_EXPORT uint32_t KorvessaSpeakerDrain(float *out, uint32_t maxFrames);

#ifdef __cplusplus
}
#endif

#endif
