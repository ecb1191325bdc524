#pragma once
// What the web studio tests share: one source alone on air, and counting a colour in a picture.

#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/PixelBuffer.hpp"

#include <cstdlib>

namespace korvessa::test {

// `fill` alone in the active scene's one box, on air.
inline void putAloneOnAir(ProgramWiring& program, const StageFill& fill) {
    ShowContainer box;
    box.id = "W";
    box.w = box.h = 1;
    box.fills = {fill};
    program.setEditBoxes({box});
    program.syncAirFromLayout();
    program.placeOutput();
}

// Samples (every 8th pixel each way) of a BGRA picture within 12 of the colour.
inline int samplesNear(const PixelBuffer& frame, int r, int g, int b) {
    if (!frame || frame.format() != PixelFormat::bgra) return 0;
    int count = 0;
    const auto bytes = frame.plane(0);
    for (int y = 0; y < frame.height(); y += 8)
        for (int x = 0; x < frame.width(); x += 8) {
            const std::uint8_t* p = bytes.data() + static_cast<std::size_t>(y) * frame.bytesPerRow(0) + static_cast<std::size_t>(x) * 4;
            if (std::abs(p[0] - b) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - r) < 12) ++count;
        }
    return count;
}

} // namespace korvessa::test
