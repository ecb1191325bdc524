#include "KorvessaCore/Scene/SceneTransition.hpp"

#include <algorithm>

#include "Platform/UserDefaults.hpp"

namespace korvessa {

SceneTransitionKind SceneTransitions::kind() {
    auto text = UserDefaults::standard().string(kindKey);
    if (!text) return SceneTransitionKind::fade;
    return fromRawValue<SceneTransitionKind>(*text).value_or(SceneTransitionKind::fade);
}

void SceneTransitions::setKind(SceneTransitionKind kind) {
    UserDefaults::standard().set(kindKey, std::string(rawValue(kind)));
}

double SceneTransitions::duration() {
    const double value = UserDefaults::standard().doubleValue(durationKey, 0);
    return value > 0 ? std::clamp(value, 0.1, 3.0) : 0.5;
}

Rect SceneTransitionState::mix(const Rect& a, const Rect& b, double t) {
    return {a.minX() + t * (b.minX() - a.minX()), a.minY() + t * (b.minY() - a.minY()), a.width + t * (b.width - a.width),
            a.height + t * (b.height - a.height)};
}

std::vector<PieceDraw> SceneTransitionState::draws(const std::string& scene, const std::vector<LayoutPiece>& pieces,
                                                   double now) {
    if (scene != lastScene_) {
        if (!lastScene_.empty() && !lastPieces_.empty()) {
            kind_ = SceneTransitions::kind();
            duration_ = SceneTransitions::duration();
            outgoing_ = kind_ == SceneTransitionKind::cut ? std::vector<LayoutPiece> {} : lastPieces_;
            startedAt_ = now;
        }
        lastScene_ = scene;
    }
    lastPieces_ = pieces;

    auto plain = [&] {
        std::vector<PieceDraw> out;
        for (const auto& piece : pieces) out.push_back({piece, 1});
        return out;
    };
    if (outgoing_.empty()) return plain();
    const double t = (now - startedAt_) / std::max(duration_, 0.05);
    if (t >= 1) {
        outgoing_.clear();
        return plain();
    }
    if (kind_ == SceneTransitionKind::cut) return plain();
    const double e = t * t * (3 - 2 * t);

    std::vector<PieceDraw> out;
    if (kind_ == SceneTransitionKind::fade) {
        for (const auto& piece : outgoing_) out.push_back({piece, 1 - e});
        for (const auto& piece : pieces) out.push_back({piece, e});
        return out;
    }
    std::vector<LayoutPiece> unpaired = outgoing_;
    std::vector<PieceDraw> incoming;
    for (const auto& piece : pieces) {
        auto old = std::find_if(unpaired.begin(), unpaired.end(), [&](const LayoutPiece& p) { return p.fill == piece.fill; });
        if (old == unpaired.end()) {
            incoming.push_back({piece, e});
            continue;
        }
        LayoutPiece moved = piece;
        moved.rect = mix(old->rect, piece.rect, e);
        moved.cornerRound = old->cornerRound + e * (piece.cornerRound - old->cornerRound);
        moved.crop = mix(old->crop, piece.crop, e);
        unpaired.erase(old);
        incoming.push_back({std::move(moved), 1});
    }
    for (const auto& piece : unpaired) out.push_back({piece, 1 - e});
    out.insert(out.end(), incoming.begin(), incoming.end());
    return out;
}

} // namespace korvessa
