#pragma once
// What the Stream Deck plug-in asks of the studio over the loopback interface: eight commands,
// one answer each, and the state its keys show.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvessa {

struct StreamDeckCommand {
    enum class Kind { scene, slideNext, slidePrev, overlays, stinger, record, pause, stream };
    Kind kind = Kind::scene;
    int number = -1;                  // scene only: 1-based, 0 for the first
    std::optional<std::string> name;  // scene only: trimmed, never empty
    // Scene only: the number was given as a number no scene can have (beyond the range of
    // whole numbers, or not finite), so it is refused as such rather than read as none.
    bool numberOutOfRange = false;
    // From a request body: "op" (any case), "number" (else "index", else -1; an integer, a
    // number cut toward zero or decimal text) and "name". None for an unknown op or a body that
    // is not an object.
    static std::optional<StreamDeckCommand> fromJSON(const nlohmann::json& body);
};

struct StreamDeckReply {
    bool ok = true;
    std::optional<std::string> message;
    // The parts of the studio the command needed that are not in this build ("unavailable",
    // left out when empty).
    std::vector<std::string> unavailable;
    // The answer's body: {"ok":true}, or "ok" false with "error" (the message, else "failed").
    nlohmann::ordered_json toJSON() const;
    bool operator==(const StreamDeckReply&) const = default;
};

struct StreamDeckState {
    struct Scene {
        std::string title;
        bool active = false;
        bool operator==(const Scene&) const = default;
    };
    std::vector<Scene> scenes;
    int slide = 0;
    bool recording = false, paused = false, streaming = false, overlaysHidden = false;
    // The parts of the studio not in this build whose keys read empty ("slides", "outputs"; left
    // out when empty).
    std::vector<std::string> unavailable;
    static StreamDeckState empty() { return {}; }
    // "ok" true, the scenes as {"index" (from 0), "name", "active"} and the flags.
    nlohmann::ordered_json toJSON() const;
    bool operator==(const StreamDeckState&) const = default;
};

} // namespace korvessa
