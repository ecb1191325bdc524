/*
 * Reads and writes the guest settings in UserDefaults, with a fallback where a key holds nothing
 * of the right type. The program's bitrate limit has two keys, kilobits and whole megabits;
 * programBitrate prefers the first, and apply clears the second.
 */
#include "Korvessa/Guests/GuestQuality.hpp"

#include "Platform/UserDefaults.hpp"

#include <algorithm>

namespace korvessa::GuestQuality {

std::vector<double> bitrateChoices() {
    std::vector<double> out;
    // Whole numbers times 0.5 are exact in a double, so no error builds up.
    for (int half = 1; half <= 60; ++half) out.push_back(half * 0.5);
    return out;
}

std::int64_t value(const std::string& key, std::int64_t fallback) {
    const auto stored = UserDefaults::standard().object(key);
    return stored && stored->is_number_integer() ? stored->get<std::int64_t>() : fallback;
}

std::int64_t programBitrate() {
    const auto kbps = UserDefaults::standard().object(programKbpsKey);
    if (kbps && kbps->is_number_integer()) return std::max<std::int64_t>(kbps->get<std::int64_t>(), 0) * 1000;
    return value(programMbpsKey, 0) * 1000000;
}

bool monitorEnabled() {
    const auto stored = UserDefaults::standard().object(monitorKey);
    // The bool is read only after the type check; a stored integer 0 leaves the monitor on.
    return !(stored && stored->is_boolean()) || stored->get<bool>();
}

void apply(const Preset& p) {
    auto& d = UserDefaults::standard();
    d.set(programEdgeKey, p.programEdge);
    d.set(programFPSKey, p.programFPS);
    if (p.programMbps <= 0)
        d.remove(programKbpsKey);
    else
        d.set(programKbpsKey, p.programMbps * 1000);
    // Removed in both cases: with the kilobit key gone, a stored megabit value of 4 would
    // otherwise limit the program to 4000000 where automatic is meant.
    d.remove(programMbpsKey);
    d.set(cameraEdgeKey, p.cameraEdge);
    d.set(cameraFPSKey, p.cameraFPS);
    d.set(programAspectKey, p.programAspect);
    d.set(cameraShapeKey, p.cameraShape);
    d.set(peakKey, p.peak);
    d.set(keyFrameKey, p.keyFrame);
    d.set(constantKey, p.constant);
    d.set(priorityKey, p.priority);
    d.set(profileKey, p.profile);
}

} // namespace korvessa::GuestQuality
