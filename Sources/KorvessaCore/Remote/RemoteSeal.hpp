#pragma once
// The phone remote's pairing and the sealing of every message between the studio and its
// phones. A 32-byte pairing key, carried to the phone in a link, gives both sides the room they
// meet in on the relay and the AES-256-GCM key of their frames. A sealed frame is nonce,
// ciphertext and tag; the plaintext is a kind byte, the sending time in milliseconds since 1970
// (big-endian) and the body. Frames are opened only when authentic, fresh and never seen before.

#include "KorvessaCore/Remote/RemotePictures.hpp"
#include "KorvessaCore/Remote/RemoteWire.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace korvessa {

// One WebRTC signalling message between a phone and the studio's direct links.
struct RemoteSignal {
    std::string peer, type;
    std::optional<std::string> sdp, candidate, mid;
    nlohmann::ordered_json toJSON() const;
    // None when "peer" or "type" is missing or a member has the wrong type.
    static std::optional<RemoteSignal> fromJSON(const nlohmann::json& json);
    bool operator==(const RemoteSignal&) const = default;
};

// The messages a sealed frame carries, with their kind bytes. Picture bodies (video, thumbnails,
// checked by their readers when opened) and the raw ones (still, icons) travel as their bytes.
enum class RemoteKind : std::uint8_t {
    hello = 1, command = 2, state = 10, meters = 11, reply = 12, still = 13, video = 14, videoHEVC = 18,
    signal = 15, thumb = 16, icons = 17,
};

struct RemoteMessage {
    RemoteKind kind = RemoteKind::hello;
    std::string device;                  // hello
    std::optional<RemoteCommand> command;
    std::optional<RemoteState> state;
    std::map<std::string, float> meters;
    std::optional<RemoteReply> reply;
    std::optional<RemoteSignal> signal;
    std::string bytes;                   // still, video, videoHEVC, thumb, icons

    static RemoteMessage hello(std::string device);
    static RemoteMessage ofCommand(RemoteCommand command);
    static RemoteMessage ofState(RemoteState state);
    static RemoteMessage ofMeters(std::map<std::string, float> levels);
    static RemoteMessage ofReply(RemoteReply reply);
    static RemoteMessage ofSignal(RemoteSignal signal);
    static RemoteMessage ofThumb(const RemoteThumb& thumb);
    static RemoteMessage ofVideo(const RemoteVideo& video, bool hevc);
    static RemoteMessage ofBytes(RemoteKind kind, std::string bytes);
};

struct RemotePairing {
    std::array<std::uint8_t, 32> key {};
    std::string studio;

    // A new key from the system's cryptographic random generator.
    static RemotePairing fresh(std::string studio);
    // 32 lowercase hex digits, from the key alone.
    std::string room() const;
    // The control page's link that pairs a phone: key and studio name in the fragment.
    std::string link(const std::string& pageHost) const;
    // The relay's address of this room for `role`; none when the host makes no valid address.
    std::optional<std::string> relayURL(const std::string& relayHost, const std::string& role) const;
    bool operator==(const RemotePairing&) const = default;
};

// Base64url without padding (the link's key), and standard base64 (the stored key).
std::string base64url(const std::uint8_t* data, std::size_t size);
std::string base64(const std::string& bytes);
std::optional<std::string> fromBase64(const std::string& text);

enum class RemoteSealError : std::uint8_t { tooShort, notAuthentic, malformed, stale, replayed, encoding };

class RemoteSeal {
public:
    using MillisClock = std::function<std::int64_t()>;  // milliseconds since 1970
    static std::int64_t systemMillis();

    // Frames stamped before `notBeforeMs` are refused as stale: the replay memory starts empty
    // with each run, so an older run's frames must not open in this one.
    explicit RemoteSeal(const RemotePairing& pairing, std::int64_t notBeforeMs = 0, MillisClock clock = systemMillis);

    struct Sealed {
        std::string frame;
        std::optional<RemoteSealError> error;
    };
    // Any thread.
    Sealed seal(const RemoteMessage& message) const;
    // Seals a body as it is, stamped `ms`; for tests and the phone's side.
    std::string sealRaw(std::uint8_t kind, std::int64_t ms, const std::string& body) const;

    struct Opened {
        std::optional<RemoteMessage> message;
        std::optional<RemoteSealError> error;
    };
    // Any thread; `strict` checks freshness and replay.
    Opened open(const std::string& frame, bool strict = true);
    std::size_t seenCount() const;

private:
    std::array<std::uint8_t, 32> key_;
    std::int64_t notBefore_;
    MillisClock clock_;
    mutable std::mutex lock_;
    std::map<std::string, std::int64_t> seen_;  // nonce → ms it was last received
};

namespace RemoteKeys {
// HKDF-SHA-256 of the pairing key with no salt and `label` as info; 32 bytes.
std::array<std::uint8_t, 32> derive(const std::array<std::uint8_t, 32>& key, const std::string& label);
inline constexpr const char* roomLabel = "korvessa-room-v1";
inline constexpr const char* sealLabel = "korvessa-seal-v1";
} // namespace RemoteKeys

} // namespace korvessa
