#include "Platform/SystemInhibitor.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UniqueFd.hpp"

#include <systemd/sd-bus.h>

#include <fcntl.h>

#include <mutex>

namespace korvessa {

struct SystemInhibitor::State {
    std::mutex lock;
    int generation = 0;  // advanced by every release: a late answer for an old request is closed
    bool requested = false;
    UniqueFd fd;
};

namespace {

UniqueFd inhibit(const std::string& what, const std::string& mode, const std::string& why) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return {};
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    UniqueFd result;
    const int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", what.c_str(),
                                     "Korvessa Studio", why.c_str(), mode.c_str());
    if (r >= 0) {
        int fd = -1;
        // The message owns the descriptor it read; keep a copy of our own.
        if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) result.reset(fcntl(fd, F_DUPFD_CLOEXEC, 3));
    } else {
        SystemLog::info(std::string("inhibit ") + what + " refused: " + (error.message ? error.message : "no logind"));
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return result;
}

} // namespace

SystemInhibitor::SystemInhibitor(std::string what, std::string mode, std::string why)
    : what_(std::move(what)), mode_(std::move(mode)), why_(std::move(why)), state_(std::make_shared<State>()) {}

SystemInhibitor::~SystemInhibitor() { release(); }

bool SystemInhibitor::acquire() {
    int generation = 0;
    {
        std::lock_guard guard(state_->lock);
        if (state_->requested) return false;
        state_->requested = true;
        generation = state_->generation;
    }
    std::weak_ptr<State> weak = state_;
    DispatchQueue::global(QoS::utility).async([weak, generation, what = what_, mode = mode_, why = why_] {
        UniqueFd fd = inhibit(what, mode, why);
        auto state = weak.lock();
        if (!state) return;  // fd closes here
        std::lock_guard guard(state->lock);
        if (state->generation == generation && state->requested) state->fd = std::move(fd);
    });
    return true;
}

bool SystemInhibitor::release() {
    std::lock_guard guard(state_->lock);
    const bool was = state_->requested;
    state_->requested = false;
    ++state_->generation;
    state_->fd.reset();
    return was;
}

bool SystemInhibitor::requested() const {
    std::lock_guard guard(state_->lock);
    return state_->requested;
}

bool SystemInhibitor::held() const {
    std::lock_guard guard(state_->lock);
    return state_->fd.valid();
}

} // namespace korvessa
