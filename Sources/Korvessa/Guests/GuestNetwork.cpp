#include "Korvessa/Guests/GuestNetwork.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <charconv>

namespace korvessa {

namespace {

// Whatever the process's locale: a full stop, never a comma.
std::string fixed(double value, int decimals) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

} // namespace

std::string GuestNetwork::rate(double x) {
    return x >= 1000000 ? fixed(x / 1000000, 1) + " Mbps" : fixed(x / 1000, 0) + " kbps";
}

std::string GuestNetwork::bytes(std::uint64_t count) {
    if (count == 0) return "Zero KB";
    if (count < 1000) return std::to_string(count) + (count == 1 ? " byte" : " bytes");
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(count) / 1000;
    int unit = 0;
    while (unit < 4 && value >= (unit == 0 ? 999.5 : 999.95)) {
        value /= 1000;
        ++unit;
    }
    // Whole kilobytes; one decimal from megabytes on.
    return fixed(value, unit == 0 ? 0 : 1) + " " + units[unit];
}

std::string GuestNetwork::detail() const {
    return "\u2191 " + rate(uploadBps) + "   \u2193 " + rate(downloadBps) + "\n" + L10n::t("guest.net.total") + ": \u2191 " +
        bytes(uploadBytes) + "   \u2193 " + bytes(downloadBytes);
}

} // namespace korvessa
