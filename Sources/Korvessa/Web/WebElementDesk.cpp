#include "Korvessa/Web/WebElementDesk.hpp"

#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/ElementEngineScript.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "KorvessaWeb/PageProtocol.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace korvessa {

namespace {

const Rect kDefaultPiece {0.1, 0.1, 0.8, 0.8};

std::string literal(const std::string& text) { return PageProtocol::scriptLiteral(text); }

std::string bindCall(const std::string& id, const std::string& selector) {
    return "window.__korvessaBind && window.__korvessaBind(" + literal(id) + ", " + literal(selector) + ");";
}
std::string unbindCall(const std::string& id) {
    return "window.__korvessaUnbind && window.__korvessaUnbind(" + literal(id) + ");";
}
std::string extraID(const std::string& id, int k) { return id + "~" + std::to_string(k); }

// A number field: any JSON number, else `fallback`.
double number(const nlohmann::json& message, const char* key, double fallback) {
    const auto found = message.find(key);
    return found != message.end() && found->is_number() ? found->get<double>() : fallback;
}
Rect messageRect(const nlohmann::json& message) {
    return CameraFraming::clamp({number(message, "x", 0), number(message, "y", 0), number(message, "w", 1), number(message, "h", 1)});
}
std::string text(const nlohmann::json& message, const char* key) {
    const auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

const char* WebElementDesk::engineScript() { return elementEngineScript.data(); }

WebElementDesk::WebElementDesk() : records_(SourceSlotStore::loadElements()) {}

void WebElementDesk::attach(WebDeck* deck) {
    deck_ = deck;
    if (!deck) return;
    const std::weak_ptr<bool> alive = alive_;
    deck->onConsoleMessage = [this, alive, deck](const std::string& message) {
        if (!alive.expired() && deck_ == deck) handleMessage(message);
    };
    deck->onLoadEnd = [this, alive, deck](bool) {
        if (!alive.expired() && deck_ == deck) reinject();
    };
}

void WebElementDesk::run(const std::string& script) {
    if (runScript) runScript(script);
}

void WebElementDesk::setInspecting(bool on) {
    inspecting_ = on;
    run(engineScript());
    run(std::string("window.__korvessaPick && window.__korvessaPick(") + (on ? "true" : "false") + ")");
}

void WebElementDesk::reinject() {
    run(engineScript());
    extraBound_.clear();
    for (const WebElementRecord& record : records_)
        if (!record.selector.empty()) run(bindCall(record.id, record.selector));
    if (inspecting_) run("window.__korvessaPick && window.__korvessaPick(true);");
}

void WebElementDesk::handleMessage(const std::string& json) {
    const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
    if (!message.is_object()) return;
    const std::string type = text(message, "t");
    if (type == "pick") {
        const std::string selector = text(message, "selector");
        if (selector.empty()) return;
        if (onPicked) onPicked(WebElementScene {messageRect(message), kDefaultPiece, selector, true});
    } else if (type == "note") {
        if (onNotesText) onNotesText(text(message, "text"));
    } else if (type == "notepick") {
        const std::string selector = text(message, "selector");
        if (onNotesPicked) onNotesPicked(selector, text(message, "pattern"));
        if (!selector.empty() && onNotesText) onNotesText(text(message, "text"));
    } else if (type == "b") {
        const std::string id = text(message, "id");
        if (id.empty()) return;
        const Rect crop = messageRect(message);
        const std::string selector = text(message, "sel");
        const std::lock_guard guard(lock_);
        liveCrops_[id] = crop;
        if (!selector.empty()) liveCrops_[selector] = crop;
    }
}

std::optional<std::string> WebElementDesk::adoptSite(const std::string& host, const std::string& label,
                                                     const std::vector<WebElementScene>& items) {
    if (host.empty()) return std::nullopt;
    const WebElementScene first = items.empty() ? WebElementScene {{0, 0, 1, 1}, kDefaultPiece, {}, true} : items.front();
    const auto existing = std::find_if(records_.begin(), records_.end(), [&](const WebElementRecord& r) { return r.host == host; });
    if (existing != records_.end()) {
        existing->crop = CameraFraming::storedText(first.crop);
        existing->piece = CameraFraming::storedText(first.rect);
        if (!first.label.empty()) existing->selector = first.label;
        if (!label.empty()) existing->label = label;
        const std::string id = existing->id;
        save();
        bindItems(id, items);
        return id;
    }
    std::vector<std::string> used;
    for (const WebElementRecord& record : records_) used.push_back(record.id);
    const auto id = SourceSlots::nextElementID(used);
    if (!id) return std::nullopt;
    WebElementRecord record;
    record.id = *id;
    record.selector = first.label;
    record.label = label.empty() ? host : label;
    record.host = host;
    record.crop = CameraFraming::storedText(first.crop);
    record.piece = CameraFraming::storedText(first.rect);
    records_.push_back(record);
    save();
    bindItems(*id, items);
    if (onChanged) onChanged();
    return id;
}

void WebElementDesk::bindItems(const std::string& id, const std::vector<WebElementScene>& items) {
    const int n = static_cast<int>(items.size());
    const int bound = extraBound_.count(id) ? extraBound_[id] : 0;
    for (int k = std::max(n, 1); k <= bound; ++k) run(unbindCall(extraID(id, k)));
    extraBound_[id] = std::max(n - 1, 0);
    for (int j = 0; j < n; ++j)
        if (!items[static_cast<std::size_t>(j)].label.empty())
            run(bindCall(j == 0 ? id : extraID(id, j), items[static_cast<std::size_t>(j)].label));
    if (n > 0 && !items.front().label.empty())
        for (WebElementRecord& record : records_)
            if (record.id == id && record.selector != items.front().label) {
                record.selector = items.front().label;
                save();
            }
}

void WebElementDesk::remove(const std::string& id) {
    const auto before = records_.size();
    std::erase_if(records_, [&](const WebElementRecord& r) { return r.id == id; });
    if (records_.size() != before) save();
    {
        const std::lock_guard guard(lock_);
        liveCrops_.erase(id);
    }
    run(unbindCall(id));
    const int bound = extraBound_.count(id) ? extraBound_[id] : 0;
    for (int k = 1; k <= bound; ++k) run(unbindCall(extraID(id, k)));
    extraBound_.erase(id);
    if (onChanged) onChanged();
}

std::optional<WebElementRecord> WebElementDesk::record(const std::string& id) const {
    for (const WebElementRecord& record : records_)
        if (record.id == id) return record;
    return std::nullopt;
}

std::optional<std::string> WebElementDesk::slotOfHost(const std::string& host) const {
    if (host.empty()) return std::nullopt;
    for (const WebElementRecord& record : records_)
        if (record.host == host) return record.id;
    return std::nullopt;
}

std::optional<Rect> WebElementDesk::liveCrop(const std::string& key) const {
    const std::lock_guard guard(lock_);
    const auto found = liveCrops_.find(key);
    if (found == liveCrops_.end()) return std::nullopt;
    return found->second;
}

std::optional<WebElementScene> WebElementDesk::scene(const std::string& id) const {
    const auto slot = record(id);
    if (!slot) return std::nullopt;
    WebElementScene scene;
    scene.crop = liveCrop(id).value_or(parseRect(slot->crop).value_or(Rect {0, 0, 1, 1}));
    scene.rect = parseRect(slot->piece).value_or(kDefaultPiece);
    scene.label = slot->selector;
    scene.marked = true;
    return scene;
}

std::optional<Rect> WebElementDesk::parseRect(const std::string& text) {
    std::vector<double> numbers;
    std::string_view rest(text);
    while (true) {
        const auto comma = rest.find(',');
        const auto value = NumberText::parse(rest.substr(0, comma));
        if (!value) return std::nullopt;
        numbers.push_back(*value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (numbers.size() != 4) return std::nullopt;
    return CameraFraming::clamp({numbers[0], numbers[1], numbers[2], numbers[3]});
}

void WebElementDesk::save() { SourceSlotStore::saveElements(records_); }

} // namespace korvessa
