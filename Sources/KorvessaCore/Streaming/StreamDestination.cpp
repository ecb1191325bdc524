/*
 * Holds the table of streaming services and the saved list of destinations, from storage to a
 * running stream. The main and the vertical list are kept as JSON under separate keychain entries;
 * load decodes one and fits it to its fixed number of slots, and addAll hands the usable slots to
 * a streamer. Lookups by service id go through the one table, so names, presets and editability
 * stay in step.
 */
#include "KorvessaCore/Streaming/StreamDestination.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Streaming/ShowStreamError.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/Keychain.hpp"

#include <nlohmann/json.hpp>

namespace korvessa {

namespace StreamServices {

const std::vector<Service>& all() {
    // Built once, on first use, and kept until the program ends, so the returned reference stays
    // valid. An empty server means the service has no preset address.
    static const std::vector<Service> services {
        {"YouTube", "youtube", "rtmps://a.rtmps.youtube.com:443/live2"},
        {"Twitch", "twitch", "rtmps://live.twitch.tv:443/app"},
        {"Facebook", "facebook", "rtmps://live-api-s.facebook.com:443/rtmp/"},
        {"Kick", "kick", ""},
        {"TikTok", "tiktok", ""},
        {"Instagram", "instagram", ""},
        {"Custom RTMP", "custom", ""},
        {"Local", "local", "rtmp://127.0.0.1/live"},
    };
    return services;
}

namespace {
// Brand names are shown as they are; the two generic entries in the studio's language.
std::string shown(const Service& service) {
    if (service.id == "custom" || service.id == "local") return L10n::t("stream.service." + service.id);
    return service.name;
}
} // namespace

// Pairs of shown name and id, in table order; the names are looked up on each call, so a list kept
// by the caller does not follow a language change.
std::vector<std::pair<std::string, std::string>> names() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : all()) out.emplace_back(shown(s), s.id);
    return out;
}

// None both for an unknown id and for a service without a fixed server.
std::optional<std::string> preset(const std::string& id) {
    for (const auto& s : all())
        if (s.id == id) return s.server.empty() ? std::nullopt : std::optional<std::string>(s.server);
    return std::nullopt;
}

// "local" has a preset but stays editable; "youtube" is fixed, "kick" and unknown ids are
// editable.
bool serverEditable(const std::string& id) { return id == "local" || !preset(id); }

std::string title(const std::string& id) {
    for (const auto& s : all())
        if (s.id == id) return shown(s);
    // An unknown id stands for itself, so such an entry still has a name to show.
    return id;
}

} // namespace StreamServices

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Blank text ends here, as substr would throw for a start of npos. Otherwise "\t ab " has
    // first 2 and last 3, giving two characters.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string StreamDestination::displayName() const { return StreamServices::title(service); }

// Trimming serves the test only; the fields keep their spaces.
bool StreamDestination::usable() const { return on && !trimSpacesAndTabs(server).empty() && !trimSpacesAndTabs(key).empty(); }

std::string StreamDestination::encode(const std::vector<StreamDestination>& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& d : list) array.push_back({{"on", d.on}, {"service", d.service}, {"server", d.server}, {"key", d.key}});
    return array.dump();
}

std::optional<std::vector<StreamDestination>> StreamDestination::decode(const std::string& text) {
    // With exceptions off, malformed text yields a discarded value, which fails the array test
    // below.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_array()) return std::nullopt;
    std::vector<StreamDestination> list;
    for (const auto& item : json) {
        // One bad entry rejects the whole list, so no later entry moves into another slot. Unknown
        // extra fields are ignored.
        if (!item.is_object()) return std::nullopt;
        const auto on = item.find("on"), service = item.find("service"), server = item.find("server"), key = item.find("key");
        if (on == item.end() || !on->is_boolean() || service == item.end() || !service->is_string() || server == item.end() ||
            !server->is_string() || key == item.end() || !key->is_string())
            return std::nullopt;
        list.push_back({on->get<bool>(), service->get<std::string>(), server->get<std::string>(), key->get<std::string>()});
    }
    return list;
}

std::vector<StreamDestination> StreamDestination::load(bool vertical) {
    std::vector<StreamDestination> stored;
    if (const auto text = Keychain::read(vertical ? verticalKey : mainKey))
        if (auto decoded = decode(*text)) stored = std::move(*decoded);
    // The result has exactly slotCount entries whatever was stored: with three slots, five stored
    // entries lose the last two, and one stored entry is followed by two default ones. Absent or
    // undecodable text gives only defaults.
    std::vector<StreamDestination> out(static_cast<std::size_t>(slotCount(vertical)));
    for (std::size_t i = 0; i < out.size() && i < stored.size(); ++i) out[i] = stored[i];
    return out;
}

void StreamDestination::save(const std::vector<StreamDestination>& list, bool vertical) {
    Keychain::write(vertical ? verticalKey : mainKey, encode(list));
}

// Call after the streamer's start, since without a current stream addDestination adds nothing.
// Only errors thrown at once reach `failed`; a connection that fails later is reported through the
// streamer's onDestination.
void StreamDestination::addAll(ShowStreamer& streamer, bool vertical,
                               const std::function<void(const std::string&, const std::string&)>& failed) {
    for (const auto& entry : load(vertical)) {
        if (!entry.usable()) continue;
        // Caught per entry, so one bad address does not keep the following destinations from being
        // added.
        try {
            streamer.addDestination(entry.displayName(), entry.server, entry.key);
        } catch (const std::exception& e) {
            ShowTrace::say("destination.start " + entry.displayName() + ": " + e.what());
            if (failed) failed(entry.displayName(), ShowStreamError::userText(e));
        }
    }
}

} // namespace korvessa
