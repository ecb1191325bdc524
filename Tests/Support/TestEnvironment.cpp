#include "Support/TestEnvironment.hpp"

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

namespace korvessa::test {

namespace fs = std::filesystem;

namespace {
fs::path root;
pid_t rootOwner = 0;  // a forked child (a death test) leaves its parent's root alone
}

void setUpTestRoot() {
    char pattern[] = "/tmp/korvessa-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    root = made;
    rootOwner = ::getpid();
    auto sub = [](const char* name) {
        fs::path p = root / name;
        fs::create_directories(p);
        ::chmod(p.c_str(), 0700);
        return p;
    };
    ::setenv("XDG_CONFIG_HOME", sub("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", sub("data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", sub("cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", sub("state").c_str(), 1);
    // One shader cache for every test process of this build: llvmpipe takes a second or more to
    // build the canvas's shaders, and each process would build them again in its own cache. The
    // cache is Mesa's, made for processes side by side; a test that watches what gets built
    // points its process at a cache of its own.
    if (!std::getenv("MESA_SHADER_CACHE_DIR")) {
        const fs::path shaders = binaryDir() / "Testing" / "mesa-shader-cache";
        std::error_code ec;
        fs::create_directories(shaders, ec);
        ::setenv("MESA_SHADER_CACHE_DIR", shaders.c_str(), 0);
    }
    ::setenv("XDG_RUNTIME_DIR", sub("runtime").c_str(), 1);
    // A home of its own too: test programs run side by side, and what falls back to the home
    // (the movies folder, a browser's certificate store) must not meet another program's files.
    // Tool managers found through PATH keep finding their own folders in the real home.
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        for (const auto& [variable, folder] : {std::pair {"PYENV_ROOT", ".pyenv"}, {"CARGO_HOME", ".cargo"}, {"RUSTUP_HOME", ".rustup"}}) {
            std::error_code ec;
            if (!std::getenv(variable) && fs::is_directory(fs::path(home) / folder, ec))
                ::setenv(variable, (fs::path(home) / folder).c_str(), 1);
        }
    }
    ::setenv("HOME", sub("home").c_str(), 1);
    // The developer's own desktop session is no test's to use: a test that wants a display, a
    // bus or a sound server starts a private one and points its clients at it. A test program
    // that another one started as its helper keeps the services its parent gave it.
    const bool helper = std::getenv("KORVESSA_TEST_PARENT") != nullptr;
    if (!helper)
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                     "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PULSE_SERVER"})
            ::unsetenv(variable);
    ::setenv("KORVESSA_TEST_PARENT", std::to_string(::getpid()).c_str(), 1);
    // Widgets render without a display unless a test asks for a real one (a desktop session's
    // own choice of platform would find no display now).
    ::setenv("QT_QPA_PLATFORM", "offscreen", helper ? 0 : 1);
}

void tearDownTestRoot() {
    if (std::getenv("KORVESSA_KEEP_TEST_ROOT") || ::getpid() != rootOwner) return;
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
}

const fs::path& testRoot() { return root; }

fs::path makeTempDir(const std::string& prefix) {
    static std::atomic<int> counter{0};
    fs::path p = root / (prefix + "-" + std::to_string(counter++));
    fs::create_directories(p);
    return p;
}

fs::path binaryDir() { return fs::path(KORVESSA_BINARY_DIR); }
fs::path sourceDir() { return fs::path(KORVESSA_SOURCE_DIR); }

std::uintmax_t fileBytes(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(file, ec);
    return ec ? 0 : bytes;
}

bool haveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

namespace {
// The renderer's drawing threads of `pid`: each one's id and N, from its name "llvmpipe-N".
std::vector<std::pair<pid_t, int>> rendererTasks(pid_t pid) {
    std::vector<std::pair<pid_t, int>> tasks;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.starts_with("llvmpipe-"))
            tasks.emplace_back(static_cast<pid_t>(std::stol(task.path().filename().string())), std::atoi(name.c_str() + 9));
    }
    return tasks;
}
} // namespace

int softwareRendererThreads(pid_t pid) {
    int threads = 0;
    for (const auto& [tid, n] : rendererTasks(pid)) threads = std::max(threads, n + 1);
    return threads;
}

int softwareRenderers(pid_t pid) {
    int renderers = 0;
    for (const auto& [tid, n] : rendererTasks(pid)) renderers += n == 0;
    return renderers;
}

int threadLevel(pid_t tid) {
    errno = 0;
    const int level = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 ? level : 99;
}

std::set<pid_t> threadsOf(pid_t pid) {
    std::set<pid_t> ids;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        ids.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
    return ids;
}

void awaitThreadNames(pid_t pid, const std::set<pid_t>& before, std::chrono::milliseconds most) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string creator;
    std::getline(std::ifstream(base + "/comm"), creator);
    const auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
        bool named = true;
        for (pid_t tid : threadsOf(pid)) {
            if (before.contains(tid)) continue;
            std::string name;
            std::getline(std::ifstream(base + "/task/" + std::to_string(tid) + "/comm"), name);
            named = named && name != creator;
        }
        if (named) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::pair<pid_t, int>> softwareRendererLevels(pid_t pid) {
    std::vector<std::pair<pid_t, int>> levels;
    for (const auto& [tid, n] : rendererTasks(pid)) levels.emplace_back(tid, threadLevel(tid));
    return levels;
}

bool browserEngineLoaded() {
    std::ifstream in("/proc/self/maps");
    const std::string maps((std::istreambuf_iterator<char>(in)), {});
    return maps.find("libQt6WebEngineCore") != std::string::npos;
}

namespace {

// A /proc file as it reads now (its size says nothing); false when the process is gone.
bool readProcFile(const fs::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return n == 0;
}

} // namespace

std::vector<ProcessListing> processes() {
    std::vector<ProcessListing> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read as plain files: a process may end while it is read.
        std::string stat;
        if (!readProcFile(entry.path() / "stat", stat)) continue;
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) continue;
        ProcessListing process;
        process.pid = static_cast<pid_t>(std::stol(name));
        std::istringstream rest(stat.substr(close + 2));
        rest >> process.state >> process.parent;
        (void)readProcFile(entry.path() / "cmdline", process.commandLine);
        found.push_back(std::move(process));
    }
    return found;
}

} // namespace korvessa::test
