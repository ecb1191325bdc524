#include "Platform/InstallPlace.hpp"

#include <cstdlib>
#include <string>

namespace korvessa::InstallPlace {

namespace fs = std::filesystem;

fs::path prefixOf(const fs::path& program, const fs::path& home) {
    const fs::path folder = program.parent_path();
    if (program.empty() || folder.filename() != "bin") return {};
    const fs::path installed = folder.parent_path();
    const std::string text = installed.string() + "/";
    if (text.starts_with("/usr/") || text.starts_with("/opt/")) return installed;
    if (!home.empty() && home.is_absolute() && text.starts_with((home / ".local").string() + "/")) return installed;
    // Any other prefix (scripts/run's KORVESSA_PREFIX) is known by what only an install puts
    // there; a build tree has bin/ but no share/korvessa.
    std::error_code ec;
    if (fs::is_directory(installed / "share" / "korvessa", ec)) return installed;
    return {};
}

fs::path prefix() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const char* home = std::getenv("HOME");
    fs::path homeDir = home && home[0] == '/' ? fs::path(home) : fs::path();
    // A home reached through a symlink: /proc names the program by its real path.
    if (!homeDir.empty()) {
        const fs::path real = fs::weakly_canonical(homeDir, error);
        if (!error) homeDir = real;
    }
    return prefixOf(self, homeDir);
}

fs::path studioModule(const std::string& file) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path relative = fs::path("lib/korvessa-studio") / file;
    fs::path folder = self.parent_path();
    for (int up = 0; up < 3 && folder.has_relative_path(); ++up) {
        folder = folder.parent_path();
        if (fs::is_regular_file(folder / relative, ec)) return folder / relative;
    }
    return self.parent_path().parent_path() / relative;
}

} // namespace korvessa::InstallPlace
