#include "KorvessaCore/Remote/StreamDeckWire.hpp"

#include "KorvessaCore/Scene/TextTrim.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace korvessa {

namespace {

// A whole number however the client wrote it: an integer, a number cut toward zero, or the
// decimal text of one ("+3", "-1"). Anything else, or a value outside `int`, gives none.
std::optional<int> fitted(std::int64_t value) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<int> wholeNumber(const nlohmann::json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? std::nullopt : fitted(static_cast<std::int64_t>(value));
    }
    if (found->is_number_integer()) return fitted(found->get<std::int64_t>());
    if (found->is_number_float()) {
        const double value = std::trunc(found->get<double>());
        if (!std::isfinite(value) || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(value);
    }
    if (!found->is_string()) return std::nullopt;
    const std::string& text = found->get_ref<const std::string&>();
    const std::size_t digitsAt = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() == digitsAt || text.find_first_not_of("0123456789", digitsAt) != std::string::npos) return std::nullopt;
    std::int64_t whole = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + digitsAt, text.data() + text.size(), whole);
    if (ec != std::errc()) return std::nullopt;
    return fitted(text[0] == '-' ? -whole : whole);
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
    std::string name = op->get<std::string>();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto kind = kinds.find(name);
    if (kind == kinds.end()) return std::nullopt;
    StreamDeckCommand command;
    command.kind = kind->second;
    if (command.kind == Kind::scene) {
        const auto number = wholeNumber(body, "number");
        const auto index = number ? std::nullopt : wholeNumber(body, "index");
        command.number = number.value_or(index.value_or(-1));
        if (!number && !index)
            for (const char* key : {"number", "index"})
                if (const auto given = body.find(key); given != body.end() && given->is_number()) command.numberOutOfRange = true;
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
    if (!ok) json["error"] = message.value_or("failed");
    if (!unavailable.empty()) json["unavailable"] = unavailable;
    return json;
}

nlohmann::ordered_json StreamDeckState::toJSON() const {
    nlohmann::ordered_json json;
    json["ok"] = true;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < scenes.size(); ++i)
        list.push_back({{"index", i}, {"name", scenes[i].title}, {"active", scenes[i].active}});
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
