#include "KorvessaCore/Layouts/ShowLayouts.hpp"

#include <algorithm>
#include <cmath>

#include "KorvessaCore/Scene/FieldEscape.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"
#include "KorvessaCore/Scene/TextSplit.hpp"
#include "KorvessaCore/Scene/TextTrim.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

namespace CustomLayout {

std::string encode(const LayoutPiece& piece) {
    std::string out = FieldEscape::escape(piece.fill.token(), FieldEscape::listSeparators) + "@";
    std::vector<double> numbers {piece.rect.x, piece.rect.y, piece.rect.width, piece.rect.height, piece.cornerRound};
    if (piece.keepsCrop) numbers.insert(numbers.end(), {piece.crop.x, piece.crop.y, piece.crop.width, piece.crop.height});
    for (std::size_t i = 0; i < numbers.size(); ++i) out += (i ? "," : "") + NumberText::fixed(numbers[i], 4);
    return out;
}

std::optional<LayoutPiece> decode(std::string_view text) {
    auto parts = TextSplit::split(text, '@', false);
    if (parts.size() != 2) return std::nullopt;
    auto fill = StageFill::parse(FieldEscape::unescape(parts[0], FieldEscape::listSeparators));
    if (!fill) return std::nullopt;
    if (fill->kind() == StageFill::Kind::elem) fill = StageFill::web();
    std::vector<double> numbers;
    for (auto part : TextSplit::split(parts[1], ',', false))
        if (auto value = NumberText::parse(part)) numbers.push_back(*value);
    if (numbers.size() != 4 && numbers.size() != 5 && numbers.size() != 9) return std::nullopt;
    LayoutPiece piece;
    piece.fill = *fill;
    piece.rect = {numbers[0], numbers[1], numbers[2], numbers[3]};
    if (numbers.size() >= 5) piece.cornerRound = std::clamp(numbers[4], 0.0, 1.0);
    if (numbers.size() == 9) {
        piece.crop = {numbers[5], numbers[6], numbers[7], numbers[8]};
        piece.keepsCrop = true;
    }
    return piece;
}

std::string encodeList(const std::vector<LayoutPiece>& pieces) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? "|" : "") + encode(pieces[i]);
    return out;
}

std::vector<LayoutPiece> decodeList(std::string_view text) {
    std::vector<LayoutPiece> pieces;
    for (auto part : TextSplit::split(text, '|', false))
        if (auto piece = decode(part)) pieces.push_back(std::move(*piece));
    return pieces;
}

} // namespace CustomLayout

namespace ShowLayouts {
namespace {

UserDefaults& defaults() { return UserDefaults::standard(); }
std::string stored(const char* key) { return defaults().string(key).value_or(""); }

LayoutPiece defaultPiece() {
    LayoutPiece piece;
    piece.fill = StageFill::web();
    piece.rect = {0, 0, 1, 1};
    return piece;
}

std::string cleanTitle(const std::string& title) {
    std::string text = title;
    // A record separator would split the stored record, so it goes like a line feed.
    for (char& c : text)
        if (c == '\n' || c == '\x1E') c = ' ';
    text = trimmedWhitespace(text);
    return text.empty() ? "Custom layout" : text;
}

} // namespace

const std::vector<LayoutAspect>& aspects() {
    static const std::vector<LayoutAspect> table {
        {"4x3", 4.0 / 3.0, "4:3"}, {"16x9", 16.0 / 9.0, "16:9"}, {"9x16", 9.0 / 16.0, "9:16"}, {"4x5", 0.8, "4:5"},
        {"1x1", 1, "1:1"}};
    return table;
}

const std::vector<ShowLayout>& catalog() {
    static const std::vector<ShowLayout> layouts = [] {
        auto whole = [](StageFill fill) {
            LayoutPiece p;
            p.fill = std::move(fill);
            p.rect = {0, 0, 1, 1};
            return p;
        };
        auto corner = [] {
            LayoutPiece p;
            p.fill = StageFill::camera("cam1");
            p.rect = {0.68, 0.04, 0.28, 0.28};
            return p;
        };
        struct Base {
            const char* id;
            const char* title;
            std::vector<LayoutPiece> pieces;
        };
        const std::vector<Base> bases {
            {"camera", "Camera", {whole(StageFill::camera("cam1"))}},
            {"slide", "PowerPoint", {whole(StageFill::slide())}},
            {"media", "Media", {whole(StageFill::media())}},
            {"web", "Web", {whole(StageFill::web())}},
            {"conference", "Conference", {whole(StageFill::conference())}},
            {"camslide", "Camera + PowerPoint", {whole(StageFill::slide()), corner()}},
            {"cammedia", "Camera + Media", {whole(StageFill::media()), corner()}},
            {"camweb", "Camera + Web", {whole(StageFill::web()), corner()}},
            {"camconference", "Camera + Conference", {whole(StageFill::conference()), corner()}},
        };
        std::vector<ShowLayout> out;
        for (const auto& aspect : aspects())
            for (const auto& base : bases)
                out.push_back({std::string(base.id) + "." + aspect.id, std::string(base.title) + " (" + aspect.title + ")",
                               aspect.ratio, base.pieces});
        return out;
    }();
    return layouts;
}

bool isBuiltin(const std::string& id) {
    return std::any_of(catalog().begin(), catalog().end(), [&](const ShowLayout& l) { return l.id == id; });
}

std::vector<CustomMeta> records() {
    std::vector<CustomMeta> out;
    const std::string text = stored(customKey);
    for (auto line : TextSplit::split(text, '\n', false)) {
        auto parts = TextSplit::split(line, '\x1E', true);
        if (parts.size() != 3) continue;
        auto aspect = NumberText::parse(parts[2]);
        if (!aspect) continue;
        out.push_back({std::string(parts[0]), std::string(parts[1]), *aspect});
    }
    return out;
}

void saveRecords(const std::vector<CustomMeta>& list) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i)
        text += (i ? "\n" : "") + list[i].id + "\x1E" + list[i].title + "\x1E" + NumberText::shortest(list[i].aspect);
    defaults().set(customKey, text);
}

std::map<std::string, std::vector<LayoutPiece>> edits() {
    std::map<std::string, std::vector<LayoutPiece>> out;
    const std::string text = stored(editsKey);
    for (auto entry : TextSplit::split(text, ';', false)) {
        auto pair = TextSplit::splitFirst(entry, '=');
        if (!pair || pair->first.empty() || pair->second.empty()) continue;
        out[std::string(pair->first)] = CustomLayout::decodeList(pair->second);
    }
    return out;
}

void writeEdits(const std::map<std::string, std::vector<LayoutPiece>>& map) {
    std::vector<std::string> entries;
    for (const auto& [id, pieces] : map) entries.push_back(id + "=" + CustomLayout::encodeList(pieces));
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ";" : "") + entries[i];
    defaults().set(editsKey, text);
}

std::map<std::string, std::vector<std::string>> loadOrder() {
    std::map<std::string, std::vector<std::string>> out;
    const std::string text = stored(orderKey);
    for (auto line : TextSplit::split(text, '\n', false)) {
        auto pair = TextSplit::splitFirst(line, '=');
        if (!pair || pair->first.empty() || pair->second.empty()) continue;
        std::vector<std::string> ids;
        for (auto id : TextSplit::split(pair->second, ',', false)) ids.emplace_back(id);
        out[std::string(pair->first)] = std::move(ids);
    }
    return out;
}

void storeOrder(const std::map<std::string, std::vector<std::string>>& order) {
    std::string text;
    for (const auto& [shape, ids] : order) {
        if (!text.empty()) text += '\n';
        text += shape + "=";
        for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + ids[i];
    }
    defaults().set(orderKey, text);
}

std::vector<ShowLayout> applyOrder(std::vector<ShowLayout> layouts, const std::string& shape) {
    const auto order = loadOrder();
    auto found = order.find(shape);
    if (found == order.end()) return layouts;
    std::vector<ShowLayout> out;
    for (const auto& id : found->second) {
        auto it = std::find_if(layouts.begin(), layouts.end(), [&](const ShowLayout& l) { return l.id == id; });
        if (it == layouts.end()) continue;
        out.push_back(std::move(*it));
        layouts.erase(it);
    }
    out.insert(out.end(), std::make_move_iterator(layouts.begin()), std::make_move_iterator(layouts.end()));
    return out;
}

std::optional<ShowLayout> resolved(const std::string& id) {
    const auto map = edits();
    auto edited = map.find(id);
    for (const auto& layout : catalog())
        if (layout.id == id) {
            ShowLayout out = layout;
            if (edited != map.end()) out.pieces = edited->second;
            return out;
        }
    for (const auto& record : records())
        if (record.id == id)
            return ShowLayout {record.id, record.title, record.aspect,
                               edited != map.end() ? edited->second : std::vector<LayoutPiece> {defaultPiece()}};
    return std::nullopt;
}

std::vector<ShowLayout> customs() {
    std::vector<ShowLayout> out;
    for (const auto& record : records())
        if (auto layout = resolved(record.id)) out.push_back(std::move(*layout));
    return out;
}

ShowLayout current() {
    const std::string id = defaults().string(currentKey).value_or("web.4x3");
    if (auto layout = resolved(id)) return *layout;
    return catalog().front();
}

LayoutAspect nearest(double ratio) {
    const double L = ratio > 0.05 ? std::log(ratio) : std::log(16.0 / 9.0);
    const auto& table = aspects();
    std::size_t best = 0;
    double distance = std::abs(std::log(table[0].ratio) - L);
    for (std::size_t i = 1; i < table.size(); ++i) {
        const double d = std::abs(std::log(table[i].ratio) - L);
        if (d < distance) {
            best = i;
            distance = d;
        }
    }
    return table[best];
}

std::vector<ShowLayout> forCamera(double ratio) {
    const LayoutAspect aspect = nearest(ratio);
    std::vector<ShowLayout> out;
    for (const auto& layout : catalog())
        if (std::abs(layout.aspect - aspect.ratio) < 0.03)
            if (auto r = resolved(layout.id)) out.push_back(std::move(*r));
    for (const auto& record : records())
        if (auto r = resolved(record.id); r && std::abs(r->aspect - aspect.ratio) < 0.03) out.push_back(std::move(*r));
    return applyOrder(std::move(out), aspect.id);
}

ShowLayout addCustom(const std::string& title, double aspect, const std::vector<LayoutPiece>& pieces) {
    const std::string id = "custom." + makeUUIDString();
    const std::string clean = cleanTitle(title);
    auto list = records();
    list.push_back({id, clean, aspect});
    saveRecords(list);
    auto map = edits();
    map[id] = pieces;
    writeEdits(map);
    if (auto layout = resolved(id)) return *layout;
    return {id, clean, aspect, pieces};
}

void removeCustom(const std::string& id) {
    if (isBuiltin(id)) return;
    auto list = records();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const CustomMeta& m) { return m.id == id; }), list.end());
    saveRecords(list);
    auto map = edits();
    map.erase(id);
    writeEdits(map);
}

void rename(const std::string& id, const std::string& title) {
    auto list = records();
    auto it = std::find_if(list.begin(), list.end(), [&](const CustomMeta& m) { return m.id == id; });
    if (it == list.end()) return;
    it->title = cleanTitle(title);
    saveRecords(list);
}

} // namespace ShowLayouts
} // namespace korvessa
