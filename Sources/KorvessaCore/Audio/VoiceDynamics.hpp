#pragma once
// The voice leveller (brings the host's voice towards a steady level) and the music ducker
// (lowers music-like buses while the host speaks), with their switches in the settings.

#include <array>
#include <span>

namespace korvessa {

namespace VoiceDynamicsSettings {
constexpr const char* levelsKey = "korvessa.audio.level";
constexpr const char* ducksKey = "korvessa.audio.duck";
constexpr const char* duckDBKey = "korvessa.audio.duck.db";
bool levels();
bool ducks();
float duckDB();
constexpr std::array<float, 4> depths {-6, -12, -18, -24};
} // namespace VoiceDynamicsSettings

struct VoiceLeveler {
    float gain = 1.0f;
    float level = 0.0f;  // smoothed RMS of the voice

    void process(std::span<float> samples, double rate);
};

struct MusicDucker {
    float gain = 1.0f;
    double hold = 0;  // seconds

    // One step per voice block at 48 kHz; returns the duck factor for the block.
    float step(std::span<const float> levelledVoice, float duckDB, bool active);
};

} // namespace korvessa
