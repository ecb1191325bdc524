#pragma once
// The on-air picture of the slide a deck canvas shows: the slide at 1920 pixels on its long edge,
// the current frames of its videos and GIFs, the find highlights and the pointer, composed with
// QPainter into pooled BGRA PixelBuffers, and only when something visible changed. The slide feed
// of a document session hands it to the program. Main thread.

#include "Korvessa/Decks/DeckProgramScene.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Compositor/PointerLook.hpp"
#include "Platform/PixelBuffer.hpp"

#include <QImage>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class DeckCanvas;
class LatestPicture;

class DeckProgram {
public:
    DeckProgram();
    ~DeckProgram();

    QPointer<DeckCanvas> canvas;
    // Where the pointer's look comes from; the one chosen in the settings unless another
    // source is handed in (borrowed, it outlives the program).
    struct Looks {
        virtual ~Looks() = default;
        virtual PointerLook pointerLook() const = 0;
    };
    void setLooks(const Looks* looks) { looks_ = looks; }
    // The look the pointer is drawn with.
    PointerLook currentLook() const;

    // Brings `latest` up to date; `now` in host seconds.
    void refresh(double now);
    void reset();
    const std::optional<PixelBuffer>& latest() const { return latest_; }
    // The clips' newest pictures where they go over `latest` (none when they are drawn in it).
    const std::vector<SourceInset>& insets() const { return insets_; }
    // Off: the clips are always drawn into the picture here.
    bool handsClipsOver = true;
    int renders() const { return renders_; }
    // Of those, the ones drawn only where the videos are.
    int partialRenders() const { return partialRenders_; }
    // New clip pictures handed over as they are, with nothing drawn.
    int clipPictures() const { return clipPictures_; }

private:
    const Looks* looks_ = nullptr;  // before the drawn look, which starts from it
    std::optional<PixelBuffer> nextBuffer(int width, int height);
    const QImage* highlightOverlay(const DeckProgramScene& scene, int width, int height);
    void drawPointer(QPainter& painter, QPointF unit, int width, int height);

    std::unique_ptr<PixelBufferPool> pool_;
    std::optional<PixelBuffer> latest_;
    double lastRefresh_ = -1e9;
    std::string baseKey_;
    QImage baseImage_;
    std::string overlayKey_;
    std::optional<QImage> overlayImage_;
    std::vector<int> drawnGifFrames_;
    std::optional<QPointF> drawnLaser_;
    PointerLook drawnLook_;
    std::vector<QRectF> drawnHighlights_;
    std::optional<QRectF> drawnCurrent_;
    std::string pointerTileKey_;
    std::optional<PointerLook::Tile> pointerTile_;
    int renders_ = 0;
    int partialRenders_ = 0;
    int clipPictures_ = 0;
    std::vector<SourceInset> insets_;
    bool drawnDirect_ = false;
    // Where the videos were drawn, and a count that moves whenever anything else on the picture
    // changes; each pooled buffer remembers the count it was last drawn whole or in part at.
    std::vector<QRect> drawnAreas_;
    std::uint64_t stillGeneration_ = 0;
    std::map<const std::uint8_t*, std::uint64_t> bufferGenerations_;
};

class OfficeWebFeed;

// The document session's one live picture: the deck program's while a deck is shown, the
// off-screen viewer page's while a page document is shown, nothing otherwise. `tick` runs on
// the main thread and publishes each new deck picture to a source the compositor reads from any
// thread; the page publishes its own pictures there.
class SlideFeed {
public:
    enum class Mode { off, deck, web };
    SlideFeed();
    ~SlideFeed();

    DeckProgram program;
    OfficeWebFeed& web() { return *web_; }
    Mode mode() const { return mode_; }
    void showDeck(DeckCanvas* canvas);
    // The viewer page at `address`: 1920 x 1080 for a workbook ("xlsx"), else 1440 x 1080.
    void showWeb(const std::string& address, const std::string& kind);
    void stop();

    // The picture for the program now: the whole buffer, crop (0, 0, 1, 1), without the clips
    // handed over apart.
    std::optional<PixelBuffer> frame(double now);
    // The same with the clips over it.
    std::optional<SourceFrame> picture(double now);
    // Refreshes and publishes to `source`.
    void tick(double now);
    const std::shared_ptr<LatestPicture>& source() const { return source_; }

private:
    Mode mode_ = Mode::off;
    std::shared_ptr<LatestPicture> source_;
    std::unique_ptr<OfficeWebFeed> web_;
    std::uint64_t published_ = 0;
};

} // namespace korvessa
