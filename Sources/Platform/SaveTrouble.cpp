#include "Platform/SaveTrouble.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace korvessa::SaveTrouble {

namespace fs = std::filesystem;

namespace {

struct Waiting {
    std::string document;
    std::string bytes;
};

// Never destroyed: writers report during exit too.
struct State {
    std::mutex mutex;
    std::vector<Trouble> troubles;
    std::map<fs::path, Waiting> waiting;
    std::chrono::milliseconds pause = firstRetry;
    bool retryArmed = false;
    // One write of a kept file at a time, so that an older text tried again never lands after
    // a newer one.
    std::mutex writing;
};

State& state() {
    static auto* value = new State;
    return *value;
}

DispatchQueue& retryQueue() {
    static auto* queue = new DispatchQueue("korvessa.saveTrouble.retry", QoS::utility);
    return *queue;
}

void retryWaiting();

void armRetry() {
    State& s = state();
    std::chrono::milliseconds pause;
    {
        std::lock_guard lock(s.mutex);
        if (s.retryArmed || s.waiting.empty()) return;
        s.retryArmed = true;
        pause = s.pause;
    }
    retryQueue().asyncAfter(pause, retryWaiting);
}

void retryWaiting() {
    State& s = state();
    std::lock_guard writing(s.writing);
    std::map<fs::path, Waiting> taken;
    {
        std::lock_guard lock(s.mutex);
        s.retryArmed = false;
        taken = s.waiting;
    }
    bool left = false;
    for (const auto& [file, waiting] : taken) {
        if (Paths::writeFileAtomically(file, waiting.bytes)) {
            {
                std::lock_guard lock(s.mutex);
                s.waiting.erase(file);
            }
            clear(file);
        } else {
            report(waiting.document, file, errno);
            left = true;
        }
    }
    {
        std::lock_guard lock(s.mutex);
        s.pause = left ? std::min(s.pause * 2, longestRetry) : firstRetry;
    }
    if (left) armRetry();
}

} // namespace

void report(const std::string& document, const fs::path& file, int error) {
    if (error == 0) error = EIO;
    State& s = state();
    bool changed = false;
    {
        std::lock_guard lock(s.mutex);
        auto found = std::find_if(s.troubles.begin(), s.troubles.end(), [&](const Trouble& t) { return t.file == file; });
        if (found == s.troubles.end()) {
            s.troubles.push_back({document, file, error, std::chrono::system_clock::now()});
            changed = true;
        } else if (found->error != error) {
            found->error = error;
            changed = true;
        }
    }
    if (!changed) return;  // every retry of the same failure says nothing new
    SystemLog::error(document + ": could not save " + file.string() + ": " + std::strerror(error));
    NotificationCenter::defaultCenter().post(didChangeNotification);
}

void clear(const fs::path& file) {
    State& s = state();
    std::optional<Trouble> ended;
    {
        std::lock_guard lock(s.mutex);
        auto found = std::find_if(s.troubles.begin(), s.troubles.end(), [&](const Trouble& t) { return t.file == file; });
        if (found == s.troubles.end()) return;
        ended = std::move(*found);
        s.troubles.erase(found);
    }
    SystemLog::info(ended->document + ": saved " + file.string() + " again");
    NotificationCenter::defaultCenter().post(didChangeNotification);
}

std::vector<Trouble> current() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.troubles;
}

bool write(const std::string& document, const fs::path& file, std::string_view bytes) {
    State& s = state();
    bool ok;
    {
        std::lock_guard writing(s.writing);
        ok = Paths::writeFileAtomically(file, bytes);
        const int error = errno;
        {
            std::lock_guard lock(s.mutex);
            if (ok)
                s.waiting.erase(file);
            else
                s.waiting[file] = {document, std::string(bytes)};
        }
        if (ok)
            clear(file);
        else
            report(document, file, error);
    }
    if (!ok) armRetry();
    return ok;
}

std::optional<std::string> waiting(const fs::path& file) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto found = s.waiting.find(file);
    if (found == s.waiting.end()) return std::nullopt;
    return found->second.bytes;
}

} // namespace korvessa::SaveTrouble
