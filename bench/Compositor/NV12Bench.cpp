// The record picture made on the processor (a software renderer's path): ms per frame of the
// BGRA to NV12 conversion in each row form this machine has, the median of several runs.
//
// usage: korvessa-nv12-bench [--size WxH] [--runs N] [--frames N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "KorvessaCore/Compositor/GPUCanvas.hpp"

using namespace korvessa;

int main(int argc, char** argv) {
    int width = 1920, height = 1080, runs = 7, frames = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size")) std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
    }
    // Several pictures, as a program's frames come from an output ring, not one warm in the cache.
    std::vector<PixelBuffer> pictures;
    std::mt19937 random(7);
    for (int i = 0; i < 4; ++i) {
        PixelBuffer picture = PixelBuffer::create(width, height, PixelFormat::bgra);
        if (!picture) return 1;
        for (auto& byte : picture.plane(0)) byte = static_cast<std::uint8_t>(random());
        pictures.push_back(std::move(picture));
    }
    PixelBufferPool pool(width, height, PixelFormat::nv12Video);
    const struct {
        GPUCanvas::RowKernel kernel;
        const char* name;
    } kernels[] = {{GPUCanvas::RowKernel::plain, "plain"},
                   {GPUCanvas::RowKernel::sse2, "sse2"},
                   {GPUCanvas::RowKernel::avx2, "avx2"}};
    for (const auto& [kernel, name] : kernels) {
        if (!GPUCanvas::hasRowKernel(kernel)) {
            std::printf("%-6s not on this machine\n", name);
            continue;
        }
        std::vector<double> perFrame;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            for (int f = 0; f < frames; ++f) {
                PixelBuffer record = pool.get();
                if (!GPUCanvas::convertNV12(pictures[f % pictures.size()], record, kernel)) return 1;
            }
            perFrame.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames);
        }
        std::sort(perFrame.begin(), perFrame.end());
        std::printf("%-6s %dx%d  %.3f ms a frame (median of %d runs of %d; best %.3f, worst %.3f)\n", name, width, height,
                    perFrame[perFrame.size() / 2], runs, frames, perFrame.front(), perFrame.back());
    }
    return 0;
}
