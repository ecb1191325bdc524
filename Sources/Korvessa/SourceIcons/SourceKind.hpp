#pragma once
// The eight kinds of source that scenes show as an icon and a name: title, tile colour, default
// icon and the name the phone remote knows them by.

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvessa {

class SourceKind {
public:
    enum Value : std::uint8_t { slide, media, web, webElement, screen, conference, guest, camera };

    constexpr SourceKind(Value value = web) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<SourceKind, 8> allCases() {
        return {slide, media, web, webElement, screen, conference, guest, camera};
    }
    constexpr std::string_view rawValue() const {
        constexpr std::array<std::string_view, 8> raw {"slide",      "media", "web",   "webElement",
                                                       "screen", "conference", "guest", "camera"};
        return raw[value_];
    }
    static constexpr std::optional<SourceKind> fromRawValue(std::string_view raw) {
        for (SourceKind kind : allCases())
            if (kind.rawValue() == raw) return kind;
        return std::nullopt;
    }
    // A scene fill by its case name alone (`StageFill::kindName`: "camera", "screen", "elem",
    // "guest", "web", "slide", "media", "conference"), whatever identifier it carries.
    static std::optional<SourceKind> forFill(std::string_view fillCase);

    std::string_view titleKey() const;
    QString title() const;  // localised
    QColor tint() const;
    std::string_view defaultIconID() const;
    std::string_view payloadName() const;

private:
    Value value_;
};

} // namespace korvessa
