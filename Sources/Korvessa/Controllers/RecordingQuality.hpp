#pragma once
// The numbers every program output shares: the bitrate of a quality tier at the output width
// and rate, the smaller HEVC file rate, the size estimate of the settings page, and the names
// a recording's files get from its start time.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvessa {

class UserDefaults;

namespace RecordingQuality {

inline constexpr const char* qualityKey = "korvessa.record.quality";
inline constexpr const char* codecKey = "korvessa.record.codec";
inline constexpr const char* audioKey = "korvessa.record.audio";
inline constexpr const char* countdownKey = "korvessa.record.countdown";

// "low", "medium" or "high"; any other text counts as "high".
std::string tier(std::string_view text);
std::string storedTier(const UserDefaults& defaults);
// Whether recordings and streams carry sound: on unless the stored value is the Boolean false.
bool includesAudio(const UserDefaults& defaults);

// Mbit/s of a tier at the output width and frame rate.
int bitrate(std::string_view tier, int width, int fps);
// The movie's Mbit/s: HEVC takes 0.6 of it, rounded, and never less than 2.
int fileBitrate(int mbps, bool hevc);
// Bytes of `seconds` at `mbps` (already the file rate), with the 192 kbit/s sound track.
std::int64_t recordBytes(double seconds, int mbps, bool audio);
// A size in MB or GB, decimal units ("61.4 MB", "2.7 GB").
std::string sizeText(std::int64_t bytes);

} // namespace RecordingQuality

namespace RecordNames {

// "yyyy-MM-dd HH-mm-ss" in local time, whatever the user's locale.
std::string stamp(std::time_t when);
std::string movie(const std::string& stamp);          // "Korvessa <stamp>.mov"
std::string isolatedFolder(const std::string& stamp); // "Korvessa <stamp> ISO"
// The stamp itself when neither the movie, its vertical movie nor the isolated folder exists
// in `folder`, else "<stamp> 2", "<stamp> 3", ...: a new recording never lands on an earlier
// one, and its files keep belonging together by name.
std::string freeStamp(const std::filesystem::path& folder, const std::string& stamp);

} // namespace RecordNames

} // namespace korvessa
