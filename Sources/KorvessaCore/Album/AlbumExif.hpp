#pragma once
// The picture facts the album reads through exiv2: the capture date text and the stored size.

#include <optional>
#include <string>

namespace korvessa {

struct PictureExif {
    std::optional<std::string> date;  // DateTimeOriginal, else DateTimeDigitized, else DateTime
    int width = 0;                    // as stored, before any orientation
    int height = 0;
};

// None when exiv2 cannot read the file.
std::optional<PictureExif> readPictureExif(const std::string& path);

} // namespace korvessa
