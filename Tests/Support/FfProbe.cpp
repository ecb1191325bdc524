#include "Support/FfProbe.hpp"

#include "Platform/ChildProcess.hpp"

#include <cmath>
#include <cstdlib>

namespace korvessa::test {

std::optional<nlohmann::json> ffprobe(const std::vector<std::string>& arguments, std::string* error, std::string_view input,
                                      std::chrono::seconds limit) {
    std::vector<std::string> command {"ffprobe", "-v", "error"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.insert(command.end(), {"-of", "json"});
    const auto run = ChildProcess::run(command, input, limit);
    if (!run || run->status != 0 || run->timedOut) {
        if (error) *error = run ? (run->timedOut ? "ffprobe ran out of time" : run->err) : "ffprobe did not start";
        return std::nullopt;
    }
    auto json = nlohmann::json::parse(run->out, nullptr, false);
    if (json.is_discarded()) {
        if (error) *error = "ffprobe answered no JSON: " + run->out.substr(0, 200);
        return std::nullopt;
    }
    return json;
}

std::string ffprobeEntry(const std::string& file, const std::string& streams, const std::string& entry) {
    std::vector<std::string> arguments;
    if (!streams.empty()) arguments.insert(arguments.end(), {"-select_streams", streams});
    arguments.insert(arguments.end(), {"-show_entries", entry, file});
    const auto json = ffprobe(arguments);
    const auto equals = entry.find('=');
    if (!json || equals == std::string::npos) return "";
    const std::string section = entry.substr(0, equals), key = entry.substr(equals + 1);
    const nlohmann::json* object = nullptr;
    if (section == "format" && json->contains("format")) object = &(*json)["format"];
    else if (json->contains(section + "s") && (*json)[section + "s"].is_array() && !(*json)[section + "s"].empty())
        object = &(*json)[section + "s"][0];
    if (!object || !object->contains(key)) return "";
    const auto& value = (*object)[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::vector<double> ffprobeValues(const std::string& file, const std::string& streams, const std::string& entry) {
    std::vector<double> values;
    const auto equals = entry.find('=');
    if (equals == std::string::npos) return values;
    std::vector<std::string> arguments;
    if (!streams.empty()) arguments.insert(arguments.end(), {"-select_streams", streams});
    arguments.insert(arguments.end(), {"-show_entries", entry, file});
    const auto json = ffprobe(arguments);
    const std::string list = entry.substr(0, equals) + "s", key = entry.substr(equals + 1);
    if (!json || !json->contains(list) || !(*json)[list].is_array()) return values;
    for (const auto& item : (*json)[list]) {
        const auto found = item.find(key);
        double value = std::nan("");
        if (found != item.end() && found->is_number()) value = found->get<double>();
        else if (found != item.end() && found->is_string()) {
            const std::string text = found->get<std::string>();
            char* end = nullptr;
            const double parsed = std::strtod(text.c_str(), &end);
            if (end != text.c_str()) value = parsed;
        }
        values.push_back(value);
    }
    return values;
}

} // namespace korvessa::test
