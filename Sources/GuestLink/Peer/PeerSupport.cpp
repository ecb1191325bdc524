/*
 * Turns server URLs into a connection configuration, makes stream ids and candidate JSON, holds
 * remote candidates back, releases connections and logs a video rate. Input that cannot be used is
 * passed over rather than passed up: readServer throws and makeConfig catches, while
 * CandidateGate::apply logs a candidate the connection refuses. The gate and the rate counter each
 * guard their state with a mutex of their own and let go of it before calling out.
 */
#include "GuestLink/Peer/PeerSupport.hpp"

#include "Platform/DispatchQueue.hpp"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace korvessa::janus {

namespace {

// Splits a URL into scheme, host, port and query, and throws when a part is unusable. For example,
// turn:host:3479?transport=tcp gives a TCP relay at port 3479. Without any colon the text is taken
// as a STUN host on port 3478.
rtc::IceServer readServer(const IceServer& entry) {
    const std::string& url = entry.url;
    const auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? "stun" : url.substr(0, colon);
    std::string rest = colon == std::string::npos ? url : url.substr(colon + 1);
    std::string query;
    if (const auto question = rest.find('?'); question != std::string::npos) {
        query = rest.substr(question + 1);
        rest.resize(question);
    }
    rtc::IceServer server;
    server.port = scheme == "turns" || scheme == "stuns" ? 5349 : 3478;
    if (const auto last = rest.rfind(':'); last != std::string::npos) {
        server.host = rest.substr(0, last);
        const std::string portText = rest.substr(last + 1);
        std::size_t used = 0;
        // stoi throws by itself when no number leads the text or it overflows an int; used then
        // exposes trailing characters, so 3478x is refused too.
        const int port = std::stoi(portText, &used);
        if (used != portText.size())
            throw std::invalid_argument("port is not a number: " + portText);
        server.port = static_cast<std::uint16_t>(port);
    } else {
        server.host = rest;
    }
    if (server.host.empty())
        throw std::invalid_argument("no host");
    if (scheme == "stun" || scheme == "stuns") {
        // webrtcbin speaks STUN over UDP only.
        if (scheme == "stuns")
            throw std::invalid_argument("STUN over TLS is not supported: " + url);
        server.type = rtc::IceServer::Type::Stun;
        return server;
    }
    server.type = rtc::IceServer::Type::Turn;
    server.username = entry.username;
    server.credential = entry.credential;
    server.relay = scheme == "turns"                                  ? rtc::IceServer::Relay::Tls
                   : query.find("transport=tcp") != std::string::npos ? rtc::IceServer::Relay::Tcp
                                                                      : rtc::IceServer::Relay::Udp;
    return server;
}

} // namespace

rtc::Configuration makeConfig(const std::vector<IceServer>& servers, bool disableAutoNegotiation) {
    rtc::Configuration config;
    config.disableAutoNegotiation = disableAutoNegotiation;
    bool haveStun = false;
    for (const auto& entry : servers) {
        try {
            rtc::IceServer server = readServer(entry);
            if (server.type == rtc::IceServer::Type::Stun) {
                // haveStun is set only after an entry was read successfully, so a rejected one
                // does not use up the single STUN place.
                if (haveStun)
                    throw std::invalid_argument("only one STUN server is used: " + entry.url);
                haveStun = true;
            }
            config.iceServers.push_back(std::move(server));
        } catch (const std::exception& error) {
            log(std::string("ice server skipped: ") + error.what());
        }
    }
    return config;
}

std::uint32_t randomSsrc() {
    static std::mutex mutex;
    static std::mt19937 generator = [] {
        std::random_device device("/dev/urandom");
        return std::mt19937(device());
    }();
    std::lock_guard lock(mutex);
    const std::uint32_t value = generator();
    // Clearing the top and lowest bits and then setting the lowest keeps the value odd and between
    // 1 and 0x7fffffff; a drawn 0 becomes 1.
    return (value & 0x7ffffffeu) | 1u;
}

nlohmann::json candidateJson(const rtc::Candidate& candidate, const std::optional<rtc::Description>& localDescription) {
    int index = 0;
    if (localDescription) {
        const auto mids = localDescription->mids();
        for (std::size_t i = 0; i < mids.size(); ++i)
            if (mids[i] == candidate.mid) {
                index = static_cast<int>(i);
                break;
            }
    }
    return {{"candidate", candidate.candidate}, {"sdpMid", candidate.mid}, {"sdpMLineIndex", index}};
}

void CandidateGate::offer(rtc::PeerConnection& pc, const nlohmann::json& candidate) {
    {
        std::lock_guard lock(mutex_);
        if (!opened_) {
            pending_.push_back(candidate);
            return;
        }
    }
    apply(pc, candidate);
}

void CandidateGate::open(rtc::PeerConnection& pc) {
    std::vector<nlohmann::json> held;
    {
        std::lock_guard lock(mutex_);
        // Setting the flag and taking the held list under one lock means no candidate can be
        // queued after the swap and stay there.
        opened_ = true;
        held.swap(pending_);
    }
    for (const auto& candidate : held)
        apply(pc, candidate);
}

void CandidateGate::apply(rtc::PeerConnection& pc, const nlohmann::json& candidate) {
    if (!candidate.is_object())
        return;
    if (const auto completed = candidate.find("completed"); completed != candidate.end() && *completed == true)
        return;
    const auto text = candidate.find("candidate");
    if (text == candidate.end() || !text->is_string() || text->get<std::string>().empty())
        return;
    std::string mid;
    if (const auto found = candidate.find("sdpMid"); found != candidate.end() && found->is_string())
        mid = found->get<std::string>();
    // Without a mid, the section index picks one from the remote description, with 0 used when no
    // index is given. A negative or too large index leaves mid empty, and the candidate is still
    // handed on that way.
    if (mid.empty()) {
        std::int64_t index = 0;
        if (const auto found = candidate.find("sdpMLineIndex"); found != candidate.end() && found->is_number_integer())
            index = found->get<std::int64_t>();
        const auto remote = pc.remoteDescription();
        if (index >= 0 && remote) {
            const auto mids = remote->mids();
            if (static_cast<std::uint64_t>(index) < mids.size())
                mid = mids[static_cast<std::size_t>(index)];
        }
    }
    // Catching here lets open carry on with the remaining held candidates.
    try {
        pc.addRemoteCandidate({text->get<std::string>(), mid});
    } catch (const std::exception& error) {
        log(std::string("remote candidate rejected: ") + error.what());
    }
}

void disposeLater(std::shared_ptr<rtc::PeerConnection>&& pc, std::shared_ptr<rtc::Track>&& trackA,
                  std::shared_ptr<rtc::Track>&& trackB) {
    DispatchQueue::runDetached([pc = std::move(pc), trackA = std::move(trackA), trackB = std::move(trackB)]() mutable {
        // Resetting by hand fixes the release order, and is why the lambda must be mutable. The
        // moves into it leave the caller's pointers empty.
        trackB.reset();
        trackA.reset();
        pc.reset();
    });
}

void VideoRate::add(std::uint64_t bytes, Clock::time_point now) {
    char line[160];
    {
        std::lock_guard lock(mutex_);
        if (windowStart_ == Clock::time_point{})
            windowStart_ = now;
        ++frames_;
        bytes_ += bytes;
        if (bytes > biggest_)
            biggest_ = bytes;
        // A window closes only when a frame arrives at least five seconds after its start, so the
        // rates divide by the time that really passed: 300 frames and 6,250,000 bytes in 5 s print
        // 60.0 frames/s and 10.00 Mbps.
        const double seconds = std::chrono::duration<double>(now - windowStart_).count();
        if (seconds < 5.0)
            return;
        std::snprintf(line, sizeof line, "video %s: %.1f frames/s, %.2f Mbps, biggest frame %zu KB", label_,
                      static_cast<double>(frames_) / seconds, static_cast<double>(bytes_) * 8 / seconds / 1e6,
                      static_cast<std::size_t>(biggest_ / 1024));
        // The closing frame is counted in the window it ends, and its time starts the next.
        windowStart_ = now;
        frames_ = bytes_ = biggest_ = 0;
    }
    log(line);
}

} // namespace korvessa::janus
