// Composition root, launch, wiring at launch and termination.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/VirtualAudioActivity.hpp"
#include "Korvessa/MainWindow/MainStatusBar.hpp"
#include "Korvessa/MainWindow/MainTitleStrip.hpp"
#include "Korvessa/MainWindow/OutputUtilities.hpp"
#include "Korvessa/MainWindow/SceneSidebarHost.hpp"
#include "Korvessa/MainWindow/StudioWindow.hpp"
#include "Korvessa/Recordings/RecordCountdown.hpp"
#include "Korvessa/Recordings/RecordStateDot.hpp"
#include "Korvessa/Shell/ShowRequestListener.hpp"
#include "Korvessa/Shell/SingleInstance.hpp"
#include "Korvessa/Theme/ThemedView.hpp"
#include "Korvessa/Wiring/ProgramWiring.hpp"
#include "KorvessaAudio/MicBus.h"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace korvessa {

namespace {

AppDelegate* sharedDelegate = nullptr;

QLabel* emptyLabel(bool wraps = false) {
    auto* label = new QLabel;
    label->setWordWrap(wraps);
    return label;
}

std::optional<bool> storedBool(const char* key) {
    auto value = UserDefaults::standard().object(key);
    if (value && value->is_boolean()) return value->get<bool>();
    return std::nullopt;
}

} // namespace

AppDelegate* AppDelegate::shared() { return sharedDelegate; }

AppDelegate::AppDelegate() {
    auto& defaults = UserDefaults::standard();
    // The objects that exist before the main window, in their fixed order. Creating them shows
    // no window, starts nothing, opens no port and makes no sound.
    officeViewHost = new ThemedView();
    mediaDeckHost = new ThemedView();
    mediaStageHost = new ThemedView();
    webDeckHost = new ThemedView();
    pptStatus = emptyLabel();
    notesView = new QPlainTextEdit;
    slideField = new QLineEdit;
    slideTotal = emptyLabel();
    tabStrip = new QWidget;
    sceneSidebar = new SceneSidebarHost;
    recorder = std::make_unique<ShowRecorder>();
    streamer = std::make_unique<ShowStreamer>();
    recordDot = new RecordStateDot;
    recordMeter = emptyLabel();
    streamMeter = emptyLabel();
    VirtualMicrophonePort port;
    port.openWriter = [] { return KorvessaMicOpenWriter() == 1; };
    port.write = [](const float* stereo, std::size_t frames) {
        KorvessaMicWrite(stereo, static_cast<std::uint32_t>(frames));
    };
    port.setSpeakerEnabled = [](bool enabled) { KorvessaSpeakerSetEnabled(enabled ? 1 : 0); };
    audioDesk = AudioDesk::make(std::move(port));
    heartButton = new QPushButton;
    webGoButton = new QPushButton;
    statusLabel = emptyLabel(true);
    titleStrip = new MainTitleStrip;
    statusBar = new MainStatusBar;
    recordCountdown = std::make_unique<RecordCountdown>(3);
    // Program share.
    program = std::make_unique<ProgramWiring>(
        ProgramWiring::Shared {outputWidth, outputHeight, outputFPS, previewHidden, containerSets, activeSetID, pointerOn,
                               lensOn, sourceTab, sourceFills, activeWebTab, airWebTab},
        ProgramWiring::cameraCompositors());

    activeWebTab = static_cast<int>(defaults.integer("korvessa.web.tabs.active", 0));
    notesFontSize = defaults.doubleValue("korvessa.notes.font", 0);
    sourceFills = {StageFill::camera("cam1"), StageFill::slide(), StageFill::media(), StageFill::web(),
                   StageFill::screen("scr1"), StageFill::conference(), StageFill::guest("guest1")};
    previewHidden = defaults.boolValue("korvessa.toolbar.preview.hidden", false);
    pointerOn = storedBool("korvessa.pointer").value_or(true);
    lensOn = storedBool("korvessa.lens").value_or(false);
    deckStamp = std::to_string(static_cast<long long>(std::time(nullptr)));
}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    if (sharedDelegate == this) sharedDelegate = nullptr;
    delete window_;
    delete settingsWindow;
}

void AppDelegate::timed(const char* step, const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char line[160];
    std::snprintf(line, sizeof line, "%s %.1fms", step, ms);
    ShowTrace::say(line);
}

bool AppDelegate::runsInstalled() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    return !error && (self.starts_with("/usr/") || self.starts_with("/opt/"));
}

void AppDelegate::showStatus(const QString& text) {
    if (statusLabel) statusLabel->setText(text);
    if (statusBar) statusBar->show(text);
}

void AppDelegate::notAvailable(const char* what) {
    showStatus(QString::fromUtf8(what) + QStringLiteral(" is not available in this build yet."));
}

// ---- Launch ------------------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
    if (launched_) return;
    launched_ = true;
    ShowTrace::boot();
    ShowTrace::say("didFinishLaunching");
    sharedDelegate = this;

    outputFPS = FrameBus::savedFPS();
    statusBar->setFormat(outputWidth, outputHeight, outputFPS);

    // The scene list the title strip and the scenes menu show.
    auto scenes = ContainerSets::startUp();
    containerSets = std::move(scenes.sets);
    activeSetID = std::move(scenes.activeID);

    refreshActivity(true);
    timed("buildMenu", [this] { buildMenu(); });
    timed("buildWindow", [this] { buildWindow(); });

    // A second launch of the same user asks this studio to show its window.
    std::weak_ptr<bool> alive = alive_;
    showListener_ = std::make_unique<ShowRequestListener>([this, alive] {
        if (alive.lock()) showMainWindow();
    });
    if (SingleInstance::holdsLock()) showListener_->listen(SingleInstance::socketPath());

    timed("wireCamera", [this] { wireCamera(); });

    auto& center = NotificationCenter::defaultCenter();
    auto onMain = [this, alive](void (AppDelegate::*method)()) {
        return [this, alive, method](const Notification&) {
            if (alive.lock()) (this->*method)();
        };
    };
    observers_.push_back(center.addObserver(AppLanguage::didChangeNotification, nullptr, &DispatchQueue::main(),
                                            onMain(&AppDelegate::languageDidChange)));
    observers_.push_back(center.addObserver(AppLayoutMode::didChangeNotification, nullptr, &DispatchQueue::main(),
                                            onMain(&AppDelegate::appLayoutDidChange)));
    observers_.push_back(center.addObserver(AppAppearance::didChangeNotification, nullptr, &DispatchQueue::main(),
                                            onMain(&AppDelegate::appAppearanceDidChange)));

    DispatchQueue::main().async([alive, this] {
        ShowTrace::say("finishLaunch queued");
        if (alive.lock()) finishLaunch();
    });
}

void AppDelegate::finishLaunch() {
    if (finishedLaunch_) return;
    finishedLaunch_ = true;
    ShowTrace::say("finishLaunch begin tab=" + std::to_string(sourceTab) + " webOnAir=false cameras=0 elements=0");
    const bool installed = runsInstalled();
    timed("audioDesk.start", [this] { audioDesk->start(); });
    audioActivity = std::make_unique<VirtualAudioActivity>(audioDesk->session());
    std::weak_ptr<bool> alive = alive_;
    audioActivity->onChange = [this, alive] {
        if (alive.lock()) refreshActivity(false);
    };
    audioActivity->start();
    if (installed) audioDesk->installDriverIfNeeded();
    // Program share: the program starts at the chosen size and rate.
    program->placeOutput();
    ShowTrace::say("skip CEF at launch");
    ShowTrace::say("finishLaunch done output=" + std::to_string(outputWidth) + "x" + std::to_string(outputHeight) + "@" +
                   std::to_string(outputFPS));
}

void AppDelegate::refreshActivity(bool force) {
    // The desktop has no process napping; the held state still follows the studio's work so
    // that the power inhibition added with the outputs has one place to hang on.
    if (!force) {
        const bool audioInUse = audioActivity && (audioActivity->micInUse || audioActivity->speakerInUse);
        const bool idle = !audioInUse && recordPhase == RecordPhase::idle && !streaming &&
                          (!conferencePane || conferencePane->isHidden());
        if (idle) {
            if (stayActive_) {
                stayActive_ = false;
                ShowTrace::say("activity released");
            }
            return;
        }
    }
    stayActive_ = true;
}

std::pair<int, int> AppDelegate::preferredOutput() {
    return OutputUtilities::preferredOutput(UserDefaults::standard(), [] {
        const auto size = FrameBus::savedSize();
        return std::pair<int, int>(size.width, size.height);
    });
}

void AppDelegate::wireCamera() {
    const auto [width, height] = preferredOutput();
    outputWidth = width;
    statusBar->setFormat(outputWidth, outputHeight, outputFPS);
    outputHeight = height;
    statusBar->setFormat(outputWidth, outputHeight, outputFPS);
    outputFPS = FrameBus::savedFPS();
    statusBar->setFormat(outputWidth, outputHeight, outputFPS);
    const auto saved = FrameBus::savedSize();
    if (saved.width != outputWidth || saved.height != outputHeight) FrameBus::store(outputWidth, outputHeight, outputFPS);

    std::weak_ptr<bool> alive = alive_;
    streamer->onInterrupted = [this, alive](const std::string& failure) {
        if (!alive.lock() || !streaming) return;
        streaming = false;
        streamer->stop();
        refreshActivity(false);
        if (streamEndButton) streamEndButton->setEnabled(true);
        showStatus(QString::fromStdString(failure));
    };
    recorder->setOnInterrupted([this, alive](const ShowRecordResult& result) {
        if (alive.lock()) endRecording(result);
    });
    audioDesk->onStatus = [this, alive](const std::string& text) {
        if (alive.lock()) showStatus(QString::fromStdString(text));
    };
    audioDesk->setNoiseOn(storedBool("korvessa.mic.denoise").value_or(true));
    audioDesk->setMediaSyncMs(UserDefaults::standard().doubleValue("korvessa.audio.mediaSyncMs", 0));
    wireProgram();
}

// ---- Program share: the hooks of the program into the rest of the studio ----------------------

void AppDelegate::wireProgram() {
    ProgramWiring::Hooks& hooks = program->hooks;
    hooks.showStatus = [this](const QString& text) { showStatus(text); };
    hooks.refreshActivity = [this] { refreshActivity(false); };
    hooks.mainWindow = [this]() -> QWidget* { return window_; };
    hooks.recording = [this] { return recordPhase != RecordPhase::idle; };
    hooks.streaming = [this] { return static_cast<bool>(streaming); };
    hooks.recordFrame = [recorder = recorder.get(), streamer = streamer.get()](const PixelBuffer& frame) {
        recorder->append(frame);
        streamer->append(frame);
    };
    program->onFormat = [this](int width, int height, int fps) { statusBar->setFormat(width, height, fps); };
    program->wire();
}

// ---- Termination -------------------------------------------------------------------------------

void AppDelegate::requestQuit() {
    if (terminated_) return;
    if (quitPending_) {
        if (window_) window_->raise();
        return;
    }
    if (applicationShouldTerminate() == TerminateReply::now) terminateNow();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (streaming) {
        streamer->stop();
        streaming = false;
        ShowTrace::say("terminate: stream ended");
    }
    if (recordPhase == RecordPhase::idle && !savingRecording) return TerminateReply::now;
    quitAfterSave = true;
    quitPending_ = true;
    if (!savingRecording) stopRecording();
    ShowTrace::say("terminate: waiting for the recording to be saved");
    showStatus(QStringLiteral("Saving the recording before quitting…"));
    // Never wait forever: after the limit the user decides whether to keep waiting.
    if (!saveWait_) {
        saveWait_ = new QTimer(this);
        saveWait_->setSingleShot(true);
        connect(saveWait_, &QTimer::timeout, this, [this] {
            if (!quitPending_) return;
            const bool quit = askQuitWithoutSave ? askQuitWithoutSave() : [this] {
                QMessageBox box(QMessageBox::Warning, QStringLiteral("Korvessa Studio"),
                                QStringLiteral("The recording is still being saved."), QMessageBox::NoButton, window_);
                box.setInformativeText(
                    QStringLiteral("Quitting now may leave the end of the recording out. Keep waiting, or quit now?"));
                QPushButton* wait = box.addButton(QStringLiteral("Keep Waiting"), QMessageBox::RejectRole);
                box.addButton(QStringLiteral("Quit Now"), QMessageBox::DestructiveRole);
                box.setDefaultButton(wait);
                box.exec();
                return box.clickedButton() != wait;
            }();
            if (!quitPending_) return;  // the save finished while the question was open
            if (quit) {
                ShowTrace::say("terminate: quit without waiting for the save");
                replyToApplicationShouldTerminate(true);
            } else {
                saveWait_->start(saveWaitMs);
            }
        });
    }
    saveWait_->start(saveWaitMs);
    return TerminateReply::later;
}

void AppDelegate::replyToApplicationShouldTerminate(bool quit) {
    if (!quitPending_) return;
    quitPending_ = false;
    if (saveWait_) saveWait_->stop();
    if (quit) terminateNow();
}

void AppDelegate::stopRecording() {
    if (recordPhase == RecordPhase::idle || savingRecording) return;
    savingRecording = true;
    std::weak_ptr<bool> alive = alive_;
    recorder->stop([this, alive](const ShowRecordResult& result) {
        if (alive.lock()) endRecording(result);
    });
}

void AppDelegate::endRecording(const ShowRecordResult& result) {
    recordPhase = RecordPhase::idle;
    savingRecording = false;
    if (result.message) showStatus(QString::fromStdString(*result.message));
    refreshActivity(false);
    if (quitAfterSave) {
        quitAfterSave = false;
        replyToApplicationShouldTerminate(true);
    }
}

void AppDelegate::terminateNow() {
    applicationWillTerminate();
    QCoreApplication::quit();
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    auto step = [](const char* name) { ShowTrace::say(std::string("terminate: ") + name); };
    step("begin");
    if (stayActive_) {
        stayActive_ = false;
        step("activity ended");
    }
    audioDesk->stop();
    step("audioDesk.stop");
    if (audioInputs) audioInputs->stopAll();
    step("audioInputs.stopAll");
    if (streamer) streamer->stop();
    step("streamer.stop");
    program->shutdown();
    step("program.shutdown");
    if (recordCountdown) recordCountdown->cancel();
    showListener_.reset();
    if (window_) window_->hide();
    if (settingsWindow) settingsWindow->hide();
    UserDefaults::standard().synchronize();
    step("done");
}

void AppDelegate::showMainWindow() {
    ShowTrace::say("showMainWindow");
    if (!window_) return;
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace korvessa
