#pragma once
// What the deck canvas hands the deck program for one slide: the slide picture's key, the
// slide's videos and animated pictures with their places, and what goes over them (find
// highlights, the presenter's pointer). The objects are shared: the program writes a video's
// newest frame and a GIF's decoded frame into them.

#include "Platform/PixelBuffer.hpp"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class MediaPlayer;

// The frames and timing of one animated GIF.
class GifSource {
public:
    // None when the file cannot be read or has no frames.
    static std::shared_ptr<GifSource> open(const std::filesystem::path& file);
    // Display time of each frame; a delay below 0.011 s counts as 0.1 s.
    static double frameDelay(double seconds);

    std::vector<double> delays;
    double total = 0;
    int cachedIndex = -1;
    QImage cachedImage;

    // Decodes frame `index` into the cache when it is not there; null when it cannot.
    const QImage& frame(int index);
    // The frame shown `elapsed` seconds after the start.
    int frameIndex(double elapsed) const;

private:
    std::filesystem::path file_;
};

struct DeckProgramScene {
    struct Video {
        QRectF frame;                         // slide points, origin top left
        std::shared_ptr<MediaPlayer> player;  // its pictures come already upright
        std::optional<PixelBuffer> last;      // the newest frame drawn
        bool covered = false;                 // an item of the slide lies over it
    };
    struct Gif {
        QRectF frame;
        std::shared_ptr<GifSource> source;
    };

    std::string key;
    QSizeF slideSize; // points
    std::vector<std::shared_ptr<Video>> videos;
    std::vector<std::shared_ptr<Gif>> gifs;
    double started = 0; // host seconds; GIF time counts from here
    std::optional<QPointF> laser;   // unit, origin top left
    std::vector<QRectF> highlights; // unit, origin top left
    std::optional<QRectF> current;
};

} // namespace korvessa
