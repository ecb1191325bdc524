#include "Sorrelin/Core/Theme.hpp"

#include "Sorrelin/Core/Diagnostics.hpp"
#include "Sorrelin/Core/XmlEventReader.hpp"

#include <array>
#include <vector>

namespace sorrelin {

namespace {

constexpr std::array<const char*, 12> kSlotKeys = {"dk1",     "dk2",     "lt1",     "lt2",
                                                   "accent1", "accent2", "accent3", "accent4",
                                                   "accent5", "accent6", "hlink",   "folHlink"};
constexpr std::array<const char*, 12> kSlotDefaults = {"000000", "1F497D", "FFFFFF", "EEECE1",
                                                       "4F81BD", "C0504D", "9BBB59", "8064A2",
                                                       "4BACC6", "F79646", "0000FF", "800080"};

ColorScheme makeColorScheme(const QString& name, const std::map<QString, ThemeColor>& colors) {
    auto slot = [&](std::size_t i) {
        auto found = colors.find(QString::fromLatin1(kSlotKeys[i]));
        if (found != colors.end()) {
            return found->second;
        }
        return ThemeColor{ThemeColor::ColorType::rgb(QString::fromLatin1(kSlotDefaults[i]))};
    };
    return ColorScheme{name,    slot(0), slot(1), slot(2), slot(3),  slot(4),  slot(5),
                       slot(6), slot(7), slot(8), slot(9), slot(10), slot(11)};
}

FontCollection fontCollection(QString latin) { return FontCollection{std::move(latin), std::nullopt, std::nullopt, {}}; }

bool isSlotKey(QStringView key) {
    for (const char* slot : kSlotKeys) {
        if (key == QLatin1StringView(slot)) {
            return true;
        }
    }
    return false;
}

ThemeColor::ColorType colorFrom(const QString& name, const XmlAttributes& attributes, const QString& value) {
    if (name.endsWith(u"srgbClr")) {
        return ThemeColor::ColorType::rgb(value);
    }
    return ThemeColor::ColorType::system(value, attributes.value(u"lastClr"));
}

// Reads names as written; the slot of a colour is its nearest enclosing slot element.
class ThemeXMLParserDelegate : public XmlEventHandler {
public:
    std::optional<Theme> theme;

    void startElement(const QString& name, const XmlAttributes& attributes) override {
        currentElement_ = name;
        if (name == u"a:theme") {
            currentColorScheme_ = attributes.value(u"name").value_or(QStringLiteral("Theme"));
        } else if (name == u"a:clrScheme") {
            currentColorScheme_ = attributes.value(u"name").value_or(QStringLiteral("ColorScheme"));
        } else if (name == u"a:fontScheme") {
            currentFontScheme_ = attributes.value(u"name").value_or(QStringLiteral("FontScheme"));
        } else if (name == u"a:srgbClr" || name == u"a:sysClr") {
            auto value = attributes.value(u"val");
            if (value) {
                if (auto key = enclosingSlot()) {
                    colors_[*key] = ThemeColor{colorFrom(name, attributes, *value)};
                }
            }
        } else if (name == u"a:latin") {
            if (auto typeface = attributes.value(u"typeface")) {
                if (inside(u"a:majorFont")) {
                    majorFontLatin_ = *typeface;
                } else if (inside(u"a:minorFont")) {
                    minorFontLatin_ = *typeface;
                }
            }
        }
        stack_.push_back(name);
    }

    void endElement(const QString&) override {
        if (!stack_.empty()) {
            stack_.pop_back();
        }
    }

    void endDocument() override {
        const QString schemeName = currentColorScheme_.value_or(QStringLiteral("Default"));
        theme = Theme{currentColorScheme_.value_or(QStringLiteral("Theme")),
                      makeColorScheme(schemeName, colors_),
                      FontScheme{currentFontScheme_.value_or(QStringLiteral("Default")),
                                 fontCollection(majorFontLatin_.value_or(QStringLiteral("Calibri Light"))),
                                 fontCollection(minorFontLatin_.value_or(QStringLiteral("Calibri")))},
                      FormatScheme{QStringLiteral("Default")}};
    }

private:
    std::optional<QString> enclosingSlot() const {
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
            if (it->startsWith(u"a:") && isSlotKey(QStringView(*it).mid(2))) {
                return it->mid(2);
            }
        }
        return std::nullopt;
    }
    bool inside(QStringView name) const {
        for (const auto& element : stack_) {
            if (element == name) {
                return true;
            }
        }
        return false;
    }

    QString currentElement_;
    std::optional<QString> currentColorScheme_;
    std::optional<QString> currentFontScheme_;
    std::map<QString, ThemeColor> colors_;
    std::optional<QString> majorFontLatin_;
    std::optional<QString> minorFontLatin_;
    std::vector<QString> stack_;
};

class ThemeXMLParserDelegateV2 : public XmlEventHandler {
public:
    std::optional<Theme> theme;

    void startElement(const QString& name, const XmlAttributes& attributes) override {
        elementStack_.push_back(name);
        const QString local = QString(name).remove(QStringLiteral("a:"));
        if (local == u"theme") {
            themeName_ = attributes.value(u"name").value_or(QStringLiteral("Theme"));
        } else if (local == u"clrScheme") {
            colorSchemeName_ = attributes.value(u"name").value_or(QStringLiteral("ColorScheme"));
        } else if (local == u"srgbClr" || local == u"sysClr") {
            auto value = attributes.value(u"val");
            auto key = currentColorKey();
            if (value && key) {
                colors_[*key] = ThemeColor{colorFrom(local, attributes, *value)};
            }
        } else if (local == u"latin") {
            if (auto typeface = attributes.value(u"typeface")) {
                if (holds(u"a:majorFont")) {
                    majorFontLatin_ = *typeface;
                } else if (holds(u"a:minorFont")) {
                    minorFontLatin_ = *typeface;
                }
            }
        }
    }

    void endElement(const QString&) override {
        if (!elementStack_.empty()) {
            elementStack_.pop_back();
        }
    }

    void endDocument() override {
        theme = Theme{themeName_, makeColorScheme(colorSchemeName_, colors_),
                      FontScheme{QStringLiteral("Office"), fontCollection(majorFontLatin_),
                                 fontCollection(minorFontLatin_)},
                      FormatScheme{QStringLiteral("Office")}};
    }

private:
    std::optional<QString> currentColorKey() const {
        for (auto it = elementStack_.rbegin(); it != elementStack_.rend(); ++it) {
            const QString key = QString(*it).remove(QStringLiteral("a:"));
            if (isSlotKey(key)) {
                return key;
            }
        }
        return std::nullopt;
    }
    bool holds(QStringView name) const {
        for (const auto& element : elementStack_) {
            if (element == name) {
                return true;
            }
        }
        return false;
    }

    std::vector<QString> elementStack_;
    QString themeName_ = QStringLiteral("Theme");
    QString colorSchemeName_ = QStringLiteral("ColorScheme");
    std::map<QString, ThemeColor> colors_;
    QString majorFontLatin_ = QStringLiteral("Calibri Light");
    QString minorFontLatin_ = QStringLiteral("Calibri");
};

template <typename Delegate>
Expected<Theme, PPTXError> runThemeDelegate(const QByteArray& data) {
    Delegate delegate;
    if (readXml(data, delegate) || !delegate.theme) {
        return PPTXError::invalidXML(QStringLiteral("theme"));
    }
    return *delegate.theme;
}

// Six hexadecimal digits to a colour; anything else is opaque black.
QColor colorFromSixDigits(const QString& text) {
    if (text.size() != 6) {
        return QColor(0, 0, 0);
    }
    int channels[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        channels[i] = text.mid(i * 2, 2).toInt(&ok, 16);
        if (!ok) {
            return QColor(0, 0, 0);
        }
    }
    return QColor(channels[0], channels[1], channels[2]);
}

} // namespace

QString ThemeColor::hexValue() const {
    if (type.kind == ColorType::Kind::rgb) {
        return type.value;
    }
    return type.lastColor.value_or(QStringLiteral("000000"));
}

QColor ThemeColor::cgColor() const { return colorFromSixDigits(hexValue()); }

QColor ThemeColor::withTint(int tint) const {
    const QColor base = cgColor();
    const double f = tint / 100000.0;
    auto map = [f](double x) { return x + f * (1.0 - x); };
    return QColor::fromRgbF(static_cast<float>(map(base.redF())), static_cast<float>(map(base.greenF())),
                            static_cast<float>(map(base.blueF())), base.alphaF());
}

QColor ThemeColor::withShade(int shade) const {
    const QColor base = cgColor();
    const double f = shade / 100000.0;
    return QColor::fromRgbF(static_cast<float>(f * base.redF()), static_cast<float>(f * base.greenF()),
                            static_cast<float>(f * base.blueF()), base.alphaF());
}

std::optional<ThemeColor> ColorScheme::color(const QString& name) const {
    const QString key = name.toLower();
    if (key == u"dk1" || key == u"dark1") return dark1;
    if (key == u"dk2" || key == u"dark2") return dark2;
    if (key == u"lt1" || key == u"light1") return light1;
    if (key == u"lt2" || key == u"light2") return light2;
    if (key == u"accent1") return accent1;
    if (key == u"accent2") return accent2;
    if (key == u"accent3") return accent3;
    if (key == u"accent4") return accent4;
    if (key == u"accent5") return accent5;
    if (key == u"accent6") return accent6;
    if (key == u"hlink" || key == u"hyperlink") return hyperlink;
    if (key == u"folhlink" || key == u"followedhyperlink") return followedHyperlink;
    return std::nullopt;
}

QString ThemeParser::LoadError::description() const {
    if (auto* error = std::get_if<PPTXError>(&cause)) {
        return error->description();
    }
    return std::get<ZipArchive::Error>(cause).description();
}

Expected<std::optional<Theme>, ThemeParser::LoadError> ThemeParser::parseTheme(const ZipArchive& archive) const {
    return parseTheme(archive, QString::fromLatin1(kDefaultThemePath));
}

Expected<std::optional<Theme>, ThemeParser::LoadError> ThemeParser::parseTheme(const ZipArchive& archive,
                                                                              const QString& partName) const {
    if (!archive.contains(partName)) {
        diagnostic(QStringLiteral("No theme found at ") + partName);
        return std::optional<Theme>{};
    }
    auto bytes = archive.extract(partName);
    if (!bytes) {
        return LoadError{bytes.error()};
    }
    auto theme = parseTheme(*bytes);
    if (!theme) {
        return LoadError{theme.error()};
    }
    return std::optional<Theme>(std::move(*theme));
}

Expected<Theme, PPTXError> ThemeParser::parseTheme(const QByteArray& data) const {
    return runThemeDelegate<ThemeXMLParserDelegate>(data);
}

Expected<Theme, PPTXError> ThemeParser::parseThemeV2(const QByteArray& data) const {
    return runThemeDelegate<ThemeXMLParserDelegateV2>(data);
}

} // namespace sorrelin
