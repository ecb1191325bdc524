/*
 * Turns one camera frame and a look into a finished BGRA picture, or gives nullopt when the caller
 * should keep its input. A live portrait replaces the rest; otherwise the frame thread runs
 * retouch, light, colour, backdrop and framing in that order, the first four in place on one
 * picture. Analysis is started from the frame path and reports back through shared fields: face
 * box and light target under stateLock_, the person mask under maskLock_. A frame uses whatever
 * result is ready, while light and crop glide towards their targets. Queued work holds a weak
 * pointer, so analysis needs the object to be owned by a shared_ptr.
 */
#include "KorvessaCore/Looks/CameraLookProcessor.hpp"

#include "KorvessaCore/Looks/CameraChromaKey.hpp"
#include "KorvessaCore/Looks/CameraRetoucher.hpp"
#include "KorvessaCore/Looks/FaceTracker.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

CameraLookProcessor::CameraLookProcessor(LookProcessorOptions options) : options_(std::move(options)) {
    // The throttles and time limits read this clock, so it must be set before it is passed to the
    // face tracker below.
    if (!options_.clock) options_.clock = [] { return HostClock::nowSeconds(); };
    if (options_.makeVision) {
        // Face analysis and segmentation may run at the same time on their own queues, so each
        // gets its own makeVision call, and the face tracker a third.
        vision_ = options_.makeVision();
        segmenter_ = options_.makeVision();
    }
    // With inlineWork the queue pointers stay null, which makes run() do the work in the calling
    // thread.
    if (!options_.inlineWork) {
        analyzeQueue_ = std::make_unique<DispatchQueue>("korvessa.camera.analyze", QoS::userInitiated);
        segmentQueue_ = std::make_unique<DispatchQueue>("korvessa.camera.segment", QoS::userInitiated);
    }
    std::shared_ptr<LookVision> faceVision = options_.makeVision ? options_.makeVision() : nullptr;
    faces_ = std::make_shared<FaceTracker>(std::move(faceVision), options_.clock, options_.inlineWork);
}

// Defined here because the header only forward-declares types held by unique_ptr, which must be
// complete when they are destroyed.
CameraLookProcessor::~CameraLookProcessor() = default;

// With a null queue the work is over before this returns. Callers must drop their lock first,
// since the work takes the same non-recursive mutex again and would deadlock.
void CameraLookProcessor::run(DispatchQueue* queue, std::function<void()> work) {
    if (queue) queue->async(std::move(work));
    else work();
}

// Keeps one pool per size and replaces it when the picture size changes. The result is an empty
// buffer when the pool is not valid, so callers test it.
PixelBuffer CameraLookProcessor::makeBuffer(std::unique_ptr<PixelBufferPool>& pool, int width, int height) {
    if (!pool || pool->width() != width || pool->height() != height)
        pool = std::make_unique<PixelBufferPool>(width, height, PixelFormat::bgra);
    if (!pool->valid()) return {};
    return pool->get();
}

// The amount maps to 6 to 40 pixels at a width of 1920 and scales with the width, so the blur
// looks alike at any resolution. For width 1280 and blur 0.6: 6 + 20.4 = 26.4, times 1280 / 1920
// gives 17.6.
double CameraLookProcessor::blurSigma(double width, double blur) {
    const double s = blur <= 0 ? 6.0 : 6.0 + 34.0 * std::min(blur, 1.0);
    return width * s / 1920.0;
}

std::optional<PixelBuffer> CameraLookProcessor::process(const PixelBuffer& buffer, const CameraLook& look) {
    if (!buffer) return std::nullopt;
    const int W = buffer.width(), H = buffer.height();
    if (W < 2 || H < 2) return std::nullopt;

    if (look.hasPortrait()) {
        if (!options_.portrait) return std::nullopt;
        options_.portrait->ensureActive(look.portraitPath);
        PixelBuffer animated = options_.portrait->process(buffer);
        // An equal plane address means the engine handed the input back, which counts as no
        // change.
        if (!animated || animated.plane(0).data() == buffer.plane(0).data()) return std::nullopt;
        return animated;
    }

    // One analysis pass serves both effects; the light is measured only on request because that
    // needs a converted copy of the frame.
    if (look.autoLight || look.autoFrame) analyze(buffer, look.autoLight);

    std::shared_ptr<const FaceMaskData> masks;
    if (look.smooth > 0.01 || look.teeth > 0.01 || look.eyes > 0.01) {
        faces_->update(buffer);
        masks = faces_->current(W, H);
    }
    // Everything except the retouch. When no face masks are ready and none of these is wanted, the
    // frame leaves before the cost of a conversion.
    const bool stages = look.autoLight || look.autoFrame || look.correctsColour() || look.backdrop != CameraBackdrop::keep;
    if (!masks && !stages) return std::nullopt;

    // The stages write into a buffer from the pool, not into the input, which queued analysis may
    // still be reading.
    PixelBuffer out = makeBuffer(pool_, W, H);
    if (!out || !LookKernels::convertToBGRA(buffer, out)) return std::nullopt;
    LookKernels::BGRAView picture = LookKernels::view(out);

    bool retouched = false;
    if (masks) {
        if (!retoucher_) retoucher_ = std::make_unique<CameraRetoucher>();
        retouched = retoucher_->apply(picture, *masks, look.smooth, look.teeth, look.eyes);
    }
    if (!stages) {
        if (retouched) return out;
        return std::nullopt;
    }

    if (look.autoLight) {
        Light now;
        {
            std::lock_guard guard(stateLock_);
            // Each frame closes 5 % of the remaining gap, so the light never jumps when a new
            // target arrives. From 0 towards 1 it goes 0.05, 0.0975 and is about halfway after 14
            // frames.
            light_.exposure += (lightTarget_.exposure - light_.exposure) * 0.05;
            light_.redGain += (lightTarget_.redGain - light_.redGain) * 0.05;
            light_.greenGain += (lightTarget_.greenGain - light_.greenGain) * 0.05;
            light_.blueGain += (lightTarget_.blueGain - light_.blueGain) * 0.05;
            now = light_;
        }
        LookKernels::applyLight(picture, now.exposure, now.redGain, now.greenGain, now.blueGain);
    }

    if (look.correctsColour()) {
        // Warmth 0.5 gives 7800 and -1 gives 3900; values within 0.001 of zero stay at exactly
        // 6500.
        const double targetKelvin = std::abs(look.warmth) > 0.001 ? 6500 + 2600 * look.warmth : 6500;
        LookKernels::applyColour(picture, look.brightness, look.contrast, look.saturation, targetKelvin);
    }

    if (look.backdrop == CameraBackdrop::chroma) {
        if (auto cube = CameraChromaKey::cube(look.chromaScreen, look.chromaTolerance, look.chromaSoftness, look.chromaSpill))
            LookKernels::applyCube(picture, *cube);
    } else if (look.backdrop == CameraBackdrop::blur || look.backdrop == CameraBackdrop::remove) {
        // Segmentation gets the untouched input, not the corrected picture. With a queue, the mask
        // used below usually comes from an earlier frame.
        segment(buffer);
        std::shared_ptr<const LookKernels::Plane> mask;
        {
            std::lock_guard guard(maskLock_);
            // Copying the pointer keeps this mask alive while the worker publishes a new one, so
            // blending needs no lock.
            mask = mask_;
        }
        if (mask && mask->width > 1 && mask->height > 1) {
            if (look.backdrop == CameraBackdrop::blur) {
                const double sigma = blurSigma(W, look.blur);
                // At width 1920, blur 0 gives sigma 6 and the factor 0.5, while blur 0.6 gives
                // 26.4 and the factor 0.25.
                const auto background = LookKernels::blurredSmall(picture, sigma >= 8 ? 0.25 : 0.5, sigma);
                LookKernels::blendOverBackground(picture, background, *mask);
            } else {
                LookKernels::maskAlpha(picture, *mask);
            }
        }
    }

    if (look.autoFrame) {
        const auto crop = framed(W, H, look.frameZoom);
        // A crop less than a pixel or so narrower than the picture is not worth resampling. The
        // second pool is needed because the first one's buffer is the source here.
        if (crop && crop->width < W - 1) {
            PixelBuffer framedOut = makeBuffer(framePool_, W, H);
            if (!framedOut) return std::nullopt;
            LookKernels::cropScale(picture, crop->x, crop->y, crop->width, crop->height, LookKernels::view(framedOut));
            return framedOut;
        }
    } else {
        // Forgetting the crop makes framing start from the whole picture when it is switched on
        // again.
        std::lock_guard guard(stateLock_);
        crop_.reset();
        cropTarget_.reset();
    }
    return out;
}

// With a face, the inner 60 % of its box decides the exposure at weight 0.85; without one, the
// middle of the picture does at 0.5. The colour gains come from the whole picture in both cases.
CameraLookProcessor::Light CameraLookProcessor::measure(LookKernels::BGRAView picture, std::optional<Rect> face) {
    const double W = picture.width, H = picture.height;
    Rect region;
    double weight;
    if (face) {
        region = {face->x + face->width * 0.2, face->y + face->height * 0.2, face->width * 0.6, face->height * 0.6};
        weight = 0.85;
    } else {
        region = {W * 0.3, H * 0.25, W * 0.4, H * 0.5};
        weight = 0.5;
    }
    auto whole = [](double v) { return static_cast<int>(std::lround(v)); };
    const auto inside = LookKernels::average(picture, whole(region.x), whole(region.y), whole(region.width), whole(region.height));
    const auto all = LookKernels::average(picture, 0, 0, picture.width, picture.height);
    Light light;
    const double Y = 0.2126 * inside[0] + 0.7152 * inside[1] + 0.0722 * inside[2];
    // Exposure is in stops towards a luma of 0.5. A face at 0.25 gives log2(2) = 1, weighted to
    // 0.85. The floor of 0.02 keeps a black region from dividing by zero.
    light.exposure = weight * std::clamp(std::log2(0.5 / std::max(Y, 0.02)), -1.0, 1.3);
    const double mean = (all[0] + all[1] + all[2]) / 3;
    // Half of the correction that would make the picture average grey. Averages 0.6, 0.5, 0.4 have
    // the mean 0.5 and give gains of about 0.917, 1 and 1.125.
    auto gain = [&](double c) { return std::clamp((mean / std::max(c, 0.01) - 1) * 0.5 + 1, 0.82, 1.22); };
    light.redGain = gain(all[0]);
    light.greenGain = gain(all[1]);
    light.blueGain = gain(all[2]);
    return light;
}

void CameraLookProcessor::analyze(const PixelBuffer& buffer, bool measuresLight) {
    const double now = options_.clock();
    {
        std::lock_guard guard(stateLock_);
        // At most one pass at a time, and none within 0.12 s of the last start. The flag and time
        // are claimed under the same lock as the test.
        if (analyzing_ || !(now - analyzedAt_ > 0.12)) return;
        analyzing_ = true;
        analyzedAt_ = now;
    }
    run(analyzeQueue_.get(), [weak = weak_from_this(), buffer, measuresLight, now] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<Rect> found;
        if (self->vision_) {
            const auto faces = self->vision_->faces(buffer, false);
            // The largest face wins. Starting at -1 lets even a box of zero area be taken.
            double best = -1;
            for (const auto& face : faces)
                if (face.width * face.height > best) {
                    best = face.width * face.height;
                    found = Rect {face.x, face.y, face.width, face.height};
                }
        }
        std::optional<Light> measured;
        if (measuresLight) {
            // The worker makes its own buffer because pool_ is used by the frame thread without a
            // lock.
            PixelBuffer copy = PixelBuffer::create(buffer.width(), buffer.height(), PixelFormat::bgra);
            if (copy && LookKernels::convertToBGRA(buffer, copy)) {
                std::optional<Rect> inPixels;
                if (found)
                    inPixels = Rect {found->x * buffer.width(), found->y * buffer.height(), found->width * buffer.width(),
                                     found->height * buffer.height()};
                measured = measure(LookKernels::view(copy), inPixels);
            }
        }
        std::lock_guard guard(self->stateLock_);
        // A pass without a face leaves the old box and its time in place; framed() decides when it
        // is too old.
        if (found) {
            self->face_ = found;
            self->faceSeenAt_ = now;
        }
        if (measured) self->lightTarget_ = *measured;
        self->analyzing_ = false;
    });
}

void CameraLookProcessor::segment(const PixelBuffer& buffer) {
    if (!segmenter_) return;
    const double now = options_.clock();
    {
        std::lock_guard guard(maskLock_);
        // Limits segmentation to 15 starts a second, one at a time; frames in between reuse mask_.
        if (segmenting_ || now - lastSegment_ < 1.0 / 15.0) return;
        segmenting_ = true;
        lastSegment_ = now;
    }
    run(segmentQueue_.get(), [weak = weak_from_this(), buffer] {
        auto self = weak.lock();
        if (!self) return;
        auto plane = self->segmenter_->personMask(buffer);
        std::shared_ptr<const LookKernels::Plane> candidate;
        if (plane && plane->width > 0 && plane->height > 0) {
            // Softens the mask's edge in proportion to its size: sigma is 1 for a mask 768 wide.
            // This happens before publishing, because readers share the plane as const.
            LookKernels::gaussianBlur(*plane, plane->width * 2.5 / 1920.0);
            candidate = std::make_shared<const LookKernels::Plane>(std::move(*plane));
        }
        std::lock_guard guard(self->maskLock_);
        // A failed pass keeps the previous mask, so the backdrop does not flicker.
        if (candidate) self->mask_ = std::move(candidate);
        self->segmenting_ = false;
    });
}

// Works out where the crop should be, then moves the current crop a little towards it. With no
// face seen for 2 seconds the target is the whole picture, so the view eases back out.
std::optional<CameraLookProcessor::Rect> CameraLookProcessor::framed(double W, double H, double zoom) {
    const double now = options_.clock();
    std::lock_guard guard(stateLock_);
    Rect target {0, 0, W, H};
    if (face_ && now - faceSeenAt_ < 2.0) {
        // The crop is k face heights tall: 4.2 at zoom 0, 3.0 at 0.5, 1.8 at 1. A face of 0.2 in a
        // 1920 x 1080 picture at zoom 0.5 gives 648 high and 1152 wide. The height stays between
        // 40 % and 100 % of the picture.
        const double k = zoom <= 0 ? 4.2 : 4.2 - 2.4 * std::min(zoom, 1.0);
        const double h = std::min(H, std::max(k * face_->height * H, 0.4 * H));
        const double w = W * h / H;
        double x = (face_->x + face_->width / 2) * W - w / 2;
        // Since w is at most W, the upper bound is not negative and the crop stays inside the
        // picture.
        x = std::min(std::max(x, 0.0), W - w);
        // The face centre sits 8 % of the crop height above the crop's centre.
        double y = (face_->y + face_->height / 2) * H + 0.08 * h - 0.5 * h;
        y = std::min(std::max(y, 0.0), H - h);
        target = {x, y, w, h};
    }
    if (cropTarget_) {
        const double dx = (target.x + target.width / 2) - (cropTarget_->x + cropTarget_->width / 2);
        const double dy = (target.y + target.height / 2) - (cropTarget_->y + cropTarget_->height / 2);
        // Small moves keep the old target, so a restless face box does not shake the view; at
        // height 1080 the limits are 64.8 and 86.4 pixels. The comparison is with the kept target,
        // so slow drift adds up until it counts.
        if (std::hypot(dx, dy) / H < 0.06 && std::abs(target.height - cropTarget_->height) / H < 0.08) target = *cropTarget_;
    }
    cropTarget_ = target;
    Rect crop = crop_.value_or(Rect {0, 0, W, H});
    // 7 % of the remaining distance per frame. For a given picture size, a mix of two rectangles
    // inside the picture is inside it too and keeps its aspect ratio.
    crop.x += (target.x - crop.x) * 0.07;
    crop.y += (target.y - crop.y) * 0.07;
    crop.width += (target.width - crop.width) * 0.07;
    crop.height += (target.height - crop.height) * 0.07;
    crop_ = crop;
    return crop;
}

std::optional<CameraLookProcessor::Rect> CameraLookProcessor::crop() const {
    std::lock_guard guard(stateLock_);
    return crop_;
}

CameraLookProcessor::Light CameraLookProcessor::light() const {
    std::lock_guard guard(stateLock_);
    return light_;
}

bool CameraLookProcessor::hasMask() const {
    std::lock_guard guard(maskLock_);
    return mask_ != nullptr;
}

} // namespace korvessa
