#ifndef KORVESSA_KVAPM_H
#define KORVESSA_KVAPM_H
/* The echo processor behind a small C interface: callers push reference (far-end) and
 * microphone blocks of any length; whole 10 ms frames (480 samples, 48 kHz, mono) are
 * processed as they complete, and each capture call gets back as many samples as it gave,
 * 479 samples late. Every function accepts a null handle. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVAPM* kvapm_handle;

kvapm_handle kvapm_create(void);
void kvapm_destroy(kvapm_handle handle);
void kvapm_reset(kvapm_handle handle);
void kvapm_render(kvapm_handle handle, const float* samples, int32_t count);
void kvapm_capture(kvapm_handle handle, float* samples, int32_t count);
float kvapm_erle(kvapm_handle handle);
int32_t kvapm_delay_ms(kvapm_handle handle);

#ifdef __cplusplus
}
#endif

#endif
