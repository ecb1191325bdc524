#pragma once
// The report blocks of the receiver reports we send, kept so that a compound of feedback can
// name its stream. A gateway that bundles every kind on one transport (Janus) files a compound
// under the stream of its first report block, and one with no block (GStreamer's early
// feedback carries none) under its first stream: in a browser's offer that is the sound, and a
// picture loss indication for the video went nowhere.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace korvessa::rtc {

class ReportBlocks {
public:
    using Block = std::array<std::uint8_t, 24>;

    // Keeps the blocks of the compound's first report (an SR or RR), each with `nowNs`.
    void keep(const std::uint8_t* compound, std::size_t size, std::int64_t nowNs);
    // When no block of the first report names `ssrc`, puts the one kept for it in front, its
    // delay since the last sender report moved on by the time it was kept; false when there is
    // none kept or the compound does not start with a report.
    bool name(std::vector<std::uint8_t>& compound, std::uint32_t ssrc, std::int64_t nowNs) const;

private:
    struct Kept {
        Block block;
        std::int64_t at = 0;
    };
    std::map<std::uint32_t, Kept> kept_;
};

} // namespace korvessa::rtc
