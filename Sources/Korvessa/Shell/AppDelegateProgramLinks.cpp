// What the program reads of the studio around it: the window, the capture slots and the outputs.
// They live as long as the delegate's program; each holds the delegate, which outlives them.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/Capture/ScreenSlotPane.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "Korvessa/Recordings/RecordCountdown.hpp"
#include "Korvessa/ShowAids/TeleprompterPanel.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "Platform/UserDefaults.hpp"

#include <QPointer>

namespace korvessa {

// Nested in AppDelegate, so it may use the delegate's private members, which the two link classes
// further down cannot. Its methods test the weak pointer first and do nothing, or return null or
// false, without a delegate.
class AppDelegate::StudioShellLink final : public ProgramShell {
public:
    explicit StudioShellLink(AppDelegate& studio) : studio_(&studio) {}
    void showStatus(const QString& text) override {
        if (studio_) studio_->showStatus(text);
    }
    void showStatusText(const StatusText& text) override {
        if (studio_) studio_->showStatusText(text);
    }
    void endStatus(std::string_view key) override {
        if (studio_) studio_->endStatus(key);
    }
    void refreshDeviceLights() override {
        // Presence is tested too, as the audio side can be there without it.
        if (studio_ && studio_->audio().presence()) studio_->audio().presence()->refreshDeviceLights();
    }
    void refreshActivity() override {
        if (studio_) studio_->refreshActivity(false);
    }
    QWidget* mainWindow() override { return studio_ ? studio_->window().view().windowWidget() : nullptr; }
    // Qt still reports a minimised window as visible, so isMinimized is asked separately. A window
    // counts as shown when it exists, is visible and is not minimised.
    bool windowShown() override {
        const QWidget* window = mainWindow();
        return window && window->isVisible() && !window->isMinimized();
    }

private:
    QPointer<AppDelegate> studio_;
};

namespace {

// Gives the program access to the camera and screen slots. Either wiring may be missing, in which
// case orders are empty and lookups give null.
class StudioSlotsLink final : public ProgramSlots {
public:
    explicit StudioSlotsLink(AppDelegate& studio) : studio_(&studio) {}
    std::vector<std::string> cameraOrder() override {
        return studio_ && studio_->sources().cameras() ? studio_->sources().cameras()->order() : std::vector<std::string> {};
    }
    // The controller is borrowed from the camera wiring; the caller does not own it and must
    // expect null.
    CameraController* camera(const std::string& id) override {
        return studio_ && studio_->sources().cameras() ? studio_->sources().cameras()->controller(id) : nullptr;
    }
    std::vector<std::string> screenOrder() override {
        return studio_ && studio_->sources().screens() ? studio_->sources().screens()->order() : std::vector<std::string> {};
    }
    ScreenFeed* screen(const std::string& id) override {
        return studio_ && studio_->sources().screens() ? studio_->sources().screens()->feed(id) : nullptr;
    }
    // Nullopt covers missing screen slots and a missing pane for this id. With a pane, the result
    // is the crop its zoom reports at the moment of the call.
    std::optional<Rect> screenZoom(const std::string& id) override {
        if (!studio_ || !studio_->sources().screens()) return std::nullopt;
        if (ScreenSlotPane* pane = studio_->sources().screens()->pane(id)) return pane->zoom().crop();
        return std::nullopt;
    }
    void updateCameraNeed() override {
        if (studio_) studio_->sources().updateCameraNeed();
    }
    void updateScreenNeed() override {
        if (studio_) studio_->sources().updateScreenNeed();
    }

private:
    QPointer<AppDelegate> studio_;
};

// Reads the outputs through a weak reference: finished frames may still arrive on the frame
// completion thread while the outputs shut down.
class StudioOutputsLink final : public ProgramOutputs {
public:
    // Takes the outputs as a weak pointer, so this link, which the program holds, does not prolong
    // their life.
    StudioOutputsLink(AppDelegate& studio, std::weak_ptr<OutputControl> outputs) : studio_(&studio), outputs_(std::move(outputs)) {}
    // Any phase other than idle counts as recording. This and streaming() go through the delegate,
    // so they belong on the main thread, unlike the calls that lock outputs_.
    bool recording() override { return studio_ && studio_->outputs().recordPhase() != RecordPhase::idle; }
    bool streaming() override { return studio_ && studio_->outputs().streaming(); }
    bool isAway() override {
        // The lock yields a shared pointer that keeps the outputs alive until the call ends, even
        // if their owner lets go meanwhile. Testing the weak pointer and then using it would leave
        // a gap between the two steps.
        auto out = outputs_.lock();
        return out && out->isAway();
    }
    void recordFrame(const PixelBuffer& frame) override {
        // A frame that arrives after the outputs are gone is dropped without a word.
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
    // An empty text stands for outputs that are gone; fileBitrate uses 0 in the same way.
    std::string recordSize(double seconds, const std::optional<std::string>& tier) override {
        auto out = outputs_.lock();
        return out ? out->recordSize(seconds, tier) : std::string();
    }
    int fileBitrate(const std::optional<std::string>& tier) override {
        auto out = outputs_.lock();
        return out ? out->fileBitrate(tier) : 0;
    }
    // A static call, so it answers even when the outputs are gone.
    bool recordHEVC() override { return OutputControl::recordHEVC(); }
    void refreshStreamRate() override {
        if (!studio_) return;
        // Looked up anew, as the settings window may not be built; the cast then gives null and
        // the refresh is skipped.
        if (auto* window = dynamic_cast<SettingsWindow*>(studio_->settings().window())) window->refreshStreamRate();
    }
    void reloadRecordings(const std::optional<std::filesystem::path>& file) override {
        if (auto out = outputs_.lock()) out->reloadRecordings(file);
    }

    // Outputs that are gone read as idle, so callers see no recording instead of an error.
    RecordPhase recordPhase() override {
        auto out = outputs_.lock();
        return out ? out->recordPhase() : RecordPhase::idle;
    }
    double recordSeconds() override {
        auto out = outputs_.lock();
        return out ? out->recorder().snapshot().seconds : 0;
    }
    // Gives the remaining count while a countdown runs, and 0 when none runs or the outputs are
    // gone. Callers cannot tell those last two cases apart.
    int countdown() override {
        auto out = outputs_.lock();
        return out && out->countdown().running() ? out->countdown().remaining() : 0;
    }
    // These commands pass a member function to call(), which holds the one lifetime check. A new
    // command without arguments can be added in the same way.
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
        // Uses sharedIfMade so that asking about the panel does not create it; a panel that was
        // never made counts as hidden.
        TeleprompterPanel* panel = TeleprompterPanel::sharedIfMade();
        return panel && panel->isVisible();
    }
    void teleprompterPlayPause() override {
        if (TeleprompterPanel* panel = TeleprompterPanel::sharedIfMade()) panel->playPressed();
    }
    // Reads the stored setting, with false when nothing is stored. It says whether dual recording
    // is switched on, not whether one is running; dualRecording() answers that.
    bool dualEnabled() override { return UserDefaults::standard().boolValue(DualSettings::recordKey, false); }
    bool dualRecording() override {
        auto out = outputs_.lock();
        // The dual program may be missing while the outputs are alive, so it is tested before its
        // recording is asked about.
        return out && out->dual() && out->dual()->recordingOpen();
    }

private:
    // Runs a method without arguments on the outputs while holding them alive, and does nothing
    // when they are gone. No result comes back, so the caller cannot see whether it ran.
    void call(void (OutputControl::*method)()) {
        if (auto out = outputs_.lock()) (out.get()->*method)();
    }

    // Read on the frame completion thread only through `outputs_`; the rest on the main thread.
    QPointer<AppDelegate> studio_;
    // Does not own the outputs. Each use must lock it afresh and keep the shared pointer for the
    // length of the call.
    std::weak_ptr<OutputControl> outputs_;
};

} // namespace

// Fills the program's provider slots. The program wiring must exist already, and so must the
// outputs' control: the link keeps a weak pointer to the control taken here, so a control made
// later would not be reached until this runs again.
void AppDelegate::installProgramLinks() {
    ProgramProviders& providers = program_.wiring()->providers();
    providers.shell = std::make_shared<StudioShellLink>(*this);
    providers.captureSlots = std::make_shared<StudioSlotsLink>(*this);
    providers.outputs = std::make_shared<StudioOutputsLink>(*this, outputs_->control());
}

} // namespace korvessa
