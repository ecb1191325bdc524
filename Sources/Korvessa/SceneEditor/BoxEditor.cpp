/*
 * Turns the operator's actions into a changed copy of the host's box list and hands it back
 * through apply; no box is kept here between calls. Most single-step edits of the selected box run
 * through commitChange, which lets a small function alter a fresh copy and leaves comparing, undo
 * and refresh to commit. Slider edits write into the list themselves, so that a drag joins one
 * undo step without refreshing the inspector. Positions and sizes are fractions of the canvas,
 * with y growing upwards. The history must receive the list before apply does, or the step would
 * hold the new state.
 */
#include "Korvessa/SceneEditor/BoxEditor.hpp"

#include "KorvessaCore/Scene/ShowContainers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvessa {

BoxEditor::BoxEditor(Host& host, EditorHistory& history) : host_(host), history_(history) {}

// Looks the id up in the host's current list and returns a copy, so changing the result changes
// nothing until it is committed. None when the id matches no box, which the callers take as
// nothing to do.
std::optional<ShowContainer> BoxEditor::selected() const {
    const std::string id = host_.selectedID();
    for (const ShowContainer& box : host_.boxes())
        if (box.id == id) return box;
    return std::nullopt;
}

// Both sides are raised to at least 1, because the margin and nudge code divides by them.
Size BoxEditor::canvas() const {
    const Size size = host_.canvasSize();
    return {std::max(size.width, 1.0), std::max(size.height, 1.0)};
}

// Keeps the host's order and appends the box's shown sources, then its waiting ones. Without them,
// a source the host no longer lists could not be switched off in the inspector.
std::vector<StageFill> BoxEditor::offeredSources(const ShowContainer& box) const {
    std::vector<StageFill> list = host_.listedSources();
    auto add = [&](const StageFill& fill) {
        if (std::find(list.begin(), list.end(), fill) == list.end()) list.push_back(fill);
    };
    for (const StageFill& fill : box.fills) add(fill);
    for (const StageFill& fill : box.waiting) add(fill);
    return list;
}

std::vector<StageFill> BoxEditor::standardSources() {
    return {StageFill::camera("cam1"), StageFill::slide(),      StageFill::media(),
            StageFill::web(),          StageFill::screen("scr1"), StageFill::conference()};
}

// For example 0.126 becomes 12.6, rounds to 13 and comes back as 0.13.
double BoxEditor::hundredths(double value) { return std::round(value * 100) / 100; }

// Finds the box by id in a fresh list. A box that has gone or did not change ends here, so an edit
// without effect leaves no undo step and reports nothing unsaved.
void BoxEditor::commit(const ShowContainer& changed, bool refresh) {
    std::vector<ShowContainer> list = host_.boxes();
    auto found = std::find_if(list.begin(), list.end(), [&](const ShowContainer& b) { return b.id == changed.id; });
    if (found == list.end() || *found == changed) return;
    // Has to come before the assignment below: the list still holds the old box here.
    history_.noteUndo(list);
    *found = changed;
    host_.apply(list, std::nullopt);
    if (refresh) host_.refreshChrome();
}

// The change works on a copy and may leave it untouched; commit then drops the edit. This lets the
// callers' functions simply return when there is nothing to do.
void BoxEditor::commitChange(const std::function<void(ShowContainer&)>& change, bool refresh) {
    std::optional<ShowContainer> box = selected();
    if (!box) return;
    change(*box);
    commit(*box, refresh);
}

// ---- Placement, arrangement, margins ----

void BoxEditor::place(ContainerPlace place) {
    commitChange([&](ShowContainer& box) { box = ShowContainers::placed(box, place, 0); });
}

// Compares the source's aspect with the canvas's and lets the longer direction fill the canvas. On
// 1920 by 1080 a 4:3 source gives 1.333 / 1.778, so w is 0.75, h is 1 and x is 0.125 before the
// box moves to its place. A box without sources, or a source of unknown shape, takes the canvas's
// aspect and fills it.
void BoxEditor::fitToSource(ContainerPlace place) {
    commitChange([&](ShowContainer& box) {
        const Size c = canvas();
        const double a = c.width / std::max(c.height, 1.0);
        double s = a;
        if (!box.fills.empty()) s = host_.sourceAspect(box.fills.front()).value_or(a);
        if (!std::isfinite(s)) s = a;
        // The floor of 0.05 keeps a zero or negative aspect out of the divisions.
        const double s1 = std::max(s, 0.05), a1 = std::max(a, 0.05);
        double w = s1 < a1 ? s1 / a1 : 1;
        double h = s1 < a1 ? 1 : a1 / s1;
        // A very narrow source still gets a box that can be seen and grabbed: an aspect of 0.05 on
        // a 16:9 canvas gives 0.028, raised to 0.04.
        w = std::clamp(w, 0.04, 1.0);
        h = std::clamp(h, 0.04, 1.0);
        box.w = w;
        box.h = h;
        box.x = std::clamp((1 - w) / 2, 0.0, 1 - w);
        box.y = std::clamp((1 - h) / 2, 0.0, 1 - h);
        box = ShowContainers::placed(box, place, 0);
    });
}

// Works on the whole list, so it bypasses commit and notes its step without comparing the result
// with the list before.
void BoxEditor::arrange(const ContainerAutoLayout& layout) {
    const std::vector<ShowContainer> before = host_.boxes();
    history_.noteUndo(before);
    host_.apply(ShowContainers::autoArrange(before, layout, host_.selectedID()), std::nullopt);
    host_.refreshChrome();
}

// The step is noted before the signal goes out, so it holds the boxes as they were before a
// listener changes them.
void BoxEditor::analyze() {
    history_.noteUndo(host_.boxes());
    onAnalyze();
    host_.refreshChrome();
    host_.fitScene();
}

void BoxEditor::addContainer() {
    std::vector<ShowContainer> list = host_.boxes();
    history_.noteUndo(list);
    const ShowContainer box = ShowContainers::newBox(list, false, {});
    list.push_back(box);
    // The new box must be in the host's list and selected before focusBox is called on it.
    host_.apply(list, box.id);
    host_.focusBox();
    host_.refreshChrome();
}

void BoxEditor::removeSelected() {
    std::vector<ShowContainer> list = host_.boxes();
    const std::string id = host_.selectedID();
    auto found = std::find_if(list.begin(), list.end(), [&](const ShowContainer& b) { return b.id == id; });
    if (found == list.end()) return;
    history_.noteUndo(list);
    list.erase(found);
    // The removed box was the selected one, so the selection is named here: the first remaining
    // box, or an empty id when the list is now empty.
    host_.apply(list, list.empty() ? std::optional<std::string>(std::string()) : list.front().id);
    host_.refreshChrome();
    host_.refreshFocus();
}

// Takes an optional sign and ASCII digits, nothing else: "-12" and "+12" pass, while "12px", "
// 12", "-" and an empty text give none. A number too large for long long gives none as well,
// through the error of from_chars.
std::optional<long long> BoxEditor::parsePixels(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t start = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        start = 1;
    }
    const std::string_view digits = text.substr(start);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parsed with the sign so the most negative value is reachable.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    long long value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

// Moves the box without resizing it. On a canvas 1080 high, a box of height 0.5 with a top margin
// of 108 gets y = 1 - 0.5 - 0.1 = 0.4, since y counts from the bottom. Without a number the
// position is not set, but both clamps below still run.
void BoxEditor::setMargin(Edge edge, std::optional<long long> pixels) {
    commitChange([&](ShowContainer& box) {
        const Size c = canvas();
        if (pixels) {
            const double v = static_cast<double>(*pixels);
            switch (edge) {
            case Edge::left: box.x = v / c.width; break;
            case Edge::right: box.x = 1 - box.w - v / c.width; break;
            case Edge::top: box.y = 1 - box.h - v / c.height; break;
            case Edge::bottom: box.y = v / c.height; break;
            }
        }
        box = ShowContainers::clamped(box);
        box = host_.clampToBoard(box);
    });
}

// Adds to the position and leaves the limits to the host's board alone, so a box may be nudged
// into whatever margin that board allows.
void BoxEditor::nudge(double dxPixels, double dyPixels) {
    commitChange(
        [&](ShowContainer& box) {
            const Size c = canvas();
            box.x += dxPixels / c.width;
            box.y += dyPixels / c.height;
            box = host_.clampToBoard(box);
        },
        true);
}

// ---- The selected box's settings ----

void BoxEditor::rename(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    commitChange([&](ShowContainer& box) { box.title = std::string(text); });
}

// A shown source is taken off, a waiting one is dropped from the queue, and one in neither list is
// shown. When the last shown source goes, the first waiting one moves up: shown A with B and C
// waiting becomes shown B with C waiting.
void BoxEditor::toggleSource(const StageFill& source) {
    commitChange([&](ShowContainer& box) {
        auto on = std::find(box.fills.begin(), box.fills.end(), source);
        if (on != box.fills.end()) {
            box.fills.erase(on);
            if (box.fills.empty() && !box.waiting.empty()) {
                box.fills = {box.waiting.front()};
                box.waiting.erase(box.waiting.begin());
            }
            return;
        }
        auto waiting = std::find(box.waiting.begin(), box.waiting.end(), source);
        if (waiting != box.waiting.end()) {
            box.waiting.erase(waiting);
            return;
        }
        box.fills.push_back(source);
    });
}

void BoxEditor::setFlow(ContainerFlow flow) {
    commitChange([&](ShowContainer& box) { box.flow = flow; });
}

void BoxEditor::setFit(bool fit) {
    commitChange([&](ShowContainer& box) { box.fit = fit; });
}

// A box without sources stays as it is, and commit then records nothing.
void BoxEditor::maximize() {
    commitChange([&](ShowContainer& box) {
        if (box.fills.empty()) return;
        box.setRect({0, 0, 1, 1});
        box.fit = false;
        box = host_.clampToBoard(box);
    });
}

void BoxEditor::resetFraming() {
    commitChange([](ShowContainer& box) {
        box.focus.clear();
        box.zoom.clear();
    });
}

// Rounds first and clamps after, so 0.834 is stored as 0.83 and 0 as 0.05, which keeps the box
// from vanishing. Non-finite input is refused up front because clamp would let NaN through.
void BoxEditor::setOpacity(double value) {
    std::optional<ShowContainer> box = selected();
    if (!box || !std::isfinite(value)) return;
    const double v = std::clamp(hundredths(value), 0.05, 1.0);
    // Small slider movements that round to the stored value end here, before the history or the
    // host hears of them.
    if (box->opacity == v) return;
    std::vector<ShowContainer> list = host_.boxes();
    history_.noteContinuous(list);
    for (ShowContainer& b : list)
        if (b.id == box->id) b.opacity = v;
    host_.apply(list, std::nullopt);
}

// Works like setOpacity, except that the range starts at 0, which means no softening.
void BoxEditor::setSoft(double value) {
    std::optional<ShowContainer> box = selected();
    if (!box || !std::isfinite(value)) return;
    const double v = std::clamp(hundredths(value), 0.0, 1.0);
    if (box->melt == v) return;
    std::vector<ShowContainer> list = host_.boxes();
    history_.noteContinuous(list);
    for (ShowContainer& b : list)
        if (b.id == box->id) b.melt = v;
    host_.apply(list, std::nullopt);
}

// Edits a copy of the frame and applies it when it differs. With `undo` false the caller has
// already noted the step, as setFrameValue does; a second one here would split the gesture.
void BoxEditor::updateFrame(const std::function<void(ContainerFrame&)>& change, bool undo) {
    std::optional<ShowContainer> box = selected();
    if (!box) return;
    ContainerFrame frame = box->frame;
    change(frame);
    if (frame == box->frame) return;
    std::vector<ShowContainer> list = host_.boxes();
    if (undo) history_.noteUndo(list);
    for (ShowContainer& b : list)
        if (b.id == box->id) b.frame = frame;
    host_.apply(list, std::nullopt);
}

// Width is kept in whole pixels up to 60, the other values in hundredths; the radius ends at 0.5,
// the others at 1.
void BoxEditor::setFrameValue(FrameValue which, double value) {
    // The step is taken as the control moves, changed or not: one per gesture.
    history_.noteContinuous(host_.boxes());
    if (!std::isfinite(value)) return;
    updateFrame(
        [&](ContainerFrame& frame) {
            switch (which) {
            case FrameValue::width: frame.width = std::clamp(std::round(value), 0.0, 60.0); break;
            case FrameValue::opacity: frame.opacity = std::clamp(hundredths(value), 0.0, 1.0); break;
            case FrameValue::radius: frame.radius = std::clamp(hundredths(value), 0.0, 0.5); break;
            case FrameValue::glow: frame.glow = std::clamp(hundredths(value), 0.0, 1.0); break;
            case FrameValue::speed: frame.speed = std::clamp(hundredths(value), 0.0, 1.0); break;
            case FrameValue::shadow: frame.shadow = std::clamp(hundredths(value), 0.0, 1.0); break;
            }
        },
        false);
}

void BoxEditor::setFrameColor(const std::string& hex, bool second) {
    updateFrame(
        [&](ContainerFrame& frame) {
            if (second) {
                frame.color2Hex = hex;
                return;
            }
            frame.colorHex = hex;
            if (frame.width < 0.5) frame.width = 2;
        },
        true);
}

void BoxEditor::setFrameStyle(ContainerFrameStyle style) {
    updateFrame(
        [&](ContainerFrame& frame) {
            frame.style = style;
            if (frame.width < 0.5) frame.width = 2;
        },
        true);
}

// The map holds real masks only: choosing none erases the entry, and readers take a missing entry
// as none.
void BoxEditor::setMaskShape(const std::string& token, ShowImageMask shape) {
    if (token.empty()) return;
    std::optional<ShowContainer> box = selected();
    if (!box) return;
    std::vector<ShowContainer> list = host_.boxes();
    history_.noteUndo(list);
    for (ShowContainer& b : list) {
        if (b.id != box->id) continue;
        if (shape == ShowImageMask::none)
            b.masks.erase(token);
        else
            b.masks[token] = shape;
    }
    host_.apply(list, std::nullopt);
    host_.refreshChrome();
}

// Starts from the stored style or the default one, and erases the entry when the result equals the
// default, so the map holds departures from it. The values are not clamped here; that is up to
// `change`.
void BoxEditor::updateMaskStyle(const std::string& token, const std::function<void(CellMaskStyle&)>& change) {
    if (token.empty()) return;
    std::optional<ShowContainer> box = selected();
    if (!box) return;
    const auto stored = box->maskStyles.find(token);
    CellMaskStyle style = stored == box->maskStyles.end() ? CellMaskStyle {} : stored->second;
    change(style);
    if (stored != box->maskStyles.end() && stored->second == style) return;
    std::vector<ShowContainer> list = host_.boxes();
    history_.noteContinuous(list);
    for (ShowContainer& b : list) {
        if (b.id != box->id) continue;
        if (style == CellMaskStyle {})
            b.maskStyles.erase(token);
        else
            b.maskStyles[token] = style;
    }
    host_.apply(list, std::nullopt);
}

void BoxEditor::duplicate() {
    std::optional<ShowContainer> box = selected();
    if (!box) return;
    std::vector<ShowContainer> list = host_.boxes();
    history_.noteUndo(list);
    ShowContainer copy = *box;
    // The copy needs its own id, since edits and selection find boxes by it.
    copy.id = ShowContainers::freshID('c');
    // Shifts the copy right and down by 0.03 but keeps it on the canvas: a box with w 0.5 at x
    // 0.49 goes to 0.5 instead of 0.52.
    copy.x = std::min(std::max(1 - copy.w, 0.0), copy.x + 0.03);
    copy.y = std::max(copy.y - 0.03, 0.0);
    list.push_back(copy);
    host_.apply(list, copy.id);
    host_.refreshChrome();
}

} // namespace korvessa
