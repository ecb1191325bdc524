#pragma once
// The source portraits live portrait can animate: three demo pictures shipped with the studio
// and the user's own, all plain files in the data folder's "Portraits". Every call reads the
// folder afresh; changes are announced later on the main queue.

#include <QImage>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class PortraitCatalog {
public:
    static constexpr const char* didChangeNotification = "PortraitCatalog.didChange";

    struct Preset {
        std::string id;    // "demo-a" … or "user-XXXXXXXX"
        std::string name;  // shown to the user
        std::string path;  // absolute
        bool operator==(const Preset&) const = default;
    };

    static std::vector<Preset> presets();
    static std::vector<Preset> userPortraits();
    // Copies the picture in as a new user portrait; its new path, or none.
    static std::optional<std::filesystem::path> importUserPortrait(const std::filesystem::path& file);
    static void removeUserPortrait(const std::string& id);
    // A square of `side` pixels covered by the picture's middle; none when it does not read.
    static std::optional<QImage> thumbnail(const std::filesystem::path& file, int side);

    // The folder (made and seeded with the demos on every call).
    static std::filesystem::path portraitsDirectory();
    // Where the demo pictures are taken from; tests point both elsewhere.
    static void setFoldersForTesting(std::filesystem::path portraits, std::filesystem::path demos);

private:
    static void seedIfNeeded(const std::filesystem::path& folder);
    static void notify();
};

} // namespace korvessa
