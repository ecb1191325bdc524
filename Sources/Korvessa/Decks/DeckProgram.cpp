/*
 * Composes the slide a deck canvas shows into pooled pixel buffers and passes the result on to a
 * feed. DeckProgram::refresh() pulls the base picture and the scene from the canvas, compares them
 * with what was drawn last, and then returns early, hands new clip frames over as insets, redraws
 * only the video areas of a buffer, or draws the whole picture. SlideFeed switches between that
 * picture and a web page's, and both reach readers through one shared source. Its frame() and
 * tick() both run refresh() in deck mode, so they share the record of what was drawn.
 */
#include "Korvessa/Decks/DeckProgram.hpp"

#include "Korvessa/Decks/DeckCanvas.hpp"
#include "Korvessa/Decks/OfficeWebFeed.hpp"
#include "Korvessa/Web/PointerLooks.hpp"
#include "KorvessaCore/Compositor/FrameDiagnostics.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegion>

#include <cmath>
#include <functional>

namespace korvessa {

namespace {

// The image borrows the buffer's memory, so painting on it writes straight into the buffer, which
// must outlive it. The row stride is passed because rows may be longer than the width needs.
QImage wrap(PixelBuffer& buffer) {
    auto plane = buffer.plane(0);
    return QImage(plane.data(), buffer.width(), buffer.height(), static_cast<qsizetype>(buffer.bytesPerRow(0)),
                  QImage::Format_ARGB32_Premultiplied);
}

QImage view(const PixelBuffer& buffer) {
    auto plane = buffer.plane(0);
    return QImage(plane.data(), buffer.width(), buffer.height(), static_cast<qsizetype>(buffer.bytesPerRow(0)),
                  QImage::Format_ARGB32_Premultiplied);
}

QRectF toPixels(const QRectF& unit, int w, int h) { return QRectF(unit.x() * w, unit.y() * h, unit.width() * w, unit.height() * h); }

} // namespace

// looks_ is still null here, so the starting look is the one from PointerLooks. A source set later
// shows up in refresh() as a changed look and causes a redraw.
DeckProgram::DeckProgram() : drawnLook_(currentLook()) {}
DeckProgram::~DeckProgram() = default;

PointerLook DeckProgram::currentLook() const { return looks_ ? looks_->pointerLook() : PointerLooks::current(); }

// Emptying latest_ lifts the time limit in refresh() and forces a full redraw there. The pool and
// the render counters survive, so the counters keep growing across decks.
void DeckProgram::reset() {
    latest_.reset();
    insets_.clear();
    baseKey_.clear();
    baseImage_ = QImage();
    overlayKey_.clear();
    overlayImage_.reset();
}

std::optional<PixelBuffer> DeckProgram::nextBuffer(int width, int height) {
    if (!pool_ || pool_->width() != width || pool_->height() != height) {
        pool_ = std::make_unique<PixelBufferPool>(width, height, PixelFormat::bgra);
        // The generations are keyed by memory address. A new pool may get an address the old one
        // used, and a stale entry would make an undrawn buffer pass for a finished picture.
        bufferGenerations_.clear();
    }
    if (!pool_->valid()) return std::nullopt;
    PixelBuffer buffer = pool_->get();
    if (!buffer) return std::nullopt;
    return buffer;
}

// Returns a pointer into overlayImage_, good until the next call or a reset, or nullptr when there
// is nothing to mark. The layer is redrawn only when its key changes, so video frames reuse it.
const QImage* DeckProgram::highlightOverlay(const DeckProgramScene& scene, int w, int h) {
    if (scene.highlights.empty() && !scene.current) {
        overlayKey_.clear();
        overlayImage_.reset();
        return nullptr;
    }
    std::size_t hash = 0;
    for (const auto& r : scene.highlights)
        for (double v : {r.x(), r.y(), r.width(), r.height()}) hash = hash * 1000003u ^ std::hash<double>()(v);
    std::string current = "none";
    if (scene.current)
        current = std::to_string(scene.current->x()) + "," + std::to_string(scene.current->y()) + "," +
                  std::to_string(scene.current->width()) + "," + std::to_string(scene.current->height());
    const std::string key = scene.key + "|" + std::to_string(hash) + "|" + current + "|" + std::to_string(w);
    if (key == overlayKey_) return overlayImage_ ? &*overlayImage_ : nullptr;
    // Stored before the image is made: if the allocation fails, later calls with the same key
    // return nullptr at once and do not try again.
    overlayKey_ = key;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        overlayImage_.reset();
        return nullptr;
    }
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Corners and strokes grow with the picture: at 1920 pixels u is about 2.74, so the current
    // match gets a stroke of about 8.2 pixels.
    const double u = w / 700.0;
    auto draw = [&](const QRectF& unit, bool selected) {
        QPainterPath path;
        path.addRoundedRect(toPixels(unit, w, h).adjusted(-3, -2, 3, 2), 4 * u, 4 * u);
        QColor base = selected ? QColor(255, 149, 0) : QColor(255, 204, 0);
        QColor fill = base, stroke = base;
        fill.setAlphaF(selected ? 0.36f : 0.32f);
        stroke.setAlphaF(selected ? 1.0f : 0.9f);
        p.fillPath(path, fill);
        p.strokePath(path, QPen(stroke, (selected ? 3.0 : 1.5) * u));
    };
    // The current match is left out of this pass and drawn last, so its orange does not blend with
    // a yellow box beneath it and it lies over its neighbours.
    for (const auto& r : scene.highlights)
        if (!scene.current || r != *scene.current) draw(r, false);
    if (scene.current) draw(*scene.current, true);
    p.end();
    overlayImage_ = image;
    return &*overlayImage_;
}

// Draws with drawnLook_, which refresh() has already brought up to date. Looks other than the
// spotlight come from a cached tile, rendered again when the shape, colour, size or scale in the
// key changes.
void DeckProgram::drawPointer(QPainter& p, QPointF unit, int w, int h) {
    const double u = w / 720.0;
    const PointerLook look = drawnLook_;
    const QPointF center(unit.x() * w, unit.y() * h);
    if (look.custom || look.shape != PointerShape::spotlight) {
        const std::string key = (look.custom ? *look.custom : std::to_string(int(look.shape))) + "|" + std::to_string(int(look.color)) +
                                "|" + std::to_string(look.size) + "|" + std::to_string(int(100 * u));
        if (key != pointerTileKey_) {
            pointerTileKey_ = key;
            pointerTile_ = look.render(std::ceil(u * look.reach()) + 2, u);
        }
        if (pointerTile_) p.drawImage(QPointF(center.x() - pointerTile_->half, center.y() - pointerTile_->half), pointerTile_->image);
        return;
    }
    // The spotlight dims all but a circle. At 1920 pixels and a size scale of 1 the radius is 240:
    // clear out to about 187 pixels, then darkening to alpha 158 at the rim, which the pad spread
    // carries on to the picture's edges.
    const double radius = u * 90 * look.sizeScale();
    QRadialGradient gradient(center, radius);
    gradient.setColorAt(0, QColor(0, 0, 0, 0));
    gradient.setColorAt(0.78, QColor(0, 0, 0, 0));
    gradient.setColorAt(1, QColor(0, 0, 0, static_cast<int>(std::lround(0.62 * 255))));
    gradient.setSpread(QGradient::PadSpread);
    p.fillRect(QRectF(0, 0, w, h), gradient);
}

// Works in a fixed order: fetch base and scene, note every change in `still` and `dirty`, place
// the videos, choose between handing clips over and drawing them, then paint if needed. `still`
// means something other than a video frame changed; `dirty` means anything did.
void DeckProgram::refresh(double now) {
    // Calls closer than 8 ms share one result: after a refresh at 10.000, one at 10.005 returns at
    // once. With no picture yet the limit does not apply.
    if (latest_ && now - lastRefresh_ < 0.008) return;
    lastRefresh_ = now;
    std::optional<DeckCanvas::ProgramBase> base;
    std::shared_ptr<DeckProgramScene> scene;
    if (canvas) base = canvas->programBase(1920);
    if (base) scene = canvas->programScene(now);
    if (!base || !scene) {
        // Without a base or a scene the old picture must not linger; SlideFeed::tick() sees the
        // empty latest_ and clears its source.
        latest_.reset();
        insets_.clear();
        return;
    }
    const int W = base->image.width(), H = base->image.height();
    if (W < 2 || H < 2) return;
    // What is not a video frame: when only video frames are new, a buffer that last showed the
    // same is redrawn where the videos are and nowhere else.
    bool still = !latest_ || base->key != baseKey_;
    bool dirty = still;
    if (base->key != baseKey_) {
        baseKey_ = base->key;
        // Converted once per key to the format of the target image, so that each render copies
        // pixels instead of converting them.
        baseImage_ = base->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        drawnGifFrames_.clear();
        overlayKey_.clear();
        overlayImage_.reset();
    }
    for (auto& video : scene->videos) {
        auto frame = video->player ? video->player->currentFrame() : std::nullopt;
        // A player with no frame right now leaves `last` as it was, so the clip keeps showing its
        // previous picture.
        if (!frame) continue;
        // Every copy of a picture is a new frame reference: the pixels tell pictures apart.
        const bool fresh = !video->last || video->last->plane(0).data() != frame->plane(0).data() ||
                           video->last->presentationTime().value != frame->presentationTime().value;
        if (fresh) {
            video->last = frame;
            dirty = true;
        }
    }
    std::vector<int> gifFrames;
    for (const auto& gif : scene->gifs) gifFrames.push_back(gif->source->frameIndex(now - scene->started));
    if (gifFrames != drawnGifFrames_) {
        drawnGifFrames_ = gifFrames;
        still = true;
    }
    const PointerLook look = currentLook();
    if (scene->laser != drawnLaser_ || !(look == drawnLook_)) {
        drawnLaser_ = scene->laser;
        drawnLook_ = look;
        still = true;
    }
    if (scene->highlights != drawnHighlights_ || scene->current != drawnCurrent_) {
        drawnHighlights_ = scene->highlights;
        drawnCurrent_ = scene->current;
        still = true;
    }
    // Pixels per slide point: a slide 960 points wide on a 1920 pixel picture gives 2, so x = 100
    // lands at 200. The lower bound of 1 avoids a division by zero for an empty slide size.
    const double s = W / std::max(scene->slideSize.width(), 1.0);
    auto slideRect = [&](const QRectF& r) { return QRectF(r.x() * s, r.y() * s, r.width() * s, r.height() * s); };
    struct Placed {
        PixelBuffer frame;
        QRectF rect;
    };
    std::vector<Placed> videos;
    std::vector<QRect> areas;
    bool covered = false;
    for (const auto& video : scene->videos) {
        // Zero sizes would divide by zero in the fit below, and a video without any frame leaves
        // the base picture visible in its place.
        if (!video->last || video->last->width() == 0 || video->last->height() == 0) continue;
        const PixelFormat format = video->last->format();
        if (format != PixelFormat::bgra && format != PixelFormat::nv12Video && format != PixelFormat::nv12Full) continue;
        const QSizeF pixels(video->last->width(), video->last->height());
        const QRectF target = slideRect(video->frame);
        // Fits the frame inside its target and keeps its shape: 1280 x 720 in 800 x 800 gives k =
        // 0.625, so 800 x 450, centred with 175 pixels free above and below.
        const double k = std::min(target.width() / pixels.width(), target.height() / pixels.height());
        const QSizeF size(pixels.width() * k, pixels.height() * k);
        QRectF placed(target.center().x() - size.width() / 2, target.center().y() - size.height() / 2, size.width(), size.height());
        // A frame of the size it is shown at is copied, not resampled: a smooth scale by about
        // 1 makes a whole new picture each frame for the same pixels.
        if (std::abs(size.width() - pixels.width()) < 1 && std::abs(size.height() - pixels.height()) < 1)
            placed = QRectF(QPointF(std::round(placed.x()), std::round(placed.y())), pixels);
        // A pixel of margin for the smooth edge.
        areas.push_back(placed.toAlignedRect().adjusted(-1, -1, 1, 1) & QRect(0, 0, W, H));
        videos.push_back({*video->last, placed});
        covered = covered || video->covered;
    }
    // The clips go to the program as they are, over a still of the rest drawn once, unless
    // something is drawn above one of them: an item of the slide, a GIF, a find highlight or
    // the pointer. Then the whole picture is composed here, as it always was.
    auto overClip = [&](const QRectF& r) {
        for (const QRect& area : areas)
            if (r.intersects(area)) return true;
        return false;
    };
    // One mode holds for all clips of the picture. The pointer rules out handing over wherever it
    // is, because the spotlight look covers the whole slide; GIFs and highlights count only where
    // they touch a clip.
    bool direct = handsClipsOver && !areas.empty() && !covered && !scene->laser;
    for (const auto& gif : scene->gifs) direct = direct && !overClip(slideRect(gif->frame));
    // The 8 pixel margin covers what highlightOverlay() draws outside the box: at 1920 pixels, 3
    // of padding plus half of the 8.2 pixel stroke, about 7.1.
    for (const auto& h : scene->highlights) direct = direct && !overClip(toPixels(h, W, H).adjusted(-8, -8, 8, 8));
    if (scene->current) direct = direct && !overClip(toPixels(*scene->current, W, H).adjusted(-8, -8, 8, 8));
    // The still has cleared holes in one mode and drawn clips in the other, so a switch needs a
    // full redraw.
    if (direct != drawnDirect_) {
        drawnDirect_ = direct;
        still = true;
    }
    // A partial redraw paints only the present areas. When a video moves or resizes, its old place
    // has to be repainted from the base too.
    if (areas != drawnAreas_) {
        drawnAreas_ = areas;
        still = true;
    }
    if (still) ++stillGeneration_;
    dirty = dirty || still;
    if (direct) {
        std::vector<SourceInset> insets;
        // Insets are fractions with the origin at the bottom left, so y is flipped: in a picture
        // 1080 high, a clip from 108 to 648 gets y = 1 - 0.6 = 0.4 and height 0.5.
        for (const Placed& video : videos)
            insets.push_back({video.frame, Rect {video.rect.x() / W, 1 - video.rect.bottom() / H, video.rect.width() / W,
                                                 video.rect.height() / H}});
        insets_ = std::move(insets);
        // New clip pictures alone: nothing to draw, the still stays.
        if (!still) {
            if (dirty) ++clipPictures_;
            return;
        }
    } else {
        insets_.clear();
    }
    if (!dirty || baseImage_.isNull()) return;

    auto buffer = nextBuffer(W, H);
    if (!buffer) return;
    // A buffer not seen before starts at 0. The first render comes after the count has moved to at
    // least 1, so such a buffer is never taken for one that can be redrawn in part.
    std::uint64_t& holds = bufferGenerations_[buffer->plane(0).data()];
    // At count 7, a buffer last drawn at 6 is painted whole. When it comes round again and the
    // count is still 7, only its video areas are out of date.
    const bool partial = !direct && holds == stillGeneration_ && !areas.empty();
    holds = stillGeneration_;
    QImage target = wrap(*buffer);
    QPainter p(&target);
    if (!p.isActive()) {
        FrameDiagnostics::events().add("deckprogram render failed: no painter");
        return;
    }
    if (partial) {
        QRegion region;
        for (const QRect& area : areas) region += area;
        p.setClipRegion(region);
    }
    // A pooled buffer may hold an older picture. Source mode replaces its pixels, alpha included,
    // where blending would let the old ones show through a see-through base.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, baseImage_);
    if (direct) {
        // The still is clear under each clip (but for a rim its smooth edge blends with), so
        // a clip drawn see-through shows what is behind the slide, as the whole picture would.
        for (const Placed& video : videos) {
            // Leaves two whole pixels of slide inside each edge. For a clip from 100.4 to 500.6 it
            // clears 103 to 497; QRect corners are inclusive, hence 3 on the far side and 2 on the
            // near one.
            const QRectF& r = video.rect;
            const QRect inside(QPoint(int(std::ceil(r.left())) + 2, int(std::ceil(r.top())) + 2),
                               QPoint(int(std::floor(r.right())) - 3, int(std::floor(r.bottom())) - 3));
            if (inside.isValid()) p.fillRect(inside, Qt::transparent);
        }
    }
    // Back to blending before the layers go on: in Source mode the clear parts of a GIF or the
    // overlay would wipe out the slide.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!direct) {
        for (const Placed& video : videos) {
            if (video.frame.format() == PixelFormat::bgra) {
                const QImage frame = view(video.frame);
                if (video.rect.size() == QSizeF(frame.size())) p.drawImage(video.rect.topLeft(), frame);
                else p.drawImage(video.rect, frame);
                continue;
            }
            // The far corner is inclusive, so 1 is taken off: edges at 100 and 500 cover pixels
            // 100 to 499, a width of 400.
            const QRect place(QPoint(int(std::lround(video.rect.left())), int(std::lround(video.rect.top()))),
                              QPoint(int(std::lround(video.rect.right())) - 1, int(std::lround(video.rect.bottom())) - 1));
            const QImage frame = PreviewScaler::scaled(video.frame, place.size(), PreviewScaler::Quality::smooth);
            if (!frame.isNull()) p.drawImage(place.topLeft(), frame);
        }
    }
    // drawnGifFrames_ was matched to this scene's GIFs earlier in the same call, one entry for
    // each in the same order, so the index fits both lists.
    for (std::size_t i = 0; i < scene->gifs.size(); ++i) {
        const QImage& image = scene->gifs[i]->source->frame(drawnGifFrames_[i]);
        if (image.isNull()) continue;
        p.drawImage(slideRect(scene->gifs[i]->frame), image);
    }
    if (const QImage* overlay = highlightOverlay(*scene, W, H)) p.drawImage(0, 0, *overlay);
    if (scene->laser) drawPointer(p, *scene->laser, W, H);
    p.end();
    ++renders_;
    if (partial) ++partialRenders_;
    latest_ = std::move(*buffer);
}

// ---- Slide feed ----------------------------------------------------------------------------

SlideFeed::SlideFeed() : source_(std::make_shared<LatestPicture>()), web_(std::make_unique<OfficeWebFeed>(source_)) {}
SlideFeed::~SlideFeed() = default;

// The page is stopped before the source is cleared, since both kinds of picture go through that
// source. Setting published_ to 0 makes the next tick() publish the first deck picture.
void SlideFeed::showDeck(DeckCanvas* canvas) {
    web_->stop();
    program.canvas = canvas;
    program.reset();
    mode_ = Mode::deck;
    source_->clear();
    published_ = 0;
}

void SlideFeed::showWeb(const std::string& address, const std::string& kind) {
    program.canvas = nullptr;
    program.reset();
    mode_ = Mode::web;
    published_ = 0;
    // Showing the address that is already loaded keeps its last picture in the source, so readers
    // do not fall back to nothing.
    if (web_->loaded() != address) source_->clear();
    web_->show(address, kind == "xlsx" ? 1920 : 1440, 1080);
}

void SlideFeed::stop() {
    web_->stop();
    program.canvas = nullptr;
    program.reset();
    mode_ = Mode::off;
    source_->clear();
    published_ = 0;
}

std::optional<PixelBuffer> SlideFeed::frame(double now) {
    if (mode_ == Mode::web) {
        if (!web_->running()) return std::nullopt;
        auto picture = source_->picture();
        return picture ? std::optional<PixelBuffer>(picture->buffer) : std::nullopt;
    }
    if (mode_ != Mode::deck) return std::nullopt;
    program.refresh(now);
    return program.latest();
}

std::optional<SourceFrame> SlideFeed::picture(double now) {
    if (mode_ == Mode::web) return web_->running() ? source_->picture() : std::nullopt;
    // frame() runs the refresh, so the insets must be read after it to belong to the same picture
    // as the buffer.
    auto buffer = frame(now);
    if (!buffer) return std::nullopt;
    SourceFrame picture;
    picture.buffer = *buffer;
    picture.insets = program.insets();
    return picture;
}

void SlideFeed::tick(double now) {
    if (mode_ != Mode::deck) return;  // the page publishes its own pictures
    program.refresh(now);
    if (!program.latest()) {
        // A non-zero published_ means a picture is out, so the source is cleared once and not on
        // every tick without a deck.
        if (published_) source_->clear();
        published_ = 0;
        return;
    }
    // Each render makes a new buffer and each clip picture is new; an unchanged picture is not
    // published again, nor copied to find that out.
    const std::uint64_t stamp = static_cast<std::uint64_t>(program.renders()) + program.clipPictures() + 1;
    // The stamp compares counters because frame() may have done the refresh already. Its + 1 keeps
    // it off 0, the mark for nothing published: 5 renders and 12 clip pictures give 18.
    if (stamp == published_) return;
    published_ = stamp;
    SourceFrame picture;
    picture.buffer = *program.latest();
    picture.insets = program.insets();
    source_->publish(std::move(picture));
}

} // namespace korvessa
