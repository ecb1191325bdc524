#include "Platform/PipeWire/SystemAudioAccess.hpp"

namespace korvessa {

namespace SystemAudioAccess {

Status status() { return Status::granted; }

const char* statusName(Status s) {
    switch (s) {
    case Status::granted: return "granted";
    case Status::denied: return "denied";
    case Status::undetermined: return "undetermined";
    case Status::unavailable: return "unavailable";
    }
    return "unavailable";
}

void askIfNeeded(const std::function<void(bool)>& done) {
    if (done) done(status() == Status::granted);
}

void allowOrOpenSettings() {}
void openSettings() {}

} // namespace SystemAudioAccess

} // namespace korvessa
