#include "KorvessaCore/Recording/ShowRecorder.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/MovieWriter.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/ThreadPriority.hpp"
#include "Platform/HostClock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace korvessa {

namespace {

constexpr std::int32_t kScale = 600;
// Each fragment reaches the disk as it closes: a movie cut short by a kill keeps all but the
// last half second or so.
constexpr double kFragmentSeconds = 0.5;
constexpr std::size_t kDubLimit = 384000;  // 4 s of stereo samples
constexpr std::int64_t kDiskFullBytes = 999'999'999;
constexpr int kMaxNameAttempts = 10000;

std::int64_t fileSize(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

std::optional<std::int64_t> freeSpace(const std::filesystem::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

// Creates the movie file, never opening one that exists: the first free name wins.
UniqueFd reserveFile(const std::filesystem::path& url, std::filesystem::path& chosen) {
    const auto folder = url.parent_path();
    const auto stem = url.stem().string();
    const auto extension = url.extension().string();
    for (int n = 1; n <= kMaxNameAttempts; ++n) {
        const auto candidate = n == 1 ? url : folder / (stem + " " + std::to_string(n) + extension);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            chosen = candidate;
            return UniqueFd(fd);
        }
        if (const int failure = errno; failure != EEXIST)
            throw ShowRecordError(candidate.string() + ": " + std::strerror(failure), "record.file");
    }
    throw ShowRecordError(url.string() + ": " + std::strerror(EEXIST), "record.file");
}

MediaTime since(std::int64_t nowNanos, std::int64_t originNanos, std::int64_t skippedNanos) {
    return MediaTime::fromNanos(nowNanos - originNanos - skippedNanos).convertScale(kScale);
}

MediaTime add(MediaTime a, MediaTime b) { return {a.value + b.convertScale(a.timescale).value, a.timescale}; }

bool knownText(const std::string& domain, int code, std::string& text) {
    if (domain == "posix" && code == ENOSPC) {
        text = ShowRecordError::diskFull;
        return true;
    }
    if (domain == "encoder") {
        text = "The encoder rejected the recording.";
        return true;
    }
    return false;
}

} // namespace

std::string explainWriterError(const std::optional<WriterError>& error) {
    if (!error) return "The encoder rejected the recording.";
    std::string trace = error->domain + " " + std::to_string(error->code);
    if (error->underlying) trace += " / " + error->underlying->first + " " + std::to_string(error->underlying->second);
    std::string text;
    if (knownText(error->domain, error->code, text)) return text + " " + trace;
    if (error->underlying && knownText(error->underlying->first, error->underlying->second, text))
        return text + " " + trace;
    // The writer's description comes from the codec library; the code decides, never its text.
    const std::string& d = error->description;
    if (d.empty()) return "The encoder rejected the recording. " + trace;
    return d + " " + trace;
}

struct ShowRecorder::Impl : std::enable_shared_from_this<Impl> {
    DispatchQueue* queue = nullptr;
    mutable std::mutex lock;

    // Session queue only.
    std::unique_ptr<MovieWriter> writer;
    std::optional<std::size_t> audioInput, dubInput;
    bool running = false, paused = false, delivered = false, automatic = false, sessionStarted = false;
    bool pulling = false;
    std::atomic<bool> finishing {false};
    std::atomic<bool> wantsAudio {false};
    std::atomic<bool> writesDub {false};
    // Host-clock nanoseconds: the program time of the first frame and the paused time, in whole
    // frames so that frame times stay on the program's grid.
    std::int64_t origin = 0, skipped = 0;
    int rate = 30;
    bool gapCounts = false;  // the next frame continues the previous one (no start, no resume)
    std::optional<std::int64_t> pauseBegan;
    std::function<void()> beforeWrite;
    MediaTime frameStep = MediaTime::fromSeconds(1.0 / 30, kScale);
    MediaTime nextVideo {0, kScale}, nextAudio {0, kScale};
    std::optional<ShowRecordResult> lastResult;
    std::vector<Completion> finishHandlers;
    std::vector<float> pendingDub;
    std::string preset = "veryfast";

    // Under `lock`.
    std::optional<std::filesystem::path> fileURL;
    bool accepting = false, pausedFlag = false, drainQueued = false;
    // Frames waiting for the writer, with when they arrived: a frame without a program time is
    // timed by its arrival, not by when a busy writer gets to it.
    struct Waiting {
        PixelBuffer frame;
        std::int64_t arrived = 0;
    };
    std::deque<Waiting> pending;
    int pendingLimit = 30;
    double elapsed = 0;
    int captured = 0, dropped = 0;
    Completion onInterrupted;
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeSpaceProbe;

    std::atomic<double> audioSync {0};

    template <typename F>
    void later(F&& work) {
        queue->async([weak = weak_from_this(), work = std::forward<F>(work)]() mutable {
            if (auto self = weak.lock()) work(*self);
        });
    }

    // --- frames ---

    void drain() {
        if (pulling) return;
        pulling = true;
        std::unique_lock guard(lock);
        // At most the frames waiting now, then the queue's other work (stop, sound) gets its
        // turn: an encoder slower than the program would otherwise never let go of the queue.
        std::size_t budget = std::max<std::size_t>(pending.size(), 1);
        for (;;) {
            if (!accepting || pausedFlag || finishing) {
                drainQueued = false;
                pending.clear();
                break;
            }
            if (pending.empty() || !writer) {
                drainQueued = false;
                break;
            }
            if (writer->status() == MovieWriter::Status::failed) {
                guard.unlock();
                endIfWriterFailed();
                pulling = false;
                return;
            }
            if (writer->status() != MovieWriter::Status::writing) {
                drainQueued = false;
                break;
            }
            if (!sessionStarted) {
                // The movie starts at the first frame's program time (its arrival when it has none).
                origin = programNanos(pending.front().frame).value_or(pending.front().arrived);
                sessionStarted = true;
                gapCounts = false;
                pendingDub.clear();  // sound from before the first frame is never written
                guard.unlock();
                guard.lock();
                continue;
            }
            if (budget == 0) {
                // drainQueued stays set: this pass goes on behind what is queued now.
                guard.unlock();
                pulling = false;
                later([](Impl& self) { self.drain(); });
                return;
            }
            --budget;
            PixelBuffer frame = std::move(pending.front().frame);
            const std::int64_t arrived = pending.front().arrived;
            pending.pop_front();
            guard.unlock();

            const std::optional<std::int64_t> program = programNanos(frame);
            MediaTime t = since(program.value_or(arrived), origin, skipped);
            if (t.isValid()) {
                // On the frame grid: whole frames from the first one, for frames timed by their
                // arrival too (off the grid, readers take the movie for a 240 fps one with gaps).
                // Grid points that brought no program frame (skipped by the compositor or lost on
                // the way) are dropped frames.
                const std::int64_t k = (t.value * rate + kScale / 2) / kScale;
                t = MediaTime {k * frameStep.value, kScale};
                if (program && gapCounts && t > nextVideo) {
                    std::lock_guard g(lock);
                    dropped += static_cast<int>((t.value - nextVideo.value + frameStep.value / 2) / frameStep.value);
                }
            }
            // A second program frame for a place already filled (a repeated or older time) is
            // left out: moved to the next place it would put every later frame a frame late.
            const bool placeTaken = program && t.isValid() && t < nextVideo;
            if (!placeTaken) {
                if (!t.isValid() || t.value < 0 || t < nextVideo) t = nextVideo;
                nextVideo = add(t, frameStep);
                gapCounts = true;
                if (beforeWrite) beforeWrite();
                // A frame the writer refuses gets one more try a frame later, then counts as dropped.
                bool written = write(frame, t);
                if (!written && !endIfWriterFailed()) {
                    const MediaTime t2 = nextVideo;
                    nextVideo = add(t2, frameStep);
                    written = write(frame, t2);
                    if (!written && !endIfWriterFailed()) {
                        std::lock_guard g(lock);
                        ++dropped;
                    }
                }
            }
            if (finishing) {
                pulling = false;
                return;
            }
            guard.lock();
            if (!accepting) {
                drainQueued = false;
                pending.clear();
                break;
            }
        }
        pulling = false;
    }

    // Why a movie could not start: the code picks the user's text, the detail goes to the trace.
    struct Refusal {
        std::string code, detail;
    };

    // Session queue: the writer with its tracks, ready for frames; why not when it is not.
    std::optional<Refusal> openWriter(UniqueFd fd, const VideoEncoderSettings& video, bool includeAudio,
                                      bool includeDub) {
        std::optional<WriterError> error;
        std::unique_ptr<MovieWriter> made = MovieWriter::create(std::move(fd), kFragmentSeconds, &error);
        if (!made) return Refusal {"record.notStarted", error ? error->description : ShowRecordError::notStarted};
        auto refuse = [&](std::string code, std::string detail) {
            made->cancel();
            return std::optional<Refusal>(Refusal {std::move(code), std::move(detail)});
        };
        if (!made->addVideo(video)) return refuse("record.notStarted", ShowRecordError::notStarted);
        if (includeAudio) {
            audioInput = made->addAudio(includeDub ? "Original" : "", true);
            if (!audioInput) return refuse("record.noAudio", ShowRecordError::noAudio);
            if (includeDub) dubInput = made->addAudio("Translation", false);
        }
        writesDub = dubInput.has_value();
        if (!made->startWriting()) {
            const auto e = made->error();
            return refuse("record.notStarted", e && !e->description.empty() ? e->description : ShowRecordError::notStarted);
        }
        writer = std::move(made);
        return std::nullopt;
    }

    // Ends the movie when its writer has failed; true when it did.
    bool endIfWriterFailed() {
        if (!writer || writer->status() != MovieWriter::Status::failed) return false;
        finish(explainWriterError(writer->error()), true);
        return true;
    }

    bool write(const PixelBuffer& frame, MediaTime t) {
        if (!writer->appendVideo(frame, t.value, frameStep.value)) return false;
        if (writer->status() != MovieWriter::Status::writing) return false;
        std::lock_guard g(lock);
        ++captured;
        elapsed = t.seconds();
        return true;
    }

    // --- sound ---

    // A frame's program time on the host clock, when it carries one.
    static std::optional<std::int64_t> programNanos(const PixelBuffer& frame) {
        const MediaTime p = frame.presentationTime();
        if (!p.isValid()) return std::nullopt;
        return p.convertScale(1'000'000'000).value;
    }

    // Where a sound block goes: its position on the mix clock, else its arrival.
    MediaTime soundStamp(MediaTime position) const {
        const std::int64_t at = position.isValid() ? position.convertScale(1'000'000'000).value : HostClock::nowNanos();
        MediaTime t = since(at, origin, skipped);
        const double sync = audioSync.load();
        if (std::fabs(sync) > 0.0005) t = add(t, MediaTime::fromSeconds(sync, kScale));
        return t;
    }

    void writeMix(const std::vector<float>& block, MediaTime position) {
        if (!running || paused || finishing || !wantsAudio || !audioInput || !writer) return;
        if (endIfWriterFailed()) return;
        if (!sessionStarted || writer->status() != MovieWriter::Status::writing) return;
        std::size_t skip = 0;
        if (position.isValid()) {
            // Sound from before the first frame is never written: a block reaching across it
            // keeps only its later samples.
            const std::int64_t start = position.convertScale(1'000'000'000).value;
            const std::int64_t first = origin + skipped;
            if (start < first) {
                skip = static_cast<std::size_t>((first - start) * 48000 / 1'000'000'000);
                if (skip >= block.size() / 2) return;
                position = MediaTime::fromNanos(start + static_cast<std::int64_t>(skip) * 1'000'000'000 / 48000);
            }
        }
        MediaTime t = soundStamp(position);
        if (!t.isValid() || t.value < 0) return;
        if (!position.isValid() && t < nextAudio) t = nextAudio;
        const std::size_t n = block.size() / 2 - skip;
        nextAudio = add(t, MediaTime::fromSeconds(static_cast<double>(n) / 48000.0, kScale));
        const std::span<const float> samples(block.data() + skip * 2, n * 2);
        if (!writer->appendAudio(*audioInput, samples, t.value, position.isValid()) && endIfWriterFailed()) return;
        if (dubInput && writer->status() == MovieWriter::Status::writing) {
            std::vector<float> dub(n * 2, 0.0f);
            const std::size_t take = std::min(dub.size(), pendingDub.size());
            std::copy_n(pendingDub.begin(), take, dub.begin());
            pendingDub.erase(pendingDub.begin(), pendingDub.begin() + static_cast<std::ptrdiff_t>(take));
            if (!writer->appendAudio(*dubInput, dub, t.value, position.isValid())) endIfWriterFailed();
        }
    }

    void queueDub(const std::vector<float>& block) {
        if (!running || paused || finishing || !wantsAudio || !dubInput) return;
        pendingDub.insert(pendingDub.end(), block.begin(), block.end());
        if (pendingDub.size() > kDubLimit)
            pendingDub.erase(pendingDub.begin(), pendingDub.begin() + static_cast<std::ptrdiff_t>(pendingDub.size() - kDubLimit));
    }

    // --- finishing ---

    void finish(std::optional<std::string> reason, bool automaticFinish) {
        if (finishing) return;
        finishing = true;
        automatic = automaticFinish;
        std::optional<std::filesystem::path> file;
        int frames = 0;
        {
            std::lock_guard g(lock);
            accepting = false;
            pausedFlag = false;
            pending.clear();
            drainQueued = false;
            file = fileURL;
            frames = captured;
        }
        pendingDub.clear();
        running = false;
        paused = false;
        wantsAudio = false;
        const std::string noPicture = ShowRecordError::noPicture;
        if (!writer || !file) {
            releaseWriter();
            deliver(build(std::nullopt, false, reason ? reason : noPicture));
            return;
        }
        if (frames < 1) {
            writer->cancel();
            std::error_code ec;
            std::filesystem::remove(*file, ec);
            releaseWriter();
            deliver(build(std::nullopt, false, reason ? reason : noPicture));
            return;
        }
        if (writer->status() == MovieWriter::Status::completed) {
            releaseWriter();
            deliver(build(file, !reason, reason));
            return;
        }
        std::optional<std::string> message = reason;
        if (writer->status() == MovieWriter::Status::writing) writer->finish();
        const bool completed = writer->status() == MovieWriter::Status::completed;
        if (!message && !completed) message = explainWriterError(writer->error());
        if (!completed) writer->cancel();  // closes the file; what was written stays
        releaseWriter();
        deliver(build(file, !reason && completed, message));
    }

    void releaseWriter() {
        writer.reset();
        audioInput.reset();
        dubInput.reset();
        wantsAudio = false;
        writesDub = false;
        sessionStarted = false;
        running = false;
        std::lock_guard g(lock);
        fileURL.reset();
        accepting = false;
    }

    ShowRecordResult build(const std::optional<std::filesystem::path>& file, bool clean,
                           const std::optional<std::string>& message) const {
        ShowRecordResult r;
        {
            std::lock_guard g(lock);
            r.seconds = elapsed;
            r.frames = captured;
            r.dropped = dropped;
        }
        std::error_code ec;
        if (!file || r.frames < 1 || !std::filesystem::exists(*file, ec)) {
            r.message = message ? message : std::optional<std::string>(ShowRecordError::noPicture);
            return r;
        }
        r.url = file;
        r.bytes = fileSize(*file);
        r.clean = clean;
        r.saved = true;
        r.message = message;
        return r;
    }

    void deliver(ShowRecordResult result) {
        lastResult = result;
        delivered = true;
        std::vector<Completion> handlers;
        handlers.swap(finishHandlers);
        Completion interrupted;
        if (automatic) {
            std::lock_guard g(lock);
            interrupted = onInterrupted;
        }
        DispatchQueue::main().async([result = std::move(result), handlers = std::move(handlers),
                                     interrupted = std::move(interrupted)] {
            if (interrupted) interrupted(result);
            for (const auto& handler : handlers)
                if (handler) handler(result);
        });
    }
};

ShowRecorder::ShowRecorder()
    : queue_(std::make_unique<DispatchQueue>("korvessa.record.session", QoS::userInitiated)),
      impl_(std::make_shared<Impl>()) {
    impl_->queue = queue_.get();
    // The encoder's threads start from this queue and share its level.
    queue_->async([] { raiseToInteractiveLevel(); });
}

ShowRecorder::~ShowRecorder() {
    impl_.reset();
    queue_.reset();  // runs what is queued, then joins
}

std::filesystem::path ShowRecorder::start(const std::filesystem::path& url, int width, int height, int fps,
                                          std::int64_t bitrate, bool hevc, bool includeAudio, bool includeDub,
                                          PixelFormat) {
    Impl& impl = *impl_;
    // There is no microphone permission to ask for on this system; sound is always allowed.
    bool busy = false;
    queue_->sync([&] { busy = impl.running; });
    if (busy || width < 2 || height < 2) throw ShowRecordError(ShowRecordError::notStarted);

    std::filesystem::path chosen;
    UniqueFd fd = reserveFile(url, chosen);
    const int rate = fps > 1 ? fps : 1;
    VideoEncoderSettings video;
    video.hevc = hevc;
    video.width = width & ~1;
    video.height = height & ~1;
    video.fps = rate;
    video.bitrate = bitrate;
    video.timeBase = kScale;
    {
        // Frames arriving from now on wait for the writer behind its set-up on the queue.
        std::lock_guard g(impl.lock);
        video.softwarePreset = impl.preset;
        impl.fileURL = chosen;
        impl.elapsed = 0;
        impl.captured = impl.dropped = 0;
        impl.pending.clear();
        impl.drainQueued = false;
        impl.pausedFlag = false;
        impl.accepting = true;
    }
    impl.wantsAudio = includeAudio;
    impl.writesDub = includeAudio && includeDub;
    // Opening the encoder takes tens of milliseconds (x264 allocates its lookahead): it happens
    // on the recorder's queue, and a failure there ends the movie as an interruption would.
    queue_->async([self = impl_, fd = std::make_shared<UniqueFd>(std::move(fd)), chosen, video, rate, includeAudio,
                   includeDub]() mutable {
        Impl& impl = *self;
        impl.writer.reset();
        impl.audioInput.reset();
        impl.dubInput.reset();
        impl.frameStep = MediaTime::fromSeconds(1.0 / rate, kScale);
        impl.rate = rate;
        impl.nextVideo = impl.nextAudio = MediaTime {0, kScale};
        impl.pendingDub.clear();
        impl.running = true;
        impl.paused = impl.finishing = impl.delivered = impl.automatic = impl.sessionStarted = false;
        impl.skipped = 0;
        impl.pauseBegan.reset();
        impl.lastResult.reset();
        impl.finishHandlers.clear();
        if (auto refusal = impl.openWriter(std::move(*fd), video, includeAudio, includeDub)) {
            std::error_code ec;
            std::filesystem::remove(chosen, ec);  // our own empty file
            ShowTrace::say("record.start " + refusal->code + ": " + refusal->detail);
            impl.finish(L10n::errorText(refusal->code), true);
        }
    });
    return chosen;
}

void ShowRecorder::append(const PixelBuffer& frame) {
    Impl& impl = *impl_;
    bool schedule = false;
    {
        std::lock_guard g(impl.lock);
        if (!impl.accepting || impl.pausedFlag || impl.finishing) return;
        if (static_cast<int>(impl.pending.size()) >= impl.pendingLimit) {
            // A frame with a program time leaves a hole in the grid, counted when the writer
            // reaches it; one without is counted here.
            if (!impl.pending.front().frame.presentationTime().isValid()) ++impl.dropped;
            impl.pending.pop_front();
        }
        impl.pending.push_back({frame, HostClock::nowNanos()});
        if (!impl.drainQueued) {
            impl.drainQueued = true;
            schedule = true;
        }
    }
    if (schedule) impl.later([](Impl& self) { self.drain(); });
}

void ShowRecorder::appendMix(std::span<const float> samples, MediaTime position) {
    if (!impl_->wantsAudio || samples.size() < 2) return;
    impl_->later([block = std::vector<float>(samples.begin(), samples.end()), position](Impl& self) {
        self.writeMix(block, position);
    });
}

void ShowRecorder::appendDub(std::span<const float> samples) {
    if (!impl_->wantsAudio || samples.size() < 2) return;
    impl_->later([block = std::vector<float>(samples.begin(), samples.end())](Impl& self) { self.queueDub(block); });
}

void ShowRecorder::pause() {
    std::lock_guard g(impl_->lock);
    if (!impl_->accepting || impl_->pausedFlag) return;
    impl_->pausedFlag = true;
    impl_->pending.clear();
    queue_->async([self = impl_] {
        if (self->running && !self->paused && !self->finishing) {
            self->paused = true;
            self->pauseBegan = HostClock::nowNanos();
        }
    });
}

void ShowRecorder::resume() {
    std::lock_guard g(impl_->lock);
    if (!impl_->accepting || !impl_->pausedFlag) return;
    impl_->pausedFlag = false;
    queue_->async([self = impl_] {
        if (self->running && self->paused && !self->finishing) {
            if (self->pauseBegan) {
                // Whole frames, so the frames after the pause stay on the grid of those before.
                const std::int64_t step = 1'000'000'000 / std::max(self->rate, 1);
                self->skipped += (HostClock::nowNanos() - *self->pauseBegan + step / 2) / step * step;
            }
            self->gapCounts = false;
            self->pauseBegan.reset();
            self->paused = false;
        }
    });
}

void ShowRecorder::monitor() {
    impl_->later([](Impl& self) {
        if (!self.running || self.finishing) return;
        if (self.endIfWriterFailed()) return;
        std::optional<std::filesystem::path> file;
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)> probe;
        {
            std::lock_guard g(self.lock);
            file = self.fileURL;
            probe = self.freeSpaceProbe;
        }
        if (!file) return;
        const auto free = probe ? probe(*file) : freeSpace(file->parent_path());
        // Said with what is left and what a recording needs: "Disk full." with 300 MB free read
        // as a fault of the studio.
        if (free && *free <= kDiskFullBytes)
            self.finish(L10n::t("record.diskLow", static_cast<long long>(std::max<std::int64_t>(*free, 0) / 1'000'000)), true);
    });
}

ShowRecordSnapshot ShowRecorder::snapshot() const {
    ShowRecordSnapshot s;
    std::optional<std::filesystem::path> file;
    {
        std::lock_guard g(impl_->lock);
        s.seconds = impl_->elapsed;
        s.frames = impl_->captured;
        s.dropped = impl_->dropped;
        file = impl_->fileURL;
    }
    if (file) s.bytes = fileSize(*file);
    return s;
}

void ShowRecorder::stop(Completion completion) {
    queue_->async([self = impl_, completion = std::move(completion)]() mutable {
        if (self->delivered && self->lastResult) {
            DispatchQueue::main().async([result = *self->lastResult, completion = std::move(completion)] {
                if (completion) completion(result);
            });
            return;
        }
        self->finishHandlers.push_back(std::move(completion));
        self->finish(std::nullopt, false);
    });
}

int ShowRecorder::pendingLimit() const {
    std::lock_guard g(impl_->lock);
    return impl_->pendingLimit;
}

void ShowRecorder::setPendingLimit(int limit) {
    std::lock_guard g(impl_->lock);
    impl_->pendingLimit = limit < 1 ? 1 : limit;
}

double ShowRecorder::audioSyncSeconds() const { return impl_->audioSync.load(); }
void ShowRecorder::setAudioSyncSeconds(double seconds) { impl_->audioSync = seconds; }

void ShowRecorder::setOnInterrupted(Completion handler) {
    std::lock_guard g(impl_->lock);
    impl_->onInterrupted = std::move(handler);
}

bool ShowRecorder::writesDub() const { return impl_->writesDub.load(); }

void ShowRecorder::setSoftwarePreset(std::string preset) {
    std::lock_guard g(impl_->lock);
    impl_->preset = std::move(preset);
}

void ShowRecorder::setBeforeWrite(std::function<void()> hook) {
    queue_->sync([&] { impl_->beforeWrite = std::move(hook); });
}

void ShowRecorder::setFreeSpaceProbe(std::function<std::optional<std::int64_t>(const std::filesystem::path&)> probe) {
    std::lock_guard g(impl_->lock);
    impl_->freeSpaceProbe = std::move(probe);
}

} // namespace korvessa
