#pragma once
// One guest's network figures as the link reports them, and their texts for the guests panel.

#include <cstdint>
#include <string>

namespace korvessa {

struct GuestNetwork {
    double uploadBps = 0;
    double downloadBps = 0;
    std::uint64_t uploadBytes = 0;
    std::uint64_t downloadBytes = 0;
    double at = 0;  // the host's media clock when the report arrived, seconds
    bool operator==(const GuestNetwork&) const = default;

    // "57 kbps" below 1,000,000 bits per second, "1.2 Mbps" from there on; always a full stop.
    static std::string rate(double bitsPerSecond);
    // Byte counts in decimal units ("1.2 MB"), as a file manager writes them.
    static std::string bytes(std::uint64_t count);
    // "↑ rate   ↓ rate", a line feed, then "<Since joining>: ↑ bytes   ↓ bytes".
    std::string detail() const;
};

} // namespace korvessa
