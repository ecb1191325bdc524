#include "KorvessaCore/Audio/EchoDump.hpp"

#include "Platform/HostClock.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"

#include <cstring>

#include <sys/uio.h>

namespace korvessa {

EchoDump& EchoDump::shared() {
    static EchoDump dump(UserDefaults::standard().boolValue(settingsKey, false), Paths::runtimeFilePath(fileName));
    return dump;
}

EchoDump::EchoDump(bool on, std::filesystem::path file, Uptime uptime)
    : on_(on), file_(std::move(file)), uptime_(uptime) {}

void EchoDump::write(Kind kind, std::span<const float> samples) {
    if (!on_ || samples.empty()) return;
    std::lock_guard guard(lock_);
    if (!opened_) {
        opened_ = true;
        if (!file_.empty()) fd_ = Paths::openPrivateFile(file_, O_WRONLY | O_CREAT | O_TRUNC);
    }
    if (!fd_ || finished_) return;
    std::int64_t now = uptime_ ? uptime_() : HostClock::nowNanos();
    if (firstAt_ < 0) firstAt_ = now;
    if (now - firstAt_ > 40'000'000'000) {
        finished_ = true;
        return;
    }
    // kind (1 byte), time in ns (8), count (4), then the floats; little-endian like the host.
    char header[13];
    auto time = static_cast<std::uint64_t>(now);
    auto count = static_cast<std::uint32_t>(samples.size());
    header[0] = static_cast<char>(kind);
    std::memcpy(header + 1, &time, 8);
    std::memcpy(header + 9, &count, 4);
    iovec parts[2] = {{header, sizeof header},
                      {const_cast<float*>(samples.data()), samples.size() * sizeof(float)}};
    std::size_t left = parts[0].iov_len + parts[1].iov_len;
    int first = 0;
    while (left > 0) {
        ssize_t n = ::writev(fd_.get(), parts + first, 2 - first);
        if (n <= 0) {
            finished_ = true;
            return;
        }
        left -= static_cast<std::size_t>(n);
        auto done = static_cast<std::size_t>(n);
        while (first < 2 && done >= parts[first].iov_len) {
            done -= parts[first].iov_len;
            ++first;
        }
        if (first < 2) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
            parts[first].iov_len -= done;
        }
    }
}

} // namespace korvessa
