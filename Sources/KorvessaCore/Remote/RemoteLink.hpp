#pragma once
// The studio's one WebSocket to the relay: sealed frames in and out as binary frames, the relay's
// notes as text frames, a ping every 20 s, reconnects after 1, 2, 4, 8 and then 15 s, and a stop
// for good when the relay closes with 4000 (another studio took the room). Video frames are
// refused while six are still being written, so a slow connection drops pictures instead of
// queueing them. Everything runs on the owner's queue, callbacks included.

#include "Platform/DispatchQueue.hpp"
#include "Platform/WebSocketClient.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvessa {

class RemoteLink : public std::enable_shared_from_this<RemoteLink> {
public:
    enum class Status { connecting, online, offline, replaced };

    static constexpr std::size_t maxMessageBytes = 4u << 20;
    static constexpr int replacedCode = 4000;
    static constexpr int maxVideosInFlight = 6;
    static constexpr double pingSeconds = 20;

    // "wss://host[:port]/path?query" as the client's endpoint; none for anything else. The
    // relay's certificate is verified against the system's authorities and `extraCAFile`.
    static std::optional<WebSocketClient::Endpoint> endpoint(const std::string& url, const std::string& extraCAFile = {});
    // The wait after a failed attempt that waited `delay`.
    static double nextRetry(double delay);

    // What paces the pings of an open connection: `start` asks for `tick` after `first` and then
    // every `every`, on the link's queue, until `stop`. A timer on that queue unless a test steps
    // the link's clock itself.
    class PingClock {
    public:
        using Duration = DispatchQueue::Clock::duration;
        virtual ~PingClock() = default;
        virtual void start(Duration first, Duration every, DispatchQueue::Task tick) = 0;
        virtual void stop() = 0;
    };

    static std::shared_ptr<RemoteLink> make(WebSocketClient::Endpoint endpoint, DispatchQueue& queue,
                                            std::unique_ptr<PingClock> clock = nullptr);
    ~RemoteLink();

    std::function<void(std::string)> onData;
    std::function<void(std::string)> onText;
    std::function<void(Status)> onStatus;
    // Each wait before a reconnect, as it starts (seconds).
    std::function<void(double)> onRetry;

    // Any thread; the work happens on the queue.
    void open();
    void close();
    void send(std::string bytes);
    // On the queue only.
    bool sendVideo(std::string bytes);
    Status status() const { return status_; }
    int videosInFlight() const { return videos_; }
    // A ping went out and its pong has not come back yet.
    bool awaitingPong() const { return pongOwed_; }

private:
    RemoteLink(WebSocketClient::Endpoint endpoint, DispatchQueue& queue, std::unique_ptr<PingClock> clock);
    void connect();
    void opened(std::uint64_t generation);
    void dropped(std::uint64_t generation, int code);
    void teardown();
    void move(Status status);
    void pingTick();

    WebSocketClient::Endpoint endpoint_;
    DispatchQueue& queue_;
    std::unique_ptr<WebSocketClient> socket_;
    std::uint64_t generation_ = 0;
    bool wanted_ = false;
    double retry_ = 1.0;
    std::unique_ptr<PingClock> pinger_;
    bool pongOwed_ = false;
    int videos_ = 0;
    Status status_ = Status::offline;
};

} // namespace korvessa
