#include "Platform/ProcessorUse.hpp"

#include "Platform/ThreadPriority.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvessa {

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

int softwareRendererThreads(int cores) {
    // The renderer deals a frame's tiles to its threads and waits for the last tile. With one
    // thread a core, a thread that the encoders or another program preempt holds the whole
    // frame; with two a core the others take its tiles. Beyond 16 the tiles of a 1080p pass
    // are too few to share out.
    if (cores < 2) return 0;
    return std::min(2 * cores, 16);
}

void sizeSoftwareRenderer() {
    // A setting already in the environment stands: setenv does not overwrite it.
    const int threads = softwareRendererThreads(usableCores());
    if (threads > 0) ::setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}

void raiseSoftwareRendererToThisLevel() {
    errno = 0;
    const int level = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno != 0 || level >= 0) return;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (!name.starts_with("llvmpipe-")) continue;
        const auto tid = static_cast<id_t>(std::atoi(task.path().filename().c_str()));
        errno = 0;
        const int theirs = getpriority(PRIO_PROCESS, tid);
        if (errno == 0 && theirs > level) (void)raiseThreadLevel(static_cast<int>(tid), level);
    }
}

} // namespace korvessa
