#pragma once
// The phases of a guest visit and the guest service's answer to one entry request.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace korvessa {

enum class GuestPhase : int {
    idle = 0,
    waiting,
    connecting,
    live,
    reconnecting,
    denied,
    banned,
    kicked,
    closed,
    notFound,
    busy,
    noAccess,
    failed,
};

// Waiting, connecting, live and reconnecting: the guest is in a call or on the way into one.
constexpr bool isCallPhase(GuestPhase phase) {
    return phase == GuestPhase::waiting || phase == GuestPhase::connecting || phase == GuestPhase::live ||
           phase == GuestPhase::reconnecting;
}

std::string_view phaseName(GuestPhase phase);

struct GuestAnswer {
    enum class Kind { room, end, retry };
    Kind kind = Kind::end;
    nlohmann::json room;                   // room: the service's object
    GuestPhase end = GuestPhase::failed;   // end: the final phase
    bool unreachable = false;              // retry: set when the service failed, clear while waiting

    static GuestAnswer roomAnswer(nlohmann::json object) { return {Kind::room, std::move(object), GuestPhase::failed, false}; }
    static GuestAnswer endAnswer(GuestPhase phase) { return {Kind::end, {}, phase, false}; }
    static GuestAnswer retryAnswer(bool unreachable) { return {Kind::retry, {}, GuestPhase::failed, unreachable}; }
};

// The answer for one finished request: `status` 0 when the transport failed or the answer was
// not HTTP.
GuestAnswer entryAnswerFor(long status, std::string_view body);

} // namespace korvessa
