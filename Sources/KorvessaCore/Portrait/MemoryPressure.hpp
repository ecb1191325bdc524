#pragma once
// Memory pressure from the kernel's pressure stall information (/proc/pressure/memory): a
// thread reads it every two seconds and reports "warning" when tasks stall on memory for 10 %
// of the last ten seconds and "critical" when all of them do; each episode is reported once,
// when it starts or grows worse.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace korvessa {

class MemoryPressure {
public:
    enum class Level { none, warning, critical };
    struct Reading {
        double someAvg10 = 0;
        double fullAvg10 = 0;
    };

    // `onEvent` runs on the watcher's thread with "warning" or "critical".
    MemoryPressure(std::function<void(const std::string&)> onEvent,
                   std::filesystem::path file = "/proc/pressure/memory",
                   std::chrono::milliseconds period = std::chrono::seconds(2));
    ~MemoryPressure();

    static std::optional<Reading> parse(const std::string& text);
    static Level level(const Reading& reading);
    static const char* name(Level level);

private:
    void run();

    std::function<void(const std::string&)> onEvent_;
    std::filesystem::path file_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace korvessa
