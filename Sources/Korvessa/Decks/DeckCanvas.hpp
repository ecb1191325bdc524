#pragma once
// One slide of an open .pptx deck on screen: rendered at the size the view can show, fitted and
// centred (or zoomed by the program's crop), with the find highlights, the presenter's pointer
// on top and the slide's videos and animated pictures over it. It also makes what the rest of
// the studio takes from a deck: the program picture and scene, thumbnails, the text blocks for
// find, and the lens's parts. View coordinates are Qt's (origin top left). Main thread only;
// every slide is read and laid out on the canvas's own threads, whatever the deck holds, and
// shown when it is ready.

#include "Korvessa/Decks/DeckProgramScene.hpp"
#include "Platform/Expected.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Sorrelin/Rendering/RenderingContext.hpp"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSlider;
class QToolButton;

namespace sorrelin {
class PPTXDocument;
class PPTXError;
struct Slide;
} // namespace sorrelin

namespace korvessa {

class DispatchQueue;
class MediaPlayer;
class PixelBuffer;
class PreviewScaler;
struct PointerLook;

// The pointer over a slide; never takes the mouse. Redraws when the chosen look changes.
class LaserOverlay : public QWidget {
public:
    explicit LaserOverlay(QWidget* parent);
    std::optional<QPointF> unit; // origin top left of the slide
    QRectF slideFrame;           // where the whole slide lies, in the overlay
    // The look drawn: the one chosen in the settings.
    static PointerLook currentLook();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    NotificationObserver lookChanged_;
};

class SlideVideoView;

class DeckCanvas : public QWidget {
public:
    struct TextRun {
        QString text;
        QRectF rect; // unit, origin top left
    };
    struct LensParts {
        QImage picture;
        QRectF frame;
        std::vector<std::pair<std::shared_ptr<MediaPlayer>, QRectF>> videos;
        std::vector<std::pair<QImage, QRectF>> gifs;
    };
    struct ProgramBase {
        std::string key;
        QImage image;
    };
    // A deck read for showing: its package, slide count and slide shape.
    struct Opened {
        std::shared_ptr<sorrelin::PPTXDocument> document;
        std::filesystem::path file;
        std::int64_t slideCount = 0;
        sorrelin::SlideSize slideSize = sorrelin::SlideSize::widescreen16x9;
    };

    explicit DeckCanvas(QWidget* parent = nullptr);
    ~DeckCanvas() override;

    bool playsAudio = false;
    bool showsTransport = false;
    bool followsPreview = false;
    bool feedsProgram = false;
    QPointer<DeckCanvas> mirror;
    QRectF outputCrop {0, 0, 1, 1}; // unit, y from the bottom like the program's crops
    std::vector<QRectF> highlights;
    std::optional<QRectF> currentHighlight;

    // Reads the package (its slide list and shape, no slide itself): blocking, any thread.
    static Expected<Opened> read(const std::filesystem::path& file);
    // Opens a deck and shows its first slide; on failure the canvas keeps its deck. The package
    // is read on the calling thread.
    Expected<void> open(const std::filesystem::path& file);
    // Shows a deck read elsewhere (several canvases may share one) at slide `zeroBased`.
    void open(const Opened& deck, std::int64_t zeroBased = 0);
    // The studio's error for the reader's: its bounds ("deck.tooManySlides", "deck.tooMuchText",
    // "deck.tooLarge", "deck.tooManyShapes", "deck.tooDeep") by their own codes, anything else
    // "deck.open".
    static Error openError(const sorrelin::PPTXError& error);
    using QWidget::show;
    // Moves to a slide at once (`index`); its picture follows when it is laid out.
    void show(std::int64_t zeroBased);
    void applyLook(const QRectF& crop);

    QRectF displayFrame() const;
    QSizeF fittedSize() const;
    void layoutClips(const QRectF& imageFrame);
    // The shown slide at `longEdge` pixels for the program. Laid out off the main thread when
    // first asked: until it is ready the slide drawn before stays (none after an opening).
    std::optional<ProgramBase> programBase(int longEdge);
    std::shared_ptr<DeckProgramScene> programScene(double now);
    // A thumbnail laid out on the deck's own thread; `done` comes on the main thread (never after
    // this canvas is gone, nor for a deck opened since).
    void requestThumbnail(std::int64_t zeroBased, double width, std::function<void(std::optional<QImage>)> done);
    // Thumbnails kept at most (bytes); the oldest used go first.
    static constexpr std::size_t kThumbnailCacheBytes = 64u << 20;
    std::size_t thumbnailCacheBytes() const { return thumbnailBytes_; }
    static std::optional<sorrelin::SlideSize> readSlideSize(const sorrelin::PPTXDocument& document);
    // Fraction of the slide under a view point, x from the left and y from the bottom.
    std::optional<QPointF> slideUnit(QPointF point) const;
    // Every slide's text blocks, read off the main thread, each text passed through `prepare`
    // there; `done` comes on the main thread (never after this canvas is gone, nor for a deck
    // opened since).
    void requestSearchBlocks(std::function<QString(const QString&)> prepare,
                             std::function<void(std::vector<std::vector<TextRun>>)> done);
    void placeLaser(std::optional<QPointF> point);
    std::optional<LensParts> lensParts() const;

    // Slide media.
    void clearVideos();
    void pauseMedia();
    // A mirror shows its operator canvas's clip of `key` from the operator's own player, so the
    // clip is decoded once for both (its own player stops).
    void follow(const std::string& key, const std::shared_ptr<MediaPlayer>& leading);

    const std::shared_ptr<sorrelin::PPTXDocument>& document() const { return document_; }
    const std::optional<std::filesystem::path>& deckURL() const { return deckURL_; }
    std::int64_t index() const { return index_; }
    // The slide `slideImage` shows (0 before any is drawn).
    std::int64_t drawnIndex() const { return drawnIndex_; }
    std::int64_t slideCount() const { return document_ ? slideCount_ : 0; }
    sorrelin::SlideSize slideSize() const { return slideSize_; }
    const QImage& slideImage() const { return slideImage_; }
    LaserOverlay* laser() const { return laser_; }
    std::size_t videoCount() const { return videos_.size(); }
    std::size_t narrationCount() const { return narrations_.size(); }
    std::size_t gifCount() const { return gifs_.size(); }
    std::size_t thumbnailCacheSize() const { return thumbnailCache_.size(); }
    bool hasThumbnail(const std::string& key) const { return thumbnailCache_.count(key) != 0; }
    // Where the sound of this canvas's narration and video players goes (the operator canvas
    // only); none: they are not heard.
    class SoundRoute {
    public:
        virtual ~SoundRoute() = default;
        // A new player, before it plays (main thread).
        virtual void prepare(MediaPlayer& player) = 0;
    };
    std::shared_ptr<SoundRoute> soundRoute;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    struct Drawing;
    // Asks for the shown slide at the view's size; a later ask supersedes it.
    void render();
    void showDrawing(Drawing drawing);
    void syncVideos(const Drawing& drawing, const QRectF& imageFrame);
    void updateLaser();
    // Runs `work` on the canvas's slide thread; what it hands back reaches the main thread.
    void offMain(std::function<void()> work);

    struct VideoEntry {
        QRectF frame;
        std::string key;
        SlideVideoView* view = nullptr;
    };
    struct GifEntry {
        QRectF frame;
        QWidget* view = nullptr;
    };

    LaserOverlay* laser_ = nullptr;
    QImage slideImage_;
    std::int64_t drawnIndex_ = 0;
    std::shared_ptr<sorrelin::PPTXDocument> document_;
    std::optional<std::filesystem::path> deckURL_;
    std::int64_t index_ = 1;
    std::int64_t slideCount_ = 0;
    QSize lastSize_ {0, 0};
    sorrelin::SlideSize slideSize_ = sorrelin::SlideSize::widescreen16x9;

    // Work asked of the slide thread carries the ticket it was asked with; the thread skips work
    // a later ask made stale, and the main thread drops what comes back stale.
    std::shared_ptr<std::atomic<std::uint64_t>> drawWanted_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> programWanted_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Moves on with each opened deck (and when the canvas goes): its work is dropped.
    std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<DispatchQueue> slideQueue_;

    std::vector<std::shared_ptr<DeckProgramScene::Video>> programVideos_;
    std::vector<std::shared_ptr<DeckProgramScene::Gif>> programGifs_;
    std::shared_ptr<DeckProgramScene> programSceneKept_;
    std::int64_t programClipsIndex_ = 0;
    std::uint64_t programClipsGeneration_ = 0;
    std::optional<ProgramBase> programBaseCache_;
    std::int64_t programBaseIndex_ = 0;            // the slide and deck the cached base shows
    std::uint64_t programBaseGeneration_ = 0;
    sorrelin::SlideSize programBaseSlideSize_ = sorrelin::SlideSize::widescreen16x9;
    std::optional<std::string> programBaseAsked_;  // the base being laid out
    std::optional<std::string> programBaseFailed_;
    std::map<std::string, QImage> thumbnailCache_;
    std::vector<std::string> thumbnailUse_;  // least recently used first
    std::size_t thumbnailBytes_ = 0;
    std::shared_ptr<DispatchQueue> thumbnailQueue_;
    void keepThumbnail(const std::string& key, const QImage& image);
    std::optional<QImage> cachedThumbnail(const std::string& key);

    std::optional<QString> videoSlideID_;
    std::vector<VideoEntry> videos_;
    std::vector<std::shared_ptr<MediaPlayer>> narrations_;
    std::vector<GifEntry> gifs_;
};

// Each mirror canvas follows its own operator canvas's video times (not one slot for all).
class SlideVideoView : public QWidget {
public:
    SlideVideoView(QWidget* parent, bool showsControls);
    ~SlideVideoView() override;
    std::shared_ptr<MediaPlayer> player;
    const bool showsControls;
    int paints() const { return paints_; }
    // The operator's inline controls over the clip's bottom edge, shown while the pointer is
    // over the clip: play or pause, and the clip's place. None without controls.
    QWidget* controls() const { return controls_; }
    QToolButton* playButton() const { return playButton_; }
    QSlider* positionSlider() const { return position_; }
    // Shows another view's player in place of its own, which is unloaded; a borrowed player is
    // never paused or unloaded here.
    void borrow(std::shared_ptr<MediaPlayer> other);
    bool borrows() const { return borrowed_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QRectF pictureRect(const PixelBuffer& frame) const;
    void togglePlaying();
    void updateControls();
    QWidget* controls_ = nullptr;
    QToolButton* playButton_ = nullptr;
    QSlider* position_ = nullptr;
    bool placing_ = false; // the slider follows the clip, not the user
    int timer_ = 0;
    // The frame last scaled: the timer asks again only for another one (a paused clip costs nothing).
    const void* offeredFrame_ = nullptr;
    std::int64_t offeredTime_ = 0;
    QSize offeredSize_;
    std::shared_ptr<const QImage> paintedImage_;
    int paints_ = 0;
    bool borrowed_ = false;
    std::unique_ptr<PreviewScaler> scaler_;
    void timerEvent(QTimerEvent*) override;
};

} // namespace korvessa
