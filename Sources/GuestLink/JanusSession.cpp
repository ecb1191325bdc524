/*
 * Runs one Janus session over a Transport: connect() opens it and creates the session, attach()
 * obtains plugin handles, and message(), trickle() and detach() act on them. Requests go through
 * request(), which files the callback in `pending` under a random transaction; handleText()
 * matches replies to it and passes other messages to the sink of the sending handle. A ticker
 * thread expires old requests and sends keepalives once connected. Callbacks are moved or copied
 * out under the mutex and run after it is released, so they can call back into the session.
 */
#include "GuestLink/JanusSession.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace korvessa::janus {

using nlohmann::json;

namespace {

// Age at which expire() gives up on a request. The ticker looks about once a second, so the caller
// may hear of it up to a second or so later.
constexpr auto kRequestTimeout = std::chrono::nanoseconds(25'000'000'001);
// Counted in ticks of one second, so a keepalive goes out about every ten seconds.
constexpr int kKeepAliveTicks = 10;
const char* const kClosed = "closed";
const char* const kBadMessage = "malformed gateway message";

// The generator is shared by all sessions and may be reached from several threads, hence the lock.
std::string transactionId() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::lock_guard lock(mutex);
    std::string id(12, ' ');
    for (char& c : id)
        c = alphabet[generator() % 36];
    return id;
}

// Invalid UTF-8 in a string is replaced in the output; with the default handler dump() would
// throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Words that only answer a request and are not passed to a sink. "event" is left out because it
// can be either a reply or news from a plugin.
bool isReplyWord(const std::string& word) {
    return word == "success" || word == "error" || word == "ack" || word == "server_info";
}

// A member that, when present, must have the given kind.
bool stringOrAbsent(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_string();
}

std::string text(const json& object, const char* key, std::string fallback = {}) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The members we read, checked for the gateway's documented types.
bool wellFormed(const json& message) {
    if (!stringOrAbsent(message, "janus") || !stringOrAbsent(message, "transaction") || !stringOrAbsent(message, "reason"))
        return false;
    if (const auto error = message.find("error"); error != message.end()) {
        if (!error->is_object() || !stringOrAbsent(*error, "reason"))
            return false;
    }
    if (const auto plugin = message.find("plugindata"); plugin != message.end()) {
        if (!plugin->is_object())
            return false;
        if (const auto data = plugin->find("data"); data != plugin->end() && data->is_object()) {
            if (!stringOrAbsent(*data, "error"))
                return false;
            if (const auto code = data->find("error_code"); code != data->end() && !code->is_number_integer())
                return false;
        }
    }
    return true;
}

// Empty text means success. A plugin reports its failure inside an otherwise normal reply, so that
// is looked at too: error "No such room" with error_code 426 gives "No such room (426)", and a
// missing code shows as 0.
std::string errorText(const json& message) {
    if (text(message, "janus") == "error") {
        const auto error = message.find("error");
        return error != message.end() ? text(*error, "reason", "janus error") : "janus error";
    }
    if (const auto plugin = message.find("plugindata"); plugin != message.end()) {
        if (const auto data = plugin->find("data"); data != plugin->end() && data->is_object()
            && (data->contains("error_code") || data->contains("error"))) {
            long long code = 0;
            if (const auto c = data->find("error_code"); c != data->end() && c->is_number_integer())
                code = c->get<long long>();
            return text(*data, "error", "plugin error") + " (" + std::to_string(code) + ")";
        }
    }
    return {};
}

} // namespace

// Gives handle ids one text form for use as map keys. The number 42 becomes "42", which message(),
// trickle() and detach() parse back into a number; null becomes empty text, which they refuse.
std::string idString(const json& id) {
    if (id.is_null())
        return {};
    if (id.is_string())
        return id.get<std::string>();
    return compact(id);
}

struct Session::Impl {
    struct Pending {
        Reply callback;
        // Set for plugin messages: their "ack" only says the request was taken, and the answer is
        // a later "event" with the same transaction.
        bool waitForEvent = false;
        std::chrono::steady_clock::time_point sentAt;
    };
    std::unique_ptr<Transport> transport;
    std::mutex mutex;  // guards everything below but the ticker's wait state
    std::uint64_t sessionId = 0;
    std::map<std::string, Pending> pending;
    std::map<std::string, Sink> sinks;
    // Moved out and cleared by whichever comes first, the reply to "create" or the closing of the
    // transport, so one connect() is reported at most once.
    Done onConnect;
    std::function<void()> onLost;
    bool connected = false;
    bool closed = false;
    std::thread ticker;
    // Separate from `mutex`, so the ticker can sleep on it without holding up requests and
    // replies.
    std::mutex tickerMutex;
    std::condition_variable tickerWake;
    bool stopTicker = false;
};

Session::Session(std::unique_ptr<Transport> transport, Config configuration)
    : config(std::move(configuration)), impl_(std::make_unique<Impl>()) {
    impl_->transport = std::move(transport);
}

// connect() and startTicker() use weak_from_this(), which works only when a shared_ptr owns the
// session.
std::shared_ptr<Session> Session::create(std::unique_ptr<Transport> transport, Config config) {
    return std::shared_ptr<Session>(new Session(std::move(transport), std::move(config)));
}

Session::~Session() { close(); }

void Session::setOnLost(std::function<void()> onLost) {
    std::lock_guard lock(impl_->mutex);
    impl_->onLost = std::move(onLost);
}

// withSession is false for "create" alone, which runs before there is a session id. When the
// session is closed or not yet connected, the callback runs at once on the caller's thread with
// "closed" and nothing is sent.
void Session::request(json message, Reply callback, bool waitForEvent, bool withSession) {
    const std::string transaction = transactionId();
    message["transaction"] = transaction;
    if (!config.token.empty())
        message["token"] = config.token;
    {
        std::unique_lock lock(impl_->mutex);
        if (impl_->closed || (withSession && !impl_->connected)) {
            lock.unlock();
            if (callback)
                callback(nullptr, kClosed);
            return;
        }
        if (withSession)
            message["session_id"] = impl_->sessionId;
        // Filed before the send, so even an immediate reply finds its entry. The send itself
        // happens outside the lock, in case the transport calls back from within it.
        impl_->pending[transaction] = {std::move(callback), waitForEvent, std::chrono::steady_clock::now()};
    }
    impl_->transport->send(compact(message));
}

void Session::handleText(const std::string& incoming) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->closed)
            return;  // a message already under way when close() ran
    }
    // Parsing without exceptions yields a discarded value for bad text, which is not an object and
    // is ignored.
    const json message = json::parse(incoming, nullptr, false);
    if (!message.is_object())
        return;
    const bool valid = wellFormed(message);
    const std::string word = text(message, "janus");
    const std::string transaction = text(message, "transaction");

    // A malformed message that carries a known transaction still completes its request, with an
    // error, so the caller need not wait for the timeout.
    if (!transaction.empty() && (!valid || isReplyWord(word) || word == "event")) {
        Reply callback;
        bool completed = false;
        {
            std::lock_guard lock(impl_->mutex);
            const auto it = impl_->pending.find(transaction);
            if (it != impl_->pending.end()) {
                // The entry stays in the map for the event that follows; its timeout still counts
                // from the send.
                if (valid && word == "ack" && it->second.waitForEvent)
                    return;
                callback = std::move(it->second.callback);
                impl_->pending.erase(it);
                completed = true;
            }
        }
        if (completed) {
            if (callback)
                callback(message, valid ? errorText(message) : kBadMessage);
            return;
        }
        // A reply whose request is gone, for instance after a timeout, ends here. An "event" with
        // an unknown transaction goes on to the sink.
        if (!valid || isReplyWord(word))
            return;
    }
    if (!valid || isReplyWord(word))
        return;

    const auto senderIt = message.find("sender");
    const std::string handle = idString(senderIt != message.end() ? *senderIt : json());
    Sink sink;
    {
        std::lock_guard lock(impl_->mutex);
        const auto it = impl_->sinks.find(handle);
        if (it == impl_->sinks.end())
            return;
        // A copy, so the handler can call detach() and erase its own map entry while it runs.
        sink = it->second;
    }
    if (word == "event") {
        json data;
        if (const auto plugin = message.find("plugindata"); plugin != message.end())
            data = plugin->value("data", json());
        const json jsep = message.value("jsep", json());
        if (sink.onEvent)
            sink.onEvent(data, jsep);
    } else if (word == "trickle") {
        if (sink.onTrickle)
            sink.onTrickle(message.value("candidate", json()));
    } else if (word == "webrtcup") {
        if (sink.onWebrtcUp)
            sink.onWebrtcUp();
    } else if (word == "hangup" || word == "detached") {
        if (sink.onHangup)
            sink.onHangup(text(message, "reason", word));
    }
}

void Session::connect(Done done) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->onConnect = std::move(done);
    }
    // The session owns the transport and the transport holds these handlers, so a shared_ptr
    // captured in them would keep both alive for good.
    std::weak_ptr<Session> weak = weak_from_this();
    Transport& transport = *impl_->transport;
    transport.onOpen = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->request({{"janus", "create"}},
                      [weak](const json& reply, const std::string& error) {
                          auto session = weak.lock();
                          if (!session)
                              return;
                          std::string failure = error;
                          std::uint64_t id = 0;
                          if (failure.empty()) {
                              const auto data = reply.find("data");
                              if (data != reply.end() && data->is_object() && data->contains("id")
                                  && (*data)["id"].is_number_unsigned())
                                  id = (*data)["id"].get<std::uint64_t>();
                              else
                                  failure = kBadMessage;
                          }
                          Done onConnect;
                          bool startTicker = false;
                          {
                              std::lock_guard lock(session->impl_->mutex);
                              onConnect = std::move(session->impl_->onConnect);
                              session->impl_->onConnect = nullptr;
                              // close() may have run while the reply was on its way; the session
                              // must not turn connected again or start a ticker then.
                              if (failure.empty() && !session->impl_->closed) {
                                  session->impl_->sessionId = id;
                                  session->impl_->connected = true;
                                  startTicker = true;
                              }
                          }
                          // Called after the lock is released, because startTicker() takes the
                          // same mutex.
                          if (startTicker)
                              session->startTicker();
                          if (onConnect)
                              onConnect(failure);
                      },
                      false, false);
    };
    transport.onText = [weak](std::string text) {
        if (auto self = weak.lock())
            self->handleText(text);
    };
    transport.onClose = [weak](std::string reason) {
        if (auto self = weak.lock())
            self->handleClose(reason);
    };
    transport.open(config.ws, "janus-protocol");
}

// Succeeds only with a usable id, handed over as text; it is the key to give to setSink() for the
// handle's events.
void Session::attach(const std::string& plugin,
                     std::function<void(const std::string& handleId, const std::string& error)> done) {
    request({{"janus", "attach"}, {"plugin", plugin}},
            [done = std::move(done)](const json& reply, const std::string& error) {
                if (!done)
                    return;
                if (!error.empty())
                    return done({}, error);
                const auto data = reply.find("data");
                if (data == reply.end() || !data->is_object() || !data->contains("id"))
                    return done({}, kBadMessage);
                const std::string id = idString((*data)["id"]);
                if (id.empty())
                    return done({}, kBadMessage);
                done(id, {});
            },
            false, true);
}

void Session::setSink(const std::string& handleId, Sink sink) {
    std::lock_guard lock(impl_->mutex);
    impl_->sinks[handleId] = std::move(sink);
}

void Session::message(const std::string& handleId, const json& body, const json& jsep, Reply done) {
    // The id goes out as the JSON value it stands for, "42" as the number 42. Text that does not
    // parse is refused before any request is made.
    const json handle = json::parse(handleId, nullptr, false);
    if (handle.is_discarded() || handleId.empty()) {
        if (done)
            done(nullptr, "bad handle");
        return;
    }
    json message = {{"janus", "message"}, {"handle_id", handle}, {"body", body}};
    if (!jsep.is_null())
        message["jsep"] = jsep;
    request(std::move(message), std::move(done), true, true);
}

void Session::trickle(const std::string& handleId, const json& candidate) {
    const json handle = json::parse(handleId, nullptr, false);
    if (handle.is_discarded() || handleId.empty())
        return;
    request({{"janus", "trickle"}, {"handle_id", handle}, {"candidate", candidate}}, nullptr, false, true);
}

void Session::detach(const std::string& handleId) {
    {
        std::lock_guard lock(impl_->mutex);
        // The sink goes first, even when the id turns out to be unusable, so events that arrive
        // during the detach find no receiver.
        impl_->sinks.erase(handleId);
    }
    const json handle = json::parse(handleId, nullptr, false);
    if (handle.is_discarded() || handleId.empty())
        return;
    request({{"janus", "detach"}, {"handle_id", handle}}, nullptr, false, true);
}

// onLost is left in place, so it can run again for a later sign of loss until close() clears it.
void Session::lost() {
    std::function<void()> onLost;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->closed)
            return;
        onLost = impl_->onLost;
    }
    if (onLost)
        onLost();
}

void Session::handleClose(const std::string& reason) {
    Done onConnect;
    bool wasConnected = false;
    bool wasClosed = false;
    std::map<std::string, Impl::Pending> pending;
    std::map<std::string, Sink> sinks;
    {
        std::lock_guard lock(impl_->mutex);
        // Taken before the pending callbacks run. If the transport closes during "create", that
        // request's own callback then finds no onConnect, and the caller gets the transport's
        // reason below and not a plain "closed".
        onConnect = std::move(impl_->onConnect);
        impl_->onConnect = nullptr;
        wasConnected = impl_->connected;
        wasClosed = impl_->closed;
        if (wasClosed)
            return;
        impl_->connected = false;
        // Both maps are emptied in one step under the lock, so a reply or hangup arriving now
        // cannot reach a callback a second time. Requests are failed first, then the handles hear
        // of the hangup, and the owner is told last.
        pending.swap(impl_->pending);
        sinks.swap(impl_->sinks);
    }
    for (auto& [transaction, entry] : pending)
        if (entry.callback)
            entry.callback(nullptr, kClosed);
    for (auto& [handle, sink] : sinks)
        if (sink.onHangup)
            sink.onHangup(kClosed);
    if (onConnect)
        onConnect(reason.empty() ? "connection failed" : reason);
    else if (wasConnected && !wasClosed)
        lost();
}

// Expired callbacks are collected first and run after the loop, since a callback may start a new
// request and change the map. The time is a parameter, so a test can pass a later one and need not
// wait.
void Session::expire(std::chrono::steady_clock::time_point now) {
    std::vector<Reply> expired;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto it = impl_->pending.begin(); it != impl_->pending.end();) {
            if (now - it->second.sentAt >= kRequestTimeout) {
                expired.push_back(std::move(it->second.callback));
                it = impl_->pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& callback : expired)
        if (callback)
            callback(nullptr, "timeout");
}

void Session::expireForTesting(std::chrono::steady_clock::time_point now) { expire(now); }

void Session::startTicker() {
    std::weak_ptr<Session> weak = weak_from_this();
    std::lock_guard lock(impl_->mutex);
    // One ticker per session; a second call leaves the running one alone.
    if (impl_->ticker.joinable())
        return;
    impl_->ticker = std::thread([weak] {
        for (int tick = 1;; ++tick) {
            {
                // Keeps the session, and with it the mutex and condition variable, alive during
                // the wait. `self` is declared before `wait`, so the lock is released before the
                // reference. If this was the last reference, ~Session() runs on this very thread.
                auto self = weak.lock();
                if (!self)
                    return;
                Impl& impl = *self->impl_;
                std::unique_lock wait(impl.tickerMutex);
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                // The predicate is checked before sleeping as well, so a stop set just before the
                // wait is seen at once, and a spurious wake-up does not end the tick early.
                if (impl.tickerWake.wait_until(wait, until, [&] { return impl.stopTicker; }))
                    return;
            }
            auto self = weak.lock();
            if (!self)
                return;
            self->expire(std::chrono::steady_clock::now());
            if (tick % kKeepAliveTicks == 0) {
                std::weak_ptr<Session> session = self;
                self->request({{"janus", "keepalive"}},
                              [session](const json&, const std::string& error) {
                                  // Any failure counts as loss, a timeout included, so a gateway
                                  // that has gone silent is noticed even while the transport stays
                                  // open.
                                  if (error.empty())
                                      return;
                                  if (auto alive = session.lock())
                                      alive->lost();
                              },
                              false, true);
            }
        }
    });
}

// Pending callbacks and sinks are dropped without being called, unlike in handleClose(). Setting
// `closed` first makes request(), handleText() and handleClose() turn away whatever still arrives.
void Session::close() {
    std::thread ticker;
    bool wasConnected = false;
    std::uint64_t sessionId = 0;
    std::map<std::string, Impl::Pending> dropPending;
    std::map<std::string, Sink> dropSinks;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->closed)
            return;
        impl_->closed = true;
        // Moved out so that the join below happens without the mutex; the ticker takes it in
        // expire() and request(), and joining under it could deadlock.
        ticker = std::move(impl_->ticker);
        wasConnected = impl_->connected;
        sessionId = impl_->sessionId;
        impl_->onConnect = nullptr;
        impl_->onLost = nullptr;
        dropPending.swap(impl_->pending);  // released outside the lock
        dropSinks.swap(impl_->sinks);
    }
    {
        // Set under the mutex the ticker waits with; otherwise the notification could fall between
        // its check and its sleep, and be missed.
        std::lock_guard lock(impl_->tickerMutex);
        impl_->stopTicker = true;
    }
    impl_->tickerWake.notify_all();
    if (ticker.joinable()) {
        // close() runs on the ticker thread when onLost calls it after a failed keepalive, or when
        // the ticker drops the last reference. A thread cannot join itself, so it is detached and
        // leaves its loop at the next check.
        if (ticker.get_id() == std::this_thread::get_id())
            ticker.detach();
        else
            ticker.join();
    }
    if (wasConnected) {
        // Built by hand because request() refuses everything once `closed` is set. No entry is
        // filed, as nobody waits for this reply.
        json destroy = {{"janus", "destroy"}, {"session_id", sessionId}, {"transaction", transactionId()}};
        if (!config.token.empty())
            destroy["token"] = config.token;
        impl_->transport->send(compact(destroy));
    }
    impl_->transport->close();
}

} // namespace korvessa::janus
