// What is on air: the live layout's pieces, the sources wanted, the scene on air, the source
// tabs' air buttons and the texts that show the program's format.

#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Layouts/ShowLayouts.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"

#include "Korvessa/Controllers/ProgramPreviewView.hpp"
#include "Korvessa/Controllers/ProgramRules.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Platform/UserDefaults.hpp"


#include <algorithm>

namespace korvessa {

namespace {

bool holdsKind(const std::vector<StageFill>& fills, const StageFill& fill) {
    return std::any_of(fills.begin(), fills.end(), [&](const StageFill& f) { return ProgramRules::sameKind(f, fill); });
}

std::vector<StageFill> fillsOf(const std::vector<LayoutPiece>& pieces) {
    std::vector<StageFill> fills;
    for (const LayoutPiece& piece : pieces)
        if (std::find(fills.begin(), fills.end(), piece.fill) == fills.end()) fills.push_back(piece.fill);
    return fills;
}

} // namespace

std::vector<ShowContainer>& ProgramWiring::containers() {
    ensureContainers();
    return containers_;
}

void ProgramWiring::ensureContainers() const {
    if (containersFor_ == state_.activeSetID && !containersFor_.empty()) return;
    containersFor_ = state_.activeSetID;
    containers_.clear();
    for (const ContainerSet& set : state_.containerSets)
        if (set.id == state_.activeSetID) {
            containers_ = set.containers;
            break;
        }
}

void ProgramWiring::setLayout(const ShowLayout& layout) {
    showLayout_ = layout;
    syncAirFromLayout();
}

std::vector<LayoutPiece> ProgramWiring::airPieces() const {
    std::vector<LayoutPiece> pieces = showLayout_.pieces;
    if (dual_->drawing()) {
        const auto vertical = ShowContainers::pieces(activeVerticalBoxes());
        pieces.insert(pieces.end(), vertical.begin(), vertical.end());
    }
    return pieces;
}

void ProgramWiring::syncAirFromLayout() {
    showLayout_.pieces = ShowContainers::pieces(containers());
    wanted_ = fillsOf(airPieces());
    webOnAir_ = std::find(wanted_.begin(), wanted_.end(), StageFill::web()) != wanted_.end();
    pptOnAir_ = std::find(wanted_.begin(), wanted_.end(), StageFill::slide()) != wanted_.end();
    if (!airSceneID_) {
        airSceneID_ = state_.activeSetID;
    } else if (*airSceneID_ != state_.activeSetID) {
        airSceneID_ = state_.activeSetID;
        providers_->sourceTabs->pauseSourcesOffAir();
    }
    providers_->sourceTabs->refreshConferencePause();
    refreshAirButtons();
    state_.changed(ProgramState::Change::scenes);
}

void ProgramWiring::dropFill(const StageFill& fill) {
    for (ShowContainer& box : containers()) std::erase(box.fills, fill);
    std::erase(wanted_, fill);
    if (providers_->stage->available()) {
        providers_->stage->commitContainers(true);
        return;
    }
    // No scenes board to commit through: the program takes the edited boxes itself.
    syncAirFromLayout();
    applyLiveLayout();
}

std::vector<LayoutPiece> ProgramWiring::elementResolved(const std::vector<LayoutPiece>& pieces) const {
    std::vector<LayoutPiece> resolved = pieces;
    for (LayoutPiece& piece : resolved) piece.fill = elementResolved(piece.fill);
    return resolved;
}

StageFill ProgramWiring::elementResolved(const StageFill& fill) const {
    if (PictureKind::of(fill)->drawnBy() != PictureKind::DrawnBy::page) return fill;
    ProgramWeb& web = *providers_->web;
    const auto element = web.cachedElement(web.host());
    return element ? StageFill::elem(*element) : fill;
}

void ProgramWiring::applyLiveLayout() {
    wakeCompositors();
    providers_->stage->configureStage(elementResolved(showLayout_.pieces), showLayout_.aspect, pptOnAir_);
    captureSlots().updateCameraNeed();
    captureSlots().updateScreenNeed();
    feedCamera();
    shell().showStatusText(StatusText::of(
        "status.output.kept", {FormatArg(layoutLabel()), FormatArg(L10n::leftToRight(std::to_string(state_.outputWidth) + "×" + std::to_string(state_.outputHeight)))}));
}

std::string ProgramWiring::layoutLabel() const {
    // The scene on air in the output's shape: the layout chosen last from the library may be
    // another one's title by now (the boxes are the scene's own).
    std::string title = showLayout_.title;
    for (std::size_t i = 0; i < state_.containerSets.size(); ++i)
        if (state_.containerSets[i].id == state_.activeSetID) title = ContainerSets::title(state_.containerSets[i], static_cast<int>(i));
    const LayoutAspect shape = ShowLayouts::nearest(static_cast<double>(state_.outputWidth) / std::max(state_.outputHeight, 1));
    return title + " (" + shape.title + ")";
}

void ProgramWiring::refreshAirButtons() {
    if (webOnAir_ && state_.airWebTab < 0) state_.setAirWebTab(state_.activeWebTab);
    ProgramSourceTabs& tabs = *providers_->sourceTabs;
    tabs.markAirSessions(pptOnAir_, std::find(wanted_.begin(), wanted_.end(), StageFill::media()) != wanted_.end());

    const std::vector<StageFill> onAir =
        fillsOf(editingVertical_ ? ShowContainers::pieces(activeVerticalBoxes()) : showLayout_.pieces);
    std::vector<StageFill> inScene;
    for (const ShowContainer& box : containers()) inScene.insert(inScene.end(), box.fills.begin(), box.fills.end());

    const auto& fills = state_.sourceFills;
    const auto view = view_.lock();
    for (std::size_t i = 0; view && i < fills.size(); ++i) {
        const StageFill& fill = fills[i];
        const bool live = holdsKind(onAir, fill) && tabs.sourceHasContent(fill);
        const bool waiting = tabs.isWaiting(fill);
        const char* key = holdsKind(inScene, fill) || waiting ? (live ? "source.air.off" : "source.air.on") : "source.air.need";
        view->setAirState(i, {live, waiting, L10n::t(key, fill.localizedTitle())});
    }
    state_.changed(ProgramState::Change::sourceTabs);
    tabs.refreshMediaAudibility();
}

void ProgramWiring::refreshShapeNotes() { formatChanged(); }

void ProgramWiring::showIdleInfo() {
    const auto view = view_.lock();
    if (!view) return;
    if (!outputs().recording())
        view->setIdleMeter(TransportView::Output::record, L10n::t("toolbar.info.ready"),
                           L10n::leftToRight(QString("%1×%2 · %3 fps")
                                                 .arg(state_.outputWidth)
                                                 .arg(state_.outputHeight)
                                                 .arg(state_.outputFPS)
                                                 .toStdString()),
                           L10n::t("toolbar.record.tip"));
    if (!outputs().streaming()) {
        const std::string id = UserDefaults::standard().string("korvessa.stream.service").value_or("youtube");
        view->setIdleMeter(TransportView::Output::stream, L10n::t("toolbar.info.offline"),
                           StreamServices::title(id.empty() ? "youtube" : id), L10n::t("toolbar.stream.tip"));
    }
}

} // namespace korvessa
