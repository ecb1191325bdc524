#pragma once
// The arithmetic behind the faders and meters: the cube-root fader law, the decibel text,
// the meter's fall-back ballistics and its decibel scale.

#include "KorvessaCore/Localisation/L10n.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace korvessa::MeterMath {

// Fader position p in 0 … ∛2; volume p³ (0 to 2, unity at p = 1).
inline double faderMax() { return std::cbrt(2.0); }
inline double faderPosition(double volume) { return std::cbrt(std::max(volume, 0.0)); }
inline double volumeAt(double position) {
    double p = std::max(position, 0.0);
    return p * p * p;
}

// One decimal with a sign, in the language's number format ("+6,0 dB" in German).
inline std::string decibelText(double volume, AppLanguage language) {
    if (volume < 0.0001) return L10n::text(language, "mixer.decibels.silent");
    const double db = 20 * std::log10(volume);
    const std::string value = std::fabs(db) < 0.05 ? L10n::number(language, 0.0, 1) : L10n::signedNumber(language, db, 1);
    const FormatArg args[] = {FormatArg(value)};
    return L10n::text(language, "mixer.decibels", args);
}
inline std::string decibelText(double volume) { return decibelText(volume, AppLanguage::current()); }

// Rises are instant; falls go at most to 78 % of the previous value per update.
inline float nextDisplay(float display, float level) {
    if (level <= display * 0.78f && level < display) return display * 0.78f;
    return level;
}

// Bar length for a drawn value on a bar of length L: linear in dB from -60 (empty) to 0 (full),
// in half-point steps.
inline double drawnLength(float display, double length, bool muted) {
    if (display <= 1e-7f || muted) return 0;
    double db = 20 * std::log10(static_cast<double>(display));
    if (db <= -59.5) return 0;
    double f = std::max((std::min(db, 0.0) + 60) / 60, 0.0);
    return std::round(length * f * 2) / 2;
}

// Scroll-wheel volume: a step on the fader, kept within 0 … 2.
inline double scrolledVolume(double volume, double deltaY) {
    double p = std::clamp(faderPosition(volume) + 0.018 * deltaY, 0.0, faderMax());
    return volumeAt(p);
}

} // namespace korvessa::MeterMath
