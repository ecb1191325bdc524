#pragma once
// The object behind a kvapm handle: queues around the echo processor's fixed 10 ms framing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

struct KVAPM {
    static constexpr int frameSize = 480;
    static constexpr int sampleRate = 48000;
    static constexpr int outputDelay = 479;

    KVAPM();
    ~KVAPM();
    KVAPM(const KVAPM&) = delete;
    KVAPM& operator=(const KVAPM&) = delete;

    void build();
    void resetQueues();
    void reset();
    void render(const float* samples, int count);
    void capture(float* samples, int count);
    float erleValue();
    int delayValue();

private:
    void resetCaptureStateLocked();
    void readStatisticsLocked();
    static std::unique_ptr<webrtc::AudioProcessing> makeProcessor();

    std::shared_ptr<webrtc::AudioProcessing> apm;
    std::mutex renderLock;
    std::vector<float> renderQueue;
    std::mutex captureLock;
    std::vector<float> captureQueue;
    std::vector<float> outputQueue;
    std::size_t outputHead = 0;
    float erle = 0;
    int delayMs = -1;
    float residualLikelihood = 0;
    int statFrames = 0;
    // Written by the reference side, read by the microphone side: the latest call's peak.
    std::atomic<float> renderPeak {0};
    bool bypass = false;
    std::atomic<int> silentFrames {0};
    std::vector<float> frame;
};
