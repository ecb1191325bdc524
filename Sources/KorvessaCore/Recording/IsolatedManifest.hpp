#pragma once
// "session.json" of an isolated recording: which movies and WAV files the session folder
// holds, where each starts on the shared timeline, and the cut log.

#include "KorvessaCore/Recording/IsolatedEdit.hpp"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace korvessa {

struct IsoMovieEntry {
    std::string source, kind, title, file;
    int width = 0, height = 0;
    double offset = 0, duration = 0;
};

struct IsoWaveEntry {
    std::string bus, title, file;
    std::int64_t frames = 0;
};

namespace IsolatedManifest {

// Pretty-printed JSON with every object's members in key order; `movies` and `waves` are
// listed in file-name order whatever order they come in.
std::string text(const std::string& programName, std::time_t started, int fps, std::vector<IsoMovieEntry> movies,
                 std::vector<IsoWaveEntry> waves, const std::vector<IsoCut>& cuts);

// Seconds rounded to the millisecond, halves away from zero.
double milliseconds(double seconds);

} // namespace IsolatedManifest

} // namespace korvessa
