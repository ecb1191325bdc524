#include "KorvessaCore/Remote/StreamDeckWire.hpp"

#include "KorvessaCore/Scene/TextTrim.hpp"

#include <cmath>
#include <limits>
#include <map>

namespace korvessa {

namespace {

std::optional<int> wholeNumber(const nlohmann::json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value) || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::optional<StreamDeckCommand> StreamDeckCommand::fromJSON(const nlohmann::json& body) {
    if (!body.is_object()) return std::nullopt;
    const auto op = body.find("op");
    if (op == body.end() || !op->is_string()) return std::nullopt;
    static const std::map<std::string, Kind> kinds {
        {"scene", Kind::scene},         {"slide.next", Kind::slideNext}, {"slide_next", Kind::slideNext},
        {"slide.prev", Kind::slidePrev}, {"slide_prev", Kind::slidePrev}, {"overlay", Kind::overlays},
        {"stinger", Kind::stinger},     {"record", Kind::record},        {"pause", Kind::pause},
        {"stream", Kind::stream},
    };
    const auto kind = kinds.find(op->get<std::string>());
    if (kind == kinds.end()) return std::nullopt;
    StreamDeckCommand command;
    command.kind = kind->second;
    if (command.kind == Kind::scene) {
        command.number = wholeNumber(body, "number").value_or(wholeNumber(body, "index").value_or(-1));
        if (const auto name = body.find("name"); name != body.end() && name->is_string()) {
            std::string trimmed = trimmedWhitespace(name->get<std::string>());
            if (!trimmed.empty()) command.name = std::move(trimmed);
        }
    }
    return command;
}

nlohmann::ordered_json StreamDeckReply::toJSON() const {
    nlohmann::ordered_json json;
    json["ok"] = ok;
    if (message) json["message"] = *message;
    if (!unavailable.empty()) json["unavailable"] = unavailable;
    return json;
}

nlohmann::ordered_json StreamDeckState::toJSON() const {
    nlohmann::ordered_json json;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Scene& s : scenes) list.push_back({{"title", s.title}, {"active", s.active}});
    json["scenes"] = std::move(list);
    json["slide"] = slide;
    json["recording"] = recording;
    json["paused"] = paused;
    json["streaming"] = streaming;
    json["overlaysHidden"] = overlaysHidden;
    if (!unavailable.empty()) json["unavailable"] = unavailable;
    return json;
}

} // namespace korvessa
