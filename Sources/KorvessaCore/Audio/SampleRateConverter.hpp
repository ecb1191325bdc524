#pragma once
// A stateful high-quality converter of interleaved stereo float to 48 kHz: its filter state
// carries over between blocks, so a stream converted block by block has no seams.

#include <memory>
#include <optional>
#include <span>
#include <vector>

struct SwrContext;

namespace korvessa {

class SampleRateConverter {
public:
    // None when the converter cannot be built for this rate.
    static std::unique_ptr<SampleRateConverter> make(double inputRate, double outputRate = 48000);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    // Converted frames of one block, or none on an error.
    std::optional<std::vector<float>> convert(std::span<const float> stereo);

private:
    SampleRateConverter(SwrContext* context, double inputRate, double outputRate);
    SwrContext* context_;
    double inputRate_, outputRate_;
};

} // namespace korvessa
