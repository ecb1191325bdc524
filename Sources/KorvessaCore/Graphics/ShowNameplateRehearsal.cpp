// A nameplate's entrance played in the people editor, frame by frame, on the store's clock override.
#include <algorithm>
#include <cmath>

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"

namespace korvessa {

std::string ShowGraphicsStore::nameplatePart(const std::string& layerID, const std::string& idPrefix) {
    std::string rest = layerID;
    auto lead = idPrefix + ".";
    if (rest.starts_with(lead)) rest = rest.substr(lead.size());
    return rest.starts_with("qr") ? rest : "text";
}

bool ShowGraphicsStore::nameplateMoves(const std::vector<ShowGraphic>& layers) {
    return std::any_of(layers.begin(), layers.end(), [](const ShowGraphic& l) {
        return l.animation != ShowGraphicMotion::none || l.emphasis != ShowEmphasis::none;
    });
}

ShowGraphicsStore::Rehearsal ShowGraphicsStore::nameplateRehearsal(const std::vector<ShowGraphic>& layers, Size size,
                                                                   const std::string& idPrefix, double elapsed) {
    Rehearsal result;
    double t = now();
    clockOverride_ = elapsed;
    for (const auto& layer : layers) {
        Rect rect {layer.norm.x * size.width, layer.norm.y * size.height, layer.norm.width * size.width, layer.norm.height * size.height};
        if (!(rect.width > 2) || !(rect.height > 2)) continue;
        auto part = nameplatePart(layer.id, idPrefix);
        double progress = 1;
        bool exiting = false;
        bool animated = layer.animation != ShowGraphicMotion::none;
        if (animated || layer.emphasis != ShowEmphasis::none) {
            double m = std::max(layer.motionSeconds, 0.05);
            double hold;
            if (layer.holdSeconds > 0.04) {
                hold = std::max(layer.holdSeconds - 2 * m, 0.3);
            } else {
                switch (layer.emphasis) {
                case ShowEmphasis::pulse: hold = 2.1; break;
                case ShowEmphasis::sheen: hold = 2.0; break;
                case ShowEmphasis::ring: hold = 2.6; break;
                case ShowEmphasis::glow: hold = 2.5; break;
                default: hold = 1.2; break;
                }
            }
            if (elapsed < std::max(layer.motionDelay, 0.0) + 2 * m + hold) result.finished = false;
            if (animated) {
                auto state = rehearsalState(layer, elapsed);
                if (!state || state->progress <= 0.001) continue;
                progress = state->progress;
                exiting = state->exiting;
            }
        }
        auto draws = overlayDraws(layer, rect, "", progress, t, true, exiting);
        for (const auto& draw : draws) {
            if (draw.alpha <= 0.01 || draw.image.isNull()) continue;
            QImage image = draw.image;
            const Rect& c = draw.look;
            if (!(c == Rect {0, 0, 1, 1}) && c.width > 0.001 && c.height > 0.001) {
                // The window is y up, the picture's rows run down.
                int x0 = static_cast<int>(std::floor(c.x * image.width())), y0 = static_cast<int>(std::floor((1 - c.maxY()) * image.height()));
                int x1 = static_cast<int>(std::ceil(c.maxX() * image.width())), y1 = static_cast<int>(std::ceil((1 - c.y) * image.height()));
                auto cut = image.copy(x0, y0, x1 - x0, y1 - y0);
                if (!cut.isNull()) image = cut;
            }
            result.pictures.push_back({image, draw.rect, part, draw.alpha});
        }
    }
    clockOverride_.reset();
    return result;
}

} // namespace korvessa
