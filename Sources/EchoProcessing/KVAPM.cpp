#include "EchoProcessing/KVAPM.hpp"
#include "EchoProcessing/kvapm.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace {

const webrtc::StreamConfig& streamConfig() {
    static const webrtc::StreamConfig config(KVAPM::sampleRate, 1, false);
    return config;
}

} // namespace

std::unique_ptr<webrtc::AudioProcessing> KVAPM::makeProcessor() {
    // Echo cancellation only: noise removal and levelling happen elsewhere in the voice path.
    // The library's delay estimation stands in for device delay reports we do not have.
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<webrtc::AudioProcessing> processor(webrtc::AudioProcessing::Create(config));
    if (!processor) throw std::runtime_error("echo processor could not be created");
    webrtc::ProcessingConfig processing = {{streamConfig(), streamConfig(), streamConfig(), streamConfig()}};
    if (processor->Initialize(processing) != webrtc::AudioProcessing::kNoError)
        throw std::runtime_error("echo processor refused its format");
    processor->high_pass_filter()->Enable(false);
    processor->noise_suppression()->Enable(false);
    processor->gain_control()->Enable(false);
    processor->echo_control_mobile()->Enable(false);
    auto* echo = processor->echo_cancellation();
    if (echo->Enable(true) != webrtc::AudioProcessing::kNoError)
        throw std::runtime_error("echo canceller could not be enabled");
    echo->enable_metrics(true);
    echo->enable_delay_logging(true);
    return processor;
}

KVAPM::KVAPM() : frame(frameSize, 0.0f) {
    build();
}

KVAPM::~KVAPM() = default;

void KVAPM::build() {
    apm = makeProcessor();
    resetQueues();
}

void KVAPM::resetCaptureStateLocked() {
    captureQueue.clear();
    outputQueue.assign(outputDelay, 0.0f);
    outputHead = 0;
    erle = 0;
    delayMs = -1;
    residualLikelihood = 0;
    statFrames = 0;
    renderPeak.store(0, std::memory_order_relaxed);
    bypass = false;
    silentFrames.store(0, std::memory_order_relaxed);
}

void KVAPM::resetQueues() {
    {
        std::lock_guard lock(renderLock);
        renderQueue.clear();
    }
    std::lock_guard lock(captureLock);
    resetCaptureStateLocked();
}

void KVAPM::reset() {
    std::scoped_lock both(renderLock, captureLock);
    apm = makeProcessor();
    renderQueue.clear();
    resetCaptureStateLocked();
}

void KVAPM::render(const float* samples, int count) {
    if (!samples || count < 1) return;
    std::lock_guard lock(renderLock);
    float peak = 0;
    for (int i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    renderPeak.store(peak, std::memory_order_relaxed);
    renderQueue.insert(renderQueue.end(), samples, samples + count);
    if (renderQueue.size() > 48000) renderQueue.erase(renderQueue.begin(), renderQueue.end() - 24000);
    std::size_t handed = 0;
    while (renderQueue.size() - handed >= static_cast<std::size_t>(frameSize)) {
        float* channel = renderQueue.data() + handed;
        const float* const src[1] = {channel};
        float* const dest[1] = {channel};
        apm->ProcessReverseStream(src, streamConfig(), streamConfig(), dest);
        handed += frameSize;
    }
    renderQueue.erase(renderQueue.begin(), renderQueue.begin() + static_cast<std::ptrdiff_t>(handed));
}

void KVAPM::readStatisticsLocked() {
    auto* echo = apm->echo_cancellation();
    webrtc::EchoCancellation::Metrics metrics {};
    if (echo->GetMetrics(&metrics) == webrtc::AudioProcessing::kNoError)
        erle = static_cast<float>(metrics.echo_return_loss_enhancement.average);
    else
        erle = 0;
    int median = -1, deviation = 0;
    float poor = 0;
    if (echo->GetDelayMetrics(&median, &deviation, &poor) == webrtc::AudioProcessing::kNoError && median >= 0)
        delayMs = median;
    else
        delayMs = -1;
    // This library version has no residual-echo likelihood.
    residualLikelihood = 0;
}

void KVAPM::capture(float* samples, int count) {
    if (!samples || count < 1) return;
    std::lock_guard lock(captureLock);
    captureQueue.insert(captureQueue.end(), samples, samples + count);
    std::size_t done = 0;
    while (captureQueue.size() - done >= static_cast<std::size_t>(frameSize)) {
        float* channel = captureQueue.data() + done;
        if (renderPeak.load(std::memory_order_relaxed) < 1e-5f) {
            if (silentFrames.load(std::memory_order_relaxed) <= 99)
                silentFrames.fetch_add(1, std::memory_order_relaxed);
            else
                bypass = true;
        } else {
            silentFrames.store(0, std::memory_order_relaxed);
            bypass = false;
        }
        if (!bypass) {
            std::copy(channel, channel + frameSize, frame.begin());
            const float* const src[1] = {frame.data()};
            float* const dest[1] = {channel};
            apm->set_stream_delay_ms(0);
            apm->ProcessStream(src, streamConfig(), streamConfig(), dest);
        }
        outputQueue.insert(outputQueue.end(), channel, channel + frameSize);
        if (statFrames >= 199) {
            statFrames = 0;
            readStatisticsLocked();
        } else {
            ++statFrames;
        }
        done += frameSize;
    }
    captureQueue.erase(captureQueue.begin(), captureQueue.begin() + static_cast<std::ptrdiff_t>(done));
    std::size_t available = outputQueue.size() - outputHead;
    std::size_t copied = std::min<std::size_t>(available, static_cast<std::size_t>(count));
    std::copy_n(outputQueue.begin() + static_cast<std::ptrdiff_t>(outputHead), copied, samples);
    std::fill(samples + copied, samples + count, 0.0f);
    outputHead += copied;
    if (outputHead >= 4096 || outputHead == outputQueue.size()) {
        outputQueue.erase(outputQueue.begin(), outputQueue.begin() + static_cast<std::ptrdiff_t>(outputHead));
        outputHead = 0;
    }
}

float KVAPM::erleValue() {
    std::lock_guard lock(captureLock);
    return erle;
}

int KVAPM::delayValue() {
    std::lock_guard lock(captureLock);
    return delayMs;
}

extern "C" {

kvapm_handle kvapm_create(void) {
    try {
        return new KVAPM();
    } catch (...) {  // no exception crosses the C interface
        return nullptr;
    }
}

void kvapm_destroy(kvapm_handle handle) {
    delete handle;
}

void kvapm_reset(kvapm_handle handle) {
    if (!handle) return;
    try {
        handle->reset();
    } catch (...) {
        // A processor that cannot be remade keeps the old one; nothing crosses the C boundary.
    }
}

void kvapm_render(kvapm_handle handle, const float* samples, int32_t count) {
    if (handle) handle->render(samples, count);
}

void kvapm_capture(kvapm_handle handle, float* samples, int32_t count) {
    if (handle) handle->capture(samples, count);
}

float kvapm_erle(kvapm_handle handle) {
    return handle ? handle->erleValue() : 0.0f;
}

int32_t kvapm_delay_ms(kvapm_handle handle) {
    return handle ? handle->delayValue() : -1;
}

} // extern "C"
