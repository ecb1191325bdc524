#include "Korvessa/Controllers/RecordingQuality.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Platform/StoredSwitch.hpp"
#include "Platform/UserDefaults.hpp"

#include <cmath>
#include <cstdio>

namespace korvessa {

namespace RecordingQuality {

std::string tier(std::string_view text) {
    if (text == "low" || text == "medium") return std::string(text);
    return "high";
}

std::string storedTier(const UserDefaults& defaults) { return tier(defaults.string(qualityKey).value_or("high")); }

bool includesAudio(const UserDefaults& defaults) {
    return storedSwitch(defaults, audioKey).value_or(true);
}

int bitrate(std::string_view tierText, int width, int fps) {
    const std::string t = tier(tierText);
    const int column = t == "low" ? 0 : t == "medium" ? 1 : 2;
    static constexpr int table[][3] = {
        {3, 4, 6},     // under 1900 wide, any rate
        {4, 6, 8},     // 1900 ... 3799 under 50 fps
        {5, 8, 12},    // 1900 ... 2499 at 50 fps or more
        {10, 16, 24},  // 2500 ... 3799 at 50 fps or more
        {20, 35, 45},  // 3800 and wider under 50 fps
        {35, 53, 68},  // 3800 and wider at 50 fps or more
    };
    const bool fast = fps >= 50;
    int row = 0;
    if (width < 1900) row = 0;
    else if (width < 2500) row = fast ? 2 : 1;
    else if (width < 3800) row = fast ? 3 : 1;
    else row = fast ? 5 : 4;
    return table[row][column];
}

int fileBitrate(int mbps, bool hevc) {
    if (!hevc) return mbps;
    return std::max(2, static_cast<int>(std::lround(0.6 * mbps)));
}

std::int64_t recordBytes(double seconds, int mbps, bool audio) {
    const double bitsPerSecond = mbps * 1'000'000.0 + (audio ? 192'000.0 : 0.0);
    return static_cast<std::int64_t>(seconds * bitsPerSecond / 8);
}

std::string sizeText(std::int64_t bytes) {
    const AppLanguage language = AppLanguage::current();
    const double mb = static_cast<double>(bytes) / 1e6;
    // File sizes are written without a zero fraction: "45 MB", not "45.0 MB".
    const double value = mb >= 1000 ? mb / 1000 : mb;
    const int decimals = mb >= 1000 || mb < 100 ? 1 : 0;
    const FormatArg args[] = {FormatArg(L10n::number(language, value, 0, decimals))};
    return L10n::text(language, mb >= 1000 ? "units.gigabytes" : "units.megabytes", args);
}

} // namespace RecordingQuality

namespace RecordNames {

std::string stamp(std::time_t when) {
    std::tm local {};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
    return text;
}

std::string movie(const std::string& stamp) { return "Korvessa " + stamp + ".mov"; }
std::string isolatedFolder(const std::string& stamp) { return "Korvessa " + stamp + " ISO"; }

std::string freeStamp(const std::filesystem::path& folder, const std::string& stamp) {
    auto taken = [&folder](const std::string& s) {
        std::error_code ignored;
        const std::filesystem::path main = folder / movie(s);
        for (const auto& path : {main, DualProgram::verticalMovie(main), folder / isolatedFolder(s)})
            if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) return true;
        return false;
    };
    if (!taken(stamp)) return stamp;
    for (int n = 2;; ++n) {
        const std::string candidate = stamp + " " + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

} // namespace RecordNames

} // namespace korvessa
