/*
 * Runs the plug-in role of the program: it sits between the Stream Deck host, reached by
 * WebSocket, and the studio, reached by HTTP on the loopback address. Host messages hop to the
 * main queue, where the session keeps the visible keys, their settings and the last studio
 * snapshot; key presses become commands for the studio. Blocking HTTP work runs on worker queues
 * and its answers return to the main queue, so the session's state needs no lock. A repeating tick
 * refreshes the snapshot and repaints, and a cache of what was last sent keeps unchanged looks off
 * the wire.
 */
#include "Korvessa/ControlSurfaces/StreamDeckPlugin.hpp"

#include "Korvessa/ControlSurfaces/StreamDeckHub.hpp"
#include "Korvessa/ControlSurfaces/StreamDeckKeyArt.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/LoopbackHTTP.hpp"
#include "Platform/LoopbackPeer.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/WebSocketClient.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace korvessa::StreamDeckPlugin {

namespace {

// The sign is skipped by hand because from_chars takes no plus, and the digit check rules out
// trailing text. "-12" is read as 12 and then negated, while "+", "1.5" and the empty text are
// refused. The magnitude must itself fit, so the lowest 64-bit value is refused too.
bool wholeDecimal(std::string_view text, std::int64_t& out) {
    const std::size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() == at || text.find_first_not_of("0123456789", at) != std::string_view::npos) return false;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (ec != std::errc()) return false;
    out = text[0] == '-' ? -value : value;
    return true;
}

// The result points into `object`, so it holds only while that object lives and the member is not
// removed. Anything that is not an object, a failed parse included, gives null, which lets callers
// chain lookups without checking first.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string text(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Exactly-typed reads of the snapshot, for painting.
bool isTrue(const nlohmann::json* snapshot, const char* key) {
    const auto* value = snapshot ? member(*snapshot, key) : nullptr;
    return value && value->is_boolean() && value->get<bool>();
}

// The all-blank case must leave early, since there is no first character to count from.
std::string trimmedSpace(const std::string& value) {
    const auto first = value.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    return value.substr(first, value.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// A shallow merge: incoming values win, keys they lack stay, and a nested object is replaced
// whole.
void merge(nlohmann::json& settings, const nlohmann::json& incoming) {
    if (!settings.is_object()) settings = nlohmann::json::object();
    if (!incoming.is_object()) return;
    for (const auto& [key, value] : incoming.items()) settings[key] = value;
}

} // namespace

// The first occurrence of the flag decides, even when it stands last and has no value. The
// argument after it is taken as it is, also when it looks like a flag itself.
std::optional<std::string> stringArg(std::string_view flag, std::span<const std::string> arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (arguments[i] == flag) return i + 1 < arguments.size() ? std::optional<std::string>(arguments[i + 1]) : std::nullopt;
    return std::nullopt;
}

std::optional<std::int64_t> intArg(std::string_view flag, std::span<const std::string> arguments) {
    const auto value = stringArg(flag, arguments);
    std::int64_t out = 0;
    if (!value || !wholeDecimal(*value, out)) return std::nullopt;
    return out;
}

// Settings can carry a number in several forms, so 3, 3.9 and "3" all give 3, while "3.9" gives
// none. The unsigned case comes first because the library counts unsigned numbers as integers too,
// and a value above the signed range would otherwise turn negative.
std::optional<std::int64_t> intValue(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto whole = value->get<std::uint64_t>();
        if (whole > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(whole);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double cut = std::trunc(value->get<double>());
        // Not finite, or beyond what a whole number holds: no value.
        if (!std::isfinite(cut) || cut < -9.2e18 || cut > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(cut);
    }
    std::int64_t out = 0;
    if (value->is_string() && wholeDecimal(value->get_ref<const std::string&>(), out)) return out;
    return std::nullopt;
}

// Numbers and texts follow different rules: the number 2 is true, but the text "2" is false, and
// "TRUE" is true. isTrue() is the strict counterpart that takes only a real boolean.
bool boolValue(const nlohmann::json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) {
        std::string lowered = value->get<std::string>();
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lowered == "1" || lowered == "true";
    }
    return false;
}

std::vector<nlohmann::json> jsonMaps(const nlohmann::json* value) {
    std::vector<nlohmann::json> out;
    if (!value || !value->is_array()) return out;
    for (const auto& entry : *value)
        if (entry.is_object()) out.push_back(entry);
    return out;
}

// Translates a key's action into the body of a studio command; an unknown action gives none, and
// fire() then sends nothing. Scene settings with index "3" and name "Intro" become op "scene",
// number 3 and that name. A missing or unreadable index counts as 1, and a blank name is left out.
std::optional<nlohmann::json> command(const std::string& action, const nlohmann::json& settings) {
    static const std::map<std::string, std::string> ops {
        {"com.quillamer.korvessa.slide.next", "slide.next"}, {"com.quillamer.korvessa.slide.prev", "slide.prev"},
        {"com.quillamer.korvessa.overlay", "overlay"},       {"com.quillamer.korvessa.stinger", "stinger"},
        {"com.quillamer.korvessa.record", "record"},         {"com.quillamer.korvessa.pause", "pause"},
        {"com.quillamer.korvessa.stream", "stream"},
    };
    if (action == sceneAction) {
        nlohmann::json body = {{"op", "scene"}, {"number", intValue(member(settings, "index")).value_or(1)}};
        if (const auto* name = member(settings, "name"); name && name->is_string() && !trimmedSpace(name->get<std::string>()).empty())
            body["name"] = *name;
        return body;
    }
    const auto found = ops.find(action);
    if (found == ops.end()) return std::nullopt;
    return nlohmann::json {{"op", found->second}};
}

// ---- The studio over loopback HTTP ----

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct Reply {
    int status = 0;
    std::string body;
};

// One request to 127.0.0.1:`port` with the given headers, given up after `timeout` (plus a
// little grace); none when it failed, ran out of time, or the server is not this user's (another
// local user may hold any port). Asynchronous steps, so that the time limit holds for every one.
std::optional<Reply> exchange(std::uint16_t port, const std::vector<std::pair<std::string, std::string>>& headers,
                              http::verb verb, const std::string& target, const std::string& body,
                              std::chrono::milliseconds timeout) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    http::request<http::string_body> req {verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : headers) req.set(name, value);
    if (verb == http::verb::post) {
        req.set(http::field::content_type, "application/json");
        req.body() = body;
    }
    // Sets the content length from the body, so it must follow the body's assignment.
    req.prepare_payload();
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A reply body over 1 MiB ends the read with an error, and the caller gets no reply.
    parser.body_limit(1u << 20);
    std::optional<Reply> out;

    // Set once, this deadline covers connecting, writing and reading together, not each step anew.
    stream.expires_after(timeout);
    stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), [&](beast::error_code ec) {
        if (ec) return;
        // The listener's owner is checked after connecting and before any byte is written, so a
        // foreign server sees a connection but no request.
        if (loopbackListenerUser(port) != ::geteuid()) return;
        http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
            if (ec) return;
            http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
                if (ec) return;
                out = Reply {static_cast<int>(parser.get().result_int()), parser.get().body()};
            });
        });
    });
    // The handlers refer to this function's locals, so the loop runs here and nothing is carried
    // on after the return. `out` is filled only by the last handler; a failure at an earlier step
    // leaves it empty.
    io.run_for(timeout + std::chrono::milliseconds(200));
    return out;
}

// Whether the server on `port` knows `token`: it answers a fresh challenge with the proof only
// the studio can give. Asked before the token itself is ever sent there.
bool provesItIsTheStudio(std::uint16_t port, const std::string& token, std::chrono::milliseconds timeout) {
    // A new challenge for each request keeps an earlier answer from being replayed.
    const std::string challenge = loopbackToken() + loopbackToken();
    const auto reply = exchange(port, {{StreamDeckHub::challengeHeader, challenge}}, http::verb::get, "/v1/hello", {}, timeout);
    if (!reply || reply->status != 200) return false;
    const nlohmann::json object = nlohmann::json::parse(reply->body, nullptr, false);
    const auto* given = member(object, "proof");
    if (!given || !given->is_string()) return false;
    const std::string expected = StreamDeckHub::proof(token, port, challenge);
    const std::string& presented = given->get_ref<const std::string&>();
    // The lengths set the starting value and each differing byte adds bits, so the loop does not
    // stop at the first mismatch. An empty expected proof is refused as well; otherwise an empty
    // answer would match it.
    unsigned char differ = presented.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < presented.size() && i < expected.size(); ++i)
        differ |= static_cast<unsigned char>(presented[i] ^ expected[i]);
    return differ == 0 && !expected.empty();
}

// One request carrying the token, sent only to a server that first proved it is the studio.
std::optional<Reply> request(std::uint16_t port, const std::string& token, http::verb verb, const std::string& target,
                             const std::string& body, std::chrono::milliseconds timeout) {
    // The proof and the request are two exchanges, each with its own time limit. A timeout of 600
    // ms can therefore take up to about 1.6 s, the 200 ms grace of each included.
    if (!provesItIsTheStudio(port, token, timeout)) return std::nullopt;
    return exchange(port, {{"Authorization", "Bearer " + token}}, verb, target, body, timeout);
}

// Judges the body and not the HTTP status: it must be a JSON object whose "ok" is the boolean
// true. Broken JSON parses to a discarded value here instead of throwing, and fails the object
// test.
std::optional<nlohmann::json> acceptedState(const std::optional<Reply>& reply) {
    if (!reply) return std::nullopt;
    nlohmann::json object = nlohmann::json::parse(reply->body, nullptr, false);
    if (!object.is_object() || !isTrue(&object, "ok")) return std::nullopt;
    return object;
}

struct Place {
    std::uint16_t port = 0;
    std::string token;
};

// Reads the token and port from the handshake file, of which at most 64 KiB is accepted. The port
// must be a JSON number, although intValue() would also take a text, and its range is checked
// before it is narrowed to 16 bits.
std::optional<Place> handshake() {
    std::string bytes;
    const auto file = StreamDeckHub::handshakeFile();
    if (file.empty() || !Paths::readFile(file, bytes, 64 * 1024)) return std::nullopt;
    const nlohmann::json object = nlohmann::json::parse(bytes, nullptr, false);
    const auto* token = member(object, "token");
    const auto* port = member(object, "port");
    if (!token || !token->is_string() || !port || !port->is_number()) return std::nullopt;
    const auto number = intValue(port);
    if (!number || *number <= 0 || *number > 65535) return std::nullopt;
    return Place {static_cast<std::uint16_t>(*number), token->get<std::string>()};
}

// The handshake file's place; else the stored token on the first port that answers it. The
// plug-in never makes a token of its own.
std::optional<Place> discover() {
    // A readable handshake is returned without contacting the port; the request that follows does
    // the proving. Only the search below tries ports itself.
    if (auto place = handshake()) return place;
    std::string token;
    // A stored token shorter than 16 characters counts as missing, and the next source is tried.
    if (auto stored = Keychain::read(StreamDeckHub::tokenName); stored && stored->size() >= 16)
        token = *stored;
    else if (auto legacy = UserDefaults::standard().string(StreamDeckHub::tokenName); legacy && legacy->size() >= 16)
        token = *legacy;
    else
        return std::nullopt;
    // The counter is wider than a port number, so stepping past the last port cannot wrap around.
    // Each port gets a short limit of 250 ms per exchange, because the waits add up over the
    // range.
    for (std::uint32_t port = StreamDeckHub::firstPort; port <= StreamDeckHub::lastPort; ++port)
        if (acceptedState(request(static_cast<std::uint16_t>(port), token, http::verb::get, "/v1/state", {}, std::chrono::milliseconds(250))))
            return Place {static_cast<std::uint16_t>(port), token};
    return std::nullopt;
}

// Both calls block on the network, so they run on a worker queue and deliver `done` on the main
// queue. The place is looked up anew for each call, which picks up a studio that restarted on
// another port. The queued work does not capture this object and may outlive it.
class LoopbackStudio final : public Studio {
public:
    void loadState(std::function<void(std::optional<nlohmann::json>)> done) override {
        DispatchQueue::global(QoS::utility).async([done = std::move(done)] {
            std::optional<nlohmann::json> state;
            if (const auto place = discover())
                state = acceptedState(request(place->port, place->token, http::verb::get, "/v1/state", {}, std::chrono::milliseconds(600)));
            DispatchQueue::main().async([done, state] { done(state); });
        });
    }
    void post(nlohmann::json body, std::function<void(bool)> done) override {
        DispatchQueue::global(QoS::userInitiated).async([body = std::move(body), done = std::move(done)] {
            bool ok = false;
            if (const auto place = discover()) {
                const auto reply = request(place->port, place->token, http::verb::post, "/v1/command", body.dump(), std::chrono::milliseconds(1200));
                // Success means status 200 only; the body of the answer is not read.
                ok = reply && reply->status == 200;
            }
            DispatchQueue::main().async([done, ok] { done(ok); });
        });
    }
};

} // namespace

std::shared_ptr<Studio> loopbackStudio() { return std::make_shared<LoopbackStudio>(); }

// ---- The session ----

Session::Session(std::function<void(std::string)> send, std::shared_ptr<Studio> studio)
    : send_(std::move(send)), studio_(std::move(studio)) {}

// The event name and the identifier are the ones the host passed at launch; run() calls this once
// the socket is open.
void Session::opened(const std::string& registerEvent, const std::string& uuid) {
    sendMessage({{"event", registerEvent}, {"uuid", uuid}});
}

// Takes one host message on the main queue. Broken JSON or a missing event name drops the message,
// and a missing payload or settings object is read as an empty one, so the branches below need no
// further checks.
void Session::handle(std::string_view message) {
    const nlohmann::json object = nlohmann::json::parse(message, nullptr, false);
    if (!object.is_object()) return;
    const auto* eventValue = member(object, "event");
    if (!eventValue || !eventValue->is_string()) return;
    const std::string event = eventValue->get<std::string>();
    const std::string context = text(object, "context");
    const std::string action = text(object, "action");
    const nlohmann::json* payloadValue = member(object, "payload");
    const nlohmann::json payload = payloadValue && payloadValue->is_object() ? *payloadValue : nlohmann::json::object();
    const nlohmann::json* settingsValue = member(payload, "settings");
    const nlohmann::json settings = settingsValue && settingsValue->is_object() ? *settingsValue : nlohmann::json::object();

    // Lays the message's settings over the stored ones without saving the result; the caller
    // decides that. An empty action keeps the stored action.
    const auto mergedKey = [&] {
        const auto stored = contexts_.find(context);
        Action key = stored == contexts_.end() ? Action {} : stored->second;
        merge(key.settings, settings);
        if (!action.empty()) key.action = action;
        return key;
    };

    if (event == "willAppear" || event == "didReceiveSettings") {
        // Empty settings never overwrite a known key, so a chosen scene index survives such a
        // message. A key not seen before is still entered, since painting goes through contexts_.
        if (settings.empty()) {
            if (!contexts_.count(context)) contexts_[context] = Action {action, nlohmann::json::object()};
        } else {
            contexts_[context] = mergedKey();
        }
        if (snapshot_) {
            paint(context, contexts_[context]);
        } else if (!fetching_) {
            // The first look waits for the studio's answer instead of holding up the host.
            fetching_ = true;
            std::weak_ptr<Session> weak = weak_from_this();
            studio_->loadState([weak](std::optional<nlohmann::json> state) {
                const auto self = weak.lock();
                if (!self) return;
                self->fetching_ = false;
                // A tick may have stored a newer snapshot while this load ran; that one is kept.
                if (!self->snapshot_) self->snapshot_ = std::move(state);
                // Paints after a failed load too, which puts the offline title on the keys.
                self->paintAll();
            });
        }
    } else if (event == "willDisappear") {
        contexts_.erase(context);
        // Without dropping these entries, a key that returns under the same context would be taken
        // as already painted and nothing would be sent for it.
        for (const char* kind : {"t:", "s:", "i:"}) lastLook_.erase(kind + context);
    } else if (event == "keyDown") {
        const Action key = mergedKey();
        // The merged key is stored before the command goes out, so the repaint after the answer
        // uses the settings of this press.
        contexts_[context] = key;
        fire(context, action, key.settings);
    } else if (event == "sendToPlugin" || event == "propertyInspectorDidAppear") {
        // From here on tick() also pushes the scene list to this inspector, until it disappears.
        inspectors_.insert(context);
        // A "run" request from the inspector changes the key and triggers it in one go. Only the
        // index and name it carries are replaced; the other settings stay.
        if (const auto* want = member(payload, "want"); want && want->is_string() && want->get<std::string>() == "run") {
            const auto stored = contexts_.find(context);
            Action key = stored == contexts_.end() ? Action {} : stored->second;
            if (const auto index = intValue(member(payload, "index"))) key.settings["index"] = *index;
            if (const auto* name = member(payload, "name"); name && name->is_string()) key.settings["name"] = *name;
            // The message's action comes first, then the stored one, then the scene action, so the
            // command below has an action even for a context not yet known.
            key.action = !action.empty() ? action : !key.action.empty() ? key.action : std::string(sceneAction);
            contexts_[context] = key;
            // Hands the settings to the host, which keeps them for the key; storing them in
            // contexts_ alone would last only as long as this process.
            sendMessage({{"event", "setSettings"}, {"context", context}, {"payload", key.settings}});
            fire(context, key.action, key.settings);
        }
        sendScenes(context);
    } else if (event == "propertyInspectorDidDisappear") {
        inspectors_.erase(context);
    }
}

// Sends the key's command and, once it is accepted, loads the state again so the keys show its
// effect without waiting for the next poll. The callbacks hold the session weakly, so a late
// answer after its end does nothing.
void Session::fire(const std::string& context, const std::string& action, const nlohmann::json& settings) {
    auto body = command(action, settings);
    if (!body) return;
    std::weak_ptr<Session> weak = weak_from_this();
    studio_->post(std::move(*body), [weak, context](bool ok) {
        const auto self = weak.lock();
        if (!self) return;
        if (!ok) {
            self->sendMessage({{"event", "showAlert"}, {"context", context}});
            self->setTitleCached(context, offTitle);
            self->paintAll();
            return;
        }
        self->studio_->loadState([weak](std::optional<nlohmann::json> state) {
            const auto again = weak.lock();
            if (!again) return;
            // An empty state is stored as well, so a studio that stopped answering shows as
            // offline.
            again->snapshot_ = std::move(state);
            again->paintAll();
        });
    });
}

// Called every 0.2 s by run(). The studio is asked only when the counter leaves 1 after division
// by 5, as at 1, 6 and 11, which is once a second; the calls between repaint from the stored
// snapshot and move the recording animation. With no key and no inspector in sight, the counter
// rests and nothing is asked.
void Session::tick() {
    if (contexts_.empty() && inspectors_.empty()) return;
    ++pulse_;
    if (pulse_ % 5 != 1) {
        paintAll();
        return;
    }
    std::weak_ptr<Session> weak = weak_from_this();
    studio_->loadState([weak](std::optional<nlohmann::json> state) {
        const auto self = weak.lock();
        if (!self) return;
        self->snapshot_ = std::move(state);
        self->paintAll();
        // pushScenes() reads the snapshot just stored; sendScenes() would start another load for
        // each inspector.
        for (const std::string& context : self->inspectors_) self->pushScenes(context);
    });
}

void Session::paintAll() {
    // paint() changes only the cache of sent looks, not contexts_, which this loop depends on.
    for (const auto& [context, key] : contexts_) paint(context, key);
}

// Works out a key's look from its action and the snapshot; the cached setters decide whether
// anything is sent. Without a snapshot the keys show the offline title. An action not known here
// gets no look while the studio answers.
void Session::paint(const std::string& context, const Action& key) {
    const nlohmann::json* snapshot = snapshot_ ? &*snapshot_ : nullptr;
    const bool offline = !snapshot;
    const std::string& a = key.action;
    if (a == sceneAction) {
        const std::int64_t n = intValue(member(key.settings, "index")).value_or(1);
        // Scene numbers start at 1 and the list at 0, so index 3 reads entry 2; anything below 1
        // falls back to the first entry.
        const std::size_t position = n < 1 ? 0 : static_cast<std::size_t>(n - 1);
        const auto scenes = jsonMaps(snapshot ? member(*snapshot, "scenes") : nullptr);
        if (position < scenes.size()) {
            const auto* name = member(scenes[position], "name");
            const std::string title = name && name->is_string() ? name->get<std::string>() : "Scene " + std::to_string(n);
            setTitleCached(context, isTrue(&scenes[position], "active") ? "\u25CF " + title : title);
        } else {
            // Reached when the list is too short or there is no snapshot. With four scenes, a key
            // set to 7 shows "Scene 7" while the studio answers.
            setTitleCached(context, offline ? std::string(offTitle) : "Scene " + std::to_string(n));
        }
        return;
    }
    // These two handle the missing snapshot themselves and so come before the general offline
    // case.
    if (a == "com.quillamer.korvessa.record") return paintRecord(context);
    if (a == "com.quillamer.korvessa.pause") return paintPause(context);
    if (offline) {
        setTitleCached(context, offTitle);
        if (a == "com.quillamer.korvessa.stream") setState(context, 0);
        return;
    }
    if (a == "com.quillamer.korvessa.slide.next") {
        const auto* slide = member(*snapshot, "slide");
        // The number is shown only for a whole number above 0; otherwise the title is plain
        // "Next".
        const bool shown = slide && slide->is_number_integer() && slide->get<std::int64_t>() > 0;
        setTitleCached(context, shown ? "Next\n" + std::to_string(slide->get<std::int64_t>()) : std::string("Next"));
    } else if (a == "com.quillamer.korvessa.slide.prev") {
        setTitleCached(context, "Prev");
    } else if (a == "com.quillamer.korvessa.overlay") {
        setTitleCached(context, isTrue(snapshot, "overlaysHidden") ? "Show GX" : "Hide GX");
    } else if (a == "com.quillamer.korvessa.stinger") {
        setTitleCached(context, "Stinger");
    } else if (a == "com.quillamer.korvessa.stream") {
        const bool live = isTrue(snapshot, "streaming");
        setTitleCached(context, live ? "End live" : "Stream");
        setState(context, live ? 1 : 0);
    }
}

// "recording" is tested before "paused", so a pause flag without a recording still shows "Record".
// The tags "off", "idle", "paused" and "rec-N" name the picture for the cache.
void Session::paintRecord(const std::string& context) {
    if (!snapshot_) {
        setTitleCached(context, offTitle);
        setImageCached(context, "off", {});
        return;
    }
    if (!isTrue(&*snapshot_, "recording")) {
        setTitleCached(context, "Record");
        setState(context, 0);
        setImageCached(context, "idle", {});
    } else if (isTrue(&*snapshot_, "paused")) {
        setTitleCached(context, "Paused");
        setState(context, 1);
        setImageCached(context, "paused", StreamDeckKeyArt::pausedPicture());
    } else {
        // The counter picks the frame: 13 gives frame 5. At 0.2 s a tick, one round of eight
        // frames takes 1.6 s.
        const int frame = pulse_ % StreamDeckKeyArt::frameCount;
        setTitleCached(context, "REC");
        setState(context, 1);
        setImageCached(context, "rec-" + std::to_string(frame), StreamDeckKeyArt::recordFrame(frame));
    }
}

void Session::paintPause(const std::string& context) {
    if (!snapshot_) {
        setTitleCached(context, offTitle);
        setState(context, 0);
        return;
    }
    // A pause flag alone is not enough; without a running recording the key offers "Pause".
    const bool resumable = isTrue(&*snapshot_, "recording") && isTrue(&*snapshot_, "paused");
    setTitleCached(context, resumable ? "Resume" : "Pause");
    setState(context, resumable ? 1 : 0);
}

// Loads the state for one inspector and then pushes its scenes. A failed load keeps the old
// snapshot, unlike in tick(), so the inspector still gets the last known list.
void Session::sendScenes(const std::string& context) {
    std::weak_ptr<Session> weak = weak_from_this();
    studio_->loadState([weak, context](std::optional<nlohmann::json> state) {
        const auto self = weak.lock();
        if (!self) return;
        if (state) self->snapshot_ = std::move(state);
        self->pushScenes(context);
    });
}

// Sends the scenes of the stored snapshot without asking the studio. With no snapshot the list is
// empty but still goes out, so the inspector gets an answer either way.
void Session::pushScenes(const std::string& context) {
    nlohmann::json list = nlohmann::json::array();
    for (const nlohmann::json& entry : jsonMaps(snapshot_ ? member(*snapshot_, "scenes") : nullptr)) {
        const auto* name = member(entry, "name");
        // Entries are read leniently: a missing index becomes 0, a missing name an empty text, and
        // "active" may be a number or text as well as a boolean.
        list.push_back({{"index", intValue(member(entry, "index")).value_or(0)},
                        {"name", name && name->is_string() ? name->get<std::string>() : std::string()},
                        {"active", boolValue(member(entry, "active"))}});
    }
    const auto stored = contexts_.find(context);
    sendMessage({{"event", "sendToPropertyInspector"},
                 {"action", stored == contexts_.end() ? std::string(sceneAction) : stored->second.action},
                 {"context", context},
                 {"payload", {{"scenes", list}}}});
}

void Session::sendMessage(const nlohmann::json& message) {
    std::string bytes;
    try {
        bytes = message.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // a text that is not UTF-8: not sent
    }
    if (send_) send_(std::move(bytes));
}

// Sends a title only when it differs from the last one for this key. Titles, states and pictures
// share one map, kept apart by the prefixes "t:", "s:" and "i:"; a new prefix must also be added
// to the cleanup on willDisappear.
void Session::setTitleCached(const std::string& context, const std::string& title) {
    const std::string key = "t:" + context;
    if (const auto found = lastLook_.find(key); found != lastLook_.end() && found->second == title) return;
    lastLook_[key] = title;
    sendMessage({{"event", "setTitle"}, {"context", context}, {"payload", {{"title", title}, {"target", 0}}}});
}

void Session::setState(const std::string& context, int state) {
    const std::string key = "s:" + context, value = std::to_string(state);
    if (const auto found = lastLook_.find(key); found != lastLook_.end() && found->second == value) return;
    lastLook_[key] = value;
    sendMessage({{"event", "setState"}, {"context", context}, {"payload", {{"state", state}}}});
}

// Compares the short tag instead of the picture, so the cache need not hold the long encoded text.
// Two different pictures must therefore never share a tag, or the second would not be sent.
void Session::setImageCached(const std::string& context, const std::string& tag, const std::string& image) {
    const std::string key = "i:" + context;
    if (const auto found = lastLook_.find(key); found != lastLook_.end() && found->second == tag) return;
    lastLook_[key] = tag;
    sendMessage({{"event", "setImage"}, {"context", context}, {"payload", {{"image", image}, {"target", 0}}}});
}

// ---- The process ----

int run(std::span<const std::string> arguments) {
    // The single-dash form wins; the double-dash form is used when the first is missing or, for
    // the port, not a whole number.
    const auto port = intArg("-port", arguments) ? intArg("-port", arguments) : intArg("--port", arguments);
    const auto uuid = stringArg("-pluginUUID", arguments) ? stringArg("-pluginUUID", arguments) : stringArg("--pluginUUID", arguments);
    const auto registerEvent = stringArg("-registerEvent", arguments) ? stringArg("-registerEvent", arguments)
                                                                      : stringArg("--registerEvent", arguments);
    if (!port || !uuid || !registerEvent) {
        std::fputs("Korvessa Stream Deck plugin is missing launch arguments.\n", stderr);
        return 1;
    }
    DispatchQueue::bindMainThread();
    auto socket = std::make_shared<WebSocketClient>();
    // The session holds the socket weakly: the socket holds the session in its callbacks, and at
    // the end the socket must go, its thread joined, before the process does.
    auto session = std::make_shared<Session>(
        [weak = std::weak_ptr<WebSocketClient>(socket)](std::string text) {
            if (const auto socket = weak.lock()) socket->send(std::move(text));
        },
        loopbackStudio());
    // Set from the socket's close callback and read by the loop on the main thread, hence atomic.
    std::atomic<bool> ended {false};
    bool opened = false;  // main thread

    socket->onOpen = [session, registerEvent, uuid, &opened] {
        DispatchQueue::main().async([session, registerEvent, uuid, &opened] {
            opened = true;
            session->opened(*registerEvent, *uuid);
            // The poll: every 0.2 s while the session lives.
            auto tick = std::make_shared<std::function<void()>>();
            *tick = [weak = std::weak_ptr<Session>(session), next = std::weak_ptr<std::function<void()>>(tick)] {
                const auto self = weak.lock();
                const auto again = next.lock();
                if (!self || !again) return;
                self->tick();
                DispatchQueue::main().asyncAfter(std::chrono::milliseconds(200), [again] { (*again)(); });
            };
            DispatchQueue::main().asyncAfter(std::chrono::milliseconds(200), [tick] { (*tick)(); });
        });
    };
    // Messages are only queued here and handled on the main queue, in the same place as ticks and
    // studio answers.
    socket->onMessage = [session](std::string message) {
        DispatchQueue::main().async([session, message = std::move(message)] { session->handle(message); });
    };
    socket->onClose = [&ended](std::string) { ended = true; };

    if (*port <= 0 || *port > 65535) {
        // No address can be made: nothing connects, and the host ends the process.
        DispatchQueue::main().drainUntil([] { return false; }, std::chrono::hours(24 * 365));
        return 0;
    }
    WebSocketClient::Endpoint host;
    host.host = "127.0.0.1";
    host.port = std::to_string(*port);
    socket->open(host);
    for (;;) {
        // The wait has an upper limit of an hour, so a return without `ended` simply starts the
        // next round.
        DispatchQueue::main().drainUntil([&] { return ended.load(); }, std::chrono::hours(1));
        if (!ended) continue;
        // A socket that opened and then closed: the host went away. One that never opened
        // leaves the plug-in idle until the host ends it.
        if (opened) break;
        // Cleared so that the next wait really waits; left set, the loop would spin.
        ended = false;
    }
    // Closed before the workers are awaited, so no further host message can start a request in the
    // meantime.
    socket->close();
    // What the worker queues already ask the studio lands before the exit handlers run: the
    // cryptography library that checks the studio's proof tears itself down in them. A search of
    // every port is the longest such request.
    if (!DispatchQueue::finishAll(std::chrono::seconds(10))) {
        std::fputs("Korvessa Stream Deck plugin ends with a request to the studio unanswered.\n", stderr);
        std::fflush(nullptr);
        // Leaves without running exit handlers or static destructors, which a worker still busy
        // with its request could run into. Because this exit need not flush the streams, they are
        // flushed just before.
        std::_Exit(0);
    }
    return 0;
}

} // namespace korvessa::StreamDeckPlugin
