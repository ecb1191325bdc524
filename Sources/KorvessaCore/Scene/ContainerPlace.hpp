#pragma once
// The preset places of the placement menu and the resize grips of a box.

#include <cstdint>
#include <string>

#include "KorvessaCore/Scene/RawEnum.hpp"

namespace korvessa {

enum class ContainerPlace : std::uint8_t {
    fill, center, left, right, top, bottom, leftCenter, rightCenter, topCenter, bottomCenter,
    topLeft, topRight, bottomLeft, bottomRight
};
template <> struct EnumNames<ContainerPlace> {
    static constexpr std::array<std::string_view, 14> names {
        "fill", "center", "left", "right", "top", "bottom", "leftCenter", "rightCenter", "topCenter",
        "bottomCenter", "topLeft", "topRight", "bottomLeft", "bottomRight"};
};
// "scenes.place.<case>"
std::string titleKey(ContainerPlace place);
std::string title(ContainerPlace place);

enum class ContainerCorner : std::uint8_t { bottomLeft, bottomRight, topLeft, topRight };
template <> struct EnumNames<ContainerCorner> {
    static constexpr std::array<std::string_view, 4> names {"bottomLeft", "bottomRight", "topLeft", "topRight"};
};

} // namespace korvessa
