#pragma once
// The page message protocol: injected page scripts report through console lines tagged
// "__KORVESSA__" and carrying the page's secret token; the studio calls page globals with
// literals written here. Everything a page sends is untrusted: size and shape are checked.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::PageProtocol {

inline constexpr std::string_view tag = "__KORVESSA__";
inline constexpr std::string_view feedPrefix = "__korvessa_feed_";
// Longest console line taken as a message (a sound block of 4096 stereo frames in Base64 is ~44 KB).
inline constexpr std::size_t maxMessageBytes = 256 * 1024;

// A fresh random token (32 hex digits) for one page's injected scripts.
std::string makeToken();

// The JSON object of a tagged console line that carries `token` ("k"); none for an untagged,
// untokened, oversized or malformed line. The token field is removed from the answer.
std::optional<nlohmann::json> parse(std::string_view line, std::string_view token);

// A single-quoted script literal: backslash, quote, CR, LF, U+2028 and U+2029 escaped.
std::string scriptLiteral(std::string_view text);

// One block of page sound from a "pcm" message: interleaved stereo floats ("d", Base64, a whole
// number of frames), the rate ("r", 48000 when missing), the stream ("c") and its sequence ("s").
struct SoundBlock {
    std::vector<float> samples;
    double rate = 48000;
    int stream = 0;
    std::int64_t sequence = 0;
};
std::optional<SoundBlock> soundBlock(const nlohmann::json& message);

// The host named by an "unheard" message ("h"): media of that site plays in the page but cannot
// be read by the page's sound tap. None for other messages and for anything but a host name.
std::optional<std::string> unheardHost(const nlohmann::json& message);

// Sizes the engine gives popups: element feeds and ordinary popups (0 = not asked for).
struct PopupSize {
    int width = 0, height = 0;
    bool operator==(const PopupSize&) const = default;
};
PopupSize feedPopupSize(int askedWidth, int askedHeight);
PopupSize ordinaryPopupSize(int askedWidth, int askedHeight);
// A window name of an element feed popup: the prefix followed by "<seq>_<id>".
bool isFeedWindowName(std::string_view name, std::string_view token);

} // namespace korvessa::PageProtocol
