#pragma once
// The error of streaming: one message text that is also what the user is shown, in the
// interface language of the moment it happened. What the network said goes to the trace.

#include <stdexcept>
#include <string>

namespace korvessa {

class ShowStreamError : public std::runtime_error {
public:
    explicit ShowStreamError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }

    static std::string invalidAddress();
    static std::string notStarted();
    static std::string noEncoder();
    static std::string noAudio();
    static std::string notAccepted();
    static std::string disconnected();
    static std::string rejectedKey();
    // The server's name did not resolve; it resolved but no connection came about; the secure
    // connection to it failed (its certificate or the handshake).
    static std::string serverNotFound(const std::string& host);
    static std::string serverUnreachable(const std::string& host);
    static std::string notSecure(const std::string& host);
};

} // namespace korvessa
