/*
 * Asks the gateway about the session's room, makes it when it does not exist, and destroys it.
 * Each request goes through ask(), which attaches a fresh handle, sends one message, detaches and
 * passes on the plugin's data. ensure() chains two such requests, "exists" and then "create", so
 * the second uses another handle. The callbacks hold the session weakly and do not keep it open.
 */
#include "GuestLink/Peer/RoomKeeper.hpp"

#include "GuestLink/Peer/PeerSupport.hpp"

namespace korvessa::janus::RoomKeeper {

using nlohmann::json;

namespace {

// Returns null when the reply or its "plugindata" is not an object, so callers test is_object()
// before they read a field.
json pluginData(const json& reply) {
    if (!reply.is_object())
        return json();
    const auto plugin = reply.find("plugindata");
    return plugin != reply.end() && plugin->is_object() ? plugin->value("data", json()) : json();
}

// One request on a handle of its own; the handle goes once the answer is in.
void ask(const std::shared_ptr<Session>& session, json body, std::function<void(const json& data, const std::string& error)> done) {
    std::weak_ptr<Session> weak = session;
    session->attach(kVideoRoomPlugin, [weak, body = std::move(body), done = std::move(done)](const std::string& handle,
                                                                                              const std::string& error) {
        auto s = weak.lock();
        // With the session gone there is nobody to ask, and done is not called.
        if (!s)
            return;
        // A failed attach leaves no handle to let go, so only the error is passed on.
        if (!error.empty()) {
            done(json(), error);
            return;
        }
        s->message(handle, body, nullptr, [weak, handle, done](const json& reply, const std::string& failure) {
            // Detached on success and failure alike, and before done runs, which may start the
            // next request.
            if (auto held = weak.lock())
                held->detach(handle);
            done(pluginData(reply), failure);
        });
    });
}

} // namespace

void ensure(const std::shared_ptr<Session>& session, const std::string& secret, Done done) {
    const Config& config = session->config;
    std::weak_ptr<Session> weak = session;
    ask(session, {{"request", "exists"}, {"room", config.room}}, [weak, secret, done](const json& data, const std::string& error) {
        if (!error.empty()) {
            done(Outcome::refused, error);
            return;
        }
        // A reply without "exists" counts as no, and leads to an attempt to create the room.
        if (data.is_object() && data.value("exists", false)) {
            done(Outcome::existed, {});
            return;
        }
        auto s = weak.lock();
        if (!s)
            return;
        // The room takes its number and PIN from the session, so guests can join with what they
        // already have. kPublishers works out as 1 + 2 * 4 = 9.
        json create {{"request", "create"},   {"room", s->config.room},     {"publishers", kPublishers}, {"bitrate", 0},
                     {"videocodec", "h265,h264"}, {"audiocodec", "opus"}, {"notify_joining", true},    {"permanent", false}};
        if (!s->config.pin.empty())
            create["pin"] = s->config.pin;
        if (!secret.empty())
            create["secret"] = secret;
        ask(s, std::move(create), [done](const json& made, const std::string& failure) {
            if (!failure.empty()) {
                done(Outcome::refused, failure);
                return;
            }
            // A reply without an error is not enough: only the word "created" counts as made, and
            // anything else is refused with a fixed text.
            const bool created = made.is_object() && made.value("videoroom", std::string()) == "created";
            done(created ? Outcome::made : Outcome::refused, created ? std::string() : "the gateway did not make the room");
        });
    });
}

// A refusal is logged and not passed on: done carries no result, so the caller learns only that
// the request is over. An empty done is allowed.
void destroy(const std::shared_ptr<Session>& session, const std::string& secret, std::function<void()> done) {
    json body {{"request", "destroy"}, {"room", session->config.room}};
    if (!secret.empty())
        body["secret"] = secret;
    ask(session, std::move(body), [done = std::move(done)](const json&, const std::string& error) {
        if (!error.empty())
            log("room destroy refused: " + error);
        if (done)
            done();
    });
}

} // namespace korvessa::janus::RoomKeeper
