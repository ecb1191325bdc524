#pragma once
// What the stream carries in its FLV tags: the AVC decoder configuration record, pictures as
// AVCC (4-byte lengths before each NAL unit), and the AAC AudioSpecificConfig.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvessa::StreamPayloads {

struct ParameterSets {
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
};

// The first SPS and PPS of Annex B data (start codes) or of an avcC record.
std::optional<ParameterSets> parameterSets(std::span<const std::uint8_t> data);
// The ISO/IEC 14496-15 record; none when the SPS has 4 bytes or fewer or the PPS is empty.
std::optional<std::vector<std::uint8_t>> avcHeader(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps);
// Annex B access unit to AVCC; data already in AVCC form is returned as it is. None when empty.
std::optional<std::vector<std::uint8_t>> avccPayload(std::span<const std::uint8_t> accessUnit);
// The two-byte AAC-LC AudioSpecificConfig for the nearest standard rate (ties keep the higher).
std::array<std::uint8_t, 2> specificConfig(double rate, std::uint32_t channels);

} // namespace korvessa::StreamPayloads
