#include "Platform/FileLock.hpp"

#include "Platform/Paths.hpp"

#include <sys/file.h>

namespace korvessa {

std::optional<FileLock> FileLock::tryLock(const std::filesystem::path& path) {
    UniqueFd fd = Paths::openPrivateFile(path, O_RDWR | O_CREAT);
    if (!fd) return std::nullopt;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return FileLock(std::move(fd), path);
}

FileLock::~FileLock() {
    if (fd_) ::flock(fd_.get(), LOCK_UN);
}

} // namespace korvessa
