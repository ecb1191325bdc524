// The job of each program frame and what it needs of the live sources: crops, shapes and the
// selected source tab. Pictures are not part of it: the compositor takes them from the picture
// sources on its render queue.

#include "Korvessa/Controllers/ProgramWiring.hpp"

#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/ShowAids/AwayScreen.hpp"
#include "Korvessa/Controllers/ProgramRules.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/HostClock.hpp"

#include <algorithm>

namespace korvessa {

namespace {

// The crop the first screen slot's pane keeps; screens without a pane share it.
constexpr const char* sharedScreenCropKey = "korvessa.screen.crop";

bool showsKind(const std::vector<LayoutPiece>& pieces, StageFill::Kind kind) {
    return std::any_of(pieces.begin(), pieces.end(), [kind](const LayoutPiece& p) { return p.fill.kind() == kind; });
}

} // namespace

std::optional<StageFill> ProgramWiring::selectedSource() const {
    const int tab = state_.sourceTab;
    if (tab < 0 || tab >= static_cast<int>(state_.sourceFills.size())) return std::nullopt;
    return state_.sourceFills[static_cast<std::size_t>(tab)];
}

std::optional<ProgramWiring::CameraLook> ProgramWiring::cameraLook(const std::string& slotID) const {
    if (auto look = captureSlots().cameraLook(slotID)) return look;
    CameraController* camera = captureSlots().camera(slotID);
    if (!camera) return std::nullopt;
    return CameraLook {camera->crop(), camera->monitor().videoAspect()};
}

Rect ProgramWiring::resolvedLook(const LayoutPiece& piece) const {
    if (piece.keepsCrop) return piece.crop;
    const StageFill& fill = piece.fill;
    switch (fill.kind()) {
    case StageFill::Kind::camera: {
        const auto look = cameraLook(fill.id());
        return look ? look->crop : Rect {0, 0, 1, 1};
    }
    case StageFill::Kind::screen: {
        if (auto zoom = captureSlots().screenZoom(fill.id())) return *zoom;
        return CameraFraming::load(sharedScreenCropKey);
    }
    case StageFill::Kind::web: return CameraFraming::load(CameraFraming::webCropKey);
    case StageFill::Kind::slide: return CameraFraming::load(CameraFraming::slideCropKey);
    case StageFill::Kind::media: {
        if (auto zoom = providers_->media->zoom()) return *zoom;
        return CameraFraming::load(CameraFraming::mediaCropKey);
    }
    case StageFill::Kind::elem:
    case StageFill::Kind::guest:
    case StageFill::Kind::conference: return {0, 0, 1, 1};
    }
    return {0, 0, 1, 1};
}

double ProgramWiring::sourceAspect(const StageFill& source) const {
    constexpr double wide = 16.0 / 9.0;
    auto elementAspect = [this](const std::string& id) {
        const auto size = providers_->web->elementSize(id);
        return size ? ProgramRules::sizeAspect(size->width, size->height) : wide;
    };
    switch (source.kind()) {
    case StageFill::Kind::camera: {
        const auto look = cameraLook(source.id());
        return look ? ProgramRules::croppedAspect(look->videoAspect, look->crop) : wide;
    }
    case StageFill::Kind::screen: {
        if (auto aspect = captureSlots().screenAspect(source.id())) return *aspect;
        ScreenFeed* feed = captureSlots().screen(source.id());
        return feed ? feed->monitor().contentAspect() : wide;
    }
    case StageFill::Kind::elem: return elementAspect(source.id());
    case StageFill::Kind::guest: {
        for (const GuestView& guest : providers_->guests->guests())
            if (guest.id == source.id()) return ProgramRules::sizeAspect(guest.size.width, guest.size.height);
        return wide;
    }
    case StageFill::Kind::web: {
        ProgramWeb& web = *providers_->web;
        if (auto element = web.cachedElement(web.host())) return elementAspect(*element);
        return web.frameAspect().value_or(wide);
    }
    case StageFill::Kind::slide: {
        const DeckState deck = providers_->decks->deck().value_or(DeckState {});
        return ProgramRules::slideAspect(deck.usingKit, deck.slideSize.width, deck.slideSize.height);
    }
    case StageFill::Kind::media: {
        const double aspect = providers_->media->aspect().value_or(0);
        return aspect > 0.05 ? aspect : wide;
    }
    case StageFill::Kind::conference: return wide;
    }
    return wide;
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
    ProgramWeb& web = *providers_->web;
    if (state_.pointerOn)
        if (auto spot = web.pointerSpot())
            if (ProgramRules::admitsSpot(spot->source, selected)) job.pointer = spot;
    if (state_.lensOn)
        if (auto spot = providers_->lensSpot())
            if (ProgramRules::admitsSpot(spot->source, selected)) job.lens = spot;

    const std::optional<DeckState> deck = providers_->decks->deck();
    job.slideFromViewer = deck && deck->pageMode;

    const std::vector<LayoutPiece> air = elementResolved(airPieces());
    const Rect content = ShowCompositor::contentRect(state_.outputWidth, state_.outputHeight, showLayout_.aspect);
    addCards(job, content);

    if (webOnAir_ && showsKind(air, StageFill::Kind::web)) web.track();
    std::vector<std::string> elements;
    for (const LayoutPiece& piece : air)
        if (piece.fill.kind() == StageFill::Kind::elem &&
            std::find(elements.begin(), elements.end(), piece.fill.id()) == elements.end())
            elements.push_back(piece.fill.id());
    if (!elements.empty()) {
        web.track();
        for (const std::string& id : elements)
            if (auto scenes = web.elementScenes(id); !scenes.empty())
                job.elementScenes[id] = std::move(scenes);
    } else if (!webOnAir_) {
        web.dropBuffer();
    }
    web.refreshPreviews();
    web.refreshPaint();

    // Pictures come from the picture sources; a conference on air keeps its meeting followed.
    if (showsKind(air, StageFill::Kind::conference) && web.meetingJoined()) web.trackMeeting();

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

    if (dual_->drawing()) verticalJob_ = makeVerticalJob(job);
    if (outputs().isolatedOpen()) outputs().noteIsolated();

    ShowTrace::addMs("gather", (HostClock::nowSeconds() - started) * 1000);
    ShowTrace::count("gather");
    return job;
}

} // namespace korvessa
