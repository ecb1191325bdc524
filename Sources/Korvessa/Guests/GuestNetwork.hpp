#pragma once
// One guest's network figures as the link reports them, and their texts for the guests panel.
// Arrows are the studio's: up is what the studio sends the guest, down what it receives.

#include <cstdint>
#include <optional>
#include <string>

namespace korvessa {

struct GuestNetwork {
    double uploadBps = 0;    // the guest's upload: what the studio receives
    double downloadBps = 0;  // the guest's download: what the studio sends it
    std::uint64_t uploadBytes = 0;
    std::uint64_t downloadBytes = 0;
    double at = 0;  // the host's media clock when the report arrived, seconds
    // The guest's video on its way in: packets that had to be asked for again, and how long
    // their repairs took; none while unknown.
    std::optional<double> lossPercent;
    std::optional<double> roundTripMs;
    bool operator==(const GuestNetwork&) const = default;

    // How the path treats the guest's pictures: fair from 3 % loss or a 250 ms round trip,
    // poor from 10 % or 500 ms, where pictures stall and break up.
    enum class Health { good, fair, poor };
    static constexpr double kFairLoss = 3, kPoorLoss = 10, kFairRoundTripMs = 250, kPoorRoundTripMs = 500;
    Health health() const;

    // "57 kbps" below 1,000,000 bits per second, "1.2 Mbps" from there on; always a full stop.
    static std::string rate(double bitsPerSecond);
    // Byte counts in decimal units ("1.2 MB"), as a file manager writes them.
    static std::string bytes(std::uint64_t count);
    // "↑ sent   ↓ received" as the studio sees them.
    std::string line() const;
    // line(), a line feed, "<Since joining>: ↑ bytes   ↓ bytes", the loss and round trip when
    // known, and what the arrows mean.
    std::string detail() const;
    // How the connection is, then the loss and round trip when known.
    std::string healthText() const;
    // The loss and round trip lines, each ending in a line feed; empty while both are unknown.
    std::string pathLines() const;
};

} // namespace korvessa
