#pragma once
// The desk's lines and timings in the diagnostics trace.

#include <string_view>

namespace korvessa::AudioTrace {

void say(std::string_view text);
void count(std::string_view name);
void addMs(std::string_view name, double ms);

} // namespace korvessa::AudioTrace
