#include "Support/PrivateMounts.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace korvessa::test {

namespace fs = std::filesystem;

namespace {

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool writeProc(const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    return static_cast<bool>(out.flush());
}

} // namespace

std::string enterPrivateMounts() {
    std::error_code ec;
    const auto threads = std::distance(fs::directory_iterator("/proc/self/task", ec), fs::directory_iterator());
    if (threads != 1) return "the process already runs " + std::to_string(threads) + " threads";
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) {
        // Without the right to mount here: a user namespace of our own, in which we may.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare");
        if (!writeProc("/proc/self/setgroups", "deny") || !writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "could not map the user";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("making the mounts private");
    return {};
}

std::string mountSmallDisk(const fs::path& dir, std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return failed("mount");
    return {};
}

std::string setReadOnly(const fs::path& dir, bool readOnly) {
    const unsigned long flags = MS_REMOUNT | MS_BIND | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (::mount(nullptr, dir.c_str(), nullptr, flags, nullptr) != 0) return failed("remount");
    return {};
}

fs::path fillDisk(const fs::path& dir) {
    const fs::path file = dir / "filler";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    static const char block[4096] = {};
    bool full = false;
    for (int i = 0; i < 1 << 16 && !full; ++i)
        if (::write(fd, block, sizeof block) < 0) full = errno == ENOSPC;
    // The last bytes a page holds.
    while (full && ::write(fd, block, 1) == 1) {}
    ::close(fd);
    return full ? file : fs::path();
}

std::string unmount(const fs::path& dir) {
    if (::umount2(dir.c_str(), MNT_DETACH) != 0) return failed("umount");
    return {};
}

} // namespace korvessa::test
