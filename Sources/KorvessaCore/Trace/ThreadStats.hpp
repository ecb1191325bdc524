#pragma once
// The process's threads as /proc describes them: id, name and CPU time so far.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::ThreadStats {

struct ThreadInfo {
    std::uint64_t id = 0;      // kernel thread id
    std::string name;          // empty when the thread never named itself
    std::uint64_t cpuNanos = 0;  // user + system
};

std::uint64_t currentThreadId();
int threadCount();
// None when the thread list cannot be read; threads whose files vanish midway are skipped.
std::optional<std::vector<ThreadInfo>> list();

} // namespace korvessa::ThreadStats
