// The separator-delimited text of boxes and scenes in the settings store.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/FieldEscape.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Scene/TextSplit.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {
namespace {

// Three nested levels: groupSeparator divides scenes, recordSeparator divides a scene into id,
// title and boxes, unitSeparator divides the fields of a box. A text placed on an inner level has
// to be free of the separators outside it, which is why ids are escaped and titles cleaned before
// joining.
constexpr char groupSeparator = '\x1D', recordSeparator = '\x1E', unitSeparator = '\x1F';

// Escaping happens per token, before the list is joined. Readers therefore have to split first and
// call tokenText on the parts afterwards; unescaping the whole list would bring back separators
// that belong to a token.
std::string token(const StageFill& fill) { return FieldEscape::escape(fill.token(), FieldEscape::listSeparators); }
std::string tokenText(std::string_view stored) { return FieldEscape::unescape(stored, FieldEscape::listSeparators); }

std::string sourceList(const std::vector<StageFill>& fills) {
    std::string out;
    for (const auto& fill : fills) {
        if (!out.empty()) out += '+';
        out += token(fill);
    }
    return out;
}

// Reads what sourceList wrote, keeping the order of first appearance. A part that doesn't parse is
// skipped, so one unknown source doesn't cost the box its others.
std::vector<StageFill> readSources(std::string_view field) {
    std::vector<StageFill> fills;
    for (auto part : TextSplit::split(field, '+', false)) {
        auto fill = StageFill::parse(tokenText(part));
        if (!fill) continue;
        // The replacement comes before the duplicate test, so a list holding an elem source and a
        // web source ends up with a single web entry.
        if (fill->kind() == StageFill::Kind::elem) fill = StageFill::web();
        if (std::find(fills.begin(), fills.end(), *fill) == fills.end()) fills.push_back(*fill);
    }
    return fills;
}

// Free text loses the separators it could break a record with.
std::string cleanTitle(std::string text, std::string_view separators) {
    // Each separator byte becomes one space, which can't be undone. That is why decoding takes
    // titles as they are, without unescaping.
    for (char& c : text)
        if (separators.find(c) != std::string_view::npos) c = ' ';
    return text;
}

// Writes "key=x,y" or "key=x,y,zoom" for the union of the focus and zoom keys. A key present in
// just one map gets the neutral value for the other: focus 0.5, 0.5 or zoom 1.
std::string framingList(const ShowContainer& box) {
    std::vector<std::string> tokens;
    for (const auto& [key, value] : box.focus) tokens.push_back(key);
    for (const auto& [key, value] : box.zoom) tokens.push_back(key);
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    std::string out;
    for (const auto& key : tokens) {
        auto f = box.focus.find(key);
        Point focus = f == box.focus.end() ? Point {0.5, 0.5} : f->second;
        auto z = box.zoom.find(key);
        double zoom = z == box.zoom.end() ? 1.0 : z->second;
        // Differences too small to matter count as neutral: a focus of 0.5004, 0.5 at zoom 1 is
        // left out. Keeping neutral entries out matters to encode, which picks the record's length
        // by whether this text is empty.
        bool centred = std::abs(focus.x - 0.5) <= 0.0005 && std::abs(focus.y - 0.5) <= 0.0005;
        if (centred && zoom <= 1.0005) continue;
        if (!out.empty()) out += ';';
        // The focus is written even when just the zoom differs, because framing() takes the first
        // two numbers as focus and refuses an entry with fewer.
        out += FieldEscape::escape(key, FieldEscape::listSeparators) + "=" + NumberText::fixed(focus.x, 4) + "," +
               NumberText::fixed(focus.y, 4);
        if (zoom > 1.0005) out += "," + NumberText::fixed(zoom, 3);
    }
    return out;
}

// The loop runs over masks, so a style whose key has no mask, or the mask none, isn't stored. A
// default style is left out too, and the reader then creates no style entry for that key.
std::string maskList(const ShowContainer& box) {
    std::string out;
    for (const auto& [key, mask] : box.masks) {
        if (mask == ShowImageMask::none) continue;
        if (!out.empty()) out += ';';
        out += FieldEscape::escape(key, FieldEscape::listSeparators) + "=" + std::string(rawValue(mask));
        auto style = box.maskStyles.find(key);
        if (style != box.maskStyles.end() && !(style->second == CellMaskStyle {}))
            out += "," + NumberText::fixed(style->second.corner, 3) + "," + NumberText::fixed(style->second.scale, 3) +
                   "," + NumberText::fixed(style->second.aspect, 3);
    }
    return out;
}

std::string cellFrameJSON(const ShowContainer& box) {
    auto object = nlohmann::json::object();
    for (const auto& [key, frame] : box.cellFrames)
        if (frame.isVisible()) object[key] = frame.toJSON();
    if (object.empty()) return {};
    try {
        return object.dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

// Both sides are escaped, as either may hold a list separator. An entry with an empty key or
// person is written here but skipped by entries() when read back.
std::string peopleList(const ShowContainer& box) {
    std::string out;
    for (const auto& [key, person] : box.people) {
        if (!out.empty()) out += ';';
        out += FieldEscape::escape(key, FieldEscape::listSeparators) + "=" +
               FieldEscape::escape(person, FieldEscape::listSeparators);
    }
    return out;
}

std::string frameJSON(const ContainerFrame& frame) {
    try {
        return frame.toJSON().dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

// Parts that don't parse are dropped rather than read as 0, so callers have to check the count: a
// rectangle with one bad number yields three values and decode() refuses it.
std::vector<double> numbers(std::string_view text) {
    std::vector<double> values;
    for (auto part : TextSplit::split(text, ',', false))
        if (auto value = NumberText::parse(part)) values.push_back(*value);
    return values;
}

// Entries "token=value" of a ";" list, both sides present.
template <class Visit> void entries(std::string_view list, Visit visit) {
    for (auto entry : TextSplit::split(list, ';', false)) {
        auto pair = TextSplit::splitFirst(entry, '=');
        if (!pair || pair->first.empty() || pair->second.empty()) continue;
        visit(tokenText(pair->first), pair->second);
    }
}

} // namespace

namespace ShowContainers {

// Fields are positional, five at least and fifteen at most, and decode() finds them by number.
// Trailing fields with default values are left out, while a default field in front of a written
// one has to stay as an empty text to hold its place.
std::string encode(const ShowContainer& box) {
    std::vector<std::string> fields;
    fields.push_back(FieldEscape::escape(box.id, FieldEscape::recordSeparators));
    fields.push_back(NumberText::fixed(box.x, 4) + "," + NumberText::fixed(box.y, 4) + "," + NumberText::fixed(box.w, 4) +
                     "," + NumberText::fixed(box.h, 4));
    fields.push_back(sourceList(box.fills));
    // The line break is removed as well, because save() puts one box on each line.
    fields.push_back(cleanTitle(box.title, "\x1F\x1E\x1D\n"));
    fields.push_back(box.flow == ContainerFlow::vertical ? "vertical" : "horizontal");

    const std::string framing = framingList(box), maskText = maskList(box), frames = cellFrameJSON(box);
    const std::string fit = box.fit ? "fit" : "";
    const std::string order = box.order ? std::to_string(*box.order) : "";
    // The branches go from the last optional field to the first, so the first match decides how
    // long the record gets. With masks but no frames, order or opacity, fit, framing and masks are
    // added and the record has 8 fields; an opacity of 0.9 makes it 11, with empty texts for what
    // is unset.
    if (box.opacity < 0.999)
        fields.insert(fields.end(), {fit, framing, maskText, frames, order, NumberText::fixed(box.opacity, 3)});
    else if (box.order)
        fields.insert(fields.end(), {fit, framing, maskText, frames, order});
    else if (framing.empty() && maskText.empty() && frames.empty()) {
        if (box.fit) fields.push_back(fit);
    } else if (!frames.empty())
        fields.insert(fields.end(), {fit, framing, maskText, frames});
    else if (!maskText.empty())
        fields.insert(fields.end(), {fit, framing, maskText});
    else
        fields.insert(fields.end(), {fit, framing});

    const bool melts = box.melt > 0.001, framed = box.frame.shows();
    if (!box.people.empty() || !box.waiting.empty() || melts || framed) {
        // Pads with empty fields so that people becomes field 12. Nothing is cut off, since the
        // branches above reach 11 fields at most. A plain box of 5 fields with people gets 6 empty
        // ones in between.
        fields.resize(11);
        fields.push_back(peopleList(box));
        // Each later field forces the ones before it: a box with just a frame still writes empty
        // people, waiting and melt fields, so that the frame lands at 15.
        if (!box.waiting.empty() || melts || framed) fields.push_back(sourceList(box.waiting));
        if (melts || framed) fields.push_back(melts ? NumberText::fixed(box.melt, 3) : "");
        if (framed) fields.push_back(frameJSON(box.frame));
    }
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += unitSeparator;
        out += fields[i];
    }
    return out;
}

// Accepts entries with two or three numbers and ignores the others. Values are pulled into range
// instead of refused, so a stored zoom of 0.5 becomes 1. A key that occurs twice keeps its last
// focus.
Framing framing(std::string_view list) {
    Framing out;
    entries(list, [&](const std::string& key, std::string_view value) {
        auto values = numbers(value);
        if (values.size() < 2 || values.size() > 3) return;
        out.focus[key] = {std::clamp(values[0], 0.0, 1.0), std::clamp(values[1], 0.0, 1.0)};
        if (values.size() == 3) out.zoom[key] = std::clamp(values[2], 1.0, maxZoom);
    });
    return out;
}

Masks masks(std::string_view list) {
    Masks out;
    entries(list, [&](const std::string& key, std::string_view value) {
        // Empty parts are kept here so the three style numbers stay in their positions. entries()
        // passes no empty value, so parts[0] exists.
        auto parts = TextSplit::split(value, ',', true);
        auto mask = fromRawValue<ShowImageMask>(parts[0]);
        if (!mask || *mask == ShowImageMask::none) return;
        out.masks[key] = *mask;
        if (parts.size() >= 4) {
            auto a = NumberText::parse(parts[1]), b = NumberText::parse(parts[2]), c = NumberText::parse(parts[3]);
            // A style needs its three numbers complete; with one unreadable the mask still
            // applies, without a style entry.
            if (a && b && c)
                out.styles[key] = {std::clamp(*a, 0.0, 0.5), std::clamp(*b, 0.2, 1.0), std::clamp(*c, 0.0, 8.0)};
        }
    });
    return out;
}

std::map<std::string, std::string> people(std::string_view list) {
    std::map<std::string, std::string> out;
    entries(list, [&](const std::string& key, std::string_view value) {
        out[key] = FieldEscape::unescape(value, FieldEscape::listSeparators);
    });
    return out;
}

// Takes 3 to 15 fields, so shorter records without the optional tail still load. Id, rectangle and
// sources must be present, and the rectangle must give exactly four numbers; otherwise there is no
// box.
std::optional<ShowContainer> decode(std::string_view text) {
    auto fields = TextSplit::split(text, unitSeparator, true);
    if (fields.size() < 3 || fields.size() > 15) return std::nullopt;
    auto rect = numbers(fields[1]);
    if (rect.size() != 4) return std::nullopt;
    ShowContainer box;
    box.id = FieldEscape::unescape(fields[0], FieldEscape::recordSeparators);
    box.x = rect[0];
    box.y = rect[1];
    box.w = rect[2];
    box.h = rect[3];
    box.fills = readSources(fields[2]);
    // Numbers count from 1, as in the record. A field beyond the end reads as empty, which the
    // code below treats like a field that was left blank.
    auto field = [&](std::size_t number) -> std::string_view {
        return fields.size() >= number ? fields[number - 1] : std::string_view();
    };
    box.title = std::string(field(4));
    box.flow = field(5) == "vertical" ? ContainerFlow::vertical : ContainerFlow::horizontal;
    box.fit = field(6) == "fit";
    auto framed = framing(field(7));
    box.focus = std::move(framed.focus);
    box.zoom = std::move(framed.zoom);
    auto masked = masks(field(8));
    box.masks = std::move(masked.masks);
    box.maskStyles = std::move(masked.styles);
    // Parsing with exceptions turned off yields a discarded value on bad JSON, and is_object() is
    // false for that. Frames are gathered in a local map first, so one bad entry leaves the box
    // without stored frames instead of with half of them.
    if (!field(9).empty()) {
        auto json = nlohmann::json::parse(field(9), nullptr, false);
        std::map<std::string, CellFrame> frames;
        bool ok = json.is_object();
        if (ok)
            for (const auto& [key, value] : json.items()) {
                auto frame = CellFrame::fromJSON(value);
                if (!frame) {
                    ok = false;
                    break;
                }
                frames[key] = *frame;
            }
        if (ok) box.cellFrames = std::move(frames);
    }
    box.order = NumberText::parseInt(field(10));
    // The lower bound keeps a loaded box visible: a stored 0.01 comes back as 0.05. An absent or
    // unreadable number leaves the default of ShowContainer.
    if (auto opacity = NumberText::parse(field(11))) box.opacity = std::clamp(*opacity, 0.05, 1.0);
    box.people = people(field(12));
    box.waiting = readSources(field(13));
    if (auto melt = NumberText::parse(field(14))) box.melt = std::clamp(*melt, 0.0, 1.0);
    if (!field(15).empty()) {
        auto json = nlohmann::json::parse(field(15), nullptr, false);
        if (auto frame = ContainerFrame::fromJSON(json)) box.frame = *frame;
    }
    return clamped(std::move(box));
}

// Lines are decoded independently, so a damaged one loses its own box and no other. A missing key
// and a text without a usable line both give an empty list, which startUp() answers with corner().
std::vector<ShowContainer> load() {
    auto text = UserDefaults::standard().string(legacyKey);
    std::vector<ShowContainer> boxes;
    if (!text) return boxes;
    for (auto line : TextSplit::split(*text, '\n', false))
        if (auto box = decode(line)) boxes.push_back(std::move(*box));
    return boxes;
}

void save(const std::vector<ShowContainer>& boxes) {
    std::string text;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (i) text += '\n';
        text += encode(boxes[i]);
    }
    UserDefaults::standard().set(legacyKey, text);
}

// The starting layout when nothing is stored. The camera box lies inside the slide box, for
// example 0.7 to 0.96 across within 0.03 to 0.97, and follows it in the list.
std::vector<ShowContainer> corner() {
    ShowContainer main;
    main.id = "main";
    main.setRect({0.03, 0.04, 0.94, 0.92});
    main.fills = {StageFill::slide()};
    ShowContainer cam;
    cam.id = "cam";
    cam.setRect({0.7, 0.06, 0.26, 0.28});
    cam.fills = {StageFill::camera("cam1")};
    return {main, cam};
}

// Limits a box to sizes from 0.08 to 4 and keeps at least 0.08 of it on the canvas along both
// axes, while allowing it to hang over the edge. The size has to be settled first because the
// origin's limit depends on it: x = -0.5 with width 0.2 ends at -0.3 and moves to x = -0.12,
// ending at 0.08.
ShowContainer clamped(ShowContainer box) {
    auto axis = [](double& origin, double& size) {
        if (size <= 0.08) size = 0.08;
        if (size > 4) size = 4;
        if (origin + size < 0.08) origin = 0.08 - size;
        if (origin > 0.92) origin = 0.92;
    };
    axis(box.x, box.w);
    axis(box.y, box.h);
    return box;
}

} // namespace ShowContainers

namespace ContainerSets {

// The separator after the title is written even without boxes. Such a scene reads back with one
// empty box text, which decode() refuses, so it stays a scene with no boxes.
std::string encode(const ContainerSet& set) {
    std::string out = FieldEscape::escape(set.id, FieldEscape::recordSeparators);
    out += recordSeparator;
    out += cleanTitle(set.title, "\x1E\x1D");
    out += recordSeparator;
    for (std::size_t i = 0; i < set.containers.size(); ++i) {
        if (i) out += recordSeparator;
        out += ShowContainers::encode(set.containers[i]);
    }
    return out;
}

std::string encodeList(const std::vector<ContainerSet>& sets) {
    std::string out;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (i) out += groupSeparator;
        out += encode(sets[i]);
    }
    return out;
}

// A scene needs an id and a title field to count. Boxes that don't decode are left out while the
// scene stays, possibly empty.
std::vector<ContainerSet> decodeList(std::string_view text) {
    std::vector<ContainerSet> sets;
    for (auto sceneText : TextSplit::split(text, groupSeparator, true)) {
        auto fields = TextSplit::split(sceneText, recordSeparator, true);
        if (fields.size() < 2) continue;
        ContainerSet set;
        set.id = FieldEscape::unescape(fields[0], FieldEscape::recordSeparators);
        set.title = std::string(fields[1]);
        for (std::size_t i = 2; i < fields.size(); ++i)
            if (auto box = ShowContainers::decode(fields[i])) set.containers.push_back(std::move(*box));
        sets.push_back(std::move(set));
    }
    return sets;
}

std::vector<ContainerSet> load(const std::string& key) {
    auto text = UserDefaults::standard().string(key);
    if (!text || text->empty()) return {};
    return decodeList(*text);
}

void save(const std::vector<ContainerSet>& sets, const std::string& key) {
    UserDefaults::standard().set(key, encodeList(sets));
}

// Returns at least one scene and an active id that belongs to one of them. Without stored scenes
// it wraps the boxes of the single-layout key, or the corner layout, into "set1" and writes
// scenes, active id and boxes back, so the next start finds them.
SceneStart startUp() {
    auto& defaults = UserDefaults::standard();
    SceneStart start;
    start.sets = load(setsKey);
    if (start.sets.empty()) {
        auto boxes = ShowContainers::load();
        if (boxes.empty()) boxes = ShowContainers::corner();
        start.sets = {ContainerSet {"set1", "", boxes}};
        save(start.sets, setsKey);
        defaults.set(activeKey, "set1");
        ShowContainers::save(boxes);
        start.activeID = "set1";
        return start;
    }
    const auto stored = defaults.string(activeKey);
    const bool known = stored && std::any_of(start.sets.begin(), start.sets.end(),
                                             [&](const ContainerSet& set) { return set.id == *stored; });
    // An absent or unknown id falls back to the first scene, which exists because the empty case
    // returned above. The stored id isn't corrected here.
    start.activeID = known ? *stored : start.sets.front().id;
    return start;
}

std::map<std::string, std::vector<ShowContainer>> loadVertical() {
    std::map<std::string, std::vector<ShowContainer>> out;
    // The range-for keeps the temporary list alive during the loop, so its boxes can be moved out.
    // If an id occurs twice, the later scene wins.
    for (auto& set : load(verticalKey)) out[set.id] = std::move(set.containers);
    return out;
}

// Goes by the scenes rather than the map, so layouts whose scene no longer exists drop out of the
// store and the order and titles follow the scenes.
void saveVertical(const std::vector<ContainerSet>& scenes, const std::map<std::string, std::vector<ShowContainer>>& vertical) {
    std::vector<ContainerSet> own;
    for (const auto& scene : scenes)
        if (auto it = vertical.find(scene.id); it != vertical.end()) own.push_back({scene.id, scene.title, it->second});
    save(own, verticalKey);
}

// True for an empty title or "Set " followed by digits alone: "Set 12" counts, "Set 1a" doesn't.
// The length test is needed because all_of is true for an empty range, which would let a bare "Set
// " through.
bool usesNumberedTitle(const std::string& title) {
    if (title.empty()) return true;
    if (title.size() < 5 || title.compare(0, 4, "Set ") != 0) return false;
    return std::all_of(title.begin() + 4, title.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace ContainerSets
} // namespace korvessa
