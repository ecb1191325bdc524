#include "KorvessaCore/Audio/SampleRateConverter.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdint>

namespace korvessa {

std::unique_ptr<SampleRateConverter> SampleRateConverter::make(double inputRate, double outputRate) {
    if (!(inputRate > 0) || !(outputRate > 0)) return nullptr;
    auto in = static_cast<int>(std::lround(inputRate));
    auto out = static_cast<int>(std::lround(outputRate));
    if (in < 1 || out < 1) return nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_FLT, out, &stereo, AV_SAMPLE_FMT_FLT, in, 0, nullptr) < 0)
        return nullptr;
    // Long filters and fine phases: the best this resampler offers.
    av_opt_set_int(context, "filter_size", 64, 0);
    av_opt_set_int(context, "phase_shift", 14, 0);
    av_opt_set_int(context, "linear_interp", 1, 0);
    av_opt_set_double(context, "cutoff", 0.97, 0);
    if (swr_init(context) < 0) {
        swr_free(&context);
        return nullptr;
    }
    return std::unique_ptr<SampleRateConverter>(new SampleRateConverter(context, inputRate, outputRate));
}

SampleRateConverter::SampleRateConverter(SwrContext* context, double inputRate, double outputRate)
    : context_(context), inputRate_(inputRate), outputRate_(outputRate) {}

SampleRateConverter::~SampleRateConverter() {
    swr_free(&context_);
}

std::optional<std::vector<float>> SampleRateConverter::convert(std::span<const float> stereo) {
    int inFrames = static_cast<int>(stereo.size() / 2);
    if (inFrames < 1) return std::vector<float>();
    int capacity = static_cast<int>(static_cast<double>(inFrames) * outputRate_ / inputRate_) + 256;
    std::vector<float> out(static_cast<std::size_t>(capacity) * 2);
    const auto* inData = reinterpret_cast<const std::uint8_t*>(stereo.data());
    auto* outData = reinterpret_cast<std::uint8_t*>(out.data());
    int got = swr_convert(context_, &outData, capacity, &inData, inFrames);
    if (got < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(got) * 2);
    return out;
}

} // namespace korvessa
