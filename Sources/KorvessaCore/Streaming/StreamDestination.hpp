#pragma once
// The streaming services the studio knows, with their ingest presets, and the extra
// destinations a stream also goes live on: three slots for the main stream, two for the
// vertical one. Each list carries stream keys, so it lives in the keychain as its JSON.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class ShowStreamer;

namespace StreamServices {

struct Service {
    std::string name;    // menu title
    std::string id;
    std::string server;  // ingest preset, empty when the service has none
};

const std::vector<Service>& all();
// (title, id) of every service, in menu order.
std::vector<std::pair<std::string, std::string>> names();
// The service's preset address; none for an unknown id or a service without one.
std::optional<std::string> preset(const std::string& id);
// Whether the server field may be typed in: "local" and services without a preset.
bool serverEditable(const std::string& id);
// The menu title of a service ("YouTube"), or the id itself for one the studio does not know.
std::string title(const std::string& id);

} // namespace StreamServices

struct StreamDestination {
    bool on = false;
    std::string service = "twitch";
    std::string server;
    std::string key;
    bool operator==(const StreamDestination&) const = default;

    static constexpr const char* mainKey = "korvessa.stream.extra";
    static constexpr const char* verticalKey = "korvessa.stream.extra.vertical";
    static int slotCount(bool vertical) { return vertical ? 2 : 3; }

    // Exactly slotCount entries: the stored ones, then default slots.
    static std::vector<StreamDestination> load(bool vertical);
    static void save(const std::vector<StreamDestination>& list, bool vertical);

    // The service's name, or its id when no service has that id.
    std::string displayName() const;
    // Ticked, with a server and a key that are not blank (spaces and tabs).
    bool usable() const;

    // The stored JSON form, and its reading: none unless an array of complete records.
    static std::string encode(const std::vector<StreamDestination>& list);
    static std::optional<std::vector<StreamDestination>> decode(const std::string& json);

    // Adds every usable destination of the list to a live stream; a destination that throws
    // is reported through `failed` (name, reason) and the others are still tried.
    static void addAll(ShowStreamer& streamer, bool vertical,
                       const std::function<void(const std::string& name, const std::string& reason)>& failed);
};

// Spaces and tabs trimmed from both ends; line breaks are kept.
std::string trimSpacesAndTabs(const std::string& text);

} // namespace korvessa
