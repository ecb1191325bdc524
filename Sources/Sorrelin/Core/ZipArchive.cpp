#include "Sorrelin/Core/ZipArchive.hpp"

#include <zip.h>

#include <array>

namespace sorrelin {

namespace {

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::optional<zip_int64_t> locate(zip* handle, const QString& path) {
    const QByteArray name = path.toUtf8();
    const zip_int64_t index = zip_name_locate(handle, name.constData(), 0);
    if (index < 0) {
        return std::nullopt;
    }
    return index;
}

// The entry's stat, when it exists and the archive knows the `wanted` fields of it.
std::optional<zip_stat_t> statOf(zip* handle, const QString& path, zip_uint64_t wanted) {
    const auto index = locate(handle, path);
    if (!index) return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(handle, *index, 0, &stat) != 0 || (stat.valid & wanted) != wanted) return std::nullopt;
    return stat;
}

} // namespace

std::shared_ptr<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
    int error = 0;
    zip* handle = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!handle) {
        return nullptr;
    }
    return std::shared_ptr<ZipArchive>(new ZipArchive(handle));
}

ZipArchive::~ZipArchive() { zip_discard(handle_); }

bool ZipArchive::contains(const QString& path) const {
    std::lock_guard lock(mutex_);
    return locate(handle_, path).has_value();
}

std::optional<std::uint64_t> ZipArchive::entrySize(const QString& path) const {
    std::lock_guard lock(mutex_);
    const auto stat = statOf(handle_, path, ZIP_STAT_SIZE);
    return stat ? std::optional<std::uint64_t>(stat->size) : std::nullopt;
}

std::optional<std::uint32_t> ZipArchive::entryChecksum(const QString& path) const {
    std::lock_guard lock(mutex_);
    const auto stat = statOf(handle_, path, ZIP_STAT_CRC);
    return stat ? std::optional<std::uint32_t>(stat->crc) : std::nullopt;
}

std::optional<ZipArchive::Error> ZipArchive::extract(
    const QString& path, const std::function<void(std::span<const char>)>& consumer,
    std::uint64_t limit) const {
    std::lock_guard lock(mutex_);
    const auto index = locate(handle_, path);
    if (!index) {
        return Error{Error::Kind::notFound, QStringLiteral("No entry ") + path};
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(handle_, *index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        return Error{Error::Kind::readFailed, QStringLiteral("Cannot read the entry ") + path};
    }
    if (stat.size > limit) {
        return Error{Error::Kind::tooLarge,
                     QStringLiteral("Entry %1 holds %2 bytes, more than the limit of %3")
                         .arg(path).arg(stat.size).arg(limit)};
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(handle_, *index, 0));
    if (!file) {
        return Error{Error::Kind::readFailed,
                     QStringLiteral("Cannot open the entry %1: %2").arg(path, QString::fromUtf8(zip_strerror(handle_)))};
    }
    std::array<char, kChunkSize> buffer;
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t count = zip_fread(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            return Error{Error::Kind::readFailed,
                         QStringLiteral("Cannot extract the entry %1: %2")
                             .arg(path, QString::fromUtf8(zip_file_strerror(file.get())))};
        }
        if (count == 0) {
            break;
        }
        total += static_cast<std::uint64_t>(count);
        // The directory's size is what the limit was checked against; more data than that
        // is a damaged or hostile entry.
        if (total > stat.size) {
            return Error{Error::Kind::readFailed,
                         QStringLiteral("The entry %1 holds more data than its directory says").arg(path)};
        }
        consumer(std::span<const char>(buffer.data(), static_cast<std::size_t>(count)));
    }
    return std::nullopt;
}

Expected<QByteArray, ZipArchive::Error> ZipArchive::extract(const QString& path,
                                                             std::uint64_t limit) const {
    QByteArray bytes;
    if (auto size = entrySize(path); size && *size <= limit) {
        bytes.reserve(static_cast<qsizetype>(*size));
    }
    auto error = extract(
        path, [&bytes](std::span<const char> chunk) { bytes.append(chunk.data(), static_cast<qsizetype>(chunk.size())); },
        limit);
    if (error) {
        return *error;
    }
    return bytes;
}

std::vector<QString> ZipArchive::entryPaths() const {
    std::lock_guard lock(mutex_);
    std::vector<QString> paths;
    const zip_int64_t count = zip_get_num_entries(handle_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = zip_get_name(handle_, static_cast<zip_uint64_t>(i), 0)) {
            paths.push_back(QString::fromUtf8(name));
        }
    }
    return paths;
}

} // namespace sorrelin
