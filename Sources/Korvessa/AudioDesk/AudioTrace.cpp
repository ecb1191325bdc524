#include "Korvessa/AudioDesk/AudioTrace.hpp"

namespace korvessa::AudioTrace {

// The diagnostics trace joins here once it is part of the build.
void say(std::string_view) {}
void count(std::string_view) {}
void addMs(std::string_view, double) {}

} // namespace korvessa::AudioTrace
