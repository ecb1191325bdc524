#include "KorvessaCore/Transitions/ShowTransitionRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "KorvessaCore/Transitions/TransitionDemoScenes.hpp"
#include "Platform/DispatchQueue.hpp"

namespace korvessa {

namespace {

// One tile of one tick, as the gallery queue draws it.
struct TileJob {
    std::string id;
    std::array<float, 3> tint {};
    float progress = 0;
    int width = 0, height = 0;
    std::size_t from = 0, to = 0;
    std::weak_ptr<TransitionTileTarget> target;
};

} // namespace

struct ShowTransitionRenderer::State {
    std::vector<QImage> scenes;
    // Gallery queue only.
    std::unique_ptr<GPUCanvas> canvas;
    bool prepared = false;

    std::mutex lock;
    bool drawing = false;                          // a tick is on the queue
    std::optional<std::vector<TileJob>> waiting;   // the newest tick that came meanwhile
    bool stopped = false;                          // the process is ending: nothing more is drawn

    std::unique_ptr<DispatchQueue> queue;  // last: it stops before the rest goes

    void draw(std::vector<TileJob> jobs);
    QImage picture(const TileJob& job);
};

ShowTransitionRenderer::Tile ShowTransitionRenderer::timing(double t, Tile tile) {
    tile.progress = static_cast<float>(std::min(std::fmod(t, 2.5) / 1.5, 1.0));
    tile.cycle = static_cast<std::int64_t>(std::floor(t / 2.5));
    return tile;
}

ShowTransitionRenderer& ShowTransitionRenderer::shared() {
    static ShowTransitionRenderer* renderer = new ShowTransitionRenderer();  // kept for the process
    return *renderer;
}

void ShowTransitionRenderer::finishDrawing() { state_->queue->sync([] {}); }

void ShowTransitionRenderer::quiesce() {
    State& d = *shared().state_;
    {
        std::lock_guard guard(d.lock);
        if (d.stopped) return;
        d.stopped = true;
        d.waiting.reset();
    }
    // The canvas goes on its own queue; letting it go waits for its read back too.
    d.queue->sync([&d] {
        d.prepared = false;
        d.canvas.reset();
    });
}

ShowTransitionRenderer::ShowTransitionRenderer() : state_(std::make_unique<State>()) {
    for (const auto& bytes : transitionDemoScenes) {
        QImage picture;
        if (!picture.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "JPG")) continue;
        state_->scenes.push_back(picture.scaled(320, 180).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    state_->queue = std::make_unique<DispatchQueue>("korvessa.transition.gallery");
    // The canvas's context belongs to the gallery queue's thread.
    // The gallery queue must be idle before the GL driver's own exit handlers run: a draw still
    // reading back then would crash the ending process. Handlers run last-registered first, so
    // the one made after the driver started comes before the driver's.
    std::atexit(&ShowTransitionRenderer::quiesce);
    state_->queue->async([state = state_.get()] {
        state->canvas = std::make_unique<GPUCanvas>();
        state->prepared = state->scenes.size() >= 2 && state->canvas->prepare(false).hasValue();
        std::atexit(&ShowTransitionRenderer::quiesce);
    });
}

ShowTransitionRenderer::~ShowTransitionRenderer() = default;

const std::vector<QImage>& ShowTransitionRenderer::scenes() const { return state_->scenes; }

void ShowTransitionRenderer::present(const std::vector<Tile>& tiles) {
    State& d = *state_;
    const auto n = static_cast<std::int64_t>(d.scenes.size());
    if (tiles.empty() || n < 2) return;
    std::vector<TileJob> jobs;
    for (const Tile& tile : tiles) {
        auto target = tile.target.lock();
        if (!target) continue;
        auto size = target->nextDrawableSize();
        if (!size) {
            ShowTrace::count("transition.nodrawable");
            continue;
        }
        TileJob job;
        job.id = tile.id;
        job.tint = tile.tint;
        job.progress = tile.progress;
        job.width = std::clamp(size->width(), 2, 960);
        job.height = std::clamp(size->height(), 2, 960);
        job.from = static_cast<std::size_t>(((tile.cycle % n) + n) % n);
        job.to = static_cast<std::size_t>((((tile.cycle + 1) % n) + n) % n);
        job.target = tile.target;
        jobs.push_back(std::move(job));
    }
    if (jobs.empty()) return;
    {
        std::lock_guard guard(d.lock);
        if (d.stopped) return;
        if (d.drawing) {
            d.waiting = std::move(jobs);
            return;
        }
        d.drawing = true;
    }
    d.queue->async([state = state_.get(), jobs = std::move(jobs)]() mutable { state->draw(std::move(jobs)); });
}

void ShowTransitionRenderer::State::draw(std::vector<TileJob> jobs) {
    for (;;) {
        std::vector<std::pair<std::weak_ptr<TransitionTileTarget>, QImage>> done;
        if (prepared) {
            for (const TileJob& job : jobs) {
                QImage drawn = picture(job);
                if (!drawn.isNull()) done.emplace_back(job.target, std::move(drawn));
            }
        }
        if (!done.empty())
            DispatchQueue::main().async([done = std::move(done)] {
                for (const auto& [target, drawn] : done)
                    if (auto alive = target.lock()) alive->presentDrawable(drawn);
            });
        std::lock_guard guard(lock);
        if (!waiting) {
            drawing = false;
            return;
        }
        jobs = std::move(*waiting);
        waiting.reset();
    }
}

namespace {

// Ends the frame and waits (on the gallery queue) for its read back; null when it failed.
QImage finish(GPUCanvas& canvas, int w, int h) {
    std::promise<QImage> done;
    canvas.end(w, h, [&](PixelBuffer output, PixelBuffer, PixelBuffer) {
        if (!output) return done.set_value({});
        QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; ++y)
            std::memcpy(picture.scanLine(y), output.plane(0).data() + output.bytesPerRow(0) * static_cast<std::size_t>(y),
                        static_cast<std::size_t>(w) * 4);
        done.set_value(picture);
    });
    return done.get_future().get();
}

} // namespace

QImage ShowTransitionRenderer::State::picture(const TileJob& job) {
    GPUCanvas& gpu = *canvas;
    const int w = job.width, h = job.height;
    const Rect full {0, 0, static_cast<double>(w), static_cast<double>(h)};
    const QImage& from = scenes[job.from];
    const QImage& to = scenes[job.to];
    auto failed = [](const char* what) {
        ShowTrace::say(std::string("transition.gallery gpu ") + what);
        return QImage();
    };
    const bool play = job.progress < 1 && gpu.isTransitionReady(job.id);
    if (!play) {
        // At rest: the incoming picture after the play, the outgoing one while not ready.
        if (!gpu.begin(w, h, false)) return failed("frame not begun");
        gpu.drawFill(job.progress >= 1 ? to : from, {0, 0, 1, 1}, full, w, h);
        QImage drawn = finish(gpu, w, h);
        return drawn.isNull() ? failed("frame failed") : drawn;
    }
    if (!gpu.begin(w, h, false)) return failed("frame not begun");
    gpu.drawFill(from, {0, 0, 1, 1}, full, w, h);
    if (finish(gpu, w, h).isNull()) return failed("frame failed");
    if (!gpu.begin(w, h, true)) return failed("frame not begun");
    gpu.drawFill(to, {0, 0, 1, 1}, full, w, h);
    gpu.mixTransition({kSeed, job.id, job.progress, job.tint}, w, h);
    QImage drawn = finish(gpu, w, h);
    return drawn.isNull() ? failed("frame failed") : drawn;
}

} // namespace korvessa
