#pragma once
// One motion background as the graphics model hands it to whoever draws it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvessa {

struct ShowMotionDraw {
    std::uint8_t preset = 0;  // 0 ... 12
    std::array<float, 3> c1 {0, 0, 0};
    std::array<float, 3> c2 {0, 0, 0};
    std::array<float, 3> c3 {0, 0, 0};
    float intensity = 1;
    float opacity = 1;
    bool reactsToAudio = false;
    std::string customShader;  // a user background's file name; empty for a built-in preset

    // The colour of a hex text such as "1F6FEB" or "#1F6FEB"; black when it does not read.
    static std::array<float, 3> rgb(std::string_view hex);
    bool operator==(const ShowMotionDraw&) const = default;
};

} // namespace korvessa
