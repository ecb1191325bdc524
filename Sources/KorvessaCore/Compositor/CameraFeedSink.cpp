#include "KorvessaCore/Compositor/CameraFeedSink.hpp"

#include <cstring>

namespace korvessa {

PixelBuffer CameraFeedSink::blackSurface(int width, int height) {
    if (width < 1 || height < 1) return {};
    PixelBuffer black = PixelBuffer::create(width, height, PixelFormat::bgra, 64, true);
    if (!black) return {};
    auto bytes = black.plane(0);
    static constexpr std::uint8_t pixel[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) std::memcpy(bytes.data() + i, pixel, 4);
    return black;
}

} // namespace korvessa
