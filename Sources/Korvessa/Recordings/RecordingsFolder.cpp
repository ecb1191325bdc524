#include "Korvessa/Recordings/RecordingsFolder.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QHash>
#include <QTransform>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace korvessa::RecordingsFolder {

namespace {

bool listed(std::string extension) {
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".mov" || extension == ".mp4" || extension == ".m4v" || extension == ".mkv" || extension == ".avi";
}

QDateTime fromStatx(const statx_timestamp& t) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// An unreadable date loses against any other.
bool later(const QDateTime& a, const QDateTime& b) {
    if (!a.isValid()) return false;
    if (!b.isValid()) return true;
    return a > b;
}

std::mutex cacheMutex;
QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> images;
    return images;
}

// Made after the cache and the main queue, so at exit it finishes its work and stops before
// either of them is gone.
DispatchQueue& thumbQueue() {
    static DispatchQueue& queue = [&]() -> DispatchQueue& {
        cache();
        DispatchQueue::main();
        static DispatchQueue made("korvessa.saved.thumbs", QoS::utility);
        return made;
    }();
    return queue;
}

std::mutex hookMutex;
std::function<void()>& scanHook() {
    static std::function<void()> hook;
    return hook;
}

// A queue of its own, so that a list never waits behind the thumbnails being made; made after
// the hook and the main queue for the same reason as the thumbnails' one.
DispatchQueue& folderQueue() {
    static DispatchQueue& queue = [&]() -> DispatchQueue& {
        scanHook();
        DispatchQueue::main();
        static DispatchQueue made("korvessa.saved.folder", QoS::userInitiated);
        return made;
    }();
    return queue;
}

} // namespace

std::optional<QDateTime> stampedDate(const std::string& stem) {
    const QDateTime date = QDateTime::fromString(QString::fromStdString(stem), QStringLiteral("'Korvessa 'yyyy-MM-dd HH-mm-ss"));
    if (!date.isValid()) return std::nullopt;
    return date;
}

int compareNames(const QString& a, const QString& b) {
    // As the file browser orders names: letter case aside, and runs of digits by their value.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
            while (x.size() > 1 && x.front() == QLatin1Char('0')) x = x.mid(1);
            while (y.size() > 1 && y.front() == QLatin1Char('0')) y = y.mid(1);
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const QString x = QString(a[i]).toCaseFolded(), y = QString(b[j]).toCaseFolded();
        if (x != y) return QString::localeAwareCompare(x, y) < 0 ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::vector<RecordingFile> scan(const std::filesystem::path& folder) {
    std::vector<RecordingFile> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const auto& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name[0] == '.') continue;
        struct statx st {};
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_BTIME | STATX_SIZE, &st) != 0)
            continue;
        if (!(st.stx_mask & STATX_TYPE) || !S_ISREG(st.stx_mode) || !listed(path.extension().string())) continue;
        const QDateTime created = (st.stx_mask & STATX_BTIME) ? fromStatx(st.stx_btime) : QDateTime();
        const QDateTime modified = (st.stx_mask & STATX_MTIME) ? fromStatx(st.stx_mtime) : QDateTime();
        const QDateTime stamped = stampedDate(path.stem().string()).value_or(QDateTime());
        QDateTime date = created;
        if (later(modified, date)) date = modified;
        if (later(stamped, date)) date = stamped;
        out.push_back({path, name, date, (st.stx_mask & STATX_SIZE) ? static_cast<std::int64_t>(st.stx_size) : 0});
    }
    std::stable_sort(out.begin(), out.end(), [](const RecordingFile& a, const RecordingFile& b) {
        if (a.date != b.date) return later(a.date, b.date);
        return compareNames(QString::fromStdString(a.name), QString::fromStdString(b.name)) > 0;
    });
    return out;
}

void scanLater(const std::filesystem::path& folder, std::function<void(std::vector<RecordingFile>)> done) {
    folderQueue().async([folder, done = std::move(done)]() mutable {
        auto files = scan(folder);
        std::function<void()> hook;
        {
            std::lock_guard g(hookMutex);
            hook = scanHook();
        }
        if (hook) hook();
        DispatchQueue::main().async([done = std::move(done), files = std::move(files)]() mutable {
            if (done) done(std::move(files));
        });
    });
}

void setScanHook(std::function<void()> hook) {
    std::lock_guard g(hookMutex);
    scanHook() = std::move(hook);
}

QString thumbnailKey(const RecordingFile& file) {
    const double seconds = file.date.isValid() ? static_cast<double>(file.date.toMSecsSinceEpoch()) / 1000.0 : 0;
    return QString::fromStdString(file.url.string()) + QLatin1Char('|') + QString::number(seconds, 'g', 17) + QLatin1Char('|') +
           QString::number(file.bytes);
}

std::optional<QImage> cachedFirstFrame(const QString& key) {
    std::lock_guard g(cacheMutex);
    const auto found = cache().constFind(key);
    if (found == cache().constEnd()) return std::nullopt;
    return *found;
}

void loadFirstFrame(const RecordingFile& file, std::function<void(const QImage&)> done) {
    const QString key = thumbnailKey(file);
    thumbQueue().async([key, url = file.url, done = std::move(done)] {
        auto image = firstFrame(url);
        if (!image) return;
        {
            std::lock_guard g(cacheMutex);
            cache().insert(key, *image);
        }
        DispatchQueue::main().async([done, picture = *image] {
            if (done) done(picture);
        });
    });
}

std::optional<QImage> firstFrame(const std::filesystem::path& movie, int maxSide) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, movie.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::optional<QImage> result;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    do {
        if (avformat_find_stream_info(format, nullptr) < 0) break;
        const AVCodec* decoder = nullptr;
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (index < 0 || !decoder) break;
        AVStream* stream = format->streams[index];
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, stream->codecpar) < 0 || avcodec_open2(codec, decoder, nullptr) < 0) break;
        bool got = false;
        while (!got && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0)
                got = avcodec_receive_frame(codec, frame) >= 0;
            av_packet_unref(packet);
        }
        if (!got && avcodec_send_packet(codec, nullptr) >= 0) got = avcodec_receive_frame(codec, frame) >= 0;
        if (!got || frame->width < 1 || frame->height < 1) break;

        const double scale = std::min(1.0, static_cast<double>(maxSide) / std::max(frame->width, frame->height));
        const int width = std::max(1, static_cast<int>(std::lround(frame->width * scale)));
        const int height = std::max(1, static_cast<int>(std::lround(frame->height * scale)));
        SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width, height,
                                         AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws) break;
        QImage image(width, height, QImage::Format_ARGB32);
        std::uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(sws);
        // The movie's own turn, so the picture stands as it plays.
        if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
                av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
            const double degrees = av_display_rotation_get(matrix);
            if (std::isfinite(degrees) && std::fabs(degrees) > 0.5) image = image.transformed(QTransform().rotate(-degrees));
        }
        result = image;
    } while (false);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return result;
}

Expected<std::filesystem::path> rename(const std::filesystem::path& file, const QString& newStem) {
    const std::string extension = file.extension().string();
    const std::string name = newStem.toStdString() + extension;
    if (newStem.isEmpty() || !Paths::isBareFileName(newStem.toStdString()) || !Paths::isBareFileName(name))
        return Error {"recordings.invalidName", name};
    std::filesystem::path target = file.parent_path() / name;
    const auto exists = [&] { return Error {"recordings.exists", target.string()}; };
    // The kernel refuses to replace an existing file, so nothing can slip in between a check
    // and the move.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) return exists();
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without that flag: a hard link fails the same way on an existing name.
        if (::link(file.c_str(), target.c_str()) == 0) {
            ::unlink(file.c_str());
            return target;
        }
        if (errno == EEXIST) return exists();
    }
    return Error {"recordings.renameFailed", std::strerror(errno)};
}

Expected<void> moveToTrash(const std::filesystem::path& folder, const std::filesystem::path& file) {
    const auto name = file.filename().string();
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(file, ec);
    if (!Paths::isBareFileName(name) || file.parent_path().lexically_normal() != folder.lexically_normal() || ec ||
        !std::filesystem::is_regular_file(status))
        return Error {"recordings.notInFolder", std::strerror(ec ? ec.value() : EINVAL)};
    QFile movie(QString::fromStdString(file.string()));
    if (movie.moveToTrash()) return {};
    return Error {"recordings.trashFailed", movie.errorString().toStdString()};
}

} // namespace korvessa::RecordingsFolder
