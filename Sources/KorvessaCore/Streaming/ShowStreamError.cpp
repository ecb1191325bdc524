/*
 * Turns a streaming failure code into two separate texts. The constructor builds the log line once
 * and hands it to std::runtime_error as what(), while the code and host are kept so that the
 * user's text can be looked up afresh on each request. Callers holding some other exception go
 * through userText, which falls back to the text of a chosen code.
 */
#include "KorvessaCore/Streaming/ShowStreamError.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

namespace korvessa {

namespace {

// Empty parts leave no separator: serverNotFound with host "studio" and detail "timeout" gives
// "stream.serverNotFound studio: timeout", noEncoder alone just "stream.noEncoder".
std::string logLine(ShowStreamError::Code code, const std::string& host, const std::string& detail) {
    std::string line = ShowStreamError::name(code);
    if (!host.empty()) line += " " + host;
    if (!detail.empty()) line += ": " + detail;
    return line;
}

} // namespace

// The base is initialised before the members, so logLine reads host before it is moved from.
ShowStreamError::ShowStreamError(Code code, std::string host, const std::string& detail)
    : std::runtime_error(logLine(code, host, detail)), code_(code), host_(std::move(host)) {}

const char* ShowStreamError::name(Code code) {
    switch (code) {
    case Code::invalidAddress: return "stream.invalidAddress";
    case Code::notStarted: return "stream.notStarted";
    case Code::noEncoder: return "stream.noEncoder";
    case Code::noAudio: return "stream.noAudio";
    case Code::notAccepted: return "stream.notAccepted";
    case Code::disconnected: return "stream.disconnected";
    case Code::rejectedKey: return "stream.rejectedKey";
    case Code::serverNotFound: return "stream.serverNotFound";
    case Code::serverUnreachable: return "stream.serverUnreachable";
    case Code::notSecure: return "stream.notSecure";
    }
    // Reached only by a value outside the enumerators.
    return "stream.error";
}

// Only the last three cases use host; the others ignore it.
std::string ShowStreamError::text(Code code, const std::string& host) {
    switch (code) {
    case Code::invalidAddress: return L10n::t("stream.error.address");
    case Code::notStarted: return L10n::t("stream.error.notStarted");
    case Code::noEncoder: return L10n::t("stream.error.encoder");
    case Code::noAudio: return L10n::t("stream.error.audio");
    case Code::notAccepted: return L10n::t("stream.error.notAccepted");
    case Code::disconnected: return L10n::t("stream.error.disconnected");
    case Code::rejectedKey: return L10n::t("stream.error.key");
    case Code::serverNotFound: return L10n::t("stream.error.resolve", host);
    case Code::serverUnreachable: return L10n::t("stream.error.reach", host);
    case Code::notSecure: return L10n::t("stream.error.secure", host);
    }
    return L10n::t("stream.error.notStarted");
}

std::string ShowStreamError::userText(const std::exception& error, Code fallback) {
    // The pointer form of dynamic_cast gives null for a foreign exception instead of throwing, so
    // its what() stays out of the user's text.
    if (const auto* streamError = dynamic_cast<const ShowStreamError*>(&error)) return streamError->message();
    return text(fallback);
}

} // namespace korvessa
