#pragma once
// Web video links the playlist keeps: YouTube videos, Twitch channels, videos and clips, and
// plain http(s) addresses of movie files. Pure functions, safe from any thread.

#include <optional>
#include <set>
#include <string>

namespace korvessa {

namespace YouTubeLink {
std::optional<std::string> validID(const std::optional<std::string>& text);
std::optional<std::string> videoID(const std::string& address);
std::string watch(const std::string& id);
} // namespace YouTubeLink

namespace TwitchLink {
struct Target {
    enum class Kind { channel, video, clip };
    Kind kind = Kind::channel;
    std::string text;  // login (lower case), video number or clip slug
    bool operator==(const Target&) const = default;
    std::string watch() const;
};
const std::set<std::string>& reserved();
std::optional<std::string> login(const std::string& text);
std::optional<Target> target(const std::string& address);
} // namespace TwitchLink

namespace DirectVideo {
const std::set<std::string>& playerExtensions();   // mp4 m4v mov m3u8
const std::set<std::string>& browserExtensions();  // webm ogv ogg: only a web page plays them
std::optional<std::string> url(const std::string& text);
// The lower-cased extension of an address's path (or of a file path).
std::string extension(const std::string& address);
} // namespace DirectVideo

} // namespace korvessa
