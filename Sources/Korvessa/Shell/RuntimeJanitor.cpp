#include "Korvessa/Shell/RuntimeJanitor.hpp"

#include "Korvessa/ControlSurfaces/StreamDeckHub.hpp"
#include "Korvessa/Shell/SingleInstance.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/ThreadPriority.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace korvessa::RuntimeJanitor {

namespace {

Files studioFiles() { return {StreamDeckHub::handshakeFile(), SingleInstance::lockPath(), SingleInstance::socketPath()}; }

// The janitor program beside this executable; this executable itself where it is missing.
std::filesystem::path janitorExecutable() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) return {};
    const auto beside = self.parent_path() / programName;
    return ::access(beside.c_str(), X_OK) == 0 ? beside : self;
}

std::unique_ptr<ChildProcess> spawnJanitor() {
    const auto program = janitorExecutable();
    if (program.empty()) return nullptr;
    const Files files = studioFiles();
    ChildProcess::Options options;
    options.arguments = {program.string(), argument, std::to_string(::getpid()), "--files", files.handshake.string(),
                         files.lock.string(), files.socket.string()};
    // A killed studio leaves its session's raised level to the terminal's shell: the janitor gives it back.
    if (const auto change = sessionGroupChange())
        options.arguments.insert(options.arguments.end(), {"--session-group", std::to_string(change->first), std::to_string(change->second)});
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

int run(std::span<const std::string> arguments) {
    const Files files = studioFiles();
    return run(arguments, &files);
}

void cleanUpAfter(int pid) { cleanUpAfter(pid, studioFiles()); }

} // namespace korvessa::RuntimeJanitor
