#include "KorvessaCore/LiveComments/TwitchChatSource.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include <QString>
#include <QRegularExpression>
#include <QStringList>

#include "KorvessaCore/Scene/Uuid.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/WebSocketClient.hpp"

namespace korvessa {

namespace {

std::vector<std::string> lines(const std::string& message) {
    // Every line break: LF, CR, VT, FF, NEL, LS, PS.
    QString text = QString::fromStdString(message);
    std::vector<std::string> out;
    QString current;
    for (QChar c : text) {
        char16_t u = c.unicode();
        if (u == 0x0A || u == 0x0D || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029) {
            if (!current.isEmpty()) out.push_back(current.toStdString());
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) out.push_back(current.toStdString());
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < line.size()) {
        auto space = line.find(' ', start);
        if (space == std::string::npos) space = line.size();
        if (space > start) out.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    return out;
}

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

std::string trimChars(std::string text, std::string_view chars) {
    auto first = text.find_first_not_of(chars);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

std::optional<double> cNumber(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // strtod follows the locale; the studio runs with the C numeric locale for this.
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
    return value;
}

} // namespace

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
    const auto scalars = QString::fromStdString(text).toUcs4();
    const auto count = static_cast<long long>(scalars.size());
    std::vector<bool> marked(scalars.size(), false);
    bool any = false;
    for (const auto& entry : split(ranges, '/')) {
        auto pieces = split(entry, ':');
        if (pieces.size() != 2) continue;
        for (const auto& range : split(pieces[1], ',')) {
            std::vector<long long> numbers;
            for (const auto& part : split(range, '-')) {
                char* end = nullptr;
                long long n = std::strtoll(part.c_str(), &end, 10);
                if (end == part.c_str() + part.size() && !part.empty() && std::isdigit(static_cast<unsigned char>(part[0])))
                    numbers.push_back(n);
            }
            if (numbers.size() != 2 || numbers[0] < 0 || numbers[1] < numbers[0] || numbers[1] >= count) continue;
            for (long long i = numbers[0]; i <= numbers[1]; ++i) marked[static_cast<std::size_t>(i)] = true;
            any = true;
        }
    }
    if (!any) return text;
    QList<char32_t> kept;
    for (std::size_t i = 0; i < marked.size(); ++i)
        if (!marked[i]) kept.push_back(scalars[static_cast<qsizetype>(i)]);
    QString rebuilt = QString::fromUcs4(kept.constData(), kept.size());
    return rebuilt.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts).join(' ').toStdString();
}

std::optional<LiveComment> TwitchChatSource::parse(const std::string& line) {
    std::map<std::string, std::string> tags;
    std::string rest = line;
    if (!line.empty() && line[0] == '@') {
        auto space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        for (const auto& entry : split(line.substr(1, space - 1), ';')) {
            auto eq = entry.find('=');
            if (eq == std::string::npos) continue;
            tags[entry.substr(0, eq)] = unescape(entry.substr(eq + 1));
        }
        rest = line.substr(space + 1);
    }
    auto privmsg = rest.find(" PRIVMSG #");
    if (privmsg == std::string::npos) return std::nullopt;
    auto colon = rest.find(':', privmsg + 10);
    if (colon == std::string::npos) return std::nullopt;
    std::string text = rest.substr(colon + 1);
    const std::string action = "\x01" "ACTION ";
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
    text = CommentText::trimmed(text);
    if (text.empty()) return std::nullopt;

    std::string nick = rest.substr(rest.find_first_not_of(':') == std::string::npos ? rest.size() : rest.find_first_not_of(':'));
    nick = nick.substr(0, nick.find('!'));

    LiveComment c;
    c.platform = CommentPlatform::twitch;
    auto shown = tag("display-name");
    c.author = shown && !shown->empty() ? *shown : nick;
    c.text = text;
    std::vector<std::string> names;
    for (const auto& badge : split(tag("badges").value_or(""), ',')) names.push_back(badge.substr(0, badge.find('/')));
    auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    if (has("broadcaster")) c.badges.push_back("owner");
    if (has("moderator")) c.badges.push_back("mod");
    if (has("vip")) c.badges.push_back("vip");
    if (has("subscriber") || has("founder")) c.badges.push_back("sub");
    auto colour = trimChars(tag("color").value_or(""), "#");
    if (colour.size() == 6) c.color = colour;
    c.date = std::chrono::system_clock::now();
    if (auto sent = tag("tmi-sent-ts"))
        // Only a time the clock can hold (1970 to about 2255): anything else would overflow it.
        if (auto ms = cNumber(*sent); ms && std::isfinite(*ms) && *ms >= 0 && *ms <= 9e12)
            c.date = std::chrono::system_clock::time_point(
                std::chrono::round<std::chrono::system_clock::duration>(std::chrono::duration<double>(*ms / 1000)));
    auto id = tag("id");
    c.id = "tw:" + (id ? *id : makeUUIDString());
    if (auto bits = tag("bits")) c.amount = *bits + " bits";
    return c;
}

// MARK: the connection

struct TwitchChatSource::Core : std::enable_shared_from_this<Core> {
    std::string channel;
    TwitchEndpoint endpoint;
    DispatchQueue queue {"korvessa.comments.twitch"};
    std::unique_ptr<WebSocketClient> socket;
    bool running = false;
    int attempt = 0;
    int generation = 0;
    std::function<void(const LiveComment&)> onComment;
    std::function<void(const CommentStatus&)> onStatus;
    std::function<void(double, std::function<void()>)> after;
    std::mt19937 random {std::random_device {}()};

    void report(const CommentStatus& status) {
        if (onStatus) onStatus(status);
    }

    void connect() {
        if (channel.empty()) {
            report(CommentStatus::failed("?"));
            return;
        }
        if (!running) return;
        const int mine = ++generation;
        report(CommentStatus::connecting());
        auto client = std::make_unique<WebSocketClient>();
        std::weak_ptr<Core> weak = weak_from_this();
        client->onMessage = [weak, mine](std::string message) {
            if (auto self = weak.lock())
                self->queue.async([weak, mine, message = std::move(message)] {
                    if (auto me = weak.lock(); me && me->generation == mine && me->running) me->handle(message);
                });
        };
        client->onClose = [weak, mine](std::string reason) {
            if (auto self = weak.lock())
                self->queue.async([weak, mine, reason = std::move(reason)] {
                    if (auto me = weak.lock(); me && me->generation == mine && me->running) me->failed(reason);
                });
        };
        WebSocketClient::Endpoint e;
        e.tls = true;
        e.host = endpoint.host;
        e.port = endpoint.port;
        e.target = "/";
        e.extraCAFile = endpoint.extraCAFile;
        client->open(e);
        // Queued before the handshake ends; the client sends them once it is open.
        const int number = std::uniform_int_distribution<int>(100000, 999999)(random);
        client->send("CAP REQ :" + endpoint.webDomain + "/tags " + endpoint.webDomain + "/commands");
        client->send("PASS " + endpoint.password);
        client->send("NICK " + endpoint.nickPrefix + std::to_string(number));
        client->send("JOIN #" + channel);
        retire(std::move(socket));
        socket = std::move(client);
    }

    // A replaced client is closed and destroyed off its own network thread.
    void retire(std::unique_ptr<WebSocketClient> old) {
        if (!old) return;
        old->close();
        std::shared_ptr<WebSocketClient> held(std::move(old));
        queue.async([held] {});
    }

    void failed(const std::string& reason) {
        // The socket's own description when it gives one, else a text in the studio's language.
        report(CommentStatus::failed(reason.empty() ? L10n::t("comments.lost") : reason));
        retry();
    }

    void retry() {
        ++attempt;
        const double delay = std::min(std::pow(2.0, std::min(attempt, 5)), 30.0);
        std::weak_ptr<Core> weak = weak_from_this();
        auto task = [weak] {
            if (auto me = weak.lock())
                me->queue.async([weak] {
                    if (auto again = weak.lock(); again && again->running) again->connect();
                });
        };
        if (after) after(delay, task);
        else queue.asyncAfter(std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(delay)), task);
    }

    void handle(const std::string& message) {
        for (const auto& line : lines(message)) {
            if (line.starts_with("PING")) {
                if (socket) socket->send("PONG :" + endpoint.pongHost);
                continue;
            }
            auto w = words(line);
            std::size_t i = 0;
            if (i < w.size() && w[i].starts_with("@")) ++i;
            if (i < w.size() && w[i].starts_with(":")) ++i;
            if (i >= w.size()) continue;
            const auto& command = w[i];
            if (command == "001" || command == "ROOMSTATE") {
                attempt = 0;
                report(CommentStatus::live());
            } else if (command == "RECONNECT") {
                // The server asks for a new connection: this one ends and the back-off follows.
                retire(std::move(socket));
                ++generation;
                failed({});
            } else if (command == "PRIVMSG" && i + 1 < w.size() && w[i + 1].starts_with("#")) {
                if (auto comment = parse(line); comment && onComment) onComment(*comment);
            }
        }
    }
};

TwitchChatSource::TwitchChatSource(const std::string& target, TwitchEndpoint endpoint) : core_(std::make_shared<Core>()) {
    core_->channel = channelName(target, endpoint.webDomain);
    core_->endpoint = std::move(endpoint);
}

TwitchChatSource::~TwitchChatSource() {
    auto core = core_;
    core->queue.sync([core] {
        core->running = false;
        ++core->generation;
        core->onComment = nullptr;
        core->onStatus = nullptr;
        if (core->socket) core->socket->close();
    });
    // The client joins its network thread here, off that thread.
    core->queue.sync([core] { core->socket.reset(); });
}

const std::string& TwitchChatSource::channel() const { return core_->channel; }

void TwitchChatSource::start() {
    auto core = core_;
    core->queue.async([core, comment = onComment, status = onStatus, after = after] {
        if (core->running) return;
        core->onComment = comment;
        core->onStatus = status;
        core->after = after;
        core->running = true;
        core->attempt = 0;
        core->connect();
    });
}

void TwitchChatSource::stop() {
    auto core = core_;
    core->queue.async([core] {
        core->running = false;
        ++core->generation;
        core->retire(std::move(core->socket));
        core->report(CommentStatus::stopped());
    });
}

} // namespace korvessa
