/*
 * Works on the raw bytes of an RTCP compound. keep copies the report blocks of a compound's first
 * SR or RR into a map by the SSRC each block names, and name later splices one of them into a
 * compound that lacks it. Both have firstReport check the bounds before a block is read. There is
 * no lock here, so the caller must keep the two from running at once.
 */
#include "GuestLink/Rtc/ReportBlocks.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa::rtc {

namespace {

constexpr std::uint8_t kSenderReport = 200, kReceiverReport = 201;
constexpr std::size_t kBlockSize = 24;
constexpr std::size_t kMostKept = 16;

std::uint32_t word32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void setWord32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

// Where the first report's blocks start and how many it has; false when the compound does not
// start with a whole SR or RR.
bool firstReport(const std::uint8_t* data, std::size_t size, std::size_t& blocksAt, std::size_t& count) {
    if (size < 8 || (data[0] >> 6) != 2 || (data[1] != kSenderReport && data[1] != kReceiverReport))
        return false;
    const std::size_t length = (std::size_t{data[2]} << 8 | data[3]) * 4 + 4;
    // An SR has 20 bytes of sender info between its 8-byte header and the blocks, hence 28 against
    // 8.
    blocksAt = data[1] == kSenderReport ? 28 : 8;
    count = data[0] & 0x1F;
    return length <= size && blocksAt + kBlockSize * count <= length;
}

} // namespace

void ReportBlocks::keep(const std::uint8_t* compound, std::size_t size, std::int64_t nowNs) {
    std::size_t at = 0, count = 0;
    if (!compound || !firstReport(compound, size, at, count))
        return;
    for (std::size_t i = 0; i < count; ++i, at += kBlockSize) {
        Kept kept{{}, nowNs};
        std::copy_n(compound + at, kBlockSize, kept.block.begin());
        const std::uint32_t ssrc = word32(compound + at);
        // Only a new SSRC at the full count evicts, and the block stored longest ago goes; a known
        // SSRC is overwritten in place.
        if (!kept_.count(ssrc) && kept_.size() >= kMostKept) {
            auto oldest = std::min_element(kept_.begin(), kept_.end(),
                                           [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
            kept_.erase(oldest);
        }
        kept_[ssrc] = kept;
    }
}

bool ReportBlocks::name(std::vector<std::uint8_t>& compound, std::uint32_t ssrc, std::int64_t nowNs) const {
    std::size_t at = 0, count = 0;
    // The count field has five bits, so a report with 31 blocks has no room for another.
    if (!firstReport(compound.data(), compound.size(), at, count) || count >= 31)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (word32(compound.data() + at + kBlockSize * i) == ssrc)
            return false;
    const auto found = kept_.find(ssrc);
    if (found == kept_.end())
        return false;
    Block block = found->second.block;
    // The delay since the last sender report (1/65536 s) as it is now; none without a report.
    if (word32(block.data() + 16) != 0) {
        // A block kept 0.5 s ago has 32768 units added to its delay; the sum is capped at the
        // field's 32-bit maximum.
        const double since = std::max<double>(0, static_cast<double>(nowNs - found->second.at)) * 65536 / 1e9;
        const double delay = std::min(static_cast<double>(word32(block.data() + 20)) + since, 4294967295.0);
        setWord32(block.data() + 20, static_cast<std::uint32_t>(std::llround(delay)));
    }
    compound.insert(compound.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
    compound[0] = static_cast<std::uint8_t>((compound[0] & 0xE0) | (count + 1));
    // The length field counts 32-bit words, so a 24-byte block adds 6: an empty RR goes from 1 to
    // 7.
    const std::size_t words = (std::size_t{compound[2]} << 8 | compound[3]) + kBlockSize / 4;
    compound[2] = static_cast<std::uint8_t>(words >> 8);
    compound[3] = static_cast<std::uint8_t>(words);
    return true;
}

} // namespace korvessa::rtc
