// The studio's outputs: the recorder, the streamer, the countdown and the controls over them,
// and what the controls read of the program they feed, the settings window's output fields and
// the shell.

#include "Korvessa/Shell/OutputsAssembly.hpp"

#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/MediaPanel/FileReveal.hpp"
#include "Korvessa/Recordings/CutEditorHost.hpp"
#include "Korvessa/Recordings/DualSettingsPane.hpp"
#include "Korvessa/Recordings/RecordCountdown.hpp"
#include "Korvessa/Recordings/StudioCutEditor.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/ProgramAssembly.hpp"
#include "Korvessa/Shell/SettingsAssembly.hpp"
#include "Korvessa/Shell/SourcesAssembly.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"
#include "Korvessa/Shell/SettingsComposition.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/LifetimeGuard.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>

namespace korvessa {

namespace {

// The studio's parts as the outputs read them; each answer is null (or does nothing) once the
// root that holds them is gone.
class Studio {
public:
    // The links are copied, but they are references, so the copy keeps none of the parts alive.
    // The owner is watched through a QPointer, which turns null when that object is destroyed;
    // each accessor tests it before it follows a reference.
    explicit Studio(const OutputsAssembly::Links& links) : links_(links), alive_(&links.owner) {}
    const ProgramState* state() const { return alive_ ? &links_.program.state() : nullptr; }
    ProgramWiring* program() const { return alive_ ? links_.program.wiring() : nullptr; }
    CameraSlots* cameras() const { return alive_ ? links_.sources.cameras() : nullptr; }
    QWidget* window() const { return alive_ ? links_.window.view().windowWidget() : nullptr; }
    SettingsAssembly* settings() const { return alive_ ? &links_.settings : nullptr; }
    void replyToQuit() {
        if (alive_) links_.quit.replyToQuit();
    }
    void refreshMixerViews() {
        if (alive_) links_.audio.refreshMixerViews();
    }

private:
    OutputsAssembly::Links links_;
    QPointer<QObject> alive_;
};

class StudioOutputProgramLink final : public OutputProgram {
public:
    explicit StudioOutputProgramLink(std::shared_ptr<Studio> studio) : studio_(std::move(studio)) {}
    Format format() override {
        const ProgramState* state = studio_->state();
        if (!state) return {};
        return {state->outputWidth, state->outputHeight, state->outputFPS};
    }
    void updateDemand() override {
        if (ProgramWiring* program = studio_->program()) program->updateProgramDemand();
    }
    void wake() override {
        if (ProgramWiring* program = studio_->program()) program->wakeCompositors();
    }
    // Only the main compositor is told of the recording size; the vertical one is not touched,
    // unlike with the badge, which goes to both.
    void setCanvasRecording(bool on, int width, int height) override {
        if (ProgramWiring* program = studio_->program(); program && program->compositor())
            program->compositor()->gpu().setRecording(on, width, height);
    }
    void setCanvasBadge(RecordBadge badge) override {
        ProgramWiring* program = studio_->program();
        if (!program) return;
        for (ShowCompositor* compositor : {program->compositor(), program->verticalCompositor()})
            if (compositor) compositor->gpu().setBadge(badge);
    }
    void refreshRecordRate() override {
        if (ProgramWiring* program = studio_->program()) program->refreshRecordRate();
    }
    void showIdleInfo() override {
        if (ProgramWiring* program = studio_->program()) program->showIdleInfo();
    }
    // Copies out the fill and the size of each piece in the layout's order and drops its position.
    // Without a program the list is empty.
    std::vector<AirPiece> onAirPieces() override {
        std::vector<AirPiece> pieces;
        if (ProgramWiring* program = studio_->program())
            for (const LayoutPiece& piece : program->showLayout().pieces)
                pieces.push_back({piece.fill, piece.rect.width, piece.rect.height});
        return pieces;
    }
    // A missing root, missing camera slots or an id without a shelf all end in an empty buffer.
    // The shelf is asked with the present host time, so two calls may give different pictures.
    PixelBuffer cameraPicture(const std::string& id) override {
        CameraSlots* cameras = studio_->cameras();
        const auto shelf = cameras ? cameras->shelf(id) : nullptr;
        return shelf ? shelf->paced(HostClock::nowSeconds()) : PixelBuffer();
    }

private:
    std::shared_ptr<Studio> studio_;
};

class StudioOutputSettingsLink final : public OutputSettings {
public:
    explicit StudioOutputSettingsLink(std::shared_ptr<Studio> studio) : studio_(std::move(studio)) {}
    // Blocks in the dialog's own event loop until the user answers, so other main-thread events
    // are handled meanwhile. No value means cancelled or nothing selected. With the window gone
    // the parent is null and the dialog stands by itself.
    std::optional<std::string> pickFolder(const std::string& current) override {
        QFileDialog dialog(studio_->window(), QString(), QString::fromStdString(current));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(L10n::t("dialog.choose")));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front().toStdString();
    }
    void recordFolderChanged(const std::string& path) override {
        if (SettingsWindow* window = settings()) window->showRecordFolder(path);
    }
    void commitExtraFields(bool vertical) override {
        if (SettingsWindow* window = settings()) window->commitExtraFields(vertical);
    }
    void commitDualFields() override {
        if (DualSettingsPane* pane = settingsDualPane()) pane->commitFields();
    }
    // The window is built first if there is none, and settings() looks it up afresh afterwards.
    // The page is chosen before open(), so a window not yet shown comes up on the stream page.
    void openStreamSettings() override {
        SettingsAssembly* assembly = studio_->settings();
        if (!assembly) return;
        if (!assembly->window()) assembly->build();
        if (SettingsWindow* window = settings()) window->showPage(SettingsWindow::stream);
        assembly->open();
    }
    std::optional<std::string> streamServer() override { return fieldText(&SettingsWindow::streamServerField); }
    std::optional<std::string> streamKey() override { return fieldText(&SettingsWindow::streamKeyField); }
    void streamLive(bool live) override {
        if (SettingsWindow* window = settings()) window->streamLive(live);
    }

private:
    // Takes a pointer to the member, so the server and the key share one lookup. The member is
    // itself a QPointer: a field destroyed while the window stands reads as null. No value says
    // there is no field to read, while an empty string says the field is there and blank.
    std::optional<std::string> fieldText(QPointer<QLineEdit> SettingsWindow::*field) const {
        SettingsWindow* window = settings();
        QLineEdit* shown = window ? (window->*field).data() : nullptr;
        if (!shown) return std::nullopt;
        return shown->text().toStdString();
    }
    // The cast gives null both when no window is built and when it is of another type, so callers
    // need one test.
    SettingsWindow* settings() const {
        SettingsAssembly* assembly = studio_->settings();
        return assembly ? dynamic_cast<SettingsWindow*>(assembly->window()) : nullptr;
    }
    std::shared_ptr<Studio> studio_;
};

class StudioOutputShellLink final : public OutputShell {
public:
    explicit StudioOutputShellLink(std::shared_ptr<Studio> studio) : studio_(std::move(studio)) {}
    void replyToQuit() override { studio_->replyToQuit(); }
    void refreshAudioMixerUI() override { studio_->refreshMixerViews(); }
    // The desktop has no named sounds to pick from.
    void playSound(const char*) override { QApplication::beep(); }

private:
    std::shared_ptr<Studio> studio_;
};

// The recordings window's lossless cut editor; its Reveal shows the file in the file manager.
class StudioCutEditors final : public CutEditorHost::Factory {
public:
    std::unique_ptr<CutEditor> make(MoviePlayer& player) override {
        return makeStudioCutEditor(player, [](const std::string& path) { FileReveal::show(path); });
    }
};

} // namespace

OutputsAssembly::OutputsAssembly() {
    recorder_ = std::make_unique<ShowRecorder>();
    streamer_ = std::make_unique<ShowStreamer>();
}

// Defaulted here because the header only forward-declares the owned types, and unique_ptr needs
// them complete to delete them. Without release() the members go in reverse order of declaration,
// which gives the same order: control, countdown, streamer, recorder, and the flags last.
OutputsAssembly::~OutputsAssembly() = default;

// The flags go by position, and savingRecording_ and quitAfterSave_ are both plain bool, so
// swapping them would compile unnoticed. The recorder and the streamer are dereferenced, so this
// cannot follow release().
void OutputsAssembly::makeControls(const std::shared_ptr<AudioDesk>& desk) {
    countdown_ = std::make_unique<RecordCountdown>(3);
    control_ = OutputControl::make(OutputFlags {recordPhase_, streaming_, savingRecording_, quitAfterSave_}, *recorder_,
                                   *streamer_, *countdown_, desk);
}

// Call after makeControls(), since control_ is followed unchecked. One Studio serves all three
// links and lives until the last of them goes, so they agree on whether the root still stands.
void OutputsAssembly::link(Links parts) {
    const auto studio = std::make_shared<Studio>(parts);
    OutputProviders links;
    links.program = std::make_shared<StudioOutputProgramLink>(studio);
    links.settings = std::make_shared<StudioOutputSettingsLink>(studio);
    links.shell = std::make_shared<StudioOutputShellLink>(studio);
    control_->attachProviders(std::move(links));
}

// The streamer's connection is kept in streamInterrupted_, while the recorder holds a plain
// callback. Both lambdas capture `this`, so the token is copied into each and tested before a
// member is touched. control_ is then used unchecked, so the controls must exist whenever an
// interruption can arrive within the lifetime.
void OutputsAssembly::hearInterruptions(const LifetimeGuard& lifetime) {
    const LifetimeGuard::Token alive = lifetime.token();
    streamInterrupted_ = streamer_->onInterrupted.connect([this, alive](const std::string& failure) {
        if (alive) control_->streamInterrupted(failure);
    });
    recorder_->setOnInterrupted([this, alive](const ShowRecordResult& result) {
        if (alive) control_->endRecording(result);
    });
}

// Needs the control, whose record folder is read here on the calling thread. The queued block owns
// a copy of that path and captures nothing of the assembly, so it may still run after the assembly
// is gone.
void OutputsAssembly::installCutEditor() {
    // The recordings window's lossless cut editor, playing through the window's own player.
    CutEditorHost::setFactory(std::make_shared<StudioCutEditors>());
    // Work files of an export a crash interrupted go now, off the main thread.
    DispatchQueue::global(QoS::utility).async([folder = control_->recordFolder()] { removeCutEditorLeftovers({folder}); });
}

void OutputsAssembly::languageChanged() {
    if (control_) control_->applyLanguage();
}

// The control goes first because it works on the other three. The reset drops only this assembly's
// share of it, so other holders have to let go beforehand for the order to hold. A second call
// finds null pointers and does nothing.
void OutputsAssembly::release() {
    control_.reset();
    countdown_.reset();
    streamer_.reset();
    recorder_.reset();
}

} // namespace korvessa
