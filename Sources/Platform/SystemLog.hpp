#pragma once
// The system log (syslog), identity "korvessa". A few dozen messages in all; never secrets.

#include <functional>
#include <string_view>

namespace korvessa::SystemLog {

void setIdentity(const char* identity);  // e.g. "korvessa-camera"; the pointer must stay valid
void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);

// Also hands every message to `observer` (tests read the log this way); empty to stop. It is
// called under the log's lock and must not log itself.
void setObserver(std::function<void(std::string_view message)> observer);

} // namespace korvessa::SystemLog
