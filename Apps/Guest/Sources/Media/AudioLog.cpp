/*
 * Stamps audio diagnostics and writes them to the system log and a size-limited file. audioLog()
 * builds the line and, under one process-wide lock, passes it to appendLogLine(), which opens the
 * file anew for each line. A failure on the file side ends quietly.
 */
#include "Media/AudioLog.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UniqueFd.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace korvessa {

namespace {

std::string isoNow() {
    timeval tv {};
    ::gettimeofday(&tv, nullptr);
    std::tm local {};
    ::localtime_r(&tv.tv_sec, &local);
    // With a four-digit year the text takes 24 characters, ending in an offset such as +0300.
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

std::mutex& fileLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

std::filesystem::path audioLogPath() {
    const auto folder = Paths::cacheDir();
    return folder.empty() ? std::filesystem::path() : folder / "audio.log";
}

void appendLogLine(const std::filesystem::path& path, std::string_view line, std::uintmax_t limit) {
    if (path.empty() || !Paths::ensureDirectory(path.parent_path())) return;
    struct stat info {};
    // lstat does not follow a symbolic link, so only a regular file is measured and removed. A
    // size equal to the limit is kept; one byte more is not.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > limit)
        ::unlink(path.c_str());
    UniqueFd fd = Paths::openPrivateFile(path, O_WRONLY | O_CREAT | O_APPEND);
    if (!fd) return;
    std::string text(line);
    text.push_back('\n');
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd.get(), data, left);
        // A signal that interrupts the write is no failure; a short write continues from the first
        // unsent byte.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void audioLog(std::string_view message) {
    SystemLog::info(message);
    std::string line = isoNow();
    line.push_back(' ');
    line.append(message);
    // Covers the size check, removal and write together, so threads cannot mix them.
    std::lock_guard guard(fileLock());
    appendLogLine(audioLogPath(), line);
}

} // namespace korvessa
