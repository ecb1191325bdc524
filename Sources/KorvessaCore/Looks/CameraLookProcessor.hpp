#pragma once
// One camera's look pipeline: live portrait hand-off, face retouch, automatic light, colour,
// chroma key, background blur or removal, automatic framing, rendered into a BGRA buffer of
// the camera's own pool. Face and person analysis run off the frame thread, throttled, one at
// a time; frames in between reuse the last result. process() is called from one thread at a
// time (the camera's frame thread).

#include "KorvessaCore/Looks/CameraLook.hpp"
#include "KorvessaCore/Looks/LookVision.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace korvessa {

class CameraRetoucher;
class DispatchQueue;
class FaceTracker;
class PixelBufferPool;

class CameraLookProcessor : public std::enable_shared_from_this<CameraLookProcessor> {
public:
    explicit CameraLookProcessor(LookProcessorOptions options);
    ~CameraLookProcessor();

    // None: hand on the input buffer.
    std::optional<PixelBuffer> process(const PixelBuffer& buffer, const CameraLook& look);

    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;  // top-left origin
    };
    struct Light {
        double exposure = 0, redGain = 1, greenGain = 1, blueGain = 1;
    };
    // For tests and diagnostics.
    std::optional<Rect> crop() const;
    Light light() const;
    bool hasMask() const;

    // The light the automatic light aims for, measured on an sRGB picture with an optional
    // face box in pixels.
    static Light measure(LookKernels::BGRAView picture, std::optional<Rect> face);
    // Background blur sigma in pixels for a picture width and blur amount.
    static double blurSigma(double width, double blur);

private:
    void analyze(const PixelBuffer& buffer, bool measuresLight);
    void segment(const PixelBuffer& buffer);
    std::optional<Rect> framed(double width, double height, double zoom);
    PixelBuffer makeBuffer(std::unique_ptr<PixelBufferPool>& pool, int width, int height);
    void run(DispatchQueue* queue, std::function<void()> work);

    LookProcessorOptions options_;
    std::shared_ptr<LookVision> vision_;       // analysis queue only
    std::shared_ptr<LookVision> segmenter_;    // segmentation queue only
    std::unique_ptr<DispatchQueue> analyzeQueue_, segmentQueue_;
    std::unique_ptr<PixelBufferPool> pool_, framePool_;
    std::shared_ptr<FaceTracker> faces_;
    std::unique_ptr<CameraRetoucher> retoucher_;

    mutable std::mutex maskLock_;
    std::shared_ptr<const LookKernels::Plane> mask_;
    bool segmenting_ = false;
    double lastSegment_ = -1e9;

    mutable std::mutex stateLock_;
    bool analyzing_ = false;
    double analyzedAt_ = -1e9;
    std::optional<Rect> face_;  // normalised
    double faceSeenAt_ = 0;
    Light lightTarget_, light_;
    std::optional<Rect> crop_, cropTarget_;
};

} // namespace korvessa
