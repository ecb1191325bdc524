/*
 * Checks and splits the gateway address, and holds the log sink shared by the process.
 * ParseGatewayAddress() cuts the text into scheme, authority and target, then host and port, and
 * returns a reason at the first rule that fails. Its result is built in a local and moved to the
 * caller at the end, so a refused address leaves `out` untouched.
 */
#include "GuestLink/JanusConfig.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace korvessa::janus {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isLoopbackHost(const std::string& host) {
    if (lower(host) == "localhost")
        return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// The limit of five characters keeps std::stoi within int; 99999 passes here and is refused by the
// port range check.
bool allDigits(std::string_view text) {
    return !text.empty() && text.size() <= 5
        && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::mutex sinkMutex;
LogSink sinkFunction;

} // namespace

std::string ParseGatewayAddress(std::string_view ws, GatewayAddress& out) {
    const auto schemeEnd = ws.find("://");
    if (schemeEnd == std::string_view::npos)
        return "not a WebSocket address";
    const std::string scheme = lower(ws.substr(0, schemeEnd));
    GatewayAddress address;
    if (scheme == "wss")
        address.tls = true;
    else if (scheme != "ws")
        return "not a WebSocket address";

    std::string_view rest = ws.substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view target = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    if (const auto hash = target.find('#'); hash != std::string_view::npos)
        target = target.substr(0, hash);
    // User information could hide the real host from a reader of the address: refused.
    if (authority.find('@') != std::string_view::npos)
        return "gateway address with user information";
    for (unsigned char c : ws)
        if (c <= 0x20 || c == 0x7F)
            return "gateway address with spaces or control characters";

    std::string_view port;
    // An IPv6 host needs brackets because it contains colons itself: "[::1]:8188" gives host "::1"
    // and port "8188".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return "bad gateway host";
        address.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return "bad gateway host";
            port = after.substr(1);
        }
        in6_addr v6{};
        if (::inet_pton(AF_INET6, address.host.c_str(), &v6) != 1)
            return "bad gateway host";
    } else {
        const auto colon = authority.find(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 1);
    }
    if (address.host.empty())
        return "gateway address without a host";
    if (!port.empty()) {
        if (!allDigits(port) || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
            return "bad gateway port";
        address.port = std::string(port);
    } else {
        address.port = address.tls ? "443" : "80";
    }
    address.target = target.empty() ? "/" : std::string(target);
    // An address may go from authority straight to query, so "?a=1" becomes "/?a=1".
    if (address.target.front() != '/')
        address.target.insert(address.target.begin(), '/');

    // Runs after the host has lost its brackets, as inet_pton() would not accept them.
    if (!address.tls && !isLoopbackHost(address.host))
        return "unencrypted gateway address off this machine (wss:// needed)";
    out = std::move(address);
    return {};
}

void setLog(LogSink sink) {
    std::lock_guard lock(sinkMutex);
    sinkFunction = std::move(sink);
}

// The sink is copied under the lock and called after it is released, so a sink may itself call
// log() or setLog() without deadlock.
void log(const std::string& line) {
    LogSink sink;
    {
        std::lock_guard lock(sinkMutex);
        sink = sinkFunction;
    }
    if (sink)
        sink(line);
}

} // namespace korvessa::janus
