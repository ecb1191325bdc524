/*
 * Keeps the channel list, runs one reader for each opened channel and gathers their comments into
 * one feed. Reader callbacks arrive on other threads and hop to the main queue, where receive()
 * filters comments and the status handler updates the map. Readers, statuses and duplicate checks
 * on add() all go by the channel's id(). A featured comment has its own lock because the render
 * queue reads it, and a counter decides which hide timer still counts.
 */
#include "KorvessaCore/LiveComments/LiveCommentHub.hpp"

#include <algorithm>

#include "KorvessaCore/LiveComments/TwitchChatSource.hpp"
#include "KorvessaCore/LiveComments/YouTubeChatSource.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

LiveCommentHub& LiveCommentHub::shared() {
    // Allocated and never deleted, so no destructor runs at exit while other threads may still
    // read it.
    static LiveCommentHub* hub = new LiveCommentHub(Options {});
    return *hub;
}

LiveCommentHub::LiveCommentHub(Options options) : options_(std::move(options)) {
    // Filled in first, because the default reader factory below captures this pointer.
    if (!options_.defaults) options_.defaults = &UserDefaults::standard();
    if (!options_.after)
        options_.after = [](double seconds, std::function<void()> task) {
            DispatchQueue::main().asyncAfter(
                std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(seconds)), std::move(task));
        };
    if (!options_.makeReader) {
        UserDefaults* defaults = options_.defaults;
        // Settings are read at each call, so a changed host or port takes effect the next time a
        // channel is opened.
        options_.makeReader = [defaults](const CommentChannel& channel) -> std::unique_ptr<CommentSource> {
            const auto ca = defaults->string(trustedCAKey).value_or("");
            if (channel.platform == CommentPlatform::twitch) {
                TwitchEndpoint endpoint;
                if (auto host = defaults->string(twitchHostKey); host && !host->empty()) endpoint.host = *host;
                if (auto port = defaults->string(twitchPortKey); port && !port->empty()) endpoint.port = *port;
                endpoint.extraCAFile = ca;
                return std::make_unique<TwitchChatSource>(channel.target, endpoint);
            }
            YouTubeEndpoint endpoint;
            if (auto host = defaults->string(youtubeHostKey); host && !host->empty()) endpoint.webHost = *host;
            endpoint.extraCAFile = ca;
            return std::make_unique<YouTubeChatSource>(channel.target, endpoint);
        };
    }
    if (auto stored = options_.defaults->object(channelsKey)) {
        nlohmann::json list = *stored;
        // persist() stores the list as JSON text, while a plain array is accepted too. Parsing
        // with exceptions off yields a discarded value on bad text, which then fails the array
        // test.
        if (list.is_string()) list = nlohmann::json::parse(list.get<std::string>(), nullptr, false);
        std::vector<CommentChannel> read;
        bool whole = list.is_array();
        if (whole)
            for (const auto& item : list) {
                auto channel = CommentChannel::fromJSON(item);
                if (!channel) {
                    whole = false;
                    break;
                }
                read.push_back(*channel);
            }
        // All or nothing: one unreadable entry leaves the channel list empty rather than partly
        // loaded.
        if (whole) channels_ = std::move(read);
    }
}

LiveCommentHub::~LiveCommentHub() {
    // Ended before the readers stop, so tasks they have already queued on the main queue find a
    // dead token and leave the hub alone.
    lifetime_.end();
    for (auto& [id, source] : sources_) source->stop();
}

void LiveCommentHub::later(std::function<void()> task) {
    // Signals sent this way go out after the caller has returned, and not at all once the hub is
    // gone.
    DispatchQueue::main().async(lifetime_.bind(std::move(task)));
}

LiveCommentHub::Position LiveCommentHub::position() const {
    // Anything but "top", a missing value included, means bottom.
    return options_.defaults->string(positionKey).value_or("") == "top" ? Position::top : Position::bottom;
}

void LiveCommentHub::setPosition(Position position) {
    options_.defaults->set(positionKey, position == Position::top ? "top" : "bottom");
    onFeatured();
}

double LiveCommentHub::autoHide() const {
    auto value = options_.defaults->object(autoHideKey);
    // Zero stands for no automatic hiding and also covers a missing or non-numeric value.
    return value && value->is_number() ? value->get<double>() : 0;
}

void LiveCommentHub::setAutoHide(double seconds) {
    options_.defaults->set(autoHideKey, seconds);
    // A card already on air gets the full new time counted from now.
    if (featured()) scheduleHide();
}

bool LiveCommentHub::hidesCommands() const {
    auto value = options_.defaults->object(hideCommandsKey);
    return value && value->is_boolean() ? value->get<bool>() : true;
}

void LiveCommentHub::setHidesCommands(bool hides) { options_.defaults->set(hideCommandsKey, hides); }

std::optional<LiveComment> LiveCommentHub::featured() const {
    std::lock_guard guard(featuredLock_);
    return featured_;
}

void LiveCommentHub::start() {
    for (const auto& channel : channels_)
        if (!sources_.contains(channel.id())) open(channel);
}

void LiveCommentHub::stop() {
    for (auto& [id, source] : sources_) source->stop();
    sources_.clear();
    for (const auto& channel : channels_) statuses_[channel.id()] = CommentStatus::stopped();
    later([this] {
        onStatus();
    });
}

bool LiveCommentHub::add(CommentPlatform platform, const std::string& target) {
    CommentChannel channel {platform, CommentText::trimmed(target)};
    if (channel.target.empty()) return false;
    // Compared by id, so a target differing only in case counts as a duplicate on the same
    // platform.
    if (std::any_of(channels_.begin(), channels_.end(), [&](const CommentChannel& c) { return c.id() == channel.id(); })) return false;
    channels_.push_back(channel);
    persist();
    open(channel);
    return true;
}

void LiveCommentHub::remove(const CommentChannel& channel) {
    const auto id = channel.id();
    if (auto it = sources_.find(id); it != sources_.end()) {
        it->second->stop();
        sources_.erase(it);
    }
    statuses_.erase(id);
    std::erase_if(channels_, [&](const CommentChannel& c) { return c == channel; });
    persist();
    later([this] {
        onStatus();
    });
}

CommentStatus LiveCommentHub::status(const CommentChannel& channel) const {
    auto it = statuses_.find(channel.id());
    return it == statuses_.end() ? CommentStatus::stopped() : it->second;
}

void LiveCommentHub::open(const CommentChannel& channel) {
    auto reader = options_.makeReader(channel);
    if (!reader) return;
    const auto id = channel.id();
    const LifetimeGuard::Token alive = lifetime_.token();
    reader->onComment = [this, alive](const LiveComment& comment) {
        DispatchQueue::main().async([this, alive, comment] {
            if (alive) receive(comment);
        });
    };
    // Kept because the unique_ptr is moved into the map before start(). The status handler only
    // compares this address with the current reader's and never follows it.
    CommentSource* raw = reader.get();
    reader->onStatus = [this, alive, id, raw](const CommentStatus& status) {
        DispatchQueue::main().async([this, alive, id, raw, status] {
            if (!alive) return;
            // A late report of a stopped or replaced reader is dropped.
            auto it = sources_.find(id);
            if (it == sources_.end() || it->second.get() != raw) return;
            statuses_[id] = status;
            onStatus();
        });
    };
    // Reader and initial status are in place before start(), so the first report finds its entry
    // and is not dropped as a late one.
    sources_[id] = std::move(reader);
    statuses_[id] = CommentStatus::connecting();
    raw->start();
    later([this] {
        onStatus();
    });
}

void LiveCommentHub::persist() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& channel : channels_) list.push_back(channel.toJSON());
    options_.defaults->set(channelsKey, list.dump());
}

void LiveCommentHub::receive(const LiveComment& comment) {
    if (hidesCommands() && comment.text.starts_with("!")) return;
    // Looks only at comments still in the feed; an id that was trimmed or cleared away can enter
    // again.
    if (std::any_of(comments_.begin(), comments_.end(), [&](const LiveComment& c) { return c.id == comment.id; })) return;
    comments_.push_back(comment);
    // Drops the oldest: with 401 entries the first one goes and 400 stay.
    if (comments_.size() > feedLimit) comments_.erase(comments_.begin(), comments_.end() - feedLimit);
    onFeed(comment);
}

void LiveCommentHub::feature(const LiveComment& comment) {
    {
        // The lock ends with this block, since scheduleHide() and the listeners may call
        // featured(), which takes the same non-recursive mutex.
        std::lock_guard guard(featuredLock_);
        featured_ = comment;
    }
    scheduleHide();
    onFeatured();
}

void LiveCommentHub::hide() {
    // Makes any pending timer stale, even when nothing is on air.
    ++hideToken_;
    bool had;
    {
        std::lock_guard guard(featuredLock_);
        had = featured_.has_value();
        featured_.reset();
    }
    if (had) onFeatured();
}

void LiveCommentHub::scheduleHide() {
    // Each call outdates the timers before it. With a 10 second setting, A featured at 0 and B at
    // 4, A's timer fires at 10 with an old token and does nothing; B leaves at 14.
    const auto token = ++hideToken_;
    const double seconds = autoHide();
    // Written as a negation so that NaN also means no timer.
    if (!(seconds > 0.5)) return;
    auto shown = featured();
    if (!shown) return;
    options_.after(seconds, [this, alive = lifetime_.token(), token, id = shown->id] {
        if (!alive || token != hideToken_) return;
        if (auto now = featured(); now && now->id == id) hide();
    });
}

} // namespace korvessa
