#pragma once
// printf-style formatting of user-facing texts: "%@" (text), "%d", "%.1f", "%%" and the
// positional forms "%2$@" with which a translation reorders its arguments. Numbers follow the
// language's locale (decimal separator, native digits); arguments never overrun, and a
// placeholder without an argument is left as written.

#include "KorvessaCore/Localisation/AppLanguage.hpp"

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace korvessa {

class FormatArg {
public:
    using Value = std::variant<std::string, std::int64_t, std::uint64_t, double>;

    FormatArg(std::string text) : value_(std::move(text)) {}
    FormatArg(std::string_view text) : value_(std::string(text)) {}
    FormatArg(const char* text) : value_(std::string(text ? text : "")) {}
    template <std::signed_integral T>
    FormatArg(T number) : value_(static_cast<std::int64_t>(number)) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    FormatArg(T number) : value_(static_cast<std::uint64_t>(number)) {}
    FormatArg(bool flag) : value_(static_cast<std::int64_t>(flag)) {}
    FormatArg(double number) : value_(number) {}
    FormatArg(float number) : value_(static_cast<double>(number)) {}

    const Value& value() const { return value_; }

private:
    Value value_;
};

// Formats `format` with `args` in the locale of `language`.
std::string localisedFormat(std::string_view format, std::span<const FormatArg> args, AppLanguage language);

} // namespace korvessa
