/*
 * Supplies the timing and pictures of animated GIFs: open() walks the file once for the delays,
 * frameIndex() turns elapsed time into an index, and frame() decodes that picture into a cache of
 * one.
 */
#include "Korvessa/Decks/DeckProgramScene.hpp"

#include <QImageReader>

#include <cmath>

namespace korvessa {

double GifSource::frameDelay(double seconds) { return seconds < 0.011 ? 0.1 : seconds; }

std::shared_ptr<GifSource> GifSource::open(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    if (!reader.canRead()) return nullptr;
    auto source = std::make_shared<GifSource>();
    source->file_ = file;
    // Walk the frames once for their delays; pictures are decoded when shown.
    while (reader.canRead()) {
        QImage image = reader.read();
        if (image.isNull()) break;
        const int ms = reader.nextImageDelay();
        source->delays.push_back(frameDelay(ms / 1000.0));
        if (source->delays.size() == 1) {
            source->cachedIndex = 0;
            source->cachedImage = image;
        }
    }
    if (source->delays.empty()) return nullptr;
    for (double d : source->delays) source->total += d;
    return source;
}

int GifSource::frameIndex(double elapsed) const {
    if (delays.size() < 2 || total <= 0) return 0;
    // The animation loops: with delays of 0.1, 0.2 and 0.1, 0.65 s wraps to 0.25, passes frame 0
    // with 0.15 left and lands in frame 1.
    double t = std::fmod(std::max(elapsed, 0.0), total);
    for (std::size_t i = 0; i < delays.size(); ++i) {
        if (t < delays[i]) return static_cast<int>(i);
        t -= delays[i];
    }
    return static_cast<int>(delays.size()) - 1;
}

const QImage& GifSource::frame(int index) {
    if (index == cachedIndex) return cachedImage;
    // Set before decoding, so a frame that fails stays null without another read. The returned
    // reference changes with the next different index.
    cachedIndex = index;
    cachedImage = QImage();
    QImageReader reader(QString::fromStdString(file_.string()));
    for (int i = 0; reader.canRead(); ++i) {
        QImage image = reader.read();
        if (image.isNull()) break;
        if (i == index) {
            cachedImage = image;
            break;
        }
    }
    return cachedImage;
}

} // namespace korvessa
