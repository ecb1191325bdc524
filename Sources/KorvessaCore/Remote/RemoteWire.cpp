#include "KorvessaCore/Remote/RemoteWire.hpp"

namespace korvessa {

namespace RemoteOps {

const std::array<std::string_view, count>& names() {
    static const std::array<std::string_view, count> all {
        "scene.go", "scene.add", "scene.rename", "scene.duplicate", "scene.delete", "scene.move",
        "record", "pause", "stream", "slide.next", "slide.prev", "overlays", "stinger", "layer", "mute", "volume",
        "preview", "watch", "thumbs", "app.front", "app.minimize",
        "guest.room", "guest.stage", "guest.mute", "guest.mic", "guest.speakers", "sfx.play", "sfx.stop", "pointer",
    };
    return all;
}

std::string_view rawValue(RemoteOp op) { return names()[static_cast<std::size_t>(op)]; }

std::optional<RemoteOp> fromRawValue(std::string_view raw) {
    const auto& all = names();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == raw) return static_cast<RemoteOp>(i);
    return std::nullopt;
}

} // namespace RemoteOps

namespace {

// Reads an optional field; false when it is present with another type.
template <typename T>
bool field(const nlohmann::json& json, const char* key, std::optional<T>& out) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean()) return false;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        // A whole number beyond 64 bits is no index.
        if (!found->is_number_integer()) return false;
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return false;
    } else {
        if (!found->is_number()) return false;
    }
    out = found->get<T>();
    return true;
}

template <typename T>
void put(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

} // namespace

std::optional<RemoteCommand> RemoteCommand::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto op = json.find("op");
    if (op == json.end() || !op->is_string()) return std::nullopt;
    RemoteCommand command;
    const auto parsed = RemoteOps::fromRawValue(op->get<std::string>());
    if (!parsed) return std::nullopt;
    command.op = *parsed;
    // A command without its id cannot be answered, so it is not run.
    const auto id = json.find("id");
    if (id == json.end() || !id->is_string()) return std::nullopt;
    command.id = id->get<std::string>();
    const bool fine = field(json, "scene", command.scene) && field(json, "name", command.name) &&
                      field(json, "index", command.index) && field(json, "layer", command.layer) &&
                      field(json, "bus", command.bus) && field(json, "guest", command.guest) &&
                      field(json, "pad", command.pad) && field(json, "on", command.on) &&
                      field(json, "value", command.value) && field(json, "codec", command.codec);
    if (!fine) return std::nullopt;
    return command;
}

nlohmann::ordered_json RemoteCommand::toJSON() const {
    nlohmann::ordered_json json;
    json["id"] = id;
    json["op"] = std::string(RemoteOps::rawValue(op));
    put(json, "scene", scene);
    put(json, "name", name);
    put(json, "index", index);
    put(json, "layer", layer);
    put(json, "bus", bus);
    put(json, "guest", guest);
    put(json, "pad", pad);
    put(json, "on", on);
    put(json, "value", value);
    put(json, "codec", codec);
    return json;
}

nlohmann::ordered_json RemoteReply::toJSON() const {
    nlohmann::ordered_json json;
    json["id"] = id;
    json["ok"] = ok;
    put(json, "error", error);
    if (!unavailable.empty()) json["unavailable"] = unavailable;
    return json;
}

namespace {

nlohmann::ordered_json tiles(const std::vector<RemoteTile>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const RemoteTile& t : list)
        out.push_back({{"x", t.x}, {"y", t.y}, {"w", t.w}, {"h", t.h}, {"kind", t.kind}, {"title", t.title}});
    return out;
}

} // namespace

nlohmann::ordered_json RemoteState::toJSON() const {
    using J = nlohmann::ordered_json;
    J json;
    json["studio"] = studio;
    json["aspect"] = aspect;
    json["dual"] = dual;
    json["verticalAspect"] = verticalAspect;
    json["dualRecording"] = dualRecording;
    J sceneList = J::array();
    for (const RemoteScene& s : scenes)
        sceneList.push_back({{"id", s.id}, {"name", s.name}, {"active", s.active}, {"tiles", tiles(s.tiles)}, {"vtiles", tiles(s.vtiles)}});
    json["scenes"] = std::move(sceneList);
    json["recording"] = recording;
    json["paused"] = paused;
    json["recordSeconds"] = recordSeconds;
    json["countdown"] = countdown;
    json["streaming"] = streaming;
    json["streamSeconds"] = streamSeconds;
    json["slide"] = slide;
    json["slides"] = slides;
    json["overlaysHidden"] = overlaysHidden;
    put(json, "pointer", pointer);
    J layerList = J::array();
    for (const RemoteLayer& l : layers)
        layerList.push_back({{"id", l.id}, {"title", l.title}, {"visible", l.visible}, {"kind", l.kind}});
    json["layers"] = std::move(layerList);
    J busList = J::array();
    for (const RemoteBus& b : buses)
        busList.push_back({{"id", b.id}, {"title", b.title}, {"muted", b.muted}, {"volume", b.volume}});
    json["buses"] = std::move(busList);
    json["guestRoom"] = guestRoom;
    json["guestLink"] = guestLink;
    J guestList = J::array();
    for (const RemoteGuest& g : guests) {
        J entry {{"id", g.id}, {"name", g.name}, {"live", g.live}, {"muted", g.muted}, {"onAir", g.onAir}};
        put(entry, "micOn", g.micOn);
        put(entry, "speakersOn", g.speakersOn);
        guestList.push_back(std::move(entry));
    }
    json["guests"] = std::move(guestList);
    J padList = J::array();
    for (const RemoteSfx& p : sfx)
        padList.push_back({{"id", p.id}, {"title", p.title}, {"color", p.color}, {"mode", p.mode}, {"playing", p.playing}});
    json["sfx"] = std::move(padList);
    json["videoCodecs"] = videoCodecs;
    if (!unavailable.empty()) json["unavailable"] = unavailable;
    return json;
}

} // namespace korvessa
