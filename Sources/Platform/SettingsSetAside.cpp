#include "Platform/SettingsSetAside.hpp"

#include "Platform/NotificationCenter.hpp"
#include "Platform/SystemLog.hpp"

#include <algorithm>
#include <mutex>

namespace korvessa::SettingsSetAside {

namespace fs = std::filesystem;

namespace {
std::mutex mutex;
std::vector<Notice>& kept() {
    static auto* notices = new std::vector<Notice>;  // read during exit too
    return *notices;
}
} // namespace

void note(Notice notice) {
    {
        std::lock_guard lock(mutex);
        // A second note of the same file (a reload) replaces the first.
        std::erase_if(kept(), [&](const Notice& n) { return n.file == notice.file && n.document == notice.document; });
        kept().push_back(std::move(notice));
    }
    NotificationCenter::defaultCenter().post(didNoteNotification);
}

void note(const fs::path& settingsFile, const fs::path& keptAs) {
    note(Notice {"settings", settingsFile, keptAs, false, Paths::StoredRead::Reason::none, 0});
}

fs::path keepAside(const std::string& document, const fs::path& file, bool partly, Paths::StoredRead::Reason reason,
                   int lost) {
    const fs::path aside = Paths::setAside(file);
    const std::string why = reason == Paths::StoredRead::Reason::none ? "damaged" : Paths::StoredRead::describe(reason);
    if (aside.empty())
        SystemLog::error(document + ": " + file.string() + " is " + why + " and could not be moved aside; it is left unwritten");
    else
        SystemLog::warning(document + ": " + file.string() + " is " + why + "; kept as " + aside.string());
    note({document, file, aside, partly, reason, lost});
    return aside;
}

std::optional<fs::path> take(const fs::path& settingsFile) {
    std::lock_guard lock(mutex);
    auto found = std::find_if(kept().begin(), kept().end(), [&](const Notice& n) { return n.file == settingsFile; });
    if (found == kept().end()) return std::nullopt;
    fs::path keptAs = std::move(found->keptAs);
    kept().erase(found);
    return keptAs;
}

std::vector<Notice> takeAll() {
    std::lock_guard lock(mutex);
    std::vector<Notice> all = std::move(kept());
    kept().clear();
    return all;
}

} // namespace korvessa::SettingsSetAside
