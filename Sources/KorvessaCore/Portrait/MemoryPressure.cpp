#include "KorvessaCore/Portrait/MemoryPressure.hpp"

#include <fstream>
#include <sstream>

namespace korvessa {

MemoryPressure::MemoryPressure(std::function<void(const std::string&)> onEvent, std::filesystem::path file,
                               std::chrono::milliseconds period)
    : onEvent_(std::move(onEvent)), file_(std::move(file)), period_(period) {
    thread_ = std::thread([this] { run(); });
}

MemoryPressure::~MemoryPressure() {
    {
        std::lock_guard hold(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::optional<MemoryPressure::Reading> MemoryPressure::parse(const std::string& text) {
    Reading reading;
    bool some = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, word;
        words >> kind;
        while (words >> word) {
            if (word.rfind("avg10=", 0) != 0) continue;
            char* end = nullptr;
            const double value = std::strtod(word.c_str() + 6, &end);
            if (end == word.c_str() + 6) return std::nullopt;
            if (kind == "some") {
                reading.someAvg10 = value;
                some = true;
            } else if (kind == "full") {
                reading.fullAvg10 = value;
            }
        }
    }
    if (!some) return std::nullopt;
    return reading;
}

MemoryPressure::Level MemoryPressure::level(const Reading& reading) {
    if (reading.fullAvg10 >= 10) return Level::critical;
    if (reading.someAvg10 >= 10) return Level::warning;
    return Level::none;
}

const char* MemoryPressure::name(Level level) {
    switch (level) {
    case Level::warning: return "warning";
    case Level::critical: return "critical";
    case Level::none: break;
    }
    return "none";
}

void MemoryPressure::run() {
    Level last = Level::none;
    std::unique_lock hold(mutex_);
    while (!stop_) {
        hold.unlock();
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        const auto reading = in ? parse(text.str()) : std::nullopt;
        const Level now = reading ? level(*reading) : Level::none;
        if (now > last && onEvent_) onEvent_(name(now));
        last = now;
        hold.lock();
        wake_.wait_for(hold, period_, [this] { return stop_; });
    }
}

} // namespace korvessa
