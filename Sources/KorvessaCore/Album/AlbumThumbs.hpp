#pragma once
// The album grid's small pictures: answered from a memory cache at once, else made on worker
// threads (newest request first) from a disk cache or from the file itself (a scaled picture
// decode; one frame of a movie), stored on disk and in memory, and handed over on the main
// queue. The disk cache is trimmed by size when the service starts.
//
// Threads: `cached`, `request` and cancelling run on the main thread; completions arrive on the
// main queue.

#include "KorvessaCore/Album/AlbumQuery.hpp"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korvessa {

class AlbumThumbs {
public:
    struct Ticket {
        std::atomic<bool> cancelled {false};
    };
    using Completion = std::function<void(std::optional<QImage>)>;

    static constexpr std::size_t kMemoryLimit = 335544320;  // bytes of decoded pixels
    static constexpr int kLargestSide = 512;
    static constexpr std::uint64_t kTrimAbove = 1500000000, kTrimTo = 1000000000;

    static AlbumThumbs& shared();
    // A service on its own cache folder with `limit` workers (tests); 0 = the usual count.
    AlbumThumbs(const std::filesystem::path& folder, int limit = 0);
    ~AlbumThumbs();
    AlbumThumbs(const AlbumThumbs&) = delete;
    AlbumThumbs& operator=(const AlbumThumbs&) = delete;

    std::optional<QImage> cached(const AlbumEntry& entry);
    std::shared_ptr<Ticket> request(const AlbumEntry& entry, Completion completion);

    static int workerLimit(unsigned cores) { return cores > 4 ? static_cast<int>(cores) : 4; }
    static std::string key(const AlbumEntry& entry);
    static std::uint64_t hash(const std::string& text);  // 64-bit FNV-1a
    std::filesystem::path fileFor(const std::string& key) const;
    // Deletes the least recently used files once the folder holds more than `above` bytes, down
    // to below `to`.
    static void trim(const std::filesystem::path& folder, std::uint64_t above = kTrimAbove, std::uint64_t to = kTrimTo);
    // When the movie thumbnail is taken: a tenth in, at most 5 s; 0 for short or endless movies.
    static double grabTime(double duration);
    // The pictures, for tests and tools.
    static std::optional<QImage> photoThumbnail(const std::string& path);
    static std::optional<QImage> clipThumbnail(const std::string& path);

private:
    struct Job {
        AlbumEntry entry;
        std::shared_ptr<Ticket> ticket;
        Completion completion;
    };
    void work();
    std::optional<QImage> produce(const AlbumEntry& entry);
    std::optional<QImage> fromMemory(const std::string& key);
    void remember(const std::string& key, const QImage& image);

    std::filesystem::path folder_;
    int limit_;
    std::mutex lock_;  // pending_, failed_, stop_
    std::condition_variable wake_;
    std::vector<Job> pending_;
    std::set<std::string> failed_;
    bool stop_ = false;
    std::vector<std::thread> workers_;

    std::mutex memoryLock_;  // the memory cache: least recently used first
    std::list<std::pair<std::string, QImage>> order_;
    std::unordered_map<std::string, std::list<std::pair<std::string, QImage>>::iterator> memory_;
    std::size_t memoryCost_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace korvessa
