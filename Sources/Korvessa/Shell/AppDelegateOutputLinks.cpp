// What the outputs read of the studio around them: the program they feed, the settings window's
// output fields and the shell. Each holds the delegate weakly; the outputs may outlive it at quit.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/Recordings/DualSettingsPane.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Shell/SettingsComposition.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/HostClock.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>

namespace korvessa {

namespace {

// Answers the outputs' questions about the program. Nothing is cached: each call goes through the
// weak pointer again, so once the delegate is gone, queries give empty values and commands do
// nothing.
class StudioOutputProgramLink final : public OutputProgram {
public:
    explicit StudioOutputProgramLink(AppDelegate& studio) : studio_(&studio) {}
    Format format() override {
        // With the delegate gone the caller gets a default Format and has to cope with that, as
        // there is no separate sign of failure.
        if (!studio_) return {};
        return {studio_->state.outputWidth, studio_->state.outputHeight, studio_->state.outputFPS};
    }
    void updateDemand() override {
        if (ProgramWiring* program = wired()) program->updateProgramDemand();
    }
    void wake() override {
        if (ProgramWiring* program = wired()) program->wakeCompositors();
    }
    // Goes to the main compositor alone; setCanvasBadge below reaches the vertical one as well.
    void setCanvasRecording(bool on, int width, int height) override {
        if (ProgramWiring* program = wired(); program && program->compositor())
            program->compositor()->gpu().setRecording(on, width, height);
    }
    void setCanvasBadge(RecordBadge badge) override {
        ProgramWiring* program = wired();
        if (!program) return;
        // Either compositor may be missing, so each is tested by itself and one without the other
        // still gets its badge.
        for (ShowCompositor* compositor : {program->compositor(), program->verticalCompositor()})
            if (compositor) compositor->gpu().setBadge(badge);
    }
    void refreshRecordRate() override {
        if (ProgramWiring* program = wired()) program->refreshRecordRate();
    }
    void showIdleInfo() override {
        if (ProgramWiring* program = wired()) program->showIdleInfo();
    }
    // Copies the fill, width and height of each piece in the show layout and leaves its position
    // out. The result is a snapshot: a later layout change does not reach it, and without a
    // program it is empty.
    std::vector<AirPiece> onAirPieces() override {
        std::vector<AirPiece> pieces;
        if (ProgramWiring* program = wired())
            for (const LayoutPiece& piece : program->showLayout().pieces)
                pieces.push_back({piece.fill, piece.rect.width, piece.rect.height});
        return pieces;
    }
    // Looks up the camera's shelf and asks it for the picture that suits the host clock's present
    // time. A missing delegate, missing camera slots or a missing shelf all give an empty
    // PixelBuffer.
    PixelBuffer cameraPicture(const std::string& id) override {
        const auto shelf = studio_ && studio_->cameraSlots ? studio_->cameraSlots->shelf(id) : nullptr;
        return shelf ? shelf->paced(HostClock::nowSeconds()) : PixelBuffer();
    }

private:
    // Returns a borrowed pointer, null when the delegate or its program is missing. Use it within
    // the call and ask again next time instead of storing it.
    ProgramWiring* wired() const { return studio_ ? studio_->program.get() : nullptr; }
    QPointer<AppDelegate> studio_;
};

// Connects the outputs to the settings window. That window can be absent or rebuilt, so settings()
// looks it up on each use.
class StudioOutputSettingsLink final : public OutputSettings {
public:
    explicit StudioOutputSettingsLink(AppDelegate& studio) : studio_(&studio) {}
    // Blocks in the dialog's own event loop until the user decides. Cancelling or an empty
    // selection gives nullopt, which tells the caller apart from a chosen path; if the delegate is
    // gone, the dialog opens without a parent.
    std::optional<std::string> pickFolder(const std::string& current) override {
        QFileDialog dialog(studio_ ? studio_->view().windowWidget() : nullptr, QString(), QString::fromStdString(current));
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
    // The order matters: the window is built if there is none, since showPage needs one, then the
    // stream page is selected, and openSettings comes last.
    void openStreamSettings() override {
        if (!studio_) return;
        if (!studio_->settings().window()) studio_->settings().build();
        if (SettingsWindow* window = settings()) window->showPage(SettingsWindow::stream);
        studio_->openSettings();
    }
    std::optional<std::string> streamServer() override { return fieldText(&SettingsWindow::streamServerField); }
    std::optional<std::string> streamKey() override { return fieldText(&SettingsWindow::streamKeyField); }
    void streamLive(bool live) override {
        if (SettingsWindow* window = settings()) window->streamLive(live);
    }

private:
    // Takes a pointer to member so that server and key share the same checks. Nullopt means there
    // is no field to read, while an empty string means the field exists and is blank; callers must
    // keep the two apart.
    std::optional<std::string> fieldText(QPointer<QLineEdit> SettingsWindow::*field) const {
        SettingsWindow* window = settings();
        QLineEdit* shown = window ? (window->*field).data() : nullptr;
        if (!shown) return std::nullopt;
        return shown->text().toStdString();
    }
    // The cast gives null both for no window and for a window of another type, so callers need a
    // single check.
    SettingsWindow* settings() const {
        return studio_ ? dynamic_cast<SettingsWindow*>(studio_->settings().window()) : nullptr;
    }
    QPointer<AppDelegate> studio_;
};

// Passes the outputs' requests on to the application shell, and drops them once the delegate is
// gone.
class StudioOutputShellLink final : public OutputShell {
public:
    explicit StudioOutputShellLink(AppDelegate& studio) : studio_(&studio) {}
    void replyToQuit() override {
        // Always answers true, so calling this lets the pending quit go ahead.
        if (studio_) studio_->replyToApplicationShouldTerminate(true);
    }
    void refreshAudioMixerUI() override {
        if (studio_) studio_->refreshAudioMixerUI();
    }
    // The desktop has no named sounds to pick from.
    void playSound(const char*) override { QApplication::beep(); }

private:
    QPointer<AppDelegate> studio_;
};

} // namespace

// Makes the three links and moves them into the outputs, which must exist by now. The links are
// shared objects with weak pointers to the delegate, so holding them does not keep the delegate
// alive.
void AppDelegate::installOutputLinks() {
    OutputProviders links;
    links.program = std::make_shared<StudioOutputProgramLink>(*this);
    links.settings = std::make_shared<StudioOutputSettingsLink>(*this);
    links.shell = std::make_shared<StudioOutputShellLink>(*this);
    outputs->attachProviders(std::move(links));
}

} // namespace korvessa
