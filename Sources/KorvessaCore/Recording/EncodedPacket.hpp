#pragma once
// One compressed packet out of an encoder, with its times in the encoder's time base.

#include <cstdint>
#include <vector>

namespace korvessa {

struct EncodedPacket {
    std::vector<std::uint8_t> data;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    bool key = false;
};

} // namespace korvessa
