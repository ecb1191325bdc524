#pragma once
// The public chat of one Twitch channel read without an account: IRC lines in WebSocket text
// messages over the studio's TLS WebSocket client, each chat line a comment, the connection
// retried after 2, 4, 8, 16 and then 30 s. Runs on its own serial queue; callbacks come from it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KorvessaCore/LiveComments/LiveComment.hpp"

namespace korvessa {

// Where and how the chat service is reached (a test points it at a private server).
struct TwitchEndpoint {
    std::string host = "irc-ws.chat.twitch.tv";
    std::string port = "443";
    std::string extraCAFile;              // one more trusted authority; verification stays on
    std::string webDomain = "twitch.tv";  // in channel page addresses and capability names
    std::string pongHost = "tmi.twitch.tv";
    // The service's documented anonymous read-only login.
    std::string password = "SCHMOOPIIE";
    std::string nickPrefix = "justinfan";
};

class TwitchChatSource : public CommentSource {
public:
    explicit TwitchChatSource(const std::string& target, TwitchEndpoint endpoint = {});
    ~TwitchChatSource() override;

    void start() override;
    void stop() override;

    const std::string& channel() const;
    // Runs `task` after `seconds` (the back-off wait), on any thread; none: the queue's timer.
    std::function<void(double seconds, std::function<void()> task)> after;

    static std::string channelName(const std::string& target, const std::string& webDomain = "twitch.tv");
    // One IRC line to a comment, or none.
    static std::optional<LiveComment> parse(const std::string& line);
    static std::string unescape(const std::string& value);
    static std::string removingEmotes(const std::string& text, const std::string& ranges);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace korvessa
