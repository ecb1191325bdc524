#pragma once
// HEIF photos (.heic, .heif, as phones take them): no Qt image reader here takes them, so the
// media tab reads them through libheif, turned as the file says.

#include <QImage>
#include <QSize>

#include <optional>
#include <string>

namespace korvessa::HeifPicture {

// Whether the file begins as a HEIF still does (its brands, not its name).
bool is(const std::string& path);
// The primary picture's size, turned; none when libheif cannot read the file.
std::optional<QSize> size(const std::string& path);
// The primary picture, turned; null when it does not decode or holds more than `maxPixels`.
QImage read(const std::string& path, long long maxPixels);

} // namespace korvessa::HeifPicture
