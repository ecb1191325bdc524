#pragma once
// One RTMP or RTMPS destination parsed from a server address and a stream key. The stream
// name carries the key: it is a secret and never goes to a log.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvessa {

struct RTMPEndpoint {
    std::string host;        // as written in the address (IPv6 without brackets)
    std::uint16_t port = 1935;
    bool usesTLS = false;
    std::string app = "live";
    std::string streamName;
    std::string tcUrl;

    // Throws ShowStreamError (Code::invalidAddress) for an address
    // without a URL, a host or a usable port. `key` is already trimmed by the caller.
    static RTMPEndpoint parse(std::string_view server, std::string_view key);

    bool operator==(const RTMPEndpoint&) const = default;
};

// Spaces, tabs and line breaks trimmed from both ends.
std::string trimStreamText(std::string_view text);

} // namespace korvessa
