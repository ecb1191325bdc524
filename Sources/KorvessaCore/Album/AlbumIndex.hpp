#pragma once
// The album's index: every photo and video under the operator's chosen folders, kept in an
// SQLite database ("index.sqlite") with two connections in write-ahead mode, so the browser's
// reads (on "korvessa.album.read") never wait for a scan (on "korvessa.album.write").
//
// Threads: call everything on the main thread; every answer and report arrives on the main
// queue. Every album that is open subscribes its own observer and gets every report.

#include "KorvessaCore/Album/AlbumQuery.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

namespace korvessa {

class DispatchQueue;

class AlbumIndex {
public:
    struct Progress {
        bool scanning = false;
        int files = 0;  // photos and videos found so far in this rescan
        bool operator==(const Progress&) const = default;
    };
    struct Meta {
        std::optional<double> taken;
        double duration = 0;
        int width = 0;
        int height = 0;
    };
    struct Observer {
        std::function<void()> onChange;
        std::function<void(Progress)> onProgress;
        std::function<void()> onHistoryChange;
    };

    static const std::set<std::string>& imageExtensions();
    static const std::set<std::string>& videoExtensions();
    // The eleven schema statements, in the order they run.
    static const std::vector<std::string>& schema();

    // The index of the studio, on "Korvessa/Album/index.sqlite" in the data folder.
    static AlbumIndex& shared();
    // An index on its own database file (tests, tools). A file that is not a database is
    // renamed aside with a time stamp and a new one is started.
    explicit AlbumIndex(const std::filesystem::path& database);
    ~AlbumIndex();
    AlbumIndex(const AlbumIndex&) = delete;
    AlbumIndex& operator=(const AlbumIndex&) = delete;

    const std::filesystem::path& databasePath() const { return path_; }
    bool isOpen() const { return writer_ != nullptr && reader_ != nullptr; }

    int addObserver(Observer observer);
    void removeObserver(int id);

    const std::vector<std::string>& roots() const { return roots_; }
    const std::vector<std::string>& excluded() const { return excluded_; }
    bool scanning() const { return scanning_; }
    double lastScan() const { return lastScan_; }  // seconds since 1970; 0 before the first

    void addRoot(const std::filesystem::path& folder);
    void removeRoot(const std::string& path);
    void exclude(const std::string& path, std::function<void()> completion = {});
    void include(const std::string& path);
    bool isExcluded(const std::string& path) const;
    void rescan();
    void subfolders(const std::string& root, std::function<void(std::vector<std::pair<std::string, std::int64_t>>)> completion);

    void fetch(const AlbumQuery& query, std::function<void(std::vector<AlbumEntry>)> completion);
    // `month`: any instant within the month to count.
    void dayCounts(double month, const AlbumQuery& query, std::function<void(std::map<int, int>)> completion);
    void years(const AlbumQuery& query, std::function<void(std::vector<std::pair<int, int>>)> completion);
    void stats(std::function<void(std::int64_t photos, std::int64_t videos)> completion);
    void newestTaken(const AlbumQuery& query, std::function<void(std::optional<double>)> completion);

    // Play history (every shown local picture or movie).
    void recordPlayed(const std::string& path, AlbumKind kind);
    void history(const AlbumQuery& query, std::function<void(std::vector<AlbumEntry>)> completion);
    void clearHistory();
    void removeHistory(const std::vector<std::string>& paths);

    static std::optional<Meta> readMeta(const std::string& path, AlbumKind kind);
    // An EXIF date text ("2019:07:14 18:30:00") as local time; none before 1990 or malformed.
    static std::optional<double> parseExif(const std::string& text);
    // The search text of a file: its name and its two innermost folder names, folded.
    static std::string searchText(const std::string& name, const std::string& dir);
    // The pattern "<path>/%" with \, % and _ escaped, for "dir LIKE ? ESCAPE '\'".
    static std::string folderLikePattern(const std::string& path);

    // Waits until the work queued so far on both queues has run (tests and shutdown).
    void waitForQueues();

private:
    void openDatabase();
    void notify(int files, bool force);
    void reportProgress(Progress progress);
    void reportChange();
    void reportHistory();
    int scan(const std::string& root, int base, const std::set<std::string>& skipping);
    void fillMetadata();
    std::vector<std::string> loadList(const char* sql);

    std::filesystem::path path_;
    sqlite3* writer_ = nullptr;
    sqlite3* reader_ = nullptr;
    std::unique_ptr<DispatchQueue> writeQueue_;
    std::unique_ptr<DispatchQueue> readQueue_;
    std::vector<std::string> roots_;
    std::vector<std::string> excluded_;
    bool scanning_ = false;
    bool rescanQueued_ = false;
    double lastScan_ = 0;
    double lastNotify_ = 0;  // write queue only

    struct Observers {
        std::mutex lock;
        int next = 1;
        std::map<int, Observer> list;
    };
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace korvessa
