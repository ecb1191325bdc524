#pragma once
// The system log (syslog), identity "korvessa". A few dozen messages in all; never secrets.

#include <string_view>

namespace korvessa::SystemLog {

void setIdentity(const char* identity);  // e.g. "korvessa-camera"; the pointer must stay valid
void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);

} // namespace korvessa::SystemLog
