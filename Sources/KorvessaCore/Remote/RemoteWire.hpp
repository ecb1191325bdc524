#pragma once
// What the phone remote and the studio say to each other: a command with its operation and
// arguments, the one reply to it, and the studio's state snapshot, each with its JSON form (the
// keys and their order are the phone's). Reading a form back takes every field it writes, of its
// own type (optional ones may be missing or null), and ignores unknown keys; anything else reads
// as none.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

enum class RemoteOp : std::uint8_t {
    sceneGo, sceneAdd, sceneRename, sceneDuplicate, sceneDelete, sceneMove,
    record, pause, stream, slideNext, slidePrev, overlays, stinger, layer, mute, volume,
    preview, watch, thumbs, appFront, appMinimize,
    guestRoom, guestStage, guestMute, guestMic, guestSpeakers, sfxPlay, sfxStop, pointer,
};

namespace RemoteOps {
inline constexpr int count = 29;
// The wire names, in operation order.
const std::array<std::string_view, count>& names();
std::string_view rawValue(RemoteOp op);
std::optional<RemoteOp> fromRawValue(std::string_view raw);
} // namespace RemoteOps

struct RemoteCommand {
    std::string id;
    RemoteOp op = RemoteOp::sceneGo;
    std::optional<std::string> scene, name, layer, bus, guest, pad, codec;
    std::optional<std::int64_t> index;
    std::optional<bool> on;
    std::optional<double> value;
    // None when the text is not an object, has no text "op" naming an operation or no text
    // "id", or a field has the wrong type.
    static std::optional<RemoteCommand> fromJSON(const nlohmann::json& json);
    nlohmann::ordered_json toJSON() const;
};

struct RemoteReply {
    std::string id;
    bool ok = true;
    std::optional<std::string> error;  // the user's text, never a key
    // The parts of the studio the command needed that are not in this build ("unavailable",
    // left out when empty).
    std::vector<std::string> unavailable;
    nlohmann::ordered_json toJSON() const;
    static std::optional<RemoteReply> fromJSON(const nlohmann::json& json);
    bool operator==(const RemoteReply&) const = default;
};

struct RemoteTile {
    double x = 0, y = 0, w = 0, h = 0;
    std::string kind, title;
    static std::optional<RemoteTile> fromJSON(const nlohmann::json& json);
    bool operator==(const RemoteTile&) const = default;
};
struct RemoteScene {
    std::string id, name;
    bool active = false;
    std::vector<RemoteTile> tiles, vtiles;
    static std::optional<RemoteScene> fromJSON(const nlohmann::json& json);
    bool operator==(const RemoteScene&) const = default;
};
struct RemoteLayer {
    std::string id, title;
    bool visible = true;
    std::string kind;
    static std::optional<RemoteLayer> fromJSON(const nlohmann::json& json);
    bool operator==(const RemoteLayer&) const = default;
};
struct RemoteBus {
    std::string id, title;
    bool muted = false;
    double volume = 1;
    static std::optional<RemoteBus> fromJSON(const nlohmann::json& json);
    bool operator==(const RemoteBus&) const = default;
};
struct RemoteGuest {
    std::string id, name;
    bool live = false, muted = false, onAir = false;
    std::optional<bool> micOn, speakersOn;  // left out when the guest reported nothing
    static std::optional<RemoteGuest> fromJSON(const nlohmann::json& json);
    bool operator==(const RemoteGuest&) const = default;
};
struct RemoteSfx {
    std::string id, title, color, mode;
    bool playing = false;
    static std::optional<RemoteSfx> fromJSON(const nlohmann::json& json);
    bool operator==(const RemoteSfx&) const = default;
};

struct RemoteState {
    std::string studio;
    double aspect = 16.0 / 9.0;
    bool dual = false;
    double verticalAspect = 0.5625;
    bool dualRecording = false;
    std::vector<RemoteScene> scenes;
    bool recording = false, paused = false;
    double recordSeconds = 0;
    std::int64_t countdown = 0;
    bool streaming = false;
    double streamSeconds = 0;
    std::int64_t slide = 0, slides = 0;
    bool overlaysHidden = false;
    std::optional<bool> pointer;
    std::vector<RemoteLayer> layers;
    std::vector<RemoteBus> buses;
    bool guestRoom = false;
    std::string guestLink;
    std::vector<RemoteGuest> guests;
    std::vector<RemoteSfx> sfx;
    std::vector<std::string> videoCodecs;
    // The parts of the studio not in this build whose fields read empty ("unavailable", left out
    // when empty): "phone", "outputs", "slides", "mixer", "guests", "pads".
    std::vector<std::string> unavailable;
    nlohmann::ordered_json toJSON() const;
    static std::optional<RemoteState> fromJSON(const nlohmann::json& json);
    bool operator==(const RemoteState&) const = default;
};

// The studio's bus levels as the meters message carries them; none unless every member is a
// number.
namespace RemoteMeters {
std::optional<std::map<std::string, float>> fromJSON(const nlohmann::json& json);
} // namespace RemoteMeters

} // namespace korvessa
