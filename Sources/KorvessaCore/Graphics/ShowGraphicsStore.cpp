// The store's sets, their persistence as the graphics document, and the asset folder.
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include <QBuffer>
#include <QImageReader>

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/MediaProbe.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsSetAside.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

namespace {

// Turns a layer's normalised size into pixels on a 1920x1080 program. A side is held to 0.01 to 1
// of the full length: a width of 0.5 gives 960, a width of 3 gives 1920, and a NaN counts as 0 and
// so gives 19.2.
Size nominalLayerBox(const ShowGraphic& layer) {
    const auto side = [](double v, double full) { return std::clamp(std::isfinite(v) ? v : 0.0, 0.01, 1.0) * full; };
    return {side(layer.norm.width, 1920), side(layer.norm.height, 1080)};
}

} // namespace

// The count is used twice: counted() picks the wording for that number of sets, and t() then fills
// the same number in.
std::string ShowGraphicsDocumentProblem::message() const {
    return L10n::t(L10n::counted("graphics.document.damaged", static_cast<double>(lostSets.size())), static_cast<int>(lostSets.size()));
}

ShowGraphicsStore& ShowGraphicsStore::shared() {
    static ShowGraphicsStore store {Options {}};
    return store;
}

// Gaps in the options are filled first, because the players, the document and the observer set up
// below already use them.
ShowGraphicsStore::ShowGraphicsStore(Options options) : options_(std::move(options)) {
    if (!options_.defaults) options_.defaults = &UserDefaults::standard();
    if (!options_.now) options_.now = [] { return HostClock::nowSeconds(); };
    if (!options_.after)
        options_.after = [](double seconds, std::function<void()> task) {
            DispatchQueue::main().asyncAfter(std::chrono::duration_cast<DispatchQueue::Clock::duration>(
                                                  std::chrono::duration<double>(std::max(seconds, 0.0))),
                                              std::move(task));
        };
    if (!options_.mediaDuration)
        options_.mediaDuration = [](const std::filesystem::path& file) -> std::optional<double> {
            const auto facts = probeMovie(file.string());
            // Written as a negated comparison so that a NaN length is turned away along with zero
            // and negative ones.
            if (!facts || !(facts->duration > 0)) return std::nullopt;
            return facts->duration;
        };
    posterSource = [this](const std::filesystem::path& file) {
        auto key = file.string();
        if (auto it = posters_.find(key); it != posters_.end()) return it->second;
        auto image = grabMovieFrame(file.string(), 0.1, 1280, true).value_or(QImage());
        if (!image.isNull()) posters_[key] = image;  // a failure is tried again next time
        return image;
    };
    folder_ = options_.folder.empty() ? Paths::dataDir() / "Graphics" : options_.folder;
    if (options_.asideFolder.empty()) options_.asideFolder = Paths::dataDir();
    Paths::ensureDirectory(folder_);

    loop_ = std::make_unique<ShowLoopPlayer>(true, true);
    sting_ = std::make_unique<ShowLoopPlayer>(false, false);
    jinglePlayer_ = std::make_unique<ShowLoopPlayer>(false, false);
    // Each callback holds this token and does nothing once the destructor has ended the lifetime,
    // so a player or notification that reports late does not reach into a store being torn down.
    const LifetimeGuard::Token alive = lifetime_.token();
    sting_->onEnded = [this, alive] {
        if (alive) finishSting();
    };
    jinglePlayer_->onEnded = [this, alive] {
        if (alive) finishJingle();
    };
    loop_->onEnded = [this, alive] {
        if (alive) packageLoopEnded();
    };

    std::size_t index = 0;
    // The order fixes the slot each player has in programSound: 0 for the loop, 1 for the sting, 2
    // for the jingle. The capture copies the index before it is raised, so each callback keeps its
    // own number.
    for (auto* player : {loop_.get(), sting_.get(), jinglePlayer_.get()})
        player->onSound = [this, index = index++](std::span<const float> samples, double) {
            if (programSound) programSound->heard(index, samples, 48000);
        };

    // Loaded before the observer is added, so lastWrittenText_ already holds the stored text when
    // the first change notification is compared with it.
    loadDocument(true);

    if (options_.observeImports) {
        importObserver_ = NotificationCenter::defaultCenter().addObserver(
            UserDefaults::didChangeNotification, options_.defaults, &DispatchQueue::main(), [this, alive](const Notification& note) {
                if (!alive) return;
                // A notification with an info object must name this document's key. One without an
                // info object may concern any key, so it goes on to the text comparison.
                if (note.userInfo.is_object() && note.userInfo.value("key", std::string()) != documentKey) return;
                auto stored = options_.defaults->object(documentKey);
                std::string text = stored && stored->is_string() ? stored->get<std::string>() : std::string();
                if (text == lastWrittenText_) return;  // our own save
                reload();
            });
    }
}

void ShowGraphicsStore::drawLayersAhead(bool on) {
    if (on == drawsLayersAhead()) return;
    // The three drawers share one queue, so their jobs count on it being alive. Switching off ends
    // the queue first and the drawers after it; the other way round, a job still running could use
    // a drawer that is gone.
    if (on) {
        aheadQueue_ = std::make_unique<DispatchQueue>("korvessa.graphics.ahead", QoS::userInteractive);
        rasterAhead_ = std::make_unique<ShowDrawAhead<AheadRaster>>(*aheadQueue_);
        posterAhead_ = std::make_unique<ShowDrawAhead<QImage>>(*aheadQueue_);
        chromeAhead_ = std::make_unique<ShowDrawAhead<VideoChrome>>(*aheadQueue_);
        auto told = [this] { tellChanged(); };
        rasterAhead_->setOnDone(told);
        posterAhead_->setOnDone(told);
        chromeAhead_->setOnDone(told);
    } else {
        aheadQueue_.reset();  // waits for the picture in hand
        rasterAhead_.reset();
        posterAhead_.reset();
        chromeAhead_.reset();
        holding_.clear();
    }
}

ShowGraphicsStore::~ShowGraphicsStore() {
    // Ended before any member is destroyed, which turns pending save timers, player callbacks and
    // the import observer into no-ops.
    lifetime_.end();
}

// MARK: sets

ShowSetGraphics ShowGraphicsStore::graphics(const std::string& setID) const {
    // Returns a copy, and a default set for an unknown id, so callers need no check. Changing the
    // copy does not touch the store; edits go through update().
    auto it = bySet_.find(setID);
    return it == bySet_.end() ? ShowSetGraphics {} : it->second;
}

bool ShowGraphicsStore::hasGraphics(const std::string& setID) const { return bySet_.count(setID) > 0; }

// Edits a copy and puts it back whole, so `edit` may read the store and still see the old set. An
// id not seen before gets an entry here, even when `edit` is empty, and hasGraphics() then answers
// true for it.
void ShowGraphicsStore::update(const std::string& setID, bool persist, bool notify,
                               const std::function<void(ShowSetGraphics&)>& edit) {
    auto set = graphics(setID);
    const std::vector<ShowGraphic> before = set.overlays;
    if (edit) edit(set);
    // Taken out now because the set is moved into the map before the transition is warmed.
    const auto style = set.transition ? set.transition->style.id : std::string();
    // Only what a first drawing loads: a new layer, picture, font, kind or blend (a moved or
    // retyped one draws from what is loaded).
    if (layerWarming)
        for (const ShowGraphic& layer : set.overlays) {
            // Layers are matched by id, not position, so reordering them warms nothing.
            const auto old = std::find_if(before.begin(), before.end(), [&](const ShowGraphic& b) { return b.id == layer.id; });
            if (old == before.end() || old->assetID != layer.assetID || old->fontName != layer.fontName ||
                old->kind != layer.kind || old->widget != layer.widget || old->blend != layer.blend)
                layerWarming->warm(layer, nominalLayerBox(layer));
        }
    bySet_[setID] = std::move(set);
    if (!style.empty() && warmTransition) warmTransition(style);
    // Comes before the listeners are told, so a frame built in answer to them cannot be the
    // remembered one from before the edit.
    dropRememberedFrames();
    if (persist) persistSoon();
    // onChange is sent once on either path, since notifyListeners() ends by sending it.
    if (notify) notifyListeners();
    else tellChanged();
}

void ShowGraphicsStore::warmStoredTransitions() {
    if (!warmTransition) return;
    // Collected in a set first, so a style that several scenes share is warmed once.
    std::set<std::string> styles;
    for (const auto& [id, set] : bySet_)
        if (set.transition && !set.transition->style.isNone()) styles.insert(set.transition->style.id);
    for (const auto& style : styles) warmTransition(style);
}

void ShowGraphicsStore::warmStoredLayers() {
    if (!layerWarming) return;
    for (const auto& [id, set] : bySet_)
        for (const ShowGraphic& layer : set.overlays) layerWarming->warm(layer, nominalLayerBox(layer));
}

void ShowGraphicsStore::copySet(const std::string& from, const std::string& to) {
    if (from == to) return;
    // Replaces whatever `to` held. An unknown `from` reads as a default set, so `to` then ends up
    // with an empty entry.
    bySet_[to] = graphics(from);
    persistSoon();
    notifyListeners();
}

void ShowGraphicsStore::discard(const std::string& setID) {
    if (bySet_.erase(setID) == 0) return;
    persistSoon();
    notifyListeners();
}

// Saves once edits have paused for 0.4 s. Each call starts its own timer, and only the one
// carrying the latest generation writes: edits at 0, 0.2 and 0.3 s start timers that fire at 0.4,
// 0.6 and 0.7 s, and the last one saves.
void ShowGraphicsStore::persistSoon() {
    auto generation = ++saveGeneration_;
    savePending_ = true;
    options_.after(0.4, [this, alive = lifetime_.token(), generation] {
        if (!alive || generation != saveGeneration_) return;
        save();
    });
}

// Timers already handed out cannot be called back; raising the generation makes them return
// without writing.
void ShowGraphicsStore::cancelPendingSave() {
    ++saveGeneration_;
    savePending_ = false;
}

void ShowGraphicsStore::saveIfPending() {
    if (!savePending_) return;
    cancelPendingSave();
    save();
}

// The sets are encoded in full before the defaults are touched, so a failed encoding leaves the
// stored document as it was. The pending mark is already cleared by then, so a failed save is not
// tried again until something asks for one.
bool ShowGraphicsStore::save() {
    savePending_ = false;
    ShowGraphicsError error;
    auto text = ShowGraphicsCodec::writeDocument(bySet_, &error);
    if (!text) {
        SystemLog::error("graphics: not saved: " + error.detail);
        onSaveFailed(error);
        return false;
    }
    // Set before the defaults are written: the observer compares the stored text with this one,
    // and would otherwise take our own save for an import and reload.
    lastWrittenText_ = *text;
    options_.defaults->set(documentKey, *text);
    return true;
}

void ShowGraphicsStore::notifyListeners() {
    // A listener may add listeners; call the ones present now.
    auto current = listeners;
    for (auto& listener : current)
        if (listener) listener();
    // Whatever the views are told may change the program's picture too.
    tellChanged();
}

void ShowGraphicsStore::reload() {
    // Must come first. A save still waiting would write the old sets over the document that was
    // just imported.
    cancelPendingSave();
    loadDocument(false);
    warmStoredTransitions();
    warmStoredLayers();
    dropRememberedFrames();
    notifyListeners();
}

// Replaces all sets with what the stored document holds. With no document the map becomes empty;
// with a damaged one, the sets that could be read are used and the others are listed in the
// problem.
void ShowGraphicsStore::loadDocument(bool) {
    auto stored = options_.defaults->object(documentKey);
    ShowGraphicsMap sets;
    if (stored && !stored->is_null()) {
        // The document is stored as its text; an object written by hand reads too.
        std::string text = stored->is_string() ? stored->get<std::string>() : stored->dump();
        auto read = ShowGraphicsCodec::readDocument(text);
        sets = std::move(read.sets);
        if (read.error) {
            ShowGraphicsDocumentProblem problem;
            problem.error = *read.error;
            for (auto& [id, error] : read.rejected) problem.lostSets.push_back(id);
            SystemLog::error("graphics: the stored document does not read whole: " + read.error->detail);
            // Kept before anything is written over it.
            auto aside = options_.asideFolder / ("graphics.v1-" + std::to_string(std::time(nullptr)) + ".json");
            Paths::ensureDirectory(options_.asideFolder);
            // keptAside is filled in only after the write succeeded, so an empty path tells the
            // reader of the problem that no copy exists.
            if (Paths::writeFileAtomically(aside, text)) {
                problem.keptAside = aside;
                // Told in a notice that stays until read: a status line message is soon replaced.
                SettingsSetAside::note({"graphics", options_.defaults->file(), aside, !sets.empty(),
                                        Paths::StoredRead::Reason::none, static_cast<int>(problem.lostSets.size())});
            }
            documentProblem_ = problem;
            onDocumentProblem(problem);
        }
        // Remembered even when the text was damaged, so a later notification about the same text
        // does not read it and set it aside again.
        lastWrittenText_ = text;
    }
    bySet_ = std::move(sets);
}

// MARK: assets

std::int64_t ShowGraphicsStore::folderStamp() const {
    // The folder's change time in nanoseconds, or 0 when it cannot be read: 5 s and 20 ns give
    // 5000000020. Adding, removing or renaming a file in the folder moves it, which is what lets
    // fileExists() drop a remembered absence.
    struct stat info {};
    if (::stat(folder_.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Answers from memory where it can, since frames ask often. A file once seen is reported present
// without another look at the disk; an absence holds only while the folder's stamp stays the same.
bool ShowGraphicsStore::fileExists(const std::string& assetID) {
    // Ids come from stored documents: only a bare name may reach the file system.
    if (!Paths::isBareFileName(assetID)) return false;
    {
        std::lock_guard guard(assetLock_);
        auto it = assetPresence_.find(assetID);
        if (it != assetPresence_.end() && it->second.exists) return true;
        // An absent file is looked for again once the folder has changed since.
        if (it != assetPresence_.end() && it->second.folderStamp == folderStamp()) return false;
    }
    std::error_code error;
    // Read before the file is looked for. If the file arrives between the two steps, the
    // remembered absence carries the older stamp and the next call looks again.
    auto stamp = folderStamp();
    bool exists = std::filesystem::is_regular_file(folder_ / assetID, error);
    std::lock_guard guard(assetLock_);
    assetPresence_[assetID] = {exists, stamp};
    return exists;
}

void ShowGraphicsStore::rememberAsset(const std::string& assetID, bool exists) {
    std::lock_guard guard(assetLock_);
    assetPresence_[assetID] = {exists, folderStamp()};
}

std::optional<std::filesystem::path> ShowGraphicsStore::fileURL(const std::string& assetID) {
    if (assetID.empty() || !fileExists(assetID)) return std::nullopt;
    return folder_ / assetID;
}

// Copies the file under a fresh UUID name and returns that name as the asset id. Only the
// extension survives, in lower case: "Logo.PNG" ends in ".png", and a file without an extension in
// ".bin".
std::optional<std::string> ShowGraphicsStore::importFile(const std::filesystem::path& file) {
    auto ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // of a non-ASCII name can have.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext.empty() || !Paths::isBareFileName("x." + ext)) ext = "bin";
    auto id = makeUUIDString() + "." + ext;
    std::error_code error;
    Paths::ensureDirectory(folder_);
    std::filesystem::remove(folder_ / id, error);
    if (!std::filesystem::copy_file(file, folder_ / id, std::filesystem::copy_options::overwrite_existing, error)) {
        SystemLog::error("graphics: import failed: " + error.message());
        // What a full disk took of it is of no use and keeps the disk full.
        std::error_code ignored;
        std::filesystem::remove(folder_ / id, ignored);
        return std::nullopt;
    }
    rememberAsset(id, true);
    return id;
}

std::optional<double> ShowGraphicsStore::packageDuration(const std::string& assetID) {
    auto file = fileURL(assetID);
    if (!file) return std::nullopt;
    auto seconds = options_.mediaDuration(*file);
    // Exactly 0.2 s is still too short: 0.2 gives none, 0.5 gives 0.5.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.2) return std::nullopt;
    return seconds;
}

std::optional<double> ShowGraphicsStore::stingerDuration(const std::string& assetID) {
    auto seconds = packageDuration(assetID);
    if (!seconds) return std::nullopt;
    // A 12 s file counts as 8 s, a 3 s file as 3 s.
    return std::min(*seconds, 8.0);
}

// Decodes a picture once and keeps it, with the longer side at most 1920 pixels. Failures are not
// kept, so a picture that could not be read is tried again on the next call.
QImage ShowGraphicsStore::stillImage(const std::string& assetID) {
    if (auto it = stillCache_.find(assetID); it != stillCache_.end()) return it->second;
    auto file = fileURL(assetID);
    if (!file) return {};
    QImageReader reader(QString::fromStdString(file->string()));
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return {};
    int longer = std::max(image.width(), image.height());
    if (longer > 1920) {
        // One factor serves both sides, so the shape is kept: 3840x2160 is scaled by 0.5 to
        // 1920x1080. The floor of 2 matters for very thin pictures, where 4000x1 would otherwise
        // be given a height of 0.
        double scale = 1920.0 / longer;
        int w = std::max(2, static_cast<int>(scale * image.width()));
        int h = std::max(2, static_cast<int>(scale * image.height()));
        auto scaled = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!scaled.isNull()) image = scaled;
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    stillCache_[assetID] = image;
    return image;
}

QImage ShowGraphicsStore::brandImage(const ShowBackground& background, Size canvas) {
    // Holds everything the laid-out picture depends on, with the canvas in whole pixels. Only the
    // latest result is kept, so two canvases asking in turn lay the logo out each time.
    auto key = background.brandAssetID + "|" + std::string(rawValue(background.brandStyle)) + "|" +
               std::to_string(static_cast<long long>(canvas.width)) + "x" + std::to_string(static_cast<long long>(canvas.height));
    if (brandCache_ && brandCache_->first == key) return brandCache_->second;
    QImage logo = stillImage(background.brandAssetID);
    QImage laid = logo.isNull() || !brandMark ? logo : brandMark(logo, background.brandStyle, canvas);
    brandCache_ = {key, laid};
    return laid;
}

std::shared_ptr<ShowAnimatedImage> ShowGraphicsStore::backgroundAnimation(const ShowBackground& background) {
    if (background.kind != ShowBackgroundKind::image || background.assetID.empty()) return nullptr;
    auto file = fileURL(background.assetID);
    if (!file) return nullptr;
    if (auto animation = ShowAnimatedImage::cached(*file)) return animation;
    // The call that asks for the load still returns none; a later call finds the animation in the
    // cache.
    if (ShowAnimatedImage::isMultiFrame(*file)) ShowAnimatedImage::load(*file);
    return nullptr;
}

bool ShowGraphicsStore::isAnimated(const ShowGraphic& layer) {
    return layer.kind == ShowGraphicKind::image && isAnimatedAsset(layer.assetID);
}

bool ShowGraphicsStore::isAnimatedAsset(const std::string& assetID) {
    if (assetID.empty()) return false;
    {
        std::lock_guard guard(animatedLock_);
        if (auto it = animatedByAsset_.find(assetID); it != animatedByAsset_.end()) return it->second;
    }
    auto file = fileURL(assetID);
    // A missing file is not remembered as still, so the answer can change once the file is there.
    // The lock is not held while the file is read.
    if (!file) return false;
    bool animated = ShowAnimatedImage::isMultiFrame(*file);
    std::lock_guard guard(animatedLock_);
    animatedByAsset_[assetID] = animated;
    return animated;
}

std::optional<std::string> ShowGraphicsStore::importStill(const std::filesystem::path& file, Size canvas) {
    // Copied as it is, because the path below reads a single frame and would lose the movement.
    if (ShowAnimatedImage::isMultiFrame(file)) return importFile(file);
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    QImage picture = reader.read();
    if (picture.isNull()) return importFile(file);
    // Both sides are at least 2, which keeps the ratio below from dividing by zero.
    int W = std::max(2, static_cast<int>(std::lround(canvas.width))), H = std::max(2, static_cast<int>(std::lround(canvas.height)));
    double w = picture.width(), h = picture.height();
    QRect cut(0, 0, picture.width(), picture.height());
    if (w >= 2 && h >= 2) {
        // Compares the canvas ratio t with the picture's ratio o and trims the side that is too
        // long, half at each end. A 4000x1000 picture for 1920x1080 has o = 4 and t = 1.78, so it
        // keeps 1777 columns starting at 1111.
        double t = static_cast<double>(W) / H, o = w / h;
        if (t < o) cut = QRect(static_cast<int>((1 - t / o) / 2 * w), 0, static_cast<int>(t / o * w), picture.height());
        if (t > o) cut = QRect(0, static_cast<int>((1 - o / t) / 2 * h), picture.width(), static_cast<int>(o / t * h));
    }
    QImage cropped = picture.copy(cut);
    if (cropped.isNull()) return importFile(file);
    QImage scaled = cropped.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!scaled.isNull()) cropped = scaled;
    auto id = makeUUIDString() + ".png";
    Paths::ensureDirectory(folder_);
    // Encoded in memory, then written whole: a disk too full for it keeps no part of the file
    // (and the encoder never fails half-way through a write).
    QByteArray png;
    QBuffer sink(&png);
    const bool encoded = sink.open(QIODevice::WriteOnly) && cropped.save(&sink, "PNG");
    if (!encoded || !Paths::writeFileAtomically(folder_ / id, std::string_view(png.constData(), static_cast<std::size_t>(png.size()))))
        return importFile(file);
    // Kept in memory at once, so the first stillImage() call for the new id does not decode the
    // file again.
    stillCache_[id] = cropped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    rememberAsset(id, true);
    return id;
}

// MARK: channels

void ShowGraphicsStore::exchange(ChannelState& state) {
    // Swaps a channel's frame memory with the program's own; a second call with the same state
    // undoes the first. A field added to ChannelState needs its swap here, or the channels would
    // share that part of their memory.
    std::swap(state.lastSnapKey, lastSnapKey_);
    std::swap(state.lastSnap, lastSnap_);
    std::swap(state.lastDrawn, lastDrawn_);
    std::swap(state.leaving, leaving_);
    std::swap(state.fadeStarted, fadeStarted_);
    std::swap(state.unsettledSnaps, unsettledSnaps_);
    std::swap(state.motionCache, motionCache_);
    std::swap(state.motionAt, motionAt_);
    std::swap(state.motionKey, motionKey_);
    std::swap(state.holding, holding_);
}

ShowGfxFrame ShowGraphicsStore::channelSnapshot(int channel, const std::string& setID, const std::vector<ShowContainer>& boxes,
                                                Size canvas, const Rect& content) {
    auto own = setID + ".v";
    // Prefers a set made for this channel, such as "intro.v" for "intro", and falls back to the
    // scene's own set.
    auto id = hasGraphics(own) ? own : setID;
    auto state = std::move(extraChannels[channel]);
    // From here until the second exchange the members hold this channel's memory and `state` holds
    // the main program's, so snapshot() runs unchanged for either.
    exchange(state);
    snapChannel_ = channel;
    // The scene's own layers fit this stage as the whole main stage would: text keeps its place
    // in its box instead of running out of a narrower one.
    if (id == setID && mainStage_.width > 1 && mainStage_.height > 1 && canvas.width > 1 && canvas.height > 1)
        stageScale_ = std::min(canvas.width / mainStage_.width, canvas.height / mainStage_.height);
    auto frame = snapshot(id, boxes, canvas, content, false);
    // Scale, channel number and memory all go back before returning, because the main program's
    // next snapshot reads the same members.
    stageScale_ = 1;
    snapChannel_ = 0;
    exchange(state);
    extraChannels[channel] = std::move(state);
    return frame;
}

// Forgets the finished frames and their keys for the program, the preview and the extra channels.
// Fade starts, leaving layers and last drawn layers stay, so an edit does not restart animations
// that are under way.
void ShowGraphicsStore::dropRememberedFrames() {
    lastSnapKey_.clear();
    lastPreviewKey_.clear();
    lastSnap_.reset();
    lastPreview_.reset();
    for (auto& [channel, state] : extraChannels) {
        state.lastSnapKey.clear();
        state.lastSnap.reset();
    }
}

} // namespace korvessa
