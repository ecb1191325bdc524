#pragma once
// A development aid: with KORVESSA_CODEC_PROBE naming an HTML file, an off-screen page loads it
// and every report it logs ("__KORVESSA__" and {"type": "probe", "report": ..., "done": bool})
// is written, pretty-printed with sorted keys, to "korvessa-codec-probe.part.json" (not done) or
// "korvessa-codec-probe.json" (done) in the private runtime folder (0600, never through a
// symlink). Without the variable nothing happens. Main thread.

#include <filesystem>
#include <optional>
#include <string>

namespace korvessa {

namespace CodecProbe {

inline constexpr const char* variable = "KORVESSA_CODEC_PROBE";
inline constexpr const char* partName = "korvessa-codec-probe.part.json";
inline constexpr const char* finalName = "korvessa-codec-probe.json";

// Starts the probe page when the variable is set; the page then lives until the process ends.
void runIfRequested();
// Ends the probe page now; the application's quit ends it too.
void stop();

// What one console line asks to write: the file's name and its text; none for lines that
// are not probe reports.
struct Write {
    std::string name;
    std::string text;
    bool operator==(const Write&) const = default;
};
std::optional<Write> reportOf(const std::string& line);
// Writes it into `folder` (the runtime folder by default); false when it could not.
bool write(const Write& report, const std::filesystem::path& folder = {});

} // namespace CodecProbe

} // namespace korvessa
