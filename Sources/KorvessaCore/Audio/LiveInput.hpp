#pragma once
// A drift-corrected queue for a live source (camera or capture-card input, extra microphone,
// guest, page): it holds a small target fill and reads slightly faster or slower to keep it,
// so a source whose clock differs from the mix's neither runs dry nor builds delay.

#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace korvessa {

class SampleRateConverter;

class LiveInput {
public:
    LiveInput();
    ~LiveInput();
    LiveInput(const LiveInput&) = delete;
    LiveInput& operator=(const LiveInput&) = delete;

    // Interleaved stereo at any rate; converted to 48 kHz on the way in.
    void push(std::span<const float> samples, double rate);
    // Exactly 2 * frames samples, silence where nothing can be played.
    std::vector<float> pull(int frames, double extraDelayMs);
    // The same into a caller's buffer of 2 * frames samples (no allocation).
    void pull(std::span<float> out, double extraDelayMs);

    // For tests and diagnostics.
    double smoothedFill() const;
    double currentStep() const;
    bool isPrimed() const;
    std::size_t bufferedFrames() const;

private:
    mutable std::mutex lock_;
    std::vector<float> buffer_;
    double position_ = 0;
    double smoothFill_ = 0;
    double lastStep_ = 1;
    bool primed_ = false;
    std::unique_ptr<SampleRateConverter> converter_;
    double converterRate_ = 0;
    std::mutex convertLock_;
};

} // namespace korvessa
