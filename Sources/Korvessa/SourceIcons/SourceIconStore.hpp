#pragma once
// The one store of source icons: which icon each kind uses, the user's imported pictures (kept
// under the data folder), rendering and tinting on demand, and the icon payload for phones.
// Main thread only.

#include "Korvessa/SourceIcons/SourceKind.hpp"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvessa {

struct SourceIconEntry {
    std::string id;    // a built-in id, or "custom.<uuid>"
    QString name;      // shown name
    std::optional<SourceKind> kind;  // none for custom icons
    bool operator==(const SourceIconEntry&) const = default;
};

struct CustomIconRecord {
    std::string id;    // "custom.<uuid>"
    std::string name;  // the imported file's name without its extension
    std::string file;  // bare file name inside the icon folder
    bool operator==(const CustomIconRecord&) const = default;
};

class SourceIconImportError : public std::runtime_error {
public:
    enum Kind { unreadable, tooLarge, fileSystem };
    SourceIconImportError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class SourceIconStore {
public:
    static constexpr const char* choiceKey = "korvessa.sourceIcons.choice";
    static constexpr const char* customKey = "korvessa.sourceIcons.custom";
    static constexpr const char* didChangeNotification = "korvessa.sourceIcons";
    static constexpr std::uintmax_t maxImportBytes = 8'000'000;
    static constexpr int glyphSide = 256;
    static constexpr int payloadSide = 96;

    struct Glyph {
        QImage image;  // glyphSide square, premultiplied ARGB
        bool colorful = false;
    };

    static SourceIconStore& shared();
    // Reads the stored choices and custom records (tests make their own stores).
    SourceIconStore();

    static std::filesystem::path iconFolder();

    std::vector<SourceIconEntry> customIcons() const;
    const std::vector<SourceIconEntry>& builtins() const { return builtins_; }
    // This kind's built-ins, then every custom icon, then the other built-ins.
    std::vector<SourceIconEntry> library(SourceKind kind) const;
    std::string iconID(SourceKind kind) const;
    bool isDefault(SourceKind kind) const;
    const std::map<std::string, std::string>& choices() const { return choices_; }
    const std::vector<CustomIconRecord>& customRecords() const { return customRecords_; }

    void choose(const std::string& id, SourceKind kind);
    void removeCustom(const std::string& id);
    // Copies the picture into the icon folder; throws SourceIconImportError. Posts nothing.
    SourceIconEntry addCustom(const std::filesystem::path& file);
    // Forgets every explicit choice: all kinds return to their defaults.
    void resetAllChoices();
    void resetChoice(SourceKind kind);

    std::optional<Glyph> glyph(const std::string& id);
    std::optional<QImage> image(const std::string& id, const QColor& ink);
    // {"rev": ..., "icons": {<kind>: {"png": base64, "mono": bool}}}; none when no icon renders.
    std::optional<QByteArray> remotePayload();

    static bool isColorful(const QImage& raster);
    static QString hexKey(const QColor& color);

private:
    bool exists(const std::string& id) const;
    void saveChoices();
    void saveCustom();
    const CustomIconRecord* record(const std::string& id) const;

    std::vector<CustomIconRecord> customRecords_;
    std::map<std::string, std::string> choices_;
    std::unordered_map<std::string, Glyph> masks_;
    std::unordered_map<std::string, QImage> tinted_;
    std::vector<SourceIconEntry> builtins_;
    std::unordered_map<std::string, std::string> svgByID_;
};

} // namespace korvessa
