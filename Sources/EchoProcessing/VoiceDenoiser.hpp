#pragma once
// Noise removal for the host's voice: the echo-processing library's noise suppressor on
// 10 ms frames of 48 kHz mono. Samples are in 16-bit scale (±32768), as the voice chain
// hands them over.

#include <memory>

namespace korvessa {

class VoiceDenoiser {
public:
    // None when the suppressor cannot be made.
    static std::unique_ptr<VoiceDenoiser> create();
    ~VoiceDenoiser();
    VoiceDenoiser(const VoiceDenoiser&) = delete;
    VoiceDenoiser& operator=(const VoiceDenoiser&) = delete;

    static constexpr int frameSize() { return 480; }
    // One frame: `input` and `output` hold frameSize() samples; they may be the same buffer.
    void processFrame(float* output, const float* input);

private:
    struct Impl;
    explicit VoiceDenoiser(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
