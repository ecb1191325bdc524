/*
 * Turns hex colour text into three floats from 0 to 1 by reading the digits into one integer and
 * splitting off its low three bytes.
 */
#include "KorvessaCore/Picture/ShowMotionDraw.hpp"

#include <cstdint>

namespace korvessa {

std::array<float, 3> ShowMotionDraw::rgb(std::string_view hex) {
    while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    while (!hex.empty() && hex.back() == '#') hex.remove_suffix(1);
    if (!hex.empty() && hex.front() == '+') hex.remove_prefix(1);
    std::uint64_t value = 0;
    bool ok = !hex.empty();
    for (char c : hex) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) {
            ok = false;
            break;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Eight digits still fit and their top byte is dropped, so "FF1F6FEB" gives the same
        // colour as "1F6FEB"; a ninth significant digit gives black.
        if (value > 0xFFFFFFFFull) {
            ok = false;
            break;
        }
    }
    if (!ok) value = 0;
    return {static_cast<float>((value >> 16) & 0xFF) / 255.0f, static_cast<float>((value >> 8) & 0xFF) / 255.0f,
            static_cast<float>(value & 0xFF) / 255.0f};
}

} // namespace korvessa
