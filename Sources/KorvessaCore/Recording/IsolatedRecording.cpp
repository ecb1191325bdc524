#include "KorvessaCore/Recording/IsolatedRecording.hpp"

#include "KorvessaCore/Recording/IsolatedManifest.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Recording/WaveFileWriter.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/ThreadPriority.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SaveTrouble.hpp"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

namespace korvessa {

namespace {

constexpr int kMaxWaiting = 8;
constexpr float kSoundFloor = 0.0015f;
constexpr double kSoundRate = 48000;
// How far a block may stray from where the files end before it is placed anew (5 ms): clock
// rounding alone never moves it.
constexpr std::int64_t kPlacementSlack = 240;

struct Movie {
    std::string id, kind, title;
    std::filesystem::path url;
    std::unique_ptr<ShowRecorder> recorder;
    int width = 0, height = 0;
    double startedAt = 0;
    std::unique_ptr<PixelBufferPool> pool;
    std::optional<ShowRecordResult> result;
};

struct Wave {
    KorvessaAudioBus bus;
    std::string title;
    std::filesystem::path url;
    std::unique_ptr<WaveFileWriter> file;
    double startedAt = 0;
};

bool forbidden(QChar c) {
    static const QString marks = QStringLiteral("/\\:*?\"<>|");
    return marks.contains(c) || c.category() == QChar::Other_Control;
}

// Copies the frame into a buffer of the movie's own pool, so the source's pool is freed at once.
PixelBuffer duplicate(const PixelBuffer& frame, Movie& movie) {
    if (!frame || frame.format() == PixelFormat::unsupported) return {};
    if (!movie.pool) {
        auto pool = std::make_unique<PixelBufferPool>(movie.width, movie.height, frame.format());
        if (!pool->valid()) return {};
        movie.pool = std::move(pool);
    }
    if ((frame.width() & ~1) != movie.width || (frame.height() & ~1) != movie.height) return {};
    if (frame.format() != movie.pool->format()) return {};
    PixelBuffer copy = movie.pool->get();
    if (!copy || copy.planeCount() != frame.planeCount()) return {};
    for (int p = 0; p < frame.planeCount(); ++p) {
        const auto from = frame.plane(p);
        auto to = copy.plane(p);
        if (from.empty() || to.empty()) return {};
        const std::size_t rows = static_cast<std::size_t>(std::min(frame.planeHeight(p), copy.planeHeight(p)));
        const std::size_t fromRow = frame.bytesPerRow(p), toRow = copy.bytesPerRow(p);
        if (fromRow == toRow) {
            std::memcpy(to.data(), from.data(), std::min({fromRow * rows, from.size(), to.size()}));
        } else {
            const std::size_t width = std::min(fromRow, toRow);
            for (std::size_t r = 0; r < rows; ++r) std::memcpy(to.data() + r * toRow, from.data() + r * fromRow, width);
        }
    }
    copy.setPresentationTime(frame.presentationTime());
    return copy;
}

} // namespace

std::int64_t IsolatedRecording::movieBitrate(int width, int height, int fps, bool hevc) {
    const double bits = static_cast<double>(width) * height * fps * (hevc ? 0.10 : 0.16);
    if (!(bits > 4'000'000)) return 4'000'000;
    if (bits > 60'000'000) return 60'000'000;
    return static_cast<std::int64_t>(bits);
}

std::string IsolatedRecording::uniqueName(const std::string& title, const std::string& ext, std::set<std::string>& used) {
    QString clean = QString::fromStdString(title);
    for (QChar& c : clean)
        if (forbidden(c)) c = QLatin1Char(' ');
    clean = clean.trimmed();
    if (clean.isEmpty()) clean = QStringLiteral("Track");
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? clean : clean + QLatin1Char(' ') + QString::number(n);
        const std::string key = (candidate.toLower() + QLatin1Char('.') + QString::fromStdString(ext)).toStdString();
        if (used.insert(key).second) return candidate.toStdString();
    }
}

struct IsolatedRecording::Impl : std::enable_shared_from_this<Impl> {
    DispatchQueue* queue = nullptr;

    mutable std::mutex lock;  // guards open, waiting and the copies read outside the queue
    bool open = false;
    int waiting = 0;
    std::optional<std::filesystem::path> folderCopy;
    std::string preset = "veryfast";

    // Queue only.
    // Between the start and the stop's turn on the queue: what was handed over before the
    // stop is still written, though `open` already reads false.
    bool writing = false;
    std::optional<std::filesystem::path> folder;
    std::string programName;
    std::time_t startedDate = 0;
    double originHost = 0;
    int fps = 30;
    int canvasWidth = 1920, canvasHeight = 1080;
    std::vector<IsoCut> cuts;
    double endTime = 0;
    bool hevc = false;
    bool paused = false;
    std::optional<double> pauseBegan;
    double pausedTotal = 0;
    std::map<std::string, std::unique_ptr<Movie>> movies;
    std::set<std::string> failed;
    std::map<KorvessaAudioBus, std::unique_ptr<Wave>> waves;
    std::set<std::string> usedNames;
    std::int64_t soundFrames = 0;

    bool isOpen() const {
        std::lock_guard g(lock);
        return open;
    }

    template <typename F>
    void later(F&& work) {
        queue->async([weak = weak_from_this(), work = std::forward<F>(work)]() mutable {
            if (auto self = weak.lock()) work(*self);
        });
    }

    double sessionNow() const { return sessionAt(HostClock::nowSeconds()); }

    // The session time of a host-clock moment at or before now.
    double sessionAt(double host) const {
        double t = host - originHost - pausedTotal;
        if (pauseBegan && host > *pauseBegan) t -= host - *pauseBegan;
        return t;
    }

    // --- pictures ---

    void write(const Source& source) {
        if (!writing || paused || !folder) return;
        auto found = movies.find(source.id);
        Movie* movie = found != movies.end() ? found->second.get() : nullptr;
        if (!movie) {
            if (failed.count(source.id)) return;
            movie = makeMovie(source);
            if (!movie) return;
        }
        if (PixelBuffer copy = duplicate(source.buffer, *movie)) movie->recorder->append(copy);
    }

    Movie* makeMovie(const Source& source) {
        if (!folder || !source.buffer) return nullptr;
        const int width = source.buffer.width() & ~1, height = source.buffer.height() & ~1;
        if (width < 16 || height < 16) return nullptr;  // tried again with the next frame
        const auto url = *folder / (uniqueName(source.title, "mov", usedNames) + ".mov");
        auto movie = std::make_unique<Movie>();
        movie->id = source.id;
        movie->kind = source.kind;
        movie->title = source.title;
        movie->width = width;
        movie->height = height;
        // The movie's first frame is timed by its capture (the recorder starts it there).
        const MediaTime captured = source.buffer.presentationTime();
        movie->startedAt = std::max(0.0, captured.isValid() ? sessionAt(captured.seconds()) : sessionNow());
        movie->recorder = std::make_unique<ShowRecorder>();
        movie->recorder->setPendingLimit(4);
        {
            std::lock_guard g(lock);
            movie->recorder->setSoftwarePreset(preset);
        }
        // Before the start: an encoder that refuses is told as an interruption.
        movie->recorder->setOnInterrupted([id = source.id](const ShowRecordResult& result) {
            ShowTrace::say("iso.movie.interrupted " + id + " " + result.message.value_or(""));
        });
        try {
            movie->url = movie->recorder->start(url, width, height, fps, movieBitrate(width, height, fps, hevc), hevc, false,
                                                false, source.buffer.format());
        } catch (const std::exception& e) {
            ShowTrace::say("iso.movie.failed " + source.id + " " + e.what());
            failed.insert(source.id);
            return nullptr;
        }
        ShowTrace::say("iso.movie " + source.id + " " + std::to_string(width) + "x" + std::to_string(height));
        Movie* raw = movie.get();
        movies[source.id] = std::move(movie);
        return raw;
    }

    // --- sound ---

    // Each block lands where its time on the session clock says: a mix step that came late or
    // was skipped leaves silence, one that overlaps what is written loses its overlap, so the
    // files stay in step with the movies however the mix thread was scheduled.
    void writeSound(const SoundBlocks& blocks, double at) {
        if (!writing || paused || !folder) return;
        std::size_t longest = 0;
        for (const auto& [bus, block] : blocks) longest = std::max(longest, block.size());
        if (blocks.empty() || longest < 2) return;
        const auto n = static_cast<std::int64_t>(longest / 2);
        const auto target = static_cast<std::int64_t>(std::llround(std::max(0.0, sessionAt(at)) * kSoundRate));
        std::int64_t skip = 0;
        if (target > soundFrames + kPlacementSlack) {
            const std::int64_t gap = target - soundFrames;
            for (auto& [bus, wave] : waves) {
                if (auto written = wave->file->appendSilence(gap); !written)
                    ShowTrace::say("iso.wave.write " + std::string(bus.rawValue()) + " " + written.error().detail);
            }
            soundFrames += gap;
        } else if (target + kPlacementSlack < soundFrames) {
            skip = std::min(n, soundFrames - target);
            if (skip == n) return;
        }
        for (const auto bus : KorvessaAudioBus::allCases()) {
            const auto found = blocks.find(bus);
            if (found == blocks.end() || found->second.size() < 2) continue;
            const std::span<const float> block = std::span<const float>(found->second).subspan(
                std::min(found->second.size(), static_cast<std::size_t>(2 * skip)));
            auto wave = waves.find(bus);
            if (wave == waves.end()) {
                const bool sounds = std::any_of(block.begin(), block.end(), [](float s) { return std::fabs(s) > kSoundFloor; });
                if (!sounds) continue;
                auto made = makeWave(bus);
                if (!made) continue;
                if (auto written = made->file->appendSilence(soundFrames); !written)
                    ShowTrace::say("iso.wave.write " + std::string(bus.rawValue()) + " " + written.error().detail);
                wave = waves.emplace(bus, std::move(made)).first;
            }
            if (auto written = wave->second->file->append(block); !written)
                ShowTrace::say("iso.wave.write " + std::string(bus.rawValue()) + " " + written.error().detail);
        }
        soundFrames += n - skip;
    }

    std::unique_ptr<Wave> makeWave(KorvessaAudioBus bus) {
        const std::string title = bus.title();
        const bool suffixed = bus.cameraOrdinal() || bus.guestOrdinal();
        const auto url = *folder / (uniqueName(suffixed ? title + " audio" : title, "wav", usedNames) + ".wav");
        auto file = WaveFileWriter::create(url);
        if (!file) {
            ShowTrace::say("iso.wave.failed " + std::string(bus.rawValue()) + " " + file.error().detail);
            return nullptr;
        }
        auto wave = std::make_unique<Wave>();
        wave->bus = bus;
        wave->title = title;
        wave->url = url;
        wave->file = std::move(*file);
        wave->startedAt = std::max(0.0, sessionNow());
        return wave;
    }

    // --- stop ---

    void finishStop(std::vector<std::unique_ptr<Movie>> stopped, std::vector<std::unique_ptr<Wave>> closing,
                    std::function<void(int)> completion) {
        writeManifest(stopped, closing);
        int kept = static_cast<int>(closing.size());
        for (const auto& movie : stopped)
            if (movie->result && movie->result->saved) ++kept;
        stopped.clear();
        closing.clear();  // closes every WAV file
        DispatchQueue::main().async([completion = std::move(completion), kept] {
            if (completion) completion(kept);
        });
    }

    void writeManifest(std::vector<std::unique_ptr<Movie>>& stopped, std::vector<std::unique_ptr<Wave>>& closing) {
        if (!folder) return;
        std::sort(stopped.begin(), stopped.end(),
                  [](const auto& a, const auto& b) { return a->url.filename().string() < b->url.filename().string(); });
        std::sort(closing.begin(), closing.end(),
                  [](const auto& a, const auto& b) { return a->url.filename().string() < b->url.filename().string(); });
        std::vector<IsoMovieEntry> movieEntries;
        std::vector<IsoClipInfo> clips;
        for (const auto& m : stopped) {
            if (!m->result || !m->result->saved) {
                std::error_code ec;
                std::filesystem::remove(m->url, ec);
                continue;
            }
            const std::string file = m->url.filename().string();
            movieEntries.push_back({m->id, m->kind, m->title, file, m->width, m->height, m->startedAt, m->result->seconds});
            clips.push_back({m->id, m->title, m->url, m->width, m->height, m->startedAt, m->result->seconds});
        }
        std::vector<IsoWaveEntry> waveEntries;
        std::vector<IsoWaveInfo> waveInfos;
        for (const auto& w : closing) {
            const std::int64_t frames = w->file ? w->file->frames() : 0;
            waveEntries.push_back({std::string(w->bus.rawValue()), w->title, w->url.filename().string(), frames});
            waveInfos.push_back({w->title, w->url, static_cast<double>(frames) / 48000.0});
        }
        SaveTrouble::write("recording", *folder / "session.json",
                                   IsolatedManifest::text(programName, startedDate, fps, movieEntries, waveEntries, cuts));
        writeEdit(clips, waveInfos);
        ShowTrace::say("iso.stop video=" + std::to_string(movieEntries.size()) + " audio=" +
                       std::to_string(waveEntries.size()) + " cuts=" + std::to_string(cuts.size()));
    }

    void writeEdit(const std::vector<IsoClipInfo>& clips, const std::vector<IsoWaveInfo>& waveInfos) {
        if (!folder || (clips.empty() && waveInfos.empty())) return;
        double end = std::max(endTime, 0.0);
        for (const auto& c : clips) end = std::max(end, c.offset + c.duration);
        for (const auto& w : waveInfos) end = std::max(end, w.duration);
        const std::string name = folder->filename().string();
        SaveTrouble::write("recording", *folder / "Edit.fcpxml",
                                   IsolatedEdit::fcpxml(name, fps, canvasWidth, canvasHeight, end, clips, waveInfos, cuts));
        if (!clips.empty()) SaveTrouble::write("recording", *folder / "Edit.edl", IsolatedEdit::edl(name, fps, end, clips, cuts));
    }
};

IsolatedRecording::IsolatedRecording()
    : queue_(std::make_unique<DispatchQueue>("korvessa.iso", QoS::userInitiated)), impl_(std::make_shared<Impl>()) {
    impl_->queue = queue_.get();
    // The encoders' threads start from this queue and share its level.
    queue_->async([] { raiseToInteractiveLevel(); });
}

IsolatedRecording::~IsolatedRecording() {
    {
        std::lock_guard g(impl_->lock);
        impl_->open = false;
    }
    queue_->sync([] {});  // let queued work see the session closed
    impl_.reset();
    queue_.reset();
}

void IsolatedRecording::start(const std::filesystem::path& folder, const std::string& programName, int fps, int width,
                              int height, bool hevc) {
    // The user's alone, like the files in it.
    if (!Paths::ensureDirectory(folder))
        throw std::filesystem::filesystem_error("cannot make the folder", folder, std::error_code(errno, std::generic_category()));
    Impl& impl = *impl_;
    queue_->sync([&] {
        impl.folder = folder;
        impl.programName = programName;
        impl.fps = fps > 1 ? fps : 1;
        impl.canvasWidth = width;
        impl.canvasHeight = height;
        impl.cuts.clear();
        impl.endTime = 0;
        impl.hevc = hevc;
        impl.startedDate = std::time(nullptr);
        impl.originHost = HostClock::nowSeconds();
        impl.paused = false;
        impl.pauseBegan.reset();
        impl.pausedTotal = 0;
        impl.movies.clear();
        impl.waves.clear();
        impl.failed.clear();
        impl.usedNames.clear();
        impl.soundFrames = 0;
        impl.writing = true;
    });
    {
        std::lock_guard g(impl.lock);
        impl.open = true;
        impl.folderCopy = folder;
    }
    ShowTrace::say("iso.start " + folder.filename().string());
}

void IsolatedRecording::noteAir(std::optional<std::string> primary, std::string scene, double at) {
    if (!impl_->isOpen()) return;
    impl_->later([primary = std::move(primary), scene = std::move(scene), at](Impl& self) {
        if (!self.writing || self.paused) return;
        double t = std::max(0.0, at - self.originHost - self.pausedTotal);
        if (!self.cuts.empty() && t < self.cuts.back().time) t = self.cuts.back().time;
        if (self.cuts.empty() || self.cuts.back().primary != primary || self.cuts.back().scene != scene)
            self.cuts.push_back(IsoCut{t, primary, scene});
    });
}

void IsolatedRecording::capture(const std::vector<Source>& sources) {
    if (sources.empty() || !impl_->isOpen()) return;
    for (const auto& source : sources) {
        {
            std::lock_guard g(impl_->lock);
            if (impl_->waiting >= kMaxWaiting) continue;
            ++impl_->waiting;
        }
        queue_->async([weak = std::weak_ptr<Impl>(impl_), source] {
            auto self = weak.lock();
            if (!self) return;
            self->write(source);
            std::lock_guard g(self->lock);
            --self->waiting;
        });
    }
}

void IsolatedRecording::appendSound(const SoundBlocks& blocks, double at) {
    if (!impl_->isOpen()) return;
    impl_->later([blocks, at](Impl& self) { self.writeSound(blocks, at); });
}

void IsolatedRecording::pause() {
    impl_->later([](Impl& self) {
        if (!self.writing || self.paused) return;
        self.paused = true;
        self.pauseBegan = HostClock::nowSeconds();
        for (auto& [id, movie] : self.movies) movie->recorder->pause();
    });
}

void IsolatedRecording::resume() {
    impl_->later([](Impl& self) {
        if (!self.writing || !self.paused) return;
        self.paused = false;
        if (self.pauseBegan) self.pausedTotal += HostClock::nowSeconds() - *self.pauseBegan;
        self.pauseBegan.reset();
        for (auto& [id, movie] : self.movies) movie->recorder->resume();
    });
}

void IsolatedRecording::stop(std::function<void(int)> completion) {
    bool wasOpen;
    {
        std::lock_guard g(impl_->lock);
        wasOpen = impl_->open;
        impl_->open = false;
    }
    if (!wasOpen) {
        DispatchQueue::main().async([completion = std::move(completion)] {
            if (completion) completion(0);
        });
        return;
    }
    impl_->later([completion = std::move(completion)](Impl& self) mutable {
        self.writing = false;
        self.endTime = std::max(0.0, self.sessionNow());
        std::vector<std::unique_ptr<Movie>> stopped;
        for (auto& [id, movie] : self.movies) stopped.push_back(std::move(movie));
        self.movies.clear();
        std::vector<std::unique_ptr<Wave>> closing;
        for (auto& [bus, wave] : self.waves) closing.push_back(std::move(wave));
        self.waves.clear();
        if (stopped.empty()) {
            self.finishStop(std::move(stopped), std::move(closing), std::move(completion));
            return;
        }
        // Every recorder reports on the main queue; the last report continues here.
        struct Gathering {
            std::vector<std::unique_ptr<Movie>> movies;
            std::vector<std::unique_ptr<Wave>> waves;
            std::function<void(int)> completion;
            std::size_t remaining = 0;
        };
        auto gathering = std::make_shared<Gathering>();
        gathering->remaining = stopped.size();
        std::vector<Movie*> list;
        for (const auto& m : stopped) list.push_back(m.get());
        gathering->movies = std::move(stopped);
        gathering->waves = std::move(closing);
        gathering->completion = std::move(completion);
        for (Movie* movie : list) {
            movie->recorder->stop([weak = self.weak_from_this(), gathering, movie](const ShowRecordResult& result) {
                auto strong = weak.lock();
                if (!strong) return;
                strong->later([gathering, movie, result](Impl& me) {
                    movie->result = result;
                    if (--gathering->remaining > 0) return;
                    me.finishStop(std::move(gathering->movies), std::move(gathering->waves), std::move(gathering->completion));
                });
            });
        }
    });
}

bool IsolatedRecording::isOpen() const { return impl_->isOpen(); }

std::optional<std::filesystem::path> IsolatedRecording::folder() const {
    std::lock_guard g(impl_->lock);
    return impl_->folderCopy;
}

void IsolatedRecording::setSoftwarePreset(std::string preset) {
    std::lock_guard g(impl_->lock);
    impl_->preset = std::move(preset);
}

} // namespace korvessa
