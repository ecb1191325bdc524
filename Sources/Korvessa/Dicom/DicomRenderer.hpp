#pragma once
// Turns one raw DICOM frame into a BGRA picture: every output pixel is mapped back into the
// frame through the view geometry, sampled (nearest or bilinear), rescaled and windowed
// (linear window of DICOM PS3.3 C.11.2.1.2) and optionally inverted. The kernel runs on a few
// threads and writes straight into a buffer from a pool; a buffer handed out is never written
// again while anyone holds it (the pool gives out only buffers nobody references).

#include "Korvessa/Dicom/DicomAnnotation.hpp"
#include "Korvessa/Dicom/DicomStudy.hpp"
#include "Platform/PixelBuffer.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvessa {

// The kernel's constant block: what each output pixel needs.
struct DicomKernelParams {
    std::array<float, 4> mapX {};
    std::array<float, 4> mapY {};
    float slope = 1;
    float intercept = 0;
    float center = 0;
    float width = 1;
    std::uint32_t mask = 0xFFFF;
    std::uint32_t signBit = 0;
    std::uint32_t invert = 0;
    std::uint32_t color = 0;
    std::uint32_t smooth = 0;
    std::uint32_t sourceWidth = 0;
    std::uint32_t sourceHeight = 0;
    std::uint32_t pad = 0;
};

class DicomRenderer {
public:
    // threads 0: a few, by the machine's cores.
    explicit DicomRenderer(int threads = 0);
    ~DicomRenderer();
    DicomRenderer(const DicomRenderer&) = delete;
    DicomRenderer& operator=(const DicomRenderer&) = delete;

    bool prepareSource(int width, int height, bool color);
    bool prepareRing(int width, int height);
    // `pixels` empty: the frame did not change (the source still holds it).
    PixelBuffer render(const DicomSeries::Info& info, std::span<const std::uint8_t> pixels, DicomWindow window, bool invert,
                       const DicomGeometry& geometry);

    // Fills the params as the render does (tests check the rules on them).
    static DicomKernelParams params(const DicomSeries::Info& info, DicomWindow window, bool invert, const DicomGeometry& geometry);
    // The grey value of one stored sample before rescaling (sign-extended within the stored bits).
    static std::int32_t storedValue(std::uint16_t sample, std::uint32_t mask, std::uint32_t signBit);

private:
    void upload(const DicomSeries::Info& info, std::span<const std::uint8_t> pixels);
    // Where each output column (or row) samples when the view is not turned: the map is then
    // separable, so the per-pixel arithmetic is done once per column and once per row.
    struct Axis {
        std::vector<std::uint8_t> inside;
        std::vector<int> near, low, high;
        std::vector<float> fraction;
    };
    static void fillAxis(Axis& axis, int count, float scale, float offset, int sourceCount);
    void runRows(const DicomKernelParams& p, PixelBuffer& out, int rowBegin, int rowEnd) const;
    void runSeparable(const DicomKernelParams& p, PixelBuffer& out, int rowBegin, int rowEnd) const;
    Axis columns_, rows_;

    int threads_;
    int sourceWidth_ = 0, sourceHeight_ = 0;
    bool sourceColor_ = false;
    bool hasSource_ = false;
    std::vector<float> gray_;          // rescaled values, one per source pixel
    std::vector<std::uint8_t> rgb_;    // BGRA
    std::unique_ptr<PixelBufferPool> ring_;
};

} // namespace korvessa
