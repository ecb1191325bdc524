// The janitor's own side, built into the small janitor program as well as into the studio.

#include "Korvessa/Shell/RuntimeJanitor.hpp"

#include "Korvessa/Shell/SingleInstance.hpp"
#include "Platform/FileLock.hpp"
#include "Platform/Paths.hpp"
#include "Platform/ThreadPriority.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace korvessa::RuntimeJanitor {

namespace {

constexpr const char* groupArgument = "--session-group";
constexpr const char* filesArgument = "--files";

std::string readSmall(const std::filesystem::path& path) {
    std::string text;
    if (path.empty() || !Paths::readFile(path, text, 64 * 1024)) return {};
    return text;
}

// Whether process `pid` still runs (a zombie waiting for its parent to reap it has ended).
bool running(int pid) {
    const std::string stat = readSmall("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

} // namespace

void cleanUpAfter(int pid, const Files& files) {
    const auto named = nlohmann::json::parse(readSmall(files.handshake), nullptr, false);
    if (named.is_object() && named.value("pid", 0) == pid) {
        std::error_code ignored;
        std::filesystem::remove(files.handshake, ignored);
    }
    if (files.lock.empty() || !std::filesystem::exists(files.lock)) return;
    // Held now by no one, and still naming the studio that is gone: then it is stale. A studio
    // started since holds the lock itself and keeps it.
    if (auto held = FileLock::tryLock(files.lock)) {
        if (SingleInstance::parseHolder(readSmall(files.lock)) == pid) {
            std::error_code ignored;
            std::filesystem::remove(files.lock, ignored);
            if (!files.socket.empty()) std::filesystem::remove(files.socket, ignored);
        }
    }
}

int run(std::span<const std::string> arguments, const Files* defaults) {
    std::signal(SIGINT, SIG_IGN);  // a Ctrl-C in the studio's terminal is the studio's
    std::signal(SIGHUP, SIG_IGN);
    int studio = 0;
    std::optional<std::pair<int, int>> group;
    std::optional<Files> files;
    if (defaults) files = *defaults;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == argument) studio = std::atoi(arguments[i + 1].c_str());
        if (arguments[i] == groupArgument && i + 2 < arguments.size())
            group = std::pair {std::atoi(arguments[i + 1].c_str()), std::atoi(arguments[i + 2].c_str())};
        if (arguments[i] == filesArgument && i + 3 < arguments.size())
            files = Files {arguments[i + 1], arguments[i + 2], arguments[i + 3]};
    }
    if (studio <= 0 || !files) return 2;
    // Slow to start on a busy machine, the janitor may find its studio already killed and itself
    // handed on: it cleans up all the same. One whose named studio runs is not its child: nothing.
    if (studio != ::getppid() && running(studio)) return 2;
    char chunk[64];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) break;
    }
    // The pipe closes as the studio ends; it is gone once this process was handed on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::getppid() == studio && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::getppid() == studio || running(studio)) return 0;
    cleanUpAfter(studio, *files);
    if (group) restoreSessionGroup(group->first, group->second);
    return 0;
}

} // namespace korvessa::RuntimeJanitor
