#pragma once
// One part of a web page that an element source shows, and the picture key of each part: the
// page hands a part its own picture under that key when it can cut one out itself.

#include <string>

#include "KorvessaCore/Scene/Geometry.hpp"

namespace korvessa {

// Unit coordinates, origin bottom-left.
struct WebElementScene {
    Rect crop;  // the region of the page
    Rect rect;  // where that region sits inside the piece's box
    std::string label;
    bool marked = false;
    bool operator==(const WebElementScene&) const = default;
};

// The element picture key of part `index` of element source `id`: "elem2", "elem2~1", ...
inline std::string elementKey(const std::string& id, std::size_t index) {
    return index == 0 ? id : id + "~" + std::to_string(index);
}

} // namespace korvessa
