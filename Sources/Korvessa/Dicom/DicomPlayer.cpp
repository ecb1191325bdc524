#include "Korvessa/Dicom/DicomPlayer.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "DicomReader/kvdicom.h"
#include "Korvessa/Dicom/DicomPainter.hpp"
#include "Platform/HostClock.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace korvessa {

MainQueueTicker::MainQueueTicker() = default;
MainQueueTicker::~MainQueueTicker() = default;

void MainQueueTicker::start(double intervalSeconds, std::function<void()> tick) {
    cancel();
    timer_ = std::make_unique<DispatchTimer>(DispatchQueue::main());
    timer_->setHandler(std::move(tick));
    const auto interval = std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(intervalSeconds));
    timer_->schedule(interval, interval, std::chrono::milliseconds(1));
}

void MainQueueTicker::cancel() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

void DicomPictureSlot::publish(const PixelBuffer& buffer, double captureTime) {
    SourceFrame picture;
    picture.buffer = buffer;
    picture.captureTime = captureTime;
    picture.style = SourceFrame::Style::frame;  // each picture is a fresh buffer from the pool
    std::lock_guard guard(lock_);
    latest_ = std::move(picture);
}

std::optional<SourceFrame> DicomPictureSlot::picture() {
    std::lock_guard guard(lock_);
    return latest_;
}

std::string DicomOpenError::text() const {
    switch (code) {
    case Code::noPicture: return L10n::t("dicom.open.noPicture");
    case Code::openFailed: break;
    }
    return detail.empty() ? L10n::t("dicom.open.failed") : detail;
}

int DicomPlayer::scaleFor(int columns, int rows) {
    // The overlay is painted into the picture: a picture near 1024 pixels keeps its labels and
    // lines at the size they are seen, however small the series (a 16 x 16 one renders 1024).
    const int m = std::max(columns, rows);
    if (m <= 1) return 1024;
    if (m > 999) return 1;
    return (1024 + m - 1) / m;
}

int DicomPlayer::initialFrame(const DicomSeries::Info& info) {
    if (info.frames < 2 || info.fps > 0) return 0;
    return info.frames / 2;
}

DicomPlayer::Opened DicomPlayer::open(const std::filesystem::path& path, const std::optional<std::string>& seriesUID,
                                      std::unique_ptr<DicomTicker> ticker, int scale) {
    auto study = DicomStudies::study(path);
    if (!study) return {nullptr, DicomOpenError {DicomOpenError::Code::noPicture, {}}};
    const int index = study->index(seriesUID);
    auto opened = DicomSeries::open(*study, index);
    if (!opened) return {nullptr, DicomOpenError {DicomOpenError::Code::openFailed, opened.error().detail}};
    auto series = std::move(*opened);
    auto renderer = std::make_unique<DicomRenderer>();
    const std::string key = path.string() + "#" + seriesUID.value_or(std::string {});
    return {make(std::move(series), std::move(renderer), key, std::move(ticker), scale), std::nullopt};
}

std::shared_ptr<DicomPlayer> DicomPlayer::make(std::unique_ptr<DicomSeries> series, std::unique_ptr<DicomRenderer> renderer,
                                               std::string key, std::unique_ptr<DicomTicker> ticker, int scale) {
    return std::shared_ptr<DicomPlayer>(new DicomPlayer(std::move(series), std::move(renderer), std::move(key), std::move(ticker), scale));
}

DicomPlayer::DicomPlayer(std::unique_ptr<DicomSeries> series, std::unique_ptr<DicomRenderer> renderer, std::string key,
                         std::unique_ptr<DicomTicker> ticker, int scale)
    : series_(std::move(series)), renderer_(std::move(renderer)),
      work_(std::make_unique<DispatchQueue>("korvessa.dicom.render", QoS::userInteractive)),
      ticker_(ticker ? std::move(ticker) : std::make_unique<MainQueueTicker>()), info_(series_->info()),
      scale_(scale > 0 ? scale : scaleFor(info_.columns, info_.rows)), storeKey_(std::move(key)), source_(std::make_shared<DicomPictureSlot>()) {
    edit_.annotations = DicomEditStore::load(storeKey_);
    wantedFrame_ = initialFrame(info_);
    wantedWindow_ = {info_.autoCenter, info_.autoWidth};
    if (info_.hasSavedWindow && info_.savedWidth >= 1) {
        wantedWindow_ = {info_.savedCenter, info_.savedWidth};
        presetName_ = "As saved";
    }
    wantedInvert_ = info_.monochrome1;
    scratch_.assign(info_.frameBytes(), 0);
    reading_.assign(info_.frameBytes(), 0);
}

DicomPlayer::~DicomPlayer() {
    ticker_->cancel();
    work_.reset();  // lets a running drain finish
}

std::vector<DicomPreset> DicomPlayer::presets() const {
    std::vector<DicomPreset> list {{"Auto", {info_.autoCenter, info_.autoWidth}}};
    if (info_.hasSavedWindow && info_.savedWidth >= 1) list.push_back({"As saved", {info_.savedCenter, info_.savedWidth}});
    if (info_.modality == "CT") {
        const char* name = nullptr;
        double center = 0, width = 0;
        for (int i = 0; kvdicom_preset(i, &name, &center, &width) == 1; ++i) list.push_back({name, {center, width}});
    }
    return list;
}

// Playback ---------------------------------------------------------------------------------

void DicomPlayer::play() {
    if (info_.frames < 2 || playing_) return;
    bool rewound = false;
    {
        std::lock_guard guard(lock_);
        if (wantedFrame_ >= info_.frames - 1) {
            wantedFrame_ = 0;
            rewound = true;
        }
    }
    if (rewound) request();
    restartTimer();
}

void DicomPlayer::pause() {
    ticker_->cancel();
    playing_ = false;
}

void DicomPlayer::restartTimer() {
    ticker_->cancel();
    const double rate = info_.fps > 0 ? info_.fps : (info_.frames >= 2 ? 10 : 0);
    const double interval = 1.0 / std::max(1.0, rate * speed_);
    std::weak_ptr<DicomPlayer> weak = weak_from_this();
    ticker_->start(interval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
    playing_ = true;
}

void DicomPlayer::tick() {
    const int last = info_.frames - 1;
    bool advanced = false;
    {
        std::lock_guard guard(lock_);
        if (wantedFrame_ < last) {
            wantedFrame_ = std::min(wantedFrame_ + 1, last);
            advanced = true;
        }
    }
    if (advanced) request();
    else if (!stopped_) onEnd();
}

void DicomPlayer::stop() {
    pause();
    stopped_ = true;
    prompt_ = nullptr;
    // A drain still drawing must end while the application lives: a quit right after would
    // tear down the fonts under it.
    if (work_) work_->sync([] {});
}

void DicomPlayer::step(int by) {
    if (info_.frames < 1) return;
    {
        std::lock_guard guard(lock_);
        const long long sum = static_cast<long long>(wantedFrame_) + by;
        wantedFrame_ = static_cast<int>(std::clamp<long long>(sum, 0, info_.frames - 1));
    }
    request();
}

void DicomPlayer::seek(int frame) {
    if (info_.frames < 1) return;
    {
        std::lock_guard guard(lock_);
        wantedFrame_ = std::clamp(frame, 0, info_.frames - 1);
    }
    request();
}

void DicomPlayer::scroll(double delta, bool precise) {
    if (info_.frames < 2) return;
    wheel_ += precise ? delta / 10 : delta;
    const double n = std::trunc(wheel_);
    if (n == 0) return;
    wheel_ -= n;
    step(static_cast<int>(-n));
}

// Rendering --------------------------------------------------------------------------------

void DicomPlayer::request() {
    std::weak_ptr<DicomPlayer> weak = weak_from_this();
    work_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->drain();
        // The last reference must not go on this queue's own thread (the queue dies with the player).
        DispatchQueue::main().async([keep = std::move(self)] {});
    });
}

DicomGeometry DicomPlayer::geometryLocked() const {
    return {static_cast<double>(info_.columns), static_cast<double>(info_.rows), edit_.view, static_cast<double>(scale_)};
}

DicomGeometry DicomPlayer::geometry() const {
    std::lock_guard guard(lock_);
    return geometryLocked();
}

void DicomPlayer::drain() {
    while (true) {
        int frame;
        DicomWindow window;
        bool invert;
        std::uint64_t revision;
        DicomEdit edit;
        QRectF shownPart;
        bool newFrame;
        {
            std::lock_guard guard(lock_);
            shownPart = shownPart_;
            frame = wantedFrame_;
            window = wantedWindow_;
            invert = wantedInvert_;
            revision = editRevision_;
            edit = edit_;
            newFrame = frame != shownFrame_;
            if (!newFrame && shownWindow_ == window && shownInvert_ == invert &&
                shownRevision_ == static_cast<std::int64_t>(revision))
                return;
        }
        const std::size_t bytes = info_.frameBytes();
        bool newPixels = false;
        if (newFrame) {
            ++reads_;
            // Read beside the shown pixels: a frame that fails leaves them intact.
            const std::size_t got = series_->readFrame(frame, reading_.data(), reading_.size());
            if (got != bytes) {
                std::lock_guard guard(lock_);
                shownFrame_ = frame;  // given up; the previous picture stays
                continue;
            }
            std::swap(scratch_, reading_);
            newPixels = true;
        }
        // The frame whose pixels the picture shows: labels, annotations and measurements follow it.
        const int pixels = newPixels ? frame : pixelFrame_;
        if (pixels < 0) {
            // Nothing readable yet: there is nothing to draw.
            std::lock_guard guard(lock_);
            shownWindow_ = window;
            shownInvert_ = invert;
            shownRevision_ = static_cast<std::int64_t>(revision);
            continue;
        }
        const DicomGeometry geometry {static_cast<double>(info_.columns), static_cast<double>(info_.rows), edit.view,
                                      static_cast<double>(scale_)};
        PixelBuffer buffer = renderer_->render(info_, newPixels ? std::span<const std::uint8_t>(scratch_) : std::span<const std::uint8_t> {},
                                               window, invert, geometry);
        if (!buffer) return;
        const DicomFrameReader reader(info_, scratch_);
        DicomPaint paint {geometry, edit, pixels, info_.frames, window, info_, std::nullopt, &reader};
        if (info_.frames >= 2) paint.location = series_->frameLocation(pixels);
        paint.shown = shownPart;
        std::vector<DicomPainter::Box> boxes;
        auto lines = DicomPainter::draw(paint, buffer, &boxes);
        ++renders_;
        {
            std::lock_guard guard(lock_);
            shownFrame_ = frame;
            pixelFrame_ = pixels;
            shownWindow_ = window;
            shownInvert_ = invert;
            shownRevision_ = static_cast<std::int64_t>(revision);
            latest_ = buffer;
            measureLines_ = std::move(lines);
            overlayBoxes_ = std::move(boxes);
        }
        source_->publish(buffer, HostClock::nowSeconds());
        std::weak_ptr<DicomPlayer> weak = weak_from_this();
        DispatchQueue::main().async([weak, buffer] {
            auto self = weak.lock();
            if (!self || self->stopped_) return;
            self->onFrame(buffer);
            self->onState();
        });
    }
}

// State ------------------------------------------------------------------------------------

int DicomPlayer::wantedFrame() const {
    std::lock_guard guard(lock_);
    return wantedFrame_;
}

DicomWindow DicomPlayer::wantedWindow() const {
    std::lock_guard guard(lock_);
    return wantedWindow_;
}

bool DicomPlayer::wantedInvert() const {
    std::lock_guard guard(lock_);
    return wantedInvert_;
}

void DicomPlayer::setWindow(DicomWindow window, std::string presetName) {
    {
        std::lock_guard guard(lock_);
        wantedWindow_ = {window.center, std::max(1.0, window.width)};
    }
    presetName_ = std::move(presetName);
    request();
}

void DicomPlayer::setInvert(bool invert) {
    {
        std::lock_guard guard(lock_);
        wantedInvert_ = invert;
    }
    request();
}

DicomEdit DicomPlayer::edit() const {
    std::lock_guard guard(lock_);
    return edit_;
}

std::vector<std::string> DicomPlayer::measureLines() const {
    std::lock_guard guard(lock_);
    return measureLines_;
}

void DicomPlayer::setShownPart(const QRectF& part) {
    const QRectF whole(0, 0, 1, 1);
    const QRectF inside = part.intersected(whole);
    const QRectF wanted = inside.width() > 0 && inside.height() > 0 ? inside : whole;
    {
        std::lock_guard guard(lock_);
        // Sides within a thousandth are the same part: the program asks on every frame.
        const auto near = [](double a, double b) { return std::abs(a - b) < 0.001; };
        if (near(wanted.x(), shownPart_.x()) && near(wanted.y(), shownPart_.y()) && near(wanted.width(), shownPart_.width()) &&
            near(wanted.height(), shownPart_.height()))
            return;
        shownPart_ = wanted;
        ++editRevision_;
    }
    request();
}

QRectF DicomPlayer::shownPart() const {
    std::lock_guard guard(lock_);
    return shownPart_;
}

std::vector<DicomPainter::Box> DicomPlayer::overlayBoxes() const {
    std::lock_guard guard(lock_);
    return overlayBoxes_;
}

int DicomPlayer::pixelFrame() const {
    std::lock_guard guard(lock_);
    return pixelFrame_;
}

PixelBuffer DicomPlayer::latest() const {
    std::lock_guard guard(lock_);
    return latest_;
}

void DicomPlayer::commit(const std::function<void(DicomEdit&)>& change) {
    std::vector<DicomAnnotation> annotations;
    {
        std::lock_guard guard(lock_);
        change(edit_);
        ++editRevision_;
        annotations = edit_.annotations;
    }
    commitTail(std::move(annotations));
}

void DicomPlayer::commitTail(std::vector<DicomAnnotation> annotations) {
    // The store's lock is never taken together with ours.
    DicomEditStore::save(annotations, storeKey_);
    request();
}

void DicomPlayer::toolChanged() {
    dragState_ = drag::Idle {};
    commit([](DicomEdit& e) { e.draft.reset(); });
}

void DicomPlayer::setInfoShown(bool shown) {
    commit([shown](DicomEdit& e) { e.infoShown = shown; });
}

// View operations --------------------------------------------------------------------------

void DicomPlayer::zoomStep(double factor) {
    const DicomGeometry g = geometry();
    if (!std::isfinite(factor) || factor <= 0) return;
    const DicomPoint centre {g.outWidth() / 2.0, g.outHeight() / 2.0};
    const DicomPoint anchor = g.toDisplay(g.outputToSource(centre));
    setZoom(std::clamp(factor * g.view.zoom, 1.0, 16.0), anchor, centre, g);
}

void DicomPlayer::setZoom(double z, DicomPoint a, DicomPoint o, const DicomGeometry& g) {
    const double k = z * g.scale;
    const double wd = g.displayWidth(), hd = g.displayHeight();
    const double ow = g.outWidth(), oh = g.outHeight();
    commit([&](DicomEdit& e) {
        e.view.zoom = z;
        if (z <= 1.0001) e.view.center.reset();
        else
            e.view.center = DicomPoint {std::clamp(a.x - (o.x - ow / 2) / k, 0.0, wd), std::clamp(a.y - (o.y - oh / 2) / k, 0.0, hd)};
    });
}

void DicomPlayer::resetView() {
    commit([](DicomEdit& e) { e.view = DicomView {}; });
}

void DicomPlayer::turn(const std::function<void(DicomView&)>& change) {
    const DicomGeometry g = geometry();
    const DicomPoint s = g.toSource(g.displayCenter());
    DicomGeometry turned = g;
    change(turned.view);
    turned.view.center.reset();
    if (turned.view.zoom > 1.0001) {
        const DicomPoint d = turned.toDisplay(s);
        turned.view.center = DicomPoint {std::clamp(d.x, 0.0, turned.displayWidth()), std::clamp(d.y, 0.0, turned.displayHeight())};
    }
    const DicomView view = turned.view;
    commit([&](DicomEdit& e) { e.view = view; });
}

void DicomPlayer::rotate(int by) {
    turn([by](DicomView& v) { v.rotation = ((v.rotation + by) % 4 + 4) % 4; });
}

void DicomPlayer::flip(bool horizontally) {
    turn([horizontally](DicomView& v) {
        if (horizontally) v.flipH = !v.flipH;
        else v.flipV = !v.flipV;
    });
}

} // namespace korvessa
