#pragma once
// The display texts of the room's publishers, the links' only control channel: a guest's
// display (read by the host), the program display "__prog__" (read by every guest) and one
// return display "__ret__<feed>" per guest (read by that guest). Fields are separated by the
// byte 0x1F; numbers inside a field by ",". Displays are byte strings, compared byte-wise.
// Nothing here authenticates a display: any participant may publish any of these forms.

#include "GuestLink/LinkRoom.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvessa {

inline constexpr char kDisplaySeparator = '\x1F';

// The host's wish for the guest's camera encoder.
struct EncoderWish {
    std::int32_t kbps = 0;      // 0..100000; 0: the guest's own ceiling
    std::int32_t mode = 0;      // 2 constant bitrate, else average bitrate
    std::int32_t keyFrame = 0;  // 0..10 s; 0: 2 s
    std::int32_t peak = 0;      // 0, or 100..400 % of the bitrate; 0: 150 %
    std::int32_t priority = 0;  // 1 speed, 2 quality, 0 default
    std::int32_t profile = 0;   // 2: 10-bit (H.265 only)
    bool operator==(const EncoderWish&) const = default;
};

// The guest's local monitoring switches and the key-frame request counter.
struct MonitorWish {
    std::int32_t mic = -1;  // 1 on, 0 off, -1 no wish
    std::int32_t spk = -1;
    std::int32_t revision = 0;
    std::int32_t key = 0;  // raised once per key frame wanted; 0 none
    bool operator==(const MonitorWish&) const = default;
};

// The host's camera budget for one guest.
struct QualityWish {
    std::int32_t edge = 0;  // 0..7680 px long edge; 0 no limit
    std::int32_t fps = 0;   // 0..120
    std::int32_t kbps = 0;  // 0..100000; 0 no budget
    std::int32_t revision = 0;
    bool operator==(const QualityWish&) const = default;
};

// Builders. Names, tags and format lists lose any 0x1F so that they cannot shift the fields
// that follow them.
std::string GuestDisplay(std::string_view name, std::string_view tag, std::string_view formats,
                         std::string_view net, std::string_view monitor, std::string_view key);
std::string ProgramDisplay(int edge, int fps, int shortEdge, int orientation);
// `waitingForSlot`: the guest is in the room but has no slot in the studio yet.
std::string ReturnDisplay(std::string_view feedIdentifier, int edge, int fps, int shortEdge,
                          const EncoderWish& encoder, const MonitorWish& monitor, const QualityWish& quality,
                          bool waitingForSlot = false);

// The guest display's net field: after a measurement, and before one from a speed test.
std::string NetReport(double uploadBps, double downloadBps, std::uint64_t uploadBytes,
                      std::uint64_t downloadBytes, double programFps);
std::string SpeedTestReport(double uploadBps, double downloadBps);

// Splits a guest display into its six fields; a field whose separator is missing is empty,
// and `key` keeps everything after the fifth separator.
void SplitDisplay(std::string_view display, std::string& name, std::string& tag, std::string* formats = nullptr,
                  std::string* net = nullptr, std::string* monitor = nullptr, std::string* key = nullptr);

// The host's readings of a guest display's fields.
// key: its leading decimal number (0 when there is none).
int ReadDisplayKey(std::string_view key);
// monitor "m,s": false (values unchanged) when no number is read; else each becomes 0, 1 or -1.
bool ReadDisplayMonitor(std::string_view monitor, int& mic, int& speakers);
// net: true with 4 or more numbers; `programFps` is set only when the fifth was read.
bool ReadDisplayNet(std::string_view net, KVLinkNetwork& network, int* programFps = nullptr);

// Parsers of the guest side. Outputs not named by the display keep what the caller set.
bool IsProgramDisplay(std::string_view display, int& edge, int& fps, int& shortEdge, int& orientation);
bool IsReturnDisplay(std::string_view display, std::string_view ownFeedIdentifier, int& edge, int& fps,
                     int& shortEdge, EncoderWish& encoder, MonitorWish& monitor, QualityWish& quality,
                     bool* waitingForSlot = nullptr);

} // namespace korvessa
