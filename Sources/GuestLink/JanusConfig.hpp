#pragma once
// What the Janus video-room client takes from its owner: the session configuration, the
// gateway address rules, and the client's one process-wide log sink.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::janus {

struct IceServer {
    std::string url;
    std::string username;    // empty: none
    std::string credential;  // empty: none
    bool operator==(const IceServer&) const = default;
};

// The token goes with every request of the session; an empty pin is not sent when joining.
struct Config {
    std::string ws;
    std::string token;
    std::string room;
    std::string pin;
    std::vector<IceServer> iceServers;
};

// A gateway address split for the transport. The token and PIN travel to whatever the room
// names, so plain ws:// is allowed only to this machine; anything else must be wss://, whose
// certificate the transport verifies against `host`.
struct GatewayAddress {
    bool tls = false;
    std::string host;    // without IPv6 brackets
    std::string port;    // "80" / "443" when the address names none
    std::string target;  // path and query, "/" when empty
};

// Empty text when the address may be used (and `out` is filled), else why it is refused.
std::string ParseGatewayAddress(std::string_view ws, GatewayAddress& out);

// The client's log: one sink for the process, held under a mutex and called outside it.
// With no sink the line is dropped. Lines never carry the token or the PIN.
using LogSink = std::function<void(const std::string& line)>;
void setLog(LogSink sink);
void log(const std::string& line);

} // namespace korvessa::janus
