/*
 * Shows one slide of a PPTX deck with its clips, search highlights and laser, and hands the same
 * slide to the program as a picture and a scene. Opening or stepping calls render, which draws on
 * a queue; showDrawing takes the result on the main thread, and syncVideos and layoutClips place
 * the clips over it. Three shared counters mark what is still wanted, so a late answer for an
 * earlier slide or deck is dropped. Thumbnails and search text follow the same pattern.
 * SlideVideoView plays one clip and scales its frames for painting.
 */
#include "Korvessa/Decks/DeckCanvas.hpp"
#include <QPointer>
#include <QCoreApplication>
#include "Platform/DispatchQueue.hpp"

#include "Korvessa/Decks/SlideMedia.hpp"
#include "Korvessa/Web/PointerLooks.hpp"
#include "KorvessaCore/Compositor/PointerLook.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "Platform/HostClock.hpp"
#include "Sorrelin/Core/PPTXDocument.hpp"
#include "Sorrelin/Rendering/SlideRenderer.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cmath>

namespace korvessa {

namespace {

// Slide pictures, thumbnails and text search all build their settings here and differ only in
// size, scale and quality.
sorrelin::RenderingContext context(QSizeF size, double scale, sorrelin::RenderingQuality quality, sorrelin::SlideSize slideSize) {
    sorrelin::RenderingContext c;
    c.size = size;
    c.scale = scale;
    c.quality = quality;
    c.options = sorrelin::RenderingOptions {};
    c.options.imageLoadingTimeout = 5;
    c.slideSize = slideSize;
    return c;
}

// Slide sizes are stored in EMU, 12700 to a point: 12192000 by 6858000 becomes 960 by 540 points.
QSizeF pointsOf(const sorrelin::SlideSize& size) { return {size.width / 12700.0, size.height / 12700.0}; }

// A height below 2 counts as no size at all and gives 16:9, which also keeps the division away
// from zero.
double aspectOf(const sorrelin::SlideSize& size) {
    return size.height < 2 ? 16.0 / 9.0 : static_cast<double>(size.width) / static_cast<double>(size.height);
}

const QColor systemYellow(255, 204, 0);
const QColor systemOrange(255, 149, 0);

// The current match is orange with a line twice as thick as the others, which are yellow. The box
// is a little larger than the text it marks.
void drawHighlight(QPainter& p, const QRectF& rect, bool current, double unit) {
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(-3, -2, 3, 2), 4 * unit, 4 * unit);
    QColor fill = current ? systemOrange : systemYellow;
    fill.setAlphaF(current ? 0.36f : 0.32f);
    QColor stroke = current ? systemOrange : systemYellow;
    stroke.setAlphaF(current ? 1.0f : 0.9f);
    p.fillPath(path, fill);
    p.strokePath(path, QPen(stroke, (current ? 3.0 : 1.5) * unit));
}

// One slide drawn at `size` points: any thread (the document is read-only, its archive locked).
QImage renderSlide(const std::shared_ptr<sorrelin::PPTXDocument>& document, sorrelin::SlideSize slideSize, const sorrelin::Slide& slide,
                   QSizeF size, double scale) {
    sorrelin::SlideRenderer renderer(context(size, scale, sorrelin::RenderingQuality::high, slideSize), nullptr, document);
    auto image = renderer.render(slide, document->archive());
    // A null image stands for failure; callers test for it and keep no picture.
    return image ? *image : QImage();
}

} // namespace

PointerLook LaserOverlay::currentLook() { return PointerLooks::current(); }

LaserOverlay::LaserOverlay(QWidget* parent) : QWidget(parent) {
    // The overlay lies on top of everything, so the mouse has to pass through it to reach the
    // canvas and the clip controls.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // The look is set on the main thread; the overlay redraws at once.
    lookChanged_ = NotificationCenter::defaultCenter().addObserver(PointerLooks::didChange, nullptr, nullptr,
                                                                   [self = QPointer<LaserOverlay>(this)](const Notification&) {
                                                                       // A notice that comes after the overlay was deleted
                                                                       // finds a null pointer here.
                                                                       if (self) self->update();
                                                                   });
}

void LaserOverlay::paintEvent(QPaintEvent*) {
    // No position means no laser. The painter is a hook that may be unset, and calling it then
    // would fail.
    if (!unit || slideFrame.width() <= 2 || slideFrame.height() <= 2 || !PointerLook::painter) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The position is a fraction of the slide counted from its top left, so it holds its place on
    // the slide at every size and crop.
    const QPointF center(slideFrame.left() + unit->x() * slideFrame.width(), slideFrame.top() + unit->y() * slideFrame.height());
    PointerLook::painter(p, currentLook(), center, slideFrame, 1.0);
}

// ---- Canvas ------------------------------------------------------------------------------

DeckCanvas::DeckCanvas(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    setMinimumSize(1, 1);
    laser_ = new LaserOverlay(this);
    laser_->setGeometry(rect());
    // The operator canvas hands its video times to its own mirror.
    auto* sync = new QTimer(this);
    // The times are handed on by polling, because clips come and go with the slides while the
    // mirror builds its own views separately.
    sync->setInterval(200);
    connect(sync, &QTimer::timeout, this, [this] {
        // A canvas that itself follows a preview never leads, so two canvases cannot hand players
        // back and forth.
        if (!mirror || !mirror->followsPreview || followsPreview) return;
        for (const auto& v : videos_)
            if (v.view && v.view->player) mirror->follow(v.key, v.view->player);
    });
    sync->start();
}

// The clips go first, while the canvas is still whole; the counters are then moved on so that no
// ticket given out earlier matches.
DeckCanvas::~DeckCanvas() {
    clearVideos();
    // Work still queued finds nothing to do; what runs finishes on its own thread, which ends
    // with it (the queues are held by their work), and its answer finds no canvas.
    generation_->fetch_add(1);
    drawWanted_->fetch_add(1);
    programWanted_->fetch_add(1);
}

// The queue is made on first use, so a canvas that never shows a deck has none. Each job holds the
// queue until it has run.
void DeckCanvas::offMain(std::function<void()> work) {
    if (!slideQueue_) slideQueue_ = std::make_shared<DispatchQueue>("korvessa.deck.slides", QoS::userInitiated);
    slideQueue_->async([queue = slideQueue_, work = std::move(work)] { work(); });
}

Error DeckCanvas::openError(const sorrelin::PPTXError& error) {
    using Kind = sorrelin::PPTXError::Kind;
    // A bound of the reader is told as such; anything else is a deck that does not open.
    const char* code = error.kind() == Kind::tooManySlides   ? "deck.tooManySlides"
                       : error.kind() == Kind::tooMuchText   ? "deck.tooMuchText"
                       : error.kind() == Kind::deckTooLarge  ? "deck.tooLarge"
                       : error.kind() == Kind::tooManyShapes ? "deck.tooManyShapes"
                       : error.kind() == Kind::nestedTooDeep ? "deck.tooDeep"
                                                             : "deck.open";
    // The reader's own description goes along with every code, so the detail is kept for the
    // general case too.
    return Error {code, error.description().toStdString()};
}

// Changes nothing on the canvas: everything found goes into the returned value. An unreadable
// slide count becomes 0 and an unreadable size becomes widescreen, so neither stops the deck from
// opening.
Expected<DeckCanvas::Opened> DeckCanvas::read(const std::filesystem::path& file) {
    auto opened = sorrelin::PPTXDocument::open(QString::fromStdString(file.string()));
    if (!opened) return openError(opened.error());
    Opened deck;
    deck.document = opened.value();
    deck.file = file;
    const auto count = deck.document->getSlideCount();
    deck.slideCount = count ? *count : 0;
    deck.slideSize = readSlideSize(*deck.document).value_or(sorrelin::SlideSize::widescreen16x9);
    return deck;
}

Expected<void> DeckCanvas::open(const std::filesystem::path& file) {
    // Read before anything is replaced: if this fails, the canvas keeps the deck it had.
    auto deck = read(file);
    if (!deck) return deck.error();
    open(*deck);
    return {};
}

void DeckCanvas::open(const Opened& deck, std::int64_t zeroBased) {
    // The program keeps the slide it shows until the new deck's is drawn, unless it is this
    // file's own (read again, it may have changed).
    if (deckURL_ == deck.file) programBaseCache_.reset();
    document_ = deck.document;
    deckURL_ = deck.file;
    slideSize_ = deck.slideSize;
    slideCount_ = deck.slideCount;
    // The index counts from 1 inside, from 0 outside. The upper bound is at least 1 because clamp
    // needs ordered bounds: asking for 9 in a deck of 4 gives 4, and an empty deck gives 1.
    index_ = std::clamp<std::int64_t>(zeroBased + 1, 1, std::max<std::int64_t>(slideCount_, 1));
    // If the canvas is still too small for render to draw, this makes the next resize count as a
    // real change and draw then.
    lastSize_ = {0, 0};
    // What was asked of the deck before is dropped; the slide shown goes with it.
    generation_->fetch_add(1);
    // The generation covers thumbnails and search text, this counter the canvas picture, and the
    // next one the program picture.
    drawWanted_->fetch_add(1);
    programWanted_->fetch_add(1);
    slideImage_ = QImage();
    drawnIndex_ = 0;
    update();
    // Reopening a file can give the same key as before. A dropped request never clears its own
    // mark, so without this the program would wait for a picture that is not coming, or be refused
    // for an old failure.
    programBaseAsked_.reset();
    programBaseFailed_.reset();
    // Thumbnail keys hold a slide number and width but no deck, so the cache must be emptied here,
    // together with its order of use and byte count.
    thumbnailCache_.clear();
    programSceneKept_.reset();
    thumbnailUse_.clear();
    thumbnailBytes_ = 0;
    clearVideos();
    render();
}

void DeckCanvas::show(std::int64_t zeroBased) {
    if (!document_ || slideCount_ <= 0) return;
    // Out-of-range numbers go to the nearest slide. The old picture stays up until the new one is
    // drawn, and thumbnails and search text in progress go on, as the deck is the same.
    index_ = std::clamp<std::int64_t>(zeroBased + 1, 1, slideCount_);
    lastSize_ = {0, 0};
    render();
}

// A slide laid out for the canvas: its details, its picture, and its clips with their files.
struct DeckCanvas::Drawing {
    // The value of drawWanted_ this drawing was made for; it is shown only while the two are still
    // equal.
    std::uint64_t ticket = 0;
    std::int64_t index = 0;
    // Empty when the slide could not be read.
    std::optional<sorrelin::Slide> slide;
    QImage image;
    struct Placed {
        SlideMedia::Clip clip;
        std::filesystem::path file;
    };
    // A clip whose media file cannot be found is left out, so each entry here has a file.
    std::vector<Placed> videos, sounds, gifs;
    std::vector<std::shared_ptr<GifSource>> gifSources;  // for the program, one per GIF clip or null
};

void DeckCanvas::render() {
    // Below this size nothing is asked for and lastSize_ stays as it was, so growing the canvas
    // later still starts a drawing.
    if (!document_ || width() <= 40 || height() <= 40) return;
    lastSize_ = size();
    const QSizeF fitted = fittedSize();
    // A canvas not yet in a native window has no pixel ratio to ask for and takes 2.
    const double scale = window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : 2.0;
    // fetch_add returns the old value, hence the plus one: a counter at 7 gives ticket 8. A later
    // call makes it 9, and ticket 8 is then stale.
    const std::uint64_t ticket = drawWanted_->fetch_add(1) + 1;
    QPointer<DeckCanvas> self(this);
    // Everything the job needs is copied in, as the members may change on the main thread while it
    // runs.
    offMain([self, wanted = drawWanted_, ticket, document = document_, deck = *deckURL_, slideSize = slideSize_, index = index_, fitted,
             scale, sounds = playsAudio, program = feedsProgram] {
        // Stepping quickly through a deck leaves several jobs waiting; all but the newest end here
        // without drawing.
        if (wanted->load() != ticket) return;
        Drawing drawing;
        drawing.ticket = ticket;
        drawing.index = index;
        auto slide = document->getSlide(index);
        if (slide && *slide) {
            drawing.image = renderSlide(document, slideSize, **slide, fitted, scale);
            // Taken from the width really drawn: 1920 pixels for 960 points gives 2, so the
            // picture covers the fitted size.
            if (!drawing.image.isNull()) drawing.image.setDevicePixelRatio(drawing.image.width() / std::max(fitted.width(), 1.0));
            const auto place = [&](const std::vector<SlideMedia::Clip>& clips, std::vector<Drawing::Placed>& into) {
                for (const auto& clip : clips)
                    if (auto file = SlideMedia::mediaFile(clip.relationshipID, **slide, deck, *document)) into.push_back({clip, *file});
            };
            // Asked again because the drawing takes time, and finding the media files is wasted
            // work for a slide already left.
            if (wanted->load() == ticket) {
                place(SlideMedia::videoClips(**slide), drawing.videos);
                if (sounds) place(SlideMedia::audioClips(**slide), drawing.sounds);
                place(SlideMedia::gifClips(**slide), drawing.gifs);
                // One entry goes in for every GIF, null when the program is not fed, so both lists
                // keep the same index for syncVideos.
                for (const auto& gif : drawing.gifs) drawing.gifSources.push_back(program ? GifSource::open(gif.file) : nullptr);
            }
            // Moved last, since the clip lookups above still read the slide.
            drawing.slide = std::move(**slide);
        }
        // Sent to the application object because the canvas may be gone by then; the guarded
        // pointer is looked at only on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, drawing = std::move(drawing)]() mutable {
                if (self && self->drawWanted_->load() == drawing.ticket) self->showDrawing(std::move(drawing));
            },
            Qt::QueuedConnection);
    });
}

void DeckCanvas::showDrawing(Drawing drawing) {
    drawnIndex_ = drawing.index;
    // A slide that does not read or draw shows as blank, never as the slide before it.
    slideImage_ = drawing.slide ? drawing.image : QImage();
    update();
    const QRectF frame = displayFrame();
    // A picture exists only if the slide was read, so syncVideos can rely on drawing.slide being
    // set.
    if (slideImage_.isNull()) clearVideos();
    else syncVideos(drawing, frame);
    laser_->slideFrame = frame;
    laser_->update();
}

void DeckCanvas::resizeEvent(QResizeEvent*) {
    laser_->setGeometry(rect());
    laser_->slideFrame = displayFrame();
    laser_->update();
    laser_->raise();
    // Compared with the size last drawn, not the last event, so small steps add up. From a width
    // of 960, 962 only stretches the picture and moves the clips, while 963 draws anew.
    if (std::abs(width() - lastSize_.width()) > 2 || std::abs(height() - lastSize_.height()) > 2) render();
    else layoutClips(displayFrame());
}

// The largest size of the slide's shape that fits: 960 by 540 points in a 480 by 400 canvas scales
// by 0.5 to 480 by 270. Rounding down keeps it inside, and no side falls below 1.
QSizeF DeckCanvas::fittedSize() const {
    const QSizeF slide = pointsOf(slideSize_);
    const double w = slide.width(), h = slide.height();
    if (w > 1 && h > 1 && width() > 1 && height() > 1) {
        const double s = std::min(width() / w, height() / h);
        return {std::max(std::floor(w * s), 1.0), std::max(std::floor(h * s), 1.0)};
    }
    return QSizeF(size());
}

// The place of the whole slide in canvas coordinates. Painting, clips, laser and mouse positions
// all go through it, so they stay in line. An uncropped 480 by 270 slide in a 480 by 400 canvas
// starts at y 65.
QRectF DeckCanvas::displayFrame() const {
    const QRectF bounds(0, 0, width(), height());
    const bool whole = std::abs(outputCrop.x()) < 0.0001 && std::abs(outputCrop.y()) < 0.0001 &&
                       std::abs(outputCrop.width() - 1) < 0.0001 && std::abs(outputCrop.height() - 1) < 0.0001;
    if (whole) {
        const QSizeF f = fittedSize();
        return QRectF((bounds.width() - f.width()) / 2, (bounds.height() - f.height()) / 2, f.width(), f.height()).intersected(bounds);
    }
    // Crops count y from the picture's bottom, as the program's do; the view counts from the top.
    const double topDown = 1 - outputCrop.y() - outputCrop.height();
    // For example, a crop at y 0 with height 0.5 is the lower half of the picture, which starts at
    // 0.5 when counted from the top.
    const auto placed = CameraFraming::placement({outputCrop.x(), topDown, outputCrop.width(), outputCrop.height()},
                                                 aspectOf(slideSize_), {0, 0, bounds.width(), bounds.height()});
    return QRectF(placed.layer.x, placed.layer.y, placed.layer.width, placed.layer.height);
}

// Draws no new slide: the picture at hand is painted into the new frame, and laser and clips move
// with it.
void DeckCanvas::applyLook(const QRectF& crop) {
    outputCrop = crop;
    update();
    laser_->slideFrame = displayFrame();
    laser_->update();
    layoutClips(displayFrame());
}

void DeckCanvas::layoutClips(const QRectF& f) {
    const QSizeF slide = pointsOf(slideSize_);
    // Clip frames are divided by the slide's size, so a slide without a usable one places nothing.
    if (!(slide.width() > 1 && slide.height() > 1)) return;
    auto place = [&](QWidget* view, const QRectF& c) {
        if (!view) return;
        // From slide points to canvas: with a 960 by 540 slide shown at (0, 65) in 480 by 270, a
        // clip at (480, 270) lands at (240, 200).
        const QRectF r(f.left() + c.left() / slide.width() * f.width(), f.top() + c.top() / slide.height() * f.height(),
                       c.width() / slide.width() * f.width(), c.height() / slide.height() * f.height());
        view->setGeometry(r.toAlignedRect());
    };
    for (auto& v : videos_) place(v.view, v.frame);
    for (auto& g : gifs_) place(g.view, g.frame);
    // Clip views are added after the laser and would otherwise cover it.
    laser_->raise();
}

void DeckCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Covers the margins, and the whole canvas when there is no picture.
    p.fillRect(rect(), Qt::white);
    const QRectF f = displayFrame();
    if (!slideImage_.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(f, slideImage_);
    }
    if (f.width() <= 1 || f.height() <= 1) return;
    p.setRenderHint(QPainter::Antialiasing);
    // Highlights are fractions of the slide counted from the top left, as requestSearchBlocks
    // gives them.
    auto toView = [&](const QRectF& u) {
        return QRectF(f.left() + u.left() * f.width(), f.top() + u.top() * f.height(), u.width() * f.width(), u.height() * f.height());
    };
    // The current match is left out here and drawn last, so it lies over its neighbours and is not
    // tinted twice.
    for (const auto& h : highlights)
        if (!currentHighlight || h != *currentHighlight) drawHighlight(p, toView(h), false, 1.0);
    if (currentHighlight) drawHighlight(p, toView(*currentHighlight), true, 1.0);
}

// Never waits: it returns the finished picture or starts one and returns what the program had
// before. The caller asks again to get the new one.
std::optional<DeckCanvas::ProgramBase> DeckCanvas::programBase(int longEdge) {
    if (!document_ || !deckURL_) return std::nullopt;
    const std::string key = deckURL_->string() + "|" + std::to_string(index_) + "|" + std::to_string(longEdge);
    if (programBaseCache_ && programBaseCache_->key == key) return programBaseCache_;
    // A picture that failed is not started again on each call; opening a deck clears the mark.
    if (programBaseFailed_ == key) return std::nullopt;
    // While the same picture is being drawn, further calls only wait for it.
    if (programBaseAsked_ != key) {
        programBaseAsked_ = key;
        const double a = aspectOf(slideSize_);
        // The long edge goes to the wider side: 1920 gives 1920 by 1080 for a 16:9 slide and 1080
        // by 1920 for a 9:16 one.
        const QSize size = a >= 1 ? QSize(longEdge, static_cast<int>(std::lround(longEdge / a)))
                                  : QSize(static_cast<int>(std::lround(a * longEdge)), longEdge);
        const std::uint64_t ticket = programWanted_->fetch_add(1) + 1;
        QPointer<DeckCanvas> self(this);
        offMain([self, wanted = programWanted_, ticket, key, document = document_, slideSize = slideSize_, index = index_,
                 generation = generation_->load(), size] {
            if (wanted->load() != ticket) return;
            auto slide = document->getSlide(index);
            QImage image;
            if (slide && *slide) image = renderSlide(document, slideSize, **slide, QSizeF(size), 1.0);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self, ticket, key, index, generation, slideSize, image = std::move(image)] {
                    // An outdated answer must leave programBaseAsked_ alone, as the mark may
                    // already belong to a newer request.
                    if (!self || self->programWanted_->load() != ticket) return;
                    self->programBaseAsked_.reset();
                    if (image.isNull()) {
                        self->programBaseFailed_ = key;
                        return;
                    }
                    self->programBaseCache_ = ProgramBase {key, image};
                    // Kept beside the picture because the canvas may move on to another slide or
                    // deck while the program still shows this one. programScene compares them with
                    // the clips' own slide.
                    self->programBaseIndex_ = index;
                    self->programBaseGeneration_ = generation;
                    self->programBaseSlideSize_ = slideSize;
                },
                Qt::QueuedConnection);
        });
    }
    // Until it is drawn the program keeps the slide it has.
    return programBaseCache_;
}

std::shared_ptr<DeckProgramScene> DeckCanvas::programScene(double now) {
    if (!programBaseCache_) return nullptr;
    // The clips go over the slide they belong to, never over the one the program still shows.
    const bool ours = programClipsIndex_ == programBaseIndex_ && programClipsGeneration_ == programBaseGeneration_;
    // The choice makes a copy, which the reference keeps alive to the end of the function.
    const auto& videos = ours ? programVideos_ : decltype(programVideos_) {};
    const auto& gifs = ours ? programGifs_ : decltype(programGifs_) {};
    // The same scene is handed out until the picture or the number of clips changes, so its start
    // time stands still between calls.
    if (!programSceneKept_ || programSceneKept_->key != programBaseCache_->key || programSceneKept_->videos.size() != videos.size() ||
        programSceneKept_->gifs.size() != gifs.size()) {
        auto scene = std::make_shared<DeckProgramScene>();
        scene->key = programBaseCache_->key;
        scene->slideSize = pointsOf(programBaseSlideSize_);
        scene->videos = videos;
        scene->gifs = gifs;
        scene->started = now;
        programSceneKept_ = scene;
    }
    // Laser and highlights change without a new scene; whoever holds the shared scene sees them
    // change too.
    programSceneKept_->laser = laser_->unit;
    programSceneKept_->highlights = highlights;
    programSceneKept_->current = currentHighlight;
    return programSceneKept_;
}

namespace {

// The width is cut to a whole number, so 160.2 and 160.9 share one thumbnail.
std::string thumbnailKey(std::int64_t zeroBased, double width) {
    return std::to_string(zeroBased) + "|" + std::to_string(static_cast<long long>(width)) + "|2";
}

// A thumbnail of slide `zeroBased`: any thread (the document is read-only, its archive locked).
std::optional<QImage> makeThumbnail(const std::shared_ptr<sorrelin::PPTXDocument>& document, sorrelin::SlideSize slideSize,
                                    std::int64_t zeroBased, double width) {
    auto slide = document->getSlide(zeroBased + 1);
    if (!slide || !*slide) return std::nullopt;
    // Small requests are raised to a least size: a width of 40 becomes 48, and the 27 that 16:9
    // gives as height becomes 32. The least aspect keeps a very narrow slide from growing beyond
    // 20 times its width.
    const double w = std::max(width, 48.0);
    const double a = slideSize.height < 2 ? 16.0 / 9.0 : std::max(aspectOf(slideSize), 0.05);
    const double h = std::max(w / a, 32.0);
    sorrelin::SlideRenderer renderer(context(QSizeF(w, h), 2.0, sorrelin::RenderingQuality::high, slideSize), nullptr, document);
    auto image = renderer.render(**slide, document->archive());
    if (!image || image->isNull()) return std::nullopt;
    // Matches the scale given to the renderer, so the thumbnail is shown at the size asked for in
    // points.
    image->setDevicePixelRatio(2.0);
    return *image;
}

} // namespace

std::optional<QImage> DeckCanvas::cachedThumbnail(const std::string& key) {
    const auto hit = thumbnailCache_.find(key);
    if (hit == thumbnailCache_.end()) return std::nullopt;
    // A hit moves the key to the end of the list, whose front is the next to be dropped.
    std::erase(thumbnailUse_, key);
    thumbnailUse_.push_back(key);
    return hit->second;
}

void DeckCanvas::keepThumbnail(const std::string& key, const QImage& image) {
    // Two requests for one thumbnail may both be under way. Keeping the second would list its key
    // twice and count its bytes twice.
    if (thumbnailCache_.count(key)) return;
    thumbnailCache_[key] = image;
    thumbnailUse_.push_back(key);
    thumbnailBytes_ += static_cast<std::size_t>(image.sizeInBytes());
    // Bounded: a long deck looked through end to end keeps only its most recent thumbnails.
    while (thumbnailBytes_ > kThumbnailCacheBytes && thumbnailUse_.size() > 1) {
        // Every key in the use list is also in the cache, because both are changed together; the
        // lookup relies on that. The newest entry stays even if it alone is over the limit.
        const auto oldest = thumbnailCache_.find(thumbnailUse_.front());
        thumbnailBytes_ -= static_cast<std::size_t>(oldest->second.sizeInBytes());
        thumbnailCache_.erase(oldest);
        thumbnailUse_.erase(thumbnailUse_.begin());
    }
}

// The callback runs at once for a bad number or a cached picture, otherwise later on the main
// thread. It does not run at all if another deck is opened or the canvas goes meanwhile, so
// callers must not wait for it.
void DeckCanvas::requestThumbnail(std::int64_t zeroBased, double width, std::function<void(std::optional<QImage>)> done) {
    if (!document_ || zeroBased < 0 || zeroBased >= slideCount()) return done(std::nullopt);
    const std::string key = thumbnailKey(zeroBased, width);
    if (auto hit = cachedThumbnail(key)) return done(hit);
    // Thumbnails have a queue of their own, so a long row of them does not stand in line ahead of
    // the slide to be shown.
    if (!thumbnailQueue_) thumbnailQueue_ = std::make_shared<DispatchQueue>("korvessa.deck.thumbnails", QoS::utility);
    QPointer<DeckCanvas> self(this);
    const std::uint64_t generation = generation_->load();
    thumbnailQueue_->async([queue = thumbnailQueue_, self, current = generation_, document = document_, size = slideSize_, zeroBased, width,
                            key, generation, done = std::move(done)] {
        // A deck opened since (or a canvas gone) needs no more of this one's thumbnails.
        if (current->load() != generation) return;
        auto image = makeThumbnail(document, size, zeroBased, width);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, key, generation, image = std::move(image), done] {
                if (!self || self->generation_->load() != generation) return;
                // A failure is passed on but not kept, so the next request tries again.
                if (image) self->keepThumbnail(key, *image);
                done(image);
            },
            Qt::QueuedConnection);
    });
}

// Searches the presentation part as plain text rather than parsing it. Whatever is missing or
// malformed gives no size, and read then falls back to widescreen.
std::optional<sorrelin::SlideSize> DeckCanvas::readSlideSize(const sorrelin::PPTXDocument& document) {
    const auto& archive = document.archive();
    if (!archive || !archive->contains(QStringLiteral("ppt/presentation.xml"))) return std::nullopt;
    QByteArray bytes;
    archive->extract(QStringLiteral("ppt/presentation.xml"), [&](std::span<const char> chunk) {
        bytes.append(chunk.data(), static_cast<qsizetype>(chunk.size()));
    });
    // Decoded only once all chunks are in, since a character may be split between two of them.
    QString text = QString::fromUtf8(bytes);
    // Bytes that are not valid UTF-8 do not survive the way there and back; the text is then
    // emptied and no size is found.
    if (text.toUtf8() != bytes) text.clear();
    const auto at = text.indexOf(QLatin1String("sldSz"));
    if (at < 0) return std::nullopt;
    // Only a short stretch after the name is searched, so attributes far behind it are not taken
    // for the slide's size.
    const QString window = text.mid(at, 180);
    auto read = [&](const char* name) -> std::optional<std::int64_t> {
        const QString marker = QString::fromLatin1(name) + QStringLiteral("=\"");
        const auto pos = window.indexOf(marker);
        if (pos < 0) return std::nullopt;
        QString digits;
        // Reads digits up to the first other character: cx="12192000" gives 12192000. An empty or
        // negative value has no digits here and one too large does not convert, so each gives
        // nothing.
        for (auto i = pos + marker.size(); i < window.size() && window[i].isDigit(); ++i) digits += window[i];
        bool ok = false;
        const auto value = digits.toLongLong(&ok);
        if (!ok) return std::nullopt;
        return value;
    };
    const auto cx = read("cx"), cy = read("cy");
    if (!cx || !cy || *cx <= 0 || *cy <= 0) return std::nullopt;
    return sorrelin::SlideSize {*cx, *cy};
}

// Counts y from the bottom, unlike placeLaser. With the slide at (0, 65) in 480 by 270, the point
// (120, 132.5) gives (0.25, 0.75). A point outside the slide gives nothing.
std::optional<QPointF> DeckCanvas::slideUnit(QPointF p) const {
    const QRectF f = displayFrame();
    if (f.width() <= 2 || f.height() <= 2 || !f.contains(p)) return std::nullopt;
    return QPointF((p.x() - f.left()) / f.width(), (f.bottom() - p.y()) / f.height());
}

// Without a deck the answer is empty and comes at once. Otherwise prepare runs on the slide queue
// and must not touch widgets, while done runs on the main thread, and not at all if the deck
// changes first.
void DeckCanvas::requestSearchBlocks(std::function<QString(const QString&)> prepare,
                                     std::function<void(std::vector<std::vector<TextRun>>)> done) {
    if (!document_) return done({});
    QPointer<DeckCanvas> self(this);
    const std::uint64_t generation = generation_->load();
    offMain([self, current = generation_, generation, document = document_, count = slideCount_, slideSize = slideSize_,
             prepare = std::move(prepare), done = std::move(done)] {
        std::vector<std::vector<TextRun>> blocks;
        sorrelin::SlideRenderer renderer(context({10, 10}, 1, sorrelin::RenderingQuality::balanced, slideSize), document->archive(), document);
        const QSizeF slide = pointsOf(slideSize);
        const double w = std::max(slide.width(), 1.0), h = std::max(slide.height(), 1.0);
        for (std::int64_t i = 1; i <= count; ++i) {
            // Tested for every slide, so a long deck that was replaced stops at the next one.
            if (current->load() != generation) return;
            std::vector<TextRun> runs;
            auto s = document->getSlide(i);
            if (s && *s) {
                for (const auto& block : renderer.textBlocks(**s, document->archive()))
                    runs.push_back({prepare ? prepare(block.text) : block.text,
                                    QRectF(block.frame.x() / w, block.frame.y() / h, block.frame.width() / w, block.frame.height() / h)});
            }
            // A slide that cannot be read still adds an empty entry, so entry 0 belongs to slide 1
            // and so on.
            blocks.push_back(std::move(runs));
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, generation, blocks = std::move(blocks), done]() mutable {
                if (self && self->generation_->load() == generation) done(std::move(blocks));
            },
            Qt::QueuedConnection);
    });
}

void DeckCanvas::updateLaser() {
    laser_->setGeometry(rect());
    laser_->slideFrame = displayFrame();
    laser_->raise();
    laser_->update();
}

void DeckCanvas::placeLaser(std::optional<QPointF> p) {
    const QRectF f = displayFrame();
    std::optional<QPointF> unit;
    // No point, or one outside the slide, takes the laser away.
    if (p && f.width() > 1 && f.height() > 1 && f.contains(*p)) unit = QPointF((p->x() - f.left()) / f.width(), (p->y() - f.top()) / f.height());
    // update() only schedules a paint, so the position set on the next line is still in time for
    // it.
    updateLaser();
    laser_->unit = unit;
    if (mirror) {
        // The mirror gets the same fraction but uses its own frame, so the laser marks the same
        // spot of the slide at another size.
        mirror->updateLaser();
        mirror->laser_->unit = unit;
    }
}

std::optional<DeckCanvas::LensParts> DeckCanvas::lensParts() const {
    if (slideImage_.isNull()) return std::nullopt;
    LensParts parts;
    // QImage shares its pixels, so this copy is cheap and stays as it is when the canvas changes
    // slides.
    parts.picture = slideImage_;
    for (const auto& g : gifs_) {
        // syncVideos puts nothing but labels in gifs_, which is what makes this cast valid.
        auto* label = static_cast<QLabel*>(g.view);
        if (label && label->movie() && !label->movie()->currentImage().isNull())
            parts.gifs.emplace_back(label->movie()->currentImage(), QRectF(label->geometry()));
    }
    parts.frame = displayFrame();
    for (const auto& v : videos_) parts.videos.emplace_back(v.view->player, QRectF(v.view->geometry()));
    return parts;
}

// ---- Slide media ---------------------------------------------------------------------------

void DeckCanvas::syncVideos(const Drawing& drawing, const QRectF& imageFrame) {
    const sorrelin::Slide& slide = *drawing.slide;
    // A redraw of the same slide, as after a resize, only moves the clips; building them again
    // would start them from the beginning.
    if (videoSlideID_ == slide.id && programClipsIndex_ == drawing.index) return layoutClips(imageFrame);
    clearVideos();
    videoSlideID_ = slide.id;
    programClipsIndex_ = drawing.index;
    // Together with the index this tells programScene which slide of which deck the clips belong
    // to.
    programClipsGeneration_ = generation_->load();
    for (const auto& [clip, file] : drawing.videos) {
        auto* view = new SlideVideoView(this, showsTransport);
        view->player->load(file.string());
        if (playsAudio && soundRoute) soundRoute->prepare(*view->player);
        // The program shares the view's player, so both show the clip at the same time position.
        if (feedsProgram) programVideos_.push_back(std::make_shared<DeckProgramScene::Video>(DeckProgramScene::Video {clip.frame, view->player, {}, clip.covered}));
        view->show();
        // The file path is the key by which a mirror's follow finds its matching view.
        videos_.push_back({clip.frame, file.string(), view});
        view->player->play();
    }
    if (playsAudio) {
        // The sounds were collected when the drawing was asked for; playsAudio is looked at again
        // because it may have changed since.
        for (const auto& placed : drawing.sounds) {
            auto player = std::make_shared<MediaPlayer>();
            player->load(placed.file.string());
            if (soundRoute) soundRoute->prepare(*player);
            player->play();
            narrations_.push_back(player);
        }
    }
    for (std::size_t i = 0; i < drawing.gifs.size(); ++i) {
        const auto& [clip, file] = drawing.gifs[i];
        auto* movie = new QMovie(QString::fromStdString(file.string()));
        if (!movie->isValid()) {
            // The movie has no parent yet, so it must be deleted by hand. Once valid it belongs to
            // the label and goes with it.
            delete movie;
            continue;
        }
        auto* label = new QLabel(this);
        label->setScaledContents(true);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        movie->setParent(label);
        label->setMovie(movie);
        movie->start();
        label->show();
        gifs_.push_back({clip.frame, label});
        // The index is that of the drawing's list, not of gifs_, which falls behind when an
        // invalid GIF is skipped.
        if (feedsProgram && drawing.gifSources[i])
            programGifs_.push_back(std::make_shared<DeckProgramScene::Gif>(DeckProgramScene::Gif {clip.frame, drawing.gifSources[i]}));
    }
    layoutClips(imageFrame);
}

void DeckCanvas::clearVideos() {
    for (auto& v : videos_) {
        if (v.view) {
            // A borrowed player belongs to the canvas that leads; pausing it here would stop the
            // clip there.
            if (!v.view->borrows()) v.view->player->pause();
            delete v.view;
        }
    }
    videos_.clear();
    for (auto& n : narrations_) n->pause();
    narrations_.clear();
    for (auto& g : gifs_) delete g.view;
    gifs_.clear();
    programVideos_.clear();
    programGifs_.clear();
    // Drops the canvas's hold on the scene; a holder elsewhere keeps it until it lets go.
    programSceneKept_.reset();
    // Without an id the next syncVideos builds its clips even for the same slide.
    videoSlideID_.reset();
}

// Pauses what this canvas plays itself. GIFs run on, and borrowed players are left to their owner.
void DeckCanvas::pauseMedia() {
    for (auto& v : videos_)
        if (v.view && !v.view->borrows()) v.view->player->pause();
    for (auto& n : narrations_) n->pause();
}

void DeckCanvas::follow(const std::string& key, const std::shared_ptr<MediaPlayer>& leading) {
    if (!leading) return;
    // If a slide shows one file more than once, each view of it takes the same player.
    for (auto& v : videos_)
        if (v.key == key && v.view) v.view->borrow(leading);
}

// ---- Video view ----------------------------------------------------------------------------

namespace {

// NV12 as a media item plays: the program draws the pictures as they are, the views scale them.
MediaPlayer::Options slidePictures() {
    MediaPlayer::Options options;
    options.pictureFormat = PixelFormat::nv12Video;
    return options;
}

} // namespace

SlideVideoView::SlideVideoView(QWidget* parent, bool controls)
    : QWidget(parent), player(std::make_shared<MediaPlayer>(slidePictures())), showsControls(controls),
      scaler_(std::make_unique<PreviewScaler>(PreviewScaler::Quality::smooth)) {
    // A tick about 30 times a second looks for new frames and also keeps the controls up to date.
    timer_ = startTimer(33);
    if (!controls) {
        // Without controls a click goes through to the canvas, and controls_ stays null, which the
        // other methods test.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        return;
    }
    controls_ = new QWidget(this);
    controls_->setObjectName(QStringLiteral("slideClipControls"));
    // A click between the controls is not a click on the clip.
    controls_->setAttribute(Qt::WA_NoMousePropagation);
    controls_->setAutoFillBackground(true);
    QPalette shade = controls_->palette();
    shade.setColor(QPalette::Window, QColor(0, 0, 0, 150));
    controls_->setPalette(shade);
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(4, 2, 8, 2);
    playButton_ = new QToolButton(controls_);
    playButton_->setObjectName(QStringLiteral("slideClipPlay"));
    playButton_->setAutoRaise(true);
    position_ = new QSlider(Qt::Horizontal, controls_);
    position_->setObjectName(QStringLiteral("slideClipPosition"));
    // The slider counts thousandths of the clip: at 250 a clip of 80 seconds stands at 20.
    position_->setRange(0, 1000);
    position_->setPageStep(50);
    row->addWidget(playButton_);
    row->addWidget(position_, 1);
    // The keys stay with the deck: its arrows step the slides.
    playButton_->setFocusPolicy(Qt::NoFocus);
    position_->setFocusPolicy(Qt::NoFocus);
    connect(playButton_, &QToolButton::clicked, this, [this] { togglePlaying(); });
    const auto seconds = [this](int value) {
        const auto info = player->info();
        // An unknown length gives 0, so there is no division or seek by a made-up time.
        return info && info->duration > 0 ? info->duration * value / 1000.0 : 0.0;
    };
    // A drag shows quick pictures on the way and lands exactly where it ends.
    connect(position_, &QSlider::sliderMoved, this, [this, seconds](int value) { player->scrub(seconds(value), 0.25); });
    connect(position_, &QSlider::valueChanged, this, [this, seconds](int value) {
        // Lets through clicks beside the handle. The slider moved by updateControls must not seek,
        // or playback would jump to its own rounded position at each tick, and a drag has its own
        // handlers.
        if (!placing_ && !position_->isSliderDown()) player->seek(seconds(value));
    });
    connect(position_, &QSlider::sliderReleased, this, [this, seconds] {
        player->seek(seconds(position_->value()));
        // A drag that ended outside the clip leaves the controls as the pointer did.
        if (!underMouse()) controls_->hide();
    });
    controls_->hide();
    updateControls();
}

void SlideVideoView::togglePlaying() {
    if (player->isPlaying()) return player->pause();
    // A clip at its end plays again from the start when asked.
    const auto info = player->info();
    // Within 0.05 seconds counts as the end: a clip of 10 seconds standing at 9.96 starts over.
    if (info && info->duration > 0 && player->currentTime() >= info->duration - 0.05) player->seek(0);
    player->play();
}

void SlideVideoView::updateControls() {
    if (!controls_) return;
    const bool playing = player->isPlaying();
    // The property remembers which icon is set, so it is changed only when playing starts or
    // stops. It is unset at first, so the first call sets one.
    if (playButton_->property("playing") != QVariant(playing)) {
        playButton_->setProperty("playing", playing);
        playButton_->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    }
    // In the language chosen now.
    const QString tip = QString::fromStdString(L10n::t(playing ? "media.pause" : "media.play"));
    if (playButton_->toolTip() != tip) {
        playButton_->setToolTip(tip);
        playButton_->setAccessibleName(tip);
    }
    const auto info = player->info();
    const double duration = info ? info->duration : 0;
    position_->setEnabled(duration > 0);
    // Left alone during a drag, or the handle would be pulled from under the pointer.
    if (!position_->isSliderDown() && duration > 0) {
        placing_ = true;
        // 15 seconds into a clip of 60 gives 250; the clamp keeps a time past the end on the
        // scale.
        position_->setValue(static_cast<int>(std::lround(std::clamp(player->currentTime() / duration, 0.0, 1.0) * 1000)));
        placing_ = false;
    }
}

void SlideVideoView::resizeEvent(QResizeEvent*) {
    if (!controls_) return;
    // The bar lies along the bottom edge and is never taller than the view.
    const int h = std::min(height(), controls_->sizeHint().height());
    controls_->setGeometry(0, height() - h, width(), h);
}

void SlideVideoView::enterEvent(QEnterEvent*) {
    if (!controls_) return;
    updateControls();
    controls_->show();
    controls_->raise();
}

void SlideVideoView::leaveEvent(QEvent*) {
    // A drag may leave the view without losing its slider; the release handler then hides the
    // controls.
    if (controls_ && !position_->isSliderDown()) controls_->hide();
}

SlideVideoView::~SlideVideoView() {
    // Only the view's own player is unloaded, as a borrowed one is still playing elsewhere.
    if (!borrowed_) player->unload();
}

void SlideVideoView::borrow(std::shared_ptr<MediaPlayer> other) {
    // The leading canvas hands its player over at every tick, so the same one again must change
    // nothing.
    if (!other || other == player) return;
    // The own player is given up for good; from here on the view never pauses, through its canvas,
    // or unloads the one it shows.
    if (!borrowed_) player->unload();
    player = std::move(other);
    borrowed_ = true;
}

QRectF SlideVideoView::pictureRect(const PixelBuffer& frame) const {
    // A frame of 1920 by 1080 in a 480 by 400 view scales by 0.25 to 480 by 270, centred at y 65.
    // The least of 1 avoids dividing by zero.
    const double k = std::min(width() / double(std::max(frame.width(), 1)), height() / double(std::max(frame.height(), 1)));
    const QSizeF s(frame.width() * k, frame.height() * k);
    return QRectF((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

void SlideVideoView::timerEvent(QTimerEvent*) {
    // A view nobody sees (its tab in the back) scales nothing; the program has its own pictures.
    if (!isVisible()) return;
    if (controls_ && controls_->isVisible()) updateControls();
    // A picture the worker finished since the last paint.
    if (const auto done = scaler_->latest(); done && done->image != paintedImage_) update();
    const auto frame = player->currentFrame();
    // The address of the first plane stands for the frame, but a buffer can be used again for
    // another picture, so the time is compared as well.
    const void* shown = frame ? static_cast<const void*>(frame->plane(0).data()) : nullptr;
    const QSize size = frame ? pictureRect(*frame).toAlignedRect().size() : QSize();
    // A paused clip at the same size ends here and costs no scaling.
    if (shown == offeredFrame_ && (!frame || frame->presentationTime().value == offeredTime_) && size == offeredSize_) return;
    offeredFrame_ = shown;
    offeredTime_ = frame ? frame->presentationTime().value : 0;
    offeredSize_ = size;
    // Still repaints, so the last picture is taken away when the player has no frame.
    if (!frame || size.isEmpty()) return update();
    // Scaled on the preview worker, painted at the next tick once it is ready; the first at once.
    if (scaler_->latest() || !scaler_->scaleNow(*frame, size)) scaler_->offer(*frame, size);
    else update();
}

void SlideVideoView::mousePressEvent(QMouseEvent*) {
    // The operator's view plays and pauses with a click.
    togglePlaying();
}

void SlideVideoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    ++paints_;
    // Without an offered frame nothing is drawn, even if the scaler still holds an earlier
    // picture.
    const auto picture = offeredFrame_ ? scaler_->latest() : std::nullopt;
    // The timer compares this with the scaler's newest picture and repaints only when they differ.
    paintedImage_ = picture ? picture->image : nullptr;
    if (!picture || !picture->image) return;
    const QImage& image = *picture->image;
    // The picture may have been scaled for the size before a resize, so it is fitted again with
    // its shape kept.
    const QSizeF s = image.size().scaled(size(), Qt::KeepAspectRatio);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height()), image);
}

} // namespace korvessa
