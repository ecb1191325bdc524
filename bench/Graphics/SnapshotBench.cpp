// Main-thread milliseconds of the graphics frame of one program frame, for a scene with a
// lower third, clock, countdown, ticker, picture and video layer over a loop-video background:
// the store's snapshot alone and the program's whole frame job ("gather" in the trace), while
// the layers enter, once they have settled and with the video layer keyed on green, against the
// 33 ms of a 30 fps frame.
//
// Layer pictures are drawn on the program's worker as in the studio; "on-main" as the last
// argument draws them on the main thread, as before.
//
// usage: korvessa-graphics-snapshot-bench [frames per phase, default 90] [width height, default 1920 1080] [on-main]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include <QApplication>

#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

using namespace korvessa;

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Stats {
    double mean = 0, p95 = 0, max = 0;
};
Stats stats(std::vector<double> ms) {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    return {std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size()), ms[ms.size() * 95 / 100], ms.back()};
}

// The store's playout, timing each frame's graphics as the program asks for them.
class TimedPlayout final : public ProgramGraphicsPlayout {
public:
    explicit TimedPlayout(ShowGraphicsStore& store) : inner_(store) {}
    std::optional<ProgramGraphics> graphics(const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas,
                                            const Rect& content, int channel) override {
        const auto start = std::chrono::steady_clock::now();
        auto frame = inner_.graphics(setID, boxes, canvas, content, channel);
        lastMs = msSince(start);
        return frame;
    }
    std::optional<ShowTransitionDraw> transitionDraw(bool arm) override { return inner_.transitionDraw(arm); }
    bool has(const std::string& setID) override { return inner_.has(setID); }
    double lastMs = 0;

private:
    StoreGraphicsPlayout inner_;
};

bool make(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

ShowGraphic layer(const std::string& id, ShowGraphicKind kind, ShowWidgetKind widget, Rect norm, const std::string& title = {}) {
    auto l = ShowGraphic::make(id, kind, widget, title);
    l.norm = norm;
    l.animation = ShowGraphicMotion::slide;
    l.motionSeconds = 0.8;
    return l;
}

} // namespace

int main(int argc, char** argv) {
    const bool onMain = argc > 1 && std::string(argv[argc - 1]) == "on-main";
    if (onMain) --argc;
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 90;
    const int width = argc > 3 ? std::atoi(argv[2]) : 1920, height = argc > 3 ? std::atoi(argv[3]) : 1080;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DispatchQueue::bindMainThread();

    const auto dir = std::filesystem::temp_directory_path() / ("korvessa-snapshot-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "Graphics");
    const std::string graphics = (dir / "Graphics").string();
    if (!make("ffmpeg -y -f lavfi -i testsrc2=s=1280x720:r=30:d=6 -c:v libx264 -pix_fmt yuv420p '" + graphics + "/loop.mp4'") ||
        !make("ffmpeg -y -f lavfi -i testsrc=s=640x360:r=30:d=6 -c:v libx264 -pix_fmt yuv420p '" + graphics + "/clip.mp4'") ||
        !make("ffmpeg -y -f lavfi -i testsrc2=s=800x600 -frames:v 1 '" + graphics + "/picture.png'")) {
        std::fprintf(stderr, "needs ffmpeg\n");
        return 1;
    }

    double clock = 1000;
    UserDefaults defaults(dir / "defaults.json", "");
    ShowGraphicsStore::Options options;
    options.defaults = &defaults;
    options.folder = dir / "Graphics";
    options.asideFolder = dir;
    options.observeImports = false;
    options.now = [&clock] { return clock; };
    ShowGraphicsStore store(options);

    ProgramState state;
    state.setOutput(width, height, state.outputFPS);
    state.setContainerSets({{"show", "Show", {}}});
    state.setActiveSetID("show");
    ProgramProviders providers;
    auto timed = std::make_shared<TimedPlayout>(store);
    providers.graphics = timed;
    ProgramWiring program(state, {}, providers);
    const Connections playout = GraphicsPlayoutWiring::install({&store, &state, program.sharedProviders(), {}, {}});
    store.drawLayersAhead(!onMain);

    auto third = layer("third", ShowGraphicKind::text, ShowWidgetKind::lowerThird, {0.04, 0.06, 0.42, 0.14}, "Korvessa Evening News");
    third.textLook.box = ShowTextBox::solid;
    auto countdown = layer("countdown", ShowGraphicKind::widget, ShowWidgetKind::countdown, {0.7, 0.24, 0.26, 0.1});
    countdown.countdown = ShowCountdown {};
    auto picture = layer("picture", ShowGraphicKind::image, ShowWidgetKind::lowerThird, {0.04, 0.6, 0.2, 0.3});
    picture.assetID = "picture.png";
    auto video = layer("video", ShowGraphicKind::image, ShowWidgetKind::lowerThird, {0.3, 0.6, 0.3, 0.3});
    video.assetID = "clip.mp4";
    store.update("show", false, false, [&](ShowSetGraphics& s) {
        s.background.kind = ShowBackgroundKind::loopVideo;
        s.background.assetID = "loop.mp4";
        s.overlays = {third,
                      layer("clock", ShowGraphicKind::widget, ShowWidgetKind::clock, {0.7, 0.06, 0.26, 0.14}),
                      countdown,
                      layer("ticker", ShowGraphicKind::widget, ShowWidgetKind::ticker, {0, 0.42, 1, 0.08},
                            "Headlines scroll across the program all day long, one after another"),
                      picture,
                      video};
    });
    store.syncPlayback("show", true);
    // Let the players deliver their first pictures.
    DispatchQueue::main().drainUntil([&] { return store.loop().lastBuffer().has_value(); }, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // One phase: `count` frames at 30 fps of program time, each timed as the whole frame job and
    // the store's part of it; players keep running in real time.
    auto phase = [&](const char* name, int count) {
        std::vector<double> snap, gather;
        std::size_t drawn = 0;
        for (int i = 0; i < count; ++i) {
            clock += 1.0 / 30;
            const auto start = std::chrono::steady_clock::now();
            drawn = program.compositeJob().overlays.size();
            gather.push_back(msSince(start));
            snap.push_back(timed->lastMs);
            DispatchQueue::main().drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const Stats s = stats(snap), g = stats(gather);
        std::printf("%-9s snapshot mean %6.2f p95 %6.2f max %6.2f ms | gather mean %6.2f p95 %6.2f max %6.2f ms | frame 33.33 ms"
                    " | %zu draws at the end\n",
                    name, s.mean, s.p95, s.max, g.mean, g.p95, g.max, drawn);
    };
    std::printf("scene: lower third, clock, countdown, ticker, picture, video layer, loop-video background at %dx%d, layers drawn %s\n",
                width, height, onMain ? "on the main thread" : "on the worker");
    // The layers enter over their first 0.8 s; the first frame draws every layer once.
    phase("entering", 24);
    clock += 2;
    phase("settled", frames);
    // The video layer keyed on green: each new frame of it is keyed.
    store.update("show", false, false, [](ShowSetGraphics& s) {
        for (auto& l : s.overlays)
            if (l.id == "video") l.key = ShowKeyMode::green;
    });
    phase("keyed", frames);
    GraphicsPlayoutWiring::shutdown(store);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
