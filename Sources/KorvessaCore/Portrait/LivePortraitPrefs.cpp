/*
 * Reads and writes the live portrait's settings straight through UserDefaults and holds nothing in
 * memory. Readers replace a missing or unusable value with a default and bring numbers into range,
 * so an odd entry in the store never reaches a caller. Setters correct the value before storing it
 * and announce last, so an observer that reads back finds the new one.
 */
#include "KorvessaCore/Portrait/LivePortraitPrefs.hpp"

#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {
namespace {

void announce() { NotificationCenter::defaultCenter().post(LivePortraitPrefs::didChangeNotification); }

// Text, NaN and infinity count as not set, so callers fall back to their default.
std::optional<double> number(const char* key) {
    const auto value = UserDefaults::standard().object(key);
    if (!value || !value->is_number()) return std::nullopt;
    const double v = value->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

bool allowedDrive(long long v) { return v == 192 || v == 256 || v == 384; }

} // namespace

bool LivePortraitPrefs::isProfile(const std::string& value) {
    return value == "speed" || value == "turbo" || value == "ultra";
}

double LivePortraitPrefs::audioDelayMs() { return std::clamp(number(audioDelayKey).value_or(0.0), 0.0, 3000.0); }

void LivePortraitPrefs::setAudioDelayMs(double value) {
    // NaN is caught first because std::clamp would let it through; 120.6 is stored as 121,
    // infinity as 3000.
    const double stored = std::isnan(value) ? 0.0 : std::clamp(std::round(value), 0.0, 3000.0);
    UserDefaults::standard().set(audioDelayKey, stored);
    announce();
}

int LivePortraitPrefs::maxDrive() {
    const auto v = number(maxDriveKey);
    // A fraction is refused, not cut: 256.5 gives 192, not 256.
    if (!v || *v != std::floor(*v) || !allowedDrive(static_cast<long long>(*v))) return 192;
    return static_cast<int>(*v);
}

void LivePortraitPrefs::setMaxDrive(int value) {
    UserDefaults::standard().set(maxDriveKey, allowedDrive(value) ? value : 192);
    announce();
}

std::string LivePortraitPrefs::profile() {
    const auto v = UserDefaults::standard().string(profileKey);
    return v && isProfile(*v) ? *v : "turbo";
}

void LivePortraitPrefs::setProfile(const std::string& value) {
    UserDefaults::standard().set(profileKey, isProfile(value) ? value : "turbo");
    announce();
}

double LivePortraitPrefs::inferPerSecond() { return std::clamp(number(inferKey).value_or(6.0), 4.0, 20.0); }

void LivePortraitPrefs::setInferPerSecond(double value) {
    // NaN goes to the lower bound 4, not to the 6 that a missing value reads as.
    UserDefaults::standard().set(inferKey, std::isnan(value) ? 4.0 : std::clamp(value, 4.0, 20.0));
    announce();
}

} // namespace korvessa
