#pragma once
// Live chat as plain values: one comment, the platforms, a followed channel with its stored
// form, a reader's status, and the interface every chat reader offers.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvessa {

enum class CommentPlatform { twitch, youtube };
std::string_view rawValue(CommentPlatform platform);
std::optional<CommentPlatform> commentPlatform(std::string_view raw);  // exact, case-sensitive

struct LiveComment {
    std::string id;  // "tw:" or "yt:" + the platform's message id
    CommentPlatform platform = CommentPlatform::twitch;
    std::string author;
    std::string text;
    std::string color;  // six hex digits, or empty
    std::vector<std::string> badges;
    std::string amount;
    std::chrono::system_clock::time_point date;
    bool operator==(const LiveComment&) const = default;
};

struct CommentChannel {
    CommentPlatform platform = CommentPlatform::twitch;
    std::string target;
    // platform + ":" + the target in lower case.
    std::string id() const;
    nlohmann::json toJSON() const;
    // Both members required; none for anything else.
    static std::optional<CommentChannel> fromJSON(const nlohmann::json& json);
    bool operator==(const CommentChannel&) const = default;
};

struct CommentStatus {
    enum class Kind { stopped, connecting, live, failed };
    Kind kind = Kind::stopped;
    std::string message;  // failed only
    static CommentStatus stopped() { return {Kind::stopped, {}}; }
    static CommentStatus connecting() { return {Kind::connecting, {}}; }
    static CommentStatus live() { return {Kind::live, {}}; }
    static CommentStatus failed(std::string message) { return {Kind::failed, std::move(message)}; }
    bool operator==(const CommentStatus&) const = default;
};

// A chat reader. Callbacks are set before start() and run on the reader's own thread.
class CommentSource {
public:
    virtual ~CommentSource() = default;
    std::function<void(const LiveComment&)> onComment;
    std::function<void(const CommentStatus&)> onStatus;
    virtual void start() = 0;
    virtual void stop() = 0;
};

namespace CommentText {
// White space and line breaks trimmed from both ends.
std::string trimmed(std::string_view text);
std::string lower(std::string_view text);
} // namespace CommentText

} // namespace korvessa
