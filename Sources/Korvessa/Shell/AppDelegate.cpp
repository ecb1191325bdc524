// Composition root, launch, wiring at launch and termination.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/GraphicsAssembly.hpp"
#include "Korvessa/Shell/GuestsAssembly.hpp"
#include "Korvessa/Shell/PortraitSettingsHost.hpp"
#include "Korvessa/Shell/ProgramAssembly.hpp"
#include "Korvessa/Shell/ProgramParts.hpp"
#include "Korvessa/Shell/RemoteAssembly.hpp"
#include "KorvessaCore/Remote/RemoteHub.hpp"
#include "Korvessa/Shell/ShowRequestListener.hpp"
#include "Korvessa/Shell/SingleInstance.hpp"
#include "Korvessa/Shell/SoundboardAssembly.hpp"
#include "Korvessa/Shell/SourcesAssembly.hpp"
#include "Korvessa/Shell/TranslationAssembly.hpp"

#include "Guest/Sources/GuestEntry.hpp"
#include "DicomReader/kvdicom.h"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/VirtualAudioActivity.hpp"
#include "Korvessa/AudioDesk/VirtualAudioInstaller.hpp"
#include "Korvessa/CameraFeed/CameraExtensionInstaller.hpp"
#include "Korvessa/CommentsWindow/CommentsDesk.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "Korvessa/Controllers/GuestsProgram.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/Guests/CodecProbe.hpp"
#include "Korvessa/Guests/GuestDeck.hpp"
#include "Korvessa/LooksPanel/CameraLooksService.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/MainWindow/SaveTroubleNotice.hpp"
#include "Korvessa/MainWindow/SettingsResetNotice.hpp"
#include "Korvessa/Recordings/RecordCountdown.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SourceIcons/SourceIconStore.hpp"
#include "Korvessa/StudioKit/CaptureExclusion.hpp"
#include "Korvessa/StudioKit/ModalDialogs.hpp"
#include "Korvessa/StudioKit/OutputUtilities.hpp"
#include "Korvessa/Theme/AppAppearance.hpp"
#include "Korvessa/Theme/LanguageDirection.hpp"
#include "Korvessa/TranslationPanels/CaptionsControl.hpp"
#include "Korvessa/TranslationPanels/TranslationControl.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/InstallPlace.hpp"
#include "Platform/SaveTrouble.hpp"
#include "Platform/SystemMotion.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace korvessa {

AppDelegate::AppDelegate() : program_(std::make_unique<ProgramAssembly>()) {
    programParts_ = program_->parts(sceneControl_);
    ProgramState& state = program_->state();
    // The objects that exist before the main window, in their fixed order. Creating them shows
    // no window, starts nothing, opens no port and makes no sound.
    outputs_ = std::make_unique<OutputsAssembly>();
    StatusLine& status = *this;
    audio_ = std::make_unique<AudioAssembly>(status, lifetime_);
    // Its layers are installed before the program is wired, its desk with the scene control.
    graphics_ = std::make_unique<GraphicsAssembly>();
    // Its window is built with the main window.
    settings_ = std::make_unique<SettingsAssembly>(static_cast<SettingsAssembly::Studio&>(*this));
    // Its hub is made on first use, by the settings window or the launch's wiring.
    remote_ = std::make_unique<RemoteAssembly>(RemoteAssembly::Parts {*programParts_, state, *audio_, status, *settings_}, lifetime_);
    // Slots share: the camera and screen slots, then the sound they carry.
    sources_ = std::make_unique<SourcesAssembly>();
    audio_->hear({*sources_->cameras(), *sources_->screens(), outputs_->recorder(), outputs_->streamer(), &AppDelegate::runsInstalled}, links_);
    outputs_->makeControls(audio_->desk());
    // Program share.
    window_ = std::make_unique<WindowAssembly>(state);
    // The slots' host reads the window: handed in once it exists (the slots ask nothing of it
    // before the launch).
    sources_->host({*program_, *outputs_, *audio_, *window_});
    WebSources& web = *window_->web();
    DeckDocuments& decks = *window_->decks();
    sources_->makeMedia(state, audio_->desk());
    ProgramProviders providers = GraphicsPlayoutWiring::providers(ShowGraphicsStore::shared());
    providers.web = web.program;
    providers.decks = decks.programDecks();
    providers.media = sources_->media()->programMedia();
    translation_ = std::make_unique<TranslationAssembly>(
        TranslationAssembly::Parts {*programParts_, *audio_, *outputs_, status, *this, *window_, *sources_}, lifetime_);
    providers.captions = translation_->captions();
    audio_->linkMixer(*window_, *settings_);
    settings_->link({*program_, sceneControl_, *outputs_, *audio_, *sources_, *window_, *remote_, *translation_, status, *this});
    program_->make(std::move(providers));
    ProgramWiring& program = *program_->wiring();
    outputs_->control()->attachProviders(program.sharedProviders());
    program_->link({*sources_, *outputs_, *audio_, *window_, *settings_, status, *this, [this] { refreshActivity(false); }});
    outputs_->link({*program_, *sources_, *window_, *settings_, *audio_, *this, *this});
    window_->wireDecks(program, audio_->desk());
    MainWindowOwner& owner = *this;
    window_->makeMainWindow(*program_, *outputs_, *audio_, *sources_, owner);
    MainView& view = window_->view();
    sources_->media()->setHosts(view.host(MainView::Host::mediaDeck), view.host(MainView::Host::mediaStage));
    translation_->showSubtitles(view.windowWidget());
    window_->makeBoards(state, program, *sources_->cameras(), *sources_->screens());
    program.providers().stage = window_->boards()->programStage();
    program_->restoreSwitches(links_);
}

namespace {
// The one studio the DICOM reader tells of its worker (main thread only).
AppDelegate* dicomWatcher = nullptr;
} // namespace

AppDelegate::~AppDelegate() {
    kvdicom_set_worker_observer(nullptr, nullptr);
    dicomWatcher = nullptr;
    lifetime_.end();
    // The board observes the program state and sits in the window: it goes while both stand.
    window_->releaseBoards();
    translation_->releaseSubtitles();
    window_->releaseMainWindow();
    settings_->close();
    audio_->closeMixer();
    // The parts go in one fixed order across the assemblies: the root stops hearing them first,
    // then the last made go first, down to the sound's desk (the members declared after it).
    links_.clear();
    observers_.clear();
    showListener_.reset();
    audio_->releaseInstaller();
    // The source tabs hand the media tabs their waiting view back as they go: before the media.
    window_->releaseSourceTabs();
    sources_->releaseMedia();
    audio_->releaseControls();
    sources_->releaseSlots();
    window_->releaseWeb();
    remote_->releaseStreamDeck();
    sceneControl_.release();
    graphics_->release();
    program_->release();
    outputs_->release();
    audio_->releaseInputs();
}

void AppDelegate::timed(const char* step, const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char line[160];
    std::snprintf(line, sizeof line, "%s %.1fms", step, ms);
    ShowTrace::say(line);
}

bool AppDelegate::runsInstalled() { return !InstallPlace::prefix().empty(); }

void AppDelegate::showStatus(const QString& text) {
    if (window_->mainWindow()) window_->mainWindow()->showStatus(text);
}

void AppDelegate::showStatusText(const StatusText& text) {
    if (window_->mainWindow()) window_->mainWindow()->showStatusText(text);
}

void AppDelegate::endStatus(std::string_view key) {
    if (window_->mainWindow()) window_->mainWindow()->endStatus(key);
}

// ---- Launch ------------------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
    if (launched_) return;
    launched_ = true;
    ShowTrace::boot();
    ShowTrace::say("didFinishLaunching");
    // Before the first window shows: no studio window may end up in the studio's own captures.
    CaptureExclusion::markEveryWindow();
    ModalDialogs::keepAbovePanels();
    applyQtTranslation();
    installCameraLooks();
    outputs_->installCutEditor();

    ProgramState& state = program_->state();
    state.setOutput(state.outputWidth, state.outputHeight, FrameBus::savedFPS());
    window_->view().setFormat(state.outputWidth, state.outputHeight, state.outputFPS);

    // The scene list the title strip and the scenes menu show.
    program_->loadScenes();

    refreshActivity(true);
    timed("ensureSourceSlots", [this] { sources_->ensureSlots(); });
    timed("buildMenu", [this] { buildMenu(); });
    timed("buildWindow", [this] { buildWindow(); });
    sources_->media()->attachTabs(window_->mainWindow()->tabStrip(SourceTabsView::Strip::media));

    // A second launch of the same user asks this studio to show its window.
    const LifetimeGuard::Token alive = lifetime_.token();
    showListener_ = std::make_unique<ShowRequestListener>([this, alive] {
        if (alive) showMainWindow();
    });
    if (SingleInstance::holdsLock()) showListener_->listen(SingleInstance::socketPath());

    timed("wireCamera", [this] { wireCamera(); });

    auto& center = NotificationCenter::defaultCenter();
    auto onMain = [this, alive](void (AppDelegate::*method)()) {
        return [this, alive, method](const Notification&) {
            if (alive) (this->*method)();
        };
    };
    observers_.push_back(center.addObserver(AppLanguage::didChangeNotification, nullptr, &DispatchQueue::main(),
                                            onMain(&AppDelegate::languageChanged)));
    // The guest placeholders carry a title and an icon.
    for (const char* name : {AppLanguage::didChangeNotification, SourceIconStore::didChangeNotification})
        observers_.push_back(center.addObserver(name, nullptr, &DispatchQueue::main(), [alive](const Notification&) {
            if (alive) GuestsProgram::refreshPlaceholders();
        }));
    observers_.push_back(center.addObserver(AppLayoutMode::didChangeNotification, nullptr, &DispatchQueue::main(),
                                            onMain(&AppDelegate::layoutChanged)));
    translation_->followCaptionSettings(observers_);
    observers_.push_back(center.addObserver(AppAppearance::didChangeNotification, nullptr, &DispatchQueue::main(),
                                            onMain(&AppDelegate::appearanceChanged)));

    DispatchQueue::main().async([alive, this] {
        ShowTrace::say("finishLaunch queued");
        if (alive) finishLaunch();
    });
    // The developers' codec probe, when its variable names a page; nothing otherwise.
    DispatchQueue::main().asyncAfter(std::chrono::seconds(4), [alive] {
        if (alive) CodecProbe::runIfRequested();
    });
}

void AppDelegate::finishLaunch() {
    if (finishedLaunch_) return;
    finishedLaunch_ = true;
    const ProgramState& state = program_->state();
    ProgramWiring& program = *program_->wiring();
    ShowTrace::say("finishLaunch begin tab=" + std::to_string(state.sourceTab) +
                   " webOnAir=" + (program.webOnAir() ? "true" : "false") +
                   " cameras=" + std::to_string(sources_->cameras()->order().size()) + " elements=" +
                   std::to_string(window_->web() ? window_->web()->elements->records().size() : 0));
    const bool installed = runsInstalled();
    // An installed studio keeps its camera service current by itself; a build-tree run asks.
    if (CameraExtensionInstaller* installer = program.installer()) {
        installer->installsAutomatically = installed;
        timed("cameraInstaller.refresh", [installer] { installer->refresh(); });
        if (installed && QCoreApplication::arguments().contains("--update-camera")) installer->activate();
    }
    timed("audioDesk.start", [this] { audio_->desk()->start(); });
    translation_->restoreCaptions();
    timed("startDeckService", [this] { window_->decks()->startDeckService(); });
    audio_->watchActivity([this] { refreshActivity(false); });
    if (installed) audio_->desk()->installDriverIfNeeded();
    // Slots share: the slots loaded at launch capture from now on; the system lists the devices.
    sources_->armCameras(lifetime_);
    if (installed) audio_->presence()->verifyVirtualDevices(0);
    // The desktop's wish for less motion, read here once a second so that the render threads
    // only read a flag.
    ShowMotionShader::setHeldStill(SystemMotion::reduced());
    motionWatch_ = new QTimer(this);
    motionWatch_->setInterval(1000);
    connect(motionWatch_, &QTimer::timeout, this, [] {
        const bool reduced = SystemMotion::reduced();
        ShowMotionShader::setHeldStill(reduced);
        ShowGraphicsStore::shared().setReducedMotion(reduced);
    });
    motionWatch_->start();
    audio_->presence()->refreshDeviceLights();
    // Program share: the program starts at the chosen size and rate.
    program.placeOutput();
    // The DICOM reader's worker program: its loss and its return are said.
    dicomWatcher = this;
    kvdicom_set_worker_observer(
        [](int32_t event, void*) {
            DispatchQueue::main().async([event] {
                if (dicomWatcher)
                    dicomWatcher->showStatus(QString::fromStdString(L10n::t(event == 1 ? "helper.dicom.back" : "helper.dicom.lost")));
            });
        },
        nullptr);
    // Stored files that could not be read were set aside at load: say so once, which and where
    // they are; one found later (a reload, a secret read on first use) is told when it is.
    SettingsResetNotice::showIfNeeded(window_->view().windowWidget());
    observers_.push_back(NotificationCenter::defaultCenter().addObserver(
        SettingsSetAside::didNoteNotification, nullptr, &DispatchQueue::main(), [this, alive = lifetime_.token()](const Notification&) {
            if (alive) SettingsResetNotice::showIfNeeded(window_->view().windowWidget());
        }));
    // A file the studio writes on its own that cannot be written is said at once, while it lasts.
    saveTrouble_ = std::make_unique<SaveTroubleNotice>(static_cast<StatusLine&>(*this));
    saveTrouble_->refresh(window_->view().windowWidget());
    observers_.push_back(NotificationCenter::defaultCenter().addObserver(
        SaveTrouble::didChangeNotification, nullptr, &DispatchQueue::main(), [this, alive = lifetime_.token()](const Notification&) {
            if (alive && saveTrouble_ && !terminated_) saveTrouble_->refresh(window_->view().windowWidget());
        }));
    // The Saved and soundboard windows made and drawn hidden, in turns of their own once
    // launch is through, so that their first opening only shows them.
    outputs_->control()->prepareRecordings();
    if (soundboard_) soundboard_->drawAhead();
    // A page on air was reopened with the web wiring; any other page starts when first needed.
    ShowTrace::say(program.webOnAir() ? "starting CEF because webOnAir=true" : "skip CEF at launch");
    ShowTrace::say("finishLaunch done output=" + std::to_string(state.outputWidth) + "x" + std::to_string(state.outputHeight) + "@" +
                   std::to_string(state.outputFPS));
}

void AppDelegate::openSoundboard() {
    if (soundboard_) soundboard_->openSoundboard();
}

void AppDelegate::openJingles() {
    if (soundboard_) soundboard_->openJingles();
}

void AppDelegate::openCallTranslation(QWidget* anchor) { translation_->openCallPanel(anchor); }

void AppDelegate::refreshActivity(bool force) {
    // The desktop has no process napping; the held state still follows the studio's work so
    // that the power inhibition added with the outputs has one place to hang on.
    if (!force) {
        const bool audioInUse = audio_->activity() && (audio_->activity()->micInUse || audio_->activity()->speakerInUse);
        const ProgramWiring* program = program_->wiring();
        const bool programFull = program && program->demand() == ShowCompositor::Demand::full;
        const GuestDeck* guestDeck = guests_ ? guests_->deck() : nullptr;
        const bool guestsLive = guestDeck && !guestDeck->liveSlots().empty();
        const RemoteHub* hub = remote_ ? remote_->hub() : nullptr;
        const bool phonesThere = hub && (hub->phones() > 0 || !hub->directOpen().empty());
        const bool idle = !audioInUse && !programFull && outputs_->recordPhase() == RecordPhase::idle && !outputs_->streaming() &&
                          !window_->view().paneShown(StageFill::Kind::conference) && !guestsLive && !phonesThere;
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
    ProgramState& state = program_->state();
    state.setOutput(width, height, FrameBus::savedFPS());
    window_->view().setFormat(state.outputWidth, state.outputHeight, state.outputFPS);
    const auto saved = FrameBus::savedSize();
    if (saved.width != state.outputWidth || saved.height != state.outputHeight) FrameBus::store(state.outputWidth, state.outputHeight, state.outputFPS);

    const LifetimeGuard::Token alive = lifetime_.token();
    outputs_->hearInterruptions(lifetime_);
    audio_->restoreDesk();

    DispatchQueue::main().async([this, alive] {
        if (alive) outputs_->control()->syncReplay();
    });
    soundboard_ = std::make_unique<SoundboardAssembly>(SoundboardAssembly::Parts {*audio_, *this}, [this] { refreshAudioMixerUI(); },
                                                       lifetime_);
    sceneControl_.wireHotKeys(*graphics_, lifetime_, links_);
    audio_->restoreSettings();
    wireProgram();
}

// ---- Program share: the hooks of the program into the rest of the studio ----------------------

void AppDelegate::wireProgram() {
    ProgramState& state = program_->state();
    ProgramWiring& program = *program_->wiring();
    StatusLine& status = *this;
    program_->showFormat(*window_, links_);
    graphics_->installLayers({state, program, *audio_, status}, lifetime_, observers_);
    sources_->media()->wireProgram(program, *audio_->sources());
    program_->wire();
    window_->wireWeb(program, audio_->desk(), *translation_, status, links_);
    program_->feed(*outputs_, *sources_, links_);
    sceneControl_.install({*program_, *outputs_, *audio_, *window_, *graphics_, *sources_, *translation_, status}, links_);
    wireGuests();
    if (SceneControlWiring* scenes = sceneControl_.wiring()) soundboard_->installPads(*scenes);
    remote_->startPhone();
    remote_->startStreamDeck();
    program_->reportMissing(*outputs_, sceneControl_);
    program_->showCameraState(*audio_);
}

void AppDelegate::wireGuests() {
    QWidget* host = window_->view().host(MainView::Host::guestPane);
    if (!host || guests_) return;
    guests_ = std::make_unique<GuestsAssembly>(
        GuestsAssembly::Parts {*host, *programParts_, program_->state(), *audio_, *window_, translation_->callSound()},
        [this] { refreshActivity(false); }, lifetime_, links_);
}

// ---- The window ---------------------------------------------------------------------------------

void AppDelegate::buildWindow() {
    if (window_->mainWindow()->window()) return;
    window_->mainWindow()->build();
    settings_->build();
    translation_->control()->loadVoices();
}

void AppDelegate::windowWillClose() {
    // Program share: the large program windows go with the main window.
    program_->wiring()->closeProgramWindow();
    program_->wiring()->closeVerticalWindow();
    requestQuit();
}

void AppDelegate::sourcePaneChanged() {
    sources_->screens()->refreshMenu();
    sources_->updateCameraNeed();
    sources_->updateScreenNeed();
}

QMenuBar* AppDelegate::menuBar() const { return window_->menuBar(); }

void AppDelegate::buildMenu() {
    window_->buildMenu(*this);
    if (SceneControlWiring* scenes = sceneControl_.wiring()) scenes->rebuildLayoutMenu();
}

void AppDelegate::pickLayout(const QString& rawValue) {
    if (auto mode = AppLayoutMode::fromRawValue(rawValue.toStdString())) {
        if (*mode == AppLayoutMode::current()) layoutChanged();  // stored again: re-applied
        else AppLayoutMode::setCurrent(*mode);
    }
}

void AppDelegate::pickAppearance(const QString& rawValue) {
    if (auto look = AppAppearance::fromRawValue(rawValue.toStdString())) {
        if (*look == AppAppearance::current()) appearanceChanged();
        else AppAppearance::setCurrent(*look);
    }
}

void AppDelegate::languageChanged() {
    applyLanguageDirection();
    applyQtTranslation();
    // The main window relabels itself before the parts inside it do.
    window_->languageChanged();
    if (guests_) guests_->languageChanged();
    graphics_->languageChanged();
    sources_->languageChanged();
    outputs_->languageChanged();
    translation_->languageChanged();
    audio_->languageChanged();
    buildMenu();
    settings_->languageChanged();
}

void AppDelegate::openSettings() { settings_->open(); }

void AppDelegate::openMixer() { audio_->openMixer(); }

void AppDelegate::refreshAudioMixerUI() { audio_->refreshMixerViews(); }

void AppDelegate::openComments() {
    if (CommentsDesk* comments = graphics_->comments()) comments->show();
}

void AppDelegate::layoutChanged() {
    const AppLayoutMode mode = AppLayoutMode::current();
    window_->mainWindow()->applyAppLayout(mode, true);
    // The settings cards follow a layout chosen from the menu.
    settings_->followLayout(mode);
    buildMenu();
}

void AppDelegate::appearanceChanged() {
    const AppAppearance appearance = AppAppearance::current();
    window_->mainWindow()->applyAppearance();
    settings_->followAppearance(appearance);
    window_->mainWindow()->refreshSceneTitle();
    buildMenu();
}

// ---- Termination -------------------------------------------------------------------------------

void AppDelegate::requestQuit() {
    if (terminated_) return;
    if (quitPending_) {
        if (QWidget* window = window_->view().windowWidget()) window->raise();
        return;
    }
    if (applicationShouldTerminate() == TerminateReply::now) terminateNow();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (outputs_->streaming()) {
        outputs_->control()->stopStream();
        ShowTrace::say("terminate: stream ended");
    }
    if (outputs_->recordPhase() == RecordPhase::idle && !outputs_->savingRecording()) return TerminateReply::now;
    outputs_->quitAfterSave() = true;
    quitPending_ = true;
    if (!outputs_->savingRecording()) stopRecording();
    ShowTrace::say("terminate: waiting for the recording to be saved");
    showStatus(QString::fromStdString(L10n::t("quit.saving")));
    // Never wait forever: after the limit the user decides whether to keep waiting.
    if (!saveWait_) {
        saveWait_ = new QTimer(this);
        saveWait_->setSingleShot(true);
        connect(saveWait_, &QTimer::timeout, this, [this] {
            if (!quitPending_) return;
            const bool quit = saveWaitQuestion_ ? saveWaitQuestion_->quitWithoutSave() : [this] {
                QMessageBox box(QMessageBox::Warning, QStringLiteral("Korvessa Studio"),
                                QString::fromStdString(L10n::t("quit.stillSaving")), QMessageBox::NoButton, window_->view().windowWidget());
                box.setInformativeText(QString::fromStdString(L10n::t("quit.stillSaving.info")));
                QPushButton* wait = box.addButton(QString::fromStdString(L10n::t("quit.keepWaiting")), QMessageBox::RejectRole);
                box.addButton(QString::fromStdString(L10n::t("quit.now")), QMessageBox::DestructiveRole);
                box.setDefaultButton(wait);
                box.exec();
                return box.clickedButton() != wait;
            }();
            if (!quitPending_) return;  // the save finished while the question was open
            if (quit) {
                ShowTrace::say("terminate: quit without waiting for the save");
                replyToApplicationShouldTerminate(true);
            } else {
                saveWait_->start(saveWaitMs_);
            }
        });
    }
    saveWait_->start(saveWaitMs_);
    return TerminateReply::later;
}

void AppDelegate::replyToApplicationShouldTerminate(bool quit) {
    if (!quitPending_) return;
    quitPending_ = false;
    if (saveWait_) saveWait_->stop();
    if (quit) terminateNow();
}

void AppDelegate::replyToQuit() { replyToApplicationShouldTerminate(true); }

void AppDelegate::stopRecording() { outputs_->control()->stopRecording(); }

void AppDelegate::endRecording(const ShowRecordResult& result) { outputs_->control()->endRecording(result); }

void AppDelegate::terminateNow() {
    applicationWillTerminate();
    tellUnsavedAtQuit();
    QCoreApplication::quit();
}

void AppDelegate::tellUnsavedAtQuit() {
    const auto left = SaveTrouble::current();
    if (left.empty()) return;
    ShowTrace::say("terminate: " + std::to_string(left.size()) + " files unsaved");
    const QString text = QString::fromStdString(SaveTroubleNotice::text(left, "saveTrouble.quit"));
    if (unsavedAtQuit_) {
        unsavedAtQuit_->tell(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(L10n::t("saveTrouble.title")), text, QMessageBox::Ok);
    box.exec();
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
    // An open scene editor keeps its edits, as closing it would.
    window_->saveOpenEditor();
    // A guest visit ends before the pictures and sound it sends stop under it.
    GuestEntry::leave();
    // The guest room's link and monitor end before the program and the desk they feed.
    if (guests_) guests_->shutdown();
    step("guests.shutdown");
    // Pictures stop first (virtual camera, compositors, the vertical program), then sound, then
    // the devices behind them.
    window_->decks()->rememberDeckPosition();
    if (soundboard_)
        soundboard_->stop();
    else
        Soundboard::shared().stopAll();
    step("soundboard.stop");
    remote_->stopPhone();
    step("remote.stop");
    remote_->stopStreamDeck();
    step("streamdeck.stop");
    // Translation hands the microphone and the page sound back before the sound stops.
    translation_->control()->shutdown();
    step("translation.stop");
    translation_->stop();
    program_->wiring()->shutdown();
    graphics_->shutdown();
    step("program.shutdown");
    outputs_->control()->shutdown();
    step("outputs.shutdown");
    audio_->desk()->stop();
    step("audioDesk.stop");
    if (audio_->inputs()) audio_->inputs()->stopAll();
    step("audioInputs.stopAll");
    if (audio_->installer()) audio_->installer()->stop();
    outputs_->streamer().stop();
    step("streamer.stop");
    sources_->stopCameras();
    step("cameras.stop");
    dropPortraitSettings();
    endCameraLooks();
    step("portrait.stop");
    window_->closeSessions();
    step("web.stop");
    if (RecordCountdown* countdown = outputs_->countdown()) countdown->cancel();
    showListener_.reset();
    if (window_->mainWindow()) window_->mainWindow()->hide();
    settings_->hide();
    UserDefaults::standard().synchronize();
    step("done");
}

void AppDelegate::showMainWindow() {
    ShowTrace::say("showMainWindow");
    if (window_->mainWindow()) window_->mainWindow()->bringToFront();
}

} // namespace korvessa
