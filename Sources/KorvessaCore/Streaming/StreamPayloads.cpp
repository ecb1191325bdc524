#include "KorvessaCore/Streaming/StreamPayloads.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa::StreamPayloads {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// NAL units of Annex B data, without their start codes.
std::vector<std::span<const std::uint8_t>> annexBUnits(std::span<const std::uint8_t> data) {
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t i = 0, start = kNone;
    auto isStart = [&](std::size_t at) {
        return at + 2 < data.size() && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
    };
    while (i < data.size()) {
        if (isStart(i)) {
            if (start != kNone) {
                std::size_t end = i;
                while (end > start && data[end - 1] == 0) --end;  // a 4-byte start code's leading zero
                units.push_back(data.subspan(start, end - start));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != kNone && start < data.size()) units.push_back(data.subspan(start));
    return units;
}

bool looksAnnexB(std::span<const std::uint8_t> data) {
    return (data.size() >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

} // namespace

std::optional<ParameterSets> parameterSets(std::span<const std::uint8_t> data) {
    ParameterSets sets;
    if (looksAnnexB(data)) {
        for (auto unit : annexBUnits(data)) {
            if (unit.empty()) continue;
            const int type = unit[0] & 0x1F;
            if (type == 7 && sets.sps.empty()) sets.sps.assign(unit.begin(), unit.end());
            if (type == 8 && sets.pps.empty()) sets.pps.assign(unit.begin(), unit.end());
        }
    } else if (data.size() >= 8 && data[0] == 1) {
        // avcC: version, profile, compatibility, level, length size, SPS count, SPS..., PPS count, PPS...
        std::size_t at = 5;
        const int spsCount = data[at++] & 0x1F;
        for (int k = 0; k < spsCount && at + 2 <= data.size(); ++k) {
            const std::size_t n = (std::size_t{data[at]} << 8) | data[at + 1];
            at += 2;
            if (at + n > data.size()) return std::nullopt;
            if (sets.sps.empty()) sets.sps.assign(data.begin() + at, data.begin() + at + n);
            at += n;
        }
        if (at < data.size()) {
            const int ppsCount = data[at++];
            for (int k = 0; k < ppsCount && at + 2 <= data.size(); ++k) {
                const std::size_t n = (std::size_t{data[at]} << 8) | data[at + 1];
                at += 2;
                if (at + n > data.size()) return std::nullopt;
                if (sets.pps.empty()) sets.pps.assign(data.begin() + at, data.begin() + at + n);
                at += n;
            }
        }
    }
    if (sets.sps.empty() || sets.pps.empty()) return std::nullopt;
    return sets;
}

std::optional<std::vector<std::uint8_t>> avcHeader(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps) {
    if (sps.size() <= 4 || pps.empty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF) return std::nullopt;
    std::vector<std::uint8_t> record {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    record.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
    record.push_back(static_cast<std::uint8_t>(sps.size()));
    record.insert(record.end(), sps.begin(), sps.end());
    record.push_back(1);
    record.push_back(static_cast<std::uint8_t>(pps.size() >> 8));
    record.push_back(static_cast<std::uint8_t>(pps.size()));
    record.insert(record.end(), pps.begin(), pps.end());
    return record;
}

std::optional<std::vector<std::uint8_t>> avccPayload(std::span<const std::uint8_t> accessUnit) {
    if (accessUnit.empty()) return std::nullopt;
    if (!looksAnnexB(accessUnit)) return std::vector<std::uint8_t>(accessUnit.begin(), accessUnit.end());
    std::vector<std::uint8_t> out;
    out.reserve(accessUnit.size() + 16);
    for (auto unit : annexBUnits(accessUnit)) {
        if (unit.empty()) continue;
        const auto n = static_cast<std::uint32_t>(unit.size());
        out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::array<std::uint8_t, 2> specificConfig(double rate, std::uint32_t channels) {
    static constexpr double rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    int index = 0;
    for (int i = 1; i < 12; ++i)
        if (std::fabs(rates[i] - rate) < std::fabs(rates[index] - rate)) index = i;
    const auto configuration = std::min<std::uint32_t>(channels, 6);
    return {static_cast<std::uint8_t>(0x10 | (index >> 1)),
            static_cast<std::uint8_t>(((index & 1) << 7) | (configuration << 3))};
}

} // namespace korvessa::StreamPayloads
