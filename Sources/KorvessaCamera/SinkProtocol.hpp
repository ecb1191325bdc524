#pragma once
// The sink socket between the studio and the camera service.
//
// A SOCK_SEQPACKET UNIX socket "korvessa-camera.sock" in the private runtime folder; the
// service accepts only peers of its own user (SO_PEERCRED). Every message is one 64-byte
// packet, little-endian:
//
//   0  u32 magic "KVSK"      4  u16 version (1)     6  u16 type
//   8  u32 channel (0 main, 1 vertical)
//   12 u32 role (hello: 1 sink, 2 watch) | capacity (welcome) | pixel format (frame) | picture (released)
//   16 u32 width             20 u32 height
//   24 u32 bytes per row (frame) | clients running 0/1 (welcome, status)
//   28 u32 client pixel format (welcome, status)
//   32 u64 offset of the picture in its memfd (frame) | u32 fastest client frame rate, 0 unknown (welcome, status)
//   36 u32 the service tells when it is done with each picture 0/1 (welcome)
//   40 i64 presentation time in host-clock nanoseconds (frame)
//   48 u64 offset of the chroma plane (NV12 frame; else zero)
//   56 u32 chroma bytes per row (NV12 frame; else zero)
//   60 u32 the sender's number of the picture, 0 none (frame); else zero
//
// A connection begins with the client's hello naming its channel and role:
// - sink: the studio's feed of one camera. The service answers welcome (queue capacity and the
//   camera's status), then takes frame messages, each carrying one sealed memfd (SCM_RIGHTS)
//   holding a BGRA picture or an NV12 one (BT.709 video range, both planes in the one memfd):
//   the compositor's NV12 picture goes out as it is, and only a BGRA reader costs a conversion. Only the newest picture is kept; a newer sink of the same camera
//   replaces the older connection. When its welcome says so, the service answers each frame
//   the sink numbered with a released message naming that number once it holds the picture no
//   more (neither kept nor being read): the studio may draw into it again from then on.
// - watch: the studio's client watch. The service answers welcome and pushes a status message
//   whenever the camera's clients start or stop watching or change their format.
// For both roles, the service pushes status messages on every change; the connection closing
// means the camera is gone (not watched). Malformed messages are dropped.

#include "KorvessaCamera/FrameBus.hpp"
#include "Platform/PixelBuffer.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace korvessa {

// What the studio learns about one camera: whether a client watches it (the client-presence
// value "1" / "0") and the size and pixel format the client chose (0 when none yet).
struct CameraStatus {
    bool clientsRunning = false;
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::unsupported;
    // Frames a second of the fastest client's format (0 when none runs or it named no rate):
    // the program need not be drawn faster for the camera alone.
    int fps = 0;
    bool operator==(const CameraStatus&) const = default;
    // The client-presence text: "1" while the camera's stream runs for a client, else "0".
    const char* presence() const { return clientsRunning ? "1" : "0"; }
};

enum class SinkMessageType : std::uint16_t { hello = 1, welcome = 2, frame = 3, status = 4, released = 5 };
enum class SinkRole : std::uint32_t { sink = 1, watch = 2 };

struct SinkMessage {
    SinkMessageType type = SinkMessageType::hello;
    FrameBus::Channel channel = FrameBus::Channel::main;
    SinkRole role = SinkRole::sink;   // hello
    std::uint32_t capacity = 0;       // welcome
    bool releases = false;            // welcome: released messages answer numbered frames
    CameraStatus status;              // welcome, status
    // frame
    PixelFormat format = PixelFormat::bgra;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytesPerRow = 0;
    std::uint64_t offset = 0;
    std::int64_t ptsNanos = 0;
    std::uint64_t chromaOffset = 0;       // NV12 frame
    std::uint32_t chromaBytesPerRow = 0;  // NV12 frame
    std::uint32_t picture = 0;            // frame (0: not numbered), released
};

namespace SinkProtocol {

inline constexpr std::uint32_t magic = 0x4B53564B;  // "KVSK"
inline constexpr std::uint16_t version = 1;
inline constexpr std::size_t messageSize = 64;
// How many pictures the service takes ahead of the one it shows (the studio drops beyond it).
inline constexpr std::uint32_t queueCapacity = 3;
inline constexpr const char* socketName = "korvessa-camera.sock";

std::array<std::uint8_t, messageSize> encode(const SinkMessage& message);
// None when the packet is not exactly one well-formed message (size, magic, version, type,
// channel, role, zero padding; a BGRA frame names no chroma plane).
std::optional<SinkMessage> decode(std::span<const std::uint8_t> packet);

// The service's socket in the private runtime folder (empty when the folder is unusable).
std::filesystem::path socketPath();

} // namespace SinkProtocol

} // namespace korvessa
