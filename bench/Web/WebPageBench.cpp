// Renders pages whose content changes every frame and reports, per configuration: pictures
// rendered, mean and 95th-percentile main-thread milliseconds of one render and hand-off, and
// this process's processor milliseconds per picture (the engine's own helper processes are
// not counted). Each studio page run is followed by the same page in a bare render-control loop
// (a web view in an off-screen window rendered into an image, nothing handed on), the floor the
// studio's page is measured against. Run under Xvfb or with QT_QPA_PLATFORM=offscreen.

#include "KorvessaWeb/WebPage.hpp"
#include "KorvessaWeb/WebRuntime.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>
#include <QThread>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <array>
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

// The same page with nothing of the studio's around it: a web view in an off-screen window
// under a render control, drawn into an image whenever its scene changed.
class BarePage {
public:
    BarePage(QQmlEngine& engine, QObject* profile, int width, int height) : window_(&control_) {
        window_.setGeometry(0, 0, width, height);
        window_.contentItem()->setSize(QSizeF(width, height));
        target_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        window_.setRenderTarget(QQuickRenderTarget::fromPaintDevice(&target_));
        context_ = std::make_unique<QQmlContext>(engine.rootContext());
        context_->setContextProperty(QStringLiteral("pageProfile"), profile);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtWebEngine\nWebEngineView { profile: pageProfile }", QUrl());
        view_.reset(qobject_cast<QQuickItem*>(component.create(context_.get())));
        if (!view_) return;
        view_->setParentItem(window_.contentItem());
        view_->setSize(QSizeF(width, height));
        view_->setProperty("url", QUrl(QString::fromLatin1(kPage)));
        QObject::connect(&control_, &QQuickRenderControl::renderRequested, [this] { dirty_ = true; });
        QObject::connect(&control_, &QQuickRenderControl::sceneChanged, [this] { dirty_ = true; });
    }
    // True when a picture was drawn.
    bool render() {
        if (!view_ || !dirty_) return false;
        dirty_ = false;
        control_.polishItems();
        control_.beginFrame();
        control_.sync();
        control_.render();
        control_.endFrame();
        return true;
    }

private:
    QQuickRenderControl control_;
    QQuickWindow window_;
    QImage target_;
    std::unique_ptr<QQmlContext> context_;
    std::unique_ptr<QQuickItem> view_;
    bool dirty_ = true;
};

// Drives `render` for every page at 30 per second and prints what it cost.
template <typename Render>
void measure(const char* what, int pages, int width, int height, int seconds, Render render) {
    std::vector<double> renders;
    long frames = 0;
    const double cpuStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    long tick = 0;
    while (clock.elapsed() < seconds * 1000) {
        for (int i = 0; i < pages; ++i) {
            QElapsedTimer one;
            one.start();
            if (render(i)) {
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
    std::printf("%s, %d page(s) %dx%d: %ld pictures in %d s (%.1f per page per s), render mean %.2f ms, p95 %.2f ms, "
                "process CPU %.2f ms per picture\n",
                what, pages, width, height, frames, seconds, static_cast<double>(frames) / seconds / pages, mean, p95,
                frames ? cpu * 1000 / static_cast<double>(frames) : 0.0);
    std::fflush(stdout);
}

void runBare(int pages, int width, int height, int seconds) {
    const auto profile = korvessa::WebRuntime::start();
    if (!profile) return;
    QQmlEngine engine;
    std::vector<std::unique_ptr<BarePage>> list;
    for (int i = 0; i < pages; ++i) list.push_back(std::make_unique<BarePage>(engine, *profile, width, height));
    spin(3000);
    measure("bare render control", pages, width, height, seconds, [&](int i) { return list[static_cast<std::size_t>(i)]->render(); });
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
    measure("studio page with hand-off", pages, width, height, seconds, [&](int i) {
        auto& page = *list[static_cast<std::size_t>(i)];
        const long before = page.framesRendered();
        page.renderNow();
        return page.framesRendered() > before;
    });
}

} // namespace

int main(int argc, char** argv) {
    korvessa::WebRuntime::prepare(korvessa::WebRuntime::currentSetup());
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    for (const auto& [pages, width, height] : {std::array {1, 1280, 720}, std::array {4, 1280, 720}, std::array {1, 1920, 1080}}) {
        run(pages, width, height, seconds);
        runBare(pages, width, height, seconds);
    }
    korvessa::WebRuntime::shutdown();
    return 0;
}
