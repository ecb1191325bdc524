#pragma once
// How often threads of this process went to sleep and were woken (their voluntary context
// switches): a thread that should sleep while idle is found by name or as one that appeared.

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace korvessa::test {

// The ids of this process's threads now.
inline std::set<std::string> ownThreads() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename().string());
    return ids;
}

// The threads whose name starts with `name` (names are cut at 15 characters).
inline std::vector<std::string> threadsNamed(const std::string& name) {
    std::vector<std::string> found;
    for (const auto& id : ownThreads()) {
        std::ifstream in("/proc/self/task/" + id + "/comm");
        std::string comm;
        std::getline(in, comm);
        if (!comm.empty() && name.substr(0, comm.size()) == comm) found.push_back(id);
    }
    return found;
}

// The wakes of these threads so far, summed.
inline long wakeups(const std::vector<std::string>& threads) {
    long total = 0;
    for (const auto& id : threads) {
        std::ifstream in("/proc/self/task/" + id + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

} // namespace korvessa::test
