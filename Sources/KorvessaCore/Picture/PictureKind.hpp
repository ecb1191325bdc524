#pragma once
// What the program asks of a kind of picture besides its pixels: the crop a piece shows when
// it keeps none of its own, the picture's shape, and the work a frame needs while pieces of
// the kind are on air. Each kind registers its description with the picture sources, so the
// program's job asks the description and never switches on the kind itself. A kind the studio
// is not built with also answers the scene model (its title) through the same description.

#include <vector>

#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

namespace korvessa {

struct ShowJob;

class PictureKind : public StageFill::OpenKind {
public:
    // The crop (unit, origin bottom-left) a piece of `fill` shows unless it keeps its own.
    virtual Rect look(const StageFill& /*fill*/) const { return {0, 0, 1, 1}; }
    // The source's picture shape, width over height, before any crop.
    virtual double aspect(const StageFill& /*fill*/) const { return 16.0 / 9.0; }
    // Whether a piece of `other` shows the same source as one of `fill`, so that a presenter aid
    // put on the one is drawn on the other as well.
    virtual bool sameSource(const StageFill& fill, const StageFill& other) const { return fill == other; }
    // Whether the frame diagnostics record the pictures of this kind's pieces.
    virtual bool diagnosed() const { return false; }
    // The program frame being gathered (main thread).
    struct Frame {
        const std::vector<LayoutPiece>& air;   // on air now, page elements resolved
        const std::vector<StageFill>& wanted;  // the fills the scene puts on air
        ShowJob& job;
    };
    // The kind's own work for the frame; every described kind is asked for every frame.
    virtual void gather(Frame& /*frame*/) {}
};

} // namespace korvessa
