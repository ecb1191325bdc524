#include "Korvessa/Shell/RuntimeJanitor.hpp"

#include "Korvessa/ControlSurfaces/StreamDeckHub.hpp"
#include "Korvessa/Shell/SingleInstance.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/FileLock.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/ThreadPriority.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <filesystem>
#include <thread>

namespace korvessa::RuntimeJanitor {

namespace {

constexpr const char* groupArgument = "--session-group";

std::filesystem::path selfExecutable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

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

namespace {

std::unique_ptr<ChildProcess> spawnJanitor() {
    const auto self = selfExecutable();
    if (self.empty()) return nullptr;
    ChildProcess::Options options;
    options.arguments = {self.string(), argument, std::to_string(::getpid())};
    // A killed studio leaves its session's raised level to the terminal's shell: the janitor gives it back.
    if (const auto change = sessionGroupChange())
        options.arguments.insert(options.arguments.end(), {groupArgument, std::to_string(change->first), std::to_string(change->second)});
    options.pipeStdin = true;  // our end closes only when this process ends
    options.pipeStdout = false;
    options.pipeStderr = false;
    auto started = ChildProcess::spawn(options);
    if (!started) {
        SystemLog::warning("the runtime folder's janitor could not start: " + started.error().detail);
        return nullptr;
    }
    return std::move(*started);
}

} // namespace

void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto first = spawnJanitor();
        if (!first) return;
        // The janitor ends by itself only after this process has ended, so an end seen here is
        // a janitor killed under a running studio: reap it at once and start another, waiting
        // longer each time one dies young so that a janitor that cannot live does not spin.
        std::thread([janitor = std::move(first)]() mutable {
            pthread_setname_np(pthread_self(), "korvessa.janitor");
            auto pause = std::chrono::seconds(1);
            for (;;) {
                const auto born = std::chrono::steady_clock::now();
                const int status = janitor->wait();
                SystemLog::warning("the runtime folder's janitor ended (status " + std::to_string(status) + "), starting it again");
                if (std::chrono::steady_clock::now() - born > std::chrono::minutes(1)) pause = std::chrono::seconds(1);
                std::this_thread::sleep_for(pause);
                pause = std::min<std::chrono::seconds>(pause * 2, std::chrono::minutes(1));
                while (!(janitor = spawnJanitor())) std::this_thread::sleep_for(std::chrono::minutes(1));
            }
        }).detach();
    });
}

void cleanUpAfter(int pid) {
    const auto handshake = StreamDeckHub::handshakeFile();
    const auto named = nlohmann::json::parse(readSmall(handshake), nullptr, false);
    if (named.is_object() && named.value("pid", 0) == pid) {
        std::error_code ignored;
        std::filesystem::remove(handshake, ignored);
    }
    const auto lock = SingleInstance::lockPath();
    if (lock.empty() || !std::filesystem::exists(lock)) return;
    // Held now by no one, and still naming the studio that is gone: then it is stale. A studio
    // started since holds the lock itself and keeps it.
    if (auto held = FileLock::tryLock(lock)) {
        if (SingleInstance::parseHolder(readSmall(lock)) == pid) {
            std::error_code ignored;
            std::filesystem::remove(lock, ignored);
            std::filesystem::remove(SingleInstance::socketPath(), ignored);
        }
    }
}

int run(std::span<const std::string> arguments) {
    std::signal(SIGINT, SIG_IGN);  // a Ctrl-C in the studio's terminal is the studio's
    std::signal(SIGHUP, SIG_IGN);
    int studio = 0;
    std::optional<std::pair<int, int>> group;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == argument) studio = std::atoi(arguments[i + 1].c_str());
        if (arguments[i] == groupArgument && i + 2 < arguments.size())
            group = std::pair {std::atoi(arguments[i + 1].c_str()), std::atoi(arguments[i + 2].c_str())};
    }
    if (studio <= 0) return 2;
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
    cleanUpAfter(studio);
    if (group) restoreSessionGroup(group->first, group->second);
    return 0;
}

} // namespace korvessa::RuntimeJanitor
