#pragma once
// Where live chat comes together: the operator's channels with one reader each, their
// statuses, one bounded feed of comments, and the one featured comment the on-air card shows,
// taken off again after the chosen time. Channels open only on start() (the comments window's
// first showing) and on add(). Main thread, except `featured()`, which the render queue reads.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KorvessaCore/LiveComments/LiveComment.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class UserDefaults;

class LiveCommentHub {
public:
    static constexpr const char* channelsKey = "korvessa.comments.channels";
    static constexpr const char* positionKey = "korvessa.comments.position";
    static constexpr const char* autoHideKey = "korvessa.comments.autoHide";
    static constexpr const char* hideCommandsKey = "korvessa.comments.hideCommands";
    // Endpoint settings: where the readers connect and one more trusted authority (PEM file).
    static constexpr const char* twitchHostKey = "korvessa.comments.twitchHost";
    static constexpr const char* twitchPortKey = "korvessa.comments.twitchPort";
    static constexpr const char* youtubeHostKey = "korvessa.comments.youtubeHost";
    static constexpr const char* trustedCAKey = "korvessa.comments.trustedCA";
    static constexpr std::size_t feedLimit = 400;

    enum class Position { bottom, top };

    struct Options {
        UserDefaults* defaults = nullptr;  // none: the standard defaults
        // Makes a channel's reader; none: the Twitch or YouTube reader with the endpoint settings.
        std::function<std::unique_ptr<CommentSource>(const CommentChannel&)> makeReader;
        // Runs `task` on the main queue after `seconds`; none: the main queue's timer.
        std::function<void(double seconds, std::function<void()> task)> after;
    };

    static LiveCommentHub& shared();
    explicit LiveCommentHub(Options options);
    ~LiveCommentHub();
    LiveCommentHub(const LiveCommentHub&) = delete;
    LiveCommentHub& operator=(const LiveCommentHub&) = delete;

    Position position() const;
    void setPosition(Position position);
    double autoHide() const;
    void setAutoHide(double seconds);
    bool hidesCommands() const;
    void setHidesCommands(bool hides);

    const std::vector<CommentChannel>& channels() const { return channels_; }
    const std::vector<LiveComment>& comments() const { return comments_; }
    void clearComments() { comments_.clear(); }
    // The comment on air; safe from any thread (a whole copy).
    std::optional<LiveComment> featured() const;

    void start();
    void stop();
    bool add(CommentPlatform platform, const std::string& target);
    void remove(const CommentChannel& channel);
    CommentStatus status(const CommentChannel& channel) const;
    void feature(const LiveComment& comment);
    void hide();

    // A comment joined the feed; a channel's status changed; the featured comment or its
    // position changed.
    Signal<const LiveComment&> onFeed;
    Signal<> onStatus;
    Signal<> onFeatured;

    // The readers' own steps, on the main thread.
    void receive(const LiveComment& comment);

private:
    void open(const CommentChannel& channel);
    void persist();
    void scheduleHide();
    void later(std::function<void()> task);

    Options options_;
    std::map<std::string, std::unique_ptr<CommentSource>> sources_;
    std::map<std::string, CommentStatus> statuses_;
    std::vector<CommentChannel> channels_;
    std::vector<LiveComment> comments_;
    mutable std::mutex featuredLock_;
    std::optional<LiveComment> featured_;
    std::uint64_t hideToken_ = 0;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
