#pragma once
// The translation service's three requests: a ticket for one live direction (the address of
// its WebSocket session and the model), the voices it offers, and the usage report of a
// finished direction. The endpoints are settings; the credentials are a keychain secret sent
// as a bearer token and never logged. Each call blocks for its one exchange (never retried
// here): run it off the main thread.

#include "Platform/Expected.hpp"
#include "Platform/HttpsClient.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvessa {

struct TranslateEndpoint {
    static constexpr const char* ticketKey = "korvessa.translate.service.ticket";
    static constexpr const char* voicesKey = "korvessa.translate.service.voices";
    static constexpr const char* usageKey = "korvessa.translate.service.usage";
    // A PEM file of one more authority trusted for the service (a private deployment's).
    static constexpr const char* authorityKey = "korvessa.translate.service.ca";
    static constexpr const char* credentialsItem = "korvessa.translate.service.credentials";

    std::string ticketURL;  // complete https:// addresses, nothing appended
    std::string voicesURL;
    std::string usageURL;
    std::string credentials;  // empty: none sent
    std::string extraCAFile;

    // Read now from the settings and the keychain (which may wait on the Secret Service).
    static TranslateEndpoint current();
};

// The service answered and refused (or answered incompletely): callers give up and show it.
struct TranslateError {
    std::string message;
    bool operator==(const TranslateError&) const = default;
};

namespace TranslateSession {

inline constexpr const char* defaultModel = "models/gemini-3.5-live-translate-preview";

struct Ticket {
    std::string url;  // wss:// only
    std::string model;
    std::string voice;  // as asked for; empty: no particular voice
    std::string extraCAFile;  // the endpoint's, for the socket's TLS check
    bool operator==(const Ticket&) const = default;
};

struct Voice {
    std::string id;
    std::string name;
    std::string gender;  // lower case
    bool operator==(const Voice&) const = default;
};

// A ticket, the service's refusal, or a transport error (no connection, time-out, cancelled)
// that callers retry.
using Minted = std::variant<Ticket, TranslateError, Error>;

Minted mint(const TranslateEndpoint& endpoint, const std::string& from, const std::string& to,
            const std::string& voice, const HttpsCancel* cancel = nullptr);
// The service's voices in its order; any failure gives an empty list.
std::vector<Voice> loadVoices(const TranslateEndpoint& endpoint, const HttpsCancel* cancel = nullptr);
// Starts the report and returns at once; the answer and any failure are ignored.
void settle(const TranslateEndpoint& endpoint, const std::string& from, const std::string& to, long long seconds);

} // namespace TranslateSession

// A wss:// address split for the WebSocket client; none for anything else (ws://, other
// schemes, no host, a user part).
struct SecureSocketAddress {
    std::string host;
    std::string port;
    std::string target;
};
std::optional<SecureSocketAddress> secureSocketAddress(const std::string& url);

} // namespace korvessa
