/*
 * Turns a guest's comma-separated format list into checked values and derives the frame rates to
 * offer. parse cuts the text at ',', '@' and 'x' with pieces and reads the numbers with decimal;
 * an item that fails a check is dropped without ending the list.
 */
#include "Korvessa/Guests/GuestCameraFormat.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

namespace korvessa {

namespace {

// Empty pieces are left out, so ",," adds no items. Without a further separator, end becomes the
// text's size and start passes it, which ends the loop.
std::vector<std::string> pieces(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// An optional sign, then digits only, within 64 bits; then it must fit the field.
std::optional<int> decimal(const std::string& text) {
    const std::size_t sign = !text.empty() && (text.front() == '+' || text.front() == '-') ? 1 : 0;
    if (text.size() == sign || !std::all_of(text.begin() + static_cast<long>(sign), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    // from_chars reads a minus sign but no plus, so a leading plus is stepped over here.
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::vector<GuestCameraFormat> GuestCameraFormat::parse(const std::string& text) {
    std::vector<GuestCameraFormat> out;
    for (const std::string& item : pieces(text, ',')) {
        const auto parts = pieces(item, '@');
        if (parts.size() != 2) continue;
        const auto fps = decimal(parts[1]);
        const auto sides = pieces(parts[0], 'x');
        if (!fps || sides.size() != 2) continue;
        const auto width = decimal(sides[0]), height = decimal(sides[1]);
        if (!width || !height || *width <= 0 || *height <= 0) continue;
        out.push_back({*width, *height, *fps});
    }
    return out;
}

std::vector<int> GuestCameraFormat::frameRates() const {
    std::vector<int> out;
    if (fps >= 24) out.push_back(24);
    for (int step : {30, 60, 120})
        if (fps >= step) out.push_back(step);
    // The rate itself may repeat a step, hence the sort and unique: 30 gives 24, 30, 30 and then
    // 24, 30; 50 gives 24, 30, 50; 15 gives just 15.
    out.push_back(fps);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace korvessa
