#include "KorvessaCore/Scene/Uuid.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

namespace korvessa {

std::string makeUUIDString() {
    static std::mutex mutex;
    static std::mt19937_64 engine {std::random_device {}()};
    std::array<std::uint8_t, 16> bytes {};
    {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < 16; i += 8) {
            std::uint64_t word = engine();
            for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 15];
    }
    return text;
}

} // namespace korvessa
