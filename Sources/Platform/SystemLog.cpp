#include "Platform/SystemLog.hpp"

#include <syslog.h>

#include <mutex>
#include <string>

namespace korvessa::SystemLog {

namespace {
std::mutex mutex;
const char* ident = "korvessa";
bool opened = false;
std::function<void(std::string_view)> observer;

void write(int priority, std::string_view message) {
    std::lock_guard lock(mutex);
    if (!opened) {
        ::openlog(ident, LOG_PID | LOG_NDELAY, LOG_USER);
        opened = true;
    }
    std::string text(message);
    ::syslog(priority, "%s", text.c_str());
    if (observer) observer(text);
}
} // namespace

void setIdentity(const char* identity) {
    std::lock_guard lock(mutex);
    ident = identity;
    if (opened) {
        ::closelog();
        opened = false;
    }
}

void setObserver(std::function<void(std::string_view message)> next) {
    std::lock_guard lock(mutex);
    observer = std::move(next);
}

void info(std::string_view message) { write(LOG_INFO, message); }
void warning(std::string_view message) { write(LOG_WARNING, message); }
void error(std::string_view message) { write(LOG_ERR, message); }

} // namespace korvessa::SystemLog
