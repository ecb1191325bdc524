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
    placedAt_ = now();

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
    status(QString::fromStdString(layoutLabel()) + QString(". %1×%2 @ %3 fps.").arg(width).arg(height).arg(fps));
}

void ProgramWiring::applyOutput(int width, int height, int fps, bool remember) {
    if (remember) UserDefaults::standard().set(OutputUtilities::preferredKey, ProgramRules::sizeText(width, height));
    setOutput(width, height, fps);
    providers_->guests->setOutputFPS(fps);
    FrameBus::store(width, height, remember ? fps : FrameBus::savedFPS());
    publisher_->setLive(false);
    place(false, false);
    selectOutputMenus();
    // The settings' format note names the new size and rate.
    refreshShapeNotes();
    refreshRecordRate();
    outputs().syncReplay();
    applyVerticalPreview();
}

void ProgramWiring::selectOutputMenus() {
    const QString size = QString::fromStdString(ProgramRules::sizeText(state_.outputWidth, state_.outputHeight));
    for (QComboBox* menu : {chrome.outputSizeMenu.data(), chrome.recordSizeMenu.data()})
        if (menu)
            if (const int index = menu->findData(size); index >= 0) menu->setCurrentIndex(index);
    for (QComboBox* menu : {chrome.outputFPSMenu.data(), chrome.recordFPSMenu.data()})
        if (menu)
            if (const int index = menu->findData(state_.outputFPS); index >= 0) menu->setCurrentIndex(index);
}

void ProgramWiring::outputSizeChanged(QComboBox* menu) {
    if (busy() || !menu) {
        selectOutputMenus();
        return;
    }
    if (const auto size = ProgramRules::parseSize(menu->currentData().toString().toStdString()))
        applyOutput(size->first, size->second, state_.outputFPS, true);
}

void ProgramWiring::outputFPSChanged(QComboBox* menu) {
    if (busy() || !menu) {
        selectOutputMenus();
        return;
    }
    bool ok = false;
    const int fps = menu->currentData().toInt(&ok);
    if (ok && menu->currentData().typeId() == QMetaType::Int) applyOutput(state_.outputWidth, state_.outputHeight, fps, true);
}

QComboBox* ProgramWiring::sizeMenu() {
    auto* menu = new QComboBox;
    QObject::connect(menu, &QComboBox::activated, menu, [this, menu, alive = std::weak_ptr<bool>(alive_)] {
        if (isAlive(alive)) outputSizeChanged(menu);
    });
    return menu;
}

QComboBox* ProgramWiring::fpsMenu() {
    auto* menu = new QComboBox;
    for (const int rate : FrameBus::rates()) menu->addItem(QString("%1 fps").arg(rate), rate);
    QObject::connect(menu, &QComboBox::activated, menu, [this, menu, alive = std::weak_ptr<bool>(alive_)] {
        if (isAlive(alive)) outputFPSChanged(menu);
    });
    return menu;
}

void ProgramWiring::refillSizeMenus() {
    const int presets = static_cast<int>(FrameBus::presets().size());
    if (chrome.outputSizeMenu && chrome.outputSizeMenu->count() != presets) {
        for (QComboBox* menu : {chrome.outputSizeMenu.data(), chrome.recordSizeMenu.data()}) {
            if (!menu) continue;
            menu->clear();
            for (const FrameBus::Preset& preset : FrameBus::presets())
                menu->addItem(QString::fromStdString(L10n::leftToRight(preset.label)),
                              QString::fromStdString(ProgramRules::sizeText(preset.width, preset.height)));
        }
    }
    selectOutputMenus();
    refreshShapeNotes();
}

void ProgramWiring::refreshRecordRate() {
    if (QComboBox* menu = chrome.recordQualityMenu; menu && outputs().available())
        for (int i = 0; i < menu->count(); ++i) {
            const QVariant value = menu->itemData(i);
            if (value.typeId() != QMetaType::QString) continue;
            const std::string tier = value.toString().toStdString();
            menu->setItemText(i, QString::fromStdString(L10n::t("settings.quality.size", L10n::t("settings." + tier),
                                                                outputs().recordSize(60, tier))));
        }
    if (QLabel* label = chrome.recordRateLabel; label && outputs().available())
        label->setText(QString::fromStdString(L10n::t("settings.record.rate", std::string(outputs().recordHEVC() ? "HEVC" : "H.264"),
                                                      outputs().fileBitrate(std::nullopt), outputs().recordSize(60, std::nullopt),
                                                      outputs().recordSize(3600, std::nullopt))));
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
    if (now() - placedAt_ <= 1) return;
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

void ProgramWiring::updateProgramDemand() {
    ProgramRules::DemandInputs in;
    in.mainCameraInUse = mainCameraInUse_;
    in.recording = outputs().recording();
    in.streaming = outputs().streaming();
    in.replayRunning = outputs().replayRunning();
    in.phoneWatchesLandscape = providers_->phone->watchesLandscape();
    in.programWindowOpen = previewWindow_ || previewLarge_;
    in.verticalNeedsFrames =
        dual_->recordingOpen() || dual_->streaming() || dual_->previewing() || dual_->cameraInUse() || dual_->guestsWatching();
    in.guestMembers = providers_->guests->members();
    in.previewHidden = state_.previewHidden;
    in.phoneConnected = providers_->phone->connected();
    in.directPhoneLink = providers_->phone->directLink();
    in.verticalDrawing = dual_->drawing();
    demand_ = ProgramRules::demand(in);
    if (compositor_) compositor_->setDemand(demand_);
    updateFrameBrackets();
    shell().refreshActivity();
}

} // namespace korvessa
