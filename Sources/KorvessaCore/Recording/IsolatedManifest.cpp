#include "KorvessaCore/Recording/IsolatedManifest.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace korvessa::IsolatedManifest {

namespace {

constexpr const char* kNote =
    "Every file starts at the same instant (offset 0). Video offsets say how late a source went live. Pauses are cut out of every file.";

std::string utcStamp(std::time_t when) {
    std::tm tm {};
    gmtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

} // namespace

double milliseconds(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    const double value = static_cast<double>(std::llround(seconds * 1000)) / 1000;
    return value == 0 ? 0 : value;  // never "-0"
}

std::string text(const std::string& programName, std::time_t started, int fps, std::vector<IsoMovieEntry> movies,
                 std::vector<IsoWaveEntry> waves, const std::vector<IsoCut>& cuts) {
    std::sort(movies.begin(), movies.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
    std::sort(waves.begin(), waves.end(), [](const auto& a, const auto& b) { return a.file < b.file; });

    nlohmann::json video = nlohmann::json::array();
    for (const auto& m : movies)
        video.push_back({{"duration", milliseconds(m.duration)}, {"file", m.file}, {"fps", fps}, {"height", m.height},
                         {"kind", m.kind}, {"offset", milliseconds(m.offset)}, {"source", m.source}, {"title", m.title},
                         {"width", m.width}});
    nlohmann::json audio = nlohmann::json::array();
    for (const auto& w : waves)
        audio.push_back({{"bus", w.bus}, {"duration", milliseconds(static_cast<double>(w.frames) / 48000.0)},
                         {"file", w.file}, {"offset", 0}, {"sampleRate", 48000}, {"title", w.title}});
    nlohmann::json log = nlohmann::json::array();
    for (const auto& c : cuts)
        log.push_back({{"scene", c.scene},
                       {"source", c.primary ? nlohmann::json(*c.primary) : nlohmann::json(nullptr)},
                       {"time", milliseconds(c.time)}});

    // nlohmann's objects keep their members sorted by key.
    const nlohmann::json root = {{"app", "Korvessa"}, {"audio", audio},        {"cuts", log},
                                 {"format", 1},       {"note", kNote},         {"program", programName},
                                 {"started", utcStamp(started)}, {"video", video}};
    return root.dump(2) + "\n";
}

} // namespace korvessa::IsolatedManifest
