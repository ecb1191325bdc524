/*
 * Reads a Twitch channel over a TLS WebSocket and reconnects with growing pauses when the
 * connection is lost. The state lives in a shared Core and is worked on in its own queue: start()
 * and stop() post to it, and socket callbacks hop onto it before handle() or failed() runs. Each
 * connection takes a new generation number, and events carrying an older one are ignored.
 * connect() signs in, handle() answers pings and passes chat lines to parse(), and failed() leads
 * through retry() back to connect().
 */
#include "KorvessaCore/LiveComments/TwitchChatSource.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <QString>

#include "Platform/DispatchQueue.hpp"
#include "Platform/WebSocketClient.hpp"

namespace korvessa {

namespace {

// Works on UTF-16 units because NEL, LS and PS take several bytes in UTF-8. Empty lines are
// dropped, so a CR LF pair ends one line and adds no blank one.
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

} // namespace

// MARK: the connection

struct TwitchChatSource::Core : std::enable_shared_from_this<Core> {
    std::string channel;
    TwitchEndpoint endpoint;
    DispatchQueue queue {"korvessa.comments.twitch"};
    std::unique_ptr<WebSocketClient> socket;
    bool running = false;
    int attempt = 0;
    // Raised for each new connection, on stop, on a server's reconnect request and on destruction;
    // a callback acts only while its own number is still current.
    int generation = 0;
    std::function<void(const LiveComment&)> onComment;
    std::function<void(const CommentStatus&)> onStatus;
    std::function<void(double, std::function<void()>)> after;
    std::mt19937 random {std::random_device {}()};

    void report(const CommentStatus& status) {
        if (onStatus) onStatus(status);
    }

    void connect() {
        // Reported without a retry, since waiting cannot give the channel a name.
        if (channel.empty()) {
            report(CommentStatus::failed("?"));
            return;
        }
        if (!running) return;
        const int mine = ++generation;
        report(CommentStatus::connecting());
        auto client = std::make_unique<WebSocketClient>();
        // The Core owns the socket and the socket owns these callbacks, so a strong pointer here
        // would form a cycle and neither would be freed.
        std::weak_ptr<Core> weak = weak_from_this();
        client->onMessage = [weak, mine](std::string message) {
            if (auto self = weak.lock())
                self->queue.async([weak, mine, message = std::move(message)] {
                    // Tested again on the queue, because the connection may have been stopped or
                    // replaced while this task waited.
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
        // Asks for message tags, from which parse() takes colour, badges, id and time. The
        // capability request goes out ahead of the sign-in and the join.
        client->send("CAP REQ :" + endpoint.webDomain + "/tags " + endpoint.webDomain + "/commands");
        client->send("PASS " + endpoint.password);
        client->send("NICK " + endpoint.nickPrefix + std::to_string(number));
        client->send("JOIN #" + channel);
        // On the first connect there is no old socket and this does nothing.
        retire(std::move(socket));
        socket = std::move(client);
    }

    // A replaced client is closed and destroyed off its own network thread.
    void retire(std::unique_ptr<WebSocketClient> old) {
        if (!old) return;
        old->close();
        // Shared because the queued task must be copyable. The empty task holds the client until
        // the queue reaches it, so the destructor does not run in the middle of the current step.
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
        // The pauses run 2, 4, 8, 16 and then 30 seconds; the exponent stops at 5, where 32 is cut
        // to 30.
        const double delay = std::min(std::pow(2.0, std::min(attempt, 5)), 30.0);
        std::weak_ptr<Core> weak = weak_from_this();
        auto task = [weak] {
            // The timer may fire on another thread, so the work hops back to the queue. A stop()
            // in the meantime clears running and the retry lapses.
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
                // The socket is null if a RECONNECT came earlier in the same message.
                if (socket) socket->send("PONG :" + endpoint.pongHost);
                continue;
            }
            auto w = words(line);
            std::size_t i = 0;
            // Steps over the optional tags and sender to reach the command: in "@id=1 :a!a@b
            // PRIVMSG #c :hi" it is the third word.
            if (i < w.size() && w[i].starts_with("@")) ++i;
            if (i < w.size() && w[i].starts_with(":")) ++i;
            if (i >= w.size()) continue;
            const auto& command = w[i];
            if (command == "001" || command == "ROOMSTATE") {
                // Back in the channel, so the next loss starts again from the 2 second pause.
                attempt = 0;
                report(CommentStatus::live());
            } else if (command == "RECONNECT") {
                // The server asks for a new connection: this one ends and the back-off follows.
                retire(std::move(socket));
                // Keeps the close event of the retired socket from counting as a second failure
                // and starting another retry.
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
    // Waits for the queue, so no callback of this reader runs after destruction; clearing both
    // functions silences whatever is still queued.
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
    // The callbacks are copied here, so setting them later has no effect until the next start that
    // finds the reader stopped.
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
        // Raised before the socket is closed, so its close event is not reported as a failure
        // after "stopped".
        ++core->generation;
        core->retire(std::move(core->socket));
        core->report(CommentStatus::stopped());
    });
}

} // namespace korvessa
