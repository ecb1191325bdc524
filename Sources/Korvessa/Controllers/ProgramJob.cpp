// The job of each program frame and what it needs of the live sources: crops, shapes and the
// selected source tab, each answered by the description of the piece's kind of picture.
// Pictures are not part of it: the compositor takes them from the picture sources on its
// render queue.

#include "Korvessa/Controllers/ProgramWiring.hpp"

#include "Korvessa/ShowAids/AwayScreen.hpp"
#include "Korvessa/Controllers/ProgramRules.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/HostClock.hpp"

#include <algorithm>

namespace korvessa {

std::optional<StageFill> ProgramWiring::selectedSource() const {
    const int tab = state_.sourceTab;
    if (tab < 0 || tab >= static_cast<int>(state_.sourceFills.size())) return std::nullopt;
    return state_.sourceFills[static_cast<std::size_t>(tab)];
}

Rect ProgramWiring::resolvedLook(const LayoutPiece& piece) const {
    if (piece.keepsCrop) return piece.crop;
    const auto kind = state_.pictures->kind(piece.fill);
    return kind ? kind->look(piece.fill) : Rect {0, 0, 1, 1};
}

double ProgramWiring::sourceAspect(const StageFill& source) const {
    const auto kind = state_.pictures->kind(source);
    return kind ? kind->aspect(source) : 16.0 / 9.0;
}

double ProgramWiring::fitAspect(const LayoutPiece& piece) const {
    const Rect crop = CameraFraming::clamp(resolvedLook(piece));
    return sourceAspect(piece.fill) * crop.width / std::max(crop.height, 0.0001);
}

void ProgramWiring::addCards(ShowJob& job, const Rect& content) const {
    const Size size {content.width, content.height};
    if (outputs().isAway()) {
        if (auto card = AwayScreen::card(QSizeF(size.width, size.height), AwayScreen::message())) job.awayCard = *card;
        return;
    }
    ProgramCaptions& captions = *providers_->captions;
    if (auto line = captions.line()) {
        job.caption = captions.card(size, *line, captions.scale());
    } else if (auto subtitle = captions.subtitleLine()) {
        job.caption = captions.card(size, CaptionLine {std::nullopt, {*subtitle}}, captions.scale());
    }
}

std::vector<LayoutPiece> ProgramWiring::framedPieces(const std::vector<LayoutPiece>& pieces) const {
    std::vector<LayoutPiece> framed = elementResolved(pieces);
    for (LayoutPiece& piece : framed) piece.crop = resolvedLook(piece);
    return framed;
}

ShowJob ProgramWiring::compositeJob() {
    const double started = HostClock::nowSeconds();
    ShowJob job;
    job.pieces = framedPieces(showLayout_.pieces);
    job.aspect = showLayout_.aspect;
    job.sceneKey = state_.activeSetID + "|" + showLayout_.id;

    // Presenter spots show only on the kind of source whose tab is selected.
    const auto selected = selectedSource();
    if (state_.pointerOn)
        if (auto spot = providers_->web->pointerSpot())
            if (ProgramRules::admitsSpot(spot->source, selected)) job.pointer = spot;
    if (state_.lensOn)
        if (auto spot = providers_->lensSpot())
            if (ProgramRules::admitsSpot(spot->source, selected)) job.lens = spot;

    const std::vector<LayoutPiece> air = elementResolved(airPieces());
    const Rect content = ShowCompositor::contentRect(state_.outputWidth, state_.outputHeight, showLayout_.aspect);
    addCards(job, content);

    // Each kind of picture does its own work for the frame (pages followed, element parts).
    PictureKind::Frame frame {air, wanted_, job};
    for (const std::shared_ptr<PictureKind>& kind : state_.pictures->kinds()) kind->gather(frame);

    const Size canvas {static_cast<double>(state_.outputWidth), static_cast<double>(state_.outputHeight)};
    ProgramGraphicsPlayout& playout = *providers_->graphics;
    const auto graphics = playout.graphics(state_.activeSetID, containers(), canvas, content, 0);
    const auto transition = playout.transitionDraw(true);
    if (graphics) applyGraphics(*graphics, job);
    job.transition = transition;
    // The stage board gets an empty frame once, then is left alone while graphics stay empty.
    if ((!graphics || graphics->isEmpty()) && !transition) {
        if (!graphicsIdleOn_) playout.showOnStage(graphics.value_or(ProgramGraphics {}));
        graphicsIdleOn_ = true;
    } else {
        playout.showOnStage(graphics.value_or(ProgramGraphics {}));
        graphicsIdleOn_ = false;
    }

    // Captions come and go between lines without an edit.
    if (providers_->captions->captionsOn() || providers_->captions->line()) job.changesUntold = true;

    if (dual_->drawing()) verticalJob_ = makeVerticalJob(job);
    if (outputs().isolatedOpen()) outputs().noteIsolated();

    ShowTrace::addMs("gather", (HostClock::nowSeconds() - started) * 1000);
    ShowTrace::count("gather");
    return job;
}

} // namespace korvessa
