#include "Support/FfProbe.hpp"

#include "Platform/ChildProcess.hpp"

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

} // namespace korvessa::test
