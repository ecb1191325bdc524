/*
 * Turns each call into one HTTPS exchange with the room service and reduces the answer to a plain
 * result. request() sets what the exchanges share: address, time limit, size cap, extra authority
 * and credentials. exchange() passes it to the injected sender or to Https, and send() adds the
 * JSON handling for calls on an existing room, while open() and close() shape their own requests.
 * The methods write no member, so each call depends only on its arguments and the stored endpoint.
 */
#include "Korvessa/Guests/GuestRoomService.hpp"

#include "GuestLink/JanusConfig.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Qt/QtHandOver.hpp"

#include <QThreadPool>

namespace korvessa {

namespace {

using namespace std::chrono_literals;

// 1 MiB, set by request() as the cap on the size of an answer.
constexpr std::size_t kAnswerLimit = 1u << 20;

// Points into `object`, so the result is valid only while that JSON lives unchanged. A missing key
// and a value of another type both give null, which lets callers treat them alike.
const std::string* text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

} // namespace

GuestRoomService::GuestRoomService(GuestServiceEndpoint endpoint, Sender sender)
    : endpoint_(std::move(endpoint)), sender_(std::move(sender)) {}

Expected<HttpsResponse> GuestRoomService::exchange(const HttpsRequest& r) const {
    return sender_ ? sender_(r) : Https::send(r);
}

HttpsRequest GuestRoomService::request(const std::string& path, const char* method, std::chrono::milliseconds timeout) const {
    HttpsRequest r;
    r.method = method;
    r.url = endpoint_.serviceBase + "/" + path;
    r.timeout = timeout;
    r.maxResponseBytes = kAnswerLimit;
    r.extraCAFile = endpoint_.extraCAFile;
    // With empty credentials the header is left out entirely; an empty bearer token is not sent.
    if (!endpoint_.credentials.empty()) r.headers.emplace_back("Authorization", "Bearer " + endpoint_.credentials);
    return r;
}

std::variant<GuestRoomService::Room, GuestRoomService::Failure> GuestRoomService::open() const {
    HttpsRequest r = request("rooms", "POST", 15s);
    r.headers.insert(r.headers.begin(), {"Accept", "application/json"});
    const auto answer = exchange(r);
    if (!answer) return Failure::failed;
    if (answer->status == 429) return Failure::tooMany;
    if (answer->status != 200) return Failure::failed;
    // Parsing with exceptions off turns a broken body into a discarded value, which is not an
    // object and so fails the next test.
    const auto json = nlohmann::json::parse(answer->body, nullptr, false);
    if (!json.is_object()) return Failure::failed;

    const auto ok = json.find("ok");
    // Only a JSON true passes: 1 or "true" fails. The type is tested before get<bool>(), which
    // would throw on another type.
    if (ok == json.end() || !ok->is_boolean() || !ok->get<bool>()) return Failure::failed;
    Room room;
    // All five texts are required. The first one missing fails the whole call, and since `room` is
    // local no half-filled room gets out.
    for (auto [key, field] : {std::pair {"code", &room.code}, {"room", &room.room}, {"pin", &room.pin},
                              {"janus_ws", &room.janusWS}, {"janus_token", &room.janusToken}}) {
        const std::string* value = text(json, key);
        if (!value) return Failure::failed;
        *field = *value;
    }
    // The token and PIN go wherever the gateway address points: in the clear only to this machine.
    janus::GatewayAddress gateway;
    if (!janus::ParseGatewayAddress(room.janusWS, gateway).empty()) return Failure::failed;

    // From here on the fields are optional and have stand-by values: the code itself, a link built
    // from it (code "AB 1" ends in /join/AB%201), 0 for the expiry and an empty array.
    const std::string* display = text(json, "display_code");
    room.displayCode = display ? *display : room.code;
    const std::string* join = text(json, "join_url");
    room.joinURL = join ? *join : endpoint_.siteBase + "/join/" + Https::percentEncode(room.code);
    const auto expires = json.find("expires_at");
    room.expiresAt = expires != json.end() && expires->is_number() ? expires->get<double>() : 0;
    const auto ice = json.find("ice_servers");
    room.iceServers = ice != json.end() ? *ice : nlohmann::json::array();
    return room;
}

std::optional<GuestRoomService::Answer> GuestRoomService::send(const std::string& path, const char* method,
                                                               const std::optional<nlohmann::json>& body) const {
    HttpsRequest r = request(path, method, 10s);
    r.headers.insert(r.headers.begin(), {"Accept", "application/json"});
    if (body) {
        r.headers.insert(r.headers.begin() + 1, {"Content-Type", "application/json"});
        // The replace handler swaps invalid UTF-8, say in a participant's text, for the
        // replacement character; the default handler would throw.
        r.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const auto answer = exchange(r);
    // None means that no HTTP answer came. An answer with an error status still returns, so
    // callers must test the status themselves.
    if (!answer) return std::nullopt;
    Answer out;
    out.status = answer->status;
    auto json = nlohmann::json::parse(answer->body, nullptr, false);
    if (json.is_object()) out.json = std::move(json);
    return out;
}

bool GuestRoomService::setApproval(const std::string& code, bool approval) const {
    if (code.empty()) return false;
    const auto answer = send("rooms/" + Https::percentEncode(code), "PUT", nlohmann::json {{"approval", approval}});
    return answer && answer->status == 200;
}

std::optional<std::vector<GuestRoomService::Request>> GuestRoomService::requests(const std::string& code) const {
    if (code.empty()) return std::nullopt;
    const auto answer = send("rooms/" + Https::percentEncode(code) + "/requests", "GET", std::nullopt);
    if (!answer || answer->status != 200 || !answer->json) return std::nullopt;
    const auto list = answer->json->find("requests");
    if (list == answer->json->end() || !list->is_array()) return std::nullopt;
    // One entry that is not an object rejects the whole list, whereas an object without a text id
    // is merely skipped below, since it could not be decided on.
    for (const auto& entry : *list)
        if (!entry.is_object()) return std::nullopt;
    std::vector<Request> out;
    for (const auto& entry : *list) {
        const std::string* id = text(entry, "id");
        if (!id) continue;
        const std::string* name = text(entry, "name");
        out.push_back({*id, name ? *name : std::string()});
    }
    return out;
}

bool GuestRoomService::decide(const std::string& code, const std::string& id, bool admit) const {
    if (code.empty() || id.empty()) return false;
    const auto answer = send("rooms/" + Https::percentEncode(code) + "/requests/" + Https::percentEncode(id), "POST",
                             nlohmann::json {{"verdict", admit ? "admit" : "deny"}});
    return answer && answer->status == 200;
}

bool GuestRoomService::kick(const std::string& code, const std::string& tag, const std::string& participant) const {
    if (code.empty()) return false;
    const auto answer = send("rooms/" + Https::percentEncode(code) + "/kick", "POST",
                             nlohmann::json {{"tag", tag}, {"participant", participant}});
    return answer && answer->status == 200;
}

void GuestRoomService::background(std::function<void()> work) {
    static QThreadPool calls;
    qt::startOn(calls, std::move(work));
}

void GuestRoomService::close(const std::string& code) const {
    if (code.empty()) return;
    HttpsRequest r = request("rooms/" + Https::percentEncode(code), "DELETE", 8s);
    // Not awaited: a close that fails leaves the room to lapse at the service.
    if (sender_)
        DispatchQueue::global(QoS::utility).async([sender = sender_, r = std::move(r)] { sender(r); });
    else
        Https::start(std::move(r));
}

} // namespace korvessa
