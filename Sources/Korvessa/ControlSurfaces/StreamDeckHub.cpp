/*
 * Answers the plug-in's HTTP requests on the server's thread and hands whatever touches the studio
 * to the main thread. `start` takes the token, binds a port and writes the handshake file; from
 * then on `answer` parses the received bytes and `route` checks the host, serves the hello, and
 * demands the token before state or command. Both threads meet in a `Shared` block, through which
 * work posted to the main queue learns whether the hub still exists. Closing the listener depends
 * on the `stopping` flag going up first.
 */
#include "Korvessa/ControlSurfaces/StreamDeckHub.hpp"

#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/random.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <optional>

namespace korvessa {

namespace {

// Wraps a JSON body in a complete response. The length counts bytes, not characters, so a body
// with UTF-8 text is still framed correctly.
std::string http(int code, std::string_view body) {
    const char* reason = code == 200   ? "OK"
                         : code == 400 ? "Bad Request"
                         : code == 401 ? "Unauthorized"
                         : code == 403 ? "Forbidden"
                         : code == 404 ? "Not Found"
                         : code == 409 ? "Conflict"
                                       : "Error";
    std::string out = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
    out += "Content-Type: application/json\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    out.append(body);
    return out;
}

const std::string unauthorized = R"({"ok":false,"error":"unauthorized"})";
const std::string badRequest = R"({"ok":false,"error":"bad request"})";
const std::string unknownCommand = R"({"ok":false,"error":"unknown command"})";
const std::string notFound = R"({"ok":false,"error":"not found"})";
const std::string forbidden = R"({"ok":false,"error":"forbidden"})";

// Equal texts in a time that does not tell how much of a guess was right.
bool sameSecret(std::string_view presented, std::string_view secret) {
    // The loop runs over the whole presented text and gathers differences with OR instead of
    // leaving at the first one. The secret's index wraps round: with a guess of 40 characters and
    // a secret of 32, character 32 is compared with character 0 of the secret, and the unequal
    // sizes have already set `differ`. An empty secret matches nothing, not even an empty guess.
    unsigned char differ = presented.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < presented.size(); ++i)
        differ |= static_cast<unsigned char>(presented[i] ^ secret[secret.empty() ? 0 : i % secret.size()]);
    return differ == 0 && !secret.empty();
}

} // namespace

// Held by `shared_ptr`, with posted work keeping only a weak reference, so a closure that runs
// late never reaches a destroyed hub. `lock` guards `token`; the atomics are read without it.
struct StreamDeckHub::Shared {
    // Read and written on the main thread only; null once the hub is gone.
    StreamDeckHub* owner = nullptr;
    // Up while the listener closes, and for good once the hub is being destroyed.
    std::atomic<bool> stopping {false};
    std::atomic<std::uint16_t> port {0};
    std::atomic<std::int64_t> lastSeen {0};  // system clock, milliseconds
    std::mutex lock;
    std::string token;  // taken at start

    // Runs `work` on the main thread and waits for it; none when the hub went away first.
    template <typename Result>
    static std::optional<Result> onMain(const std::shared_ptr<Shared>& shared, std::function<std::optional<Result>(StreamDeckHub&)> work) {
        // On the main thread the work runs at once: posting it and then waiting here would block
        // the queue that has to run it.
        if (DispatchQueue::isMainThread()) return shared->owner ? work(*shared->owner) : std::nullopt;
        // Shared with the posted closure, so the promise still exists when the closure sets it
        // after the waiter has given up.
        auto outcome = std::make_shared<std::promise<std::optional<Result>>>();
        auto future = outcome->get_future();
        DispatchQueue::main().async([weak = std::weak_ptr<Shared>(shared), outcome, work] {
            const auto held = weak.lock();
            outcome->set_value(held && held->owner ? work(*held->owner) : std::nullopt);
        });
        // The main thread may be the one stopping the hub: give up rather than hold it up.
        while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (shared->stopping) return std::nullopt;
        return future.get();
    }
};

StreamDeckHub::StreamDeckHub(std::uint16_t first, std::uint16_t last)
    : first_(first), last_(last), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
    server_ = std::make_unique<LoopbackHTTPServer>("korvessa.streamdeck.http", [this](std::string_view received) { return answer(received); });
}

StreamDeckHub::~StreamDeckHub() {
    // With `owner` cleared first, work still in the queue finds no hub. `stopping` then goes up
    // for good before the server is destroyed, so that no request keeps waiting for this thread.
    shared_->owner = nullptr;
    stop();
    shared_->stopping = true;
    server_.reset();
}

std::string StreamDeckHub::token() {
    // A stored value under 16 characters counts as absent. The older setting is removed only once
    // the keychain has taken it, so after a failed write the next call can still find it.
    if (auto stored = Keychain::read(tokenName); stored && stored->size() >= 16) return *stored;
    auto& defaults = UserDefaults::standard();
    if (auto legacy = defaults.string(tokenName); legacy && legacy->size() >= 16) {
        if (Keychain::write(tokenName, *legacy)) defaults.remove(tokenName);
        return *legacy;
    }
    std::string made = loopbackToken();
    Keychain::write(tokenName, made);
    return made;
}

std::filesystem::path StreamDeckHub::handshakeFile() { return Paths::runtimeFilePath("streamdeck.json"); }

std::string StreamDeckHub::proof(std::string_view token, std::uint16_t port, std::string_view challenge) {
    const std::string message = "korvessa.streamdeck|" + std::to_string(port) + "|" + std::string(challenge);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()), reinterpret_cast<const unsigned char*>(message.data()),
              message.size(), digest, &length))
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Two digits per byte, high half first: 0xA7 becomes "a7", and the 32 bytes of a SHA-256
    // digest become 64 digits.
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool StreamDeckHub::start() {
    {
        std::lock_guard hold(shared_->lock);
        shared_->token = token();
    }
    // A repeated start gives up the port it held, so the search begins again at `first_`.
    closeListener();
    // The counter is wider than a port: with `last_` at 65535 a 16-bit one would wrap to 0 and the
    // loop would never end.
    for (std::uint32_t p = first_; p <= last_; ++p) {
        const auto result = server_->bind(static_cast<std::uint16_t>(p));
        if (!result.ready) {
            ShowTrace::say("streamdeck bind " + std::to_string(p) + " " + result.message);
            continue;
        }
        // Set before the handshake is written, because the file takes the port from here, as does
        // the host check in `route`.
        shared_->port = static_cast<std::uint16_t>(p);
        writeHandshake();
        return true;
    }
    ShowTrace::say("streamdeck bind failed no free port");
    return false;
}

void StreamDeckHub::closeListener() {
    // A request waiting for the main thread (this one) lets go, or closing would wait for it.
    shared_->stopping = true;
    server_->close();
    // Lowered again because `start` closes before it binds, and the requests that follow must be
    // able to wait for the main thread.
    shared_->stopping = false;
    shared_->port = 0;
}

void StreamDeckHub::stop() {
    closeListener();
    std::error_code ignored;
    if (const auto file = handshakeFile(); !file.empty()) std::filesystem::remove(file, ignored);
}

std::uint16_t StreamDeckHub::port() const { return shared_->port; }

std::chrono::system_clock::time_point StreamDeckHub::lastSeen() const {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(shared_->lastSeen.load()));
}

void StreamDeckHub::writeHandshake() {
    const auto file = handshakeFile();
    // A failure in here is traced and nothing more; the server goes on listening.
    if (file.empty()) {
        ShowTrace::say("streamdeck handshake write failed no private runtime folder");
        return;
    }
    nlohmann::ordered_json object;
    {
        std::lock_guard hold(shared_->lock);
        object = {{"port", shared_->port.load()}, {"token", shared_->token}, {"pid", ::getpid()}};
    }
    // Paths writes a private (0600) file in the private runtime folder.
    if (!Paths::writeFileAtomically(file, object.dump(2)))
        ShowTrace::say("streamdeck handshake write failed " + std::string(std::strerror(errno)));
}

LoopbackHTTPServer::Answer StreamDeckHub::answer(std::string_view received) {
    const LoopbackParse parsed = LoopbackParse::read(received, maxHeadBytes, maxBodyBytes);
    switch (parsed.kind) {
    // The default answer carries no response; the request is parsed again from its beginning when
    // this is called with more bytes.
    case LoopbackParse::Kind::incomplete: return {};
    case LoopbackParse::Kind::malformed: return LoopbackHTTPServer::Answer::respond(http(400, badRequest));
    case LoopbackParse::Kind::complete: break;
    }
    return LoopbackHTTPServer::Answer::respond(route(parsed.request));
}

std::string StreamDeckHub::route(const LoopbackRequest& request) {
    // Only requests addressed to this server by its loopback name: a page of another site that
    // reaches the port under its own name is turned away.
    if (request.header("host") != "127.0.0.1:" + std::to_string(shared_->port.load())) return http(403, forbidden);

    std::string expected;
    {
        std::lock_guard hold(shared_->lock);
        expected = shared_->token;
    }
    // The plug-in's question before it sends the token: the answer proves this is the studio.
    if (request.method == "GET" && request.path == "/v1/hello") {
        const std::string challenge = request.header(challengeHeader);
        // Takes 32 to 128 lowercase digits, so "AB" in capitals is refused. The narrow alphabet
        // also keeps the "|" that separates the parts of the signed message out of the challenge.
        if (challenge.size() < 32 || challenge.size() > 128 || challenge.find_first_not_of("0123456789abcdef") != std::string::npos)
            return http(400, badRequest);
        nlohmann::ordered_json hello {{"ok", true}, {"proof", proof(expected, shared_->port.load(), challenge)}};
        return http(200, hello.dump());
    }

    // The token only in its header: a URL ends up in logs, histories and referrers.
    std::string presented;
    // "Bearer " is 7 characters, so "Bearer abc" leaves "abc". Another scheme, or none, leaves the
    // text empty and fails the comparison that follows.
    if (const std::string auth = request.header("authorization"); auth.rfind("Bearer ", 0) == 0) presented = auth.substr(7);
    if (!sameSecret(presented, expected)) return http(401, unauthorized);

    // Noted before the path is looked at, so a request with the right token counts even if it ends
    // in 404.
    shared_->lastSeen = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    DispatchQueue::main().async([weak = std::weak_ptr<Shared>(shared_)] {
        const auto held = weak.lock();
        if (held && held->owner) held->owner->onStatus();
    });

    if (request.method == "GET" && request.path == "/v1/state") {
        const auto state = Shared::onMain<StreamDeckState>(shared_, [](StreamDeckHub& hub) -> std::optional<StreamDeckState> {
            return hub.studio_ ? std::optional<StreamDeckState>(hub.studio_->state()) : std::nullopt;
        });
        // Without a studio, or when the hub stops during the wait, the plug-in gets the empty
        // state, still with code 200. The `replace` handler substitutes invalid UTF-8, on which
        // `dump` would throw by default.
        return http(200, state.value_or(StreamDeckState::empty()).toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    if (request.method == "POST" && request.path == "/v1/command") {
        // With exceptions off, broken JSON comes back as a discarded value and goes through
        // `fromJSON` like any other body.
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        const auto command = StreamDeckCommand::fromJSON(body);
        if (!command) return http(400, unknownCommand);
        // The command is captured by copy, since the closure may run after this request has given
        // up and returned.
        const auto reply = Shared::onMain<StreamDeckReply>(shared_, [command](StreamDeckHub& hub) -> std::optional<StreamDeckReply> {
            return hub.studio_ ? std::optional<StreamDeckReply>(hub.studio_->command(*command)) : std::nullopt;
        });
        const StreamDeckReply outcome = reply.value_or(StreamDeckReply {false, "Korvessa is not ready.", {}});
        // A command that was refused or never reached a studio gives 409 with the whole reply as
        // its body; a success sends only the fixed text.
        return http(outcome.ok ? 200 : 409, outcome.ok ? std::string(R"({"ok":true})") : outcome.toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return http(404, notFound);
}

} // namespace korvessa
