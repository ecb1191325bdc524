// Milliseconds of CPU work per 1920x1080 frame for each look stage and for one person mask.
#include "KorvessaCore/Looks/CameraChromaKey.hpp"
#include "KorvessaCore/Looks/CameraLookProcessor.hpp"
#include "KorvessaCore/Looks/CameraRetoucher.hpp"
#include "KorvessaCore/Looks/FaceMasks.hpp"
#include "KorvessaCore/Looks/LookKernels.hpp"
#include "KorvessaCore/Looks/PersonSegmenter.hpp"
#include "KorvessaCore/Looks/StudioVision.hpp"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <functional>
#include <random>

using namespace korvessa;

namespace {

// "wall / CPU" milliseconds per round; CPU time counts every kernel thread.
const char* timeIt(const std::function<void()>& work, int rounds = 20) {
    // The result lives in one static buffer that the next call overwrites, so print it before
    // timing again and never use two results in one printf.
    static char text[64];
    // This untimed run takes the one-off costs, such as first allocations or libraries loaded on
    // first use, out of the average.
    work();  // warm
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu = std::clock();
    for (int i = 0; i < rounds; ++i) work();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
    // Clock ticks become seconds, then milliseconds per round. Work spread over several threads
    // can show more CPU than wall time.
    const double used = 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC / rounds;
    std::snprintf(text, sizeof text, "%7.2f / %7.2f", wall, used);
    return text;
}

} // namespace

int main() {
    const int W = 1920, H = 1080;
    PixelBuffer source = PixelBuffer::create(W, H, PixelFormat::nv12Video);
    // The fixed seed gives the same noise on every run, so timings can be compared between runs.
    std::mt19937 random(1);
    for (auto& byte : source.plane(0)) byte = static_cast<std::uint8_t>(random());
    for (auto& byte : source.plane(1)) byte = static_cast<std::uint8_t>(random());
    PixelBuffer picture = PixelBuffer::create(W, H, PixelFormat::bgra);
    LookKernels::convertToBGRA(source, picture);
    // The view points into picture, so the stages below change it in place and a round starts from
    // what the one before left behind.
    auto view = LookKernels::view(picture);

    // Built before timing starts, so the chroma line measures applying the table, not making it.
    const auto chroma = CameraChromaKey::cube(ChromaScreen::green, 0.5, 0.4, 0.7);
    LookKernels::Plane mask;
    mask.width = mask.height = 256;
    mask.bytes.assign(256 * 256, 0);
    // The first 128 of 256 rows are person, so both outcomes of the mask are exercised.
    for (int i = 0; i < 256 * 128; ++i) mask.bytes[i] = 255;
    FaceMaskData masks;
    // A quarter of the frame on each axis, the size FaceMasks::maskSize gives for 1920x1080.
    masks.width = 480;
    masks.height = 270;
    masks.bytes.assign(480 * 270 * 4, 0);  // one face of 120 x 150 mask pixels
    for (int y = 60; y < 210; ++y)
        for (int x = 180; x < 300; ++x)
            for (int c = 0; c < 4; ++c) masks.bytes[(y * 480 + x) * 4 + c] = 255;
    CameraRetoucher retoucher;

    std::printf("stage (1920x1080)   wall ms / CPU ms per frame\n");
    std::printf("  NV12 to BGRA      %s\n", timeIt([&] { LookKernels::convertToBGRA(source, picture); }));
    std::printf("  colour (eq)       %s\n", timeIt([&] { LookKernels::applyColour(view, 0.05, 1.1, 1.2, 6500 + 2600 * 0.3); }));
    std::printf("  chroma key        %s\n", timeIt([&] { LookKernels::applyCube(view, *chroma); }));
    std::printf("  automatic light   %s\n", timeIt([&] { LookKernels::applyLight(view, 0.3, 1.1, 1.0, 0.9); }));
    std::printf("  background blur   %s\n", timeIt([&] {
                    // The shrunken blur is made anew in every round, because a live background
                    // changes with each frame and its cost belongs to the stage.
                    const double sigma = CameraLookProcessor::blurSigma(W, 0.6);
                    const auto small = LookKernels::blurredSmall(view, 0.25, sigma);
                    LookKernels::blendOverBackground(view, small, mask);
                }));
    std::printf("  remove            %s\n", timeIt([&] { LookKernels::maskAlpha(view, mask); }));
    std::printf("  retouch (3 kinds) %s\n", timeIt([&] { retoucher.apply(view, masks, 0.6, 0.8, 0.6); }));
    // Without an installed model the bench still runs and says so in place of a time.
    if (auto segmenter = PersonSegmenter::load(StudioVision::installedPersonModel()))
        std::printf("  person mask       %s\n", timeIt([&] { (*segmenter)->mask(picture); }, 10));
    else
        std::printf("  person mask       (no model)\n");
    auto vision = StudioVision::make();
    // Faces are searched in the NV12 source, which the in-place stages above never touched.
    std::printf("  faces + landmarks %s\n", timeIt([&] { vision->faces(source, true); }, 10));
    return 0;
}
