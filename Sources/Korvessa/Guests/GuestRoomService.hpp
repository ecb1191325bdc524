#pragma once
// The client of the outside room service: opens a guest room (a video room on the gateway,
// its codes, invitation link and gateway credentials), switches admission by approval, lists
// and decides the guests waiting at the door, removes guests and closes the room. One HTTPS
// exchange per call, never retried. Every call but close() blocks until its exchange ends:
// call them off the main thread. Room codes and request ids are percent-encoded into paths.

#include "Korvessa/Guests/GuestServiceEndpoint.hpp"
#include "Platform/Expected.hpp"
#include "Platform/HttpsClient.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvessa {

class GuestRoomService {
public:
    struct Room {
        std::string code;
        std::string displayCode;
        std::string joinURL;
        std::string room;
        std::string pin;
        std::string janusWS;
        std::string janusToken;
        double expiresAt = 0;
        nlohmann::json iceServers = nlohmann::json::array();  // as the service sent it
        bool operator==(const Room&) const = default;
    };
    struct Request {
        std::string id;
        std::string name;
        bool operator==(const Request&) const = default;
    };
    enum class Failure { tooMany, failed };

    // One exchange; the default sends it with Https::send. Tests look at what goes out.
    using Sender = std::function<Expected<HttpsResponse>(const HttpsRequest&)>;

    explicit GuestRoomService(GuestServiceEndpoint endpoint, Sender sender = {});

    // A room, or tooMany (status 429) or failed (anything else, also a gateway address that
    // would carry the token in the clear to another machine).
    std::variant<Room, Failure> open() const;
    bool setApproval(const std::string& code, bool approval) const;  // true on status 200 only
    std::optional<std::vector<Request>> requests(const std::string& code) const;
    bool decide(const std::string& code, const std::string& id, bool admit) const;
    bool kick(const std::string& code, const std::string& tag, const std::string& participant) const;
    // Returns at once; the answer is not awaited and not read.
    void close(const std::string& code) const;

    // Runs `work` (calls that wait on the service) on threads of its own, several at a time.
    // Never Qt's global pool: painting splits its fills over that pool and waits for them, so a
    // call waiting there on the network would hold up the windows.
    static void background(std::function<void()> work);

    // The status and the answer's JSON object (none when the body is not one); none when no
    // HTTP answer came.
    struct Answer {
        long status = 0;
        std::optional<nlohmann::json> json;
    };

private:
    std::optional<Answer> send(const std::string& path, const char* method, const std::optional<nlohmann::json>& body) const;
    Expected<HttpsResponse> exchange(const HttpsRequest& r) const;
    HttpsRequest request(const std::string& path, const char* method, std::chrono::milliseconds timeout) const;

    GuestServiceEndpoint endpoint_;
    Sender sender_;
};

} // namespace korvessa
