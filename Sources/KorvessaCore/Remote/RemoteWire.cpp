/*
 * Turns remote commands, replies, state snapshots and meter levels into JSON and back. Writers
 * build ordered_json, which keeps insertion order, so the order of the assignments is the key
 * order on the wire. Commands are read through field(), where a key may be missing. Replies and
 * the state's records go through Reader, which remembers a failure and skips the later reads until
 * ifFine() turns the outcome into a value or none. Nested records read themselves the same way, so
 * one bad tile voids its scene and with it the whole state.
 */
#include "KorvessaCore/Remote/RemoteWire.hpp"

#include <cmath>
#include <limits>

namespace korvessa {

namespace RemoteOps {

// Position in this table is the link to RemoteOp: rawValue() indexes it by the enum's value and
// fromRawValue() casts the found index back. A new operation has to go in at the same place here
// and in the enum, with count raised. slideNext, for instance, has value 9, and entry 9 is
// "slide.next".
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
        // is_number_integer() holds for unsigned values too, and get<std::int64_t>() would wrap a
        // large one to a negative: 9223372036854775807 passes, 9223372036854775808 is refused.
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return false;
    } else {
        // T is double here. A value written as 1 is taken like 1.0, whereas the integer branch
        // above refuses 3.0, since the parser stores that as a float.
        if (!found->is_number()) return false;
    }
    out = found->get<T>();
    return true;
}

// An empty optional writes no key at all instead of null, and the readers take the missing key as
// empty again.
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
    // The temporary string lives until the end of this statement, long enough for the string_view
    // parameter; the result keeps no view of it.
    const auto parsed = RemoteOps::fromRawValue(op->get<std::string>());
    if (!parsed) return std::nullopt;
    command.op = *parsed;
    // A command without its id cannot be answered, so it is not run.
    const auto id = json.find("id");
    if (id == json.end() || !id->is_string()) return std::nullopt;
    command.id = id->get<std::string>();
    // Stops at the first field of the wrong type. What an operation needs is not checked here: a
    // "scene.go" without "scene" still parses, with command.scene empty.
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

// Starting from array() matters for an empty list: a default json value is null, which records()
// refuses when the state is read back. The same holds for the lists in RemoteState::toJSON().
nlohmann::ordered_json tiles(const std::vector<RemoteTile>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const RemoteTile& t : list)
        out.push_back({{"x", t.x}, {"y", t.y}, {"w", t.w}, {"h", t.h}, {"kind", t.kind}, {"title", t.title}});
    return out;
}

} // namespace

// Apart from pointer, unavailable and a guest's micOn and speakersOn, the keys are written on
// every call, and RemoteState::fromJSON() demands them. A required read added there without its
// write here would make each snapshot unreadable.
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
        // Built as a named entry so that the two optional switches can follow the fixed keys and
        // drop out when unset.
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

namespace {

// Reads the members of one record; the first that is missing or of another type spoils it.
class Reader {
public:
    // Keeps a reference to json, so the document has to outlive the reader. A value that is no
    // object fails at once.
    explicit Reader(const nlohmann::json& json) : json_(json), fine_(json.is_object()) {}
    bool fine() const { return fine_; }

    // take() gives null for a missing key and also after an earlier failure; either way out keeps
    // its old value and fine_ ends up false. flag() and number() work alike.
    void text(const char* key, std::string& out) {
        const auto* v = take(key);
        if (v && v->is_string()) out = v->get<std::string>();
        else fine_ = false;
    }
    void flag(const char* key, bool& out) {
        const auto* v = take(key);
        if (v && v->is_boolean()) out = v->get<bool>();
        else fine_ = false;
    }
    void number(const char* key, double& out) {
        const auto* v = take(key);
        if (v && v->is_number()) out = v->get<double>();
        else fine_ = false;
    }
    // A whole number of 64 bits; written with a fraction of zero it is still whole.
    void whole(const char* key, std::int64_t& out) {
        const auto* v = take(key);
        if (!v) return fail();
        // Unsigned comes first because is_number_integer() is true for it as well. Without the
        // limit, 18446744073709551615 would turn into -1.
        if (v->is_number_unsigned()) {
            if (v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return fail();
            out = static_cast<std::int64_t>(v->get<std::uint64_t>());
        } else if (v->is_number_integer()) {
            out = v->get<std::int64_t>();
        } else if (v->is_number_float()) {
            const double d = v->get<double>();
            // Lets 5.0 through as 5 and refuses 2.5. The bounds are -2^63, included, and 2^63,
            // excluded, because casting a double outside them is undefined. NaN fails the
            // comparisons, so the negation refuses it.
            if (!(std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return fail();
            out = static_cast<std::int64_t>(d);
        } else {
            fail();
        }
    }
    // Looks the key up itself, because a null from take() cannot tell a missing key, which is fine
    // here, from an earlier failure, which is not.
    void maybeFlag(const char* key, std::optional<bool>& out) {
        if (!fine_) return;
        const auto found = json_.find(key);
        if (found == json_.end() || found->is_null()) return out.reset();
        if (found->is_boolean()) out = found->get<bool>();
        else fail();
    }
    void maybeText(const char* key, std::optional<std::string>& out) {
        if (!fine_) return;
        const auto found = json_.find(key);
        if (found == json_.end() || found->is_null()) return out.reset();
        if (found->is_string()) out = found->get<std::string>();
        else fail();
    }
    // With optional set, a missing or null list reads as empty; otherwise it is a failure. After a
    // bad item, out still holds the texts before it, which ifFine() discards with the rest of the
    // record.
    void texts(const char* key, std::vector<std::string>& out, bool optional = false) {
        if (!fine_) return;
        const auto found = json_.find(key);
        if (optional && (found == json_.end() || found->is_null())) return out.clear();
        if (found == json_.end() || !found->is_array()) return fail();
        out.clear();
        for (const auto& item : *found) {
            if (!item.is_string()) return fail();
            out.push_back(item.get<std::string>());
        }
    }
    // A single none from T::fromJSON() fails the list, so a shortened list is never passed on as
    // complete. RemoteState reads its scenes through this, and each scene its tiles.
    template <typename T> void records(const char* key, std::vector<T>& out) {
        const auto* v = take(key);
        if (!v || !v->is_array()) return fail();
        out.clear();
        for (const auto& item : *v) {
            auto record = T::fromJSON(item);
            if (!record) return fail();
            out.push_back(std::move(*record));
        }
    }

private:
    const nlohmann::json* take(const char* key) {
        if (!fine_) return nullptr;
        const auto found = json_.find(key);
        return found == json_.end() ? nullptr : &*found;
    }
    void fail() { fine_ = false; }

    const nlohmann::json& json_;
    bool fine_;
};

// The fromJSON() functions built on Reader test nothing between their reads, so this is where a
// failure takes effect; without it a half-filled record would be returned.
template <typename T> std::optional<T> ifFine(const Reader& reader, T value) {
    if (!reader.fine()) return std::nullopt;
    return value;
}

} // namespace

// id and ok must be there, while error and unavailable may be missing, because toJSON() drops them
// when empty.
std::optional<RemoteReply> RemoteReply::fromJSON(const nlohmann::json& json) {
    Reader r(json);
    RemoteReply out;
    r.text("id", out.id);
    r.flag("ok", out.ok);
    r.maybeText("error", out.error);
    r.texts("unavailable", out.unavailable, true);
    return ifFine(r, std::move(out));
}

std::optional<RemoteTile> RemoteTile::fromJSON(const nlohmann::json& json) {
    Reader r(json);
    RemoteTile out;
    r.number("x", out.x);
    r.number("y", out.y);
    r.number("w", out.w);
    r.number("h", out.h);
    r.text("kind", out.kind);
    r.text("title", out.title);
    return ifFine(r, std::move(out));
}

std::optional<RemoteScene> RemoteScene::fromJSON(const nlohmann::json& json) {
    Reader r(json);
    RemoteScene out;
    r.text("id", out.id);
    r.text("name", out.name);
    r.flag("active", out.active);
    r.records("tiles", out.tiles);
    r.records("vtiles", out.vtiles);
    return ifFine(r, std::move(out));
}

std::optional<RemoteLayer> RemoteLayer::fromJSON(const nlohmann::json& json) {
    Reader r(json);
    RemoteLayer out;
    r.text("id", out.id);
    r.text("title", out.title);
    r.flag("visible", out.visible);
    r.text("kind", out.kind);
    return ifFine(r, std::move(out));
}

std::optional<RemoteBus> RemoteBus::fromJSON(const nlohmann::json& json) {
    Reader r(json);
    RemoteBus out;
    r.text("id", out.id);
    r.text("title", out.title);
    r.flag("muted", out.muted);
    r.number("volume", out.volume);
    return ifFine(r, std::move(out));
}

std::optional<RemoteGuest> RemoteGuest::fromJSON(const nlohmann::json& json) {
    Reader r(json);
    RemoteGuest out;
    r.text("id", out.id);
    r.text("name", out.name);
    r.flag("live", out.live);
    r.flag("muted", out.muted);
    r.flag("onAir", out.onAir);
    // An empty switch differs from false: it says the value was missing or null.
    r.maybeFlag("micOn", out.micOn);
    r.maybeFlag("speakersOn", out.speakersOn);
    return ifFine(r, std::move(out));
}

std::optional<RemoteSfx> RemoteSfx::fromJSON(const nlohmann::json& json) {
    Reader r(json);
    RemoteSfx out;
    r.text("id", out.id);
    r.text("title", out.title);
    r.text("color", out.color);
    r.text("mode", out.mode);
    r.flag("playing", out.playing);
    return ifFine(r, std::move(out));
}

std::optional<RemoteState> RemoteState::fromJSON(const nlohmann::json& json) {
    Reader r(json);
    RemoteState out;
    r.text("studio", out.studio);
    r.number("aspect", out.aspect);
    r.flag("dual", out.dual);
    r.number("verticalAspect", out.verticalAspect);
    r.flag("dualRecording", out.dualRecording);
    r.records("scenes", out.scenes);
    r.flag("recording", out.recording);
    r.flag("paused", out.paused);
    r.number("recordSeconds", out.recordSeconds);
    // whole() also takes a count written as 3.0, which a command's index does not allow. Negative
    // values pass, as no range is checked.
    r.whole("countdown", out.countdown);
    r.flag("streaming", out.streaming);
    r.number("streamSeconds", out.streamSeconds);
    r.whole("slide", out.slide);
    r.whole("slides", out.slides);
    r.flag("overlaysHidden", out.overlaysHidden);
    r.maybeFlag("pointer", out.pointer);
    r.records("layers", out.layers);
    r.records("buses", out.buses);
    r.flag("guestRoom", out.guestRoom);
    r.text("guestLink", out.guestLink);
    r.records("guests", out.guests);
    r.records("sfx", out.sfx);
    r.texts("videoCodecs", out.videoCodecs);
    r.texts("unavailable", out.unavailable, true);
    return ifFine(r, std::move(out));
}

namespace RemoteMeters {

// One member that is no finite number voids the message. An empty object gives an empty map, which
// is not the same as none.
std::optional<std::map<std::string, float>> fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    std::map<std::string, float> levels;
    for (const auto& [bus, level] : json.items()) {
        if (!level.is_number()) return std::nullopt;
        // The finite check comes after the narrowing, so 1e300, finite as a double but beyond
        // float, is caught too.
        const auto value = level.get<float>();
        if (!std::isfinite(value)) return std::nullopt;
        levels[bus] = value;
    }
    return levels;
}

} // namespace RemoteMeters

} // namespace korvessa
