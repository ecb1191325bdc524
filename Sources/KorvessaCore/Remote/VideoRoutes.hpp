#pragma once
// Where the preview pictures of one codec go: to each watching phone over its direct link and,
// for the phones the relay reaches, once over the relay. A picture is sealed at most once for
// all of them. A route that misses a picture (a congested or missing direct link, a relay that
// refuses) takes nothing but the next key picture, and its first miss asks the stream for one.
// Any thread; everything runs under one lock, sends included.

#include "KorvessaCore/Remote/RemotePictures.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class VideoRoutes {
public:
    enum class Outcome : std::uint8_t {
        delivered,       // at least one route took the picture
        keyframeWanted,  // a route has just started waiting for a key picture
        skipped,         // no route took it
    };
    static constexpr std::uint64_t directBacklog = 24576;

    // What the hub's links offer; an empty function is a link that is not there.
    struct Ends {
        std::function<bool(const std::string& sealed)> relaySend;  // false: refused
        std::function<bool(const std::string& phone, const std::string& sealed)> directSend;
        // Bytes still queued on a phone's open data channel; none without one.
        std::function<std::optional<std::uint64_t>(const std::string& phone)> directQueued;
    };
    // Seals one picture (kind 18 for HEVC, else 14); none when sealing fails.
    using Seal = std::function<std::optional<std::string>(const RemoteVideo& video, bool hevc)>;

    // `relay`: a phone watching this codec is reached through the relay; `peers`: the phones
    // watching it over an open direct link, in sending order.
    void setRoute(bool relay, std::vector<std::string> peers);
    void setEnds(Ends ends);

    Outcome deliver(const RemoteVideo& video, bool hevc, const Seal& seal, std::uint64_t backlog = directBacklog);

    bool relayWaiting() const;
    bool waiting(const std::string& phone) const;

private:
    mutable std::mutex lock_;
    Ends ends_;
    bool relay_ = false;
    std::vector<std::string> peers_;
    bool relayWaiting_ = false;
    std::map<std::string, bool> waiting_;
};

} // namespace korvessa
