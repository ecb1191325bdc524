#include "Sorrelin/Rendering/FontMapper.hpp"

#include <QFontInfo>

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <unordered_map>

namespace sorrelin {

namespace {

std::mutex& fontconfigMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

FontMapper::FontMapper() {
    const QString sansCJK = QStringLiteral("Noto Sans CJK JP");
    const QString serifCJK = QStringLiteral("Noto Serif CJK JP");
    fontMap = {
        {QStringLiteral("Calibri"), {QStringLiteral("Carlito")}},
        {QStringLiteral("Calibri Light"), {QStringLiteral("Carlito"), QFont::Light}},
        {QStringLiteral("Cambria"), {QStringLiteral("Caladea")}},
        {QStringLiteral("Arial"), {QStringLiteral("Liberation Sans")}},
        {QStringLiteral("Arial Black"), {QStringLiteral("Liberation Sans"), QFont::Black}},
        {QStringLiteral("Times New Roman"), {QStringLiteral("Liberation Serif")}},
        {QStringLiteral("Comic Sans MS"), {QStringLiteral("DejaVu Sans")}},
        {QStringLiteral("Courier New"), {QStringLiteral("Liberation Mono")}},
        {QStringLiteral("Georgia"), {QStringLiteral("DejaVu Serif")}},
        {QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans Condensed")}},
        {QStringLiteral("Trebuchet MS"), {QStringLiteral("Noto Sans")}},
        {QStringLiteral("Verdana"), {QStringLiteral("DejaVu Sans")}},
        {QStringLiteral("Impact"), {QStringLiteral("DejaVu Sans Condensed"), QFont::Bold}},
        {QStringLiteral("Lucida Console"), {QStringLiteral("DejaVu Sans Mono")}},
        {QStringLiteral("Lucida Sans"), {QStringLiteral("DejaVu Sans")}},
        {QStringLiteral("Palatino Linotype"), {QStringLiteral("Noto Serif")}},
        {QStringLiteral("Segoe UI"), {QStringLiteral("Noto Sans")}},
        {QStringLiteral("Segoe UI Light"), {QStringLiteral("Noto Sans"), QFont::Light}},
        {QStringLiteral("Segoe UI Semibold"), {QStringLiteral("Noto Sans"), QFont::DemiBold}},
        {QStringLiteral("MS Gothic"), {sansCJK}},
        {QStringLiteral("MS PGothic"), {sansCJK}},
        {QStringLiteral("MS Mincho"), {serifCJK}},
        {QStringLiteral("MS PMincho"), {serifCJK}},
        {QStringLiteral("Meiryo"), {sansCJK}},
        {QStringLiteral("Meiryo UI"), {sansCJK}},
        {QStringLiteral("Yu Gothic"), {sansCJK}},
        {QStringLiteral("Yu Gothic UI"), {sansCJK}},
        {QStringLiteral("Yu Mincho"), {serifCJK}},
        {QString::fromUtf8("メイリオ"), {sansCJK}},
        {QString::fromUtf8("游ゴシック"), {sansCJK}},
        {QString::fromUtf8("游明朝"), {serifCJK}},
        {QString::fromUtf8("ＭＳ ゴシック"), {sansCJK}},
        {QString::fromUtf8("ＭＳ 明朝"), {serifCJK}},
    };
}

QString FontMapper::mapFontName(const QString& name) const {
    auto found = fontMap.find(name);
    return found == fontMap.end() ? name : found->second.family;
}

bool FontMapper::isInstalled(const QString& family) {
    if (family.isEmpty()) {
        return false;
    }
    std::lock_guard lock(fontconfigMutex());
    static std::unordered_map<QString, bool> known;
    if (auto found = known.find(family); found != known.end()) {
        return found->second;
    }
    FcPattern* pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    const bool installed = fonts && fonts->nfont > 0;
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    known.emplace(family, installed);
    return installed;
}

QString FontMapper::systemFamily() {
    static const QString family = [] {
        std::lock_guard lock(fontconfigMutex());
        QString result = QStringLiteral("DejaVu Sans");
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult status = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &status)) {
            FcChar8* name = nullptr;
            if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name) {
                result = QString::fromUtf8(reinterpret_cast<const char*>(name));
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        return result;
    }();
    return family;
}

QFont FontMapper::makeFont(const QString& family, double size, QFont::Weight weight) {
    QFont font(family);
    font.setPointSizeF(std::max(size, 0.01));
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont FontMapper::systemFont(double size, QFont::Weight weight) { return makeFont(systemFamily(), size, weight); }

QFont FontMapper::fontForName(const std::optional<QString>& name, double size) const {
    if (!name) {
        return systemFont(size);
    }
    if (auto found = fontMap.find(*name); found != fontMap.end() && isInstalled(found->second.family)) {
        return makeFont(found->second.family, size, found->second.weight);
    }
    if (isInstalled(*name)) {
        return makeFont(*name, size);
    }
    return systemFont(size);
}

std::optional<QFont> FontMapper::findBestMatch(const QFont& font) const {
    const QFontInfo info(font);
    QString base;
    if (info.fixedPitch()) {
        base = QStringLiteral("Liberation Mono");
    } else if (font.family().toLower().contains(u"serif")) {
        base = QStringLiteral("Liberation Serif");
    } else {
        base = QStringLiteral("Liberation Sans");
    }
    if (!isInstalled(base)) {
        return std::nullopt;
    }
    QFont match = makeFont(base, font.pointSizeF(), font.bold() ? QFont::Bold : QFont::Normal);
    match.setItalic(font.italic());
    return match;
}

QFont FontMapper::mapFont(const QFont& font) const {
    if (auto found = fontMap.find(font.family()); found != fontMap.end() && isInstalled(found->second.family)) {
        QFont mapped = makeFont(found->second.family, font.pointSizeF(), found->second.weight);
        mapped.setItalic(font.italic());
        return mapped;
    }
    if (auto match = findBestMatch(font)) {
        return *match;
    }
    return font;
}

} // namespace sorrelin
