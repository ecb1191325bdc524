#pragma once
// Read-only access to the ZIP container of a package: exact path lookup, whole-entry
// extraction in 16 KiB chunks with the CRC-32 checked, and the entry list in directory order.
// Extraction refuses entries past a size limit, so a hostile archive cannot exhaust memory.

#include "Sorrelin/Core/Expected.hpp"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

struct zip;

namespace sorrelin {

class ZipArchive {
public:
    struct Error {
        enum class Kind { notFound, tooLarge, readFailed };
        Kind kind;
        QString message;
        QString description() const { return message; }
    };

    // Limits of one extracted entry (uncompressed bytes).
    static constexpr std::uint64_t kPartLimit = 64ull << 20;   // XML parts
    static constexpr std::uint64_t kMediaLimit = 256ull << 20; // pictures and media
    static constexpr std::size_t kChunkSize = 16384;

    // Opens the file read-only; none when it is not a readable ZIP archive.
    static std::shared_ptr<ZipArchive> open(const std::filesystem::path& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool contains(const QString& path) const;
    // Uncompressed size the directory gives for the entry, or none when absent.
    std::optional<std::uint64_t> entrySize(const QString& path) const;
    // CRC-32 the directory gives for the entry's contents, or none when absent.
    std::optional<std::uint32_t> entryChecksum(const QString& path) const;

    // Delivers the entry's bytes in order, in chunks of at most kChunkSize bytes.
    std::optional<Error> extract(const QString& path,
                                 const std::function<void(std::span<const char>)>& consumer,
                                 std::uint64_t limit = kPartLimit) const;
    Expected<QByteArray, Error> extract(const QString& path, std::uint64_t limit = kPartLimit) const;

    std::vector<QString> entryPaths() const;

private:
    explicit ZipArchive(zip* handle) : handle_(handle) {}

    zip* handle_;
    mutable std::mutex mutex_; // libzip handles are not safe for concurrent use
};

} // namespace sorrelin
