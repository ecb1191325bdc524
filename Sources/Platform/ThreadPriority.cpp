#include "Platform/ThreadPriority.hpp"

#include "Platform/SystemLog.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace korvessa {

namespace {
std::atomic<int> raisedLevel {0};
// The session group's level before this process raised it, and the level it gave.
std::optional<std::pair<int, int>> groupChange;

// Set once no system bus or no broker answers, so later threads do not ask again.
std::atomic<bool> noBroker {false};

// RealtimeKit, the system's broker of raised scheduling for ordinary users (what PipeWire's and
// PulseAudio's own threads ask where their limits allow nothing): `level` for thread `tid` of
// this process. False when no broker answers or it refuses.
bool askBrokerForLevel(pid_t tid, int level) {
    if (noBroker.load(std::memory_order_relaxed)) return false;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        noBroker = true;
        return false;
    }
    (void)sd_bus_set_method_call_timeout(bus, 2'000'000);
    constexpr const char* name = "org.freedesktop.RealtimeKit1";
    constexpr const char* path = "/org/freedesktop/RealtimeKit1";
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus, name, path, name, "MakeThreadHighPriorityWithPID", &error, nullptr, "tti",
                               static_cast<std::uint64_t>(::getpid()), static_cast<std::uint64_t>(tid), static_cast<std::int32_t>(level));
    // Brokers before 0.11 take the calling thread's own only.
    if (r < 0 && tid == ::gettid() && sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_METHOD)) {
        sd_bus_error_free(&error);
        r = sd_bus_call_method(bus, name, path, name, "MakeThreadHighPriority", &error, nullptr, "ti",
                               static_cast<std::uint64_t>(tid), static_cast<std::int32_t>(level));
    }
    if (r < 0 && (sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                                         SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT)))
        noBroker = true;
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

std::atomic<bool> refusalSaid {false};

void sayRefused(std::string_view what) {
    if (refusalSaid.exchange(true)) return;
    SystemLog::warning(std::string(what) + " run at the ordinary priority: this user may not raise a thread's level and "
                                           "RealtimeKit (rtkit) refused or is not running; on a busy machine frames may come late");
}

bool setSessionGroupLevel(int level) {
    // The kernel takes a change from an ordinary user only every tenth of a second.
    const std::string text = std::to_string(level);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int group = ::open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
        if (group < 0) return false;
        const bool written = ::write(group, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const int error = errno;
        ::close(group);
        if (written) return sessionGroupLevel() == level;
        if (error != EAGAIN) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
    }
    return false;
}
} // namespace

bool sessionGroupsShareTime() {
    int on = 0;
    // The switch can be on while this process is in no group of its own (in some containers it
    // reads no level at all): then there is nothing to share out or raise.
    return std::ifstream("/proc/sys/kernel/sched_autogroup_enabled") >> on && on == 1 && sessionGroupLevel();
}

std::optional<int> sessionGroupLevel(int pid) {
    // "/autogroup-123 nice 0"
    std::ifstream group(pid > 0 ? "/proc/" + std::to_string(pid) + "/autogroup" : std::string("/proc/self/autogroup"));
    std::string name, word;
    int level = 0;
    if (group >> name >> word >> level && word == "nice") return level;
    return std::nullopt;
}

bool raiseSessionGroup(int niceLevel) {
    if (!sessionGroupsShareTime()) return false;
    const auto level = sessionGroupLevel();
    if (!level) return false;
    if (*level <= niceLevel) return true;
    if (!setSessionGroupLevel(niceLevel)) return false;
    groupChange = std::pair {*level, niceLevel};
    return true;
}

void restoreSessionGroup(int before, int given) {
    if (sessionGroupLevel() == given) (void)setSessionGroupLevel(before);
}

void restoreSessionGroup() {
    if (!groupChange) return;
    restoreSessionGroup(groupChange->first, groupChange->second);
    groupChange.reset();
}

std::optional<std::pair<int, int>> sessionGroupChange() { return groupChange; }

bool raiseThreadLevel(int tid, int niceLevel) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceLevel) == 0) return true;
    return (errno == EACCES || errno == EPERM) && askBrokerForLevel(tid, niceLevel);
}

bool raiseThreadPriority(int realtimePriority, int niceLevel) {
    sched_param realtime {};
    realtime.sched_priority = realtimePriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0) return true;
    if (!raiseThreadLevel(::gettid(), niceLevel)) sayRefused("the camera's clock and sending threads");
    return false;
}

bool raiseInteractivePriority(int niceLevel) {
    if (!raiseThreadLevel(::gettid(), niceLevel)) {
        sayRefused("the studio's window and drawing threads");
        return false;
    }
    raisedLevel = niceLevel;
    return true;
}

int interactiveLevel() { return raisedLevel.load(); }

bool atInteractiveLevel() {
    const int level = raisedLevel.load();
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return level < 0 && errno == 0 && own <= level;
}

bool raiseToInteractiveLevel() {
    const int level = raisedLevel.load();
    return level < 0 && raiseThreadLevel(::gettid(), level);
}

void startOthersAtOrdinaryLevel() {
    sched_param ordinary {};
    (void)sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &ordinary);
}

} // namespace korvessa
