#pragma once
// The error of streaming: a code for what failed (and the server, where the text names it). The
// user's text comes from the code, in the interface language of the moment it is asked for;
// what() is the detail for the log and is never shown.

#include <exception>
#include <stdexcept>
#include <string>

namespace korvessa {

class ShowStreamError : public std::runtime_error {
public:
    enum class Code {
        invalidAddress,
        notStarted,
        noEncoder,
        noAudio,
        notAccepted,
        disconnected,
        rejectedKey,
        // The server's name did not resolve; it resolved but no connection came about; the secure
        // connection to it failed (its certificate or the handshake).
        serverNotFound,
        serverUnreachable,
        notSecure,
    };

    explicit ShowStreamError(Code code, std::string host = {}, const std::string& detail = {});
    Code code() const { return code_; }
    const std::string& host() const { return host_; }
    // The user's text for this error.
    std::string message() const { return text(code_, host_); }

    static std::string text(Code code, const std::string& host = {});
    // The code's name, for the log.
    static const char* name(Code code);
    // The user's text for any exception out of a start: a streaming error's own, else `fallback`'s.
    static std::string userText(const std::exception& error, Code fallback = Code::notStarted);

    static std::string invalidAddress() { return text(Code::invalidAddress); }
    static std::string notStarted() { return text(Code::notStarted); }
    static std::string noEncoder() { return text(Code::noEncoder); }
    static std::string noAudio() { return text(Code::noAudio); }
    static std::string notAccepted() { return text(Code::notAccepted); }
    static std::string disconnected() { return text(Code::disconnected); }
    static std::string rejectedKey() { return text(Code::rejectedKey); }
    static std::string serverNotFound(const std::string& host) { return text(Code::serverNotFound, host); }
    static std::string serverUnreachable(const std::string& host) { return text(Code::serverUnreachable, host); }
    static std::string notSecure(const std::string& host) { return text(Code::notSecure, host); }

private:
    Code code_;
    std::string host_;
};

} // namespace korvessa
