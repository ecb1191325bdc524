#include "KorvessaCore/Soundboard/PadMixer.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

PadMixer::PadMixer() : block_(static_cast<std::size_t>(maxTickFrames) * 2) {}

std::int64_t PadMixer::owedFrames(double elapsed, std::int64_t produced) {
    return static_cast<std::int64_t>(std::floor(elapsed * rate)) - produced;
}

void PadMixer::fade(const std::string* pad) {
    for (Voice& v : voices_)
        if (v.fadeLeft == -1 && (!pad || v.pad == *pad)) v.fadeLeft = fadeFrames;
}

void PadMixer::trigger(const std::string& pad, PadSamples samples, PadMode mode, float gain, ProgressCell progress) {
    if (!samples || samples->size() < 2) return;
    const bool sounding = std::any_of(voices_.begin(), voices_.end(),
                                      [&](const Voice& v) { return v.pad == pad && v.fadeLeft == -1; });
    fade(&pad);
    if (mode == PadMode::loop && sounding) return;
    voices_.push_back({pad, std::move(samples), 0, mode == PadMode::loop, gain, -1, std::move(progress)});
}

void PadMixer::stop(const std::string& pad) { fade(&pad); }

void PadMixer::stopAll() { fade(nullptr); }

std::span<const float> PadMixer::mix(std::int64_t frames, bool* voicesChanged) {
    frames = std::max<std::int64_t>(frames, 0);
    const auto samples = static_cast<std::size_t>(frames) * 2;
    if (block_.size() < samples) block_.resize(samples);
    const std::span<float> block(block_.data(), samples);
    std::fill(block.begin(), block.end(), 0.0f);
    for (Voice& v : voices_) {
        const std::vector<float>& data = *v.data;
        const std::int64_t count = static_cast<std::int64_t>(data.size() / 2);
        if (count < 1) continue;
        for (std::int64_t k = 0; k < frames; ++k) {
            if (v.position >= count) {
                if (!v.loops) break;
                v.position = 0;
            }
            float g = v.gain;
            if (v.fadeLeft >= 0) {
                if (v.fadeLeft == 0) break;
                g = v.gain * static_cast<float>(v.fadeLeft) / static_cast<float>(fadeFrames);
                --v.fadeLeft;
            }
            block[2 * k] += g * data[2 * v.position];
            block[2 * k + 1] += g * data[2 * v.position + 1];
            ++v.position;
        }
        // Voices are kept oldest first: a pad's newest voice writes its cell last.
        if (v.progress) v.progress->store(static_cast<double>(v.position % count) / static_cast<double>(count), std::memory_order_relaxed);
    }
    const std::size_t before = voices_.size();
    std::erase_if(voices_, [](const Voice& v) {
        const auto count = static_cast<std::int64_t>(v.data->size() / 2);
        return v.fadeLeft == 0 || (!v.loops && v.position >= count);
    });
    if (voicesChanged) *voicesChanged = voices_.size() != before;
    return block;
}

std::set<std::string> PadMixer::playing() const {
    std::set<std::string> out;
    for (const Voice& v : voices_)
        if (v.fadeLeft == -1) out.insert(v.pad);
    return out;
}

std::map<std::string, double> PadMixer::progress() const {
    std::map<std::string, double> out;
    for (const Voice& v : voices_) {
        const auto count = static_cast<std::int64_t>(v.data->size() / 2);
        if (count > 0) out[v.pad] = static_cast<double>(v.position % count) / static_cast<double>(count);
    }
    return out;
}

} // namespace korvessa
