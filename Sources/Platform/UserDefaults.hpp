#pragma once
// Persistent settings: typed values in one JSON file per domain under the config folder.
// The standard domain is "defaults.json"; a named suite (shared with another process, such as
// the camera service) is "<suite>.json". Saves are atomic and coalesced on a private queue;
// every change posts `didChangeNotification` with {"key", "suite"}. A write that fails is told
// through SaveTrouble and tried again until one succeeds; the values stay in memory meanwhile.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/SettingsSetAside.hpp"

namespace korvessa {

class DispatchQueue;

class UserDefaults {
public:
    static constexpr const char* didChangeNotification = "korvessa.defaults.changed";

    // The standard domain of this process.
    static UserDefaults& standard();
    // A named suite (one object per name per process).
    static std::shared_ptr<UserDefaults> suite(const std::string& name);
    // The file that backs a suite (the standard domain when the name is empty).
    static std::filesystem::path fileForSuite(const std::string& name);

    UserDefaults(std::filesystem::path file, std::string suiteName);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& suiteName() const { return suiteName_; }
    const std::filesystem::path& file() const { return file_; }

    std::optional<nlohmann::json> object(const std::string& key) const;
    bool contains(const std::string& key) const;
    bool boolValue(const std::string& key, bool fallback = false) const;
    std::int64_t integer(const std::string& key, std::int64_t fallback = 0) const;
    double doubleValue(const std::string& key, double fallback = 0) const;
    std::optional<std::string> string(const std::string& key) const;
    nlohmann::json dictionaryRepresentation() const;

    // Stores the value (null removes the key) and schedules a save. Setting the value a key
    // already holds changes nothing and posts nothing.
    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);

    // Writes pending changes now; false when the file could not be written (or must not be:
    // one that is there but could be neither read nor kept aside).
    bool synchronize();
    // Re-reads the file when another process replaced it; true when something was reloaded.
    bool reloadIfChanged();

private:
    // What the user must be told about the file, when it did not read whole.
    std::optional<SettingsSetAside::Notice> load();
    void scheduleSave();
    // After a failed write: tries again later, each pause twice the last, up to a limit.
    void scheduleRetry();
    bool saveNow();

    std::filesystem::path file_;
    std::string suiteName_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    std::uint64_t revision_ = 0;       // bumped on every change
    std::uint64_t savedRevision_ = 0;  // last revision written to disk
    bool saveScheduled_ = false;
    bool retryScheduled_ = false;
    std::chrono::milliseconds retryPause_ {};
    // The file is there but could be neither read nor moved aside: it is never written.
    bool keepUnwritten_ = false;
    struct FileStamp {
        std::uint64_t inode = 0, size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    } stamp_;
    std::mutex saveMutex_;  // one writer at a time
    // Lets a save still queued after this object is gone find out and do nothing.
    struct SaveToken {
        std::mutex mutex;
        UserDefaults* owner = nullptr;
    };
    std::shared_ptr<SaveToken> token_;
};

} // namespace korvessa
