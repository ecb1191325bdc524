/*
 * Keeps one WebSocket to the relay alive on a serial path of work: public calls and socket events
 * are posted to the queue, where connect(), opened(), dropped() and teardown() move the link
 * between its states. A generation number, raised at each teardown and connect, marks which socket
 * an event belongs to, so that late events of an old one are ignored. wanted_ records whether the
 * owner still wants a connection and decides whether a drop leads to a retry.
 */
#include "KorvessaCore/Remote/RemoteLink.hpp"

#include <algorithm>

namespace korvessa {

namespace {

constexpr int kGoingAway = 1001;

// Neither brackets nor colons pass, so a bracketed IPv6 address is refused as a host.
bool validHostChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

} // namespace

// After the scheme, "host:8443/a?b" gives host "host", port "8443" and target "/a?b"; "host" alone
// gives port "443" and target "/". A trailing colon leaves the port empty and is refused.
std::optional<WebSocketClient::Endpoint> RemoteLink::endpoint(const std::string& url, const std::string& extraCAFile) {
    const std::string scheme = "wss://";
    if (!url.starts_with(scheme)) return std::nullopt;
    const auto rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    WebSocketClient::Endpoint e;
    e.tls = true;
    e.target = slash == std::string::npos ? "/" : rest.substr(slash);
    const auto colon = authority.rfind(':');
    e.host = authority.substr(0, colon);
    e.port = colon == std::string::npos ? "443" : authority.substr(colon + 1);
    if (e.host.empty() || !std::all_of(e.host.begin(), e.host.end(), validHostChar)) return std::nullopt;
    if (e.port.empty() || e.port.size() > 5 || !std::all_of(e.port.begin(), e.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The target becomes part of the HTTP request line of the handshake, where a space or line
    // break would end it early.
    for (char c : e.target)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
    e.maxMessageBytes = maxMessageBytes;
    e.extraCAFile = extraCAFile;
    return e;
}

// Doubles up to the cap: after 8 comes 15, not 16, and 15 stays 15.
double RemoteLink::nextRetry(double delay) { return std::min(delay * 2, 15.0); }

namespace {

// One timer serves all connections of a link: each start() replaces the handler and schedules it
// anew after the stop() of the last teardown.
class TimerPingClock final : public RemoteLink::PingClock {
public:
    explicit TimerPingClock(DispatchQueue& queue) : timer_(queue) {}
    void start(Duration first, Duration every, DispatchQueue::Task tick) override {
        timer_.setHandler(std::move(tick));
        timer_.schedule(first, every);
    }
    void stop() override { timer_.cancel(); }

private:
    DispatchTimer timer_;
};

} // namespace

std::shared_ptr<RemoteLink> RemoteLink::make(WebSocketClient::Endpoint endpoint, DispatchQueue& queue,
                                             std::unique_ptr<PingClock> clock) {
    if (!clock) clock = std::make_unique<TimerPingClock>(queue);
    return std::shared_ptr<RemoteLink>(new RemoteLink(std::move(endpoint), queue, std::move(clock)));
}

RemoteLink::RemoteLink(WebSocketClient::Endpoint endpoint, DispatchQueue& queue, std::unique_ptr<PingClock> clock)
    : endpoint_(std::move(endpoint)), queue_(queue), pinger_(std::move(clock)) {}

RemoteLink::~RemoteLink() {
    // The owner closes first; a socket left over is closed off this thread.
    pinger_->stop();
    if (socket_) {
        socket_->close();
        std::shared_ptr<WebSocketClient> held(std::move(socket_));
        DispatchQueue::global(QoS::background).async([held] {});
    }
}

// A second call while wanted_ is set does nothing. After a replacement wanted_ is false, so open()
// can start the link again.
void RemoteLink::open() {
    queue_.async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->wanted_) return;
        self->wanted_ = true;
        self->connect();
    });
}

void RemoteLink::close() {
    queue_.async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared first, so a retry already waiting in the queue finds it false and does not
        // reconnect.
        self->wanted_ = false;
        self->teardown();
        self->move(Status::offline);
    });
}

void RemoteLink::send(std::string bytes) {
    queue_.async([weak = weak_from_this(), bytes = std::move(bytes)]() mutable {
        auto self = weak.lock();
        // Frames sent while not online are dropped, not kept for the next connection.
        if (self && self->status_ == Status::online && self->socket_) self->socket_->sendBinary(std::move(bytes));
    });
}

// Counts frames handed over but not yet written: six are accepted, the seventh returns false until
// a completion lowers the count. Completions carry their generation, because teardown() resets the
// count to 0 and a late one from the old socket must not lower that of the new.
bool RemoteLink::sendVideo(std::string bytes) {
    if (status_ != Status::online || !socket_ || videos_ >= maxVideosInFlight) return false;
    ++videos_;
    socket_->sendBinary(std::move(bytes), [weak = weak_from_this(), generation = generation_] {
        if (auto self = weak.lock())
            self->queue_.async([weak, generation] {
                auto me = weak.lock();
                if (me && me->generation_ == generation && me->videos_ > 0) --me->videos_;
            });
    });
    return true;
}

void RemoteLink::move(Status status) {
    if (status == status_) return;
    status_ = status;
    if (onStatus) onStatus(status);
}

void RemoteLink::connect() {
    if (!wanted_) return;
    teardown();
    move(Status::connecting);
    const auto generation = ++generation_;
    auto socket = std::make_unique<WebSocketClient>();
    // Wraps each socket event: it hops to the queue and runs only if this generation is still
    // current and its socket is still held.
    auto hop = [weak = weak_from_this(), generation](auto work) {
        if (auto self = weak.lock())
            self->queue_.async([weak, generation, work = std::move(work)]() mutable {
                auto me = weak.lock();
                if (me && me->generation_ == generation && me->socket_) work(*me);
            });
    };
    socket->onOpen = [hop, generation] { hop([generation](RemoteLink& me) { me.opened(generation); }); };
    socket->onFrame = [hop](std::string message, bool binary) {
        hop([message = std::move(message), binary](RemoteLink& me) mutable {
            if (binary) {
                if (me.onData) me.onData(std::move(message));
            } else if (me.onText) {
                me.onText(std::move(message));
            }
        });
    };
    socket->onEnd = [hop, generation](std::string, int code) {
        hop([generation, code](RemoteLink& me) { me.dropped(generation, code); });
    };
    socket->onPong = [hop] { hop([](RemoteLink& me) { me.pongOwed_ = false; }); };
    socket_ = std::move(socket);
    socket_->open(endpoint_);
}

// A successful opening resets the wait to one second, so only failures in a row lengthen it.
void RemoteLink::opened(std::uint64_t) {
    retry_ = 1.0;
    move(Status::online);
    pongOwed_ = false;
    const auto period = std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(pingSeconds));
    pinger_->start(period, period, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pingTick();
    });
}

void RemoteLink::pingTick() {
    if (!socket_ || status_ != Status::online) return;
    // A ping unanswered for a whole period means the relay is gone though the socket stays.
    if (pongOwed_) return dropped(generation_, 0);
    pongOwed_ = true;
    socket_->ping();
}

void RemoteLink::dropped(std::uint64_t, int code) {
    // Comes before the status callback, so the owner hears of the drop when the socket is already
    // let go.
    teardown();
    if (code == replacedCode) {
        wanted_ = false;
        move(Status::replaced);
        return;
    }
    move(Status::offline);
    if (!wanted_) return;
    const double delay = retry_;
    // The current wait is used and the next one stored: a first drop waits 1 s and leaves 2 for
    // the next.
    retry_ = nextRetry(delay);
    if (onRetry) onRetry(delay);
    const auto wait = std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(delay));
    queue_.asyncAfter(wait, [weak = weak_from_this()] {
        // An open() or close() may have come during the wait, so both conditions are checked
        // again.
        if (auto self = weak.lock(); self && self->wanted_ && self->status_ == Status::offline) self->connect();
    });
}

void RemoteLink::teardown() {
    pinger_->stop();
    pongOwed_ = false;
    // Raised before the socket is closed, so the end event that closing may cause is taken as
    // stale and does not start a retry.
    ++generation_;
    videos_ = 0;
    if (socket_) {
        socket_->close();
        std::shared_ptr<WebSocketClient> held(std::move(socket_));
        DispatchQueue::global(QoS::background).async([held] {});
    }
}

} // namespace korvessa
