#include "Platform/ProcessorUse.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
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

} // namespace korvessa
