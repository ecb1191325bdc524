#include "DicomReader/TextValues.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvessa::dicomreader {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

std::string trimmed(std::string_view text)
{
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return std::string(text);
}

std::string trimmed(const char* text)
{
    return text ? trimmed(std::string_view(text)) : std::string();
}

std::optional<double> leadingNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Only plain decimal forms: no "inf", "nan" or hexadecimal.
    const std::size_t start = i;
    bool digits = false;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j]))
                ++j;
            i = j;
        }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + i, value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Too small rounds to zero; too large is no usable number.
        const std::string_view mantissa = text.substr(start, i - start);
        const auto e = mantissa.find_first_of("eE");
        if (e == std::string_view::npos || mantissa.size() <= e + 1 || mantissa[e + 1] != '-')
            return std::nullopt;
        value = 0;
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

double firstNumber(std::string_view text, double fallback)
{
    return leadingNumber(text).value_or(fallback);
}

std::vector<double> numbers(std::string_view text)
{
    std::vector<double> values;
    while (true) {
        const auto separator = text.find('\\');
        if (auto value = leadingNumber(text.substr(0, separator)))
            values.push_back(*value);
        if (separator == std::string_view::npos)
            break;
        text.remove_prefix(separator + 1);
    }
    return values;
}

int32_t leadingInt32(std::string_view text)
{
    const auto value = leadingNumber(text);
    if (!value)
        return 0;
    const double cut = std::trunc(*value);
    if (cut >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (cut <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(cut);
}

void copyField(char* field, std::size_t size, std::string_view text)
{
    if (!field || size == 0)
        return;
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

} // namespace korvessa::dicomreader
