#include "EchoProcessing/VoiceDenoiser.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <array>

namespace korvessa {

struct VoiceDenoiser::Impl {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::StreamConfig config {48000, 1, false};
    std::array<float, 480> scratch {};
};

std::unique_ptr<VoiceDenoiser> VoiceDenoiser::create() {
    auto impl = std::make_unique<Impl>();
    impl->apm.reset(webrtc::AudioProcessing::Create());
    if (!impl->apm) return nullptr;
    webrtc::ProcessingConfig processing = {{impl->config, impl->config, impl->config, impl->config}};
    if (impl->apm->Initialize(processing) != webrtc::AudioProcessing::kNoError) return nullptr;
    impl->apm->high_pass_filter()->Enable(false);
    impl->apm->gain_control()->Enable(false);
    impl->apm->echo_cancellation()->Enable(false);
    auto* ns = impl->apm->noise_suppression();
    if (ns->set_level(webrtc::NoiseSuppression::kHigh) != webrtc::AudioProcessing::kNoError) return nullptr;
    if (ns->Enable(true) != webrtc::AudioProcessing::kNoError) return nullptr;
    return std::unique_ptr<VoiceDenoiser>(new VoiceDenoiser(std::move(impl)));
}

VoiceDenoiser::VoiceDenoiser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VoiceDenoiser::~VoiceDenoiser() = default;

void VoiceDenoiser::processFrame(float* output, const float* input) {
    auto& s = impl_->scratch;
    for (int i = 0; i < frameSize(); ++i) s[static_cast<std::size_t>(i)] = input[i] * (1.0f / 32768.0f);
    const float* const src[1] = {s.data()};
    float* const dest[1] = {s.data()};
    if (impl_->apm->ProcessStream(src, impl_->config, impl_->config, dest) != webrtc::AudioProcessing::kNoError) {
        for (int i = 0; i < frameSize(); ++i) output[i] = input[i];
        return;
    }
    for (int i = 0; i < frameSize(); ++i) output[i] = s[static_cast<std::size_t>(i)] * 32768.0f;
}

} // namespace korvessa
