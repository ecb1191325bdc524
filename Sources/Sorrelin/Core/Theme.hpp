#pragma once
// The package theme: twelve scheme colours, heading and body fonts, and its reader.

#include "Sorrelin/Core/Expected.hpp"
#include "Sorrelin/Core/PPTXError.hpp"
#include "Sorrelin/Core/ZipArchive.hpp"

#include <QColor>
#include <QString>

#include <map>
#include <optional>
#include <variant>

namespace sorrelin {

struct ThemeColor {
    struct ColorType {
        enum class Kind { rgb, system };
        Kind kind = Kind::rgb;
        QString value;                    // RRGGBB for rgb, the system colour's name for system
        std::optional<QString> lastColor; // system only

        static ColorType rgb(QString hex) { return {Kind::rgb, std::move(hex), std::nullopt}; }
        static ColorType system(QString name, std::optional<QString> lastColor) {
            return {Kind::system, std::move(name), std::move(lastColor)};
        }
        bool operator==(const ColorType&) const = default;
    };

    ColorType type;

    QString hexValue() const;
    QColor cgColor() const;
    // Value in thousandths of a percent: 100000 is 100 %.
    QColor withTint(int tint) const;
    QColor withShade(int shade) const;
    bool operator==(const ThemeColor&) const = default;
};

struct ColorScheme {
    QString name;
    ThemeColor dark1, dark2, light1, light2;
    ThemeColor accent1, accent2, accent3, accent4, accent5, accent6;
    ThemeColor hyperlink, followedHyperlink;

    // The slot for a scheme colour name ("dk1", "accent3", "folHlink", ...), any letter case.
    std::optional<ThemeColor> color(const QString& name) const;
};

struct FontCollection {
    QString latin;
    std::optional<QString> eastAsian;
    std::optional<QString> complexScript;
    std::map<QString, QString> supplementalFonts;
};

struct FontScheme {
    QString name;
    FontCollection majorFont;
    FontCollection minorFont;
};

struct FormatScheme {
    QString name;
};

struct Theme {
    QString name;
    ColorScheme colorScheme;
    FontScheme fontScheme;
    FormatScheme formatScheme;
};

class ThemeParser {
public:
    struct LoadError {
        std::variant<PPTXError, ZipArchive::Error> cause;
        QString description() const;
    };

    static constexpr const char* kDefaultThemePath = "ppt/theme/theme1.xml";

    // The package theme at ppt/theme/theme1.xml; none when the package has none.
    Expected<std::optional<Theme>, LoadError> parseTheme(const ZipArchive& archive) const;
    // The theme at a named part (the one a slide master names).
    Expected<std::optional<Theme>, LoadError> parseTheme(const ZipArchive& archive, const QString& partName) const;
    Expected<Theme, PPTXError> parseTheme(const QByteArray& data) const;
    Expected<Theme, PPTXError> parseThemeV2(const QByteArray& data) const;
};

} // namespace sorrelin
