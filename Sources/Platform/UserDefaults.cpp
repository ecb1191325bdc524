#include "Platform/UserDefaults.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/JsonSalvage.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SaveTrouble.hpp"
#include "Platform/SettingsSetAside.hpp"
#include "Platform/SystemLog.hpp"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

namespace korvessa {

namespace fs = std::filesystem;

namespace {

DispatchQueue& saveQueue() {
    static auto* queue = new DispatchQueue("korvessa.defaults.save", QoS::utility);
    return *queue;
}

bool readStamp(const fs::path& file, std::uint64_t& inode, std::uint64_t& size, std::int64_t& mtimeNs) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return false;
    inode = st.st_ino;
    size = static_cast<std::uint64_t>(st.st_size);
    mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

} // namespace

fs::path UserDefaults::fileForSuite(const std::string& name) {
    if (name.empty()) return Paths::configDir() / "defaults.json";
    std::string file = Paths::isBareFileName(name + ".json") ? name : std::string("invalid-suite");
    return Paths::configDir() / (file + ".json");
}

UserDefaults& UserDefaults::standard() {
    // Never destroyed: observers and queues may still read settings during exit. Pending
    // changes are flushed by the atexit hook below.
    static UserDefaults* defaults = [] {
        auto* d = new UserDefaults(fileForSuite(""), "");
        std::atexit([] { UserDefaults::standard().synchronize(); });
        return d;
    }();
    return *defaults;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<UserDefaults>> suites;
    std::lock_guard lock(mutex);
    if (auto existing = suites[name].lock()) return existing;
    auto created = std::make_shared<UserDefaults>(fileForSuite(name), name);
    suites[name] = created;
    return created;
}

UserDefaults::UserDefaults(fs::path file, std::string suiteName)
    : file_(std::move(file)), suiteName_(std::move(suiteName)), token_(std::make_shared<SaveToken>()) {
    token_->owner = this;
    retryPause_ = SaveTrouble::firstRetry;
    bool mended;
    std::optional<SettingsSetAside::Notice> notice;
    {
        std::lock_guard lock(mutex_);
        notice = load();
        mended = revision_ != savedRevision_;
    }
    if (mended) saveNow();
    if (notice) SettingsSetAside::note(std::move(*notice));  // observers may read settings
}

UserDefaults::~UserDefaults() {
    {
        std::lock_guard lock(token_->mutex);
        token_->owner = nullptr;
    }
    synchronize();
}

std::optional<SettingsSetAside::Notice> UserDefaults::load() {
    std::string text;
    const auto read = Paths::readStored(file_, text);
    if (read.state == Paths::StoredRead::State::missing) {
        values_ = nlohmann::json::object();
        stamp_ = {};
        return std::nullopt;
    }
    nlohmann::json parsed;
    if (read.state == Paths::StoredRead::State::read) parsed = nlohmann::json::parse(text, nullptr, false);
    if (read.state == Paths::StoredRead::State::read && !parsed.is_discarded() && parsed.is_object()) {
        values_ = std::move(parsed);
        readStamp(file_, stamp_.inode, stamp_.size, stamp_.mtimeNs);
        return std::nullopt;
    }
    // There but not readable whole: every key that reads is kept, the file itself is moved
    // aside before anything is written in its place, and the user is told which file it was.
    JsonSalvage::Salvaged salvaged;
    if (read.state == Paths::StoredRead::State::read) salvaged = JsonSalvage::object(text);
    else salvaged.value = nlohmann::json::object();
    const fs::path aside = Paths::setAside(file_);
    const std::string why = read.state == Paths::StoredRead::State::read ? "damaged" : Paths::StoredRead::describe(read.reason);
    if (aside.empty()) {
        // Neither readable nor movable: it is never written over; changes stay in memory.
        keepUnwritten_ = true;
        SystemLog::error("settings file " + file_.string() + " is " + why + " and could not be moved aside; it will not be saved");
    } else {
        SystemLog::warning("settings file " + file_.string() + " is " + why + "; kept as " + aside.string() + ", " +
                           std::to_string(salvaged.value.size()) + " settings read");
    }
    SettingsSetAside::Notice notice {suiteName_.empty() ? "settings" : "settings:" + suiteName_, file_, aside,
                                     !salvaged.value.empty(), read.reason, static_cast<int>(salvaged.lost)};
    values_ = std::move(salvaged.value);
    stamp_ = {};
    // What was read goes back in place at once, so that a kill before the next change finds it.
    if (!keepUnwritten_ && !values_.empty()) ++revision_;
    return notice;
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

bool UserDefaults::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

bool UserDefaults::boolValue(const std::string& key, bool fallback) const {
    auto value = object(key);
    if (!value) return fallback;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) {
        const auto& s = value->get_ref<const std::string&>();
        return s == "1" || s == "true" || s == "YES" || s == "yes";
    }
    return fallback;
}

namespace {

// The number a whole text spells, blanks and a plus sign before it allowed; none for anything
// else, trailing characters or a value out of the type's range included.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    Number value {};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// A number past the 64-bit range (1e300 in a hand-edited file) saturates: converting it as it
// is would be undefined. Not a number gives none.
std::optional<std::int64_t> saturatedInteger(double d) {
    if (std::isnan(d)) return std::nullopt;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

} // namespace

std::int64_t UserDefaults::integer(const std::string& key, std::int64_t fallback) const {
    auto value = object(key);
    if (!value) return fallback;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) return saturatedInteger(value->get<double>()).value_or(fallback);
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        if (auto whole = parseNumber<std::int64_t>(text)) return *whole;
        // "12.5" or "1e3" in a hand-edited file reads like the same number stored as one; a
        // whole number out of range does not.
        if (text.find_first_of(".eE") == std::string::npos) return fallback;
        if (auto real = parseNumber<double>(text)) return saturatedInteger(*real).value_or(fallback);
    }
    return fallback;
}

double UserDefaults::doubleValue(const std::string& key, double fallback) const {
    auto value = object(key);
    if (!value) return fallback;
    if (value->is_number()) return value->get<double>();
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_string()) return parseNumber<double>(value->get_ref<const std::string&>()).value_or(fallback);
    return fallback;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number()) return value->dump();
    return std::nullopt;
}

nlohmann::json UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

void UserDefaults::set(const std::string& key, nlohmann::json value) {
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        if (value.is_null()) {
            if (it == values_.end()) return;
            values_.erase(it);
        } else {
            if (it != values_.end() && *it == value) return;
            values_[key] = std::move(value);
        }
        ++revision_;
    }
    scheduleSave();
    NotificationCenter::defaultCenter().post(didChangeNotification, this,
                                             {{"key", key}, {"suite", suiteName_}});
}

void UserDefaults::remove(const std::string& key) { set(key, nullptr); }

void UserDefaults::scheduleSave() {
    {
        std::lock_guard lock(mutex_);
        if (saveScheduled_) return;
        saveScheduled_ = true;
    }
    // A short delay gathers a burst of changes into one write.
    saveQueue().asyncAfter(std::chrono::milliseconds(50), [token = token_] {
        std::lock_guard ownerLock(token->mutex);
        if (!token->owner) return;
        {
            std::lock_guard lock(token->owner->mutex_);
            token->owner->saveScheduled_ = false;
        }
        token->owner->saveNow();
    });
}

bool UserDefaults::saveNow() {
    std::lock_guard saveLock(saveMutex_);
    std::string text;
    std::uint64_t revision;
    {
        std::lock_guard lock(mutex_);
        if (revision_ == savedRevision_) return true;
        if (keepUnwritten_) return false;
        revision = revision_;
        // JSON holds only UTF-8: a text that is not (a path of the file system, say) is saved
        // with U+FFFD in place of its bad bytes rather than throwing on the save queue.
        text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (!Paths::writeFileAtomically(file_, text)) {
        // The values stay here; the user is told, and the write is tried again until it works.
        SaveTrouble::report(suiteName_.empty() ? "settings" : "settings:" + suiteName_, file_, errno);
        scheduleRetry();
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        savedRevision_ = std::max(savedRevision_, revision);
        readStamp(file_, stamp_.inode, stamp_.size, stamp_.mtimeNs);
        retryPause_ = SaveTrouble::firstRetry;
    }
    SaveTrouble::clear(file_);
    return true;
}

void UserDefaults::scheduleRetry() {
    std::chrono::milliseconds pause;
    {
        std::lock_guard lock(mutex_);
        if (retryScheduled_) return;
        retryScheduled_ = true;
        pause = retryPause_;
        retryPause_ = std::min(retryPause_ * 2, SaveTrouble::longestRetry);
    }
    saveQueue().asyncAfter(pause, [token = token_] {
        std::lock_guard ownerLock(token->mutex);
        if (!token->owner) return;
        {
            std::lock_guard lock(token->owner->mutex_);
            token->owner->retryScheduled_ = false;
        }
        token->owner->saveNow();
    });
}

bool UserDefaults::synchronize() {
    // The scheduled save may still run later; it finds nothing new and returns at once.
    return saveNow();
}

bool UserDefaults::reloadIfChanged() {
    FileStamp now;
    if (!readStamp(file_, now.inode, now.size, now.mtimeNs)) return false;
    std::unique_lock lock(mutex_);
    if (now == stamp_) return false;
    if (revision_ != savedRevision_) return false;  // local changes win until they are saved
    if (keepUnwritten_) return false;
    auto notice = load();
    const bool mended = revision_ != savedRevision_;
    lock.unlock();
    if (mended) saveNow();
    if (notice) SettingsSetAside::note(std::move(*notice));
    return true;
}

} // namespace korvessa
