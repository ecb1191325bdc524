#pragma once
// The overlays the program render draws besides pieces and graphics: the presenter's lens and
// pointer in every piece that shows their source, the shadow and border pictures of framed
// cells and containers, the away card's cross-fade and the dimmer. Runs on the render queue;
// every picture is drawn once and reused while its key stays the same.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"

namespace korvessa {

// One on-air piece that shows the lens's source: the region of the source it shows, its pixel
// box, its opacity, and how to draw that source again with another crop into another box.
struct LensSpot {
    Rect look;
    Rect box;
    double alpha = 1;
    std::function<void(const Rect& look, const Rect& box)> redraw;
};

struct PointerSpot {
    Rect look;
    Rect box;
    double alpha = 1;
};

class ProgramOverlays {
public:
    using Chrome = ShowGraphicRaster::Chrome;
    static constexpr double fadeSeconds = 0.35;

    explicit ProgramOverlays(GPUCanvas& canvas) : gpu_(canvas) {}

    void drawLens(const ProgramLens& lens, const std::vector<LensSpot>& spots, const ShowJob& job, const Rect& content,
                  const Rect& sourceCrop);
    void drawPointer(const ProgramPointer& pointer, const std::vector<PointerSpot>& spots, const ShowJob& job,
                     const Rect& content, const Rect& sourceCrop);
    // The chrome of a piece drawn in `box` from `picture`, of which it shows `look` (the piece's
    // crop when none): a fitted piece's chrome hugs the picture as drawn, not its box.
    Chrome cellChrome(const LayoutPiece& piece, const Rect& box, const PixelBuffer& picture, int height,
                      std::optional<Rect> look = std::nullopt);
    // The chrome of the container a piece belongs to.
    Chrome containerChrome(const LayoutPiece& piece, const Rect& content, int height);
    // One step of the away card's fade: the card to draw (the last one while it fades out) and
    // its level; the scene is drawn at 1 - level.
    std::pair<QImage, double> awayFade(const QImage& card, double now);
    // Whether the away card is still fading towards `card` (in, or out when it is null).
    bool isFading(const QImage& card) const { return card.isNull() ? awayLevel_ > 0 : awayLevel_ < 1; }
    QImage dimmer();
    // One of a chrome's pictures over its area, leaving out its clear middle.
    void drawChrome(const QImage& picture, const Chrome& chrome, int width, int height);

    std::size_t cellChromeCount() const { return cellChromes_.size(); }
    std::size_t containerChromeCount() const { return containerChromes_.size(); }

private:
    Chrome cached(std::map<std::string, Chrome>& cache, const std::string& key, const Rect& origin,
                  const std::function<Chrome()>& make);

    GPUCanvas& gpu_;
    std::map<std::string, Chrome> cellChromes_;
    std::map<std::string, Chrome> containerChromes_;
    double awayLevel_ = 0;
    QImage awayCard_;
    double awayAt_ = 0;
    struct Tile {
        std::string key;
        QImage image;
        double half = 0;
    };
    std::optional<Tile> pointerTile_;
    QImage dimPixel_;
    std::optional<std::pair<std::string, Chrome>> lensChrome_;
};

} // namespace korvessa
