/*
 * Makes small pictures for album entries and keeps them in a memory list and in files under one
 * folder. A request joins a stack that worker threads empty from the top, and each worker runs the
 * same chain: memory, the list of known failures, the disk file, then a fresh decode. Fresh
 * pictures go to disk and memory before the main queue delivers the result. Two locks split the
 * shared state: one for jobs, failures and stopping, one for the memory cache, and neither is held
 * during a decode.
 */
#include "KorvessaCore/Album/AlbumThumbs.hpp"

#include "KorvessaCore/Album/AlbumIndex.hpp"
#include "KorvessaCore/Media/MediaProbe.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"

#include <QImageReader>
#include <QImageWriter>

#include <libheif/heif.h>
#include <libraw/libraw.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvessa {

namespace {

// Pictures larger than this are not decoded at all: a hostile header cannot ask for gigabytes.
constexpr std::int64_t kLargestPixels = 250'000'000;
constexpr int kLargestSideIn = 60'000;

// The side limits are tested before the product, so w * h stays within 3.6 billion and fits 64
// bits. A 60,000 x 4,000 picture (240 million pixels) passes, while 20,000 x 15,000 (300 million)
// is refused.
bool sizeAllowed(std::int64_t w, std::int64_t h) {
    return w > 0 && h > 0 && w <= kLargestSideIn && h <= kLargestSideIn && w * h <= kLargestPixels;
}

// Only ever shrinks: 4000 x 3000 becomes 512 x 384, and a null or small image comes back as it is.
QImage fitted(const QImage& image) {
    if (image.isNull() || std::max(image.width(), image.height()) <= AlbumThumbs::kLargestSide) return image;
    return image.scaled(AlbumThumbs::kLargestSide, AlbumThumbs::kLargestSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

std::string lowerPathExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot before the last slash belongs to a folder name, so "/a.b/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The size is checked on the handle, before any pixels are decoded. An empty result lets
// photoThumbnail go on to Qt's own reader.
std::optional<QImage> heifThumbnail(const std::string& path) {
    heif_context* context = heif_context_alloc();
    if (!context) return std::nullopt;
    std::optional<QImage> out;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        sizeAllowed(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)) &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code == heif_error_Ok) {
        int stride = 0;
        const std::uint8_t* data = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const int w = heif_image_get_width(image, heif_channel_interleaved), h = heif_image_get_height(image, heif_channel_interleaved);
        // The QImage only wraps libheif's plane, so the deep copy has to happen before the image
        // is released below.
        if (data && w > 0 && h > 0) out = fitted(QImage(data, w, h, stride, QImage::Format_RGBA8888).copy());
    }
    // Reached from success and failure alike; handle and image are still null if an earlier step
    // of the chain failed.
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return out;
}

std::optional<QImage> rawThumbnail(const std::string& path) {
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
    // open_file has read the sizes but no sensor data yet, so an oversized picture is turned away
    // before unpack allocates for it.
    if (!sizeAllowed(raw->imgdata.sizes.width, raw->imgdata.sizes.height)) return std::nullopt;
    raw->imgdata.params.half_size = 1;  // the thumbnail needs no full demosaic
    raw->imgdata.params.use_camera_wb = 1;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return std::nullopt;
    int error = 0;
    libraw_processed_image_t* picture = raw->dcraw_make_mem_image(&error);
    std::optional<QImage> out;
    // Only packed 8-bit RGB matches the QImage layout used here, with rows of width * 3 bytes and
    // no padding. The copy outlives the LibRaw buffer, which is freed next.
    if (picture && picture->type == LIBRAW_IMAGE_BITMAP && picture->colors == 3 && picture->bits == 8)
        out = fitted(QImage(picture->data, picture->width, picture->height, picture->width * 3, QImage::Format_RGB888).copy());
    LibRaw::dcraw_clear_mem(picture);
    return out;
}

} // namespace

// The instance is never deleted, so its destructor does not run at exit and the workers are not
// joined then.
AlbumThumbs& AlbumThumbs::shared() {
    static AlbumThumbs* thumbs = new AlbumThumbs(Paths::cacheDir() / "AlbumThumbs");  // lives for the whole run
    return *thumbs;
}

AlbumThumbs::AlbumThumbs(const std::filesystem::path& folder, int limit)
    : folder_(folder), limit_(limit > 0 ? limit : workerLimit(std::thread::hardware_concurrency())) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    // The task captures a copy of the folder rather than this, so it may outlive the service.
    DispatchQueue::global(QoS::background).async([folder = folder_] { trim(folder); });
    QImageReader::supportedImageFormats();  // plugins load once here, not racing in the workers
    // Workers start last, once the folder exists and the image plugins are loaded.
    for (int i = 0; i < limit_; ++i) workers_.emplace_back([this] { work(); });
}

// Queued requests are dropped without a completion. A worker in the middle of a picture finishes
// it first, so the joins can take as long as one decode.
AlbumThumbs::~AlbumThumbs() {
    {
        std::lock_guard guard(lock_);
        // Set under the lock, so a worker that has just found nothing to do cannot miss the
        // wake-up and sleep on.
        stop_ = true;
        pending_.clear();
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

// Size and modification time are part of the key, so an edited file gets a new thumbnail and a new
// chance after a failure. A time of 1700000000.9 is written as 1700000000.
std::string AlbumThumbs::key(const AlbumEntry& entry) {
    return entry.path + "|" + std::to_string(static_cast<long long>(std::trunc(entry.modified))) + "|" + std::to_string(entry.size);
}

// Disk names depend on this result, so it has to stay the same between runs, which std::hash does
// not promise. Changing it orphans the files already stored.
std::uint64_t AlbumThumbs::hash(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    // Read as unsigned: a negative char would sign-extend and flip the upper bits of h.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::filesystem::path AlbumThumbs::fileFor(const std::string& k) const {
    // Room enough: at most 16 hex digits, 6 characters of suffix and the terminator make 23.
    char name[32];
    std::snprintf(name, sizeof name, "%llx.thumb", static_cast<unsigned long long>(hash(k)));
    return folder_ / name;
}

// 30 s gives 3 s, 600 s gives 5 s, and 2 s or less gives 0. Infinite and NaN durations also give
// 0.
double AlbumThumbs::grabTime(double duration) {
    return std::isfinite(duration) && duration > 2 ? std::min(duration * 0.1, 5.0) : 0;
}

// Looks in memory only; a miss starts no work, so the caller follows up with request.
std::optional<QImage> AlbumThumbs::cached(const AlbumEntry& entry) { return fromMemory(key(entry)); }

std::optional<QImage> AlbumThumbs::fromMemory(const std::string& k) {
    std::lock_guard guard(memoryLock_);
    const auto it = memory_.find(k);
    if (it == memory_.end()) return std::nullopt;
    // Moves the entry to the recently used end. splice keeps list iterators valid, so memory_
    // needs no update.
    order_.splice(order_.end(), order_, it->second);
    return it->second->second;
}

void AlbumThumbs::remember(const std::string& k, const QImage& image) {
    // Four bytes a pixel matches the 32-bit formats produce converts to. A 512 x 512 picture costs
    // 1 MiB, so the limit holds 320 of them.
    const std::size_t cost = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) * 4;
    std::lock_guard guard(memoryLock_);
    // Two jobs for the same entry can both arrive here; the older copy and its cost go first, or
    // the total would drift upwards.
    if (const auto it = memory_.find(k); it != memory_.end()) {
        memoryCost_ -= static_cast<std::size_t>(it->second->second.width()) * static_cast<std::size_t>(it->second->second.height()) * 4;
        order_.erase(it->second);
        memory_.erase(it);
    }
    order_.emplace_back(k, image);
    memory_[k] = std::prev(order_.end());
    memoryCost_ += cost;
    // The newest picture stays even if it alone exceeds the limit.
    while (memoryCost_ > kMemoryLimit && order_.size() > 1) {
        const auto& [oldKey, old] = order_.front();
        memoryCost_ -= static_cast<std::size_t>(old.width()) * static_cast<std::size_t>(old.height()) * 4;
        // oldKey refers into the list node, so the map entry must go before pop_front destroys it.
        memory_.erase(oldKey);
        order_.pop_front();
    }
}

// The ticket is shared by caller and job; setting its flag is how a request is cancelled. No
// memory lookup happens here, as the worker does that itself.
std::shared_ptr<AlbumThumbs::Ticket> AlbumThumbs::request(const AlbumEntry& entry, Completion completion) {
    auto ticket = std::make_shared<Ticket>();
    {
        std::lock_guard guard(lock_);
        pending_.push_back({entry, ticket, std::move(completion)});
    }
    wake_.notify_one();
    return ticket;
}

void AlbumThumbs::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock_);
            for (;;) {
                wake_.wait(guard, [&] { return stop_ || !pending_.empty(); });
                if (stop_) return;
                job = std::move(pending_.back());  // the newest request first
                pending_.pop_back();
                // A cancelled job is dropped without calling its completion, and the next one is
                // tried under the same lock.
                if (!job.ticket->cancelled) break;
            }
        }
        // Runs without lock_, so other workers can take jobs meanwhile. The picture is cached even
        // if the ticket is cancelled during this call.
        auto image = produce(job.entry);
        if (!job.ticket->cancelled)
            DispatchQueue::main().async([alive = std::weak_ptr<int>(alive_), ticket = job.ticket, completion = std::move(job.completion),
                                         image = std::move(image)] {
                // Checked again on the main queue, because the ticket may be cancelled or the
                // service destroyed between posting and running.
                if (alive.lock() && !ticket->cancelled && completion) completion(image);
            });
    }
}

std::optional<QImage> AlbumThumbs::produce(const AlbumEntry& entry) {
    const std::string k = key(entry);
    // Another job may have made this picture since it was requested.
    if (auto image = fromMemory(k)) return image;
    {
        std::lock_guard guard(lock_);
        if (failed_.count(k)) return std::nullopt;
    }
    const auto file = fileFor(k);
    QImage stored;
    {
        QImageReader reader(QString::fromStdString(file.string()));
        const QSize size = reader.size();
        // The header is judged before decoding: more than 2048 on a side is not taken as a stored
        // thumbnail. A missing or unreadable file leaves stored null and is made again.
        if (size.isValid() && size.width() <= 4 * kLargestSide && size.height() <= 4 * kLargestSide) stored = reader.read();
    }
    if (stored.isNull()) {
        const auto made = entry.kind == AlbumKind::video ? clipThumbnail(entry.path) : photoThumbnail(entry.path);
        if (!made || made->isNull()) {
            std::lock_guard guard(lock_);
            // Remembered while the service lives, so a broken file is not decoded again each time
            // it is asked for.
            failed_.insert(k);
            return std::nullopt;
        }
        stored = *made;
        // Written under a temporary name and moved in place: two jobs for one entry, or a reader,
        // never see half a file.
        const bool opaque = !stored.hasAlphaChannel();
        // The temporary file sits beside its target so that the rename stays within one file
        // system; process and thread in its name keep writers apart.
        auto temporary = file;
        temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(std::hash<std::thread::id> {}(std::this_thread::get_id()));
        QImageWriter writer(QString::fromStdString(temporary.string()), opaque ? "jpeg" : "png");
        writer.setQuality(80);
        std::error_code ec;
        // A failed write costs only the disk copy; the picture is still remembered and returned.
        if (writer.write(stored))
            std::filesystem::rename(temporary, file, ec);
        else
            std::filesystem::remove(temporary, ec);
    }
    // One 32-bit layout for every source, which the cost sums in remember rely on.
    stored = stored.convertToFormat(stored.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    remember(k, stored);
    return stored;
}

std::optional<QImage> AlbumThumbs::photoThumbnail(const std::string& path) {
    const std::string ext = lowerPathExtension(path);
    // If the special decoder yields nothing, control falls through to the Qt reader below.
    if (ext == "heic" || ext == "heif" || ext == "avif")
        if (auto image = heifThumbnail(path)) return image;
    static const std::set<std::string> raws {"dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2"};
    if (raws.count(ext))
        if (auto image = rawThumbnail(path)) return image;
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || !sizeAllowed(size.width(), size.height())) return std::nullopt;
    // Set before read, so a decoder that can scale does so while decoding. The box is square, so
    // it also fits pictures that the auto-transform turns on their side.
    if (std::max(size.width(), size.height()) > kLargestSide)
        reader.setScaledSize(size.scaled(kLargestSide, kLargestSide, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return fitted(image);
}

std::optional<QImage> AlbumThumbs::clipThumbnail(const std::string& path) {
    const auto facts = probeMovie(path);
    const double at = grabTime(facts ? facts->duration : 0);
    if (auto image = grabMovieFrame(path, at, kLargestSide)) return image;
    // The tenth-in frame may be unreadable, so the first frame is the second try; with at already
    // 0 it would only repeat the same grab.
    if (at > 0) return grabMovieFrame(path, 0, kLargestSide);
    return std::nullopt;
}

// The gap between the two limits keeps a full folder from being trimmed at every start: at 1.6 GB,
// files go until less than 1 GB is left.
void AlbumThumbs::trim(const std::filesystem::path& folder, std::uint64_t above, std::uint64_t to) {
    struct File {
        std::filesystem::path path;
        std::uint64_t size;
        double used;
    };
    std::vector<File> files;
    std::uint64_t total = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0) continue;
        files.push_back({it->path(), static_cast<std::uint64_t>(st.st_size), st.st_atim.tv_sec + st.st_atim.tv_nsec / 1e9});
        total += static_cast<std::uint64_t>(st.st_size);
    }
    if (total <= above) return;
    // Oldest access time first, so thumbnails read lately survive.
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.used < b.used; });
    for (const auto& f : files) {
        std::filesystem::remove(f.path, ec);
        total -= f.size;
        if (total < to) break;
    }
}

} // namespace korvessa
