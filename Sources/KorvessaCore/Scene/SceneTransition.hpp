#pragma once
// The layout morph between scenes: each compositor turns the on-air pieces of the new scene
// into pieces with a per-frame opacity (cut, cross-fade, or moving shared sources).

#include <cstdint>
#include <string>
#include <vector>

#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa {

enum class SceneTransitionKind : std::uint8_t { cut, fade, move };
template <> struct EnumNames<SceneTransitionKind> {
    static constexpr std::array<std::string_view, 3> names {"cut", "fade", "move"};
};

namespace SceneTransitions {
inline constexpr const char* kindKey = "korvessa.transition.kind";
inline constexpr const char* durationKey = "korvessa.transition.duration";
SceneTransitionKind kind();
void setKind(SceneTransitionKind kind);
// Seconds: 0.1 ... 3, or 0.5 when unset or not positive.
double duration();
// The lengths the settings window offers.
inline constexpr double durations[] = {0.3, 0.5, 0.8, 1.2};
} // namespace SceneTransitions

struct PieceDraw {
    LayoutPiece piece;
    double alpha = 1;
    bool operator==(const PieceDraw&) const = default;
};

// One per compositor, used only on that compositor's queue.
class SceneTransitionState {
public:
    std::vector<PieceDraw> draws(const std::string& scene, const std::vector<LayoutPiece>& pieces, double now);
    static Rect mix(const Rect& a, const Rect& b, double t);

    bool isRunning() const { return !outgoing_.empty(); }

private:
    std::string lastScene_;
    std::vector<LayoutPiece> lastPieces_;
    std::vector<LayoutPiece> outgoing_;
    double startedAt_ = 0;
    SceneTransitionKind kind_ = SceneTransitionKind::cut;
    double duration_ = 0.5;
};

} // namespace korvessa
