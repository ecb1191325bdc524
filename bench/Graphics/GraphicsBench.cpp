// Processor time and wall time per frame at 1280x720 and 1920x1080 of one canvas frame that
// draws a full picture, alone and then with each motion preset behind it, with five scene transitions
// mixed at mid-way (the cross-zoom also through its course from its first frame, drawn at full size
// and as drawn, and the page curl through its course), and of a lower third's raster on the CPU.
// "first frames" plays every catalog transition as a 1 s switch at 30 frames per second from its
// first frame, once its programs are ready, and tells each one's slowest frame and where it fell,
// and the slowest of a second switch; with MESA_SHADER_CACHE_DIR at an empty folder the first
// switch is the one a fresh home meets, and how many times smaller per side the canvas draws it
// (a heavy body at the size its measured cost allows). "crossZoom divided" draws its first
// moments at each size.
// All threads of the process count; the wall time, one frame after another, tells whether a frame
// fits its interval on the cores the bench may use. Motion backgrounds are drawn at the time of a
// 30 frames per second program, so that those kept for their own rate are redrawn as often as on
// air.
//
// usage: korvessa-graphics-bench [frames per case, default 30] [only the cases whose line holds this]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>

#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/Transitions/ShowTransitionCatalog.hpp"
#include "KorvessaCore/Transitions/ShowTransitionPipelines.hpp"

using namespace korvessa;

namespace {

double cpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void endFrame(GPUCanvas& canvas, int w, int h) {
    std::promise<void> done;
    canvas.end(w, h, [&](PixelBuffer, PixelBuffer, PixelBuffer) { done.set_value(); });
    done.get_future().wait();
}

QImage picture(int w, int h, int seed) {
    QImage image(w / 4, h / 4, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * 3 + seed) % 256, (y * 2 + seed) % 256, 90));
    return image;
}

struct Cost {
    double cpu = 0, wall = 0;  // milliseconds a frame
};

// "<cpu> ms (<cpu over the plain frame>), <wall> ms wall"
std::string told(const Cost& cost, double plain) {
    char text[80];
    std::snprintf(text, sizeof text, "%.1f ms (%+.1f), %.1f ms wall", cost.cpu, cost.cpu - plain, cost.wall);
    return text;
}

// Milliseconds of processor time and of wall time per frame for `frames` frames of `paint`.
template <typename Paint>
Cost perFrame(GPUCanvas& canvas, int w, int h, int frames, bool hold, Paint paint) {
    auto one = [&](bool first) {
        canvas.begin(w, h, first && hold);
        paint();
        endFrame(canvas, w, h);
    };
    for (int i = 0; i < 3; ++i) one(i == 0);  // warm-up
    const double start = cpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) one(false);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    return {(cpuSeconds() - start) * 1000 / frames, wall / frames};
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    const std::string only = argc > 2 ? argv[2] : "";
    auto wanted = [&](const std::string& name) { return only.empty() || name.find(only) != std::string::npos; };
    ShowTransitionPipelines::install();
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(true); !prepared) {
        std::fprintf(stderr, "no OpenGL 4.5: %s\n", prepared.error().detail.c_str());
        return 1;
    }
    const char* transitions[] = {"crossZoom", "cube", "liquid", "gl_directionalwipe", "gl_InvertedPageCurl"};
    for (const char* style : transitions) {
        while (!canvas.isTransitionReady(style)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const auto& [w, h] : {std::pair {1280, 720}, std::pair {1920, 1080}}) {
        const QImage from = picture(w, h, 0), to = picture(w, h, 77);
        const Rect full {0, 0, static_cast<double>(w), static_cast<double>(h)};
        auto base = [&] { canvas.drawFill(to, {0, 0, 1, 1}, full, w, h); };
        const Cost plainCost = perFrame(canvas, w, h, frames, false, base);
        const double plain = plainCost.cpu;
        std::printf("%dx%d  frame with one full picture: %.1f ms, %.1f ms wall\n", w, h, plain, plainCost.wall);
        const std::string label = std::to_string(w) + "x" + std::to_string(h);
        for (int preset = 0; preset <= 12; ++preset) {
            if (!wanted(label + " motion preset " + std::to_string(preset))) continue;
            ShowMotionDraw draw;
            draw.preset = static_cast<std::uint8_t>(preset);
            draw.c1 = ShowMotionDraw::rgb("0B1020");
            draw.c2 = ShowMotionDraw::rgb("1A2744");
            draw.c3 = ShowMotionDraw::rgb("3B2A6B");
            while (!canvas.isMotionReady(draw)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Motion time advances by a frame at 30 per second, as on air.
            int frame = 0;
            const Cost cost = perFrame(canvas, w, h, frames, false,
                                       [&] { canvas.drawMotion(draw, full, w, h, 100.0f + static_cast<float>(frame++) / 30.0f); });
            std::printf("%dx%d  motion preset %2d: %s\n", w, h, preset, told(cost, plain).c_str());
        }
        // The held picture: one frame of `from`, then frames of `to` mixed at mid-way.
        for (const char* style : transitions) {
            if (!wanted(label + " transition " + style)) continue;
            canvas.begin(w, h, false);
            canvas.drawFill(from, {0, 0, 1, 1}, full, w, h);
            endFrame(canvas, w, h);
            int generation = 1;
            const Cost cost = perFrame(canvas, w, h, frames, true, [&] {
                base();
                canvas.mixTransition({generation, style, 0.5f, {0.12f, 0.44f, 0.92f}}, w, h);
            });
            std::printf("%dx%d  transition %-20s %s\n", w, h, style, told(cost, plain).c_str());
        }
        // The cross-zoom through its course, as drawn and at full size throughout; at 0.0125 its
        // streaks are the longest it draws at full size.
        const auto divisor = GPUCanvas::transitionDivisor;
        // A crossZoom frame at one moment, from a held picture of `from`.
        const auto crossZoomAt = [&](float progress) {
            canvas.begin(w, h, false);
            canvas.drawFill(from, {0, 0, 1, 1}, full, w, h);
            endFrame(canvas, w, h);
            return perFrame(canvas, w, h, frames, true, [&] {
                base();
                canvas.mixTransition({1, "crossZoom", progress, {0.12f, 0.44f, 0.92f}}, w, h);
            });
        };
        for (float progress : {0.0f, 0.01f, 0.0125f, 0.02f, 0.025f, 0.05f, 0.2f, 0.5f, 0.975f, 0.99f}) {
            for (bool whole : {false, true}) {
                if (!wanted(label + " crossZoom at " + (whole ? "full size" : "as drawn"))) continue;
                GPUCanvas::transitionDivisor = whole ? nullptr : divisor;
                const Cost cost = crossZoomAt(progress);
                std::printf("%dx%d  crossZoom at %.3f %-10s %s\n", w, h, progress, whole ? "full size" : "as drawn",
                            told(cost, plain).c_str());
            }
        }
        // Each early moment drawn at each division: what a frame costs at each choice.
        for (float progress : {0.005f, 0.01f, 0.015f, 0.02f, 0.03f, 0.05f}) {
            for (int fixed = 1; fixed <= 4; ++fixed) {
                if (!wanted(label + " crossZoom divided")) continue;
                GPUCanvas::transitionDivisor = [fixed](const std::string&, float, int, int) { return fixed; };
                const Cost cost = crossZoomAt(progress);
                std::printf("%dx%d  crossZoom divided by %d at %.3f %s\n", w, h, fixed, progress, told(cost, plain).c_str());
            }
        }
        GPUCanvas::transitionDivisor = divisor;
        // The page curl's band crosses the frame through its course; the liquid's ring widens from
        // the centre past the corners.
        const struct {
            const char* name;
            const char* style;
            std::vector<float> moments;
        } courses[] = {{"page curl", "gl_InvertedPageCurl", {0.1f, 0.2f, 0.35f, 0.65f, 0.8f, 0.9f}},
                       {"liquid", "liquid", {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}}};
        for (const auto& [name, style, moments] : courses) {
            for (float progress : moments) {
                if (!wanted(label + " " + name + " at")) continue;
                canvas.begin(w, h, false);
                canvas.drawFill(from, {0, 0, 1, 1}, full, w, h);
                endFrame(canvas, w, h);
                const Cost cost = perFrame(canvas, w, h, frames, true, [&] {
                    base();
                    canvas.mixTransition({1, style, progress, {0.12f, 0.44f, 0.92f}}, w, h);
                });
                std::printf("%dx%d  %s at %.2f %s\n", w, h, name, progress, told(cost, plain).c_str());
            }
        }
        if (wanted(label + " first frames")) {
            // Each frame timed alone, as the compositor meets it: a new generation at its first
            // frame, its progress a 30th further each frame.
            int generation = 100;
            for (const auto& entry : ShowTransitionCatalog::all()) {
                const std::string style(entry.id);
                ShowTransitionPipelines::warm(style);
                while (!canvas.isTransitionReady(style)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // The style's first switch, then a second one: what the first costs beyond it
                // is work done once (a program's first use).
                Cost worst, again;
                int worstAt = 0;
                double mid = 0;
                for (int run = 0; run < 2; ++run) {
                    canvas.begin(w, h, false);
                    canvas.drawFill(from, {0, 0, 1, 1}, full, w, h);
                    endFrame(canvas, w, h);
                    ++generation;
                    for (int i = 0; i < 30; ++i) {
                        const double start = cpuSeconds();
                        const auto began = std::chrono::steady_clock::now();
                        canvas.begin(w, h, i == 0);
                        base();
                        canvas.mixTransition({generation, style, static_cast<float>(i) / 30.0f, {0.12f, 0.44f, 0.92f}}, w, h);
                        endFrame(canvas, w, h);
                        const Cost cost {(cpuSeconds() - start) * 1000,
                                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count()};
                        if (run == 1) {
                            if (cost.cpu > again.cpu) again = cost;
                            continue;
                        }
                        if (cost.cpu > worst.cpu) worst = cost, worstAt = i;
                        if (i == 15) mid = cost.cpu;
                    }
                }
                std::printf("%dx%d  first frames %-28s worst %.1f ms CPU (%.1f wall) at frame %d, mid-way %.1f ms CPU; "
                            "second switch worst %.1f ms CPU; drawn 1/%d per side mid-way\n",
                            w, h, style.c_str(), worst.cpu, worst.wall, worstAt, mid, again.cpu,
                            canvas.transitionDivisorAt(style, 0.5f, w, h));
                std::fflush(stdout);
            }
        }
        if (!wanted(label + " lower third")) continue;
        ShowGraphic third = ShowGraphic::make("l", ShowGraphicKind::widget, ShowWidgetKind::lowerThird, "Dr. Leyla Aydın");
        third.subtitle = "Chief editor, Korvessa News";
        third.fontSize = h / 22.0;
        third.textLook.box = ShowTextBox::gradient;
        third.textLook.shadow = 0.5;
        const QSize size(w * 6 / 10, h / 8);
        const double start = cpuSeconds();
        for (int i = 0; i < frames; ++i) ShowGraphicRaster::widget(third, size);
        std::printf("%dx%d  lower third raster (%dx%d, CPU): %.1f ms\n", w, h, size.width(), size.height(),
                    (cpuSeconds() - start) * 1000 / frames);
    }
    return 0;
}
