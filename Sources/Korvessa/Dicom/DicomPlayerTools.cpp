// The editing side of the DICOM player: pointer events per tool and the editing commands.
#include "Korvessa/Dicom/DicomHit.hpp"
#include "Korvessa/Dicom/DicomPlayer.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {
DicomAnnotation newAnnotation(DicomShape shape, int frame) {
    DicomAnnotation a;
    a.id = QUuid::createUuid();
    a.shape = shape;
    a.frame = frame;
    return a;
}
} // namespace

void DicomPlayer::pointer(const DicomPointerEvent& event) {
    const DicomGeometry g = geometry();
    const DicomPoint out {event.point.x * g.outWidth(), event.point.y * g.outHeight()};
    const DicomPoint src = g.outputToSource(out);
    using Kind = DicomPointerEvent::Kind;
    switch (event.kind) {
    case Kind::down: down(event, g, out, src); return;
    case Kind::drag: dragTo(g, out, src); return;
    case Kind::up: up(g); return;
    case Kind::move: hover(src); return;
    case Kind::magnify:
    case Kind::scroll: {
        const double factor = event.kind == Kind::magnify ? 1 + event.amount : std::exp(event.amount * 0.015);
        if (!std::isfinite(factor) || factor <= 0) return;
        setZoom(std::clamp(g.view.zoom * factor, 1.0, 16.0), g.toDisplay(src), out, g);
        return;
    }
    }
}

void DicomPlayer::startWindow(DicomPoint out) {
    if (info_.color) return;  // a colour picture has no window
    dragState_ = drag::Window {out, wantedWindow()};
}

void DicomPlayer::startPan(const DicomPointerEvent& event, DicomPoint out) {
    if (event.clicks > 1) {
        resetView();
        return;
    }
    const DicomGeometry g = geometry();
    dragState_ = drag::Pan {out, g.displayCenter()};
}

void DicomPlayer::down(const DicomPointerEvent& event, const DicomGeometry& g, DicomPoint out, DicomPoint src) {
    using Button = DicomPointerEvent::Button;
    int frame;
    {
        std::lock_guard guard(lock_);
        // New work belongs to the frame whose pixels are on screen (a frame that could not be
        // read leaves the previous one showing).
        frame = wantedFrame_ == shownFrame_ && pixelFrame_ >= 0 ? pixelFrame_ : wantedFrame_;
    }
    if (event.button == Button::other) return startPan(event, out);
    if (event.button == Button::secondary) return startWindow(out);
    switch (tool_) {
    case DicomTool::window: startWindow(out); return;
    case DicomTool::pan: startPan(event, out); return;
    case DicomTool::zoom:
        if (event.clicks > 1) {
            resetView();
            return;
        }
        dragState_ = drag::Zoom {out, g.view.zoom, g.toDisplay(src)};
        return;
    case DicomTool::stack: dragState_ = drag::Stack {out.y, wantedFrame()}; return;
    case DicomTool::select: select(event, g, out, src); return;
    case DicomTool::angle:
        commit([&](DicomEdit& e) {
            DicomAnnotation a = e.draft ? *e.draft : newAnnotation(DicomShape::angle, frame);
            a.points.push_back(src);
            e.hover = src;
            e.selected.reset();
            if (a.points.size() == 3) {
                e.draft.reset();
                e.selected = a.id;
                e.annotations.push_back(std::move(a));
            } else {
                e.draft = std::move(a);
            }
        });
        return;
    case DicomTool::text: {
        if (!prompt_) return;
        std::weak_ptr<DicomPlayer> weak = weak_from_this();
        prompt_->askText("", [weak, frame, src](std::optional<std::string> text) {
            auto self = weak.lock();
            if (!self || !text || text->empty()) return;
            DicomAnnotation note = newAnnotation(DicomShape::text, frame);
            note.points = {src};
            note.text = *text;
            self->commit([&](DicomEdit& e) {
                e.selected = note.id;
                e.annotations.push_back(note);
            });
        });
        return;
    }
    default: {
        const auto shape = shapeOf(tool_);
        if (!shape) return;
        DicomAnnotation a = newAnnotation(*shape, frame);
        a.points = *shape == DicomShape::probe ? std::vector<DicomPoint> {src} : std::vector<DicomPoint> {src, src};
        commit([&](DicomEdit& e) {
            e.draft = a;
            e.selected.reset();
        });
        dragState_ = drag::Draw {};
        return;
    }
    }
}

void DicomPlayer::dragTo(const DicomGeometry& g, DicomPoint out, DicomPoint src) {
    if (auto* w = std::get_if<drag::Window>(&dragState_)) {
        const double range = std::max(info_.maxValue - info_.minValue, 2.0);
        const double width = std::max(w->from.width + (out.x - w->start.x) / g.outWidth() * range, 1.0);
        const double center = w->from.center + (out.y - w->start.y) / g.outHeight() * range;
        {
            std::lock_guard guard(lock_);
            wantedWindow_ = {center, width};
        }
        presetName_ = "Custom";
        request();
    } else if (auto* p = std::get_if<drag::Pan>(&dragState_)) {
        if (g.view.zoom <= 1.0001) return;
        const double k = g.view.zoom * g.scale;
        const DicomPoint centre {std::clamp(p->from.x - (out.x - p->start.x) / k, 0.0, g.displayWidth()),
                                 std::clamp(p->from.y - (out.y - p->start.y) / k, 0.0, g.displayHeight())};
        commit([&](DicomEdit& e) { e.view.center = centre; });
    } else if (auto* z = std::get_if<drag::Zoom>(&dragState_)) {
        const double factor = std::exp((z->start.y - out.y) / g.outHeight() * 3);
        setZoom(std::clamp(z->from * factor, 1.0, 16.0), z->anchor, z->start, g);
    } else if (auto* s = std::get_if<drag::Stack>(&dragState_)) {
        const int frames = info_.frames;
        if (frames < 1) return;
        const double steps = std::round((out.y - s->start) / g.outHeight() * std::min(std::max(frames, 1), 240));
        {
            std::lock_guard guard(lock_);
            wantedFrame_ = static_cast<int>(std::clamp<double>(s->from + steps, 0, frames - 1));
        }
        request();
    } else if (auto* m = std::get_if<drag::Move>(&dragState_)) {
        const QUuid id = m->id;
        const DicomPoint by = src - m->last;
        commit([&](DicomEdit& e) {
            for (auto& a : e.annotations)
                if (a.id == id) a = DicomHit::translated(a, by);
        });
        dragState_ = drag::Move {id, src};
    } else if (auto* h = std::get_if<drag::Handle>(&dragState_)) {
        const QUuid id = h->id;
        const int index = h->index;
        commit([&](DicomEdit& e) {
            for (auto& a : e.annotations)
                if (a.id == id) a = DicomHit::moved(a, index, src);
        });
    } else if (std::holds_alternative<drag::Draw>(dragState_)) {
        commit([&](DicomEdit& e) {
            if (e.draft && !e.draft->points.empty()) e.draft->points.back() = src;
        });
    }
}

void DicomPlayer::up(const DicomGeometry& g) {
    if (std::holds_alternative<drag::Draw>(dragState_)) {
        const double minimum = 6 * g.ui();
        commit([&](DicomEdit& e) {
            if (!e.draft) return;
            DicomAnnotation a = std::move(*e.draft);
            e.draft.reset();
            if (a.points.size() == 2) {
                const DicomPoint p0 = g.toOutput(a.points[0]), p1 = g.toOutput(a.points[1]);
                if (std::hypot(p1.x - p0.x, p1.y - p0.y) < minimum) return;  // a click makes nothing
            }
            e.selected = a.id;
            e.annotations.push_back(std::move(a));
        });
    }
    dragState_ = drag::Idle {};
}

void DicomPlayer::hover(DicomPoint src) {
    {
        std::lock_guard guard(lock_);
        if (!edit_.draft || edit_.draft->shape != DicomShape::angle) return;
    }
    commit([&](DicomEdit& e) { e.hover = src; });
}

void DicomPlayer::select(const DicomPointerEvent& event, const DicomGeometry& g, DicomPoint out, DicomPoint src) {
    DicomEdit copy;
    int frame;
    {
        std::lock_guard guard(lock_);
        copy = edit_;
        frame = wantedFrame_ == shownFrame_ && pixelFrame_ >= 0 ? pixelFrame_ : wantedFrame_;
    }
    std::vector<DicomAnnotation> visible;
    for (const auto& a : copy.annotations)
        if (a.frame == frame) visible.push_back(a);
    const auto hit = DicomHit::test(visible, copy.selected, out, g);
    if (!hit) {
        commit([](DicomEdit& e) { e.selected.reset(); });
        dragState_ = drag::Idle {};
        return;
    }
    commit([&](DicomEdit& e) { e.selected = hit->id; });
    const auto note = std::find_if(visible.begin(), visible.end(), [&](const DicomAnnotation& a) { return a.id == hit->id; });
    if (event.clicks >= 2 && note != visible.end() && note->shape == DicomShape::text) {
        dragState_ = drag::Idle {};
        if (!prompt_) return;
        std::weak_ptr<DicomPlayer> weak = weak_from_this();
        const QUuid id = hit->id;
        prompt_->askText(note->text, [weak, id](std::optional<std::string> text) {
            auto self = weak.lock();
            if (!self || !text) return;
            self->commit([&](DicomEdit& e) {
                if (text->empty()) {
                    std::erase_if(e.annotations, [&](const DicomAnnotation& a) { return a.id == id; });
                    if (e.selected == id) e.selected.reset();
                } else {
                    for (auto& a : e.annotations)
                        if (a.id == id) a.text = *text;
                }
            });
        });
        return;
    }
    if (hit->handle) dragState_ = drag::Handle {hit->id, *hit->handle};
    else dragState_ = drag::Move {hit->id, src};
}

void DicomPlayer::undo() {
    commit([&](DicomEdit& e) {
        const int frame = wantedFrame_ == shownFrame_ && pixelFrame_ >= 0 ? pixelFrame_ : wantedFrame_;
        if (e.draft) {
            e.draft.reset();
            return;
        }
        if (e.annotations.empty()) return;
        auto pick = e.annotations.end();
        for (auto it = e.annotations.begin(); it != e.annotations.end(); ++it)
            if (it->frame == frame) pick = it;
        if (pick == e.annotations.end()) pick = std::prev(e.annotations.end());
        if (e.selected == pick->id) e.selected.reset();
        e.annotations.erase(pick);
    });
}

bool DicomPlayer::cancelDrawing() {
    const DicomEdit copy = edit();
    if (!copy.draft && !copy.selected) return false;
    dragState_ = drag::Idle {};
    commit([](DicomEdit& e) {
        if (e.draft) e.draft.reset();
        else e.selected.reset();
    });
    return true;
}

bool DicomPlayer::hasSelection() const {
    std::lock_guard guard(lock_);
    return edit_.selected.has_value();
}

void DicomPlayer::deleteSelected() {
    commit([](DicomEdit& e) {
        if (!e.selected) return;
        const QUuid id = *e.selected;
        std::erase_if(e.annotations, [&](const DicomAnnotation& a) { return a.id == id; });
        e.selected.reset();
    });
}

void DicomPlayer::clearAnnotations() {
    commit([](DicomEdit& e) {
        e.annotations.clear();
        e.draft.reset();
        e.selected.reset();
    });
}

} // namespace korvessa
