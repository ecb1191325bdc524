#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"

#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {
// Translated speech comes in bursts faster than it plays; it waits rather than being cut.
constexpr double kVoiceSeconds = 60;
constexpr double kOriginalSeconds = 12;
} // namespace

TranslateSpeakers::TranslateSpeakers(std::shared_ptr<SpeakerSink> sink) : sink_(std::move(sink)) {}

TranslateSpeakers::~TranslateSpeakers() = default;

std::optional<std::string> TranslateSpeakers::start() {
    std::lock_guard hold(lock_);
    if (voice_) return std::nullopt;
    const std::string target = sink_ ? sink_->hardwareSink() : std::string();
    auto voice = PreviewSoundOutput::open("korvessa.translate.voice", "Korvessa translation", target, kVoiceSeconds);
    auto original = PreviewSoundOutput::open("korvessa.translate.original", "Korvessa original sound", target, kOriginalSeconds);
    if (!voice || !original) return L10n::t("translate.status.speakers");
    voice_ = std::move(voice);
    original_ = std::move(original);
    return std::nullopt;
}

void TranslateSpeakers::stop() {
    std::unique_ptr<PreviewSoundOutput> voice, original;
    {
        std::lock_guard hold(lock_);
        voice = std::move(voice_);
        original = std::move(original_);
    }
}

bool TranslateSpeakers::started() const {
    std::lock_guard hold(lock_);
    return voice_ != nullptr;
}

void TranslateSpeakers::play(std::string_view pcm) {
    if (pcm.size() < 2) return;
    const auto stereo = TranslateAudio::pcm16MonoToStereo48k(pcm);
    std::lock_guard hold(lock_);
    if (voice_) voice_->push(stereo);
}

void TranslateSpeakers::playOriginal(std::span<const float> stereo, float gain) {
    if (gain <= 0 || stereo.size() < 2) return;
    std::vector<float> scaled(stereo.size() / 2 * 2);
    for (std::size_t i = 0; i < scaled.size(); ++i) scaled[i] = stereo[i] * gain;
    std::lock_guard hold(lock_);
    if (original_) original_->push(scaled);
}

HardwareSpeakers& HardwareSpeakers::shared() {
    static HardwareSpeakers speakers;
    return speakers;
}

void HardwareSpeakers::setSink(std::shared_ptr<SpeakerSink> sink) {
    std::lock_guard hold(lock_);
    sink_ = std::move(sink);
}

bool HardwareSpeakers::started() const {
    std::lock_guard hold(lock_);
    return output_ != nullptr;
}

std::vector<float> HardwareSpeakers::resample(std::span<const float> stereo, double from, double to) {
    const std::size_t f = stereo.size() / 2;
    if (f == 0 || from <= 0 || to <= 0) return {};
    const auto n = std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(to * static_cast<double>(f) / from)));
    std::vector<float> out(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        const double p = std::min(static_cast<double>(i) * from / to, static_cast<double>(f - 1));
        const auto j = static_cast<std::size_t>(std::floor(p));
        const std::size_t k = std::min(j + 1, f - 1);
        const auto w = static_cast<float>(p - static_cast<double>(j));
        for (std::size_t side = 0; side < 2; ++side)
            out[2 * i + side] = (1 - w) * stereo[2 * j + side] + w * stereo[2 * k + side];
    }
    return out;
}

void HardwareSpeakers::play(std::span<const float> stereo, double rate) {
    if (holdPage_.load() || stereo.size() < 2 || rate <= 0) return;
    std::lock_guard hold(lock_);
    if (!output_) {
        output_ = PreviewSoundOutput::open("korvessa.hardware.speakers", "Korvessa speakers", sink_ ? sink_->hardwareSink() : std::string());
        if (!output_) return;
    }
    if (std::abs(rate - 48000) <= 1) {
        output_->push(stereo.first(stereo.size() / 2 * 2));
        return;
    }
    const auto converted = resample(stereo, rate, 48000);
    if (converted.size() >= 2) output_->push(converted);
}

} // namespace korvessa
