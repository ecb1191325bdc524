#include "Support/Sanitizers.hpp"

#include "Support/TestEnvironment.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
// The allocators' own count of the heap in use; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVESSA_TEST_SANITIZED 1
#endif

#define KORVESSA_SUPPORT_DIR KORVESSA_SOURCE_DIR "/Tests/Support/"

// Options every process of the tree shares: the test programs read them from these hooks, the
// processes they start from the environment setUpChildSanitizers() writes.
#if defined(__SANITIZE_ADDRESS__)
// new_delete_type_mismatch: Chromium inside Qt WebEngine deletes its own objects through bases
// of another size. Ours are owned through virtual destructors, and -Wdelete-non-virtual-dtor
// (in -Wall) stops the build on the rest.
#define KORVESSA_ASAN_OPTIONS "detect_leaks=1:new_delete_type_mismatch=0:intercept_tls_get_addr=0"
#define KORVESSA_LSAN_OPTIONS "suppressions=" KORVESSA_SUPPORT_DIR "lsan.supp:print_suppressions=0"
// print_summary: UBSan ends the program without the death callback; its summary is the one
// hook of ours that still runs (see __sanitizer_report_error_summary below).
#define KORVESSA_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1:print_summary=1"
extern "C" const char* __asan_default_options() { return KORVESSA_ASAN_OPTIONS; }
extern "C" const char* __lsan_default_options() { return KORVESSA_LSAN_OPTIONS; }
extern "C" const char* __ubsan_default_options() { return KORVESSA_UBSAN_OPTIONS; }
#endif

#if defined(__SANITIZE_THREAD__)
// Qt, GLib and FFmpeg are not built with ThreadSanitizer: only their internals are silenced.
#define KORVESSA_TSAN_OPTIONS \
    "suppressions=" KORVESSA_SUPPORT_DIR "tsan.supp:second_deadlock_stack=1:history_size=4:print_suppressions=0"
extern "C" const char* __tsan_default_options() { return KORVESSA_TSAN_OPTIONS; }
#endif

#if defined(__SANITIZE_ADDRESS__)
// Memory a library maps for itself is scanned for pointers like the heap is: the script engine
// of Qt Quick and Chromium keep the only pointers to blocks of theirs in heaps they map (V4's
// garbage-collected heap and stack are private mappings of memory files, reserved unreadable and
// opened up later), which LeakSanitizer would otherwise call leaked. Regions are registered as
// they are mapped; a region unmapped whole goes again. Read-only file mappings (fonts, caches,
// code) hold no pointers to the heap and stay out.
namespace {
using MapFunction = void* (*)(void*, size_t, int, int, int, off_t);
using UnmapFunction = int (*)(void*, size_t);
std::mutex& regionsMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::set<std::pair<std::uintptr_t, std::size_t>>& regions() {
    static auto* registered = new std::set<std::pair<std::uintptr_t, std::size_t>>;
    return *registered;
}
// The leak check maps memory itself (its symbolizer) while it holds its own lock and has every
// other thread stopped, maybe inside this hook: from then on mappings go straight through.
std::atomic<bool> leakCheckStarted {false};
std::atomic<void (*)()> mappingWatcher {nullptr};
void* mapAndRegister(const char* name, void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    if (auto watcher = mappingWatcher.load(std::memory_order_acquire)) watcher();
    static const auto real = reinterpret_cast<MapFunction>(::dlsym(RTLD_NEXT, name));
    void* mapped = real(address, length, protection, flags, fd, offset);
    if (leakCheckStarted.load(std::memory_order_acquire)) return mapped;
    const bool mayHoldPointers = (flags & (MAP_ANONYMOUS | MAP_SHARED)) || (protection & PROT_WRITE) || protection == PROT_NONE;
    if (mapped != MAP_FAILED && mayHoldPointers) {
        std::lock_guard lock(regionsMutex());
        if (regions().emplace(reinterpret_cast<std::uintptr_t>(mapped), length).second)
            __lsan_register_root_region(mapped, length);
    }
    return mapped;
}
} // namespace

extern "C" __attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection, int flags,
                                                            int fd, off_t offset) {
    return mapAndRegister("mmap", address, length, protection, flags, fd, offset);
}
extern "C" __attribute__((visibility("default"))) void* mmap64(void* address, size_t length, int protection, int flags,
                                                              int fd, off_t offset) {
    return mapAndRegister("mmap64", address, length, protection, flags, fd, offset);
}
extern "C" __attribute__((visibility("default"))) int munmap(void* address, size_t length) {
    static const auto real = reinterpret_cast<UnmapFunction>(::dlsym(RTLD_NEXT, "munmap"));
    if (!leakCheckStarted.load(std::memory_order_acquire)) {
        // Part of a region may go (a JIT gives back pieces of its block): the check reads every
        // registered byte still listed as mapped, so what went leaves the list and the rest stays.
        const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(address);
        const std::uintptr_t end = begin + length;
        std::lock_guard lock(regionsMutex());
        auto& registered = regions();
        std::vector<std::pair<std::uintptr_t, std::size_t>> kept;
        for (auto region = registered.begin(); region != registered.end();) {
            const auto [start, size] = *region;
            if (start >= end || start + size <= begin) {
                ++region;
                continue;
            }
            __lsan_unregister_root_region(reinterpret_cast<void*>(start), size);
            if (start < begin) kept.emplace_back(start, begin - start);
            if (start + size > end) kept.emplace_back(end, start + size - end);
            region = registered.erase(region);
        }
        for (const auto& [start, size] : kept)
            if (registered.emplace(start, size).second) __lsan_register_root_region(reinterpret_cast<void*>(start), size);
    }
    return real(address, length);
}
#endif

#if defined(KORVESSA_TEST_SANITIZED)
// Libraries stay loaded until the program ends: a leak traced into one unloaded before the check
// (Mesa's driver once its display goes, a Qt plugin) would name no library, and could be
// neither read nor suppressed.
extern "C" __attribute__((visibility("default"))) int dlclose(void*) { return 0; }
#endif

namespace korvessa::test {

namespace fs = std::filesystem;

namespace {
fs::path reportDir;  // empty where this program does not collect its children's reports

// A sanitizer ends the program at its report without running a destructor: the daemons its
// tests started (nginx, Janus, PipeWire, Xvfb, a studio) would live on and hold CTest's pipe
// open, and the suite would wait for them for ever. They end with it instead.
[[maybe_unused]] void endDescendants() {
    std::vector<pid_t> parents {::getpid()};
    for (std::size_t i = 0; i < parents.size(); ++i) {
        DIR* proc = ::opendir("/proc");
        if (!proc) return;
        while (dirent* entry = ::readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
            FILE* stat = std::fopen(path, "r");
            if (!stat) continue;
            int parent = 0;
            // "pid (name) state ppid": the name may hold spaces, so read from its last ')'.
            char line[512] = {};
            const bool read = std::fgets(line, sizeof line, stat) != nullptr;
            std::fclose(stat);
            const char* close = read ? std::strrchr(line, ')') : nullptr;
            if (!close || std::sscanf(close + 1, " %*c %d", &parent) != 1 || parent != parents[i]) continue;
            if (std::find(parents.begin(), parents.end(), pid) == parents.end()) parents.push_back(pid);
        }
        ::closedir(proc);
    }
    for (std::size_t i = 1; i < parents.size(); ++i) ::kill(parents[i], SIGKILL);
}

[[maybe_unused]] void setChildOptions(const char* variable, const std::string& options) {
    const char* given = std::getenv(variable);
    std::string value = options;
    // What CTest or the developer set still holds, after ours.
    if (given && *given) value += std::string(":") + given;
    ::setenv(variable, value.c_str(), 1);
}
} // namespace

void endDescendantsAtReport() { endDescendants(); }

bool sanitized() {
#if defined(KORVESSA_TEST_SANITIZED)
    return true;
#else
    return false;
#endif
}

std::size_t heapInUseBytes() {
#if defined(KORVESSA_TEST_SANITIZED)
    return __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks live in mappings of their own, outside the arenas.
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
#endif
}

void setUpChildSanitizers() {
#if defined(KORVESSA_TEST_SANITIZED)
    __sanitizer_set_death_callback(endDescendants);
#if defined(__SANITIZE_ADDRESS__)
    // A program that ends by exit() is checked by the runtime's own handler, which runs after
    // this one.
    std::atexit([] { leakCheckStarted.store(true, std::memory_order_release); });
#endif
    // A test program started by another one as its helper reports into its parent's folder.
    if (std::getenv("KORVESSA_SANITIZER_REPORTS")) return;
    reportDir = testRoot() / "sanitizer-reports";
    std::error_code ec;
    fs::create_directories(reportDir, ec);
    ::setenv("KORVESSA_SANITIZER_REPORTS", reportDir.c_str(), 1);
    const std::string logTo = ":log_exe_name=1:log_path=" + (reportDir / "report").string();
    // PipeWire daemons keep their plugins loaded for the same reason.
    ::setenv("PIPEWIRE_DLCLOSE", "false", 0);
    // Without a session bus libdbus forks from its own thread to start one, and under this
    // runtime a child forked beside busy threads can wait for ever on an allocator lock one of
    // them held: no bus here fails at once. A test that wants a bus starts its own.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) ::setenv("DBUS_SESSION_BUS_ADDRESS", absentSessionBus().c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    setChildOptions("ASAN_OPTIONS", KORVESSA_ASAN_OPTIONS + logTo);
    setChildOptions("LSAN_OPTIONS", KORVESSA_LSAN_OPTIONS);
    setChildOptions("UBSAN_OPTIONS", KORVESSA_UBSAN_OPTIONS ":log_exe_name=1:log_path=" + (reportDir / "ubsan").string());
#else
    setChildOptions("TSAN_OPTIONS", KORVESSA_TSAN_OPTIONS + logTo);
#endif
#endif
}

int takeChildSanitizerReports() {
    if (reportDir.empty()) return 0;
    int found = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(reportDir, ec)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        std::cerr << "\n=== sanitizer report of a child process (" << entry.path().filename().string() << ") ===\n"
                  << text.str() << std::flush;
        fs::remove(entry.path(), ec);
        ++found;
    }
    return found;
}

void checkLeaksNow() {
#if defined(__SANITIZE_ADDRESS__)
    leakCheckStarted.store(true, std::memory_order_release);
    __lsan_do_leak_check();
#endif
}

std::string absentSessionBus() {
#if defined(KORVESSA_TEST_SANITIZED)
    return "unix:path=" + (testRoot() / "no-session-bus").string();
#else
    return {};
#endif
}

void watchMappings(void (*watcher)()) {
#if defined(__SANITIZE_ADDRESS__)
    mappingWatcher.store(watcher, std::memory_order_release);
#else
    (void)watcher;
#endif
}

std::vector<std::string> sanitizerPreload() {
#if defined(KORVESSA_SANITIZER_RUNTIME)
    return {std::string("LD_PRELOAD=") + KORVESSA_SANITIZER_RUNTIME};
#else
    return {};
#endif
}

} // namespace korvessa::test

#if defined(__SANITIZE_ADDRESS__)
// Every report prints its summary through this hook just before the program ends. An ASan or
// LSan report then runs the death callback, but UBSan's ends the program without it: the
// daemons its tests started would hold CTest's pipe until the test's time limit.
extern "C" __attribute__((visibility("default"))) void __sanitizer_report_error_summary(const char* summary) {
    std::fprintf(stderr, "%s\n", summary);
    if (std::strstr(summary, "UndefinedBehaviorSanitizer")) korvessa::test::endDescendantsAtReport();
}
#endif
