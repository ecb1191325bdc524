#include "KorvessaCore/Trace/ThreadStats.hpp"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace korvessa::ThreadStats {

namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string processName() {
    static const std::string name = [] {
        auto comm = readSmallFile("/proc/self/comm");
        std::string out = comm.value_or("");
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }();
    return name;
}

// "pid (comm) state ... utime stime ..." with comm possibly holding spaces or parentheses.
bool parseStat(std::string_view stat, std::string& name, std::uint64_t& ticks) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    name.assign(stat.substr(open + 1, close - open - 1));
    std::string_view rest = stat.substr(close + 1);
    // Fields after ")": state is field 3; utime and stime are fields 14 and 15.
    std::uint64_t values[2] = {0, 0};
    int field = 2;
    std::size_t i = 0;
    while (i < rest.size() && field < 15) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        std::size_t j = i;
        while (j < rest.size() && rest[j] != ' ') ++j;
        ++field;
        if (field == 14 || field == 15) {
            std::uint64_t v = 0;
            auto token = rest.substr(i, j - i);
            if (std::from_chars(token.data(), token.data() + token.size(), v).ec != std::errc()) return false;
            values[field - 14] = v;
        }
        i = j;
    }
    if (field < 15) return false;
    ticks = values[0] + values[1];
    return true;
}

} // namespace

std::uint64_t currentThreadId() { return static_cast<std::uint64_t>(::gettid()); }

int threadCount() {
    auto status = readSmallFile("/proc/self/status");
    if (!status) return 0;
    const auto at = status->find("\nThreads:");
    if (at == std::string::npos) return 0;
    return std::atoi(status->c_str() + at + 9);
}

std::optional<std::vector<ThreadInfo>> list() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return std::nullopt;
    static const long ticksPerSecond = std::max(1L, ::sysconf(_SC_CLK_TCK));
    const std::string ownName = processName();
    std::vector<ThreadInfo> out;
    while (dirent* item = ::readdir(dir)) {
        std::uint64_t id = 0;
        std::string_view entry(item->d_name);
        if (std::from_chars(entry.data(), entry.data() + entry.size(), id).ec != std::errc()) continue;
        auto stat = readSmallFile("/proc/self/task/" + std::string(entry) + "/stat");
        if (!stat) continue;
        ThreadInfo info;
        std::uint64_t ticks = 0;
        if (!parseStat(*stat, info.name, ticks)) continue;
        info.id = id;
        info.cpuNanos = ticks * (1000000000ull / static_cast<std::uint64_t>(ticksPerSecond));
        // A thread that never named itself carries the program's name.
        if (info.name == ownName && id != static_cast<std::uint64_t>(::getpid())) info.name.clear();
        out.push_back(std::move(info));
    }
    ::closedir(dir);
    return out;
}

} // namespace korvessa::ThreadStats
