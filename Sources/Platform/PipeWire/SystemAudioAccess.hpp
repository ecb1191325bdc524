#pragma once
// Permission to record what the system plays. Linux asks nobody: always granted.

#include <functional>

namespace korvessa::SystemAudioAccess {

enum class Status { granted = 0, denied = 1, undetermined = 2, unavailable = 3 };
Status status();
const char* statusName(Status status);
void askIfNeeded(const std::function<void(bool granted)>& done);
void allowOrOpenSettings();
void openSettings();

} // namespace korvessa::SystemAudioAccess
