#include "Korvessa/Board/SceneStills.hpp"

#include <algorithm>
#include <chrono>

namespace korvessa {

namespace {

bool ticking(const ShowSetGraphics& graphics) {
    return std::any_of(graphics.overlays.begin(), graphics.overlays.end(), [](const ShowGraphic& layer) {
        if (layer.kind != ShowGraphicKind::widget) return false;
        switch (layer.widget) {
        case ShowWidgetKind::clock:
        case ShowWidgetKind::date:
        case ShowWidgetKind::dateTime:
        case ShowWidgetKind::countdown: return true;
        default: return false;
        }
    });
}

double steadySeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

} // namespace

SceneStills::SceneStills(ShowGraphicsStore& store, std::function<double()> now, std::function<std::int64_t()> peopleStamp)
    : store_(store), now_(now ? std::move(now) : std::function<double()>(steadySeconds)), peopleStamp_(std::move(peopleStamp)) {
    // The listener keeps only the counter, so the store may outlive this memo.
    store_.listeners.push_back([revision = storeRevision_] { ++*revision; });
}

std::pair<ShowGfxFrame, long> SceneStills::frame(const std::string& setID, const std::vector<ShowContainer>& boxes,
                                                 Size canvas, const Rect& content) {
    Still& still = stills_[setID];
    const double now = now_();
    const std::int64_t people = peopleStamp_ ? peopleStamp_() : 0;
    const bool stale = still.storeRevision != *storeRevision_ || still.people != people || !(still.boxes == boxes) || !(still.canvas == canvas) ||
                       !(still.content == content) || (still.ticks && now - still.at >= refreshSeconds);
    if (stale) {
        still.frame = store_.stillFrame(setID, boxes, canvas, content);
        still.storeRevision = *storeRevision_;
        still.people = people;
        still.boxes = boxes;
        still.canvas = canvas;
        still.content = content;
        still.at = now;
        still.ticks = ticking(store_.graphics(setID));
        still.revision = ++next_;
    }
    return {still.frame, still.revision};
}

} // namespace korvessa
