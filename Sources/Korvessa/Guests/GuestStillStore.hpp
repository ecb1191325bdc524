#pragma once
// The still picture the operator chose to show while a guest's video is paused, per guest key
// (the guest's tag, or its name when the tag is empty): held in memory and written as a JPEG
// (quality 88) under "<data folder>/GuestStills", so a guest who comes back, also after a
// restart, finds it again. Any thread; the lock covers only the map, never file work. Nothing
// here reports an error: a still that cannot be written, read or removed ends the call quietly.

#include "Platform/PixelBuffer.hpp"

#include <QImage>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace korvessa {

class GuestStillStore {
public:
    static GuestStillStore& shared();
    // Stills in `directory`; an empty path keeps them in memory only.
    explicit GuestStillStore(std::filesystem::path directory);

    void save(const QImage& picture, const std::string& key);
    std::optional<QImage> image(const std::string& key);
    void remove(const std::string& key);

    // The key's file: its UTF-8 bytes as lower-case hex, then ".jpg" ("Ana" is 416e61.jpg).
    std::optional<std::filesystem::path> file(const std::string& key) const;

private:
    std::mutex lock_;
    std::map<std::string, QImage> cache_;
    std::filesystem::path directory_;
};

// Pictures for the compositor, and the decoding of still files.
namespace GuestStillImage {
// A BGRA picture no longer than `maxEdge` on its long side (never enlarged), its sides made
// even; none for pictures under 2 pixels on a side.
struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
std::optional<Size> fittedSize(int width, int height, int maxEdge);
PixelBuffer buffer(const QImage& picture, int maxEdge);
// The first picture of the bytes: anything Qt reads, and HEIC/HEIF through libheif, turned as
// the file says.
std::optional<QImage> decode(const std::string& bytes);
// The same for a file the host picked; none when it cannot be read.
std::optional<QImage> read(const std::filesystem::path& file);
} // namespace GuestStillImage

} // namespace korvessa
