// What the program reads of the studio around it: the window, the capture slots and the outputs.
// They live as long as the program's wiring; each reaches its parts only while the root that
// holds them stands.

#include "Korvessa/Shell/ProgramAssembly.hpp"

#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/OutputsAssembly.hpp"
#include "Korvessa/Shell/SettingsAssembly.hpp"
#include "Korvessa/Shell/SourcesAssembly.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"

#include "Korvessa/Capture/ScreenSlotPane.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "Korvessa/Recordings/RecordCountdown.hpp"
#include "Korvessa/ShowAids/TeleprompterPanel.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "Platform/UserDefaults.hpp"

#include <QPointer>

namespace korvessa {

namespace {

// Gives the program's wiring its view of the studio through three links, which link installs as
// providers. Two guards protect them: a QPointer to the owner, tested before the assemblies are
// touched, and a weak reference to the output control, locked anew for each call. When a guard
// fails, a query made through it answers with a neutral value (false, zero, null, idle or empty)
// and a command does nothing. The few queries about stored settings and the teleprompter panel
// need neither guard.
class StudioShellLink final : public ProgramShell {
public:
    // The copied Links still holds references, so it keeps none of the assemblies alive; alive_
    // tells whether they may be used.
    explicit StudioShellLink(const ProgramAssembly::Links& links) : links_(links), alive_(&links.owner) {}
    void showStatus(const QString& text) override {
        if (alive_) links_.status.showStatus(text);
    }
    void showStatusText(const StatusText& text) override {
        if (alive_) links_.status.showStatusText(text);
    }
    void endStatus(std::string_view key) override {
        if (alive_) links_.status.endStatus(key);
    }
    void refreshDeviceLights() override {
        // The presence is fetched again on each call and may be null, in which case there are no
        // lights to refresh.
        if (alive_ && links_.audio.presence()) links_.audio.presence()->refreshDeviceLights();
    }
    void refreshActivity() override {
        if (alive_) links_.refreshActivity();
    }
    QWidget* mainWindow() override { return alive_ ? links_.window.view().windowWidget() : nullptr; }
    bool windowShown() override {
        // Qt counts a minimised window as visible, so that needs its own test. A window merely
        // covered by others still counts as shown.
        const QWidget* window = mainWindow();
        return window && window->isVisible() && !window->isMinimized();
    }

private:
    ProgramAssembly::Links links_;
    // Clears itself when the owner is destroyed; from then on the references in links_ must not be
    // touched.
    QPointer<QObject> alive_;
};

class StudioSlotsLink final : public ProgramSlots {
public:
    StudioSlotsLink(SourcesAssembly& sources, QObject& owner) : sources_(sources), alive_(&owner) {}
    std::vector<std::string> cameraOrder() override {
        // An empty list can mean no cameras or a studio already gone; callers cannot tell the two
        // apart.
        return alive_ && sources_.cameras() ? sources_.cameras()->order() : std::vector<std::string> {};
    }
    CameraController* camera(const std::string& id) override {
        return alive_ && sources_.cameras() ? sources_.cameras()->controller(id) : nullptr;
    }
    std::vector<std::string> screenOrder() override {
        return alive_ && sources_.screens() ? sources_.screens()->order() : std::vector<std::string> {};
    }
    ScreenFeed* screen(const std::string& id) override {
        return alive_ && sources_.screens() ? sources_.screens()->feed(id) : nullptr;
    }
    std::optional<Rect> screenZoom(const std::string& id) override {
        if (!alive_ || !sources_.screens()) return std::nullopt;
        // An id without a pane gives no crop, the same answer as when the screens are gone.
        if (ScreenSlotPane* pane = sources_.screens()->pane(id)) return pane->zoom().crop();
        return std::nullopt;
    }
    void updateCameraNeed() override {
        if (alive_) sources_.updateCameraNeed();
    }
    void updateScreenNeed() override {
        if (alive_) sources_.updateScreenNeed();
    }

private:
    SourcesAssembly& sources_;
    QPointer<QObject> alive_;
};

// Reads the outputs through a weak reference: finished frames may still arrive on the frame
// completion thread while the outputs shut down.
class StudioOutputsLink final : public ProgramOutputs {
public:
    // The output control is taken once, here, so it has to exist before link is called. One made
    // later would not be picked up, and the calls through outputs_ would keep giving their neutral
    // answers.
    StudioOutputsLink(OutputsAssembly& assembly, SettingsAssembly& settings, QObject& owner)
        : assembly_(assembly), settings_(settings), alive_(&owner), outputs_(assembly.control()) {}
    // Each phase other than idle counts as recording, not just the one in which frames are
    // written.
    bool recording() override { return alive_ && assembly_.recordPhase() != RecordPhase::idle; }
    bool streaming() override { return alive_ && assembly_.streaming(); }
    bool isAway() override {
        // The lock keeps the control alive until the call returns, so it cannot vanish between the
        // test and the use, even on the frame completion thread.
        auto out = outputs_.lock();
        return out && out->isAway();
    }
    void recordFrame(const PixelBuffer& frame) override {
        if (auto out = outputs_.lock()) out->recordFrame(frame);
    }
    bool isolatedOpen() override {
        auto out = outputs_.lock();
        return out && out->iso().isOpen();
    }
    void noteIsolated() override {
        if (auto out = outputs_.lock()) out->noteProgramFrame();
    }
    bool replayRunning() override {
        auto out = outputs_.lock();
        return out && out->replayRunning();
    }
    void syncReplay() override {
        if (auto out = outputs_.lock()) out->syncReplay();
    }
    std::string recordSize(double seconds, const std::optional<std::string>& tier) override {
        auto out = outputs_.lock();
        // An empty string means the control is gone, so no size can be worked out.
        return out ? out->recordSize(seconds, tier) : std::string();
    }
    int fileBitrate(const std::optional<std::string>& tier) override {
        auto out = outputs_.lock();
        return out ? out->fileBitrate(tier) : 0;
    }
    // A static query, so it answers even after the control has gone.
    bool recordHEVC() override { return OutputControl::recordHEVC(); }
    void refreshStreamRate() override {
        if (!alive_) return;
        // The cast gives null both when no settings window exists and when the window is of
        // another type; either way there is no rate to refresh.
        if (auto* window = dynamic_cast<SettingsWindow*>(settings_.window())) window->refreshStreamRate();
    }
    void reloadRecordings(const std::optional<std::filesystem::path>& file) override {
        if (auto out = outputs_.lock()) out->reloadRecordings(file);
    }

    RecordPhase recordPhase() override {
        auto out = outputs_.lock();
        return out ? out->recordPhase() : RecordPhase::idle;
    }
    double recordSeconds() override {
        auto out = outputs_.lock();
        return out ? out->recorder().snapshot().seconds : 0;
    }
    int countdown() override {
        auto out = outputs_.lock();
        // The && binds tighter than the ?:, so remaining() is asked only of a live control whose
        // countdown is running; otherwise the answer is 0.
        return out && out->countdown().running() ? out->countdown().remaining() : 0;
    }
    void beginRecording() override { call(&OutputControl::beginRecording); }
    void stopRecording() override { call(&OutputControl::stopRecording); }
    void beginPause() override { call(&OutputControl::beginPause); }
    void beginResume() override { call(&OutputControl::beginResume); }
    double streamSeconds() override {
        auto out = outputs_.lock();
        return out ? out->streamer().counters().elapsed : 0;
    }
    void beginStream() override { call(&OutputControl::beginStream); }
    void stopStream() override { call(&OutputControl::stopStream); }
    void saveReplay() override { call(&OutputControl::saveReplay); }
    void addRecordMark() override { call(&OutputControl::addRecordMark); }
    void toggleAway() override { call(&OutputControl::toggleAway); }
    void toggleTeleprompter() override { call(&OutputControl::toggleTeleprompter); }
    bool teleprompterVisible() override {
        // A panel that was never made counts as hidden, and asking does not make one.
        TeleprompterPanel* panel = TeleprompterPanel::sharedIfMade();
        return panel && panel->isVisible();
    }
    void teleprompterPlayPause() override {
        if (TeleprompterPanel* panel = TeleprompterPanel::sharedIfMade()) panel->playPressed();
    }
    // This is the stored choice, off by default, while dualRecording asks whether a recording is
    // open now. The choice can be on while nothing is being recorded.
    bool dualEnabled() override { return UserDefaults::standard().boolValue(DualSettings::recordKey, false); }
    bool dualRecording() override {
        auto out = outputs_.lock();
        return out && out->dual() && out->dual()->recordingOpen();
    }

private:
    // Shared path for the commands without arguments: each passes a member pointer, which runs on
    // the locked control or is dropped when the control is gone.
    void call(void (OutputControl::*method)()) {
        if (auto out = outputs_.lock()) (out.get()->*method)();
    }

    // Read on the frame completion thread only through `outputs_`; the rest on the main thread.
    OutputsAssembly& assembly_;
    SettingsAssembly& settings_;
    QPointer<QObject> alive_;
    // Weak, so the providers do not keep the control alive after its owner lets go, beyond a call
    // in progress.
    std::weak_ptr<OutputControl> outputs_;
};

} // namespace

// Needs make to have run, because the providers live inside the wiring. Calling it again replaces
// all three links.
void ProgramAssembly::link(Links links) {
    ProgramProviders& providers = wiring_->providers();
    providers.shell = std::make_shared<StudioShellLink>(links);
    providers.captureSlots = std::make_shared<StudioSlotsLink>(links.sources, links.owner);
    providers.outputs = std::make_shared<StudioOutputsLink>(links.outputs, links.settings, links.owner);
}

} // namespace korvessa
