#pragma once
// Plays one DICOM series as a live picture source. Every change (frame, window, inversion,
// view, annotation) records the wanted state and calls request(); the serial render queue
// "korvessa.dicom.render" then reads the frame if it changed, renders, paints the overlay and
// publishes, until what is shown equals what is wanted, so bursts of requests coalesce into
// one picture of the newest state. Cine playback is a main-queue timer.
//
// Threads: operations and callbacks on the main thread (DispatchQueue::main()); request() and
// pictureSource() from any thread.

#include "Korvessa/Dicom/DicomAnnotation.hpp"
#include "Korvessa/Dicom/DicomPainter.hpp"
#include "Korvessa/Dicom/DicomRenderer.hpp"
#include "Korvessa/Dicom/DicomStudy.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/Signal.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

// The cine clock: the player asks for ticks at an interval. The studio's runs on the main
// queue; tests drive their own.
class DicomTicker {
public:
    virtual ~DicomTicker() = default;
    virtual void start(double intervalSeconds, std::function<void()> tick) = 0;
    virtual void cancel() = 0;
};

// Ticks on the main queue with a leeway of one millisecond.
class MainQueueTicker final : public DicomTicker {
public:
    MainQueueTicker();
    ~MainQueueTicker() override;
    void start(double intervalSeconds, std::function<void()> tick) override;
    void cancel() override;

private:
    std::unique_ptr<DispatchTimer> timer_;
};

// The player's newest picture for the program: published from the render queue, taken on any
// thread. Holds its lock only to copy a reference.
class DicomPictureSlot final : public PictureSource {
public:
    void publish(const PixelBuffer& buffer, double captureTime);
    std::optional<SourceFrame> picture() override;

private:
    std::mutex lock_;
    std::optional<SourceFrame> latest_;
};

struct DicomPreset {
    std::string name;
    DicomWindow window;
};

struct DicomOpenError {
    enum class Code { noPicture, openFailed };
    Code code = Code::openFailed;
    std::string detail;  // the reader's own message, when it gave one
    // The text shown to the operator: the reader's message passes through unchanged.
    std::string text() const;
};

class DicomPlayer : public std::enable_shared_from_this<DicomPlayer> {
public:
    struct Opened {
        std::shared_ptr<DicomPlayer> player;
        std::optional<DicomOpenError> error;
    };
    // Any thread (the engine uses a background queue). `scale` fixes the output's upscale
    // (0: `scaleFor` the series).
    static Opened open(const std::filesystem::path& path, const std::optional<std::string>& seriesUID,
                       std::unique_ptr<DicomTicker> ticker = nullptr, int scale = 0);
    static std::shared_ptr<DicomPlayer> make(std::unique_ptr<DicomSeries> series, std::unique_ptr<DicomRenderer> renderer,
                                             std::string key, std::unique_ptr<DicomTicker> ticker = nullptr, int scale = 0);
    ~DicomPlayer();
    DicomPlayer(const DicomPlayer&) = delete;
    DicomPlayer& operator=(const DicomPlayer&) = delete;

    // Playback (main thread).
    void play();
    void pause();
    bool playing() const { return playing_; }
    void stop();
    void step(int by);
    void scroll(double delta, bool precise);
    void restartTimer();
    void setSpeed(double speed) { speed_ = speed; }
    double speed() const { return speed_; }
    // The owner's seek: shows this frame (limited to the series).
    void seek(int frame);

    // Any thread: asks the render queue for the newest wanted state.
    void request();

    std::vector<DicomPreset> presets() const;
    void toolChanged();
    void setInfoShown(bool shown);

    // View operations (main thread).
    void zoomStep(double factor);
    void setZoom(double zoom, DicomPoint anchorDisplay, DicomPoint anchorOutput, const DicomGeometry& geometry);
    void resetView();
    void rotate(int by);
    void flip(bool horizontally);

    // Pointer tools and editing (main thread).
    void pointer(const DicomPointerEvent& event);
    void undo();
    bool cancelDrawing();
    bool hasSelection() const;
    void deleteSelected();
    void clearAnnotations();

    // State, read under the lock.
    int wantedFrame() const;
    DicomWindow wantedWindow() const;
    bool wantedInvert() const;
    void setWindow(DicomWindow window, std::string presetName);
    void setInvert(bool invert);
    DicomEdit edit() const;
    std::vector<std::string> measureLines() const;
    // Any thread: the part of the picture the program shows (a unit rectangle; the whole picture
    // by default). The overlay is laid out inside it, so a box that crops the picture keeps it.
    void setShownPart(const QRectF& part);
    QRectF shownPart() const;
    // The text boxes of the newest picture, as laid out (output pixels).
    std::vector<DicomPainter::Box> overlayBoxes() const;
    // The frame whose pixels the newest picture shows (-1 before the first).
    int pixelFrame() const;
    PixelBuffer latest() const;
    DicomGeometry geometry() const;

    // The newest picture for the program, from any thread; never blocks. The buffer handed out
    // is never written again while it is held.
    std::shared_ptr<PictureSource> pictureSource() const { return source_; }

    const DicomSeries& series() const { return *series_; }
    const DicomSeries::Info& info() const { return info_; }
    int scale() const { return scale_; }
    const std::string& storeKey() const { return storeKey_; }
    DicomTool tool() const { return tool_; }
    void setTool(DicomTool tool) { tool_ = tool; }
    const std::string& presetName() const { return presetName_; }
    const DicomDrag& dragState() const { return dragState_; }
    double wheel() const { return wheel_; }

    // Counters for tests and the benchmark.
    std::uint64_t renderCount() const { return renders_.load(); }
    std::uint64_t frameReads() const { return reads_.load(); }
    // The render queue, so a test can hold it while requests pile up.
    DispatchQueue& workQueue() { return *work_; }

    // Main thread: a picture was drawn (then the state), the cine reached its last frame. None
    // once stopped.
    Signal<const PixelBuffer&> onFrame;
    Signal<> onEnd;
    Signal<> onState;

    // Asks for a note's text, starting from `initial`; the completion gets none when cancelled.
    class TextPrompt {
    public:
        virtual ~TextPrompt() = default;
        virtual void askText(const std::string& initial, std::function<void(std::optional<std::string>)> completion) = 0;
    };
    // Main thread. Borrowed until set again; none (and once stopped): notes cannot be written.
    void setTextPrompt(TextPrompt* prompt) { prompt_ = prompt; }
    TextPrompt* textPrompt() const { return prompt_; }

    static int scaleFor(int columns, int rows);
    static int initialFrame(const DicomSeries::Info& info);

private:
    TextPrompt* prompt_ = nullptr;
    std::atomic<bool> stopped_ {false};  // reports end with stop()
    DicomPlayer(std::unique_ptr<DicomSeries> series, std::unique_ptr<DicomRenderer> renderer, std::string key,
                std::unique_ptr<DicomTicker> ticker, int scale);
    void tick();
    void drain();
    DicomGeometry geometryLocked() const;
    void commit(const std::function<void(DicomEdit&)>& change);
    void commitTail(std::vector<DicomAnnotation> annotations);
    void down(const DicomPointerEvent& event, const DicomGeometry& g, DicomPoint out, DicomPoint src);
    void dragTo(const DicomGeometry& g, DicomPoint out, DicomPoint src);
    void up(const DicomGeometry& g);
    void hover(DicomPoint src);
    void select(const DicomPointerEvent& event, const DicomGeometry& g, DicomPoint out, DicomPoint src);
    void startWindow(DicomPoint out);
    void startPan(const DicomPointerEvent& event, DicomPoint out);
    void turn(const std::function<void(DicomView&)>& change);

    std::unique_ptr<DicomSeries> series_;
    std::unique_ptr<DicomRenderer> renderer_;
    std::unique_ptr<DispatchQueue> work_;
    mutable std::mutex lock_;
    int wantedFrame_ = 0;
    int shownFrame_ = -1;
    int pixelFrame_ = -1;
    DicomWindow wantedWindow_;
    std::optional<DicomWindow> shownWindow_;
    bool wantedInvert_ = false;
    std::optional<bool> shownInvert_;
    std::uint64_t editRevision_ = 0;
    std::int64_t shownRevision_ = -1;
    PixelBuffer latest_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> reading_;
    std::unique_ptr<DicomTicker> ticker_;
    bool playing_ = false;
    double wheel_ = 0;
    DicomSeries::Info info_;
    int scale_ = 1;
    std::string storeKey_;
    DicomEdit edit_;
    DicomDrag dragState_ = drag::Idle {};
    DicomTool tool_ = DicomTool::window;
    std::vector<std::string> measureLines_;
    QRectF shownPart_ {0, 0, 1, 1};
    std::vector<DicomPainter::Box> overlayBoxes_;
    std::string presetName_ = "Auto";
    double speed_ = 1;
    std::shared_ptr<DicomPictureSlot> source_;
    std::atomic<std::uint64_t> renders_ {0};
    std::atomic<std::uint64_t> reads_ {0};
};

} // namespace korvessa
