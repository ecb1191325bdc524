#pragma once
// What the host link and the guest link share: the room description from the room service,
// the state a link reports, a roster entry, one set of throughput figures, and the link log.

#include "GuestLink/JanusConfig.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace korvessa {

// One guest room. The token and PIN are secrets of the room: never logged or shown.
struct KVLinkRoom {
    std::string ws;
    std::string token;
    std::string room;
    std::string pin;  // empty: the room has none
    nlohmann::json iceServers = nlohmann::json::array();  // as received; converted by MakeConfig

    // The room service's answer; nullopt without string "janus_ws", "janus_token" and "room".
    static std::optional<KVLinkRoom> roomFromJSON(const nlohmann::json& answer);
};

enum class KVLinkState : std::int64_t {
    Live = 1,
    Lost = 2,
    Kicked = 3,
    Closed = 4,
};

struct KVLinkGuest {
    std::string identifier;  // the guest's Janus feed identifier
    std::string name;
    std::string tag;
    std::string cameraFormats;
    std::int32_t monitorMicrophone = -1;  // 1 on, 0 off, -1 not yet reported
    std::int32_t monitorSpeakers = -1;
    std::int32_t videoCodec = -1;  // a janus::VideoCodec once its pictures arrive, -1 before
    bool operator==(const KVLinkGuest&) const = default;
};

struct KVLinkNetwork {
    double uploadBps = 0;
    double downloadBps = 0;
    std::uint64_t uploadBytes = 0;
    std::uint64_t downloadBytes = 0;
    // Of the guest's video on its way in: the share of packets that had to be asked for again,
    // and how long their repairs took (about a round trip of the sender's path); -1 unknown.
    double lossPercent = -1;
    double roundTripMs = -1;
    bool operator==(const KVLinkNetwork&) const = default;
};

// The room as the Janus client's session configuration: one IceServer per URL, no default
// STUN or TURN server.
janus::Config MakeConfig(const KVLinkRoom& room);

// One printf-style line to the link log (cut to 1,199 bytes), through the Janus client's sink.
void LinkLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs the link log sink into the Janus client, once per process: each line goes to the
// system log as "KorvessaLink: <line>" and is appended to "korvessa-link.log" in the cache
// folder on the serial queue "korvessa.link.log" (the file restarts past 256 KiB).
void InstallLog();

// Waits until every line handed to the sink so far is in the file (tests).
void FlushLinkLogForTesting();

} // namespace korvessa
