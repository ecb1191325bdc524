// Renders pages whose content changes every frame and reports, per configuration: pictures
// rendered, mean and 95th-percentile main-thread milliseconds of one render and hand-off, and
// this process's processor milliseconds per picture (the engine's own helper processes are
// not counted). Run under Xvfb or with QT_QPA_PLATFORM=offscreen.

#include "KorvessaWeb/WebPage.hpp"
#include "KorvessaWeb/WebRuntime.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr const char* kPage = "data:text/html,<html><body style='margin:0'><canvas id=c></canvas><script>"
                              "var c=document.getElementById('c');c.width=innerWidth;c.height=innerHeight;"
                              "var g=c.getContext('2d'),n=0;function f(){n++;g.fillStyle='hsl('+(n*7%25360)+',80%25,50%25)';"
                              "g.fillRect(0,0,c.width,c.height);g.fillStyle='white';g.font='120px sans-serif';"
                              "g.fillText(n,100,200);requestAnimationFrame(f)}f();</script></body></html>";

double cpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

void run(int pages, int width, int height, int seconds) {
    std::vector<std::unique_ptr<korvessa::WebPage>> list;
    for (int i = 0; i < pages; ++i) {
        korvessa::WebPage::Options options;
        options.width = width;
        options.height = height;
        options.frameRate = 1;  // the loop below drives the renders at 30 per second
        list.push_back(std::make_unique<korvessa::WebPage>(options));
        list.back()->loadURL(kPage);
    }
    spin(3000);
    std::vector<double> renders;
    long frames = 0;
    const double cpuStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    long tick = 0;
    while (clock.elapsed() < seconds * 1000) {
        for (auto& page : list) {
            const long before = page->framesRendered();
            QElapsedTimer one;
            one.start();
            page->renderNow();
            if (page->framesRendered() > before) {
                renders.push_back(static_cast<double>(one.nsecsElapsed()) / 1e6);
                ++frames;
            }
        }
        ++tick;
        const qint64 next = tick * 1000 / 30;
        while (clock.elapsed() < next) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::usleep(500);
        }
    }
    const double cpu = cpuSeconds() - cpuStart;
    std::sort(renders.begin(), renders.end());
    const double mean = renders.empty() ? 0 : [&] {
        double sum = 0;
        for (double r : renders) sum += r;
        return sum / static_cast<double>(renders.size());
    }();
    const double p95 = renders.empty() ? 0 : renders[static_cast<std::size_t>(static_cast<double>(renders.size() - 1) * 0.95)];
    std::printf("%d page(s) %dx%d: %ld pictures in %d s (%.1f per page per s), render+hand-off mean %.2f ms, p95 %.2f ms, "
                "process CPU %.2f ms per picture\n",
                pages, width, height, frames, seconds, static_cast<double>(frames) / seconds / pages, mean, p95,
                frames ? cpu * 1000 / static_cast<double>(frames) : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    korvessa::WebRuntime::prepare(korvessa::WebRuntime::currentSetup());
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    run(1, 1280, 720, seconds);
    run(4, 1280, 720, seconds);
    run(1, 1920, 1080, seconds);
    korvessa::WebRuntime::shutdown();
    return 0;
}
