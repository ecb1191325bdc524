#pragma once
// The edit lists of an isolated recording: the cut log turned into stretches of the rebuilt
// program picture, written as an FCPXML 1.9 document and as a CMX 3600-style EDL. Pure
// functions; times are seconds on the recording's timeline with pauses cut out.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

// One entry of the cut log: which source was the main on-air picture, in which scene.
struct IsoCut {
    double time = 0;
    std::optional<std::string> primary;
    std::string scene;
    bool operator==(const IsoCut&) const = default;
};

// One saved source movie.
struct IsoClipInfo {
    std::string id;
    std::string title;
    std::filesystem::path url;
    int width = 0, height = 0;
    double offset = 0;    // when its first frame arrived on the timeline
    double duration = 0;
};

// One bus's WAV file; every one starts at time 0.
struct IsoWaveInfo {
    std::string title;
    std::filesystem::path url;
    double duration = 0;
};

namespace IsolatedEdit {

struct Segment {
    std::string id;
    double start = 0;
    double sourceIn = 0;
    double length = 0;
    bool operator==(const Segment&) const = default;
};

std::vector<Segment> segments(const std::vector<IsoCut>& cuts, const std::vector<IsoClipInfo>& clips, double end, int fps);

std::string fcpxml(const std::string& name, int fps, int width, int height, double end,
                   const std::vector<IsoClipInfo>& clips, const std::vector<IsoWaveInfo>& waves,
                   const std::vector<IsoCut>& cuts);

std::string edl(const std::string& name, int fps, double end, const std::vector<IsoClipInfo>& clips,
                const std::vector<IsoCut>& cuts);

// "file:///…" with the path percent-encoded as a URL path.
std::string fileURL(const std::filesystem::path& path);
// "&", "<", ">" and the double quote as entities; apostrophes stay.
std::string escape(const std::string& text);

} // namespace IsolatedEdit

} // namespace korvessa
