#include "KorvessaCore/Streaming/RTMPEndpoint.hpp"

#include "KorvessaCore/Streaming/ShowStreamError.hpp"

#include <cctype>
#include <vector>

namespace korvessa {

namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

[[noreturn]] void invalid() { throw ShowStreamError(ShowStreamError::Code::invalidAddress); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size()) invalid();
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) invalid();
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool validScheme(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool allowedURLChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    return c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' && c != '{' && c != '|' &&
           c != '}';
}

} // namespace

std::string trimStreamText(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isTrimmed(text[b])) ++b;
    while (e > b && isTrimmed(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

RTMPEndpoint RTMPEndpoint::parse(std::string_view server, std::string_view key) {
    const std::string address = trimStreamText(server);
    for (char c : address)
        if (!allowedURLChar(c) && c != '%') invalid();

    // scheme ":" "//" authority path-abempty [ "?" query ] [ "#" fragment ]
    const auto colon = address.find(':');
    if (colon == std::string::npos) invalid();
    std::string scheme = address.substr(0, colon);
    if (!validScheme(scheme)) invalid();
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view rest = std::string_view(address).substr(colon + 1);
    if (rest.substr(0, 2) != "//") invalid();  // no authority, so no host
    rest.remove_prefix(2);
    const auto pathStart = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, pathStart);
    std::string_view path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    if (const auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);

    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view hostText, portText;
    bool bracketed = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) invalid();
        hostText = authority.substr(1, close - 1);
        bracketed = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') invalid();
            portText = after.substr(1);
        }
    } else {
        const auto c = authority.rfind(':');
        hostText = authority.substr(0, c);
        if (c != std::string_view::npos) portText = authority.substr(c + 1);
    }
    if (hostText.empty()) invalid();

    RTMPEndpoint e;
    e.host = bracketed ? std::string(hostText) : percentDecode(hostText);
    if (e.host.empty()) invalid();
    e.usesTLS = scheme == "rtmps";
    const std::uint16_t defaultPort = e.usesTLS ? 443 : 1935;
    e.port = defaultPort;
    if (!portText.empty()) {
        unsigned long value = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c))) invalid();
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (value > 65535) invalid();
        }
        e.port = value == 0 ? defaultPort : static_cast<std::uint16_t>(value);
    }

    std::vector<std::string> components;
    std::size_t i = 0;
    while (i < path.size()) {
        const auto slash = path.find('/', i);
        const auto piece = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        if (!piece.empty()) components.push_back(percentDecode(piece));
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    std::string streamPath;
    if (!components.empty()) {
        e.app = components.front();
        for (std::size_t k = 1; k < components.size(); ++k) {
            if (k > 1) streamPath += '/';
            streamPath += components[k];
        }
    }
    const std::string name = key.empty() ? std::string("korvessa") : std::string(key);
    e.streamName = streamPath.empty() ? name : streamPath + "/" + name;

    const std::string hostForURL = bracketed ? "[" + e.host + "]" : e.host;
    e.tcUrl = std::string(e.usesTLS ? "rtmps" : "rtmp") + "://" + hostForURL;
    if (e.port != defaultPort) e.tcUrl += ":" + std::to_string(e.port);
    e.tcUrl += "/" + e.app;
    // AMF0 strings hold at most 65535 bytes.
    if (e.streamName.size() > 0xFFFF || e.tcUrl.size() > 0xFFFF || e.app.size() > 0xFFFF) invalid();
    return e;
}

} // namespace korvessa
