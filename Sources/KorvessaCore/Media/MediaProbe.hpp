#pragma once
// Quick looks into a movie file for the album: its length and recording date, and one picture
// of it (turned as it is shown) for a thumbnail. Blocking; call them off the main thread.

#include <QImage>

#include <optional>
#include <string>

namespace korvessa {

struct MovieFacts {
    double duration = 0;      // seconds; 0 when unknown or not finite
    double creationTime = 0;  // seconds since 1970 from the file's metadata; 0 when none
    int width = 0;            // shown size (turned by the display matrix)
    int height = 0;
};

std::optional<MovieFacts> probeMovie(const std::string& path);
// False when the movie has a picture track this build decodes and none of its first packets
// gives a picture: a file whose container reads but whose pictures are gone (cut short,
// zeroed) would show nothing. True for a file without a picture track (its sound is all it
// has); false when the container does not open, none when it cannot tell (the decoder does not
// open here).
std::optional<bool> pictureDecodes(const std::string& path);
// The picture shown at about `seconds` (the key frame before it is good enough), at most
// `largestSide` pixels on its longer side; none when the file has no readable picture. With
// `keepAlpha` a movie with alpha keeps it (premultiplied); else the picture is opaque.
std::optional<QImage> grabMovieFrame(const std::string& path, double seconds, int largestSide, bool keepAlpha = false);

} // namespace korvessa
