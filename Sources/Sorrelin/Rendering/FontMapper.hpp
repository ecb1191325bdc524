#pragma once
// Maps the font names a deck names to the Debian fonts installed here (metric-compatible ones
// where they exist), found through fontconfig.

#include <QFont>
#include <QString>

#include <map>
#include <optional>

namespace sorrelin {

class FontMapper {
public:
    struct Face {
        QString family;
        QFont::Weight weight = QFont::Normal;
    };

    FontMapper();

    // Document font name to installed face.
    std::map<QString, Face> fontMap;

    QString mapFontName(const QString& name) const;
    QFont mapFont(const QFont& font) const;
    // A stand-in of the same kind: monospaced, serif or sans, keeping bold and italic.
    std::optional<QFont> findBestMatch(const QFont& font) const;
    // The font for a document run: the mapped or named family when installed, else the
    // system font; size in points.
    QFont fontForName(const std::optional<QString>& name, double size) const;

    // True when fontconfig knows a font of this family.
    static bool isInstalled(const QString& family);
    // Fontconfig's default sans-serif family.
    static QString systemFamily();
    static QFont systemFont(double size, QFont::Weight weight = QFont::Normal);
    // A font of the family at a size in points, laid out without hinting so that it scales.
    static QFont makeFont(const QString& family, double size, QFont::Weight weight = QFont::Normal);
};

} // namespace sorrelin
