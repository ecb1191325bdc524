#include "KorvessaCore/Transitions/ShowTransitionRenderer.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <future>

#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "KorvessaCore/Transitions/TransitionDemoScenes.hpp"

namespace korvessa {

struct ShowTransitionRenderer::State {
    std::vector<QImage> scenes;
    std::unique_ptr<GPUCanvas> canvas;
    bool ready = false;
    int generation = 0;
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

ShowTransitionRenderer::ShowTransitionRenderer() : state_(std::make_unique<State>()) {
    for (const auto& bytes : transitionDemoScenes) {
        QImage picture;
        if (!picture.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "JPG")) continue;
        state_->scenes.push_back(picture.scaled(320, 180).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    state_->canvas = std::make_unique<GPUCanvas>();
    state_->ready = state_->scenes.size() >= 2 && state_->canvas->prepare(nullptr, false);
}

ShowTransitionRenderer::~ShowTransitionRenderer() = default;

const std::vector<QImage>& ShowTransitionRenderer::scenes() const { return state_->scenes; }

namespace {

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

void ShowTransitionRenderer::present(const std::vector<Tile>& tiles) {
    State& d = *state_;
    if (tiles.empty() || !d.ready) return;
    GPUCanvas& canvas = *d.canvas;
    const auto n = static_cast<std::int64_t>(d.scenes.size());
    for (const Tile& tile : tiles) {
        if (!tile.target) continue;
        auto size = tile.target->nextDrawableSize();
        if (!size) {
            ShowTrace::count("transition.nodrawable");
            continue;
        }
        const int w = std::clamp(size->width(), 2, 960), h = std::clamp(size->height(), 2, 960);
        const Rect full {0, 0, static_cast<double>(w), static_cast<double>(h)};
        const QImage& from = d.scenes[static_cast<std::size_t>(((tile.cycle % n) + n) % n)];
        const QImage& to = d.scenes[static_cast<std::size_t>((((tile.cycle + 1) % n) + n) % n)];
        const bool play = tile.progress < 1 && canvas.isTransitionReady(tile.id);
        if (!play) {
            // At rest: the incoming picture after the play, the outgoing one while not ready.
            canvas.begin(w, h, false);
            canvas.drawFill(tile.progress >= 1 ? to : from, {0, 0, 1, 1}, full, w, h);
            tile.target->presentDrawable(finish(canvas, w, h));
            continue;
        }
        canvas.begin(w, h, false);
        canvas.drawFill(from, {0, 0, 1, 1}, full, w, h);
        finish(canvas, w, h);
        canvas.begin(w, h, true);
        canvas.drawFill(to, {0, 0, 1, 1}, full, w, h);
        canvas.mixTransition({++d.generation, tile.id, tile.progress, tile.tint}, w, h);
        tile.target->presentDrawable(finish(canvas, w, h));
    }
}

} // namespace korvessa
