/*
 * Decides what is due and sends nothing itself. Commands add or renew subscriptions, tick turns a
 * state snapshot into a plan, and routes turns the video subscriptions into targets. The caller
 * carries out the plan and reports when stills and thumbnails start and thumbnails finish; an
 * unreported still is asked for again on the next tick. The time of the last video frame is shared
 * with the video path and has its own lock, while the rest is unlocked.
 */
#include "KorvessaCore/Remote/PushSchedule.hpp"

#include <charconv>

namespace korvessa {

namespace {

// Writes the shortest text that reads back as the same double, so even a tiny move of a tile
// changes the signature.
std::string number(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

void writeTiles(std::string& out, const std::vector<RemoteTile>& tiles, bool& first) {
    for (const auto& tile : tiles) {
        if (!first) out += ';';
        first = false;
        out += number(tile.x) + ',' + number(tile.y) + ',' + number(tile.w) + ',' + number(tile.h) + ',' + tile.kind;
    }
}

} // namespace

std::string PushSchedule::subscriber(const RemoteCommand& command, const std::optional<std::string>& peer) {
    if (peer) return *peer;
    return command.name.value_or("");
}

// One line per scene, in order: scene a with a single tile of kind k over the unit square gives
// "a|0,0,1,1,k/".
std::vector<std::string> PushSchedule::layoutSignature(const RemoteState& state) {
    std::vector<std::string> out;
    for (const auto& scene : state.scenes) {
        std::string line = scene.id + "|";
        bool first = true;
        writeTiles(line, scene.tiles, first);
        line += '/';  // keeps a tile from moving between the two lists unseen
        writeTiles(line, scene.vtiles, first);
        out.push_back(std::move(line));
    }
    return out;
}

void PushSchedule::watch(const RemoteCommand& command, const std::optional<std::string>& peer, Time now) {
    const auto key = subscriber(command, peer);
    if (command.on.value_or(true)) {
        Watcher w;
        w.expires = now + subscription;
        w.direct = peer.has_value();
        w.vertical = command.value && *command.value == 1;
        w.codec = command.codec && *command.codec == "hevc" ? PreviewStream::Codec::hevc : PreviewStream::Codec::h264;
        // Replaces the whole entry, so a renewal also resets orientation and codec; a command that
        // names neither gets horizontal H.264.
        watchers_[key] = w;
    } else {
        watchers_.erase(key);
    }
}

void PushSchedule::thumbs(const RemoteCommand& command, const std::optional<std::string>& peer, Time now) {
    const auto key = subscriber(command, peer);
    if (command.on.value_or(true)) {
        // A new subscriber, or a value of 1, has everything sent afresh; a plain renewal just
        // moves the expiry. Clearing the last time lets the next tick pass the spacing test at
        // once.
        if (!thumbWatchers_.contains(key) || (command.value && *command.value == 1)) {
            iconsDue_ = true;
            lastThumbs_ = Time {};
            resendThumbs_ = true;
        }
        thumbWatchers_[key] = now + subscription;
    } else {
        thumbWatchers_.erase(key);
    }
}

PushPlan PushSchedule::tick(const RemoteState& state, Time now, bool streams) {
    PushPlan plan;
    if (auto layout = layoutSignature(state); layout != sceneLayout_) {
        sceneLayout_ = std::move(layout);
        lastThumbs_ = Time {};
        resendThumbs_ = true;
    }
    // The running seconds are blanked, or each second of recording or streaming would count as a
    // new look and bring a still.
    RemoteState look = state;
    look.recordSeconds = 0;
    look.streamSeconds = 0;
    if (!lastLook_ || *lastLook_ != look) {
        // A still already due is not pushed back: changes at 0 s and 0.5 s lead to one still due
        // at 0.6 s. The first look seen has nothing to differ from and schedules none.
        if (lastLook_ && !previewDue_) previewDue_ = now + stillAfterChange;
        lastLook_ = std::move(look);
    }
    // An empty last state, as greet leaves it, forces a send.
    if (!lastState_ || *lastState_ != state || now - lastStateSent_ > stateResend) {
        plan.state = true;
        lastState_ = state;
        lastStateSent_ = now;
    }
    const auto before = watchers_.size();
    std::erase_if(watchers_, [&](const auto& entry) { return entry.second.expires <= now; });
    plan.watchersExpired = watchers_.size() != before;
    std::erase_if(thumbWatchers_, [&](const auto& entry) { return entry.second <= now; });
    // Without a thumbnail subscriber the flag stays set, so the icons go out once someone
    // subscribes.
    if (!thumbWatchers_.empty() && iconsDue_) {
        iconsDue_ = false;
        plan.icons = true;
    }
    // While thumbnail work is running the resend flag is kept, and the next plan that asks for
    // thumbnails carries it.
    if (!thumbWatchers_.empty() && !thumbBusy_ && now - lastThumbs_ >= thumbSpacing) {
        plan.thumbs = true;
        plan.resendThumbs = resendThumbs_;
        resendThumbs_ = false;
    }
    Time videoAt;
    {
        std::lock_guard guard(video_->lock);
        videoAt = video_->at;
    }
    if (streams && now - videoAt < videoFlowing) return plan;  // live video stands for stills
    // A due still held back by flowing video stays due and goes out once no frame has been
    // delivered for 3 s.
    plan.still = (previewDue_ && now >= *previewDue_) || now - lastPreview_ >= stillRefresh;
    return plan;
}

PushSchedule::Routes PushSchedule::routes(const std::set<std::string>& directOpen, bool relayReady) const {
    Routes out;
    for (const auto& [key, w] : watchers_) {
        auto& route = w.codec == PreviewStream::Codec::hevc ? out.hevc : out.h264;
        // A direct watcher whose channel is not open falls through to the relay. One that neither
        // way can reach adds no wanted stream, so nothing is encoded on its account.
        if (w.direct && directOpen.contains(key)) {
            route.peers.push_back(key);
            out.wanted.insert({w.vertical, w.codec});
        } else if (relayReady) {
            // A flag, not a count: several relay watchers of one codec share a single copy.
            route.relay = true;
            out.wanted.insert({w.vertical, w.codec});
        }
    }
    return out;
}

void PushSchedule::greet(Time now) {
    lastState_.reset();
    previewDue_ = now;
}

void PushSchedule::noPhones() {
    lastState_.reset();
    // With no earlier look, the next tick takes the current one as its base and schedules no still
    // for it.
    lastLook_.reset();
    previewDue_.reset();
    std::erase_if(watchers_, [](const auto& entry) { return !entry.second.direct; });
    thumbWatchers_.clear();
}

void PushSchedule::directClosed(const std::string& peer) {
    // The subscription and its expiry stay, so video goes on over the relay when that is ready.
    if (auto found = watchers_.find(peer); found != watchers_.end()) found->second.direct = false;
}

void PushSchedule::dropSubscriptions() {
    watchers_.clear();
    thumbWatchers_.clear();
}

void PushSchedule::stillStarted(Time now) {
    previewDue_.reset();
    lastPreview_ = now;
}

void PushSchedule::thumbsStarted(Time now) {
    lastThumbs_ = now;
    thumbBusy_ = true;
}

void PushSchedule::streamsChanged(bool none, Time now) {
    if (none) previewDue_ = now;
    // Counts as a delivery, which gives a new stream 3 s to produce its first frame before stills
    // resume. With no stream left, tick ignores this time and the still goes out.
    video_->mark(now);
}

void PushSchedule::videoDelivered(Time now) { video_->mark(now); }

void PushSchedule::hevcToH264() {
    // Orientation and expiry are kept, so the next call of routes moves these watchers to the
    // H.264 route.
    for (auto& [key, w] : watchers_) w.codec = PreviewStream::Codec::h264;
}

} // namespace korvessa
