// The output's size and rate, placing the program at them, the size and rate menus, which
// cameras feed the program, and how hard the main compositor runs.

#include "Korvessa/Controllers/ProgramWiring.hpp"

#include "Korvessa/CameraFeed/CameraPublisher.hpp"
#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/StudioKit/OutputUtilities.hpp"
#include "Korvessa/Controllers/ProgramRules.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/UserDefaults.hpp"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace korvessa {

void ProgramWiring::setOutput(int width, int height, int fps) {
    state_.setOutput(width, height, fps);
    showIdleInfo();
}

void ProgramWiring::placeOutput() { place(false, true); }

void ProgramWiring::place(bool occlusion, bool bringForward) {
    const int width = state_.outputWidth, height = state_.outputHeight, fps = state_.outputFPS;
    showLayout_.aspect = static_cast<double>(width) / (height < 2 ? 1 : height);
    syncAirFromLayout();
    providers_->stage->configureStage(elementResolved(showLayout_.pieces), showLayout_.aspect, pptOnAir_);
    providers_->sourceTabs->refreshMediaAudibility();
    placedAt_ = now_();

    // A change of occlusion is no reason to restart a program that records or streams: the
    // size and rate cannot have changed meanwhile, and a restart would drop frames.
    const bool restart = !(occlusion && busy());
    if (restart) {
        publisher_->setLive(false);
        feedCamera();
        if (compositor_) compositor_->start(width, height, fps);
        ShowTrace::say("compositor.start " + std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps));
    } else {
        feedCamera();
    }
    for (const std::string& id : captureSlots().cameraOrder())
        if (CameraController* camera = captureSlots().camera(id)) camera->setProgram(width, height, fps);
    providers_->graphics->setProgramFPS(fps);
    for (const std::string& id : captureSlots().screenOrder())
        if (ScreenFeed* feed = captureSlots().screen(id)) {
                feed->captureFPS = fps;
                feed->captureLimit = ProgramRules::captureLimit(width, height);
            }
    providers_->stage->placeHost(width, height);
    // Pulling the studio forward on an occlusion change would fight the window that just came
    // to the front (or undo a minimise); a format picked in another studio window keeps that
    // window in front.
    if (!occlusion && bringForward)
        if (QWidget* window = shell().mainWindow(); window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    captureSlots().updateCameraNeed();
    captureSlots().updateScreenNeed();
    shell().showStatusText(StatusText::of("status.output.changed", {FormatArg(layoutLabel()),
                                                                     FormatArg(L10n::leftToRight(std::to_string(width) + "×" + std::to_string(height))),
                                                                     FormatArg(fps)}));
}

void ProgramWiring::applyOutput(int width, int height, int fps, bool remember) {
    if (remember) UserDefaults::standard().set(OutputUtilities::preferredKey, ProgramRules::sizeText(width, height));
    setOutput(width, height, fps);
    providers_->guests->setOutputFPS(fps);
    FrameBus::store(width, height, remember ? fps : FrameBus::savedFPS());
    publisher_->setLive(false);
    place(false, false);
    // The settings' menus, format note and record rate name the new size and rate.
    refreshRecordRate();
    outputs().syncReplay();
    applyVerticalPreview();
}

FormatChoices ProgramWiring::formatChoices() const {
    FormatChoices out;
    for (const FrameBus::Preset& preset : FrameBus::presets())
        out.sizes.push_back({QString::fromStdString(L10n::leftToRight(preset.label)),
                             QString::fromStdString(ProgramRules::sizeText(preset.width, preset.height))});
    for (const int rate : FrameBus::rates()) out.rates.push_back(rate);
    out.size = QString::fromStdString(ProgramRules::sizeText(state_.outputWidth, state_.outputHeight));
    out.fps = state_.outputFPS;
    out.locked = busy();
    out.shapeNote = ProgramRules::shapeNote(state_.outputWidth, state_.outputHeight, state_.outputFPS, out.locked);
    ProgramOutputs& outs = outputs();
    if (outs.available()) {
        for (const char* tier : {"high", "medium", "low"})
            out.qualityTexts.emplace_back(
                tier, QString::fromStdString(L10n::t("settings.quality.size", L10n::t(std::string("settings.") + tier), outs.recordSize(60, tier))));
        out.rateText = QString::fromStdString(L10n::t("settings.record.rate", std::string(outs.recordHEVC() ? "HEVC" : "H.264"),
                                                      outs.fileBitrate(std::nullopt), outs.recordSize(60, std::nullopt),
                                                      outs.recordSize(3600, std::nullopt)));
    }
    return out;
}

void ProgramWiring::chooseSize(const QString& value) {
    const auto size = busy() ? std::nullopt : ProgramRules::parseSize(value.toStdString());
    if (!size) return formatChanged();
    applyOutput(size->first, size->second, state_.outputFPS, true);
}

void ProgramWiring::chooseFPS(int fps) {
    const auto rates = FrameBus::rates();
    if (busy() || std::find(rates.begin(), rates.end(), fps) == rates.end()) return formatChanged();
    applyOutput(state_.outputWidth, state_.outputHeight, fps, true);
}

void ProgramWiring::formatChanged() { onFormatChange(); }

void ProgramWiring::refillSizeMenus() { formatChanged(); }

void ProgramWiring::refreshRecordRate() {
    formatChanged();
    outputs().refreshStreamRate();
}

void ProgramWiring::feedCamera() {
    const std::vector<LayoutPiece> air = airPieces();
    for (const std::string& id : captureSlots().cameraOrder()) {
        CameraController* camera = captureSlots().camera(id);
        if (!camera) continue;
        const bool onAir = std::any_of(air.begin(), air.end(), [&](const LayoutPiece& p) { return p.fill == StageFill::camera(id); });
        camera->setForwardsToVirtual(onAir);
    }
}

void ProgramWiring::keepOutputVisible() {
    if (now_() - placedAt_ <= 1) return;
    if (providers_->stage->hostVisible()) return;
    place(true, false);
}

void ProgramWiring::keepWindowOnMainDisplay() {
    QWidget* window = shell().mainWindow();
    if (!window || window->isFullScreen()) return;
    QScreen* main = QGuiApplication::primaryScreen();
    if (!main) return;
    QScreen* current = window->windowHandle() ? window->windowHandle()->screen() : nullptr;
    if (current != main) window->setGeometry(main->availableGeometry());
}

void ProgramWiring::windowSeenChanged() {
    applyVerticalPreview();
    updateProgramDemand();
}

void ProgramWiring::updateProgramDemand() {
    ProgramRules::DemandInputs in;
    in.mainCameraInUse = mainCameraInUse_;
    in.mainCameraFPS = mainCameraFPS_;
    in.recording = outputs().recording();
    in.streaming = outputs().streaming();
    in.replayRunning = outputs().replayRunning();
    in.phoneWatchesLandscape = providers_->phone->watchesLandscape();
    in.programWindowOpen = previewWindow_ || previewLarge_;
    in.verticalNeedsFrames =
        dual_->recordingOpen() || dual_->streaming() || dual_->previewing() || dual_->cameraInUse() || dual_->guestsWatching();
    in.guestMembers = providers_->guests->members();
    in.previewHidden = state_.previewHidden;
    in.windowShown = shell().windowShown();
    in.phoneConnected = providers_->phone->connected();
    in.directPhoneLink = providers_->phone->directLink();
    in.verticalDrawing = dual_->drawing();
    const ShowCompositor::Demand before = std::exchange(demand_, ProgramRules::demand(in));
    if (compositor_) {
        compositor_->setTakenFPS(ProgramRules::takenFPS(in, state_.outputFPS));
        compositor_->setDemand(demand_);
    }
    // Before the waking program's first frame, which waits for a movie catching up.
    providers_->media->setPicturesWanted(demand_ != ShowCompositor::Demand::idle || in.windowShown);
    // A display only the program shows is captured only while someone takes the program.
    if ((before == ShowCompositor::Demand::idle) != (demand_ == ShowCompositor::Demand::idle)) captureSlots().updateScreenNeed();
    updateFrameBrackets();
    shell().refreshActivity();
}

} // namespace korvessa
