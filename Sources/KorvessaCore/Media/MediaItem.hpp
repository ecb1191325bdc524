#pragma once
// The media playlist's values: what an item is, its stored line, the one shared playlist, and
// the small stores beside it (resume points shared with the decks, rotations). Main thread,
// except `MediaItem::fromFile`, which the engine also calls while it opens files.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class UserDefaults;

enum class MediaKind { picture, video, dicom, youtube, twitch };
// The text key naming a kind to the user ("media.kind.video").
const char* mediaKindTextKey(MediaKind kind);

enum class MediaLoop : int { off = 0, one = 1, all = 2 };
std::optional<MediaLoop> mediaLoopFromRawValue(int raw);

struct MediaItem {
    std::string url;  // an absolute file path, or a web address
    MediaKind kind = MediaKind::picture;
    std::optional<std::string> name;
    std::optional<std::string> seriesUID;

    bool operator==(const MediaItem&) const = default;
    bool isFile() const { return !url.empty() && url[0] == '/'; }
    std::string title() const;
    // Path (of a web address: its path only), "#", series UID.
    std::string key() const;
    // The stored playlist line; none for an item that cannot be written.
    std::string line() const;
    // Reads a stored line back; none when it no longer names something usable.
    static std::optional<MediaItem> restored(const std::string& line);
    // A picture or video item for an existing local file, by its type.
    static std::optional<MediaItem> fromFile(const std::string& path);
    // The web video set the engine leaves alone.
    bool isBrowserOnly() const;
};

// The one playlist of the studio, shared by every media tab, stored under "korvessa.media.list".
class MediaPlaylist {
public:
    static MediaPlaylist& shared();
    explicit MediaPlaylist(UserDefaults& defaults);
    void loadIfNeeded();
    void save();
    std::vector<MediaItem> items;

private:
    UserDefaults& defaults_;
    bool loaded_ = false;
};

// Resume values shared with the presentation decks ("deck:" + path keys): seconds of a video,
// frame of a DICOM series, slide of a deck; at most 300.
namespace ResumePoints {
void set(std::optional<double> value, const std::string& key, UserDefaults& defaults);
void set(std::optional<double> value, const std::string& key);
std::optional<double> value(const std::string& key, UserDefaults& defaults);
std::optional<double> value(const std::string& key);
constexpr std::size_t kLimit = 300;
} // namespace ResumePoints

// Item key to clockwise degrees (1...359) under "korvessa.media.rotation".
std::map<std::string, int> mediaRotationStore(UserDefaults& defaults);
void storeMediaRotation(const std::string& key, int degrees, UserDefaults& defaults);

} // namespace korvessa
