#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the studio's own clients (the document viewer pages,
// the control-surface plug-in): one thread of its own, one request per connection, closed after
// the answer. What a request means is the owner's: it is handed everything read so far and says
// whether to answer, wait for more, or drop the connection.
//
// Any local user can connect to a loopback port, so what a peer can hold is bounded: each
// connection is counted against the user that owns its other end (other users get a few, the
// studio's own user more) and against a total; a request must arrive whole within its time, not
// merely keep trickling; and a failing accept (out of descriptors) backs off instead of spinning.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa {

// The query of a request target: the pieces after the first "?" split at "&"; a piece counts
// only as "key=value" with both sides non-empty (split at its first "="). Values are
// percent-decoded (a value that does not decode to UTF-8 is kept as it came); "+" stays "+".
// A later key replaces an earlier one.
std::map<std::string, std::string> queryItems(std::string_view target);
// Percent-decoding that must give valid UTF-8; none otherwise.
std::optional<std::string> percentDecoded(std::string_view text);
bool isValidUtf8(std::string_view text);

class LoopbackHTTPServer {
public:
    struct Answer {
        enum class Kind { wait, respond, drop };
        Kind kind = Kind::wait;
        std::string bytes;  // respond: the whole response
        static Answer respond(std::string text) { return {Kind::respond, std::move(text)}; }
        static Answer drop() { return {Kind::drop, {}}; }
    };
    // Called on the server's thread with every byte read so far on one connection.
    using Handler = std::function<Answer(std::string_view received)>;
    struct BindResult {
        bool ready = false;
        std::string message;  // when not ready
    };

    // `threadName`: at most 15 characters.
    LoopbackHTTPServer(std::string threadName, Handler handler);
    // Closes the listener and every connection and joins the thread.
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    // Listens on 127.0.0.1:`port`, replacing a running listener once the new one is up. Blocks
    // until the listener is ready or failed.
    BindResult bind(std::uint16_t port);
    // Stops listening; connections being answered finish.
    void close();
    // The bound port; 0 while not listening.
    std::uint16_t port() const;

    // A request must be read whole within this time of its connection, and its answer taken
    // within `answerSeconds`.
    static constexpr int requestSeconds = 10;
    static constexpr int answerSeconds = 30;
    // Connections open at once: in all, from this process's own user, and from each other user
    // (or a peer whose user is unknown). Past these a new connection is closed at once.
    static constexpr int maxConnections = 64;
    static constexpr int maxOwnUserConnections = 32;
    static constexpr int maxOtherUserConnections = 4;
    // Connections open now (any thread; for tests and the trace).
    int openConnections() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// One complete request read from a connection's bytes.
struct LoopbackRequest {
    std::string method, target, path;
    std::map<std::string, std::string> headers;  // names lower-cased, values trimmed
    std::string body;
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// Reads a request with a Content-Length body from the bytes so far: none while incomplete;
// `malformed` for a request line of fewer than two words, a negative or unbounded length, or a
// head or body beyond the limits.
struct LoopbackParse {
    enum class Kind { incomplete, malformed, complete };
    Kind kind = Kind::incomplete;
    LoopbackRequest request;
    static LoopbackParse read(std::string_view received, std::size_t maxHead, std::size_t maxBody);
};

// 128 random bits as 32 hex digits: the bearer token of a loopback server.
std::string loopbackToken();

} // namespace korvessa
