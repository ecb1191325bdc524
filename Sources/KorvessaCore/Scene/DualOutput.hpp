#pragma once
// The vertical 9:16 program: its picture size and the layout derived from a landscape scene.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa {

namespace DualOutput {
struct PixelSize {
    int width = 0, height = 0;
    bool operator==(const PixelSize&) const = default;
};
PixelSize size(int horizontalHeight);
} // namespace DualOutput

namespace VerticalLayout {
// The largest box on top, the others side by side below, one shown source each.
std::vector<ShowContainer> derive(const std::vector<ShowContainer>& containers);
// Reduces each box to one shown source (the preferred one per box id when it holds it); the
// rest wait.
std::vector<ShowContainer> solo(std::vector<ShowContainer> containers, const std::map<std::string, StageFill>& preferring);
} // namespace VerticalLayout

} // namespace korvessa
