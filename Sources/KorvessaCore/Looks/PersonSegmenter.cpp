/*
 * Turns a camera picture into a plane marking the person by running a TensorFlow Lite network on
 * the CPU. Loading parses the FlatBuffer once, copies weights into float tensors, allocates the
 * intermediate tensors and checks operators against the shapes the kernels index by; malformed
 * input is thrown as BadModel and becomes an Error at the public boundary. For each picture, mask
 * scales the pixels to the network's input, run executes the stored operations in file order, and
 * the output floats become bytes. Intermediate results live in the model itself, so one instance
 * must not run on two threads at once.
 */
#include "KorvessaCore/Looks/PersonSegmenter.hpp"

#include "Platform/Paths.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace korvessa {
namespace {

// ---- A bounds-checked reader of the flat buffer ------------------------------------------------

struct BadModel {
    // The text travels unchanged into the Error that fromBytes returns, so it should make sense to
    // whoever loads the model.
    std::string what;
};

// Borrows the file's bytes and owns nothing. The tables it hands out keep a pointer back to it, so
// both this object and the bytes must outlive them.
class Flat {
public:
    explicit Flat(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Copies a value out of the file, whose fields need not be aligned for T; that is why it uses
    // memcpy and not a cast pointer. The bytes are taken in the machine's own order, which fits
    // FlatBuffers' little-endian layout on little-endian machines.
    template <class T> T read(std::size_t at) const {
        // The position is compared with the size first, so that the subtraction cannot wrap.
        // Writing it as at + sizeof(T) > size could overflow for a huge offset and let it through.
        if (at > bytes_.size() || bytes_.size() - at < sizeof(T)) throw BadModel {"offset outside the file"};
        T value;
        std::memcpy(&value, bytes_.data() + at, sizeof(T));
        return value;
    }
    // The table an unsigned offset at `at` points to.
    std::size_t deref(std::size_t at) const { return at + read<std::uint32_t>(at); }

    // One FlatBuffer table: its position and that of its vtable, which lists where each field
    // lies. Fields are looked up by number, so callers must use the schema's field order.
    struct Table {
        const Flat* flat;
        std::size_t at;
        std::size_t vtable;
        std::uint16_t vsize;
        // The position of field i, or 0 when absent.
        std::size_t field(int i) const {
            // The vtable opens with two 16-bit sizes, so the slot of field 0 is at byte 4 and that
            // of field 3 at byte 10. A vtable too short to hold the slot means that the writer did
            // not know or did not set the field.
            const std::size_t slot = 4 + 2 * static_cast<std::size_t>(i);
            if (slot + 2 > vsize) return 0;
            const auto offset = flat->read<std::uint16_t>(vtable + slot);
            return offset ? at + offset : 0;
        }
        // An absent field is normal, since FlatBuffers writers leave out values equal to the
        // default. The fallback therefore has to be the value the model means by omission.
        template <class T> T scalar(int i, T fallback) const {
            const std::size_t f = field(i);
            return f ? flat->read<T>(f) : fallback;
        }
        // None when the field is absent; a field that is present but points to a broken table
        // throws.
        std::optional<Table> table(int i) const {
            const std::size_t f = field(i);
            if (!f) return std::nullopt;
            return flat->table(flat->deref(f));
        }
        // A vector: its first element's position and its length.
        std::pair<std::size_t, std::uint32_t> vector(int i, std::size_t elementSize) const {
            // An absent vector comes back as length 0, just like an empty one, so callers must
            // look at the count before using the position.
            const std::size_t f = field(i);
            if (!f) return {0, 0};
            const std::size_t start = flat->deref(f);
            const auto count = flat->read<std::uint32_t>(start);
            // Reading the count has proved that start + 4 lies within the file, so the subtraction
            // cannot wrap. Dividing the remaining bytes avoids overflow in count * elementSize:
            // with 100 bytes and start 40, 56 remain and at most 14 four-byte elements pass. The
            // check comes before callers allocate by count.
            if (count > (flat->size() - start - 4) / std::max<std::size_t>(elementSize, 1))
                throw BadModel {"vector longer than the file"};
            return {start + 4, count};
        }
        std::vector<std::int32_t> ints(int i) const {
            auto [start, count] = vector(i, 4);
            std::vector<std::int32_t> out(count);
            for (std::uint32_t k = 0; k < count; ++k) out[k] = flat->read<std::int32_t>(start + 4 * k);
            return out;
        }
        std::string text(int i) const {
            auto [start, count] = vector(i, 1);
            return count ? std::string(reinterpret_cast<const char*>(flat->data() + start), count) : std::string();
        }
        // A view into the file, not a copy; it is valid only as long as the file's bytes are.
        std::span<const std::uint8_t> bytes(int i) const {
            auto [start, count] = vector(i, 1);
            return count ? flat->bytes_.subspan(start, count) : std::span<const std::uint8_t>();
        }
        std::vector<Table> tables(int i) const {
            auto [start, count] = vector(i, 4);
            std::vector<Table> out;
            out.reserve(count);
            // Each element holds an offset relative to its own position, not to the start of the
            // vector, so it is resolved from where it is stored.
            for (std::uint32_t k = 0; k < count; ++k) out.push_back(flat->table(flat->deref(start + 4 * k)));
            return out;
        }
    };

    Table table(std::size_t at) const {
        // The table stores a signed distance that is subtracted to find its vtable: at 100, a
        // distance of 20 gives 80 and -20 gives 120. A result outside the file wraps or overshoots
        // and is caught by the next read.
        const std::size_t vtable = at - static_cast<std::size_t>(static_cast<std::int64_t>(read<std::int32_t>(at)));
        const auto vsize = read<std::uint16_t>(vtable);
        // Four bytes is the least a vtable can have, its own two sizes. Checking its whole extent
        // here means that a slot inside vsize is inside the file too.
        if (vsize < 4 || vtable + vsize > bytes_.size()) throw BadModel {"bad table"};
        return {this, at, vtable, vsize};
    }
    std::size_t size() const { return bytes_.size(); }
    const std::uint8_t* data() const { return bytes_.data(); }

private:
    std::span<const std::uint8_t> bytes_;
};

// Widens an IEEE half to a float by rebuilding the bits: the sign moves to bit 31, the exponent
// changes bias from 15 to 127 and the mantissa gains 13 low bits. For example 0x3C00 has exponent
// 15, which becomes 127 with mantissa 0, so the result is 1.0. The conversion is exact.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) bits = sign;
        else {
            // A subnormal half is an ordinary float, so its mantissa is shifted up until the
            // implicit leading bit appears, lowering the exponent at each step. For 0x0001 that
            // takes ten shifts, from 113 to 103, giving 2^-24. The zero case is handled before, as
            // the loop would never end on it.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400u)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else if (exponent == 31) {
        // Infinity and NaN keep an all-ones exponent; adding the bias difference would turn them
        // into finite numbers.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}

// ---- The model ---------------------------------------------------------------------------------

enum Op : int {
    // The values below 1000 are TensorFlow Lite's own operator codes as stored in the file, so
    // they must not be renumbered.
    opAdd = 0,
    opAveragePool = 1,
    opConv = 3,
    opDepthwise = 4,
    opDequantize = 6,
    opLogistic = 14,
    opMul = 18,
    opRelu = 19,
    opResizeBilinear = 23,
    opCustom = 32,
    opHardSwish = 117,
    // Not a file code: parse assigns it after recognising the custom operator by its name.
    opTransposeBias = 1000,  // the custom transposed convolution with bias
};

enum Activation : int { actNone = 0, actRelu = 1, actReluN1To1 = 2, actRelu6 = 3 };

// A network value or weight. Floats, including widened halves, are in data and 32-bit integers in
// ints, so a constant integer tensor has an empty data. Variable tensors are allocated at load and
// overwritten on each run.
struct Tensor {
    std::vector<int> shape;  // NHWC for 4-D
    int type = 0;            // 0 float32, 1 float16, 2 int32
    std::vector<float> data;
    std::vector<std::int32_t> ints;
    // True when the values come from the file, directly or through a dequantize step, and so are
    // known at load time.
    bool constant = false;
    // A tensor without dimensions counts as one element, a scalar.
    std::size_t count() const {
        std::size_t n = 1;
        for (int d : shape) n *= static_cast<std::size_t>(d);
        return n;
    }
    // Missing trailing dimensions read as 1, so the kernels need no separate handling for low
    // ranks.
    int dim(int i) const { return i < static_cast<int>(shape.size()) ? shape[i] : 1; }
};

// One step of the network. Inputs and outputs are indices into the model's tensors, and an input
// of -1 stands for an optional one left out. Which of the options matter depends on op.
struct Operation {
    int op = 0;
    std::vector<int> inputs, outputs;
    int padding = 0;  // 0 same, 1 valid
    int strideW = 1, strideH = 1, dilationW = 1, dilationH = 1;
    int filterW = 1, filterH = 1, depthMultiplier = 1;
    int activation = actNone;
    bool alignCorners = false, halfPixel = false;
};

float activate(float v, int activation) {
    switch (activation) {
    case actRelu: return std::max(v, 0.0f);
    case actReluN1To1: return std::clamp(v, -1.0f, 1.0f);
    case actRelu6: return std::clamp(v, 0.0f, 6.0f);
    default: return v;
    }
}

// Padding in front of the first row or column under the SAME rule. With input 256, output 128,
// stride 2 and kernel 3 the total is 254 + 2 + 1 - 256 = 1, and 1 / 2 gives 0 in front: an odd
// pixel goes to the far side. Splitting it the other way would shift every feature map by a pixel.
int samePadBefore(int in, int out, int stride, int kernel, int dilation) {
    const int total = std::max((out - 1) * stride + (kernel - 1) * dilation + 1 - in, 0);
    return total / 2;
}

} // namespace

// The parsed network together with its working memory. The order of ops is the order of execution,
// and tensors are addressed by their index in the file, so neither list may be reordered.
struct PersonSegmenter::Model {
    std::vector<Tensor> tensors;
    std::vector<Operation> ops;
    int input = -1, output = -1;

    Tensor& t(int index) { return tensors.at(static_cast<std::size_t>(index)); }

    // Plain convolution. Each output row is written by one thread only, while input, weights and
    // bias are just read, so the rows need no locking.
    void conv(const Operation& o) {
        Tensor &in = t(o.inputs[0]), &w = t(o.inputs[1]), &out = t(o.outputs[0]);
        const Tensor* bias = o.inputs.size() > 2 && o.inputs[2] >= 0 ? &t(o.inputs[2]) : nullptr;
        const int H = in.dim(1), W = in.dim(2), C = in.dim(3);
        const int OH = out.dim(1), OW = out.dim(2), OC = out.dim(3), KH = w.dim(1), KW = w.dim(2);
        const int padT = o.padding == 0 ? samePadBefore(H, OH, o.strideH, KH, o.dilationH) : 0;
        const int padL = o.padding == 0 ? samePadBefore(W, OW, o.strideW, KW, o.dilationW) : 0;
        LookKernels::parallelRows(OH, [&](int begin, int end) {
            for (int oy = begin; oy < end; ++oy)
                for (int ox = 0; ox < OW; ++ox) {
                    float* dst = out.data.data() + (static_cast<std::size_t>(oy) * OW + ox) * OC;
                    for (int oc = 0; oc < OC; ++oc) dst[oc] = bias ? bias->data[oc] : 0.0f;
                    for (int ky = 0; ky < KH; ++ky) {
                        const int iy = oy * o.strideH - padT + ky * o.dilationH;
                        // Samples that fall outside the picture are skipped, which equals padding
                        // with zeros.
                        if (iy < 0 || iy >= H) continue;
                        for (int kx = 0; kx < KW; ++kx) {
                            const int ix = ox * o.strideW - padL + kx * o.dilationW;
                            if (ix < 0 || ix >= W) continue;
                            const float* src = in.data.data() + (static_cast<std::size_t>(iy) * W + ix) * C;
                            for (int oc = 0; oc < OC; ++oc) {
                                // Weights are laid out [output, kernel row, kernel column, input],
                                // so the inputs of one kernel position are adjacent. With a 3x3
                                // kernel and 16 input channels, output 2 at ky 1, kx 0 starts at
                                // ((2 * 3 + 1) * 3 + 0) * 16 = 336.
                                const float* k = w.data.data() + ((static_cast<std::size_t>(oc) * KH + ky) * KW + kx) * C;
                                float sum = 0;
                                for (int c = 0; c < C; ++c) sum += src[c] * k[c];
                                dst[oc] += sum;
                            }
                        }
                    }
                    // Applied after the whole kernel has been summed; clamping partial sums would
                    // give a different result.
                    for (int oc = 0; oc < OC; ++oc) dst[oc] = activate(dst[oc], o.activation);
                }
        });
    }

    void depthwise(const Operation& o) {
        Tensor &in = t(o.inputs[0]), &w = t(o.inputs[1]), &out = t(o.outputs[0]);
        const Tensor* bias = o.inputs.size() > 2 && o.inputs[2] >= 0 ? &t(o.inputs[2]) : nullptr;
        const int H = in.dim(1), W = in.dim(2), C = in.dim(3);
        const int OH = out.dim(1), OW = out.dim(2), OC = out.dim(3), KH = w.dim(1), KW = w.dim(2);
        // Guards the division below against a multiplier of 0. The check at load uses the same
        // lower bound, so both agree on the number of output channels.
        const int m = std::max(1, o.depthMultiplier);
        const int padT = o.padding == 0 ? samePadBefore(H, OH, o.strideH, KH, o.dilationH) : 0;
        const int padL = o.padding == 0 ? samePadBefore(W, OW, o.strideW, KW, o.dilationW) : 0;
        LookKernels::parallelRows(OH, [&](int begin, int end) {
            for (int oy = begin; oy < end; ++oy)
                for (int ox = 0; ox < OW; ++ox) {
                    float* dst = out.data.data() + (static_cast<std::size_t>(oy) * OW + ox) * OC;
                    for (int oc = 0; oc < OC; ++oc) dst[oc] = bias ? bias->data[oc] : 0.0f;
                    for (int ky = 0; ky < KH; ++ky) {
                        const int iy = oy * o.strideH - padT + ky * o.dilationH;
                        if (iy < 0 || iy >= H) continue;
                        for (int kx = 0; kx < KW; ++kx) {
                            const int ix = ox * o.strideW - padL + kx * o.dilationW;
                            if (ix < 0 || ix >= W) continue;
                            const float* src = in.data.data() + (static_cast<std::size_t>(iy) * W + ix) * C;
                            const float* k = w.data.data() + (static_cast<std::size_t>(ky) * KW + kx) * OC;
                            // Each input channel feeds m neighbouring outputs, without mixing
                            // between channels. With m = 2, output 5 reads input 2. The weights
                            // here hold the output channels last, unlike those of the plain
                            // convolution.
                            for (int oc = 0; oc < OC; ++oc) dst[oc] += src[oc / m] * k[oc];
                        }
                    }
                    for (int oc = 0; oc < OC; ++oc) dst[oc] = activate(dst[oc], o.activation);
                }
        });
    }

    void averagePool(const Operation& o) {
        Tensor &in = t(o.inputs[0]), &out = t(o.outputs[0]);
        const int H = in.dim(1), W = in.dim(2), C = in.dim(3), OH = out.dim(1), OW = out.dim(2);
        const int padT = o.padding == 0 ? samePadBefore(H, OH, o.strideH, o.filterH, 1) : 0;
        const int padL = o.padding == 0 ? samePadBefore(W, OW, o.strideW, o.filterW, 1) : 0;
        for (int oy = 0; oy < OH; ++oy)
            for (int ox = 0; ox < OW; ++ox)
                for (int c = 0; c < C; ++c) {
                    double sum = 0;
                    // Counts only the samples inside the picture, so padding does not darken the
                    // edges: a 3x3 window centred on a corner pixel divides by 4, not by 9.
                    int count = 0;
                    for (int ky = 0; ky < o.filterH; ++ky)
                        for (int kx = 0; kx < o.filterW; ++kx) {
                            const int iy = oy * o.strideH - padT + ky, ix = ox * o.strideW - padL + kx;
                            if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
                            sum += in.data[(static_cast<std::size_t>(iy) * W + ix) * C + c];
                            ++count;
                        }
                    out.data[(static_cast<std::size_t>(oy) * OW + ox) * C + c] =
                        activate(count ? static_cast<float>(sum / count) : 0.0f, o.activation);
                }
    }

    // Element-wise with broadcasting over NHWC.
    void binary(const Operation& o, const std::function<float(float, float)>& fn) {
        Tensor &a = t(o.inputs[0]), &b = t(o.inputs[1]), &out = t(o.outputs[0]);
        const int H = out.dim(1), W = out.dim(2), C = out.dim(3);
        // A dimension of size 1 is read at index 0 whatever the output position, which repeats it.
        // For a 1x1xC operand, position (5, 7) and channel 2 map to element 2, so one gain per
        // channel scales the whole picture.
        auto index = [](const Tensor& x, int y, int col, int c) {
            const int xh = x.dim(1), xw = x.dim(2), xc = x.dim(3);
            return (static_cast<std::size_t>(xh == 1 ? 0 : y) * xw + (xw == 1 ? 0 : col)) * xc + (xc == 1 ? 0 : c);
        };
        LookKernels::parallelRows(H, [&](int begin, int end) {
            for (int y = begin; y < end; ++y)
                for (int x = 0; x < W; ++x)
                    for (int c = 0; c < C; ++c)
                        out.data[(static_cast<std::size_t>(y) * W + x) * C + c] =
                            activate(fn(a.data[index(a, y, x, c)], b.data[index(b, y, x, c)]), o.activation);
        });
    }

    // Works on the flat array with no regard to shape, which is enough because the load check
    // requires equal element counts.
    void unary(const Operation& o, float (*fn)(float)) {
        Tensor &in = t(o.inputs[0]), &out = t(o.outputs[0]);
        for (std::size_t i = 0; i < out.data.size(); ++i) out.data[i] = fn(in.data[i]);
    }

    void resize(const Operation& o) {
        Tensor &in = t(o.inputs[0]), &out = t(o.outputs[0]);
        const int H = in.dim(1), W = in.dim(2), C = in.dim(3), OH = out.dim(1), OW = out.dim(2);
        // With aligned corners the first and last samples of both sizes coincide: 4 to 7 gives a
        // step of 3 / 6 = 0.5. Otherwise the step is the plain size ratio, 4 / 7. The outSize > 1
        // test avoids dividing by zero for a single output sample.
        auto scale = [&](int inSize, int outSize) {
            return o.alignCorners && outSize > 1 ? (inSize - 1) / static_cast<float>(outSize - 1)
                                                 : inSize / static_cast<float>(outSize);
        };
        const float sy = scale(H, OH), sx = scale(W, OW);
        LookKernels::parallelRows(OH, [&](int begin, int end) {
            for (int oy = begin; oy < end; ++oy) {
                // Half-pixel mode maps centre to centre. Going from 2 rows to 4, row 0 gives -0.25
                // and is held at 0, row 1 gives 0.25 and row 3 gives 1.25.
                const float fy = o.halfPixel ? std::max(0.0f, (oy + 0.5f) * sy - 0.5f) : oy * sy;
                // Near the far edge both rows become the last one, so the interpolation returns
                // that row whatever the fraction is. In the example above, 1.25 gives y0 = y1 = 1.
                const int y0 = std::min(static_cast<int>(fy), H - 1), y1 = std::min(y0 + 1, H - 1);
                const float dy = fy - y0;
                for (int ox = 0; ox < OW; ++ox) {
                    const float fx = o.halfPixel ? std::max(0.0f, (ox + 0.5f) * sx - 0.5f) : ox * sx;
                    const int x0 = std::min(static_cast<int>(fx), W - 1), x1 = std::min(x0 + 1, W - 1);
                    const float dx = fx - x0;
                    for (int c = 0; c < C; ++c) {
                        auto at = [&](int y, int x) { return in.data[(static_cast<std::size_t>(y) * W + x) * C + c]; };
                        const float top = at(y0, x0) + (at(y0, x1) - at(y0, x0)) * dx;
                        const float bottom = at(y1, x0) + (at(y1, x1) - at(y1, x0)) * dx;
                        out.data[(static_cast<std::size_t>(oy) * OW + ox) * C + c] = top + (bottom - top) * dy;
                    }
                }
            }
        });
    }

    // Transposed convolution with bias; weights [O, KH, KW, I].
    void transposeBias(const Operation& o) {
        Tensor &in = t(o.inputs[0]), &w = t(o.inputs[1]), &bias = t(o.inputs[2]), &out = t(o.outputs[0]);
        const int H = in.dim(1), W = in.dim(2), C = in.dim(3);
        const int OH = out.dim(1), OW = out.dim(2), OC = out.dim(3), KH = w.dim(1), KW = w.dim(2);
        int padT = 0, padL = 0;
        // The padding is worked out with input and output swapped compared with a convolution, and
        // trims the enlarged picture. With 4 rows, stride 2, kernel 4 and 8 output rows, (3 * 2 +
        // 4 - 8) / 2 removes 1 row at the top.
        if (o.padding == 0) {
            padT = std::max((H - 1) * o.strideH + KH - OH, 0) / 2;
            padL = std::max((W - 1) * o.strideW + KW - OW, 0) / 2;
        }
        // Channels are last, so i % OC is the channel. The bias has to be laid down over the whole
        // output first, since several input pixels then add to the same output pixel; this also
        // clears the previous run.
        for (std::size_t i = 0; i < out.data.size(); ++i) out.data[i] = bias.data[i % OC];
        // Runs on the calling thread. Kernels larger than the stride make neighbouring input rows
        // write to the same output rows, so splitting this loop by rows would make threads race on
        // the sums.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const float* src = in.data.data() + (static_cast<std::size_t>(y) * W + x) * C;
                for (int ky = 0; ky < KH; ++ky) {
                    const int oy = y * o.strideH + ky - padT;
                    if (oy < 0 || oy >= OH) continue;
                    for (int kx = 0; kx < KW; ++kx) {
                        const int ox = x * o.strideW + kx - padL;
                        if (ox < 0 || ox >= OW) continue;
                        float* dst = out.data.data() + (static_cast<std::size_t>(oy) * OW + ox) * OC;
                        for (int oc = 0; oc < OC; ++oc) {
                            const float* k = w.data.data() + ((static_cast<std::size_t>(oc) * KH + ky) * KW + kx) * C;
                            float sum = 0;
                            for (int c = 0; c < C; ++c) sum += src[c] * k[c];
                            dst[oc] += sum;
                        }
                    }
                }
            }
    }

    // Executes the operations one after another, each reading what earlier ones left in the
    // tensors. The caller must have filled the input tensor first.
    void run() {
        for (const Operation& o : ops) {
            switch (o.op) {
            case opConv: conv(o); break;
            case opDepthwise: depthwise(o); break;
            case opAveragePool: averagePool(o); break;
            case opAdd: binary(o, [](float a, float b) { return a + b; }); break;
            case opMul: binary(o, [](float a, float b) { return a * b; }); break;
            case opRelu: unary(o, [](float v) { return std::max(v, 0.0f); }); break;
            case opLogistic: unary(o, [](float v) { return 1.0f / (1.0f + std::exp(-v)); }); break;
            // Zero up to -3, the value itself from 3 upwards and a smooth curve between: 1 gives 1
            // * 4 / 6, about 0.667.
            case opHardSwish: unary(o, [](float v) { return v * std::clamp(v + 3.0f, 0.0f, 6.0f) / 6.0f; }); break;
            case opResizeBilinear: resize(o); break;
            case opTransposeBias: transposeBias(o); break;
            default: break;
            }
        }
    }
};

namespace {

// Checks that an operation's tensors exist, are float and have the ranks and sizes it needs.
void check(PersonSegmenter::Model& model, const Operation& o) {
    // The kernels index by shape with no bounds tests of their own, so a new operator needs its
    // conditions added here as well as a case in run.
    auto valid = [&](int index) { return index >= 0 && index < static_cast<int>(model.tensors.size()); };
    for (int index : o.inputs)
        if (index != -1 && !valid(index)) throw BadModel {"operation input out of range"};
    for (int index : o.outputs)
        if (!valid(index)) throw BadModel {"operation output out of range"};
    if (o.outputs.empty() || o.inputs.empty()) throw BadModel {"operation without tensors"};
    // Comparing the stored floats with the element count also refuses integer tensors, whose data
    // is empty although their count is at least 1.
    auto need = [&](std::size_t inputs) {
        if (o.inputs.size() < inputs) throw BadModel {"operation lacks inputs"};
        for (std::size_t i = 0; i < inputs; ++i)
            if (o.inputs[i] < 0 || model.t(o.inputs[i]).data.size() != model.t(o.inputs[i]).count())
                throw BadModel {"operation input is not float data"};
    };
    const Tensor& out = model.t(o.outputs[0]);
    auto rank4 = [](const Tensor& x) {
        if (x.shape.size() != 4 || x.shape[0] != 1) throw BadModel {"expected one NHWC picture"};
    };
    switch (o.op) {
    case opConv:
    case opDepthwise:
    case opTransposeBias: {
        // The transposed convolution reads its bias unconditionally, so it needs three inputs; for
        // the other two the bias is optional.
        need(o.op == opTransposeBias ? 3 : 2);
        const Tensor &in = model.t(o.inputs[0]), &w = model.t(o.inputs[1]);
        rank4(in);
        rank4(out);
        if (w.shape.size() != 4) throw BadModel {"weights are not 4-D"};
        if (o.strideW < 1 || o.strideH < 1 || o.dilationW < 1 || o.dilationH < 1) throw BadModel {"bad stride"};
        if (o.op == opConv && (w.dim(0) != out.dim(3) || w.dim(3) != in.dim(3))) throw BadModel {"conv weights do not fit"};
        if (o.op == opDepthwise && (w.dim(3) != out.dim(3) || out.dim(3) != in.dim(3) * std::max(1, o.depthMultiplier)))
            throw BadModel {"depthwise weights do not fit"};
        if (o.op == opTransposeBias &&
            (w.dim(0) != out.dim(3) || w.dim(3) != in.dim(3) || model.t(o.inputs[2]).count() != static_cast<std::size_t>(out.dim(3))))
            throw BadModel {"transposed weights do not fit"};
        if (o.op != opTransposeBias && o.inputs.size() > 2 && o.inputs[2] >= 0 &&
            model.t(o.inputs[2]).count() != static_cast<std::size_t>(out.dim(3)))
            throw BadModel {"bias does not fit"};
        break;
    }
    case opAveragePool:
        need(1);
        rank4(model.t(o.inputs[0]));
        rank4(out);
        if (o.filterW < 1 || o.filterH < 1 || o.strideW < 1 || o.strideH < 1) throw BadModel {"bad pool"};
        if (out.dim(3) != model.t(o.inputs[0]).dim(3)) throw BadModel {"pool channels differ"};
        break;
    case opAdd:
    case opMul: {
        need(2);
        rank4(out);
        for (int i = 0; i < 2; ++i) {
            const Tensor& x = model.t(o.inputs[i]);
            rank4(x);
            // Each operand dimension must be 1 or equal to the output's, which is just what the
            // index function in binary can handle.
            for (int d = 1; d < 4; ++d)
                if (x.dim(d) != 1 && x.dim(d) != out.dim(d)) throw BadModel {"shapes do not broadcast"};
        }
        break;
    }
    case opRelu:
    case opLogistic:
    case opHardSwish:
        need(1);
        if (model.t(o.inputs[0]).count() != out.count()) throw BadModel {"element counts differ"};
        break;
    case opResizeBilinear:
        need(1);
        rank4(model.t(o.inputs[0]));
        rank4(out);
        if (out.dim(3) != model.t(o.inputs[0]).dim(3)) throw BadModel {"resize channels differ"};
        break;
    // Unknown operators fail the load instead of being skipped at run time, where they would leave
    // a tensor without its result.
    default: throw BadModel {"unsupported operator " + std::to_string(o.op)};
    }
}

// Builds the model in dependency order: operator codes and buffers first, then the tensors that
// refer to buffers, then the operations that refer to both codes and tensors. Everything kept is
// copied, so the bytes may go once this returns.
std::unique_ptr<PersonSegmenter::Model> parse(std::span<const std::uint8_t> bytes) {
    Flat flat(bytes);
    // The identifier sits after the four-byte root offset; the length test comes first so that the
    // comparison stays inside the data.
    if (bytes.size() < 8 || std::memcmp(bytes.data() + 4, "TFL3", 4) != 0) throw BadModel {"not a TFLite model"};
    const auto root = flat.table(flat.deref(0));
    std::vector<std::pair<int, std::string>> codes;
    for (const auto& code : root.tables(1)) {
        // The code is stored in an old 8-bit field and a newer 32-bit one. Older files fill only
        // the first, so the larger of the two is the real code: 117 and an absent field give 117.
        const int deprecated = code.scalar<std::int8_t>(0, 0);
        const int builtin = code.scalar<std::int32_t>(3, 0);
        codes.emplace_back(std::max(deprecated, builtin), code.text(1));
    }
    std::vector<std::span<const std::uint8_t>> buffers;
    for (const auto& buffer : root.tables(4)) buffers.push_back(buffer.bytes(0));
    const auto subgraphs = root.tables(2);
    if (subgraphs.size() != 1) throw BadModel {"expected one subgraph"};
    const auto& graph = subgraphs[0];

    auto model = std::make_unique<PersonSegmenter::Model>();
    std::size_t totalFloats = 0;
    for (const auto& tensor : graph.tables(0)) {
        Tensor t;
        for (int d : tensor.ints(0)) {
            if (d < 1 || d > 4096) throw BadModel {"tensor dimension out of range"};
            t.shape.push_back(d);
        }
        // Has to come before count(): with at most four dimensions of up to 4096 the product is at
        // most 2^48, which a 64-bit size holds.
        if (t.shape.size() > 4) throw BadModel {"tensor rank above 4"};
        t.type = tensor.scalar<std::int8_t>(1, 0);
        const auto buffer = tensor.scalar<std::uint32_t>(2, 0);
        // Index 0 is accepted even if the file has no buffers at all, and then means no data.
        if (buffer >= buffers.size() && buffer != 0) throw BadModel {"tensor buffer out of range"};
        const std::span<const std::uint8_t> data = buffer < buffers.size() ? buffers[buffer] : std::span<const std::uint8_t>();
        const std::size_t count = t.count();
        totalFloats += count;
        // The limit covers all tensors together and is tested before this one is allocated. 64u <<
        // 20 is 67,108,864 elements, or 256 MiB as floats, so a small file cannot demand huge
        // memory through its shapes.
        if (totalFloats > (64u << 20)) throw BadModel {"tensors too large"};
        // Stored bytes make the tensor a constant. The byte length must match type and shape
        // exactly, as the copies below rely on it.
        if (!data.empty()) {
            t.constant = true;
            if (t.type == 0 && data.size() == count * 4) {
                t.data.resize(count);
                std::memcpy(t.data.data(), data.data(), count * 4);
            } else if (t.type == 1 && data.size() == count * 2) {
                t.data.resize(count);
                // The buffer's place in the file is recovered from the pointers, so that each half
                // goes through the bounds-checked, alignment-free read.
                for (std::size_t i = 0; i < count; ++i) t.data[i] = halfToFloat(flat.read<std::uint16_t>(data.data() - bytes.data() + 2 * i));
            } else if (t.type == 2 && data.size() == count * 4) {
                t.ints.resize(count);
                std::memcpy(t.ints.data(), data.data(), count * 4);
            } else {
                throw BadModel {"constant tensor of an unexpected type or size"};
            }
        } else if (t.type == 0) {
            // Reserved once here, so the kernels can write straight into it on every picture
            // without allocating.
            t.data.assign(count, 0.0f);
        } else {
            throw BadModel {"variable tensor that is not float"};
        }
        model->tensors.push_back(std::move(t));
    }
    const auto inputs = graph.ints(1), outputs = graph.ints(2);
    if (inputs.size() != 1 || outputs.size() != 1) throw BadModel {"expected one input and one output"};
    model->input = inputs[0];
    model->output = outputs[0];
    auto valid = [&](int index) { return index >= 0 && index < static_cast<int>(model->tensors.size()); };
    if (!valid(model->input) || !valid(model->output)) throw BadModel {"input or output out of range"};

    for (const auto& op : graph.tables(3)) {
        const auto index = op.scalar<std::uint32_t>(0, 0);
        if (index >= codes.size()) throw BadModel {"operator code out of range"};
        Operation o;
        o.op = codes[index].first;
        if (o.op == opCustom) {
            // Custom operators all share one code and differ only in name, so the name decides.
            if (codes[index].second != "Convolution2DTransposeBias") throw BadModel {"unsupported custom operator"};
            o.op = opTransposeBias;
            // Its options are the raw padding and strides (three 32-bit integers; padding 1 same, 2 valid).
            const auto custom = op.bytes(5);
            // Used when the options are missing or shorter than twelve bytes; padding then keeps
            // its default, same.
            o.strideW = o.strideH = 2;
            if (custom.size() >= 12) {
                std::int32_t raw[3];
                std::memcpy(raw, custom.data(), 12);
                o.padding = raw[0] == 2 ? 1 : 0;
                o.strideW = raw[1];
                o.strideH = raw[2];
            }
        }
        o.inputs = op.ints(1);
        o.outputs = op.ints(2);
        // Builtin options are optional; without them the defaults of Operation stay. The field
        // numbers below follow each option table's own order and cannot be carried from one
        // operator to another.
        if (auto options = op.table(4)) {
            switch (o.op) {
            case opConv:
                o.padding = options->scalar<std::int8_t>(0, 0);
                o.strideW = options->scalar<std::int32_t>(1, 1);
                o.strideH = options->scalar<std::int32_t>(2, 1);
                o.activation = options->scalar<std::int8_t>(3, 0);
                o.dilationW = options->scalar<std::int32_t>(4, 1);
                o.dilationH = options->scalar<std::int32_t>(5, 1);
                break;
            case opDepthwise:
                o.padding = options->scalar<std::int8_t>(0, 0);
                o.strideW = options->scalar<std::int32_t>(1, 1);
                o.strideH = options->scalar<std::int32_t>(2, 1);
                // The multiplier takes field 3 here, which moves activation and dilation one place
                // further than in the plain convolution.
                o.depthMultiplier = options->scalar<std::int32_t>(3, 1);
                o.activation = options->scalar<std::int8_t>(4, 0);
                o.dilationW = options->scalar<std::int32_t>(5, 1);
                o.dilationH = options->scalar<std::int32_t>(6, 1);
                break;
            case opAveragePool:
                o.padding = options->scalar<std::int8_t>(0, 0);
                o.strideW = options->scalar<std::int32_t>(1, 1);
                o.strideH = options->scalar<std::int32_t>(2, 1);
                o.filterW = options->scalar<std::int32_t>(3, 1);
                o.filterH = options->scalar<std::int32_t>(4, 1);
                o.activation = options->scalar<std::int8_t>(5, 0);
                break;
            case opAdd:
            case opMul: o.activation = options->scalar<std::int8_t>(0, 0); break;
            case opResizeBilinear:
                o.alignCorners = options->scalar<std::uint8_t>(2, 0) != 0;
                o.halfPixel = options->scalar<std::uint8_t>(3, 0) != 0;
                break;
            default: break;
            }
        }
        // The activate function passes unknown codes through unchanged, so a fused function it
        // does not know has to be refused here, or the network would run with wrong values.
        if (o.activation < 0 || o.activation > actRelu6) throw BadModel {"unsupported fused activation"};
        // Resolved at load: the values are copied once and the operation is dropped, so run never
        // sees it. It has to be handled before check, which would refuse the operator.
        if (o.op == opDequantize) {
            // Half-precision constants were widened on reading: the output is the same values.
            if (o.inputs.size() != 1 || o.outputs.size() != 1 || !valid(o.inputs[0]) || !valid(o.outputs[0]))
                throw BadModel {"bad dequantize"};
            Tensor& from = model->t(o.inputs[0]);
            Tensor& to = model->t(o.outputs[0]);
            // The copied values stay valid only if the source never changes between runs, which is
            // why a variable source is refused.
            if (!from.constant || from.count() != to.count()) throw BadModel {"dequantize of a variable"};
            to.data = from.data;
            to.constant = true;
            continue;
        }
        check(*model, o);
        model->ops.push_back(std::move(o));
    }
    const Tensor& input = model->t(model->input);
    const Tensor& output = model->t(model->output);
    // Mask fills three channels per input pixel and reads one value per output pixel at the same
    // size, so any other layout is refused at load.
    if (input.shape.size() != 4 || input.dim(3) != 3 || output.shape.size() != 4 || output.dim(3) != 1 ||
        output.dim(1) != input.dim(1) || output.dim(2) != input.dim(2))
        throw BadModel {"input or output of an unexpected shape"};
    return model;
}

} // namespace

PersonSegmenter::PersonSegmenter(std::unique_ptr<Model> model) : model_(std::move(model)) {}
// Defined here because Model is complete only in this file, and destroying the unique_ptr needs
// the complete type.
PersonSegmenter::~PersonSegmenter() = default;

Expected<std::unique_ptr<PersonSegmenter>> PersonSegmenter::load(const std::filesystem::path& file) {
    std::string text;
    if (file.empty() || !Paths::readFile(file, text, 16u << 20)) return Error {"model", "cannot read " + file.string()};
    return fromBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The point where parsing exceptions turn into error values. The bytes are released on return,
// which is fine as the model holds copies.
Expected<std::unique_ptr<PersonSegmenter>> PersonSegmenter::fromBytes(std::vector<std::uint8_t> bytes) {
    try {
        return std::unique_ptr<PersonSegmenter>(new PersonSegmenter(parse(bytes)));
    } catch (const BadModel& bad) {
        return Error {"model", bad.what};
    } catch (const std::bad_alloc&) {
        return Error {"model", "too large"};
    }
}

int PersonSegmenter::inputWidth() const { return model_->t(model_->input).dim(2); }
int PersonSegmenter::inputHeight() const { return model_->t(model_->input).dim(1); }

// Takes interleaved values in the input tensor's layout and returns an empty vector if their
// number does not fit. The result is a copy, so a later run does not change it.
std::vector<float> PersonSegmenter::run(std::span<const float> input) {
    Tensor& in = model_->t(model_->input);
    if (input.size() != in.data.size()) return {};
    std::copy(input.begin(), input.end(), in.data.begin());
    model_->run();
    return model_->t(model_->output).data;
}

// Gives the mask at the network's own size, not the picture's; scaling it up is left to the user
// of the plane. None when the picture is empty, cannot be converted or the output has an
// unexpected size.
std::optional<LookKernels::Plane> PersonSegmenter::mask(const PixelBuffer& picture) {
    if (!picture) return std::nullopt;
    PixelBuffer bgra = picture;
    if (picture.format() != PixelFormat::bgra) {
        bgra = PixelBuffer::create(picture.width(), picture.height(), PixelFormat::bgra);
        if (!bgra || !LookKernels::convertToBGRA(picture, bgra)) return std::nullopt;
    }
    const int iw = inputWidth(), ih = inputHeight();
    // Stretched to the model's square, bilinear, RGB in 0..1.
    std::vector<float> input(static_cast<std::size_t>(iw) * ih * 3);
    // The view type has a mutable pointer, hence the cast; the pixels are only read here and must
    // stay so, as they may belong to the caller's picture.
    const LookKernels::BGRAView view {const_cast<std::uint8_t*>(bgra.plane(0).data()), bgra.width(), bgra.height(),
                                      bgra.bytesPerRow(0)};
    const double sx = static_cast<double>(view.width) / iw, sy = static_cast<double>(view.height) / ih;
    for (int y = 0; y < ih; ++y) {
        // Maps pixel centres and keeps the result inside the picture. With a step of 5, row 0
        // lands at 0.5 * 5 - 0.5 = 2.0. Only the two nearest rows are blended, so a strong
        // reduction skips the rows between.
        const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, view.height - 1.0);
        const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, view.height - 1);
        const float dy = static_cast<float>(fy - y0);
        for (int x = 0; x < iw; ++x) {
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, view.width - 1.0);
            const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, view.width - 1);
            const float dx = static_cast<float>(fx - x0);
            for (int c = 0; c < 3; ++c) {
                // The network takes red first while the picture stores blue first, so channel 0
                // reads byte 2 and channel 2 reads byte 0; alpha is not used.
                auto at = [&](int px, int py) { return static_cast<float>(view.row(py)[4 * px + (2 - c)]); };
                const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * dx;
                const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * dx;
                input[(static_cast<std::size_t>(y) * iw + x) * 3 + c] = (top + (bottom - top) * dy) / 255.0f;
            }
        }
    }
    const auto output = run(input);
    if (output.size() != static_cast<std::size_t>(iw) * ih) return std::nullopt;
    LookKernels::Plane plane;
    plane.width = iw;
    plane.height = ih;
    plane.bytes.resize(output.size());
    // Clamped before the conversion, since a float outside the byte range has no defined result.
    // Adding 0.5 rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
    for (std::size_t i = 0; i < output.size(); ++i)
        plane.bytes[i] = static_cast<std::uint8_t>(std::clamp(output[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    return plane;
}

} // namespace korvessa
