// Main-thread milliseconds per pulse of the graphics editor, the canvas shown in a window: a
// still title, a countdown, an animated background picture, and the editor closed. Each pulse
// is the desk's tick and the paint it asks for; prints the median and the worst against the
// 33 ms interval. Run on an X display (or QT_QPA_PLATFORM=offscreen); argument: an animated GIF
// for the background case (made with ffmpeg when absent).

#include "Korvessa/GraphicsEditor/GraphicsCanvasView.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

using namespace korvessa;

namespace {

double threadMs() {
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Figures {
    double median = 0, mean = 0, worst = 0, cpuMedian = 0;
};

Figures pulses(graphicseditor::GraphicsDesk& desk, int count) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double c0 = threadMs();
        desk.tick();
        QApplication::processEvents();
        DispatchQueue::main().drain();
        cpu.push_back(threadMs() - c0);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Ticks come 33 ms apart, as the pulse's timer has them: time moves on between them.
        std::this_thread::sleep_until(start + std::chrono::microseconds(33333));
    }
    Figures f;
    for (double w : wall) f.mean += w / wall.size();
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    f.median = wall[wall.size() / 2];
    f.worst = wall.back();
    f.cpuMedian = cpu[cpu.size() / 2];
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    DispatchQueue::bindMainThread();
    const auto folder = std::filesystem::temp_directory_path() / "korvessa-editor-pulse-bench";
    std::filesystem::create_directories(folder);
    UserDefaults defaults(folder / "defaults.json", "");
    ShowGraphicsStore::Options options;
    options.defaults = &defaults;
    options.folder = folder / "Graphics";
    options.asideFolder = folder / "aside";
    ShowGraphicsStore store(options);
    ShowGraphicRaster::attach(store);

    graphicseditor::GraphicsDesk desk(store);
    desk.setID = "bench";
    QWidget window;
    window.resize(1280, 720);
    QWidget* canvas = desk.canvas()->view();
    canvas->setParent(&window);
    canvas->setGeometry(0, 0, 1280, 720);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    desk.setActive(true);

    desk.addText();
    desk.commitEditing();
    const auto report = [&](const char* what, const Figures& f) {
        std::printf("%-28s median %6.2f ms  mean %6.2f ms  cpu median %6.2f ms  worst %6.2f ms  (pulse 33.3 ms)\n", what, f.median, f.mean,
                    f.cpuMedian, f.worst);
    };
    report("still title", pulses(desk, 300));

    desk.addWidget(ShowWidgetKind::countdown);
    report("countdown (10 Hz refresh)", pulses(desk, 300));
    desk.remove(desk.selectedID);

    std::filesystem::path gif = argc > 1 ? argv[1] : folder / "animated.gif";
    if (!std::filesystem::exists(gif))
        std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=15:duration=2 " + gif.string()).c_str());
    if (const auto asset = store.importFile(gif)) {
        store.update("bench", false, true, [&](ShowSetGraphics& set) {
            set.background.kind = ShowBackgroundKind::image;
            set.background.assetID = *asset;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!store.backgroundAnimation(store.graphics("bench").background) && std::chrono::steady_clock::now() < until) {
            QApplication::processEvents();
            DispatchQueue::main().drain();
        }
        report(store.backgroundAnimation(store.graphics("bench").background) ? "animated background (15 Hz)" : "background (not animated)",
               pulses(desk, 300));
    }

    desk.setActive(false);
    report("editor closed", pulses(desk, 300));
    canvas->setParent(nullptr);
    return 0;
}
