#include "Platform/Paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

namespace korvessa::Paths {

namespace fs = std::filesystem;

namespace {

fs::path envDir(const char* variable, const char* fallbackUnderHome) {
    if (const char* value = std::getenv(variable); value && *value == '/') return fs::path(value);
    const char* home = std::getenv("HOME");
    fs::path base = (home && *home) ? fs::path(home) : fs::path("/tmp");
    return base / fallbackUnderHome;
}

fs::path prepared(fs::path dir) {
    ensureDirectory(dir);
    return dir;
}

// A folder we own, not a symlink, with no access for others (tightened when needed).
bool securePrivateDir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

void (*atomicWriteHook)(const fs::path&) = nullptr;

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

fs::path configDir() { return prepared(envDir("XDG_CONFIG_HOME", ".config") / "korvessa"); }
fs::path dataDir() { return prepared(envDir("XDG_DATA_HOME", ".local/share") / "Korvessa"); }
fs::path cacheDir() { return prepared(envDir("XDG_CACHE_HOME", ".cache") / "korvessa"); }

fs::path runtimeDir() {
    fs::path dir;
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value == '/')
        dir = fs::path(value) / "korvessa";
    else
        dir = fs::path("/tmp") / ("korvessa-" + std::to_string(::geteuid()));
    if (!securePrivateDir(dir)) return {};
    return dir;
}

bool ensureDirectory(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    fs::path current;
    for (const auto& part : dir) {
        current /= part;
        if (fs::is_directory(current, ec)) continue;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (fs::is_directory(dir, ec)) return true;
    errno = ENOTDIR;  // a file stands where a folder must be
    return false;
}

bool isBareFileName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

UniqueFd openPrivateFile(const fs::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EPERM;
        return UniqueFd();
    }
    return fd;
}

fs::path runtimeFilePath(std::string_view name) {
    if (!isBareFileName(name)) return {};
    fs::path dir = runtimeDir();
    if (dir.empty()) return {};
    return dir / std::string(name);
}

UniqueFd openRuntimeFile(std::string_view name, int flags) {
    fs::path path = runtimeFilePath(name);
    if (path.empty()) {
        errno = EINVAL;
        return UniqueFd();
    }
    return openPrivateFile(path, flags);
}

void setAtomicWriteHookForTesting(void (*hook)(const fs::path&)) { atomicWriteHook = hook; }

bool writeFileAtomically(const fs::path& path, std::string_view bytes) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!ensureDirectory(dir)) return false;
    static std::mutex randomMutex;
    static std::mt19937_64 random{std::random_device{}()};
    fs::path temporary;
    UniqueFd fd;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        std::uint64_t tag;
        {
            std::lock_guard lock(randomMutex);
            tag = random();
        }
        temporary = dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(tag & 0xffffff));
        fd = openPrivateFile(temporary, O_WRONLY | O_CREAT | O_EXCL);
    }
    if (!fd) return false;
    bool ok = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    int error = ok ? 0 : errno;
    fd.reset();
    if (ok && atomicWriteHook) atomicWriteHook(temporary);
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // The caller tells the user why: the failure's errno, not the clean-up's.
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool readFile(const fs::path& path, std::string& out, std::size_t maxBytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        errno = EFBIG;
        return false;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > maxBytes) {
            errno = EFBIG;
            return false;
        }
    }
    return true;
}

const char* StoredRead::describe(Reason reason) {
    switch (reason) {
    case Reason::none: return "read";
    case Reason::tooLarge: return "too large";
    case Reason::link: return "a symbolic link";
    case Reason::noPermission: return "not readable by this user";
    case Reason::notAFile: return "not a regular file";
    case Reason::failed: break;
    }
    return "a read error";
}

StoredRead readStored(const fs::path& path, std::string& out, std::size_t maxBytes) {
    using State = StoredRead::State;
    using Reason = StoredRead::Reason;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {State::missing, Reason::none};
        return {State::unreadable, errno == EACCES ? Reason::noPermission : Reason::failed};
    }
    if (S_ISLNK(st.st_mode)) return {State::unreadable, Reason::link};
    if (!S_ISREG(st.st_mode)) return {State::unreadable, Reason::notAFile};
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return {State::unreadable, Reason::tooLarge};
    if (readFile(path, out, maxBytes)) return {State::read, Reason::none};
    const int error = errno;
    // Gone between the look and the read: as if it had never been there.
    if (error == ENOENT) return {State::missing, Reason::none};
    if (error == EFBIG) return {State::unreadable, Reason::tooLarge};
    if (error == ELOOP) return {State::unreadable, Reason::link};
    if (error == EACCES || error == EPERM) return {State::unreadable, Reason::noPermission};
    return {State::unreadable, Reason::failed};
}

fs::path setAside(const fs::path& path) {
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::path target = path;
    target += std::string(".broken-") + stamp;
    for (int n = 2; fs::exists(fs::symlink_status(target)); ++n) {
        target = path;
        target += std::string(".broken-") + stamp + "-" + std::to_string(n);
    }
    if (::rename(path.c_str(), target.c_str()) != 0) return {};
    return target;
}

} // namespace korvessa::Paths
