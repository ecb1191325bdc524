#pragma once
// Layers of the on-air graphics model drawn on the CPU: rich text (spans, outline, box,
// shadow, right-to-left), the eleven widgets, and picture layers. Pictures are premultiplied
// ARGB32 of the layer's pixel size, top row first. Stateless; any thread.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsMotion.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"

namespace korvessa {
class DispatchQueue;
}

namespace korvessa::ShowGraphicRaster {

// The font of a name at a size: by name, then by family, else the semibold system font.
QFont font(const std::string& name, double size);

// The size the layer's text takes at `width` (lines wrap unless the text flows).
QSizeF measure(const ShowGraphic& layer, double width);
// The lines the layer's text is laid out in at `width` pixels, trailing spaces left out; a
// word broken for want of room ends its line with a hyphen.
std::vector<std::string> lines(const ShowGraphic& layer, double width);

// The whole text layer in `rect` (painter coordinates, y down): box, shadow, outline, fill.
// `fade` is the layer's opacity now, `ink` a further factor for the text alone.
// `reveal` types the text in (its hidden characters keep their places).
void drawRich(QPainter& painter, const ShowGraphic& layer, const QRectF& rect, double fade, double ink = 1,
              const std::optional<ShowTextReveal>& reveal = std::nullopt);

// A picture placed in a box by fit mode: fill covers, fit fits inside, stretch fills.
QRectF fitted(QSizeF picture, const QRectF& box, ShowFitMode fit);

// A ticker strip: the layer's text repeated every tile (its width plus 72 pixels) from x = 0,
// one tile wider than the bar, so a bar-wide window can scroll across it. None for no text.
std::optional<QImage> marqueeStrip(const ShowGraphic& layer, QSizeF bar, double fade, bool fillBar);

// What a widget needs besides the layer.
struct WidgetContext {
    double fade = 1;
    double ink = 1;                     // text layers: the text's own factor (its box uses fade)
    std::optional<ShowTextReveal> reveal;
    double countdownElapsed = 0;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    AppLanguage language = AppLanguage::current();
    std::string timeZone;               // empty: the local one
    QImage picture;                     // picture layers and the logo bug (decoded by the caller)
    std::string boxName;                // name tags: the scene box the layer is attached to
};

// The layer's picture at `size` pixels (at least 8 by 8); a layer that draws nothing gives a
// transparent picture of its size.
QImage widget(const ShowGraphic& layer, QSize size, const WidgetContext& context = {});

// The CPU picture of a none, solid or gradient background, at most 640 pixels on its longer
// side: the two colours at 110 degrees, swaying by 8 degrees with the intensity over time
// (still when `reduceMotion`). None for an empty size.
std::optional<QImage> ambiance(const ShowBackground& background, QSizeF canvas, double time, bool reduceMotion = false);
// The brand logo over a transparent canvas picture (at most 1920 pixels): one centred
// watermark, or a pattern of small logos turned by -18 degrees. None for style none or a
// logo of 1 pixel or less on a side.
std::optional<QImage> brandMark(const QImage& logo, ShowBrandStyle style, QSizeF canvas);
// A picture file decoded (the first frame of animated ones), keeping the last 25 decoded;
// a null picture when it cannot be read.
QImage image(const std::filesystem::path& file);

// The store's rasteriser: each request drawn by widget() into an overlay draw of its box.
// `pictureOf` decodes a layer's asset (none: picture layers stay empty).
ShowLayerRasterizer makeRasterizer(std::function<QImage(const std::string& assetID)> pictureOf = {});

// Draws layers once on its own worker ("korvessa.graphics.prepare"), the newest request per
// layer, so that their first frame on air finds the picture decoded and the fonts and date
// formats loaded. Dropping it waits for the drawing in progress.
class LayerWarmer {
public:
    LayerWarmer();
    ~LayerWarmer();
    LayerWarmer(const LayerWarmer&) = delete;
    LayerWarmer& operator=(const LayerWarmer&) = delete;
    // Main thread; `file` is the layer's picture file, when it has one.
    void warm(const ShowGraphic& layer, Size box, std::optional<std::filesystem::path> file);
    // Tests: waits until every request so far is drawn.
    void settle();

private:
    struct Request {
        ShowGraphic layer;
        Size box;
        std::optional<std::filesystem::path> file;
    };
    void drain();
    std::mutex lock_;
    std::map<std::string, Request> pending_;
    std::unique_ptr<DispatchQueue> queue_;
};

// Gives the store this renderer's layer rasteriser (pictures from the store's asset files),
// background pictures, brand marks and the ring and glow emphasis pictures. Once, where the
// store is made.
void attach(ShowGraphicsStore& store);

} // namespace korvessa::ShowGraphicRaster
