#include "KorvessaAudio/RingFiles.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace korvessa::audio {

namespace {

std::size_t fileBytes(SharedFile kind) { return kind == SharedFile::Ring ? kRingFileBytes : kGateFileBytes; }

void putU32(unsigned char* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }

// Closes a descriptor on every return path.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The runtime folder, opened without following a symlink: ours, and closed to others.
int openRuntimeFolder(bool create) {
    char path[PATH_MAX];
    if (!runtimeFolderPath(path, sizeof path)) return -1;
    if (create && ::mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class Shape { Usable, WrongLength, Refused };

Shape inspect(int fd, std::size_t expectedBytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Shape::Refused;
    if (static_cast<std::uint64_t>(st.st_size) != expectedBytes) return Shape::WrongLength;
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) return Shape::Refused;
    return Shape::Usable;
}

bool headerUsable(int fd) {
    unsigned char header[16];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
    std::uint32_t magic, capacity;
    std::memcpy(&magic, header + kMagicOffset, 4);
    std::memcpy(&capacity, header + kCapacityOffset, 4);
    return ringHeaderUsable(magic, capacity);
}

// Makes a complete file under a temporary name, then links it in (or renames it over a file of
// the wrong length), so no reader ever sees it short or half made. True when the name now holds
// a file, ours or one another process linked in first.
bool publishNewFile(int dir, const char* name, SharedFile kind, bool replace) {
    static std::atomic<unsigned> counter{0};
    char temporary[NAME_MAX + 1];
    int n = std::snprintf(temporary, sizeof temporary, ".%s.%ld.%u", name, static_cast<long>(::getpid()),
                          counter.fetch_add(1, std::memory_order_relaxed));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof temporary) return false;
    Fd fd(::openat(dir, temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) return false;
    bool ok = ::fchmod(fd.fd, 0600) == 0 && ::ftruncate(fd.fd, static_cast<off_t>(fileBytes(kind))) == 0;
    if (ok && kind == SharedFile::Ring) {
        unsigned char header[kRingHeaderBytes] = {};
        putU32(header + kMagicOffset, kRingMagic);
        putU32(header + kSampleRateOffset, kSampleRate);
        putU32(header + kChannelsOffset, kChannels);
        putU32(header + kCapacityOffset, kRingCapacity);
        ok = ::pwrite(fd.fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    }
    if (ok) {
        if (replace) ok = ::renameat(dir, temporary, dir, name) == 0;
        else ok = ::linkat(dir, temporary, dir, name, 0) == 0 || errno == EEXIST;
    }
    ::unlinkat(dir, temporary, 0);
    return ok;
}

} // namespace

bool runtimeFolderPath(char* out, std::size_t size) noexcept {
    int n;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        n = std::snprintf(out, size, "%s/korvessa", runtime);
    else
        n = std::snprintf(out, size, "/tmp/korvessa-%u", static_cast<unsigned>(::geteuid()));
    return n > 0 && static_cast<std::size_t>(n) < size;
}

void* mapSharedFile(const char* name, SharedFile kind, bool create) noexcept {
    Fd dir(openRuntimeFolder(create));
    if (dir.fd < 0) return nullptr;
    const std::size_t bytes = fileBytes(kind);
    // A second round covers a file that another process linked in or replaced meanwhile.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Fd fd(::openat(dir.fd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (fd.fd < 0) {
            if (errno != ENOENT || !create || !publishNewFile(dir.fd, name, kind, false)) return nullptr;
            continue;
        }
        switch (inspect(fd.fd, bytes)) {
        case Shape::Refused:
            return nullptr;
        case Shape::WrongLength:
            if (!create || !publishNewFile(dir.fd, name, kind, true)) return nullptr;
            continue;
        case Shape::Usable:
            break;
        }
        if (kind == SharedFile::Ring && !create && !headerUsable(fd.fd)) return nullptr;
        void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
        return map == MAP_FAILED ? nullptr : map;
    }
    return nullptr;
}

void unmapSharedFile(void* map, SharedFile kind) noexcept {
    if (map) ::munmap(map, fileBytes(kind));
}

int lockRuntimeFile(const char* name) noexcept {
    Fd dir(openRuntimeFolder(true));
    if (dir.fd < 0) return -1;
    Fd fd(::openat(dir.fd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Only the lock matters, not what the file holds.
    if (fd.fd < 0 || inspect(fd.fd, 0) == Shape::Refused || ::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) return -1;
    return std::exchange(fd.fd, -1);
}

} // namespace korvessa::audio
