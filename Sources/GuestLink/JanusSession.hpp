#pragma once
// One session on a Janus gateway over a Transport: creates the gateway session, attaches
// plugin handles, sends plugin messages and trickled candidates, keeps the session alive,
// matches replies to requests by transaction and routes unsolicited events to per-handle
// sinks. Malformed gateway messages fail the request they answer (or are dropped); nothing
// here throws. No callback runs under a lock, and none runs once close() has returned.

#include "GuestLink/JanusConfig.hpp"
#include "GuestLink/JanusTransport.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace korvessa::janus {

class Session : public std::enable_shared_from_this<Session> {
public:
    struct Sink {
        std::function<void(const nlohmann::json& data, const nlohmann::json& jsep)> onEvent;
        std::function<void(const nlohmann::json& candidate)> onTrickle;
        std::function<void(const std::string& reason)> onHangup;
        std::function<void()> onWebrtcUp;
    };
    using Done = std::function<void(const std::string& error)>;
    using Reply = std::function<void(const nlohmann::json& reply, const std::string& error)>;

    static std::shared_ptr<Session> create(std::unique_ptr<Transport> transport, Config config);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Called when an established session is lost (not after close()). May be replaced or
    // cleared at any time, from any thread.
    void setOnLost(std::function<void()> onLost);

    // Opens the transport and creates the gateway session; `done` gets "" or the error, at
    // most once, and never when close() comes first.
    void connect(Done done);
    void attach(const std::string& plugin, std::function<void(const std::string& handleId, const std::string& error)> done);
    void setSink(const std::string& handleId, Sink sink);
    // `jsep` null when there is none; `done` gets the final reply (after any "ack").
    void message(const std::string& handleId, const nlohmann::json& body, const nlohmann::json& jsep, Reply done);
    void trickle(const std::string& handleId, const nlohmann::json& candidate);
    void detach(const std::string& handleId);
    // Once: stops the keep-alive, destroys the gateway session and closes the transport.
    void close();

    const Config config;

    // Tests: one expiry pass of the ticker as if the clock read `now`.
    void expireForTesting(std::chrono::steady_clock::time_point now);

    struct Impl;

private:
    Session(std::unique_ptr<Transport> transport, Config config);
    void request(nlohmann::json message, Reply callback, bool waitForEvent, bool withSession);
    void handleText(const std::string& text);
    void handleClose(const std::string& reason);
    void startTicker();
    void expire(std::chrono::steady_clock::time_point now);
    void lost();

    std::unique_ptr<Impl> impl_;
};

// The gateway's identifier of a handle as text: "" for null, a string's characters, else
// the compact JSON (a number's digits).
std::string idString(const nlohmann::json& id);

} // namespace korvessa::janus
