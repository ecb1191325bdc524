/*
 * Describes media items, writes each as one line of text and reads it back, and keeps the
 * playlist, resume points and picture rotations in user defaults. MediaItem::line and
 * MediaItem::restored are two halves of one format, a prefix and tab-separated fields, and must
 * change together. The playlist loads its lines once and afterwards saves the whole list from
 * memory. Resume points and rotations have no copy in memory: each change reads the stored
 * dictionary, edits it and writes it back.
 */
#include "KorvessaCore/Media/MediaItem.hpp"

#include "KorvessaCore/Media/MediaLinks.hpp"
#include "Platform/UserDefaults.hpp"

#include <QMimeDatabase>
#include <QUrl>

#include <filesystem>

namespace korvessa {

const char* mediaKindTextKey(MediaKind kind) {
    switch (kind) {
    case MediaKind::picture: return "media.kind.image";
    case MediaKind::video: return "media.kind.video";
    case MediaKind::dicom: return "media.kind.dicom";
    case MediaKind::youtube: return "media.kind.youtube";
    case MediaKind::twitch: return "media.kind.twitch";
    }
    return "media.kind.image";
}

namespace {

std::optional<std::string> nonEmpty(const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); }

std::string lastComponentWithoutExtension(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    // A dot in first place is part of the name, so ".clip" stays whole, while "a.tar.gz" loses
    // only ".gz".
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// Splits at the first `count` tabs; later tabs stay in the last field.
std::vector<std::string> fields(const std::string& rest, int count) {
    // Holds at least one element on return, even for empty text, so callers may use the first
    // field unchecked but must test the size for later ones.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (int i = 0; i < count; ++i) {
        const auto tab = rest.find('\t', start);
        if (tab == std::string::npos) break;
        out.push_back(rest.substr(start, tab - start));
        start = tab + 1;
    }
    out.push_back(rest.substr(start));
    return out;
}

} // namespace

// The range is checked before the cast, so a stored 3 or -1 gives none instead of an invalid enum
// value.
std::optional<MediaLoop> mediaLoopFromRawValue(int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<MediaLoop>(raw);
}

std::string MediaItem::title() const {
    if (name && !name->empty()) return *name;
    switch (kind) {
    case MediaKind::youtube: return YouTubeLink::videoID(url).value_or("YouTube");
    case MediaKind::twitch: {
        const auto t = TwitchLink::target(url);
        return t ? t->text : "Twitch";
    }
    default: break;
    }
    // For a web address only the path is used, so a query does not end up in the title:
    // "clip.mp4?t=5" gives "clip".
    return lastComponentWithoutExtension(isFile() ? url : QUrl(QString::fromStdString(url)).path().toStdString());
}

std::string MediaItem::key() const {
    const std::string path = isFile() ? url : QUrl(QString::fromStdString(url)).path(QUrl::FullyDecoded).toStdString();
    // The series UID separates several series that share one path. The "#" is written even without
    // a UID.
    return path + "#" + seriesUID.value_or("");
}

bool MediaItem::isBrowserOnly() const {
    return kind == MediaKind::video && DirectVideo::browserExtensions().count(DirectVideo::extension(url)) > 0;
}

// Pictures and local videos are bare paths, so their `name` is not stored and their kind is worked
// out again on reading. The name comes last elsewhere because fields() leaves extra tabs in the
// last field, so a name containing a tab survives.
std::string MediaItem::line() const {
    switch (kind) {
    case MediaKind::picture: return url;
    case MediaKind::video: return isFile() ? url : "vid:" + url + "\t" + name.value_or("");
    // An absent UID still leaves its tab, which keeps the name in third place.
    case MediaKind::dicom: return "dcm:" + url + "\t" + seriesUID.value_or("") + "\t" + name.value_or("");
    case MediaKind::youtube:
        if (const auto id = YouTubeLink::videoID(url)) return "yt:" + *id + "\t" + name.value_or("");
        return QUrl(QString::fromStdString(url)).path().toStdString();
    case MediaKind::twitch: return "tw:" + url + "\t" + name.value_or("");
    }
    return url;
}

std::optional<MediaItem> MediaItem::restored(const std::string& line) {
    const auto starts = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    if (starts("yt:")) {
        const auto f = fields(line.substr(3), 1);
        // The line holds only the video ID. The address is rebuilt from it and must yield an ID
        // again, so a damaged line is dropped.
        const std::string address = YouTubeLink::watch(f[0]);
        if (!YouTubeLink::videoID(address)) return std::nullopt;
        return MediaItem {address, MediaKind::youtube, f.size() > 1 ? nonEmpty(f[1]) : std::nullopt, std::nullopt};
    }
    if (starts("tw:")) {
        const auto f = fields(line.substr(3), 1);
        const auto target = TwitchLink::target(f[0]);
        if (!target) return std::nullopt;
        return MediaItem {target->watch(), MediaKind::twitch, f.size() > 1 ? nonEmpty(f[1]) : std::nullopt, std::nullopt};
    }
    if (starts("dcm:")) {
        const auto f = fields(line.substr(4), 2);
        std::error_code ec;
        // Unlike fromFile, this asks only for existence, so a folder is accepted too. With the
        // error code a failed lookup counts as not found instead of throwing.
        if (f[0].empty() || f[0][0] != '/' || !std::filesystem::exists(f[0], ec)) return std::nullopt;
        // The line stores the UID before the name, but the item takes the name first, hence index
        // 2 before index 1.
        return MediaItem {f[0], MediaKind::dicom, f.size() > 2 ? nonEmpty(f[2]) : std::nullopt, f.size() > 1 ? nonEmpty(f[1]) : std::nullopt};
    }
    if (starts("vid:")) {
        const auto f = fields(line.substr(4), 1);
        const auto address = DirectVideo::url(f[0]);
        if (!address) return std::nullopt;
        return MediaItem {*address, MediaKind::video, f.size() > 1 ? nonEmpty(f[1]) : std::nullopt, std::nullopt};
    }
    return fromFile(line);
}

std::optional<MediaItem> MediaItem::fromFile(const std::string& path) {
    std::error_code ec;
    if (path.empty() || path[0] != '/' || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    static const QMimeDatabase types;
    // Goes by the file name alone and does not read the contents. An unknown extension gives the
    // default type, which is refused below.
    const QMimeType type = types.mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    const QString name = type.name();
    if (name.startsWith("image/")) return MediaItem {path, MediaKind::picture, std::nullopt, std::nullopt};
    // HLS playlists have types outside "video/", so they are named one by one.
    if (name.startsWith("video/") || name == "application/vnd.apple.mpegurl" || name == "application/x-mpegurl")
        return MediaItem {path, MediaKind::video, std::nullopt, std::nullopt};
    return std::nullopt;
}

MediaPlaylist& MediaPlaylist::shared() {
    static MediaPlaylist playlist(UserDefaults::standard());
    return playlist;
}

MediaPlaylist::MediaPlaylist(UserDefaults& defaults) : defaults_(defaults) {}

void MediaPlaylist::loadIfNeeded() {
    if (loaded_) return;
    // Set before reading, so later calls return at once and cannot overwrite changes made to
    // `items` since.
    loaded_ = true;
    std::vector<MediaItem> read;
    if (const auto stored = defaults_.object("korvessa.media.list"); stored && stored->is_array())
        for (const auto& line : *stored)
            if (line.is_string())
                if (auto item = MediaItem::restored(line.get<std::string>())) read.push_back(std::move(*item));
    items = std::move(read);
    // Writing back at once removes lines that could not be restored, for example those of files
    // that no longer exist.
    save();
}

void MediaPlaylist::save() {
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& item : items) lines.push_back(item.line());
    defaults_.set("korvessa.media.list", lines);
}

namespace {

nlohmann::json resumeDictionary(UserDefaults& defaults) {
    const auto stored = defaults.object("korvessa.resume.points");
    if (!stored || !stored->is_object()) return nlohmann::json::object();
    // This check lets the callers read any entry as a double without a type error.
    for (const auto& [k, v] : stored->items())
        if (!v.is_number()) return nlohmann::json::object();  // the whole dictionary or nothing
    return *stored;
}

} // namespace

// No value means remove the point. A call that would change nothing returns before writing to the
// defaults.
void ResumePoints::set(std::optional<double> value, const std::string& key, UserDefaults& defaults) {
    nlohmann::json points = resumeDictionary(defaults);
    const bool present = points.contains(key);
    if (!value && !present) return;
    if (value && present && points[key].get<double>() == *value) return;
    if (value)
        points[key] = *value;
    else
        points.erase(key);
    // The JSON object iterates in key order, so surplus entries go by key, not by age, and the
    // entry just set is spared. Keys are collected first because erasing inside the loop would
    // invalidate its iterator.
    if (points.size() > kLimit) {
        std::size_t excess = points.size() - kLimit;
        std::vector<std::string> drop;
        for (const auto& [k, v] : points.items()) {
            if (excess == 0) break;
            if (k == key) continue;
            drop.push_back(k);
            --excess;
        }
        for (const auto& k : drop) points.erase(k);
    }
    defaults.set("korvessa.resume.points", points);
}

void ResumePoints::set(std::optional<double> value, const std::string& key) { set(value, key, UserDefaults::standard()); }

std::optional<double> ResumePoints::value(const std::string& key, UserDefaults& defaults) {
    const nlohmann::json points = resumeDictionary(defaults);
    if (!points.contains(key)) return std::nullopt;
    return points[key].get<double>();
}

std::optional<double> ResumePoints::value(const std::string& key) { return value(key, UserDefaults::standard()); }

// An entry that is not a number is skipped by itself, whereas one such entry makes
// resumeDictionary discard everything.
std::map<std::string, int> mediaRotationStore(UserDefaults& defaults) {
    std::map<std::string, int> out;
    const auto stored = defaults.object("korvessa.media.rotation");
    if (!stored || !stored->is_object()) return out;
    for (const auto& [k, v] : stored->items())
        if (v.is_number()) out[k] = static_cast<int>(v.get<double>());
    return out;
}

void storeMediaRotation(const std::string& key, int degrees, UserDefaults& defaults) {
    auto store = mediaRotationStore(defaults);
    // No entry stands for no rotation, so 0 is erased rather than stored and the dictionary holds
    // only turned items.
    if (degrees == 0)
        store.erase(key);
    else
        store[key] = degrees;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : store) out[k] = v;
    defaults.set("korvessa.media.rotation", out);
}

} // namespace korvessa
