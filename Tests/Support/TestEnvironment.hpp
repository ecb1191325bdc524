#pragma once
// Every test process runs with its own XDG folders under one temporary root, so tests never
// touch the user's settings and never see each other's files.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvessa::test {

// The temporary root of this test process (removed at exit).
const std::filesystem::path& testRoot();
// A private temporary root with its own home and XDG folders (test mains make it; a benchmark
// that uses the test fixtures makes it itself).
void setUpTestRoot();
void tearDownTestRoot();
// A fresh empty folder under the root.
std::filesystem::path makeTempDir(const std::string& prefix);
// A path under the build tree or source tree (from the environment CTest sets).
std::filesystem::path binaryDir();
std::filesystem::path sourceDir();
// True when the program is on PATH.
bool haveProgram(const std::string& name);
// The size of a file a tool is still writing: 0 while it does not exist yet (file_size with an
// error code gives the largest size there, which passes every "has it written enough" wait).
std::uintmax_t fileBytes(const std::filesystem::path& file);
// The software OpenGL renderer's drawing threads in a process (named "llvmpipe-N"): the highest
// N + 1, 0 when it has none.
int softwareRendererThreads(pid_t pid);
// How many software renderers run in a process: each has its own set of drawing threads.
int softwareRenderers(pid_t pid);
// A thread's nice level (any process's); 99 when it cannot be read.
int threadLevel(pid_t tid);
// Each of those drawing threads with its nice level.
std::vector<std::pair<pid_t, int>> softwareRendererLevels(pid_t pid);
// The ids of a process's threads.
std::set<pid_t> threadsOf(pid_t pid);
// Waits, at most `most`, until each thread of `pid` not in `before` has named itself: a new
// thread carries its creator's name until it first runs, which on a busy machine can be after
// the draw that started it has finished.
void awaitThreadNames(pid_t pid, const std::set<pid_t>& before, std::chrono::milliseconds most = std::chrono::seconds(10));

// Whether this process has the browser engine's libraries mapped.
bool browserEngineLoaded();

// The machine's processes as /proc shows them now; one that ends while it is read is left out.
struct ProcessListing {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = 0;
    std::string commandLine;  // arguments joined by NUL; empty for a zombie
};
std::vector<ProcessListing> processes();

} // namespace korvessa::test
