/*
 * Derives a room name and a frame key from one pairing key, and turns messages into encrypted
 * frames and back. `seal` builds the body for the message's kind and hands it to `sealRaw`, which
 * adds kind and time and encrypts. `open` goes the other way: it authenticates first, then checks
 * time and replay, and only then parses the body. Unusable messages and frames come back as a
 * `RemoteSealError`, while a crypto failure during sealing throws. The only state that changes
 * after construction is the memory of seen nonces, which the mutex guards.
 */
#include "KorvessaCore/Remote/RemoteSeal.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <span>
#include <stdexcept>

namespace korvessa {

namespace {

// The header is one kind byte and eight time bytes, so a frame with an empty body has 12 + 9 + 16
// = 37 bytes.
constexpr std::size_t kNonce = 12, kTag = 16, kHeader = 9;
// The second span must be at least twice the first. A frame stamped almost 90 s ahead stays fresh
// for almost 180 s after it first arrives, and its nonce has to be remembered that long or the
// frame would open twice.
constexpr std::int64_t kFreshMs = 90'000, kForgetMs = 180'000;
// Starts a clean-up and is no cap: nonces that are still too young to forget stay, however many
// there are.
constexpr std::size_t kSeenPrune = 512;

// An empty value leaves the key out altogether instead of writing null.
template <typename T>
void putOptional(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

// False means only a wrong type. A missing or null member is fine and leaves `out` untouched.
bool readText(const nlohmann::json& json, const char* key, std::optional<std::string>& out) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

// The strict handler throws on text that is not UTF-8, which `seal` reports as an encoding error.
std::string dump(const nlohmann::ordered_json& json) { return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict); }

// Frees the context on every way out, including the throw in `sealRaw` and the early returns in
// `open`.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

} // namespace

nlohmann::ordered_json RemoteSignal::toJSON() const {
    nlohmann::ordered_json json;
    json["peer"] = peer;
    json["type"] = type;
    putOptional(json, "sdp", sdp);
    putOptional(json, "candidate", candidate);
    putOptional(json, "mid", mid);
    return json;
}

std::optional<RemoteSignal> RemoteSignal::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto peer = json.find("peer"), type = json.find("type");
    if (peer == json.end() || !peer->is_string() || type == json.end() || !type->is_string()) return std::nullopt;
    RemoteSignal signal;
    signal.peer = peer->get<std::string>();
    signal.type = type->get<std::string>();
    if (!readText(json, "sdp", signal.sdp) || !readText(json, "candidate", signal.candidate) ||
        !readText(json, "mid", signal.mid))
        return std::nullopt;
    return signal;
}

// Like the makers below, this sets the kind together with the member that `seal` reads for it; a
// kind without its member is refused there or sealed empty.
RemoteMessage RemoteMessage::hello(std::string device) {
    RemoteMessage m;
    m.kind = RemoteKind::hello;
    m.device = std::move(device);
    return m;
}
RemoteMessage RemoteMessage::ofCommand(RemoteCommand command) {
    RemoteMessage m;
    m.kind = RemoteKind::command;
    m.command = std::move(command);
    return m;
}
RemoteMessage RemoteMessage::ofState(RemoteState state) {
    RemoteMessage m;
    m.kind = RemoteKind::state;
    m.state = std::move(state);
    return m;
}
RemoteMessage RemoteMessage::ofMeters(std::map<std::string, float> levels) {
    RemoteMessage m;
    m.kind = RemoteKind::meters;
    m.meters = std::move(levels);
    return m;
}
RemoteMessage RemoteMessage::ofReply(RemoteReply reply) {
    RemoteMessage m;
    m.kind = RemoteKind::reply;
    m.reply = std::move(reply);
    return m;
}
RemoteMessage RemoteMessage::ofSignal(RemoteSignal signal) {
    RemoteMessage m;
    m.kind = RemoteKind::signal;
    m.signal = std::move(signal);
    return m;
}
RemoteMessage RemoteMessage::ofThumb(const RemoteThumb& thumb) {
    const auto body = thumb.body();
    return ofBytes(RemoteKind::thumb, std::string(body.begin(), body.end()));
}
// The codec shows only in the kind byte, 18 or 14; the body has the same layout for both.
RemoteMessage RemoteMessage::ofVideo(const RemoteVideo& video, bool hevc) {
    const auto body = video.body();
    return ofBytes(hevc ? RemoteKind::videoHEVC : RemoteKind::video, std::string(body.begin(), body.end()));
}
RemoteMessage RemoteMessage::ofBytes(RemoteKind kind, std::string bytes) {
    RemoteMessage m;
    m.kind = kind;
    m.bytes = std::move(bytes);
    return m;
}

// ---- Encodings ----

std::string base64url(const std::uint8_t* data, std::size_t size) {
    // The bytes FB FF become "+/8=" in standard base64 and leave here as "-_8".
    std::string text = base64(std::string(reinterpret_cast<const char*>(data), size));
    for (auto& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::string base64(const std::string& bytes) {
    // Four characters for every three bytes begun, so 32 bytes need 44. `EVP_EncodeBlock` also
    // writes a zero after the text, which lands on the terminator that the string keeps anyway.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<std::string> fromBase64(const std::string& text) {
    // Padding is required: the 43 characters that `base64url` makes of a 32-byte key are refused
    // here.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(3 * text.size() / 4, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(written);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
    out.resize(size);
    return out;
}

// ---- Pairing ----

std::array<std::uint8_t, 32> RemoteKeys::derive(const std::array<std::uint8_t, 32>& key, const std::string& label) {
    // Different labels give unrelated outputs from the same key, so the room name shown to the
    // relay does not reveal the sealing key. Changing a label cuts off the phones already paired.
    std::array<std::uint8_t, 32> out {};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) throw std::runtime_error("HKDF is not available");
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go before the null
    // check.
    EVP_KDF_free(kdf);
    if (!context) throw std::runtime_error("HKDF is not available");
    // A writable array because the parameter builder takes a non-const pointer; the length 0 below
    // tells it to measure the string.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(label.data()), label.size()),
        OSSL_PARAM_construct_end(),
    };
    const int done = EVP_KDF_derive(context, out.data(), out.size(), params);
    EVP_KDF_CTX_free(context);
    // Throws so that the zero-filled array is not handed out as a key.
    if (done != 1) throw std::runtime_error("HKDF failed");
    return out;
}

RemotePairing RemotePairing::fresh(std::string studio) {
    RemotePairing pairing;
    // A failure throws, so no pairing leaves here with the all-zero key it was created with.
    if (RAND_bytes(pairing.key.data(), static_cast<int>(pairing.key.size())) != 1)
        throw std::runtime_error("the random generator failed");
    pairing.studio = std::move(studio);
    return pairing;
}

std::string RemotePairing::room() const {
    static const char* digits = "0123456789abcdef";
    const auto derived = RemoteKeys::derive(key, RemoteKeys::roomLabel);
    std::string text;
    // Half of the 32 derived bytes are used, two digits each, high half first: the byte 0xA7 gives
    // "a7".
    for (std::size_t i = 0; i < 16; ++i) {
        text += digits[derived[i] >> 4];
        text += digits[derived[i] & 15];
    }
    return text;
}

namespace {

// Compares ASCII ranges directly, so the result does not change with the locale and bytes above
// 127 do not count as letters.
bool isAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A host setting: a bare host name or address with an optional port, nothing else.
bool validHost(const std::string& host) {
    // The characters let through leave out '/', '?', '#' and '@', so a host setting cannot bring
    // its own path, query or user part into the addresses built below.
    if (host.empty() || host.size() > 253) return false;
    for (unsigned char c : host)
        if (!isAlnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
    return true;
}

} // namespace

std::string RemotePairing::link(const std::string& pageHost) const {
    static const char* hex = "0123456789ABCDEF";
    std::string name;
    // Works on bytes, not characters: a space becomes %20, and a UTF-8 "é" becomes %C3%A9.
    for (unsigned char c : studio) {
        if (isAlnum(c)) {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    // A refused host still gives a link, to localhost, whereas `relayURL` gives none.
    const std::string host = validHost(pageHost) ? pageHost : "localhost";
    // The key stands after '#', the part of an address that browsers do not send to the server.
    return "https://" + host + "/?r=7#v=1&k=" + base64url(key.data(), key.size()) + "&n=" + name;
}

std::optional<std::string> RemotePairing::relayURL(const std::string& relayHost, const std::string& role) const {
    if (!validHost(relayHost)) return std::nullopt;
    // The role goes into the query without escaping, so only letters and digits are let through;
    // an empty role passes.
    for (unsigned char c : role)
        if (!isAlnum(c)) return std::nullopt;
    return "wss://" + relayHost + "/v1/room/" + room() + "?role=" + role;
}

// ---- Seal ----

std::int64_t RemoteSeal::systemMillis() {
    // Uses the wall clock, not a steady one, because stamps are compared between different
    // devices.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The frame key is derived once here, and the pairing key itself is not kept.
RemoteSeal::RemoteSeal(const RemotePairing& pairing, std::int64_t notBeforeMs, MillisClock clock)
    : key_(RemoteKeys::derive(pairing.key, RemoteKeys::sealLabel)), notBefore_(notBeforeMs), clock_(std::move(clock)) {}

std::string RemoteSeal::sealRaw(std::uint8_t kind, std::int64_t ms, const std::string& body) const {
    std::string plain;
    plain.reserve(kHeader + body.size());
    plain += static_cast<char>(kind);
    // The unsigned copy makes the shifts well defined. A negative time turns into a value above
    // the signed range, which a strict `open` calls stale.
    const auto stamp = static_cast<std::uint64_t>(ms);
    for (int shift = 56; shift >= 0; shift -= 8) plain += static_cast<char>((stamp >> shift) & 0xff);
    plain += body;

    // Sized in full before encryption, as the calls below write straight into it. A 5-byte body
    // makes 14 bytes of plaintext and a frame of 42, with the tag at offset 26.
    std::string frame(kNonce + plain.size() + kTag, '\0');
    auto* out = reinterpret_cast<unsigned char*>(frame.data());
    // Each frame needs a new nonce: GCM loses its protection when one repeats under the same key,
    // and the receiver recognises replays by it.
    if (RAND_bytes(out, kNonce) != 1) throw std::runtime_error("the random generator failed");
    Cipher context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The nonce is read from the start of the frame. Its 12 bytes are GCM's default length, so
    // none is set. The tag exists only after the final step, which is why it is fetched last.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), out) != 1 ||
        EVP_EncryptUpdate(context.get(), out + kNonce, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + kNonce + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTag, out + kNonce + plain.size()) != 1)
        throw std::runtime_error("AES-GCM failed");
    return frame;
}

RemoteSeal::Sealed RemoteSeal::seal(const RemoteMessage& message) const {
    std::string body;
    try {
        switch (message.kind) {
        case RemoteKind::hello: body = dump(nlohmann::ordered_json {{"device", message.device}}); break;
        case RemoteKind::command:
            // Kind and members are set separately, so an empty optional is possible and is
            // reported instead of being read.
            if (!message.command) return {{}, RemoteSealError::encoding};
            body = dump(message.command->toJSON());
            break;
        case RemoteKind::state:
            if (!message.state) return {{}, RemoteSealError::encoding};
            body = dump(message.state->toJSON());
            break;
        case RemoteKind::meters: {
            // Starts as an object so that no levels at all give {} and not null.
            nlohmann::ordered_json levels = nlohmann::ordered_json::object();
            for (const auto& [bus, level] : message.meters) {
                // JSON has no NaN or infinity, and the library would write null for them. One such
                // level refuses the whole message.
                if (!std::isfinite(level)) return {{}, RemoteSealError::encoding};
                levels[bus] = level;
            }
            body = dump(levels);
            break;
        }
        case RemoteKind::reply:
            if (!message.reply) return {{}, RemoteSealError::encoding};
            body = dump(message.reply->toJSON());
            break;
        case RemoteKind::signal:
            if (!message.signal) return {{}, RemoteSealError::encoding};
            body = dump(message.signal->toJSON());
            break;
        // Picture and raw kinds go out unchecked; a video or thumbnail body its reader cannot read
        // is refused only when opened.
        default: body = message.bytes; break;
        }
    } catch (const nlohmann::json::exception&) {
        return {{}, RemoteSealError::encoding};  // text that is not UTF-8
    }
    // Stands outside the try, so a failure of the random generator or the cipher throws to the
    // caller instead of becoming an encoding error.
    return {sealRaw(static_cast<std::uint8_t>(message.kind), clock_(), body), std::nullopt};
}

RemoteSeal::Opened RemoteSeal::open(const std::string& frame, bool strict) {
    // Also keeps the subtraction below from wrapping around. A frame of exactly 28 bytes passes
    // with an empty ciphertext and, if authentic, is malformed for want of a header.
    if (frame.size() < kNonce + kTag) return {std::nullopt, RemoteSealError::tooShort};
    const auto* in = reinterpret_cast<const unsigned char*>(frame.data());
    const std::size_t cipherSize = frame.size() - kNonce - kTag;
    std::string plain(cipherSize, '\0');
    Cipher context(EVP_CIPHER_CTX_new());
    int length = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // The update step writes plaintext before the tag has been verified, so nothing in `plain` may
    // be used until the final step succeeds. The tag has to be set before that step.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), in) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &length, in + kNonce, static_cast<int>(cipherSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTag, const_cast<unsigned char*>(in + kNonce + cipherSize)) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + length, &length) != 1)
        return {std::nullopt, RemoteSealError::notAuthentic};
    if (plain.size() < kHeader) return {std::nullopt, RemoteSealError::malformed};

    const auto kind = static_cast<std::uint8_t>(plain[0]);
    std::uint64_t stamp = 0;
    // The cast matters where `char` is signed: a byte such as 0xFF would otherwise extend to all
    // ones and overwrite the bytes already read.
    for (std::size_t i = 1; i < kHeader; ++i) stamp = (stamp << 8) | static_cast<std::uint8_t>(plain[i]);
    std::string body = plain.substr(kHeader);

    if (strict) {
        const std::int64_t now = clock_();
        // Compared in unsigned arithmetic first, so a stamp beyond the signed range is stale too.
        if (stamp > static_cast<std::uint64_t>(INT64_MAX)) return {std::nullopt, RemoteSealError::stale};
        const auto ms = static_cast<std::int64_t>(stamp);
        // Both limits are exclusive: at a time of 1,000,000 the stamps 910,001 to 1,089,999 pass,
        // unless they lie before `notBefore_`.
        if (ms < notBefore_ || ms <= now - kFreshMs || ms >= now + kFreshMs) return {std::nullopt, RemoteSealError::stale};
        // Looking up and adding the nonce happen under one lock, so two threads opening the same
        // frame cannot both succeed.
        std::lock_guard guard(lock_);
        if (seen_.size() > kSeenPrune)
            std::erase_if(seen_, [&](const auto& entry) { return entry.second <= now - kForgetMs; });
        // Reached only by authentic, fresh frames, so others do not fill the memory. A replay
        // renews the stored time, and a frame whose body proves malformed below is remembered too.
        auto [at, added] = seen_.insert_or_assign(frame.substr(0, kNonce), now);
        if (!added) return {std::nullopt, RemoteSealError::replayed};
    }

    RemoteMessage message;
    try {
        // The numbers are the values of `RemoteKind`. A new kind needs a case here, or its frames
        // are refused as malformed.
        switch (kind) {
        case 1: {
            const auto json = nlohmann::json::parse(body);
            if (!json.is_object()) return {std::nullopt, RemoteSealError::malformed};
            const auto device = json.find("device");
            // A missing device name is accepted and read as empty; one that is not text is
            // refused.
            if (device != json.end() && !device->is_string()) return {std::nullopt, RemoteSealError::malformed};
            message = RemoteMessage::hello(device == json.end() ? "" : device->get<std::string>());
            break;
        }
        case 2: {
            auto command = RemoteCommand::fromJSON(nlohmann::json::parse(body));
            if (!command) return {std::nullopt, RemoteSealError::malformed};
            message = RemoteMessage::ofCommand(std::move(*command));
            break;
        }
        case 15: {
            auto signal = RemoteSignal::fromJSON(nlohmann::json::parse(body));
            if (!signal) return {std::nullopt, RemoteSealError::malformed};
            message = RemoteMessage::ofSignal(std::move(*signal));
            break;
        }
        case 10: {
            auto state = RemoteState::fromJSON(nlohmann::json::parse(body));
            if (!state) return {std::nullopt, RemoteSealError::malformed};
            message = RemoteMessage::ofState(std::move(*state));
            break;
        }
        case 11: {
            auto levels = RemoteMeters::fromJSON(nlohmann::json::parse(body));
            if (!levels) return {std::nullopt, RemoteSealError::malformed};
            message = RemoteMessage::ofMeters(std::move(*levels));
            break;
        }
        case 12: {
            auto reply = RemoteReply::fromJSON(nlohmann::json::parse(body));
            if (!reply) return {std::nullopt, RemoteSealError::malformed};
            message = RemoteMessage::ofReply(std::move(*reply));
            break;
        }
        case 14: case 18: case 16: {
            const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
            // The decoded picture is thrown away, as only its readability counts; the message
            // carries the raw bytes, and whoever uses them decodes them again.
            const bool readable = kind == 16 ? RemoteThumb::fromBody(view).has_value() : RemoteVideo::fromBody(view).has_value();
            if (!readable) return {std::nullopt, RemoteSealError::malformed};
            message = RemoteMessage::ofBytes(static_cast<RemoteKind>(kind), std::move(body));
            break;
        }
        // These two kinds have no reader here, so their bytes are passed on unchecked.
        case 13: case 17:
            message = RemoteMessage::ofBytes(static_cast<RemoteKind>(kind), std::move(body));
            break;
        default: return {std::nullopt, RemoteSealError::malformed};
        }
    } catch (const nlohmann::json::exception&) {
        // Broken JSON throws in `parse` and ends here, so a bad body gives an error value like any
        // other refusal.
        return {std::nullopt, RemoteSealError::malformed};
    }
    return {std::move(message), std::nullopt};
}

std::size_t RemoteSeal::seenCount() const {
    // The count can include nonces old enough to forget, since they are dropped only during a
    // strict `open` with more than 512 stored.
    std::lock_guard guard(lock_);
    return seen_.size();
}

} // namespace korvessa
