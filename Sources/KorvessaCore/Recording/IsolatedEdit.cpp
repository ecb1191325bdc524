#include "KorvessaCore/Recording/IsolatedEdit.hpp"

#include "Platform/FileURL.hpp"

#include <QString>

#include <cmath>
#include <cstdio>
#include <map>

namespace korvessa::IsolatedEdit {

namespace {

int rate(int fps) { return fps > 1 ? fps : 1; }

// Halves away from zero, as the frame counts of both lists need.
long long roundHalfAway(double value) { return std::isfinite(value) ? std::llround(value) : 0; }

std::string time(double seconds, int f) {
    const long long n = roundHalfAway(seconds * f);
    if (n < 1) return "0s";
    return std::to_string(n) + "/" + std::to_string(f) + "s";
}

std::string audioTime(double seconds) {
    const long long n = roundHalfAway(seconds * 48000);
    if (n < 1) return "0s";
    return std::to_string(n) + "/48000s";
}

std::string attr(const char* name, const std::string& value) { return std::string(" ") + name + "=\"" + value + "\""; }

std::string line(int indent, const std::string& text) { return std::string(static_cast<std::size_t>(indent), ' ') + text + "\n"; }

std::string code(double seconds, int f) {
    long long n = roundHalfAway(seconds * f);
    if (n < 0) n = 0;
    const long long s = n / f;
    const long long hours = s / 3600;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", hours, s / 60 - hours * 60, s % 60, n % f);
    return text;
}

std::string reel(const std::string& id) {
    QString kept;
    for (const QChar c : QString::fromStdString(id).toUpper())
        if (c.isLetterOrNumber()) kept += c;
    kept = kept.left(8);
    while (kept.size() < 8) kept += QLatin1Char(' ');
    return kept.toStdString();
}

const IsoClipInfo* firstClip(const std::vector<IsoClipInfo>& clips, const std::string& id, std::size_t* index = nullptr) {
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (clips[i].id == id) {
            if (index) *index = i;
            return &clips[i];
        }
    return nullptr;
}

} // namespace

std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string fileURL(const std::filesystem::path& path) { return FileURL::encode(path); }

std::vector<Segment> segments(const std::vector<IsoCut>& cuts, const std::vector<IsoClipInfo>& clips, double end, int fps) {
    const int f = rate(fps);
    std::map<std::string, const IsoClipInfo*> byID;
    for (const auto& clip : clips) byID.emplace(clip.id, &clip);  // the first of a shared id counts

    std::vector<Segment> out;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const IsoCut& cut = cuts[i];
        if (!cut.primary) continue;
        const auto found = byID.find(*cut.primary);
        if (found == byID.end()) continue;
        const IsoClipInfo& clip = *found->second;
        const double next = i + 1 < cuts.size() ? cuts[i + 1].time : end;
        const double start = std::max(cut.time, clip.offset);
        const double stop = std::min({clip.offset + clip.duration, next, end});
        const double length = stop - start;
        if (length < 1.0 / f) continue;
        const double sourceIn = start - clip.offset > 0 ? start - clip.offset : 0;
        if (!out.empty() && out.back().id == clip.id &&
            std::fabs(out.back().start + out.back().length - start) < 0.5 / f) {
            out.back().length = start + length - out.back().start;
            continue;
        }
        out.push_back(Segment{clip.id, start, sourceIn, length});
    }
    return out;
}

std::string fcpxml(const std::string& name, int fps, int width, int height, double end,
                   const std::vector<IsoClipInfo>& clips, const std::vector<IsoWaveInfo>& waves,
                   const std::vector<IsoCut>& cuts) {
    const int f = rate(fps);
    if (!(end >= 1.0 / f)) end = 1.0 / f;
    const auto pieces = segments(cuts, clips, end, f);
    const std::string frame = "1/" + std::to_string(f) + "s";
    const std::string rec709 = "1-1-1 (Rec. 709)";

    std::string x;
    x += line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    x += line(0, "<!DOCTYPE fcpxml>");
    x += line(0, "<fcpxml" + attr("version", "1.9") + ">");
    x += line(2, "<resources>");
    x += line(4, "<format" + attr("id", "r0") + attr("frameDuration", frame) + attr("width", std::to_string(width)) +
                     attr("height", std::to_string(height)) + attr("colorSpace", rec709) + "/>");
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& c = clips[i];
        const std::string n = std::to_string(i);
        x += line(4, "<format" + attr("id", "f" + n) + attr("frameDuration", frame) + attr("width", std::to_string(c.width)) +
                         attr("height", std::to_string(c.height)) + attr("colorSpace", rec709) + "/>");
        x += line(4, "<asset" + attr("id", "v" + n) + attr("name", escape(c.title)) + attr("start", "0s") +
                         attr("duration", time(c.duration, f)) + attr("hasVideo", "1") + attr("format", "f" + n) +
                         attr("src", escape(fileURL(c.url))) + "/>");
    }
    for (std::size_t j = 0; j < waves.size(); ++j) {
        const auto& w = waves[j];
        x += line(4, "<asset" + attr("id", "a" + std::to_string(j)) + attr("name", escape(w.title)) + attr("start", "0s") +
                         attr("duration", audioTime(w.duration)) + attr("hasAudio", "1") + attr("audioSources", "1") +
                         attr("audioChannels", "2") + attr("audioRate", "48000") + attr("src", escape(fileURL(w.url))) + "/>");
    }
    x += line(2, "</resources>");
    x += line(2, "<library>");
    x += line(4, "<event" + attr("name", escape(name)) + ">");
    x += line(6, "<project" + attr("name", escape(name)) + ">");
    x += line(8, "<sequence" + attr("format", "r0") + attr("duration", time(end, f)) + attr("tcStart", "0s") +
                     attr("tcFormat", "NDF") + attr("audioLayout", "stereo") + attr("audioRate", "48k") + ">");
    x += line(10, "<spine>");
    x += line(12, "<gap" + attr("name", "Recording") + attr("offset", "0s") + attr("start", "0s") +
                      attr("duration", time(end, f)) + ">");
    for (const auto& s : pieces) {
        std::size_t j = 0;
        const IsoClipInfo* clip = firstClip(clips, s.id, &j);
        if (!clip) continue;
        const std::string n = std::to_string(j);
        x += line(14, "<asset-clip" + attr("ref", "v" + n) + attr("lane", "1") + attr("offset", time(s.start, f)) +
                          attr("name", escape(clip->title)) + attr("start", time(s.sourceIn, f)) +
                          attr("duration", time(s.length, f)) + attr("format", "f" + n) + attr("tcFormat", "NDF") + "/>");
    }
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& c = clips[i];
        const std::string n = std::to_string(i);
        x += line(14, "<asset-clip" + attr("ref", "v" + n) + attr("lane", std::to_string(i + 2)) +
                          attr("offset", time(c.offset, f)) + attr("name", escape(c.title + " (all)")) + attr("start", "0s") +
                          attr("duration", time(c.duration, f)) + attr("format", "f" + n) + attr("tcFormat", "NDF") +
                          attr("enabled", "0") + "/>");
    }
    for (std::size_t j = 0; j < waves.size(); ++j) {
        const auto& w = waves[j];
        x += line(14, "<asset-clip" + attr("ref", "a" + std::to_string(j)) + attr("lane", "-" + std::to_string(j + 1)) +
                          attr("offset", "0s") + attr("name", escape(w.title)) + attr("start", "0s") +
                          attr("duration", audioTime(w.duration)) + "/>");
    }
    std::optional<std::string> lastScene;
    for (const auto& cut : cuts) {
        if (lastScene && *lastScene == cut.scene) continue;
        lastScene = cut.scene;
        x += line(14, "<marker" + attr("start", time(cut.time, f)) + attr("duration", frame) + attr("value", escape(cut.scene)) + "/>");
    }
    x += line(12, "</gap>");
    x += line(10, "</spine>");
    x += line(8, "</sequence>");
    x += line(6, "</project>");
    x += line(4, "</event>");
    x += line(2, "</library>");
    x += line(0, "</fcpxml>");
    return x;
}

std::string edl(const std::string& name, int fps, double end, const std::vector<IsoClipInfo>& clips,
                const std::vector<IsoCut>& cuts) {
    std::string out = "TITLE: " + name + "\nFCM: NON-DROP FRAME\n\n";
    const int f = rate(fps);
    if (!(end >= 1.0)) end = 1.0;
    int event = 0;
    for (const auto& s : segments(cuts, clips, end, f)) {
        const IsoClipInfo* clip = firstClip(clips, s.id);
        if (!clip) continue;
        ++event;
        char head[64];
        std::snprintf(head, sizeof head, "%03d  ", event);
        out += head + reel(clip->id) + " V     C        " + code(s.sourceIn, f) + " " + code(s.sourceIn + s.length, f) + " " +
               code(s.start, f) + " " + code(s.start + s.length, f) + "\n";
        out += "* FROM CLIP NAME: " + clip->url.filename().string() + "\n\n";
    }
    return out;
}

} // namespace korvessa::IsolatedEdit
