/*
 * Works on 8-bit pictures on the CPU: format conversion, colour and light changes, blurs, mask
 * blending and scaled crops. Most kernels split their rows over a few threads through parallelRows
 * and return when all rows are done. Per-byte work is moved into tables filled before the rows
 * start, and resampling shares one bilinear helper that repeats the edge pixels. The pixel order
 * is B, G, R, A throughout, so index 2 is red. Most kernels change the picture in place, so the
 * order in which a caller applies them affects the result.
 */
#include "KorvessaCore/Looks/LookKernels.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace korvessa::LookKernels {
namespace {

float srgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
// The clamp comes first because a negative base in pow would give NaN.
float linearToSrgb(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

const std::array<float, 256>& decodeTable() {
    // Built once at first use; the language makes this start-up of a local static thread-safe, so
    // worker threads may be the first to ask.
    static const auto table = [] {
        std::array<float, 256> t {};
        for (int i = 0; i < 256; ++i) t[i] = srgbToLinear(static_cast<float>(i) / 255.0f);
        return t;
    }();
    return table;
}

// Linear 0..1 to an sRGB byte, 4096 steps (finer than a byte in the darks).
const std::array<std::uint8_t, 4097>& encodeTable() {
    static const auto table = [] {
        // 4097 entries, because linear 1.0 maps to index 4096.
        std::array<std::uint8_t, 4097> t {};
        for (int i = 0; i <= 4096; ++i)
            t[i] = static_cast<std::uint8_t>(std::lround(linearToSrgb(static_cast<float>(i) / 4096.0f) * 255.0f));
        return t;
    }();
    return table;
}

// Rounds to the nearest step: 0.5 gives index 2048 and the byte 188. Values outside 0..1 are
// clamped, so they cannot index past the table.
std::uint8_t encode(float linear) {
    const int index = static_cast<int>(std::clamp(linear, 0.0f, 1.0f) * 4096.0f + 0.5f);
    return encodeTable()[static_cast<std::size_t>(index)];
}

// Clamped before the cast, as converting a float outside the byte range is undefined. Adding a
// half rounds: 254.6 gives 255.
std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

using Matrix = std::array<std::array<double, 3>, 3>;

// The product applies b first and a second to a column vector.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix r {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Cofactors divided by the determinant. There is no test for a zero determinant, so the matrix
// must be invertible, as the two constant ones passed by bradford are.
Matrix inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r {};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// Linear sRGB to linear sRGB: the white of `fromKelvin` becomes the white of `toKelvin`.
Matrix bradford(double fromKelvin, double toKelvin) {
    static const Matrix rgbToXYZ {{{0.4124564, 0.3575761, 0.1804375},
                                   {0.2126729, 0.7151522, 0.0721750},
                                   {0.0193339, 0.1191920, 0.9503041}}};
    static const Matrix cone {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    auto whiteCone = [&](double kelvin) {
        const auto xy = planckianXY(kelvin);
        // Chromaticity to XYZ with the luminance Y set to 1, so only the tint of the two whites is
        // compared, not their brightness.
        const double xyz[3] = {xy[0] / xy[1], 1.0, (1 - xy[0] - xy[1]) / xy[1]};
        std::array<double, 3> c {};
        for (int i = 0; i < 3; ++i) c[i] = cone[i][0] * xyz[0] + cone[i][1] * xyz[1] + cone[i][2] * xyz[2];
        return c;
    };
    const auto from = whiteCone(fromKelvin), to = whiteCone(toKelvin);
    Matrix scale {};
    // One gain per cone response. Equal temperatures give gains of 1 and, up to rounding, an
    // identity matrix.
    for (int i = 0; i < 3; ++i) scale[i][i] = to[i] / from[i];
    // Read from right to left: into cone space, scale, and back. The next line wraps this in the
    // step from linear RGB to XYZ and its inverse.
    const Matrix adapt = multiply(inverse(cone), multiply(scale, cone));
    return multiply(inverse(rgbToXYZ), multiply(adapt, rgbToXYZ));
}

// Three box passes approximating a Gaussian: the odd box side for one pass.
int boxSideFor(double sigma) {
    // A box of side w has a variance of (w * w - 1) / 12 and three passes add up, which solved for
    // w gives this. Sigma 3 gives 6.08, rounded to 6 and raised to the odd 7; sigma 0 gives 1,
    // which is no blur.
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int side = static_cast<int>(std::lround(ideal));
    if (side % 2 == 0) ++side;
    return std::max(1, side);
}

// One box pass over `channels` interleaved bytes along rows (horizontal) or columns.
void boxPass(std::uint8_t* data, int width, int height, int channels, int side, bool horizontal) {
    // The side must be odd, as the window covers 2 * radius + 1 samples and the sum is divided by
    // side. Both callers, boxBlur and blurredSmall, see to that.
    if (side <= 1) return;
    const int radius = side / 2;
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const std::size_t step = horizontal ? channels : static_cast<std::size_t>(width) * channels;
    const std::size_t lineStep = horizontal ? static_cast<std::size_t>(width) * channels : channels;
    parallelRows(lines, [&](int begin, int end) {
        // A copy of the line, because results are written over the source while the window still
        // needs the original values behind it. Each worker has its own.
        std::vector<int> line(static_cast<std::size_t>(length) * channels);
        for (int l = begin; l < end; ++l) {
            std::uint8_t* base = data + l * lineStep;
            for (int i = 0; i < length; ++i)
                for (int c = 0; c < channels; ++c) line[static_cast<std::size_t>(i) * channels + c] = base[i * step + c];
            for (int c = 0; c < channels; ++c) {
                // Positions beyond the ends repeat the edge sample, so the sum holds exactly side
                // values everywhere.
                auto at = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, length - 1)) * channels + c]; };
                int sum = 0;
                for (int i = -radius; i <= radius; ++i) sum += at(i);
                for (int i = 0; i < length; ++i) {
                    base[i * step + c] = static_cast<std::uint8_t>((sum + side / 2) / side);
                    sum += at(i + radius + 1) - at(i - radius);
                }
            }
        }
    });
}

// The two neighbouring columns and rows of a sampling point, and how far it lies towards the
// second of each.
struct Bilinear {
    int x0, x1, y0, y1;
    float fx, fy;
};
// 2.25 gives columns 2 and 3 with a weight of 0.25. At the last column both indexes are the same
// and the weight is 0, so nothing beyond the edge is read. Width and height must be at least 1.
Bilinear sampleAt(double sx, double sy, int width, int height) {
    sx = std::clamp(sx, 0.0, static_cast<double>(width - 1));
    sy = std::clamp(sy, 0.0, static_cast<double>(height - 1));
    Bilinear b {};
    b.x0 = static_cast<int>(sx);
    b.y0 = static_cast<int>(sy);
    b.x1 = std::min(b.x0 + 1, width - 1);
    b.y1 = std::min(b.y0 + 1, height - 1);
    b.fx = static_cast<float>(sx - b.x0);
    b.fy = static_cast<float>(sy - b.y0);
    return b;
}

float planeAt(const Plane& plane, const Bilinear& b) {
    const float top = plane.at(b.x0, b.y0) + (plane.at(b.x1, b.y0) - plane.at(b.x0, b.y0)) * b.fx;
    const float bottom = plane.at(b.x0, b.y1) + (plane.at(b.x1, b.y1) - plane.at(b.x0, b.y1)) * b.fx;
    return top + (bottom - top) * b.fy;
}

} // namespace

// Calls fn with separate row ranges that together cover 0 to count, possibly at the same time, so
// fn must write only to its own rows. Nothing is called for a count of zero or less.
void parallelRows(int count, const std::function<void(int, int)>& fn) {
    if (count <= 0) return;
    // hardware_concurrency may return 0 when it does not know; the clamp makes that one thread.
    static const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // At least 16 rows a part, so small pictures stay on the calling thread.
    const int parts = std::min(threads, std::max(1, count / 16));
    if (parts <= 1) {
        fn(0, count);
        return;
    }
    // jthread joins when destroyed, so the function does not return before the workers end. That
    // is what lets them hold fn, and the callers' locals, by reference.
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(parts - 1));
    // Rounded up so that no row is left over: 50 rows in 3 parts give chunks of 17, 17 and 16. The
    // caller's thread takes the first.
    const int chunk = (count + parts - 1) / parts;
    for (int p = 1; p < parts; ++p) {
        const int begin = p * chunk, end = std::min(count, begin + chunk);
        if (begin < end) workers.emplace_back([&fn, begin, end] { fn(begin, end); });
    }
    fn(0, std::min(count, chunk));
}

// The view points into the buffer's memory and is valid only as long as that is. An empty buffer
// or another format gives a default view.
BGRAView view(PixelBuffer& buffer) {
    if (!buffer || buffer.format() != PixelFormat::bgra) return {};
    return {buffer.plane(0).data(), buffer.width(), buffer.height(), buffer.bytesPerRow(0)};
}

// Both buffers must exist with the same size, and the output must be BGRA. Every false return
// comes before the first write to the output.
bool convertToBGRA(const PixelBuffer& in, PixelBuffer& out) {
    if (!in || !out || out.format() != PixelFormat::bgra || in.width() != out.width() || in.height() != out.height())
        return false;
    const int w = in.width(), h = in.height();
    std::uint8_t* dst = out.plane(0).data();
    const std::size_t dstStride = out.bytesPerRow(0);
    if (in.format() == PixelFormat::bgra) {
        const std::uint8_t* src = in.plane(0).data();
        // Copied row by row, since the two buffers may have different strides.
        for (int y = 0; y < h; ++y)
            std::copy_n(src + y * in.bytesPerRow(0), static_cast<std::size_t>(w) * 4, dst + y * dstStride);
        return true;
    }
    if (in.format() != PixelFormat::nv12Video && in.format() != PixelFormat::nv12Full) return false;
    const bool video = in.format() == PixelFormat::nv12Video;
    // Video range keeps luma in 16..235 and chroma in 16..240; the scales stretch both to the full
    // range, so luma 235 becomes (235 - 16) * 255 / 219 = 255.
    const float yBias = video ? 16.0f : 0.0f, yScale = video ? 255.0f / 219.0f : 1.0f;
    const float cScale = video ? 255.0f / 224.0f : 1.0f;
    // BT.709 in 16.16 fixed point, one table per term.
    struct Tables {
        int y[256], rCr[256], gCb[256], gCr[256], bCb[256];
    } t;
    for (int i = 0; i < 256; ++i) {
        const float c = (i - 128.0f) * cScale * 65536.0f;
        // The rounding half sits in the luma table alone, because each channel adds luma exactly
        // once.
        t.y[i] = static_cast<int>(std::lround((i - yBias) * yScale * 65536.0f)) + 32768;  // + a half for rounding
        t.rCr[i] = static_cast<int>(std::lround(1.5748f * c));
        t.gCb[i] = static_cast<int>(std::lround(-0.1873f * c));
        t.gCr[i] = static_cast<int>(std::lround(-0.4681f * c));
        t.bCb[i] = static_cast<int>(std::lround(1.8556f * c));
    }
    // The sums can fall below 0 or pass 255 in fixed point, so the limits are tested before the
    // shift cuts the value to a byte.
    auto clampByte = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > (255 << 16) ? 255 : v >> 16)); };
    const std::uint8_t* luma = in.plane(0).data();
    const std::uint8_t* chroma = in.plane(1).data();
    const std::size_t lumaStride = in.bytesPerRow(0), chromaStride = in.bytesPerRow(1);
    parallelRows(h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const std::uint8_t* yRow = luma + y * lumaStride;
            // Chroma has half the rows and half the columns, with Cb and Cr interleaved. Pixels 4
            // and 5 both read bytes 4 and 5 of the row, and two picture rows share it.
            const std::uint8_t* cRow = chroma + (y / 2) * chromaStride;
            std::uint8_t* o = dst + y * dstStride;
            for (int x = 0; x < w; ++x) {
                const int Y = t.y[yRow[x]];
                const int cb = cRow[x & ~1], cr = cRow[(x & ~1) + 1];
                o[4 * x + 0] = clampByte(Y + t.bCb[cb]);
                o[4 * x + 1] = clampByte(Y + t.gCb[cb] + t.gCr[cr]);
                o[4 * x + 2] = clampByte(Y + t.rCr[cr]);
                o[4 * x + 3] = 255;
            }
        }
    });
    return true;
}

// Trilinear lookup in a cube of n * n * n entries of four floats, with red varying fastest and
// blue slowest. The dimension must be at least 2, so that each cell has two ends.
void applyCube(BGRAView picture, const ColourCube& cube) {
    const int n = cube.dimension;
    const float scale = static_cast<float>(n - 1) / 255.0f;
    const float* table = cube.data.data();
    parallelRows(picture.height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            std::uint8_t* p = picture.row(y);
            for (int x = 0; x < picture.width; ++x, p += 4) {
                const float fr = p[2] * scale, fg = p[1] * scale, fb = p[0] * scale;
                // Held to n - 2 so that the upper corner stays inside the table. With 33 steps,
                // byte 255 lands on 32, which becomes cell 31 with a fraction of 1.
                const int r0 = std::min(static_cast<int>(fr), n - 2), g0 = std::min(static_cast<int>(fg), n - 2),
                          b0 = std::min(static_cast<int>(fb), n - 2);
                const float tr = fr - r0, tg = fg - g0, tb = fb - b0;
                float out[4] = {0, 0, 0, 0};
                for (int corner = 0; corner < 8; ++corner) {
                    const int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
                    // The eight weights add up to 1, so a cube of equal entries returns that
                    // entry.
                    const float weight = (dr ? tr : 1 - tr) * (dg ? tg : 1 - tg) * (db ? tb : 1 - tb);
                    const float* e = table + 4 * ((static_cast<std::size_t>(b0 + db) * n + (g0 + dg)) * n + (r0 + dr));
                    for (int c = 0; c < 4; ++c) out[c] += weight * e[c];
                }
                // The cube's colour is already premultiplied by its alpha; the pixel's own
                // alpha scales both.
                const float own = p[3];
                p[2] = toByte(std::clamp(out[0], 0.0f, 1.0f) * own);
                p[1] = toByte(std::clamp(out[1], 0.0f, 1.0f) * own);
                p[0] = toByte(std::clamp(out[2], 0.0f, 1.0f) * own);
                p[3] = toByte(std::clamp(out[3], 0.0f, 1.0f) * own);
            }
        }
    });
}

std::array<double, 2> planckianXY(double kelvin) {
    // The polynomials below hold for this range only, so temperatures outside it are treated as
    // its nearest end.
    const double t = std::clamp(kelvin, 1667.0, 25000.0);
    const double t1 = 1e3 / t, t2 = t1 * t1, t3 = t2 * t1;
    // Separate cubic fits for x below and above 4000 K, and for y in three ranges. 6500 K gives
    // about 0.313, 0.324.
    const double x = t <= 4000 ? -0.2661239 * t3 - 0.2343589 * t2 + 0.8776956 * t1 + 0.179910
                               : -3.0258469 * t3 + 2.1070379 * t2 + 0.2226347 * t1 + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    double y;
    if (t <= 2222) y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    else if (t <= 4000) y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    return {x, y};
}

void applyColour(BGRAView picture, double brightness, double contrast, double saturation, double targetKelvin) {
    // Before clamping every output channel is linear in the input: k s c + k (1 - s) luma +
    // k (brightness - 0.5) + 0.5, so per-input tables in 16.16 fixed point do it exactly.
    const double k = contrast, s = saturation;
    constexpr double one = 65536.0;
    std::array<int, 256> own {}, lumaR {}, lumaG {}, lumaB {};
    for (int i = 0; i < 256; ++i) {
        // own carries the channel itself and the luma tables carry the grey it is mixed with. At
        // saturation 1 the luma tables are all zero; at 0 own is zero and the channels come out
        // equal.
        own[i] = static_cast<int>(std::lround(k * s * i * one));
        lumaR[i] = static_cast<int>(std::lround(k * (1 - s) * 0.2126 * i * one));
        lumaG[i] = static_cast<int>(std::lround(k * (1 - s) * 0.7152 * i * one));
        lumaB[i] = static_cast<int>(std::lround(k * (1 - s) * 0.0722 * i * one));
    }
    // The constant part, with a half added for rounding. For a grey of 200 at contrast 1.5,
    // saturation 1 and brightness 0, own gives 300 and the offset -63.75, so the result is 236.
    const int offset = static_cast<int>(std::lround((k * (brightness - 0.5) + 0.5) * 255.0 * one)) + 32768;
    // At 6500 K the matrix would change nothing, so the pass through linear light is skipped.
    const bool shift = std::abs(targetKelvin - 6500.0) > 1e-6;
    // The target's white is turned into that of 6500 K, so a target below 6500 makes the picture
    // cooler and one above makes it warmer.
    const Matrix white = shift ? bradford(targetKelvin, 6500.0) : Matrix {};
    const auto& decode = decodeTable();
    auto clampByte = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > (255 << 16) ? 255 : v >> 16)); };
    parallelRows(picture.height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            std::uint8_t* p = picture.row(y);
            for (int x = 0; x < picture.width; ++x, p += 4) {
                const int luma = lumaR[p[2]] + lumaG[p[1]] + lumaB[p[0]] + offset;
                // All three results are worked out before any byte is written, as luma and the
                // matrix need the original channels together.
                const std::uint8_t r = clampByte(own[p[2]] + luma), g = clampByte(own[p[1]] + luma), b = clampByte(own[p[0]] + luma);
                if (!shift) {
                    p[2] = r;
                    p[1] = g;
                    p[0] = b;
                    continue;
                }
                // The matrix holds for linear light only, hence the decoding here and the encoding
                // after it, which also clamps results outside 0..1.
                const double lin[3] = {decode[r], decode[g], decode[b]};
                p[2] = encode(static_cast<float>(white[0][0] * lin[0] + white[0][1] * lin[1] + white[0][2] * lin[2]));
                p[1] = encode(static_cast<float>(white[1][0] * lin[0] + white[1][1] * lin[1] + white[1][2] * lin[2]));
                p[0] = encode(static_cast<float>(white[2][0] * lin[0] + white[2][1] * lin[1] + white[2][2] * lin[2]));
            }
        }
    });
}

void applyLight(BGRAView picture, double exposure, double redGain, double greenGain, double blueGain) {
    // Exposure counts in stops, each doubling the linear light; values within 0.01 of zero count
    // as none.
    const double ev = std::abs(exposure) > 0.01 ? std::exp2(exposure) : 1.0;
    std::array<std::array<std::uint8_t, 256>, 3> table {};  // B, G, R
    const double gains[3] = {blueGain * ev, greenGain * ev, redGain * ev};
    // Gain acts on linear light, not on the stored byte: one stop down turns 188 into 137, not 94.
    // Gains are in the byte order of the pixel, so c serves as both table and channel index. Alpha
    // is left alone.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) table[c][i] = encode(static_cast<float>(decodeTable()[i] * gains[c]));
    parallelRows(picture.height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            std::uint8_t* p = picture.row(y);
            for (int x = 0; x < picture.width; ++x, p += 4)
                for (int c = 0; c < 3; ++c) p[c] = table[c][p[c]];
        }
    });
}

std::array<double, 3> average(BGRAView picture, int x, int y, int width, int height) {
    // The rectangle is cut to the picture, and one wholly outside returns zeros before the
    // division by count. The result is red, green, blue in 0..1, averaged over the stored sRGB
    // values without decoding.
    const int x0 = std::clamp(x, 0, picture.width), y0 = std::clamp(y, 0, picture.height);
    const int x1 = std::clamp(x + width, 0, picture.width), y1 = std::clamp(y + height, 0, picture.height);
    if (x1 <= x0 || y1 <= y0) return {0, 0, 0};
    double sum[3] = {0, 0, 0};
    // Every second pixel in each direction is plenty for a light estimate.
    std::size_t count = 0;
    for (int row = y0; row < y1; row += 2) {
        const std::uint8_t* p = picture.row(row);
        for (int col = x0; col < x1; col += 2) {
            sum[0] += p[4 * col + 2];
            sum[1] += p[4 * col + 1];
            sum[2] += p[4 * col + 0];
            ++count;
        }
    }
    return {sum[0] / count / 255.0, sum[1] / count / 255.0, sum[2] / count / 255.0};
}

SmallPicture blurredSmall(BGRAView picture, double factor, double sigma) {
    SmallPicture small;
    // Only two reductions exist: a factor up to 0.25 averages blocks of 4 x 4, anything above it 2
    // x 2.
    const int block = factor <= 0.25 ? 4 : 2;
    // Rounded down, so a few columns or rows at the right and bottom may not be read: 1922 wide
    // gives 480 blocks that cover 1920. The minimum of 1 keeps tiny pictures from ending up empty.
    small.width = std::max(1, picture.width / block);
    small.height = std::max(1, picture.height / block);
    small.bgra.resize(static_cast<std::size_t>(small.width) * small.height * 4);
    parallelRows(small.height, [&](int begin, int end) {
        for (int sy = begin; sy < end; ++sy)
            for (int sx = 0; sx < small.width; ++sx) {
                int sum[4] = {0, 0, 0, 0}, count = 0;
                // The limits matter for a picture smaller than one block, where count is then
                // lower than the full block.
                for (int dy = 0; dy < block && sy * block + dy < picture.height; ++dy) {
                    const std::uint8_t* p = picture.row(sy * block + dy);
                    for (int dx = 0; dx < block && sx * block + dx < picture.width; ++dx, ++count)
                        for (int c = 0; c < 4; ++c) sum[c] += p[4 * (sx * block + dx) + c];
                }
                std::uint8_t* o = small.bgra.data() + 4 * (static_cast<std::size_t>(sy) * small.width + sx);
                for (int c = 0; c < 4; ++c) o[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / std::max(1, count));
            }
    });
    // Sigma is given in pixels of the full picture and is divided by the block to fit the small
    // one: 12 with blocks of 4 becomes 3 and a side of 7.
    const int side = boxSideFor(sigma / block);
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(small.bgra.data(), small.width, small.height, 4, side, true);
        boxPass(small.bgra.data(), small.width, small.height, 4, side, false);
    }
    return small;
}

void blendOverBackground(BGRAView picture, const SmallPicture& background, const Plane& mask) {
    // The sampling positions of every column are the same on every row: work them out once.
    auto columns = [&](int width) {
        std::vector<Bilinear> out(static_cast<std::size_t>(picture.width));
        const double scale = static_cast<double>(width) / picture.width;
        // The halves line up pixel centres rather than corners. For a picture 8 wide and a mask 2
        // wide, column 0 falls at -0.375 and is clamped to 0, and column 4 falls at 0.625. Without
        // them the mask would sit shifted against the picture.
        for (int x = 0; x < picture.width; ++x) out[x] = sampleAt((x + 0.5) * scale - 0.5, 0, width, 1);
        return out;
    };
    const auto maskColumns = columns(mask.width), backgroundColumns = columns(background.width);
    const double by = static_cast<double>(background.height) / picture.height;
    const double my = static_cast<double>(mask.height) / picture.height;
    parallelRows(picture.height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            // The row position is fixed for the whole line, so the two source rows are found once
            // here and only blended per pixel.
            const Bilinear mRow = sampleAt(0, (y + 0.5) * my - 0.5, 1, mask.height);
            const Bilinear bRow = sampleAt(0, (y + 0.5) * by - 0.5, 1, background.height);
            const std::uint8_t* mTop = mask.bytes.data() + static_cast<std::size_t>(mRow.y0) * mask.width;
            const std::uint8_t* mBottom = mask.bytes.data() + static_cast<std::size_t>(mRow.y1) * mask.width;
            const std::uint8_t* bTop = background.bgra.data() + static_cast<std::size_t>(bRow.y0) * background.width * 4;
            const std::uint8_t* bBottom = background.bgra.data() + static_cast<std::size_t>(bRow.y1) * background.width * 4;
            std::uint8_t* p = picture.row(y);
            for (int x = 0; x < picture.width; ++x, p += 4) {
                const Bilinear& mc = maskColumns[x];
                const float mt = mTop[mc.x0] + (mTop[mc.x1] - mTop[mc.x0]) * mc.fx;
                const float mb = mBottom[mc.x0] + (mBottom[mc.x1] - mBottom[mc.x0]) * mc.fx;
                const float m = (mt + (mb - mt) * mRow.fy) / 255.0f;
                // Where the mask is practically full the picture stays as it is, which saves the
                // background lookup.
                if (m >= 0.999f) continue;
                const Bilinear& bc = backgroundColumns[x];
                for (int c = 0; c < 3; ++c) {
                    const float top = bTop[4 * bc.x0 + c] + (bTop[4 * bc.x1 + c] - bTop[4 * bc.x0 + c]) * bc.fx;
                    const float bottom = bBottom[4 * bc.x0 + c] + (bBottom[4 * bc.x1 + c] - bBottom[4 * bc.x0 + c]) * bc.fx;
                    const float bg = top + (bottom - top) * bRow.fy;
                    // The mask is the share of the picture: 200 over a background of 100 at 0.25
                    // gives 50 + 75 = 125. Alpha is not changed.
                    p[c] = toByte(p[c] * m + bg * (1 - m));
                }
            }
        }
    });
}

void maskAlpha(BGRAView picture, const Plane& mask) {
    const double mx = static_cast<double>(mask.width) / picture.width;
    const double my = static_cast<double>(mask.height) / picture.height;
    parallelRows(picture.height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            std::uint8_t* p = picture.row(y);
            for (int x = 0; x < picture.width; ++x, p += 4) {
                const float m = planeAt(mask, sampleAt((x + 0.5) * mx - 0.5, (y + 0.5) * my - 0.5, mask.width, mask.height));
                // The mask multiplies the alpha the pixel already has, and the colour is then
                // scaled by the result, giving premultiplied output. An opaque pixel with colour
                // 200 under a mask of 51 ends with alpha 51 and colour 40.
                const float alpha = p[3] * m / 255.0f;
                for (int c = 0; c < 3; ++c) p[c] = toByte(p[c] * alpha / 255.0f);
                p[3] = toByte(alpha);
            }
        }
    });
}

void boxBlur(Plane& plane, int side) {
    // An even side would have no centre sample, so it is widened by one.
    if (side % 2 == 0) ++side;
    boxPass(plane.bytes.data(), plane.width, plane.height, 1, side, true);
    boxPass(plane.bytes.data(), plane.width, plane.height, 1, side, false);
}

// Repeated box blurs come close to a Gaussian, at a cost that does not depend on sigma.
void gaussianBlur(Plane& plane, double sigma) {
    const int side = boxSideFor(sigma);
    for (int pass = 0; pass < 3; ++pass) boxBlur(plane, side);
}

// Samples the source rectangle at cx, cy of size cw x ch into the whole of dst, which also decides
// the scale. The rectangle may have fractions, and parts outside the source repeat its edge. The
// two views must not overlap, as dst is written while src is still being read.
void cropScale(BGRAView src, double cx, double cy, double cw, double ch, BGRAView dst) {
    const double sx = cw / dst.width, sy = ch / dst.height;
    parallelRows(dst.height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            std::uint8_t* o = dst.row(y);
            for (int x = 0; x < dst.width; ++x, o += 4) {
                // Pixel centres again: a crop 100 wide from 50 into 200 columns has a step of 0.5,
                // so column 0 samples at 49.75. Just the four nearest pixels are mixed, whatever
                // the reduction.
                const Bilinear b = sampleAt(cx + (x + 0.5) * sx - 0.5, cy + (y + 0.5) * sy - 0.5, src.width, src.height);
                const std::uint8_t* p00 = src.row(b.y0) + 4 * b.x0;
                const std::uint8_t* p10 = src.row(b.y0) + 4 * b.x1;
                const std::uint8_t* p01 = src.row(b.y1) + 4 * b.x0;
                const std::uint8_t* p11 = src.row(b.y1) + 4 * b.x1;
                for (int c = 0; c < 4; ++c) {
                    const float top = p00[c] + (p10[c] - p00[c]) * b.fx;
                    const float bottom = p01[c] + (p11[c] - p01[c]) * b.fx;
                    o[c] = toByte(top + (bottom - top) * b.fy);
                }
            }
        }
    });
}

} // namespace korvessa::LookKernels
