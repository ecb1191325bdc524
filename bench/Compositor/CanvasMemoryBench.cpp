// What one program canvas costs in memory once prepared, and what a picture drawn in each blend
// mode costs on its first frame (the frame that builds its code) against its second.
//
// With --ahead every blend is asked for first (as a layer that uses one asks for it): the frames
// after build them, a piece after each, and the blends' first frames build nothing.
//
// usage: korvessa-canvas-memory-bench [--no-warm-up] [--ahead] [--size WxH]

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/MemoryArenas.hpp"
#include "Platform/MemoryPolicy.hpp"

using namespace korvessa;

namespace {

double residentMB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024;
    return 0;
}

void printMemory(const char* label) {
    std::printf("%-28s rss %6.1f MB  anon %6.1f MB\n", label, residentMB("VmRSS"), residentMB("RssAnon"));
}

// One frame with a translucent still in `mode` over a grey ground; its wall time in ms.
double frame(GPUCanvas& canvas, int width, int height, const QImage& still, ShowBlendMode mode) {
    const double start = HostClock::nowSeconds();
    if (!canvas.begin(width, height, false)) return -1;
    canvas.setBlend(mode);
    canvas.drawFill(still, {0, 0, 1, 1}, {width * 0.1, height * 0.1, width * 0.8, height * 0.8}, width, height);
    canvas.setBlend(ShowBlendMode::normal);
    std::promise<void> done;
    canvas.end(width, height, [&](PixelBuffer, PixelBuffer, PixelBuffer) { done.set_value(); });
    done.get_future().wait();
    return (HostClock::nowSeconds() - start) * 1000;
}

} // namespace

int main(int argc, char** argv) {
    limitMemoryArenas();
    keepPictureBlocksOffTheHeap();
    QGuiApplication app(argc, argv);
    bool warmUp = true, ahead = false;
    int width = 1920, height = 1080;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-warm-up") warmUp = false;
        else if (a == "--ahead") ahead = true;
        else if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &width, &height);
    }
    printMemory("before the canvas:");
    GPUCanvas canvas;
    const double started = HostClock::nowSeconds();
    if (auto prepared = canvas.prepare(warmUp); !prepared) {
        std::fprintf(stderr, "no canvas: %s\n", prepared.error().detail.c_str());
        return 1;
    }
    std::printf("prepare (%s): %.0f ms\n", warmUp ? "warm-up" : "no warm-up", (HostClock::nowSeconds() - started) * 1000);
    printMemory("prepared:");

    QImage still(width * 8 / 10, height * 8 / 10, QImage::Format_ARGB32_Premultiplied);
    still.fill(QColor(200, 120, 40, 160));
    // The frame's fixed costs first: targets, the still's upload and the ring of output pictures.
    if (ahead)
        for (ShowBlendMode mode : allCases<ShowBlendMode>()) GPUCanvas::warmBlend(mode);
    std::printf("eight normal frames%s, ms:", ahead ? " (a piece of the blends asked for built after each)" : "");
    for (int i = 0; i < 8; ++i) std::printf(" %.1f", frame(canvas, width, height, still, ShowBlendMode::normal));
    std::printf("\n");
    printMemory("after eight normal frames:");
    for (ShowBlendMode mode : allCases<ShowBlendMode>()) {
        const double first = frame(canvas, width, height, still, mode);
        const double second = frame(canvas, width, height, still, mode);
        const double third = frame(canvas, width, height, still, mode);
        std::printf("%-9s first frame %6.1f ms, then %6.1f / %6.1f ms\n", std::string(rawValue(mode)).c_str(), first, second, third);
        printMemory("  then:");
    }
    printMemory("after every blend:");
    return 0;
}
