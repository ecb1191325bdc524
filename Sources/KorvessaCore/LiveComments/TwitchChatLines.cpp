// The chat's IRC lines read into comments: no connection here, so that what reads them can be
// built and checked without the TLS WebSocket client.
#include "KorvessaCore/LiveComments/TwitchChatSource.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "KorvessaCore/Scene/Uuid.hpp"

namespace korvessa {

namespace {

// Cuts text at a separator and drops empty pieces: "a,,b" gives "a" and "b", and empty text gives
// an empty list.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto at = text.find(by, start);
        if (at == std::string::npos) at = text.size();
        if (at > start) out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return out;
}

// Strips any of the given characters from both ends only; text made up wholly of them becomes
// empty.
std::string trimChars(std::string text, std::string_view chars) {
    auto first = text.find_first_not_of(chars);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

std::optional<double> cNumber(const std::string& text) {
    // strtod would skip leading white space, so it is refused here. The whole text must be used up
    // below, and out-of-range values are refused, but "inf" and "nan" still pass, which is why
    // parse() tests isfinite.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // strtod follows the locale; the studio runs with the C numeric locale for this.
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
    return value;
}

} // namespace

// Reduces what the operator typed to a bare channel name. " @Some_Name/videos?x=1 " is trimmed and
// lowered, cut at the first '/' or '?', and loses its '@', leaving "some_name". A web address is
// first cut after the domain, so scheme and host do not become the first piece.
std::string TwitchChatSource::channelName(const std::string& target, const std::string& webDomain) {
    std::string text = CommentText::lower(CommentText::trimmed(target));
    const auto marker = webDomain + "/";
    if (auto at = text.find(marker); at != std::string::npos) text = text.substr(at + marker.size());
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '/' || text[i] == '?') {
            if (i > start) pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    if (!pieces.empty()) text = pieces.front();
    return trimChars(text, "@# ");
}

// Undoes the escapes in IRC tag values: a backslash followed by "s" becomes a space and one
// followed by ":" a semicolon. An unknown escape keeps its character and loses the backslash.
std::string TwitchChatSource::unescape(const std::string& value) {
    if (value.find('\\') == std::string::npos) return value;
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i >= value.size()) break;  // a lone backslash at the end
        switch (value[i]) {
        case 's': out += ' '; break;
        case ':': out += ';'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: out += value[i];
        }
    }
    return out;
}

std::string TwitchChatSource::removingEmotes(const std::string& text, const std::string& ranges) {
    // Emote positions count code points, not UTF-8 bytes, so the text is widened before indexing.
    const auto scalars = QString::fromStdString(text).toUcs4();
    const auto count = static_cast<long long>(scalars.size());
    std::vector<bool> marked(scalars.size(), false);
    bool any = false;
    // Entries look like "25:3-7,9-13/30:15-19": an emote id, then inclusive ranges. For "Hi Kappa
    // there" and "25:3-7", positions 3 to 7 go and "Hi there" remains.
    for (const auto& entry : split(ranges, '/')) {
        auto pieces = split(entry, ':');
        if (pieces.size() != 2) continue;
        for (const auto& range : split(pieces[1], ',')) {
            std::vector<long long> numbers;
            for (const auto& part : split(range, '-')) {
                char* end = nullptr;
                long long n = std::strtoll(part.c_str(), &end, 10);
                // Accepts plain digits only, since strtoll alone would also take a sign, leading
                // space or trailing letters.
                if (end == part.c_str() + part.size() && !part.empty() && std::isdigit(static_cast<unsigned char>(part[0])))
                    numbers.push_back(n);
            }
            // A range that is reversed or runs past the end is skipped whole, which keeps the
            // indexing below in bounds; the other ranges still count.
            if (numbers.size() != 2 || numbers[0] < 0 || numbers[1] < numbers[0] || numbers[1] >= count) continue;
            for (long long i = numbers[0]; i <= numbers[1]; ++i) marked[static_cast<std::size_t>(i)] = true;
            any = true;
        }
    }
    // Without a valid range the text returns untouched, its spacing included; only after a removal
    // are runs of white space joined into one space.
    if (!any) return text;
    QList<char32_t> kept;
    for (std::size_t i = 0; i < marked.size(); ++i)
        if (!marked[i]) kept.push_back(scalars[static_cast<qsizetype>(i)]);
    QString rebuilt = QString::fromUcs4(kept.constData(), kept.size());
    return rebuilt.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts).join(' ').toStdString();
}

// Reads one raw IRC line into a comment, or returns none when it is no channel message or has no
// text left once emotes are removed.
std::optional<LiveComment> TwitchChatSource::parse(const std::string& line) {
    std::map<std::string, std::string> tags;
    std::string rest = line;
    if (!line.empty() && line[0] == '@') {
        auto space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        // Tags are split before unescaping, because a semicolon inside a value arrives escaped and
        // would otherwise cut the value in two.
        for (const auto& entry : split(line.substr(1, space - 1), ';')) {
            auto eq = entry.find('=');
            if (eq == std::string::npos) continue;
            tags[entry.substr(0, eq)] = unescape(entry.substr(eq + 1));
        }
        rest = line.substr(space + 1);
    }
    auto privmsg = rest.find(" PRIVMSG #");
    if (privmsg == std::string::npos) return std::nullopt;
    // The offset 10 is the length of " PRIVMSG #", so the search begins at the channel name. The
    // first colon after it opens the text, and later colons belong to the message.
    auto colon = rest.find(':', privmsg + 10);
    if (colon == std::string::npos) return std::nullopt;
    std::string text = rest.substr(colon + 1);
    const std::string action = "\x01" "ACTION ";
    // A /me message comes wrapped in control characters. The wrapper goes before the emotes are
    // cut, so their positions apply to the bare text.
    if (text.starts_with(action)) {
        text = text.substr(action.size());
        std::erase(text, '\x01');
    }
    auto tag = [&](const char* key) -> std::optional<std::string> {
        auto it = tags.find(key);
        if (it == tags.end()) return std::nullopt;
        return it->second;
    };
    if (auto emotes = tag("emotes"); emotes && !emotes->empty()) text = removingEmotes(text, *emotes);
    // Trimmed only now, since trimming before the emote step would shift the positions.
    text = CommentText::trimmed(text);
    if (text.empty()) return std::nullopt;

    // The prefix ":name!user@host" yields "name", used when the display name is missing or empty.
    std::string nick = rest.substr(rest.find_first_not_of(':') == std::string::npos ? rest.size() : rest.find_first_not_of(':'));
    nick = nick.substr(0, nick.find('!'));

    LiveComment c;
    c.platform = CommentPlatform::twitch;
    auto shown = tag("display-name");
    c.author = shown && !shown->empty() ? *shown : nick;
    c.text = text;
    std::vector<std::string> names;
    // Each badge is "name/version", so "broadcaster/1,subscriber/12" gives the names "broadcaster"
    // and "subscriber", and below "owner" and "sub".
    for (const auto& badge : split(tag("badges").value_or(""), ',')) names.push_back(badge.substr(0, badge.find('/')));
    auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    if (has("broadcaster")) c.badges.push_back("owner");
    if (has("moderator")) c.badges.push_back("mod");
    if (has("vip")) c.badges.push_back("vip");
    if (has("subscriber") || has("founder")) c.badges.push_back("sub");
    auto colour = trimChars(tag("color").value_or(""), "#");
    // Only the length is checked here; nameColour() tests the digits before the card uses them.
    if (colour.size() == 6) c.color = colour;
    c.date = std::chrono::system_clock::now();
    if (auto sent = tag("tmi-sent-ts"))
        // Only a time the clock can hold (1970 to about 2255): anything else would overflow it.
        if (auto ms = cNumber(*sent); ms && std::isfinite(*ms) && *ms >= 0 && *ms <= 9e12)
            c.date = std::chrono::system_clock::time_point(
                std::chrono::round<std::chrono::system_clock::duration>(std::chrono::duration<double>(*ms / 1000)));
    auto id = tag("id");
    // A message without an id gets a fresh UUID, so the hub's duplicate check does not take two
    // such messages for one.
    c.id = "tw:" + (id ? *id : makeUUIDString());
    if (auto bits = tag("bits")) c.amount = *bits + " bits";
    return c;
}

} // namespace korvessa
