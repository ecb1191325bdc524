/*
 * A render call goes through a fixed chain: size the source store, size the output pool, upload
 * the frame if one was passed, build the kernel parameters, then fill rows on one or more threads.
 * Grey frames are stored as rescaled floats and colour frames as bytes, so a new window, inversion
 * or view needs no new pixels. Axis-aligned views sample through per-column and per-row tables,
 * other views map each pixel; sampling and windowing must change in both paths together. The
 * source store and the tables are members that the workers only read, so one object serves one
 * render at a time.
 */
#include "Korvessa/Dicom/DicomRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace korvessa {

DicomRenderer::DicomRenderer(int threads) {
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Zero or a negative argument means half the cores, held within 1 to 4: 2 cores give 1 thread,
    // 6 give 3, 16 give 4. A positive argument is taken as it is, with no upper limit.
    threads_ = threads > 0 ? threads : std::clamp(cores / 2, 1, 4);
}

DicomRenderer::~DicomRenderer() = default;

bool DicomRenderer::prepareSource(int width, int height, bool color) {
    // An unchanged shape keeps the stored pixels, which is what lets render take an empty span for
    // a frame it already has.
    if (hasSource_ && width == sourceWidth_ && height == sourceHeight_ && color == sourceColor_) return true;
    sourceWidth_ = width;
    sourceHeight_ = height;
    sourceColor_ = color;
    gray_.clear();
    rgb_.clear();
    // Cleared before the size check, so after a refused size the early return above cannot report
    // a source that is gone.
    hasSource_ = false;
    if (width < 1 || height < 1) return false;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (color) rgb_.assign(count * 4, 0);
    else gray_.assign(count, 0.f);
    hasSource_ = true;
    return true;
}

bool DicomRenderer::prepareRing(int width, int height) {
    if (ring_ && ring_->width() == width && ring_->height() == height) return true;
    auto pool = std::make_unique<PixelBufferPool>(width, height, PixelFormat::bgra);
    if (!pool->valid()) return false;
    // Replaced only once the new pool has proved valid; after a failed resize ring_ still holds
    // the former pool and size.
    ring_ = std::move(pool);
    return true;
}

// Masks off the bits outside the stored range, then sign-extends by subtracting mask + 1. With
// mask 0x0FFF and signBit 0x0800, sample 0x0FFF is 4095 - 4096 = -1, while 0x07FF stays 2047. A
// signBit of 0 marks unsigned data. The 64-bit intermediate keeps mask + 1 from wrapping for a
// full 32-bit mask.
std::int32_t DicomRenderer::storedValue(std::uint16_t sample, std::uint32_t mask, std::uint32_t signBit) {
    std::int64_t v = sample & mask;
    if (signBit != 0 && (v & signBit) != 0) v -= static_cast<std::int64_t>(mask) + 1;
    return static_cast<std::int32_t>(v);
}

// Relies on prepareSource having sized the vector for the current shape. Both copies are bounded
// by the smaller of store and input, so a longer span is cut off and a shorter one fills only the
// leading pixels.
void DicomRenderer::upload(const DicomSeries::Info& info, std::span<const std::uint8_t> pixels) {
    const std::size_t count = static_cast<std::size_t>(sourceWidth_) * static_cast<std::size_t>(sourceHeight_);
    if (sourceColor_) {
        std::memcpy(rgb_.data(), pixels.data(), std::min(pixels.size(), count * 4));
        return;
    }
    // Rescaling per source pixel once is the same arithmetic the kernel would do per sample.
    const float slope = static_cast<float>(info.slope), intercept = static_cast<float>(info.intercept);
    const std::size_t n = std::min(count, pixels.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t sample;
        // memcpy because the byte span promises no 16-bit alignment; the sample is taken in the
        // machine's byte order.
        std::memcpy(&sample, pixels.data() + i * 2, 2);
        // Slope and intercept are baked in here, so a change of either takes effect only when the
        // pixels are passed again.
        gray_[i] = static_cast<float>(storedValue(sample, info.mask, info.signBit)) * slope + intercept;
    }
}

DicomKernelParams DicomRenderer::params(const DicomSeries::Info& info, DicomWindow window, bool invert,
                                        const DicomGeometry& geometry) {
    DicomKernelParams p;
    const auto maps = geometry.kernelMaps();
    p.mapX = maps[0];
    p.mapY = maps[1];
    p.slope = static_cast<float>(info.slope);
    p.intercept = static_cast<float>(info.intercept);
    p.center = static_cast<float>(window.center);
    // Widths of 1 or less become 1, for which the kernels' divisor is also 1: with centre 40,
    // value 39 maps to black and 40 to white.
    p.width = window.width <= 1 ? 1.f : static_cast<float>(window.width);
    p.mask = info.mask;
    p.signBit = info.signBit;
    p.invert = invert ? 1 : 0;
    p.color = info.color ? 1 : 0;
    // Bilinear below six output pixels per source pixel, nearest from there on, so strong
    // magnification shows the individual source pixels. Zoom 2 at scale 2.5 gives 5 and is
    // smoothed; zoom 3 at scale 2 gives 6 and is not.
    p.smooth = geometry.view.zoom * geometry.scale < 6 ? 1 : 0;
    p.sourceWidth = static_cast<std::uint32_t>(info.columns);
    p.sourceHeight = static_cast<std::uint32_t>(info.rows);
    return p;
}

// The general path, valid for any affine map including rotation. It touches only rows rowBegin up
// to but excluding rowEnd, so threads with disjoint ranges can share one buffer.
void DicomRenderer::runRows(const DicomKernelParams& p, PixelBuffer& out, int rowBegin, int rowEnd) const {
    const int outWidth = out.width();
    const std::size_t stride = out.bytesPerRow(0);
    std::uint8_t* base = out.plane(0).data();
    const float sw = static_cast<float>(p.sourceWidth), sh = static_cast<float>(p.sourceHeight);
    const int lastX = static_cast<int>(p.sourceWidth) - 1, lastY = static_cast<int>(p.sourceHeight) - 1;
    const std::size_t columns = p.sourceWidth;
    // Centre 40 and width 400 give low 39.5 and divisor 399: value -160 maps to 0, 40 to 128 and
    // 239 to 255. The lower bound of 1 on the divisor avoids division by zero at width 1.
    const float low = p.center - 0.5f, divisor = std::max(p.width - 1.f, 1.f);
    auto window = [&](float value) {
        float y = std::clamp((value - low) / divisor + 0.5f, 0.f, 1.f);
        if (p.invert) y = 1.f - y;
        // Adding 0.5 rounds to nearest; the largest case, 255.5, still truncates to 255.
        return static_cast<std::uint8_t>(y * 255.f + 0.5f);
    };
    // Coordinates are clamped here because the bilinear neighbours of an edge pixel can lie one
    // step outside the frame; the edge value is then repeated.
    auto gray = [&](int x, int y) { return gray_[static_cast<std::size_t>(std::clamp(y, 0, lastY)) * columns + static_cast<std::size_t>(std::clamp(x, 0, lastX))]; };
    auto rgb = [&](int x, int y, int channel) {
        return static_cast<float>(rgb_[(static_cast<std::size_t>(std::clamp(y, 0, lastY)) * columns + static_cast<std::size_t>(std::clamp(x, 0, lastX))) * 4 + static_cast<std::size_t>(channel)]);
    };
    for (int y = rowBegin; y < rowEnd; ++y) {
        std::uint8_t* row = base + static_cast<std::size_t>(y) * stride;
        const float ay = static_cast<float>(y) + 0.5f;
        for (int x = 0; x < outWidth; ++x) {
            const float ax = static_cast<float>(x) + 0.5f;
            // The map runs from output to source and is evaluated at pixel centres, hence the half
            // added to ax and ay.
            const float sx = p.mapX[0] * ax + p.mapX[1] * ay + p.mapX[2];
            const float sy = p.mapY[0] * ax + p.mapY[1] * ay + p.mapY[2];
            std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
            // Outside the frame is opaque black, even when inverted. Passing this test also means
            // sx and sy are not negative, so the integer casts used for nearest sampling round
            // down.
            if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) {
                px[0] = px[1] = px[2] = 0;
                px[3] = 255;
                continue;
            }
            // Source pixel centres sit at half positions, so half is taken off before splitting
            // into index and fraction. For sx = 0.25, gx is -0.25, bx is -1 and fx is 0.75; both
            // neighbours clamp to column 0.
            const float gx = sx - 0.5f, gy = sy - 0.5f;
            const float fbx = std::floor(gx), fby = std::floor(gy);
            const int bx = static_cast<int>(fbx), by = static_cast<int>(fby);
            const float fx = gx - fbx, fy = gy - fby;
            if (p.color) {
                for (int c = 0; c < 3; ++c) {
                    float v;
                    if (p.smooth) {
                        const float top = rgb(bx, by, c) + (rgb(bx + 1, by, c) - rgb(bx, by, c)) * fx;
                        const float bottom = rgb(bx, by + 1, c) + (rgb(bx + 1, by + 1, c) - rgb(bx, by + 1, c)) * fx;
                        v = top + (bottom - top) * fy;
                    } else {
                        v = rgb(static_cast<int>(sx), static_cast<int>(sy), c);
                    }
                    // Channels are copied in stored order, with neither windowing nor inversion;
                    // the stored fourth byte is ignored and alpha is set to 255.
                    px[c] = static_cast<std::uint8_t>(std::clamp(v, 0.f, 255.f) + 0.5f);
                }
                px[3] = 255;
                continue;
            }
            float value;
            if (p.smooth) {
                const float v00 = gray(bx, by), v10 = gray(bx + 1, by), v01 = gray(bx, by + 1), v11 = gray(bx + 1, by + 1);
                const float top = v00 + (v10 - v00) * fx, bottom = v01 + (v11 - v01) * fx;
                value = top + (bottom - top) * fy;
            } else {
                value = gray(static_cast<int>(sx), static_cast<int>(sy));
            }
            const std::uint8_t g = window(value);
            px[0] = px[1] = px[2] = g;
            px[3] = 255;
        }
    }
}

// Tabulates one direction of the map. With scale 0.5 and offset 0, entry 1 has s = 0.75, giving
// low 0, high 1 and fraction 0.25. A negative scale, as in a mirrored view, works the same way.
void DicomRenderer::fillAxis(Axis& axis, int count, float scale, float offset, int sourceCount) {
    const auto n = static_cast<std::size_t>(count);
    axis.inside.assign(n, 0);
    axis.near.assign(n, 0);
    axis.low.assign(n, 0);
    axis.high.assign(n, 0);
    axis.fraction.assign(n, 0.f);
    const float limit = static_cast<float>(sourceCount);
    const int last = sourceCount - 1;
    for (int i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // The same float arithmetic as the general path: a * at + 0 * other + c.
        const float s = scale * (static_cast<float>(i) + 0.5f) + offset;
        axis.inside[k] = s >= 0 && s < limit;
        // Entries outside the frame keep zeros in the other tables; the kernel tests inside before
        // it uses them.
        if (!axis.inside[k]) continue;
        const float g = s - 0.5f, base = std::floor(g);
        axis.near[k] = std::min(static_cast<int>(s), last);
        axis.low[k] = std::clamp(static_cast<int>(base), 0, last);
        axis.high[k] = std::clamp(static_cast<int>(base) + 1, 0, last);
        axis.fraction[k] = g - base;
    }
}

// Same picture as runRows for an axis-aligned map, with positions read from columns_ and rows_.
// Both tables must already be filled for this output size.
void DicomRenderer::runSeparable(const DicomKernelParams& p, PixelBuffer& out, int rowBegin, int rowEnd) const {
    const int outWidth = out.width();
    const std::size_t stride = out.bytesPerRow(0);
    std::uint8_t* base = out.plane(0).data();
    const std::size_t columns = p.sourceWidth;
    const float low = p.center - 0.5f, divisor = std::max(p.width - 1.f, 1.f);
    for (int y = rowBegin; y < rowEnd; ++y) {
        const auto ky = static_cast<std::size_t>(y);
        std::uint8_t* row = base + ky * stride;
        if (!rows_.inside[ky]) {
            for (int x = 0; x < outWidth; ++x) {
                std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
                px[0] = px[1] = px[2] = 0;
                px[3] = 255;
            }
            continue;
        }
        // Row indices become element offsets once per row, leaving one addition per sample in the
        // inner loop.
        const std::size_t r0 = static_cast<std::size_t>(rows_.low[ky]) * columns, r1 = static_cast<std::size_t>(rows_.high[ky]) * columns;
        const std::size_t rn = static_cast<std::size_t>(rows_.near[ky]) * columns;
        const float fy = rows_.fraction[ky];
        for (int x = 0; x < outWidth; ++x) {
            const auto kx = static_cast<std::size_t>(x);
            std::uint8_t* px = row + kx * 4;
            px[3] = 255;
            if (!columns_.inside[kx]) {
                px[0] = px[1] = px[2] = 0;
                continue;
            }
            const std::size_t c0 = static_cast<std::size_t>(columns_.low[kx]), c1 = static_cast<std::size_t>(columns_.high[kx]);
            const float fx = columns_.fraction[kx];
            if (p.color) {
                for (std::size_t c = 0; c < 3; ++c) {
                    float v;
                    if (p.smooth) {
                        const float v00 = rgb_[(r0 + c0) * 4 + c], v10 = rgb_[(r0 + c1) * 4 + c];
                        const float v01 = rgb_[(r1 + c0) * 4 + c], v11 = rgb_[(r1 + c1) * 4 + c];
                        const float top = v00 + (v10 - v00) * fx, bottom = v01 + (v11 - v01) * fx;
                        v = top + (bottom - top) * fy;
                    } else {
                        v = rgb_[(rn + static_cast<std::size_t>(columns_.near[kx])) * 4 + c];
                    }
                    px[c] = static_cast<std::uint8_t>(std::clamp(v, 0.f, 255.f) + 0.5f);
                }
                continue;
            }
            float value;
            if (p.smooth) {
                const float v00 = gray_[r0 + c0], v10 = gray_[r0 + c1], v01 = gray_[r1 + c0], v11 = gray_[r1 + c1];
                const float top = v00 + (v10 - v00) * fx, bottom = v01 + (v11 - v01) * fx;
                value = top + (bottom - top) * fy;
            } else {
                value = gray_[rn + static_cast<std::size_t>(columns_.near[kx])];
            }
            float level = std::clamp((value - low) / divisor + 0.5f, 0.f, 1.f);
            if (p.invert) level = 1.f - level;
            px[0] = px[1] = px[2] = static_cast<std::uint8_t>(level * 255.f + 0.5f);
        }
    }
}

PixelBuffer DicomRenderer::render(const DicomSeries::Info& info, std::span<const std::uint8_t> pixels, DicomWindow window,
                                  bool invert, const DicomGeometry& geometry) {
    // Must come first, since upload depends on the shape and colour mode set here.
    if (!prepareSource(info.columns, info.rows, info.color)) return {};
    if (!prepareRing(geometry.outWidth(), geometry.outHeight())) return {};
    if (!pixels.empty()) upload(info, pixels);
    PixelBuffer out = ring_->get();
    // The frame is already uploaded at this point, so a retry after an empty result from here may
    // pass no pixels.
    if (!out) return {};
    const DicomKernelParams p = params(info, window, invert, geometry);
    const int height = out.height();
    // No cross terms means x depends only on the column and y only on the row. A quarter turn has
    // cross terms and takes the general path.
    const bool separable = p.mapX[1] == 0.f && p.mapY[0] == 0.f;
    if (separable) {
        fillAxis(columns_, out.width(), p.mapX[0], p.mapX[2], info.columns);
        fillAxis(rows_, height, p.mapY[1], p.mapY[2], info.rows);
    }
    auto run = [this, &p, &out, separable](int begin, int end) {
        if (separable) runSeparable(p, out, begin, end);
        else runRows(p, out, begin, end);
    };
    // At least 32 rows per part, so small pictures stay on the calling thread. Height 100 with 4
    // threads gives 3 parts and a step of 34: rows 0-34, 34-68 and 68-100, end excluded.
    const int parts = std::clamp(height / 32, 1, threads_);
    if (parts == 1) {
        run(0, height);
        return out;
    }
    // Declared after run, p and out, so if starting a thread throws, the running workers are
    // joined before what they reference is destroyed.
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(parts - 1));
    const int step = (height + parts - 1) / parts;
    for (int i = 1; i < parts; ++i) {
        const int begin = i * step, end = std::min(height, begin + step);
        // Rounding the step up can use up the rows early: with 100 parts and height 3201 the step
        // is 33, and part 97 would begin at 3201.
        if (begin < end) workers.emplace_back([&run, begin, end] { run(begin, end); });
    }
    run(0, std::min(height, step));
    workers.clear();  // joins: the picture is complete before anyone sees it
    return out;
}

} // namespace korvessa
