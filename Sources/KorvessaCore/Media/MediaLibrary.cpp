#include "KorvessaCore/Media/MediaLibrary.hpp"

#include "KorvessaCore/Audio/PlaybackTap.hpp"
#include "KorvessaCore/Audio/TimedMediaAudio.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Media/HeifPicture.hpp"
#include "KorvessaCore/Media/MediaLinks.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Media/MediaProbe.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

namespace korvessa {

namespace {

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QImage loadPicture(const std::string& path) {
    if (HeifPicture::is(path)) return HeifPicture::read(path, 250'000'000);
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // A header asking for more than 250 megapixels is not decoded.
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > 250'000'000) return {};
    return reader.read();
}

bool dicomExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".dcm" || ext == ".dicom" || ext == ".dic";
}

// Halves away from zero; none when the value is not a finite number in the int range.
std::optional<int> roundedFrame(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double r = std::round(value);
    if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(r);
}

// The program draws NV12 pictures itself, so a movie is not turned into BGRA on the way;
// movies with alpha still come out BGRA. No program is larger than 3840 x 2160: a larger movie
// is scaled to 4096 on its longer side (room for a crop) rather than held at full size in every
// picture decoded ahead.
MediaPlayer::Options programPictures() {
    MediaPlayer::Options options;
    options.pictureFormat = PixelFormat::nv12Video;
    options.largestSide = 4096;
    return options;
}

} // namespace

MediaSeriesSupport& MediaSeriesSupport::shared() {
    static MediaSeriesSupport support;
    return support;
}

// What the render queue reads, published by the main thread; the sound levels the player's
// thread reads.
struct MediaLibrary::Shared {
    std::mutex lock;
    bool movieShown = false;  // the current item is a movie the player plays
    MediaPlayer* player = nullptr;
    std::shared_ptr<MediaSeries> series;  // the current DICOM item's player
    std::atomic<float> tapVolume {1};
    std::atomic<float> playerVolume {1};
    std::shared_ptr<PlaybackTap> tap;  // under `lock`
};

MediaLibrary::MediaLibrary(UserDefaults* defaults, MediaPlaylist* playlist)
    : defaults_(defaults ? *defaults : UserDefaults::standard()),
      playlist_(playlist ? *playlist : MediaPlaylist::shared()),
      player_(std::make_unique<MediaPlayer>(programPictures())),
      shared_(std::make_shared<Shared>()) {
    shared_->player = player_.get();
    const std::weak_ptr<int> alive = alive_;
    player_->onEnded = [this, alive] {
        DispatchQueue::main().async([this, alive] {
            if (alive.lock()) ended();
        });
    };
    // Once a movie is ready its turned size is known: the surfaces take its aspect.
    player_->onStatus = [this, alive](MediaPlayer::Status status) {
        if (status != MediaPlayer::Status::ready) return;
        DispatchQueue::main().async([this, alive] {
            if (!alive.lock()) return;
            for (MediaSurface* surface : {&stage, &preview})
                if (surface->player() == player_.get()) surface->showPlayer(player_.get());
            if (onChange) onChange();
        });
    };
    MediaPlayer::SoundOutput sound;
    sound.block = [this, shared = shared_](std::span<const float> samples, double mediaTime, double playRate) {
        thread_local std::vector<float> scaled;
        std::shared_ptr<PlaybackTap> tap;
        {
            std::lock_guard guard(shared->lock);
            tap = shared->tap;
        }
        const bool timed = std::abs(playRate - 1) < 0.01 && player_->followsSharedClock();
        if (tap) {
            // The tap makes the program copy and, while translating, lowers the player's own
            // sound to the Original level before the speakers get it.
            thread_local std::vector<float> own;
            own.assign(samples.begin(), samples.end());
            tap->volume = shared->tapVolume.load();
            tap->followsClock = timed;
            tap->consumeInterleaved(own, mediaTime);
            samples = own;
        } else if (onProgramSound) {
            const float gain = shared->tapVolume.load();
            scaled.assign(samples.begin(), samples.end());
            for (auto& s : scaled) s *= gain;
            onProgramSound(scaled, mediaTime, timed);
        }
        if (onSpeakerSound) {
            const float gain = shared->playerVolume.load();
            scaled.assign(samples.begin(), samples.end());
            for (auto& s : scaled) s *= gain;
            onSpeakerSound(scaled, playRate);
        }
    };
    sound.flush = [this] {
        if (onSpeakerFlush) onSpeakerFlush();
    };
    player_->setSoundOutput(std::move(sound));
    // The time observer: every quarter second, store the position now and then, redraw.
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(250), [this, alive] {
        if (alive.lock()) tick();
    });
    restore();
}

void MediaLibrary::setPlaybackBridge(PlaybackBridge* bridge) {
    std::shared_ptr<PlaybackTap> tap;
    if (bridge) {
        tap = PlaybackTap::make(*bridge, KorvessaAudioBus::media);
        PlaybackTap::Format format;
        format.nonInterleaved = false;  // the player hands over 48 kHz interleaved float stereo
        tap->prepare(format);
        // `timed` already says the shared clock follows this movie at normal speed.
        tap->clockAtNormalRate = [] { return true; };
        tap->onProgramCopy = [this](std::span<const float> stereo, double, std::optional<double> start) {
            if (onProgramSound) onProgramSound(stereo, start.value_or(0), start.has_value());
        };
    }
    std::lock_guard guard(shared_->lock);
    shared_->tap = std::move(tap);
}

MediaLibrary::~MediaLibrary() {
    {
        std::lock_guard guard(shared_->lock);
        shared_->tap.reset();
        shared_->movieShown = false;
        shared_->player = nullptr;
        shared_->series.reset();
    }
    if (dicom_) dicom_->stop();
    // The sound thread reads player_: it ends before reset() clears the pointer under it.
    player_->unload();
    player_.reset();  // no sound or end callback after this
}

void MediaLibrary::tick() {
    if (playing_ && wallSeconds() - lastResumeSave_ > 3) rememberPosition();
    if (onChange) onChange();
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(250), [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) tick();
    });
}

std::optional<MediaItem> MediaLibrary::current() const {
    if (cleared_) return std::nullopt;
    if (pinnedItem_) return pinnedItem_;
    if (adhoc) return adhoc;
    if (index_ >= 0 && index_ < static_cast<int>(playlist_.items.size())) return playlist_.items[static_cast<std::size_t>(index_)];
    return std::nullopt;
}

void MediaLibrary::storeIndex() { defaults_.set("korvessa.media.index", index_); }

void MediaLibrary::restore() {
    playlist_.loadIfNeeded();
    adhoc.reset();
    const auto stored = defaults_.integer("korvessa.media.index", 0);
    index_ = stored >= 0 && stored < static_cast<std::int64_t>(playlist_.items.size()) ? static_cast<int>(stored) : 0;
    if (!current()) return;
    restoring_ = true;
    showCurrent(false);
    restoring_ = false;
}

void MediaLibrary::reportCurrent() {
    const auto item = current();
    const std::string key = item ? item->key() : "";
    if (key == lastReportedItem_) return;
    lastReportedItem_ = key;
    if (onCurrentItem) onCurrentItem(item);
}

void MediaLibrary::publish() {
    const auto item = current();
    const bool movie = item && item->kind == MediaKind::video && !item->isBrowserOnly() && loadedKey_.has_value();
    const bool series = item && item->kind == MediaKind::dicom && dicom_;
    std::lock_guard guard(shared_->lock);
    shared_->movieShown = movie;
    shared_->series = series ? dicom_ : nullptr;
}

void MediaLibrary::showCurrent(bool autoplay) {
    cleared_ = false;
    pinnedItem_ = adhoc ? adhoc
                        : (index_ >= 0 && index_ < static_cast<int>(playlist_.items.size())
                               ? std::optional<MediaItem>(playlist_.items[static_cast<std::size_t>(index_)])
                               : std::nullopt);
    reportCurrent();
    rememberPosition();
    loadedKey_.reset();
    loadedDicom_ = false;
    const auto item = current();
    if (!item || item->kind != MediaKind::dicom) unloadDicom();
    if (!item) {
        playing_ = false;
        player_->unload();
        publish();
        stage.showImage({});
        preview.showImage({});
        if (onItem) onItem();
        if (onChange) onChange();
        return;
    }
    rotation_ = 0;
    if (const auto store = mediaRotationStore(defaults_); store.count(item->key())) rotation_ = store.at(item->key());
    switch (item->kind) {
    case MediaKind::picture: {
        player_->pause();
        const QImage image = loadPicture(item->url);
        const QImage shown = image.isNull() ? QImage() : rotated(image, rotation_);
        stage.showImage(shown);
        preview.showImage(shown);
        playing_ = false;
        break;
    }
    case MediaKind::video:
        if (item->isBrowserOnly()) {
            player_->pause();
            playing_ = false;
        } else {
            loadVideo(*item, autoplay);
        }
        break;
    case MediaKind::dicom:
        player_->pause();
        playing_ = false;
        loadDicom(*item, autoplay);
        break;
    case MediaKind::youtube:
    case MediaKind::twitch:
        player_->pause();
        playing_ = false;
        break;
    }
    publish();
    if (!restoring_ && item->isFile() && (item->kind == MediaKind::picture || item->kind == MediaKind::video) && onPlayed)
        onPlayed(item->url, item->kind);
    if (onItem) onItem();
    if (onChange) onChange();
}

void MediaLibrary::loadVideo(const MediaItem& item, bool autoplay) {
    const auto resume = ResumePoints::value(item.key(), defaults_);
    player_->setRotation(rotation_);
    player_->load(item.url, resume && *resume > 1 ? *resume : 0);
    MediaClock::shared().attach(player_->clockItem());
    loadedKey_ = item.key();
    stage.showPlayer(player_.get());
    preview.showPlayer(player_.get());
    playing_ = autoplay;
    if (autoplay)
        applyRate();
    else
        player_->pause();
}

void MediaLibrary::setLoop(MediaLoop loop) {
    loop_ = loop;
    player_->setLooping(loop == MediaLoop::one);
}

void MediaLibrary::applyRate() { player_->play(std::clamp(static_cast<double>(rate), 0.5, 2.0)); }

void MediaLibrary::ended() {
    const auto item = current();
    if (!playing_ || !item || item->kind != MediaKind::video) return;
    if (loop_ == MediaLoop::one) {
        seekTo(0);
        applyRate();
    } else {
        pause();
    }
}

void MediaLibrary::add(std::vector<MediaItem> items, Where where, bool autoplay) {
    if (items.empty()) return;
    adhoc.reset();
    // The first of the new items becomes the current one.
    int first = 0;
    if (where == Where::replacing) {
        playlist_.items = std::move(items);
    } else if (where == Where::head) {
        playlist_.items.insert(playlist_.items.begin(), items.begin(), items.end());
    } else {
        first = static_cast<int>(playlist_.items.size());
        playlist_.items.insert(playlist_.items.end(), items.begin(), items.end());
    }
    playlist_.save();
    index_ = first;
    storeIndex();
    showCurrent(autoplay);
}

void MediaLibrary::open(const std::vector<std::string>& paths, bool replacing, bool autoplay) {
    DispatchQueue::global(QoS::userInitiated).async([this, paths, replacing, autoplay, alive = std::weak_ptr<int>(alive_)] {
        std::vector<MediaItem> items;
        std::optional<Error> refused;
        for (const auto& p : paths) {
            auto [found, unreadable] = MediaLibrary::find(p);
            std::error_code ec;
            // An address that gives nothing is refused, not passed over: a file (random bytes
            // named .dcm), or a folder without a DICOM series (folders open only as series)
            // or whose DICOM file could not be read.
            if (found.empty() && !refused) {
                if (std::filesystem::is_regular_file(p, ec))
                    refused = Error {"media.unreadable", p};
                else if (std::filesystem::is_directory(p, ec))
                    refused = Error {unreadable ? "media.dicomUnreadable" : "media.noSeries", p};
            }
            for (auto& item : found) {
                if (auto why = refusal(item)) {
                    if (!refused) refused = std::move(why);
                    continue;
                }
                items.push_back(std::move(item));
            }
        }
        DispatchQueue::main().async([this, items = std::move(items), refused = std::move(refused), replacing, autoplay,
                                     alive]() mutable {
            if (!alive.lock()) return;
            // Nothing that cannot be shown reaches the list; what was refused says why, after
            // the good items took their place.
            add(std::move(items), replacing ? Where::replacing : Where::end, autoplay);
            if (onOpened) onOpened(refused);
        });
    });
}

std::vector<MediaItem> MediaLibrary::items(const std::string& path) { return find(path).items; }

MediaSeriesSupport::Found MediaLibrary::find(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return {};
    const auto& support = MediaSeriesSupport::shared();
    if (std::filesystem::is_directory(path, ec) || dicomExtension(path))
        return support.items ? support.items(path) : MediaSeriesSupport::Found {};
    if (auto item = MediaItem::fromFile(path)) return {{*item}};
    if (support.looksLikeDicom && support.looksLikeDicom(path) && support.items) return support.items(path);
    return {};
}

namespace {

bool streamPlaylist(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension == ".m3u8" || extension == ".m3u" || extension == ".M3U8" || extension == ".M3U";
}

} // namespace

std::optional<Error> MediaLibrary::refusal(const MediaItem& item) {
    if (item.kind == MediaKind::dicom) {
        const auto& readable = MediaSeriesSupport::shared().readable;
        if (readable && !readable(item)) return Error {"media.unreadable", item.url};
        return std::nullopt;
    }
    if (!item.isFile()) return std::nullopt;
    if (item.kind == MediaKind::picture) {
        QSize size;
        const bool heif = HeifPicture::is(item.url);
        QImageReader reader(QString::fromStdString(item.url));
        if (heif) {
            size = HeifPicture::size(item.url).value_or(QSize());
        } else {
            size = reader.canRead() ? reader.size() : QSize();
        }
        if (!size.isValid() || size.isEmpty()) return Error {"media.unreadable", item.url};
        // Decoding refuses pictures beyond the allocation limit (in MB, 4 bytes a pixel): they
        // would stay black.
        const double pixels = static_cast<double>(size.width()) * size.height();
        const int limit = QImageReader::allocationLimit();
        if (pixels > 250'000'000 || (limit > 0 && pixels * 4 > limit * 1024.0 * 1024.0))
            return Error {"media.tooLarge", item.url};
        // A header that reads says nothing of the picture after it (a file cut short would show
        // black): it has to decode.
        const QImage decoded = heif ? HeifPicture::read(item.url, static_cast<long long>(pixels)) : reader.read();
        if (decoded.isNull()) return Error {"media.unreadable", item.url};
        return std::nullopt;
    }
    if (item.kind != MediaKind::video) return std::nullopt;
    if (!item.isBrowserOnly()) {
        const auto facts = probeMovie(item.url);
        if (!facts) return Error {"media.unreadable", item.url};
        // Beyond the largest picture any codec level allows (8192 x 4320) every decoded picture
        // takes 100 MB and more, several of them at once: such a movie is refused, not played.
        if (static_cast<double>(facts->width) * facts->height > 8192.0 * 4320.0) return Error {"media.movieTooLarge", item.url};
    }
    // A movie whose pictures do not decode (cut short, zeroed) would stay black without a word;
    // the browser's formats too, where this build decodes them. Stream playlists load their
    // pieces from elsewhere and are not read here.
    if (!streamPlaylist(item.url) && pictureDecodes(item.url) == false) return Error {"media.unreadable", item.url};
    return std::nullopt;
}

void MediaLibrary::openDicom(const std::vector<std::string>& paths, std::function<void(int, bool)> completion) {
    DispatchQueue::global(QoS::userInitiated).async([this, paths, completion = std::move(completion), alive = std::weak_ptr<int>(alive_)] {
        std::vector<MediaItem> found;
        bool unreadable = false;
        for (const auto& p : paths) {
            auto scanned = MediaLibrary::find(p);
            unreadable = unreadable || scanned.unreadable;
            for (auto& item : scanned.items)
                if (item.kind == MediaKind::dicom && !refusal(item)) found.push_back(std::move(item));
        }
        DispatchQueue::main().async([this, found = std::move(found), unreadable, completion, alive]() mutable {
            const int count = static_cast<int>(found.size());
            if (alive.lock()) add(std::move(found), Where::head, false);
            if (completion) completion(count, unreadable);
        });
    });
}

void MediaLibrary::loadDicom(const MediaItem& item, bool autoplay) {
    if (dicom_) dicom_->stop();
    dicom_.reset();
    dicomFailure_.reset();
    dicomLoading_ = true;
    const std::uint64_t token = ++dicomToken_;
    stage.showImage({});
    preview.showImage({});
    const auto open = MediaSeriesSupport::shared().open;
    if (!open) {  // no DICOM viewer in this process
        dicomLoading_ = false;
        return;
    }
    DispatchQueue::global(QoS::userInitiated).async([this, item, autoplay, token, open, alive = std::weak_ptr<int>(alive_)] {
        auto opened = open(item);
        DispatchQueue::main().async([this, item, autoplay, token, opened = std::move(opened), alive]() mutable {
            if (!alive.lock() || token != dicomToken_) {
                if (opened.series) opened.series->stop();
                return;
            }
            dicomLoading_ = false;
            if (!opened.series) {
                dicomFailure_ = opened.failure;
                if (onItem) onItem();
                if (onChange) onChange();
                return;
            }
            auto series = opened.series;
            series->setSpeed(rate);
            if (series->timerRunning()) series->restartTimer();
            const std::weak_ptr<int> weak = alive;
            series->onFrame = [this, weak](const PixelBuffer& frame) {
                if (!weak.lock()) return;
                stage.showDicom(frame);
                preview.showDicom(frame);
            };
            series->onState = [this, weak] {
                if (weak.lock() && onDicomState) onDicomState();
            };
            series->onEnd = [this, weak] {
                if (weak.lock()) finishedDicom();
            };
            series->setShownPart(shownPart_);
            dicom_ = series;
            loadedKey_ = item.key();
            loadedDicom_ = true;
            publish();
            const int frames = series->frames();
            if (const auto resume = ResumePoints::value(item.key(), defaults_)) {
                if (const auto frame = roundedFrame(std::trunc(*resume)); frame && *frame > 0 && *frame < frames - 1)
                    series->show(*frame);
                else
                    series->show(series->wantedFrame());
            } else {
                series->show(series->wantedFrame());
            }
            if (autoplay && frames > 1) {
                playing_ = true;
                series->play();
            }
            if (onItem) onItem();
            if (onChange) onChange();
        });
    });
}

void MediaLibrary::unloadDicom() {
    ++dicomToken_;
    dicomLoading_ = false;
    dicomFailure_.reset();
    if (dicom_) dicom_->stop();
    dicom_.reset();
    publish();
}

void MediaLibrary::finishedDicom() {
    if (!playing_ || !dicom_) return;
    if (loop_ == MediaLoop::one && dicom_->frames() >= 1) {
        dicom_->show(0);
        return;
    }
    pause();
}

double MediaLibrary::dicomRate() const {
    if (!dicom_) return 0;
    if (dicom_->fps() > 0) return dicom_->fps();
    return dicom_->frames() > 1 ? 10 : 0;
}

void MediaLibrary::setShownPart(const Rect& part) {
    if (part == shownPart_) return;
    shownPart_ = part;
    if (dicom_) dicom_->setShownPart(part);
}

void MediaLibrary::applySpeed() {
    if (dicom_) {
        dicom_->setSpeed(rate);
        if (dicom_->timerRunning()) dicom_->restartTimer();
    }
    const auto item = current();
    if (playing_ && item && item->kind == MediaKind::video && !item->isBrowserOnly()) play();
}

void MediaLibrary::enqueue(const std::vector<MediaItem>& items) {
    if (items.empty()) return;
    const bool hadCurrent = current().has_value();
    playlist_.items.insert(playlist_.items.begin(), items.begin(), items.end());
    if (hadCurrent && !adhoc) index_ += static_cast<int>(items.size());
    playlist_.save();
    storeIndex();
    if (hadCurrent) {
        if (onChange) onChange();
    } else {
        adhoc.reset();
        index_ = 0;
        showCurrent(false);
    }
}

void MediaLibrary::select(int row) {
    if (row < 0 || row >= static_cast<int>(playlist_.items.size())) return;
    adhoc.reset();
    index_ = row;
    playlist_.save();
    storeIndex();
    showCurrent(playing_);
}

void MediaLibrary::playFromStart(int row) {
    if (row < 0 || row >= static_cast<int>(playlist_.items.size())) return;
    adhoc.reset();
    index_ = row;
    playlist_.save();
    storeIndex();
    // The position of the item being left is stored first; this row's must stay forgotten.
    rememberPosition();
    loadedKey_.reset();
    const auto& item = playlist_.items[static_cast<std::size_t>(row)];
    if (item.kind == MediaKind::video || item.kind == MediaKind::dicom) ResumePoints::set(std::nullopt, item.key(), defaults_);
    showCurrent(true);
}

void MediaLibrary::remove(int row) {
    const int count = static_cast<int>(playlist_.items.size());
    if (row < 0 || row >= count) return;
    const bool showing = row == index_ && !adhoc;
    playlist_.items.erase(playlist_.items.begin() + row);
    playlist_.save();
    if (row < index_) --index_;
    if (index_ >= static_cast<int>(playlist_.items.size())) index_ = std::max(0, static_cast<int>(playlist_.items.size()) - 1);
    playlist_.save();
    storeIndex();
    if (showing)
        showCurrent(playing_ && !playlist_.items.empty());
    else if (onChange)
        onChange();
}

void MediaLibrary::removeCurrent() {
    if (adhoc) {
        adhoc.reset();
        showCurrent(false);
        return;
    }
    if (index_ < 0 || index_ >= static_cast<int>(playlist_.items.size())) return;
    playlist_.items.erase(playlist_.items.begin() + index_);
    playlist_.save();
    if (index_ >= static_cast<int>(playlist_.items.size())) index_ = std::max(0, static_cast<int>(playlist_.items.size()) - 1);
    playlist_.save();
    storeIndex();
    showCurrent(playing_ && !playlist_.items.empty());
}

void MediaLibrary::clearList() {
    adhoc.reset();
    playlist_.items.clear();
    playlist_.save();
    index_ = 0;
    storeIndex();
    showCurrent(false);
}

void MediaLibrary::next() {
    if (adhoc) {
        adhoc.reset();
        showCurrent(true);
        return;
    }
    if (playlist_.items.empty()) return;
    if (index_ + 1 >= static_cast<int>(playlist_.items.size())) {
        if (loop_ != MediaLoop::all) {
            pause();
            return;
        }
        index_ = 0;
    } else {
        ++index_;
    }
    playlist_.save();
    storeIndex();
    showCurrent(true);
}

void MediaLibrary::previous() {
    const auto item = current();
    if (item && item->kind == MediaKind::dicom && dicom_ && dicom_->wantedFrame() > 0) {
        if (dicom_->frames() > 0) dicom_->show(0);
        return;
    }
    const bool videoPast2 = item && item->kind == MediaKind::video && elapsed() > 2;
    if (adhoc && !videoPast2) {
        adhoc.reset();
        showCurrent(playing_);
        return;
    }
    if (playlist_.items.empty()) return;
    if (videoPast2) {
        seekTo(0);
        return;
    }
    if (index_ <= 0) {
        index_ = loop_ == MediaLoop::all ? static_cast<int>(playlist_.items.size()) - 1 : 0;
    } else {
        --index_;
    }
    playlist_.save();
    storeIndex();
    showCurrent(playing_);
}

void MediaLibrary::play() {
    const auto item = current();
    if (item && item->kind == MediaKind::dicom) {
        if (!dicom_ || dicom_->frames() < 2) return;
        playing_ = true;
        dicom_->setSpeed(rate);
        if (dicom_->timerRunning()) dicom_->restartTimer();
        dicom_->play();
        if (onChange) onChange();
        return;
    }
    if (!item || item->kind != MediaKind::video || item->isBrowserOnly()) return;
    playing_ = true;
    applyRate();
    if (onChange) onChange();
}

void MediaLibrary::pause() {
    playing_ = false;
    player_->pause();
    if (dicom_) dicom_->pause();
    if (onChange) onChange();
}

void MediaLibrary::clearCurrent() {
    rememberPosition();
    cleared_ = true;
    adhoc.reset();
    pinnedItem_.reset();
    loadedKey_.reset();
    loadedDicom_ = false;
    unloadDicom();
    player_->unload();
    playing_ = false;
    publish();
    stage.showImage({});
    preview.showImage({});
    if (onItem) onItem();
    if (onChange) onChange();
    reportCurrent();
}

void MediaLibrary::syncIndexToPin() {
    if (!pinnedItem_) return;
    for (std::size_t i = 0; i < playlist_.items.size(); ++i)
        if (playlist_.items[i].key() == pinnedItem_->key() && playlist_.items[i].kind == pinnedItem_->kind) {
            index_ = static_cast<int>(i);
            return;
        }
}

double MediaLibrary::elapsed() const {
    const auto item = current();
    if (item && item->kind == MediaKind::dicom) {
        const double r = dicomRate();
        return r > 0 ? dicom_->wantedFrame() / r : 0;
    }
    if (!item || item->kind != MediaKind::video) return 0;
    const double t = player_->currentTime();
    return std::isfinite(t) ? t : 0;
}

double MediaLibrary::duration() const {
    const auto item = current();
    if (item && item->kind == MediaKind::dicom) return dicom_ && dicom_->frames() > 1 ? dicom_->frames() / dicomRate() : 0;
    if (!item || item->kind != MediaKind::video) return 0;
    const auto info = player_->info();
    return info && info->duration > 0 && std::isfinite(info->duration) ? info->duration : 0;
}

double MediaLibrary::fraction() const {
    const auto item = current();
    if (item && item->kind == MediaKind::dicom && dicom_ && dicom_->frames() > 1)
        return scrubbing ? 0 : static_cast<double>(dicom_->wantedFrame()) / (dicom_->frames() - 1);
    if (scrubbing || duration() <= 0) return 0;
    return std::clamp(elapsed() / duration(), 0.0, 1.0);
}

void MediaLibrary::seekTo(double seconds) {
    const auto item = current();
    if (item && item->kind == MediaKind::dicom) {
        const double r = dicomRate();
        if (r <= 0) return;
        const auto frame = roundedFrame(seconds * r);
        if (!frame || dicom_->frames() < 1) return;
        dicom_->show(std::clamp(*frame, 0, dicom_->frames() - 1));
        if (onChange) onChange();
        return;
    }
    if (!item || item->kind == MediaKind::picture || item->kind == MediaKind::dicom) return;
    double target = std::max(0.0, std::isfinite(seconds) ? seconds : 0.0);
    if (duration() > 0) target = std::min(target, duration());
    player_->seek(target);
    if (onChange) onChange();
}

void MediaLibrary::seekBy(double seconds) {
    if (!current()) return;
    double target = std::max(0.0, elapsed() + seconds);
    target = std::min(target, duration());
    seekTo(target);
}

void MediaLibrary::endScrub(double f) {
    scrubbing = false;
    f = std::clamp(std::isfinite(f) ? f : 0.0, 0.0, 1.0);
    if (!current()) return;
    if (current()->kind == MediaKind::dicom) {
        if (!dicom_ || dicom_->frames() < 1) return;
        const auto frame = roundedFrame(f * std::max(0, dicom_->frames() - 1));
        if (frame) dicom_->show(std::clamp(*frame, 0, dicom_->frames() - 1));
        return;
    }
    if (duration() > 0) seekTo(f * duration());
}

void MediaLibrary::rememberPosition() {
    lastResumeSave_ = wallSeconds();
    if (!loadedKey_) return;
    if (loadedDicom_) {
        if (!dicom_ || dicom_->frames() < 2) return;
        const int frame = dicom_->wantedFrame();
        if (frame >= 1 && frame < dicom_->frames() - 1)
            ResumePoints::set(frame, *loadedKey_, defaults_);
        else
            ResumePoints::set(std::nullopt, *loadedKey_, defaults_);
        return;
    }
    if (player_->status() != MediaPlayer::Status::ready) return;
    const double t = player_->currentTime();
    if (!std::isfinite(t)) return;
    const auto info = player_->info();
    const double d = info ? info->duration : 0;
    if (t > 3 && (!(d > 0) || t <= d - 3))
        ResumePoints::set(t, *loadedKey_, defaults_);
    else
        ResumePoints::set(std::nullopt, *loadedKey_, defaults_);
}

void MediaLibrary::rotate(int degrees) {
    const auto item = current();
    if (!item) return;
    if (item->kind != MediaKind::picture && !(item->kind == MediaKind::video && !item->isBrowserOnly())) return;
    int next = (rotation_ + degrees) % 360;
    if (next < 0) next += 360;
    setRotation(next, *item);
}

void MediaLibrary::setRotation(int degrees, const MediaItem& item) {
    rotation_ = degrees;
    storeMediaRotation(item.key(), degrees, defaults_);
    if (item.kind == MediaKind::video) {
        player_->setRotation(degrees);
        stage.showPlayer(player_.get());
        preview.showPlayer(player_.get());
    } else if (item.kind == MediaKind::picture) {
        const QImage image = loadPicture(item.url);
        const QImage shown = image.isNull() ? QImage() : rotated(image, degrees);
        stage.showImage(shown);
        preview.showImage(shown);
    }
    if (onChange) onChange();
}

QImage MediaLibrary::rotated(const QImage& image, int degrees) {
    degrees %= 360;
    if (degrees < 0) degrees += 360;
    if (degrees == 0 || image.isNull()) return image;
    QTransform turn;
    turn.rotate(degrees);  // clockwise on screen (y down)
    return image.transformed(turn, Qt::SmoothTransformation);
}

std::optional<PixelBuffer> MediaLibrary::currentFrame() const {
    std::shared_ptr<MediaSeries> series;
    {
        std::lock_guard guard(shared_->lock);
        series = shared_->series;
    }
    if (series) return series->latest();
    std::lock_guard guard(shared_->lock);
    if (!shared_->movieShown || !shared_->player) return std::nullopt;
    return shared_->player->currentFrame();
}

namespace {

class LibraryPicture final : public PictureSource {
public:
    // `frame` answers the picture of a program frame's time, or the newest without one.
    using Frame = std::function<std::optional<PixelBuffer>(std::optional<double>)>;
    LibraryPicture(std::weak_ptr<void> shared, Frame frame, std::function<bool()> settles)
        : shared_(std::move(shared)), frame_(std::move(frame)), settles_(std::move(settles)) {}
    std::optional<SourceFrame> picture() override { return framed(std::nullopt); }
    std::optional<SourceFrame> pictureAt(double hostSeconds) override { return framed(hostSeconds); }
    bool settling() override { return settles_(); }

private:
    std::optional<SourceFrame> framed(std::optional<double> at) {
        const auto alive = shared_.lock();
        if (!alive) return std::nullopt;
        auto buffer = frame_(at);
        if (!buffer) return std::nullopt;
        SourceFrame out;
        out.buffer = std::move(*buffer);
        return out;
    }

    std::weak_ptr<void> shared_;
    Frame frame_;
    std::function<bool()> settles_;
};

} // namespace

std::shared_ptr<PictureSource> MediaLibrary::pictureSource() {
    // Holds the published state only: a source outliving the engine answers none.
    auto settles = [shared = std::weak_ptr<Shared>(shared_)] {
        const auto s = shared.lock();
        if (!s) return false;
        std::lock_guard guard(s->lock);
        return s->movieShown && s->player && s->player->settling();
    };
    return std::make_shared<LibraryPicture>(shared_, [shared = std::weak_ptr<Shared>(shared_)](std::optional<double> at) -> std::optional<PixelBuffer> {
        const auto s = shared.lock();
        if (!s) return std::nullopt;
        std::shared_ptr<MediaSeries> series;
        {
            std::lock_guard guard(s->lock);
            series = s->series;
        }
        if (series) return series->latest();
        std::lock_guard guard(s->lock);
        if (!s->movieShown || !s->player) return std::nullopt;
        return at ? s->player->frameFor(*at) : s->player->currentFrame();
    }, std::move(settles));
}

void MediaLibrary::setPictureDelay(double seconds) { player_->setPictureDelay(seconds > 0.05 ? std::min(seconds, 10.0) : 0); }

void MediaLibrary::setPlayerVolume(float volume) {
    playerVolume_ = volume;
    shared_->playerVolume = volume;
}

void MediaLibrary::setTapVolume(float volume) { shared_->tapVolume = volume; }

} // namespace korvessa
