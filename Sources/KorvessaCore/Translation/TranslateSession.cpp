/*
 * Talks to the translation service over HTTPS and splits the WebSocket address it hands out. The
 * calls share the same steps: build a request from the endpoint, add the bearer token, send, and
 * read the reply as a JSON object whose fields are checked before use. Minting a ticket accepts an
 * address only if the splitter can parse it, so the URL of a minted ticket can be split again
 * later. The endpoint is a snapshot taken by the caller, so a changed setting counts from the next
 * snapshot.
 */
#include "KorvessaCore/Translation/TranslateSession.hpp"

#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace korvessa {

// A setting or secret that is absent becomes an empty string, so callers see no difference between
// unset and empty.
TranslateEndpoint TranslateEndpoint::current() {
    const auto& defaults = UserDefaults::standard();
    TranslateEndpoint e;
    e.ticketURL = defaults.string(ticketKey).value_or("");
    e.voicesURL = defaults.string(voicesKey).value_or("");
    e.usageURL = defaults.string(usageKey).value_or("");
    e.extraCAFile = defaults.string(authorityKey).value_or("");
    e.credentials = Keychain::read(credentialsItem).value_or("");
    return e;
}

std::optional<SecureSocketAddress> secureSocketAddress(const std::string& url) {
    static const std::string scheme = "wss://";
    if (url.size() <= scheme.size())
        return std::nullopt;
    std::string lower = url.substr(0, scheme.size());
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != scheme)
        return std::nullopt;
    // Spaces, control characters and non-ASCII bytes are refused for the whole address, so no line
    // break can end up in the host or target.
    for (unsigned char c : url)
        if (c <= ' ' || c >= 0x7f)
            return std::nullopt;
    const auto rest = url.substr(scheme.size());
    // The authority ends at the first of these, or runs to the end of the text when there is none,
    // since substr accepts npos as a length.
    const auto slash = rest.find_first_of("/?#");
    const auto authority = rest.substr(0, slash);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return std::nullopt;
    SecureSocketAddress a;
    std::string hostPart = authority;
    std::string port = "443";
    // Inside brackets colons belong to an IPv6 address, so the port is looked for only after the
    // closing one. "[::1]:8443" gives host "::1", without brackets, and port "8443".
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        hostPart = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string::npos) {
        // Without brackets the first colon starts the port, so a bare "fe80::1" leaves ":1" as its
        // port and is refused below.
        hostPart = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // The order matters: stoi throws on text that is no number or too large, and the length and
    // digit checks before it rule out both. "65536" passes them and fails the range.
    if (hostPart.empty() || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(port) < 1 || std::stoi(port) > 65535)
        return std::nullopt;
    a.host = hostPart;
    a.port = port;
    std::string target = slash == std::string::npos ? std::string() : rest.substr(slash);
    if (const auto hash = target.find('#'); hash != std::string::npos)
        target.erase(hash);
    if (target.empty() || target.front() != '/')
        target.insert(0, "/");
    a.target = target;
    return a;
}

namespace TranslateSession {
namespace {

constexpr auto kTimeout = std::chrono::seconds(60);

HttpsRequest request(const TranslateEndpoint& endpoint, const std::string& url, const char* method) {
    HttpsRequest r;
    r.method = method;
    r.url = url;
    r.timeout = kTimeout;
    r.extraCAFile = endpoint.extraCAFile;
    return r;
}

// Appends to the headers, so it has to come after the caller assigns its list, which would
// otherwise replace this entry.
void authorise(HttpsRequest& r, const TranslateEndpoint& endpoint) {
    if (!endpoint.credentials.empty())
        r.headers.emplace_back("Authorization", "Bearer " + endpoint.credentials);
}

// The false turns off parse exceptions. Broken JSON, arrays and plain values all become an empty
// object, so callers can use find() without checking the type first.
nlohmann::json objectOf(const std::string& body) {
    auto json = nlohmann::json::parse(body, nullptr, false);
    return json.is_object() ? json : nlohmann::json::object();
}

// The pointer refers to the string inside the given object, so that object must outlive it;
// callers keep the parsed reply in a local for this reason.
const std::string* textOf(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

} // namespace

Minted mint(const TranslateEndpoint& endpoint, const std::string& from, const std::string& to,
            const std::string& voice, const HttpsCancel* cancel) {
    nlohmann::json body {{"source_lang", from}, {"target_lang", to}};
    if (!voice.empty())
        body["voice"] = voice;
    auto r = request(endpoint, endpoint.ticketURL, "POST");
    r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    authorise(r, endpoint);
    // Codes given by the caller are short tokens; anything else would still be sent as text.
    r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    auto answer = Https::send(r, cancel);
    if (!answer) {
        // Not an HTTPS address is a setting the service never answered: a refusal, not a
        // transport failure worth retrying.
        if (answer.error().code == "https.address")
            return TranslateError {"Translation session failed (0)"};
        return answer.error();
    }
    // Parsed before the status is looked at, because a refusal with another status may carry its
    // reason in the body.
    const auto json = objectOf(answer->body);
    const auto ok = json.find("ok");
    const auto* url = textOf(json, "wss_url");
    if (answer->status == 200 && ok != json.end() && ok->is_boolean() && ok->get<bool>() && url &&
        secureSocketAddress(*url)) {
        const auto* model = textOf(json, "model");
        return Ticket {*url, model ? *model : defaultModel, voice, endpoint.extraCAFile};
    }
    if (const auto* message = textOf(json, "message"))
        return TranslateError {*message};
    if (const auto* error = textOf(json, "error"))
        return TranslateError {*error};
    return TranslateError {"Translation session failed (" + std::to_string(answer->status) + ")"};
}

std::vector<Voice> loadVoices(const TranslateEndpoint& endpoint, const HttpsCancel* cancel) {
    auto r = request(endpoint, endpoint.voicesURL, "GET");
    r.headers = {{"Accept", "application/json"}};
    authorise(r, endpoint);
    const auto answer = Https::send(r, cancel);
    if (!answer || answer->status != 200)
        return {};
    const auto json = objectOf(answer->body);
    const auto ok = json.find("ok");
    const auto list = json.find("voices");
    if (ok == json.end() || !ok->is_boolean() || !ok->get<bool>() || list == json.end() || !list->is_array())
        return {};
    std::vector<Voice> voices;
    for (const auto& entry : *list) {
        // An unusable entry is skipped and the others are kept. Name and gender are required,
        // while a missing id is replaced by the name.
        if (!entry.is_object())
            continue;
        const auto* name = textOf(entry, "name");
        const auto* gender = textOf(entry, "gender");
        if (!name || name->empty() || !gender || gender->empty())
            continue;
        const auto* id = textOf(entry, "id");
        Voice v {id ? *id : *name, *name, *gender};
        // tolower is undefined for negative char values, hence the unsigned char parameter.
        std::transform(v.gender.begin(), v.gender.end(), v.gender.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        voices.push_back(std::move(v));
    }
    return voices;
}

void settle(const TranslateEndpoint& endpoint, const std::string& from, const std::string& to, long long seconds) {
    auto r = request(endpoint, endpoint.usageURL, "POST");
    r.headers = {{"Content-Type", "application/json"}};
    authorise(r, endpoint);
    // The replace handler puts a substitute character in place of invalid UTF-8, where the default
    // one would throw out of dump().
    r.body = nlohmann::json {{"source_lang", from}, {"target_lang", to}, {"duration_sec", seconds}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    Https::start(std::move(r));
}

} // namespace TranslateSession
} // namespace korvessa
