#pragma once
// Reading DICOM element texts: padding, multi-valued decimal numbers, integers. Numbers are
// read the same way whatever the process locale says about decimal points.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::dicomreader {

// The text up to its first NUL without trailing, then leading, spaces (0x20 only).
std::string trimmed(std::string_view text);
std::string trimmed(const char* text);

// Every backslash-separated piece that starts with a decimal number; others are dropped.
std::vector<double> numbers(std::string_view text);

// The number at the start of the text, if any ("3.2\4" gives 3.2).
std::optional<double> leadingNumber(std::string_view text);
double firstNumber(std::string_view text, double fallback);

// The leading number cut toward zero into 32 bits; 0 when the text holds none.
int32_t leadingInt32(std::string_view text);

// Copies text into a fixed field: cut to size - 1 bytes, terminated, the rest zeroed.
void copyField(char* field, std::size_t size, std::string_view text);

} // namespace korvessa::dicomreader
