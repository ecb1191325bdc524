#include "KorvessaCore/Trace/ShowTrace.hpp"

#include "KorvessaCore/Trace/ThreadStats.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/FatalSignals.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UniqueFd.hpp"
#include "Platform/UserDefaults.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korvessa {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Timing {
    double total = 0;
    long n = 0;
};

struct State {
    std::once_flag tracingOnce;
    bool tracing = false;
    std::optional<bool> tracesCPU;

    std::mutex lock;  // guards everything below and the file writes
    UniqueFd handle;
    bool fileTaken = false;  // opened for this launch already (the output was sent to it)
    std::optional<SteadyClock::time_point> t0;
    std::map<std::string, long, std::less<>> counts;
    std::map<std::string, Timing, std::less<>> timings;
    std::map<std::string, double, std::less<>> peaks;
    std::map<std::string, std::string, std::less<>> notes;
    std::uint64_t mainThread = 0;
    std::unordered_map<std::uint64_t, std::string> threadLabels;
    std::unordered_map<std::uint64_t, std::uint64_t> threadTimes;
    double threadsAt = 0;

    // Only the pulse touches these (one pulse at a time).
    SteadyClock::time_point lastAt {};
    std::uint64_t lastUser = 0, lastSys = 0;

    std::unique_ptr<DispatchTimer> pulse;
};

// Leaked on purpose: the pulse may still run while static objects are torn down at exit.
State& state() {
    static State* s = new State;
    return *s;
}

std::string fixed(double value, int precision) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

std::uint64_t microseconds(const timeval& tv) {
    return static_cast<std::uint64_t>(tv.tv_sec) * 1000000u + static_cast<std::uint64_t>(tv.tv_usec);
}

struct Sample {
    double cpu = 0;
    int threads = 0;
};

Sample sample() {
    State& s = state();
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::uint64_t user = microseconds(usage.ru_utime);
    const std::uint64_t system = microseconds(usage.ru_stime);
    Sample out;
    out.threads = ThreadStats::threadCount();
    const auto now = SteadyClock::now();
    const double since = std::chrono::duration<double>(now - s.lastAt).count();
    if (since > 0.2 && (s.lastUser != 0 || s.lastSys != 0)) {
        const double used = static_cast<double>((user + system) - (s.lastUser + s.lastSys));
        out.cpu = used / 1e6 / since * 100.0;
    }
    s.lastUser = user;
    s.lastSys = system;
    s.lastAt = now;
    return out;
}

struct Hot {
    std::string label;
    double percent;
};

std::vector<Hot> busiestThreads() {
    State& s = state();
    auto threads = ThreadStats::list();
    if (!threads) return {};
    const double now = HostClock::nowSeconds();
    std::unordered_map<std::uint64_t, std::string> labels;
    std::unordered_map<std::uint64_t, std::uint64_t> earlierTimes;
    std::uint64_t mainThread = 0;
    double threadsAt = 0;
    {
        std::lock_guard guard(s.lock);
        labels = s.threadLabels;
        earlierTimes = s.threadTimes;
        mainThread = s.mainThread;
        threadsAt = s.threadsAt;
    }
    const double elapsed = std::max(now - threadsAt, 0.001);
    std::unordered_map<std::uint64_t, std::uint64_t> times;
    std::vector<Hot> hot;
    for (const auto& thread : *threads) {
        const std::uint64_t total = thread.cpuNanos;
        times[thread.id] = total;
        auto earlier = earlierTimes.find(thread.id);
        if (earlier == earlierTimes.end() || earlier->second >= total) continue;
        const double percent = static_cast<double>(total - earlier->second) / 1e9 / elapsed * 100.0;
        if (percent < 1) continue;
        auto label = labels.find(thread.id);
        std::string text;
        if (thread.id == mainThread) text = "main";
        else if (label != labels.end() && !thread.name.empty()) text = thread.name + "(" + label->second + ")";
        else if (label != labels.end()) text = "q:" + label->second;
        else if (!thread.name.empty()) text = thread.name;
        else text = "t" + std::to_string(thread.id);
        hot.push_back({std::move(text), percent});
    }
    {
        std::lock_guard guard(s.lock);
        s.threadTimes = times;
        s.threadsAt = now;
        std::erase_if(s.threadLabels, [&](const auto& item) { return !times.contains(item.first); });
    }
    std::stable_sort(hot.begin(), hot.end(), [](const Hot& a, const Hot& b) { return a.percent > b.percent; });
    if (hot.size() > 8) hot.resize(8);
    return hot;
}

template <typename Map, typename Format>
std::string joined(const Map& map, Format format) {
    std::string out;
    for (const auto& [name, value] : map) {
        if (!out.empty()) out += ' ';
        out += format(name, value);
    }
    return out;
}

void pulseNow() {
    State& s = state();
    if (!s.tracesCPU) s.tracesCPU = ShowTrace::tracing();
    if (!*s.tracesCPU) {
        std::lock_guard guard(s.lock);
        s.counts.clear();
        s.timings.clear();
        s.peaks.clear();
        s.threadLabels.clear();
        return;
    }
    const Sample cpu = sample();
    const std::vector<Hot> hot = busiestThreads();
    decltype(s.counts) counts;
    decltype(s.notes) notes;
    decltype(s.timings) timings;
    decltype(s.peaks) peaks;
    {
        std::lock_guard guard(s.lock);
        counts.swap(s.counts);
        timings.swap(s.timings);
        peaks.swap(s.peaks);
        notes = s.notes;
    }
    // std::map keeps the names in ascending order.
    const std::string countsText =
        joined(counts, [](const std::string& name, long n) { return name + "=" + std::to_string(n); });
    const std::string notesText =
        joined(notes, [](const std::string& name, const std::string& value) { return name + "=" + value; });
    const std::string timingsText = joined(timings, [](const std::string& name, const Timing& t) {
        return name + "=" + fixed(t.total / static_cast<double>(std::max(t.n, 1L)), 2) + "ms";
    });
    ShowTrace::say("CPU " + fixed(cpu.cpu, 0) + "% threads=" + std::to_string(cpu.threads) + " " + timingsText +
                   " | " + countsText + " " + notesText);
    if (!peaks.empty()) {
        ShowTrace::say("  peak " + joined(peaks, [](const std::string& name, double ms) {
                           return name + "=" + fixed(ms, 0) + "ms";
                       }));
    }
    if (!hot.empty()) {
        std::string line = "  hot";
        for (const Hot& h : hot) line += " " + h.label + "=" + fixed(h.percent, 0) + "%";
        ShowTrace::say(line);
    }
}

void openFile() {
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        if (s.fileTaken) return;
    }
    // The last launch's file is kept (a crash's report in it); unlink first so each launch starts
    // a new, empty file even if an old one was not ours.
    const auto path = ShowTrace::fileURL();
    UniqueFd fd;
    if (!path.empty()) {
        const auto previous = ShowTrace::previousFileURL();
        if (!previous.empty()) ::rename(path.c_str(), previous.c_str());
        ::unlink(path.c_str());
        fd = Paths::openPrivateFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
    }
    std::lock_guard guard(s.lock);
    s.handle = std::move(fd);
}

void bootWith(bool startPulse, bool reportFatalSignals) {
    State& s = state();
    openFile();
    if (DispatchQueue::isMainThread()) {
        std::lock_guard guard(s.lock);
        s.mainThread = ThreadStats::currentThreadId();
    }
    ShowTrace::say("boot pid=" + std::to_string(::getpid()) +
                   " cores=" + std::to_string(std::max(1u, std::thread::hardware_concurrency())));
    if (reportFatalSignals) {
        std::lock_guard guard(s.lock);
        // The handle stays open for the process's life; its lines keep the trace's time base.
        if (s.handle && s.t0)
            FatalSignals::install(s.handle.get(),
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(s.t0->time_since_epoch()).count());
    }
    // Measure the first pulse from now.
    sample();
    busiestThreads();
    if (startPulse) {
        s.pulse = std::make_unique<DispatchTimer>(DispatchQueue::global(QoS::utility));
        s.pulse->setHandler([] { pulseNow(); });
        s.pulse->schedule(std::chrono::seconds(1), std::chrono::seconds(1));
    }
}

} // namespace

bool ShowTrace::tracing() {
    State& s = state();
    std::call_once(s.tracingOnce, [&] { s.tracing = UserDefaults::standard().boolValue(settingsKey, false); });
    return s.tracing;
}

std::filesystem::path ShowTrace::fileURL() { return Paths::runtimeFilePath(fileName); }
std::filesystem::path ShowTrace::previousFileURL() { return Paths::runtimeFilePath(previousFileName); }

void ShowTrace::boot() { bootWith(true, true); }

bool ShowTrace::takeOutput() {
    openFile();
    State& s = state();
    std::lock_guard guard(s.lock);
    if (!s.handle) return false;
    // Both streams and whatever the children inherit (the browser engine's helpers) append to
    // the trace; the trace's own lines are whole writes, so the two do not cut into each other.
    const bool taken = ::dup2(s.handle.get(), STDOUT_FILENO) >= 0 && ::dup2(s.handle.get(), STDERR_FILENO) >= 0;
    s.fileTaken = taken;
    return taken;
}

void ShowTrace::say(std::string_view text) {
    State& s = state();
    const auto now = SteadyClock::now();
    std::string line;
    {
        std::lock_guard guard(s.lock);
        if (!s.t0) s.t0 = now;
        const double elapsed = std::chrono::duration<double>(now - *s.t0).count();
        line = "[" + fixed(elapsed, 3) + "] ";
    }
    line.append(text);
    line += '\n';
    SystemLog::info("[Korvessa] " + std::string(text));
    std::lock_guard guard(s.lock);
    if (!s.handle) return;
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(s.handle.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ShowTrace::count(std::string_view name) {
    if (!tracing()) return;
    State& s = state();
    const std::uint64_t thread = ThreadStats::currentThreadId();
    std::lock_guard guard(s.lock);
    auto it = s.counts.find(name);
    if (it == s.counts.end()) it = s.counts.emplace(std::string(name), 0).first;
    ++it->second;
    if (thread != s.mainThread) s.threadLabels[thread] = std::string(name);
}

void ShowTrace::addMs(std::string_view name, double ms) {
    if (!tracing()) return;
    State& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.timings.find(name);
    if (it == s.timings.end()) it = s.timings.emplace(std::string(name), Timing {}).first;
    it->second.total += ms;
    it->second.n += 1;
    // The longest single duration of the second, next to the average.
    auto peak = s.peaks.find(name);
    if (peak == s.peaks.end()) s.peaks.emplace(std::string(name), ms);
    else peak->second = std::max(peak->second, ms);
}

void ShowTrace::note(std::string_view name, std::string_view value) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.notes.insert_or_assign(std::string(name), std::string(value));
}

void ShowTrace::resetForTesting() {
    State& s = state();
    if (s.pulse) s.pulse->cancel();
    s.pulse.reset();
    std::lock_guard guard(s.lock);
    s.handle.reset();
    s.t0.reset();
    s.counts.clear();
    s.timings.clear();
    s.peaks.clear();
    s.notes.clear();
    s.threadLabels.clear();
    s.threadTimes.clear();
    s.threadsAt = 0;
    s.mainThread = 0;
    s.lastAt = {};
    s.lastUser = s.lastSys = 0;
    s.tracing = UserDefaults::standard().boolValue(settingsKey, false);
    s.tracesCPU.reset();
}

void ShowTrace::bootForTesting() { bootWith(false, false); }

void ShowTrace::pulseNowForTesting() { pulseNow(); }

} // namespace korvessa
