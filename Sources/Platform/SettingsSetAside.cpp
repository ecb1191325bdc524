#include "Platform/SettingsSetAside.hpp"

#include <map>
#include <mutex>

namespace korvessa::SettingsSetAside {

namespace fs = std::filesystem;

namespace {
std::mutex mutex;
std::map<fs::path, fs::path>& kept() {
    static auto* files = new std::map<fs::path, fs::path>;  // read during exit too
    return *files;
}
} // namespace

void note(const fs::path& settingsFile, const fs::path& keptAs) {
    std::lock_guard lock(mutex);
    kept()[settingsFile] = keptAs;
}

std::optional<fs::path> take(const fs::path& settingsFile) {
    std::lock_guard lock(mutex);
    auto found = kept().find(settingsFile);
    if (found == kept().end()) return std::nullopt;
    fs::path keptAs = std::move(found->second);
    kept().erase(found);
    return keptAs;
}

} // namespace korvessa::SettingsSetAside
