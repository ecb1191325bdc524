#include "KorvessaCore/Localisation/LocalisedFormat.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <locale.h>

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

namespace korvessa {

namespace {

struct NumberStyle {
    std::string decimalSeparator;
    std::uint32_t zeroDigit;  // '0', or the first of the language's own ten digits
};

// The language's decimal separator and digits, as ICU knows them.
NumberStyle makeStyle(AppLanguage language) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string code(language.rawValue());
    const icu::DecimalFormatSymbols symbols(icu::Locale(code.c_str()), status);
    NumberStyle style {".", '0'};
    if (U_FAILURE(status)) return style;
    std::string separator;
    symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol).toUTF8String(separator);
    if (!separator.empty()) style.decimalSeparator = separator;
    const icu::UnicodeString& zero = symbols.getConstSymbol(icu::DecimalFormatSymbols::kZeroDigitSymbol);
    if (zero.countChar32() == 1) style.zeroDigit = static_cast<std::uint32_t>(zero.char32At(0));
    return style;
}

const NumberStyle& numberStyle(AppLanguage language) {
    static const std::array<NumberStyle, 6> styles = [] {
        std::array<NumberStyle, 6> out;
        for (AppLanguage each : AppLanguage::allCases()) out[static_cast<std::size_t>(each.index())] = makeStyle(each);
        return out;
    }();
    return styles.at(static_cast<std::size_t>(language.index()));
}

// Qt sets the process locale from the environment; the digits we emit must not depend on it.
locale_t cNumericLocale() {
    static locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

std::string printfInC(const std::string& spec, auto value) {
    locale_t previous = ::uselocale(cNumericLocale());
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    std::string out;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::snprintf(out.data(), out.size(), spec.c_str(), value);
        out.resize(static_cast<std::size_t>(n));
    }
    ::uselocale(previous);
    return out;
}

void appendUtf8(std::string& out, std::uint32_t cp);

// Rewrites ASCII digits and the decimal point of a C-formatted number for the language.
std::string localiseNumber(std::string_view number, const NumberStyle& style, bool hasFraction) {
    std::string out;
    out.reserve(number.size() * 2);
    for (char c : number) {
        if (hasFraction && c == '.') {
            out += style.decimalSeparator;
        } else if (style.zeroDigit != '0' && c >= '0' && c <= '9') {
            appendUtf8(out, style.zeroDigit + static_cast<std::uint32_t>(c - '0'));
        } else {
            out += c;
        }
    }
    return out;
}

std::string shortestDouble(double value) {
    std::array<char, 64> buffer {};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t utf8Length(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    char conversion = 0;
};

std::string pad(std::string text, const Spec& spec) {
    if (spec.width < 0) return text;
    const std::size_t length = utf8Length(text);
    if (length >= static_cast<std::size_t>(spec.width)) return text;
    std::string fill(static_cast<std::size_t>(spec.width) - length, ' ');
    return spec.flags.find('-') != std::string::npos ? text + fill : fill + text;
}

std::string cSpec(const Spec& spec, std::string_view length) {
    std::string out = "%" + spec.flags;
    if (spec.width >= 0) out += std::to_string(spec.width);
    if (spec.precision >= 0) out += "." + std::to_string(spec.precision);
    out += length;
    out += spec.conversion;
    return out;
}

std::string asText(const FormatArg& arg, const NumberStyle& style) {
    struct Visitor {
        const NumberStyle& style;
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(std::int64_t n) const { return localiseNumber(std::to_string(n), style, false); }
        std::string operator()(std::uint64_t n) const { return localiseNumber(std::to_string(n), style, false); }
        std::string operator()(double d) const { return localiseNumber(shortestDouble(d), style, true); }
    };
    return std::visit(Visitor {style}, arg.value());
}

std::string convert(const Spec& spec, const FormatArg& arg, const NumberStyle& style) {
    const auto& value = arg.value();
    switch (spec.conversion) {
    case '@':
    case 's': {
        std::string text = asText(arg, style);
        return pad(std::move(text), spec);
    }
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'c': {
        // A text where a number belongs is shown as it is rather than read as garbage.
        if (auto text = std::get_if<std::string>(&value)) return pad(*text, spec);
        std::int64_t signedValue = 0;
        std::uint64_t unsignedValue = 0;
        bool isUnsigned = false;
        if (auto n = std::get_if<std::int64_t>(&value)) signedValue = *n;
        else if (auto u = std::get_if<std::uint64_t>(&value)) unsignedValue = *u, isUnsigned = true;
        else signedValue = static_cast<std::int64_t>(std::get<double>(value));
        if (spec.conversion == 'c') {
            std::string out;
            appendUtf8(out, static_cast<std::uint32_t>(isUnsigned ? unsignedValue : static_cast<std::uint64_t>(signedValue)));
            return pad(std::move(out), spec);
        }
        std::string out;
        const bool decimal = spec.conversion == 'd' || spec.conversion == 'i' || spec.conversion == 'u';
        if (spec.conversion == 'd' || spec.conversion == 'i') {
            out = isUnsigned ? printfInC(cSpec({spec.flags, spec.width, spec.precision, 'u'}, "ll"),
                                         static_cast<unsigned long long>(unsignedValue))
                             : printfInC(cSpec(spec, "ll"), static_cast<long long>(signedValue));
        } else {
            const auto bits = isUnsigned ? unsignedValue : static_cast<std::uint64_t>(signedValue);
            out = printfInC(cSpec(spec, "ll"), static_cast<unsigned long long>(bits));
        }
        return decimal ? localiseNumber(out, style, false) : out;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
        if (auto text = std::get_if<std::string>(&value)) return pad(*text, spec);
        double number = 0;
        if (auto n = std::get_if<std::int64_t>(&value)) number = static_cast<double>(*n);
        else if (auto u = std::get_if<std::uint64_t>(&value)) number = static_cast<double>(*u);
        else number = std::get<double>(value);
        std::string out = printfInC(cSpec(spec, ""), number);
        if (spec.conversion == 'a' || spec.conversion == 'A') return out;
        return localiseNumber(out, style, true);
    }
    default: return {};
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at `i`; -1 when there is none.
int readNumber(std::string_view text, std::size_t& i) {
    if (i >= text.size() || !isDigit(text[i])) return -1;
    long n = 0;
    while (i < text.size() && isDigit(text[i])) {
        if (n < 100000) n = n * 10 + (text[i] - '0');
        ++i;
    }
    return static_cast<int>(n);
}

} // namespace

std::string localisedFormat(std::string_view format, std::span<const FormatArg> args, AppLanguage language) {
    const NumberStyle& style = numberStyle(language);
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t nextArg = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '%') {
            out += '%';
            i = j + 1;
            continue;
        }
        Spec spec;
        int position = -1;
        {
            std::size_t k = j;
            const int n = readNumber(format, k);
            if (n > 0 && k < format.size() && format[k] == '$') {
                position = n;
                j = k + 1;
            }
        }
        while (j < format.size() && std::string_view("-+ #0'").find(format[j]) != std::string_view::npos) {
            if (format[j] != '\'') spec.flags += format[j];
            ++j;
        }
        bool starWidth = false, starPrecision = false;
        if (j < format.size() && format[j] == '*') {
            starWidth = true;
            ++j;
        } else {
            spec.width = readNumber(format, j);
        }
        if (j < format.size() && format[j] == '.') {
            ++j;
            if (j < format.size() && format[j] == '*') {
                starPrecision = true;
                ++j;
            } else {
                spec.precision = std::max(0, readNumber(format, j));
            }
        }
        while (j < format.size() && std::string_view("hlqLzjt").find(format[j]) != std::string_view::npos) ++j;
        const char conversion = j < format.size() ? format[j] : '\0';
        if (conversion == '\0' || std::string_view("@sdiuoxXcfFeEgGaA").find(conversion) == std::string_view::npos) {
            // Not a placeholder we know: keep the text as written.
            out.append(format.substr(start, j - start));
            i = j;
            continue;
        }
        spec.conversion = conversion;
        i = j + 1;

        auto takeInt = [&](int& target) {
            if (nextArg < args.size()) {
                const auto& v = args[nextArg++].value();
                if (auto n = std::get_if<std::int64_t>(&v)) target = static_cast<int>(std::clamp<std::int64_t>(*n, -1, 4096));
                else if (auto u = std::get_if<std::uint64_t>(&v)) target = static_cast<int>(std::min<std::uint64_t>(*u, 4096));
            }
        };
        if (starWidth) {
            takeInt(spec.width);
            if (spec.width < 0) spec.width = -1;
        }
        if (starPrecision) takeInt(spec.precision);

        const std::size_t index = position > 0 ? static_cast<std::size_t>(position - 1) : nextArg++;
        if (index >= args.size()) {
            out.append(format.substr(start, i - start));
            continue;
        }
        out += convert(spec, args[index], style);
    }
    return out;
}

} // namespace korvessa
