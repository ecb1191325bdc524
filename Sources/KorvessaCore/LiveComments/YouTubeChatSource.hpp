#pragma once
// The live chat of one YouTube live stream, read without an account from the service's public
// pages and the JSON chat endpoint its web client uses (libcurl, one request at a time). The
// endpoint key and client version are read from the chat page each time a stream is followed.
// Runs on its own thread; every wait is cut short by stop().

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "KorvessaCore/LiveComments/LiveComment.hpp"

namespace korvessa {

// Where the service is reached (a test points it at a private server).
struct YouTubeEndpoint {
    std::string webHost = "www.youtube.com";  // every request: "https://" + this
    std::string bareDomain = "youtube.com";   // recognises addresses in the operator's entry
    std::string shortHost = "youtu.be";
    std::string extraCAFile;                  // one more trusted authority; verification stays on
    std::size_t maxBodyBytes = 16u << 20;     // a longer answer is a transport error
};

class YouTubeChatSource : public CommentSource {
public:
    explicit YouTubeChatSource(const std::string& target, YouTubeEndpoint endpoint = {});
    ~YouTubeChatSource() override;

    void start() override;
    void stop() override;

    const std::string& target() const { return target_; }
    // Told of every wait the loop makes, in seconds as asked; the wait itself lasts `seconds *
    // waitScale` (tests shorten it).
    std::function<void(double seconds)> onWait;
    double waitScale = 1;

    // The video id an entry names by itself (no request made), or none.
    std::optional<std::string> videoIDOfEntry() const;
    // The live page of the channel an entry names.
    std::optional<std::string> channelLivePage() const;
    struct Continuation {
        std::string token;
        long long timeoutMs = 4000;
    };
    static std::optional<Continuation> nextContinuation(const nlohmann::json& chat);
    static std::optional<LiveComment> comment(const nlohmann::json& action);

    struct Core;

private:
    std::string target_;
    std::shared_ptr<Core> core_;
};

} // namespace korvessa
