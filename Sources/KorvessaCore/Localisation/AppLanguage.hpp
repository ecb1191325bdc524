#pragma once
// The interface language: six cases in a fixed order that also indexes every six-name list
// (catalog names, role names). Persisted under "korvessa.language"; a change posts the
// notification of that same name.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvessa {

class AppLanguage {
public:
    enum Value : std::uint8_t { en, tr, de, fr, es, ar };

    static constexpr const char* settingsKey = "korvessa.language";
    static constexpr const char* didChangeNotification = "korvessa.language";

    constexpr AppLanguage(Value value = en) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<AppLanguage, 6> allCases() { return {en, tr, de, fr, es, ar}; }
    constexpr int index() const { return static_cast<int>(value_); }
    constexpr std::string_view rawValue() const {
        constexpr std::array<std::string_view, 6> codes {"en", "tr", "de", "fr", "es", "ar"};
        return codes[value_];
    }
    // An exact, case-sensitive two-letter code; anything else gives none.
    static constexpr std::optional<AppLanguage> fromRawValue(std::string_view raw) {
        for (AppLanguage language : allCases())
            if (language.rawValue() == raw) return language;
        return std::nullopt;
    }
    constexpr bool isRightToLeft() const { return value_ == ar; }

    // Read from the standard settings on every call; English when absent or unknown.
    static AppLanguage current();
    // Stores and announces a different language; setting the current one does nothing.
    static void setCurrent(AppLanguage language);

private:
    Value value_;
};

} // namespace korvessa
