#include "KorvessaCore/Scene/DualOutput.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

DualOutput::PixelSize DualOutput::size(int horizontalHeight) {
    int width = std::clamp(horizontalHeight, 2, 1080);
    width -= width % 2;
    int height = static_cast<int>(std::lround(width * 16.0 / 9.0));
    height -= height % 2;
    return {width, height};
}

namespace VerticalLayout {
namespace {

bool contains(const std::vector<StageFill>& list, const StageFill& fill) {
    return std::find(list.begin(), list.end(), fill) != list.end();
}

ShowContainer adapted(ShowContainer box) {
    box.order.reset();
    box.fit = std::none_of(box.fills.begin(), box.fills.end(),
                           [](const StageFill& f) { return f.kind() == StageFill::Kind::camera; });
    box = solo({box}, {}).front();
    box.flow = ContainerFlow::horizontal;
    return box;
}

} // namespace

std::vector<ShowContainer> solo(std::vector<ShowContainer> containers, const std::map<std::string, StageFill>& preferring) {
    for (auto& box : containers) {
        if (box.fills.size() < 2) continue;
        StageFill chosen = box.fills.front();
        if (auto it = preferring.find(box.id); it != preferring.end() && contains(box.fills, it->second)) chosen = it->second;
        std::vector<StageFill> waiting;
        for (const auto& fill : box.fills)
            if (!(fill == chosen)) waiting.push_back(fill);
        for (const auto& fill : box.waiting)
            if (!(fill == chosen) && !contains(waiting, fill)) waiting.push_back(fill);
        box.fills = {chosen};
        box.waiting = std::move(waiting);
    }
    return containers;
}

std::vector<ShowContainer> derive(const std::vector<ShowContainer>& containers) {
    std::vector<ShowContainer> kept;
    for (const auto& box : containers)
        if (!box.fills.empty()) kept.push_back(box);
    if (kept.empty()) return {};
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ShowContainer& a, const ShowContainer& b) { return a.w * a.h > b.w * b.h; });
    ShowContainer main = adapted(kept.front());
    if (kept.size() == 1) {
        main.setRect({0, 0, 1, 1});
        return {main};
    }
    main.setRect({0, 0.38, 1, 0.62});
    std::vector<ShowContainer> out {main};
    const double n = static_cast<double>(kept.size() - 1);
    for (std::size_t i = 1; i < kept.size(); ++i) {
        ShowContainer box = adapted(kept[i]);
        box.setRect({static_cast<double>(i - 1) / n, 0, 1 / n, 0.38});
        out.push_back(std::move(box));
    }
    return out;
}

} // namespace VerticalLayout
} // namespace korvessa
