#include "KorvessaCore/Compositor/ShowCompositor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/ThreadPriority.hpp"
#include "Platform/HostClock.hpp"

namespace korvessa {

namespace {

DispatchQueue::Clock::duration seconds(double s) {
    return std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(s));
}

} // namespace

// ---- FrameGate ---------------------------------------------------------------------------------

bool FrameGate::enter(double now) {
    if (count_ >= depth_) {
        // Measured from the frame's own start: the camera's send time does not advance while a
        // sink is closed, so it cannot tell a stuck frame from one in flight.
        if (now - since_[0] > stuckAfter) count_ = 0;
        return false;
    }
    since_[count_++] = now;
    return true;
}

void FrameGate::leave() {
    if (count_ <= 0) return;
    std::copy(since_ + 1, since_ + count_, since_);
    --count_;
}

// ---- Static helpers -----------------------------------------------------------------------------

const char* ShowCompositor::name(Demand demand) {
    switch (demand) {
    case Demand::idle: return "idle";
    case Demand::preview: return "preview";
    case Demand::full: return "full";
    }
    return "full";
}

double ShowCompositor::period(Demand demand, int fps) {
    const double frame = 1.0 / (fps < 2 ? 1 : fps);
    switch (demand) {
    case Demand::idle: return std::max(frame, 0.5);
    case Demand::preview: return std::max(frame, 0.05);
    case Demand::full: return frame;
    }
    return frame;
}

double ShowCompositor::leeway(Demand demand) { return demand == Demand::full ? 0.001 : 0.010; }

Rect ShowCompositor::contentRect(int width, int height, double aspect) {
    const double a = aspect > 0.1 ? aspect : 4.0 / 3.0;
    const double w = width, h = height;
    const double r = height < 2 ? 1 : w / h;
    if (std::abs(r - a) < 0.02) return {0, 0, w, h};
    if (r > a) return {(w - a * h) / 2, 0, a * h, h};
    return {0, (h - w / a) / 2, w, w / a};
}

Rect ShowCompositor::placed(Size size, const Rect& rect, ShowFitMode fit) {
    if (fit != ShowFitMode::fit || !(size.width > 1 && size.height > 1 && rect.width > 1 && rect.height > 1)) return rect;
    const double s = size.width / size.height, r = rect.width / rect.height;
    if (s > r) {
        const double h = rect.width / s;
        return {rect.minX(), rect.minY() + (rect.height - h) / 2, rect.width, h};
    }
    const double w = rect.height * s;
    return {rect.minX() + (rect.width - w) / 2, rect.minY(), w, rect.height};
}

Rect ShowCompositor::composed(const Rect& s, const Rect& c) {
    return {s.minX() + c.minX() * s.width, s.minY() + c.minY() * s.height, c.width * s.width, c.height * s.height};
}

// ---- Life ---------------------------------------------------------------------------------------

namespace {
constexpr std::int64_t kVerticalInPlacePixels = 640 * 640;
} // namespace

std::shared_ptr<ShowCompositor> ShowCompositor::create(bool sendsToCamera, FrameBus::Channel channel,
                                                       std::unique_ptr<CameraFeedSink> sink, std::filesystem::path busFile) {
    auto made = std::shared_ptr<ShowCompositor>(new ShowCompositor(sendsToCamera, channel, std::move(sink), std::move(busFile)));
    // A frame drawn before a setting changed may look different: a resting compositor draws again.
    made->gpu_->setOnSettingsChange([weak = std::weak_ptr<ShowCompositor>(made)] {
        if (auto self = weak.lock()) self->wake();
    });
    return made;
}

ShowCompositor::ShowCompositor(bool sendsToCamera, FrameBus::Channel channel, std::unique_ptr<CameraFeedSink> sink,
                               std::filesystem::path busFile)
    : sendsToCamera(sendsToCamera), cameraChannel(channel),
      queue_(std::make_unique<DispatchQueue>("korvessa.camera.composite", QoS::userInitiated)), sink_(std::move(sink)),
      feedsCamera_(sendsToCamera),
      pace_(sendsToCamera ? std::make_unique<DispatchQueue>("korvessa.camera.pace", QoS::userInitiated) : nullptr),
      writer_(std::move(busFile)), gpu_(std::make_unique<GPUCanvas>()),
      overlays_(std::make_unique<ProgramOverlays>(*gpu_)), diag_(std::make_unique<FrameDiagnostics>()) {
    // The vertical program draws at its previews' size while nobody takes its camera: frames
    // that small are read back in well under a millisecond, not worth a context of their own.
    if (channel == FrameBus::Channel::vertical) gpu_->readSmallFramesInPlace(kVerticalInPlacePixels);
    // Programs are built and warmed up before the first frame needs them; on a busy machine
    // with software OpenGL this can take many seconds, so the trace says how long.
    queue_->async([canvas = gpu_.get(), pace = pace_.get()] {
        // Painting the window never goes ahead of drawing the program, nor of sending it.
        if (raiseToInteractiveLevel() && pace) pace->async([] { raiseToInteractiveLevel(); });
        const double started = HostClock::nowSeconds();
        canvas->prepare();
        ShowTrace::say("compositor.prepare " + std::to_string(int((HostClock::nowSeconds() - started) * 1000)) + "ms");
    });
}

namespace {

// What a compositor leaves to release: its render queue must end the canvas (the context is
// current there) and nothing may join a thread from that thread itself.
struct Remains {
    std::unique_ptr<DispatchTimer> timer;
    std::unique_ptr<DispatchQueue> queue;
    std::unique_ptr<GPUCanvas> gpu;
    std::unique_ptr<ProgramOverlays> overlays;
    std::unique_ptr<FrameDiagnostics> diag;
    std::unique_ptr<CameraFeedSink> sink;
    std::unique_ptr<DispatchQueue> pace;
    void release() {
        timer.reset();
        queue->sync([this] {
            overlays.reset();
            gpu.reset();
        });
        queue.reset();
        pace.reset();
        diag.reset();
        sink.reset();
    }
};

// Releases remains off the thread that dropped them, on threads joined when the process exits
// (before its statics go): a release still running then would free the canvas and the queues
// under them. Once the process is exiting, remains are left to it.
class Reaper {
public:
    static Reaper& shared() {
        static Reaper* reaper = [] {
            auto* made = new Reaper;  // never destroyed: a render queue may still drop a compositor at exit
            std::atexit([] { Reaper::shared().finish(); });
            return made;
        }();
        return *reaper;
    }
    void release(std::shared_ptr<Remains> remains) {
        std::lock_guard lock(mutex_);
        if (exiting_) {
            new std::shared_ptr<Remains>(std::move(remains));  // deliberately kept: nothing may be freed now
            return;
        }
        std::erase_if(workers_, [](Worker& worker) {
            if (!*worker.done) return false;
            worker.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([remains = std::move(remains), done]() mutable {
                                remains->release();
                                remains.reset();
                                *done = true;
                            }),
                            done});
    }

private:
    void finish() {
        std::vector<Worker> running;
        {
            std::lock_guard lock(mutex_);
            exiting_ = true;
            running.swap(workers_);
        }
        for (Worker& worker : running) worker.thread.join();
    }
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    bool exiting_ = false;
    std::vector<Worker> workers_;
};

} // namespace

ShowCompositor::~ShowCompositor() {
    auto remains = std::make_shared<Remains>();
    {
        std::lock_guard lock(timerLock_);
        if (timer_) timer_->cancel();
        remains->timer = std::move(timer_);
    }
    remains->queue = std::move(queue_);
    remains->gpu = std::move(gpu_);
    remains->overlays = std::move(overlays_);
    remains->diag = std::move(diag_);
    remains->sink = std::move(sink_);
    remains->pace = std::move(pace_);
    // The last reference may go on the render queue or the completion thread.
    if (DispatchQueue::current() && !DispatchQueue::current()->isMain())
        Reaper::shared().release(std::move(remains));
    else
        remains->release();
}

void ShowCompositor::start(int width, int height, int fps) {
    width_ = std::max(width, 2);
    height_ = std::max(height, 2);
    fps_ = std::max(fps, 1);
    tickOrigin_ = gridOrigin();
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->lastTick_ = -1;
            self->owedTick_.reset();
            self->quietSince_ = -1;
        }
    });
    rest_ = Rest::none;
    pulling_ = true;
    if (sendsToCamera) {
        if (cameraChannel == FrameBus::Channel::main) {
            std::lock_guard lock(writerLock_);
            writer_.open();  // silently nothing when the file cannot be made
        }
        if (sink_) sinkNotes_ = sink_->onNote.connect([](const std::string& note) { ShowTrace::say("camera.sink " + note); });
        bool feeding;
        int token;
        {
            std::lock_guard lock(feedLock_);
            feeding = feedsCamera_;
            token = feedToken_;
        }
        if (feeding) openSink();
        else armBlack(token);
    }
    setLive(true);
    ShowTrace::say("compositor.timer " + std::to_string(fps_.load()) + "fps demand=" + name(demand()));
    scheduleTimer();
}

std::int64_t ShowCompositor::gridOrigin() {
    // One grid for every program of the process: the landscape and vertical programs, started
    // apart, take their pictures for the same moments and so show the same movie frame.
    static const std::int64_t origin = HostClock::nowNanos();
    return origin;
}

std::chrono::nanoseconds ShowCompositor::untilNextGridPoint() const {
    const std::int64_t now = HostClock::nowNanos(), fps = std::max(fps_.load(), 1), origin = tickOrigin_;
    const std::int64_t next = origin + ((now - origin) * fps / 1'000'000'000 + 1) * 1'000'000'000 / fps;
    return std::chrono::nanoseconds(std::max<std::int64_t>(next - now, 0));
}

void ShowCompositor::scheduleTimer() {
    const Demand level = demand();
    const double p = tickPeriod(level);
    std::lock_guard lock(timerLock_);
    if (!timer_) {
        timer_ = std::make_unique<DispatchTimer>(*queue_);
        timer_->setHandler([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->tick();
        });
    }
    timer_->schedule(untilNextGridPoint(), seconds(p), seconds(leeway(level)));
}

void ShowCompositor::stop() {
    pulling_ = false;
    rest_ = Rest::none;
    {
        std::lock_guard lock(timerLock_);
        if (timer_) timer_->cancel();
        timer_.reset();
    }
    // A frame being drawn finishes, and one read back is delivered, before the owner goes on (and
    // may let go of what the taps reach, or of the compositor).
    if (queue_ && !queue_->isCurrent()) {
        queue_->sync([] {});
        if (gpu_) gpu_->settle();
    }
    {
        std::lock_guard send(sendLock_);
        sendWaiting();
    }
    if (sink_) sink_->stop();
    setLive(false);
}

ShowCompositor::Demand ShowCompositor::demand() const {
    std::lock_guard lock(demandLock_);
    return demandNow_;
}

void ShowCompositor::setDemand(Demand level) {
    Demand old;
    {
        std::lock_guard lock(demandLock_);
        old = std::exchange(demandNow_, level);
    }
    if (old == level) return;
    ShowTrace::say(std::string("compositor.demand ") + name(level));
    wake();
    queue_->async([weak = weak_from_this(), level] {
        auto self = weak.lock();
        if (!self || !self->pulling_) return;
        // Gaps while the program was not wanted in full are no lost frames. The last tick stays:
        // a frame made late in its slot took the next grid point's time, which no frame may repeat.
        self->retime(level);
    });
}

void ShowCompositor::retime(Demand level) {
    gapCounts_ = false;
    // The first tick lands on the next point of the frame grid.
    const auto first = untilNextGridPoint();
    std::lock_guard lock(timerLock_);
    if (timer_) timer_->schedule(first, seconds(tickPeriod(level)), seconds(leeway(level)));
}

void ShowCompositor::openSink() {
    if (sink_) sink_->open();
}

void ShowCompositor::setFeedsCamera(bool on) {
    bool changed;
    int token;
    {
        std::lock_guard lock(feedLock_);
        changed = feedsCamera_ != on;
        feedsCamera_ = on;
        token = ++feedToken_;
    }
    if (!changed) return;
    ShowTrace::say(std::string("camera.feed ") + (on ? "on" : "off"));
    wake();
    if (!pulling_) return;
    if (on) openSink();
    else armBlack(token);
}

void ShowCompositor::setReaderWatching(bool on) {
    bool changed;
    {
        std::lock_guard lock(feedLock_);
        changed = readerWatching_ != on;
        readerWatching_ = on;
    }
    if (!changed) return;
    ShowTrace::say(std::string("camera.reader ") + (on ? "watching" : "idle"));
    wake();
}

int ShowCompositor::stride() const {
    const int fps = std::max(fps_.load(), 1), taken = takenFPS_;
    return taken > 0 && taken < fps ? std::max(fps / taken, 1) : 1;
}

double ShowCompositor::tickPeriod(Demand level) const {
    return level == Demand::full ? period(level, fps_) * stride() : period(level, fps_);
}

void ShowCompositor::setTakenFPS(int fps) {
    const int taken = std::max(fps, 0);
    if (takenFPS_.exchange(taken) == taken) return;
    ShowTrace::say("compositor.taken " + std::to_string(taken) + "fps stride=" + std::to_string(stride()));
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->pulling_ || self->rest_ != Rest::none) return;
        self->retime(self->demand());  // the rate changed: no frame was lost
    });
}

void ShowCompositor::setSources(std::shared_ptr<PictureSources> sources) {
    if (!sources) return;
    std::lock_guard lock(sourcesLock_);
    sources_ = std::move(sources);
}

std::shared_ptr<PictureSources> ShowCompositor::sources() const {
    std::lock_guard lock(sourcesLock_);
    return sources_;
}

void ShowCompositor::attach(const std::shared_ptr<ShowCompositor>& owner) {
    if (!owner) return;
    std::shared_ptr<PictureSources> shared = owner->sources();
    std::lock_guard lock(sourcesLock_);
    sources_ = std::move(shared);
}

std::optional<SourceFrame> ShowCompositor::picture(const std::string& token) const { return sources()->picture(token); }

const SourceFrame* ShowCompositor::taken(Pictures& pictures, const std::string& token) const {
    auto found = pictures.find(token);
    if (found == pictures.end()) found = pictures.emplace(token, sources()->pictureAt(token, frameTime_)).first;
    return found->second ? &*found->second : nullptr;
}

PixelBuffer ShowCompositor::lastFrame() const {
    std::unique_lock lock(frameLock_);
    frameArrived_.wait_for(lock, std::chrono::milliseconds(150), [this] { return framesOnTheirWay_ == 0; });
    return lastFrame_;
}

std::uint64_t ShowCompositor::busWrites() const {
    std::lock_guard lock(writerLock_);
    return writer_.sequence();
}

void ShowCompositor::setLive(bool live) {
    auto apply = [weak = weak_from_this(), live] {
        auto self = weak.lock();
        if (!self || self->isLive_ == live) return;
        self->isLive_ = live;
        if (self->onLive) self->onLive(live);
    };
    if (DispatchQueue::isMainThread()) apply();
    else DispatchQueue::main().async(apply);
}

// ---- Tick ---------------------------------------------------------------------------------------

std::int64_t ShowCompositor::gridTick(std::int64_t nowNanos) const {
    // A quarter period of slack: a timer that fires a little early still lands on its own tick.
    const std::int64_t fps = std::max(fps_.load(), 1);
    return std::max<std::int64_t>(((nowNanos - tickOrigin_) * fps + 250'000'000) / 1'000'000'000, 0);
}

bool ShowCompositor::enterTick(double now) {
    const std::int64_t n = gridTick(static_cast<std::int64_t>(now * 1e9));
    const std::int64_t step = demand() == Demand::full ? stride() : 1;
    if (n <= lastTick_ || (lastTick_ >= 0 && n < lastTick_ + step)) {  // this tick has its frame already
        owedTick_.reset();
        return false;
    }
    if (!frameGate_.enter(now)) {
        owedTick_ = n;  // started as soon as the gate opens
        return false;
    }
    owedTick_.reset();
    if (gapCounts_ && lastTick_ >= 0 && n > lastTick_ + step && demand() == Demand::full)
        ticksSkipped_ += (n - lastTick_ - 1) / step;
    gapCounts_ = true;
    lastTick_ = n;
    const std::int64_t fps = std::max(fps_.load(), 1);
    const std::int64_t stamp = tickOrigin_ + n * 1'000'000'000 / fps;
    gpu_->stampNext(MediaTime::fromNanos(stamp));
    frameTime_ = static_cast<double>(stamp) / 1e9;
    return true;
}

void ShowCompositor::catchUp() {
    // The timer passes over ticks that fell due while a frame was being made: the next frame
    // starts now, on the grid point just passed, rather than a whole period later.
    if (!pulling_ || demand() != Demand::full) return;
    const std::int64_t fps = std::max(fps_.load(), 1);
    if ((HostClock::nowNanos() - tickOrigin_) * fps / 1'000'000'000 < lastTick_ + stride()) return;
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
    });
}

void ShowCompositor::tick() {
    const double started = HostClock::nowSeconds();
    if (const Rest state = rest_; state != Rest::none) {
        if (state == Rest::resting) watchPictures();
        return;
    }
    if (!pulling_) return;
    // Nobody takes the program's picture: no frame is made until someone does.
    if (demand() == Demand::idle && !owesCamera() && rest()) return;
    if (!enterTick(started)) return;
    const double now = started;

    ShowJob job;
    {
        std::lock_guard lock(jobLock_);
        job = cached_;
    }
    job.width = width_;
    job.height = height_;
    job.fps = fps_;

    Pictures pictures;
    if (const SourceFrame* b = taken(pictures, graphicsBackgroundToken(cameraChannel))) job.backgroundVideo = b->buffer;
    if (const SourceFrame* s = taken(pictures, graphicsStingerToken(cameraChannel))) job.stinger = s->buffer;
    if (job.transition && liveTransition) {
        // The running transition advances between jobs; one that has ended is dropped.
        if (auto fresh = liveTransition->current(); fresh && fresh->id() == job.transition->id()) job.transition = fresh;
        else if (!fresh) job.transition.reset();
    }

    const std::vector<PieceDraw> draws = transition_.draws(job.sceneKey, job.pieces, now);
    // Every picture of the frame is taken now, for the frame's time: on a busy machine drawing
    // the pieces before a source's own takes long enough for a live source to have moved on,
    // away from the sound of the frame's moment.
    for (const PieceDraw& draw : draws) {
        const std::string token = draw.piece.fill.token();
        const auto regions = job.regions.find(token);
        if (regions == job.regions.end()) taken(pictures, token);
        else
            for (const PictureRegion& region : regions->second) taken(pictures, region.from);
    }
    if (unchanged(job, draws, pictures)) {
        // Nothing to draw: the preview keeps its picture; the camera is fed the last frame again.
        frameGate_.leave();
        kept_ += 1;
        ShowTrace::count("tick.kept");
        if (const PixelBuffer last = lastFrame(); last && sendsToCamera)
            feedCamera(last, {}, last.width(), last.height(), fps_, MediaTime::fromSeconds(frameTime_));
        gpu_->idle();  // pictures a peak of readers took (a guest visit) go once they are let go
        // A blend a layer asked for is built now rather than on the frame that first shows it.
        if (gpu_->buildAhead() || !mayRest(job, pictures)) quietSince_ = -1;
        else if (quietSince_ < 0) quietSince_ = now;
        else if (now - quietSince_ >= restAfter && rest()) return;
        requestRefresh(now);
        return;
    }
    quietSince_ = -1;
    const std::uint64_t settings = gpu_->settingsGeneration();
    const std::uint64_t sequence = ++sequence_;
    if (render(job, draws, pictures, sequence)) drawn_ = Drawn {job, draws, std::move(pictures), settings, sequence};
    else drawn_.reset();
    rendered_ += 1;
    ShowTrace::addMs("tick", (HostClock::nowSeconds() - started) * 1000);
    ShowTrace::count("tick");
    requestRefresh(now);
    catchUp();
}

bool ShowCompositor::unchanged(const ShowJob& job, const std::vector<PieceDraw>& draws, Pictures& pictures) {
    // Full demand feeds readers that count on a fresh frame at every tick.
    if (!drawn_ || demand() == Demand::full) return false;
    if (movesByItself(job) || transition_.isRunning() || overlays_->isFading(job.awayCard)) return false;
    if (gpu_->settingsGeneration() != drawn_->settings) return false;
    // The last frame must have gone out whole, its preview included.
    if (finished_ != drawn_->sequence || (gpu_->previewOn() && previewed_ != drawn_->sequence)) return false;
    if (draws != drawn_->draws || !sameLook(job, drawn_->job)) return false;
    // The same job takes the same pictures; each must still be the one drawn.
    for (const auto& [token, before] : drawn_->pictures) {
        const SourceFrame* now = taken(pictures, token);
        if (!before || !now) {
            if (before.has_value() != (now != nullptr)) return false;
            continue;
        }
        if (now->style == SourceFrame::Style::surface || before->style == SourceFrame::Style::surface) return false;
        if (!sharesPixels(now->buffer, before->buffer) || now->crop != before->crop || now->replacesCrop != before->replacesCrop)
            return false;
        if (now->insets.size() != before->insets.size()) return false;
        for (std::size_t i = 0; i < now->insets.size(); ++i)
            if (!sharesPixels(now->insets[i].buffer, before->insets[i].buffer) || now->insets[i].rect != before->insets[i].rect)
                return false;
    }
    return true;
}

void ShowCompositor::requestRefresh(double now) {
    {
        std::lock_guard lock(gate_);
        if (now - lastRefresh_ < 1.0 / 30 || refreshing_) return;
        refreshing_ = true;
        lastRefresh_ = now;
    }
    DispatchQueue::main().async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->refreshJob();
        std::lock_guard lock(self->gate_);
        self->refreshing_ = false;
    });
}

void ShowCompositor::refreshJob() {
    // Read before gathering: a wake during the gather may have changed what it read.
    const std::uint64_t wakes = wakes_;
    ShowJob fresh = gather ? gather() : ShowJob();
    gathers_ += 1;
    const std::optional<ShowTransitionDraw> transition = fresh.transition;
    const int coming = transition ? transition->id() : 0;
    {
        std::lock_guard lock(jobLock_);
        cached_ = std::move(fresh);
        cachedWake_ = wakes;
    }
    if (coming == 0 || coming == preparedTransition_) return;
    preparedTransition_ = coming;
    // Its pictures are made now, between frames, rather than on its first frame.
    queue_->async([weak = weak_from_this(), draw = *transition] {
        auto self = weak.lock();
        if (!self || !self->pulling_ || self->heldTransition_ == draw.id()) return;
        self->gpu_->prepareTransition(draw, self->width_, self->height_);
    });
}

// ---- Rest ---------------------------------------------------------------------------------------

bool ShowCompositor::owesCamera() {
    std::lock_guard lock(feedLock_);
    return readerWatching_ || blackToken_.has_value();
}

bool ShowCompositor::mayRest(const ShowJob& job, const Pictures& pictures) {
    if (demand() == Demand::full || owesCamera()) return false;
    // A source showing a picture may send a new one at any time; one showing nothing is watched
    // while resting. The job's owner says when its layers or captions can change unnoticed (a
    // layer's clock, an entry, a new line); a background, a brand, still layers and pieces'
    // placeholders cannot, and the presenter's spots show only over a picture.
    const bool nothingShown = std::all_of(pictures.begin(), pictures.end(), [](const auto& taken) { return !taken.second; });
    return nothingShown && !job.changesUntold && !job.caption && job.awayCard.isNull() &&
           !movesByItself(job) && !overlays_->isFading(job.awayCard);
}

void ShowCompositor::watchPictures() {
    // Resting for want of a watcher: a picture is no reason to draw.
    if (!drawn_ || demand() == Demand::idle) return;
    for (const auto& [token, before] : drawn_->pictures)
        if (picture(token)) {
            ShowTrace::say("compositor.picture " + token);
            wake();
            return;
        }
}

bool ShowCompositor::rest() {
    std::uint64_t seen;
    {
        std::lock_guard lock(jobLock_);
        seen = cachedWake_;
    }
    if (seen != wakes_) return false;
    {
        // Frames stop; the sources drawn (none with a picture) are looked at now and then.
        std::lock_guard lock(timerLock_);
        if (timer_) timer_->schedule(seconds(watchPeriod), seconds(watchPeriod), seconds(0.05));
    }
    rest_ = Rest::resting;
    // A wake between the check and the flag found nothing resting: take it up here.
    if (seen != wakes_ && beginWaking()) {
        resume();
        return false;
    }
    quietSince_ = -1;
    gpu_->idle(true);
    ShowTrace::say("compositor.rest");
    return true;
}

bool ShowCompositor::beginWaking() {
    Rest resting = Rest::resting;
    return rest_.compare_exchange_strong(resting, Rest::waking);
}

void ShowCompositor::wake() {
    wakes_ += 1;
    if (!beginWaking()) return;
    ShowTrace::say("compositor.wake");
    // The job first, so that the first frame shows what woke it.
    DispatchQueue::main().async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->pulling_) return;
        self->refreshJob();
        self->queue_->async([weak] {
            if (auto self = weak.lock()) self->resume();
        });
    });
}

void ShowCompositor::resume() {
    if (!pulling_ || rest_ == Rest::resting) return;
    // A source catching up with the present (a movie that played on undecoded) would put an
    // old moment in the first frame: that frame waits for it, a little.
    const double now = HostClock::nowSeconds();
    if (settleSince_ < 0) settleSince_ = now;
    if (now - settleSince_ < settleLimit && sources()->settling()) {
        queue_->asyncAfter(std::chrono::milliseconds(4), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->resume();
        });
        return;
    }
    settleSince_ = -1;
    rest_ = Rest::none;
    gapCounts_ = false;  // the rest is no lost frames
    quietSince_ = -1;
    const Demand level = demand();
    {
        std::lock_guard lock(timerLock_);
        if (timer_) timer_->schedule(std::chrono::nanoseconds(0), seconds(tickPeriod(level)), seconds(leeway(level)));
    }
}

} // namespace korvessa
