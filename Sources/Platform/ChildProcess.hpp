#pragma once
// A child process started with posix_spawn from an argument vector (never through a shell),
// with optional pipes to its standard streams. Releasing a running child stops and reaps it.

#include "Platform/Expected.hpp"
#include "Platform/UniqueFd.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvessa {

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> arguments;          // arguments[0] is the program (PATH lookup)
        std::optional<std::filesystem::path> workingDirectory;
        std::vector<std::string> environment;        // "NAME=value" added to (or replacing) ours
        std::vector<std::string> unsetEnvironment;   // names removed from the child's environment
        bool pipeStdin = false;
        bool pipeStdout = true;
        bool pipeStderr = true;
        bool newProcessGroup = false;                // so stop() reaches the child's children
        // The child gets SIGTERM when the thread that started it ends, so a helper does not
        // outlive a killed parent. Start such a child from a thread that lives as long as it
        // should (the main thread, a global queue).
        bool endsWithParent = false;
        // Descriptors the child inherits: {ours, its number in the child}; ours must not be
        // among those numbers.
        std::vector<std::pair<int, int>> passDescriptors;
    };
    struct Result {
        int status = -1;  // exit code, or 128 + signal number
        std::string out;
        std::string err;
        bool timedOut = false;
    };

    // The child, or why it could not start ("process.noProgram", "process.pipe",
    // "process.notStarted").
    static Expected<std::unique_ptr<ChildProcess>> spawn(const Options& options);
    // Runs to completion, feeding `input` and collecting both outputs; a child that outlives the
    // timeout is killed and reported as timed out. None when it could not start.
    static std::optional<Result> run(const std::vector<std::string>& arguments, std::string_view input = {},
                                     std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                     const Options* base = nullptr);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    int stdinFd() const { return stdin_.get(); }
    int stdoutFd() const { return stdout_.get(); }
    int stderrFd() const { return stderr_.get(); }
    void closeStdin() { stdin_.reset(); }
    UniqueFd takeStdout() { return std::move(stdout_); }
    UniqueFd takeStderr() { return std::move(stderr_); }

    bool isRunning();
    // The exit status once the child ended (exit code, or 128 + signal).
    std::optional<int> tryWait();
    int wait();
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    void signal(int sig);
    // SIGTERM, then SIGKILL after the grace period; reaps the child.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    ChildProcess() = default;
    pid_t pid_ = -1;
    bool group_ = false;
    std::optional<int> status_;
    UniqueFd stdin_, stdout_, stderr_;
};

} // namespace korvessa
