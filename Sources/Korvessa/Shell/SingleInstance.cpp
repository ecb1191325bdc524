#include "Korvessa/Shell/SingleInstance.hpp"

#include "Platform/FileLock.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvessa::SingleInstance {

namespace {

std::optional<FileLock>& heldLock() {
    static std::optional<FileLock> lock;
    return lock;
}

bool hasArgument(std::span<const std::string> arguments, std::string_view wanted) {
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return a == wanted; });
}

bool writeHolder(const std::filesystem::path& path) {
    UniqueFd fd = Paths::openPrivateFile(path, O_RDWR);
    if (!fd) return false;
    if (::ftruncate(fd.get(), 0) != 0) return false;
    const std::string text = std::to_string(::getpid());
    return ::pwrite(fd.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

std::string readHolderBytes(const std::filesystem::path& path) {
    UniqueFd fd = Paths::openPrivateFile(path, O_RDONLY);
    if (!fd) return {};
    char buffer[32] = {};
    const ssize_t got = ::pread(fd.get(), buffer, 31, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

} // namespace

std::filesystem::path lockPath() {
    return Paths::runtimeFilePath("com.quillamer.korvessa.main." + std::to_string(::getuid()) + ".lock");
}

std::filesystem::path socketPath() { return Paths::runtimeFilePath(showNotification); }

bool postShowRequest() {
    const std::filesystem::path path = socketPath();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.empty() || text.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
    const std::string message = std::string(showNotification) + "\n";
    return ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(message.size());
}

bool claim(std::span<const std::string> arguments) {
    if (hasArgument(arguments, allowMultipleArgument)) return true;
    if (const char* value = std::getenv(allowMultipleVariable); value && std::string_view(value) == "1") return true;

    const std::filesystem::path path = lockPath();
    if (path.empty()) return true;  // no safe runtime folder: run unprotected
    {
        // An unusable file (a symlink, another owner's file) leaves the studio unprotected.
        UniqueFd probe = Paths::openPrivateFile(path, O_RDWR | O_CREAT);
        if (!probe) return true;
    }
    if (auto lock = FileLock::tryLock(path)) {
        heldLock() = std::move(lock);
        if (!writeHolder(path)) SystemLog::error("could not write the studio's process id to the lock file");
        return true;
    }
    // Another studio holds it: bring it forward. The process id is only informative here; the
    // running studio raises its own window when the request arrives.
    if (auto holder = parseHolder(readHolderBytes(path)))
        SystemLog::info("a studio runs as process " + std::to_string(*holder) + "; asking it to show its window");
    postShowRequest();
    return false;
}

bool holdsLock() { return heldLock().has_value(); }

void releaseForTesting() { heldLock().reset(); }

} // namespace korvessa::SingleInstance
