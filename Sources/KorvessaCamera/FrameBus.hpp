#pragma once
// What the studio and the camera service agree on: the two virtual cameras with their fixed
// names and identifiers, the output sizes and rates, the saved output size in the shared
// settings suite, and the layout of the frame-bus file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvessa::FrameBus {

// ---- The two virtual cameras -------------------------------------------------------------

enum class Channel { main, vertical };

inline constexpr std::array<Channel, 2> allChannels {Channel::main, Channel::vertical};

std::string_view rawValue(Channel channel);  // "main", "vertical"
std::optional<Channel> fromRawValue(std::string_view raw);

// The camera's name: also its PipeWire node name and description.
std::string_view deviceName(Channel channel);
// Fixed identifiers (upper-case UUID texts) the studio finds the cameras by.
std::string_view deviceID(Channel channel);
std::string_view sourceStreamID(Channel channel);
std::string_view sinkStreamID(Channel channel);
// The name of the camera's sink: the camera name followed by " Input".
std::string sinkStreamName(Channel channel);

// ---- Output sizes and rates ----------------------------------------------------------------

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Preset {
    std::string_view label;  // "1920×1080 (16:9)": the multiplication sign, not the letter x
    int width;
    int height;
};

// The output sizes offered to the user, in menu order.
std::span<const Preset> presets();
// Output frame rates, in menu order: 60, 50, 30, 25, 24.
std::span<const int> rates();
// The fixed sizes of the vertical camera: 1080x1920, 720x1280, 540x960.
std::span<const Size> verticalSizes();

inline constexpr const char* settingsSuite = "group.com.quillamer.korvessa.camera";
inline constexpr const char* outputSizeKey = "korvessa.output.size";
inline constexpr const char* outputFPSKey = "korvessa.output.fps";

// Parses a stored "<width>x<height>" text; 1920x1080 when it is missing or out of range.
Size parseSavedSize(std::optional<std::string_view> text);
// The output size saved in the shared suite (re-read from disk when another process wrote it).
Size savedSize();
// The saved rate when it is one of rates(), else 30.
int savedFPS();
// Saves the output size and rate for the camera service and the next launch.
void store(int width, int height, int fps);

// The sizes a camera offers, in order: the main camera offers the saved size and then every
// preset of the same orientation; the vertical camera its fixed sizes.
std::vector<Size> sizes(Channel channel, Size saved);
inline std::vector<Size> sizes(Channel channel) { return sizes(channel, savedSize()); }

// ---- The frame-bus file ----------------------------------------------------------------------
// A header of 32 bytes, then one BGRA picture with rows of exactly width * 4 bytes. The studio
// writes it while the main camera's sink is closed; the camera service reads it only until the
// first sink picture arrives.

inline constexpr std::uint32_t busMagic = 0x4B565447;  // "KVTG"; the bytes on disk read "GTVK"
inline constexpr std::size_t busHeaderSize = 32;
inline constexpr int busMaxWidth = 3840;
inline constexpr int busMaxHeight = 2160;
// Header plus the largest picture: the length every reader maps.
inline constexpr std::size_t busCapacity =
    busHeaderSize + std::size_t{busMaxWidth} * std::size_t{busMaxHeight} * 4;  // 33,177,632
inline constexpr const char* busFileName = "korvessa-camera.bus";

struct Header {
    std::uint32_t magic = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint64_t sequence = 0;
    std::uint32_t reserved = 0;
    bool operator==(const Header&) const = default;
};

// Reads and writes the header's little-endian fields.
Header decodeHeader(std::span<const std::uint8_t, busHeaderSize> bytes);
void encodeHeader(const Header& header, std::span<std::uint8_t, busHeaderSize> bytes);
// A header that names a picture the file can hold (64-bit arithmetic: any 32-bit width and
// height from the file simply fails).
bool isValidHeader(const Header& header);

// The frame-bus file in the private runtime folder (empty when the folder is unusable).
std::filesystem::path busFilePath();

} // namespace korvessa::FrameBus
