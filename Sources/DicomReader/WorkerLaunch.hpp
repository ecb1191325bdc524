#pragma once
// Runs GDCM work in the worker program. The Debian build of GDCM keeps its assertions and has
// reads past the end of some codec headers, so a hostile file can abort or crash whatever
// process parses it; in the worker that costs one failed result instead of the studio. The
// worker is started as a program of its own, never as a fork of this process: a forked copy of
// a busy, multithreaded studio could wait forever on a lock some other thread held at the fork.

#include "DicomReader/FrameDecoder.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace korvessa::dicomreader {

// The worker program: the one set here (an empty path goes back to the default), else
// "korvessa-dicom-worker" beside the running executable. May be called from any thread.
void setWorkerProgram(const std::filesystem::path& program);
std::filesystem::path workerProgram();
// Why the worker program cannot be started, for the user; empty when it looks runnable.
std::string workerProblem();

struct WorkerRun {
    enum class Outcome {
        Done,        // the task finished: description and payload are its result
        Failed,      // the task failed, crashed, or outlived its time limit (and was ended)
        Unavailable, // the worker could not be started; `problem` says why
    };
    Outcome outcome = Outcome::Failed;
    std::string description;
    PixelBlock payload;
    std::string problem;
};

// One running worker program, started on the first request, again after it was ended on
// purpose at the next one, and at once (after a growing pause) when it ended by itself; such an
// end is reaped the moment it happens. Safe to use from several threads at once; requests run
// side by side. The reader waits only on its own child, whatever this process does with SIGCHLD.
class WorkerHost {
public:
    explicit WorkerHost(std::filesystem::path program);
    ~WorkerHost();
    WorkerHost(const WorkerHost&) = delete;
    WorkerHost& operator=(const WorkerHost&) = delete;

    const std::filesystem::path& program() const;
    // Runs one task on the request; a task still running at the time limit is ended.
    WorkerRun run(std::string_view task, std::string_view request, std::chrono::milliseconds timeout);
    // The worker program's process, or -1 while none runs.
    pid_t serverPid() const;

    struct State;

private:
    // Ends the worker unless another one was started since.
    void endServer(uint64_t generation);
    // The watch of the running worker (a thread of its own).
    static void watch(State& state);

    std::unique_ptr<State> state_;
};

// Told (on the watch's thread) when the worker ended by itself (0: it is reaped and will be
// started again after a pause) and when it runs again (1).
void setWorkerObserver(void (*callback)(int event, void* context), void* context);

// Runs a task in the configured worker program.
WorkerRun runWorker(std::string_view task, std::string_view request, std::chrono::milliseconds timeout);

} // namespace korvessa::dicomreader
