#pragma once
// An advisory whole-file lock (flock) held for the owner's lifetime.

#include "Platform/UniqueFd.hpp"

#include <filesystem>
#include <optional>

namespace korvessa {

class FileLock {
public:
    // Takes the lock without waiting; none when another process holds it or the file is unsafe
    // (a symlink, not ours).
    static std::optional<FileLock> tryLock(const std::filesystem::path& path);
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock();
    const std::filesystem::path& path() const { return path_; }

private:
    FileLock(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::filesystem::path path_;
};

} // namespace korvessa
