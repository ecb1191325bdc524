/*
 * Retouches a face in place: mask channel 0 weights skin smoothing, channel 1 teeth and channel 2
 * eyes. The picture is first shrunk and blurred into a low-resolution copy, then the work is
 * narrowed to the box the masks cover, and each pixel there is mixed with its corrected colour.
 * The copy is finished before any pixel changes, so the rows can run in parallel without seeing
 * each other's results. The low-resolution buffers stay with the object between calls, so one
 * object must not run two calls at once.
 */
#include "KorvessaCore/Looks/CameraRetoucher.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {
namespace {

float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Bilinear sample at normalised uv of a tightly packed float picture with `channels`.
void sample(const float* data, int width, int height, int channels, double u, double v, float* out) {
    // Taking off 0.5 moves from picture coordinates to pixel centres: at width 4, u = 0.5 becomes
    // 1.5, halfway between pixels 1 and 2. Clamping repeats the border pixels.
    const double sx = std::clamp(u * width - 0.5, 0.0, width - 1.0), sy = std::clamp(v * height - 0.5, 0.0, height - 1.0);
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const float fx = static_cast<float>(sx - x0), fy = static_cast<float>(sy - y0);
    for (int c = 0; c < channels; ++c) {
        auto at = [&](int x, int y) { return data[(static_cast<std::size_t>(y) * width + x) * channels + c]; };
        const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
        const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
        out[c] = top + (bottom - top) * fy;
    }
}

} // namespace

// Pulls a colour towards its own luma and lifts it, but only where it is already bright enough, so
// dark gaps and pupils stay dark. With floor 0.30 and gain 4 the gate opens at luma 0.30 and is
// full at 0.55.
void CameraRetoucher::brighten(float rgb[3], float region, float amount, float floorLuma, float gain, float sat, float lift) {
    const float luma = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
    const float gate = std::clamp((luma - floorLuma) * gain, 0.0f, 1.0f) * region * amount;
    // The amount acts here, in the lift and in the gate, so the effect grows faster than the
    // amount. For a grey of 0.8 with lift 0.12, full amount adds 0.12, but half adds 0.06 * 0.5 =
    // 0.03.
    const float keep = 1 - (1 - sat) * amount;
    for (int c = 0; c < 3; ++c) {
        // This can go above 1; apply() clamps when it writes the bytes.
        const float lifted = luma + (rgb[c] - luma) * keep + lift * amount;
        rgb[c] = rgb[c] + (lifted - rgb[c]) * gate;
    }
}

// False means the picture or mask does not fit and nothing was changed. True also covers the cases
// with nothing to do, so it does not prove that a pixel changed.
bool CameraRetoucher::apply(LookKernels::BGRAView picture, const FaceMaskData& masks, double smooth, double teeth,
                            double eyes) {
    const int W = picture.width, H = picture.height;
    // The mask must hold exactly four bytes per pixel, since the loops below index it without
    // further checks.
    if (W < 16 || H < 16 || masks.width <= 0 || masks.height <= 0 ||
        masks.bytes.size() != static_cast<std::size_t>(masks.width) * masks.height * 4)
        return false;
    const float smoothAmount = static_cast<float>(std::min(smooth, 1.0));
    const float teethAmount = static_cast<float>(std::min(teeth, 1.0));
    const float eyesAmount = static_cast<float>(std::min(eyes, 1.0));
    const bool doSmooth = smooth > 0.001, doTeeth = teeth > 0.001, doEyes = eyes > 0.001;
    if (!doSmooth && !doTeeth && !doEyes) return true;

    if (doSmooth) {
        // A quarter of each side, so 1920 x 1080 becomes 480 x 270; sides under 36 pixels use a
        // fixed 8.
        const int lw = W < 36 ? 8 : W / 4, lh = H < 36 ? 8 : H / 4;
        if (lw != lowWidth_ || lh != lowHeight_) {
            // Allocated again only when the size changes; otherwise every value is overwritten
            // below, so no clearing is needed.
            lowA_.assign(static_cast<std::size_t>(lw) * lh * 3, 0);
            lowB_.assign(lowA_.size(), 0);
            lowWidth_ = lw;
            lowHeight_ = lh;
        }
        // Down: the mean of four bilinear taps one picture pixel off each low pixel's centre.
        LookKernels::parallelRows(lh, [&](int begin, int end) {
            for (int y = begin; y < end; ++y)
                for (int x = 0; x < lw; ++x) {
                    float sum[3] = {0, 0, 0};
                    // At a quarter of the size, low pixel 0 has its centre at 2. The taps land on
                    // 0.5 and 2.5 after the half-pixel shift, each averaging two pixels, so the
                    // four taps cover a 4 x 4 block evenly.
                    const double cu = (x + 0.5) / lw * W, cv = (y + 0.5) / lh * H;
                    for (int tap = 0; tap < 4; ++tap) {
                        const double sx = std::clamp(cu + ((tap & 1) ? 1 : -1) - 0.5, 0.0, W - 1.0);
                        const double sy = std::clamp(cv + ((tap & 2) ? 1 : -1) - 0.5, 0.0, H - 1.0);
                        const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
                        const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
                        const float fx = static_cast<float>(sx - x0), fy = static_cast<float>(sy - y0);
                        for (int c = 0; c < 3; ++c) {
                            // Reads the BGRA bytes as red, green, blue for c = 0, 1, 2.
                            auto at = [&](int px, int py) { return picture.row(py)[4 * px + (2 - c)] / 255.0f; };
                            const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
                            const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
                            sum[c] += top + (bottom - top) * fy;
                        }
                    }
                    for (int c = 0; c < 3; ++c) lowA_[(static_cast<std::size_t>(y) * lw + x) * 3 + c] = sum[c] / 4;
                }
        });
        // These weights sum to 16, so the 5 x 5 product sums to 256, the divisor below. The blur
        // reads lowA_ and writes lowB_, so no row picks up values that are already blurred.
        static constexpr float k[5] = {1, 4, 6, 4, 1};
        LookKernels::parallelRows(lh, [&](int begin, int end) {
            for (int y = begin; y < end; ++y)
                for (int x = 0; x < lw; ++x) {
                    float sum[3] = {0, 0, 0};
                    for (int j = -2; j <= 2; ++j)
                        for (int i = -2; i <= 2; ++i) {
                            // Repeating the border keeps the weight sum at 256 at the edges too,
                            // so they do not darken.
                            const int sx = std::clamp(x + i, 0, lw - 1), sy = std::clamp(y + j, 0, lh - 1);
                            const float weight = k[i + 2] * k[j + 2];
                            for (int c = 0; c < 3; ++c) sum[c] += weight * lowA_[(static_cast<std::size_t>(sy) * lw + sx) * 3 + c];
                        }
                    for (int c = 0; c < 3; ++c) lowB_[(static_cast<std::size_t>(y) * lw + x) * 3 + c] = sum[c] / 256;
                }
        });
    }

    std::vector<float> maskFloats(masks.bytes.size());
    for (std::size_t i = 0; i < masks.bytes.size(); ++i) maskFloats[i] = masks.bytes[i] / 255.0f;
    // The share of fine detail that survives smoothing: 1 at strength 0, 0.49 at 0.6, 0.15 at full
    // strength.
    const float damp = 1.0f + (0.15f - 1.0f) * std::clamp(smoothAmount, 0.0f, 1.0f);

    // Only the part of the picture under some mask can change: find it once.
    int minX = masks.width, minY = masks.height, maxX = -1, maxY = -1;
    for (int my = 0; my < masks.height; ++my)
        for (int mx = 0; mx < masks.width; ++mx) {
            const std::uint8_t* m = &masks.bytes[(static_cast<std::size_t>(my) * masks.width + mx) * 4];
            // The fourth byte is left out, so it cannot widen the box.
            if (m[0] | m[1] | m[2]) {
                minX = std::min(minX, mx);
                maxX = std::max(maxX, mx);
                minY = std::min(minY, my);
                maxY = std::max(maxY, my);
            }
        }
    if (maxX < 0) return true;
    // One mask pixel of margin for the bilinear reach.
    const int x0 = std::max(0, static_cast<int>(std::floor((minX - 1.0) * W / masks.width)));
    // For a mask 256 wide over 1920 pixels, one mask pixel is 7.5 wide. Covered columns 100 to 149
    // give the range 742 to 1133, with the end excluded.
    const int x1 = std::min(W, static_cast<int>(std::ceil((maxX + 2.0) * W / masks.width)));
    const int y0 = std::max(0, static_cast<int>(std::floor((minY - 1.0) * H / masks.height)));
    const int y1 = std::min(H, static_cast<int>(std::ceil((maxY + 2.0) * H / masks.height)));

    // Each worker writes only its own rows and reads the shared low copy and masks.
    LookKernels::parallelRows(y1 - y0, [&](int begin, int end) {
        for (int y = y0 + begin; y < y0 + end; ++y) {
            std::uint8_t* p = picture.row(y) + 4 * x0;
            const double v = (y + 0.5) / H;
            for (int x = x0; x < x1; ++x, p += 4) {
                const double u = (x + 0.5) / W;
                float m[4];
                sample(maskFloats.data(), masks.width, masks.height, 4, u, v, m);
                // Skipped pixels keep their exact bytes instead of going through floats and
                // rounding.
                if (m[0] <= 0.003f && m[1] <= 0 && m[2] <= 0) continue;
                float rgb[3] = {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f};
                if (doSmooth && m[0] > 0.003f) {
                    float low[3];
                    sample(lowB_.data(), lowWidth_, lowHeight_, 3, u, v, low);
                    const float detail[3] = {rgb[0] - low[0], rgb[1] - low[1], rgb[2] - low[2]};
                    const float length = std::sqrt(detail[0] * detail[0] + detail[1] * detail[1] + detail[2] * detail[2]);
                    // Faint differences from the blurred copy are treated as skin texture and
                    // damped, while strong ones such as edges are kept. At strength 0.6, a
                    // difference of length 0.04 shrinks to about 0.02, and one of 0.22 or more
                    // stays whole.
                    const float keep = smoothstep(0.05f, 0.22f, length);
                    const float factor = damp + (1.0f - damp) * keep;
                    for (int c = 0; c < 3; ++c) {
                        const float smoothed = low[c] + detail[c] * factor;
                        // The mask value sets how much of the smoothed colour is used, so the
                        // effect fades out at the mask's soft border.
                        rgb[c] = rgb[c] + (smoothed - rgb[c]) * m[0];
                    }
                }
                // Works on the colour already smoothed above. The eyes below use a higher floor,
                // 0.45 against 0.30, and lose more colour but get less lift.
                if (doTeeth) brighten(rgb, m[1], std::clamp(teethAmount, 0.0f, 1.0f), 0.30f, 4.0f, 0.70f, 0.12f);
                if (doEyes) brighten(rgb, m[2], std::clamp(eyesAmount, 0.0f, 1.0f), 0.45f, 5.0f, 0.45f, 0.08f);
                // Adding 0.5 rounds to the nearest byte value. The alpha byte p[3] is not written
                // and keeps its value.
                p[2] = static_cast<std::uint8_t>(std::clamp(rgb[0], 0.0f, 1.0f) * 255.0f + 0.5f);
                p[1] = static_cast<std::uint8_t>(std::clamp(rgb[1], 0.0f, 1.0f) * 255.0f + 0.5f);
                p[0] = static_cast<std::uint8_t>(std::clamp(rgb[2], 0.0f, 1.0f) * 255.0f + 0.5f);
            }
        }
    });
    return true;
}

} // namespace korvessa
