#pragma once
// The program as the composition root wires it: the main and vertical compositors with their
// virtual camera feeds and client watches, the job that describes each program frame, what is
// on air, the output's size and rate and where it goes, how hard each compositor runs, and the
// two large program windows. Main thread, except where a member says otherwise.
//
// The composition root owns it and lends it the program state (ProgramState) every share reads;
// pictures come from the picture sources in that state.

#include "Korvessa/CameraFeed/OutgoingPreview.hpp"
#include "Korvessa/Controllers/FormatChoices.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "KorvessaCore/Layouts/ShowLayouts.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QImage>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace korvessa {

class CameraClientWatch;
class CameraController;
class CameraExtensionInstaller;
class CameraPublisher;
class CameraSink;
class DualProgram;
class DualSettingsPane;
class FrameZoom;
class ScreenFeed;

class ProgramPreviewView;

class ProgramWiring {
public:

    // A camera slot as the program reads it.
    using CameraLook = ProgramSlots::CameraLook;
    using DeckState = ProgramDecks::DeckState;
    using GuestView = ProgramGuest;
    using CaptionLine = ProgramCaptions::Line;

    // The two compositors and the sinks of their virtual cameras (the compositors own them).
    struct Compositors {
        std::shared_ptr<ShowCompositor> main, vertical;
        CameraSink* mainSink = nullptr;
        CameraSink* verticalSink = nullptr;
    };
    // Both compositors, each feeding its virtual camera through the camera service.
    static Compositors cameraCompositors();

    // Without compositors (tests of the job and the rules) nothing is drawn.
    explicit ProgramWiring(ProgramState& state);
    // `clock` is the media clock the placement times itself by; none: the host clock (tests
    // move their own).
    ProgramWiring(ProgramState& state, Compositors compositors, ProgramProviders providers = {}, std::function<double()> clock = {});
    ~ProgramWiring();
    ProgramWiring(const ProgramWiring&) = delete;
    ProgramWiring& operator=(const ProgramWiring&) = delete;

    // The window's views around the previews; the program speaks to them while they live.
    void attachView(std::shared_ptr<ProgramPreviewView> view);
    // What the program needs of decks, media, web pages and graphics (missing ones stand in).
    // What the program needs of the subsystems it does not own. The root installs a provider
    // made after the program (scene control) here before `wire()`; the outputs share them.
    ProgramProviders& providers() { return *providers_; }
    const ProgramProviders& providers() const { return *providers_; }
    std::shared_ptr<ProgramProviders> sharedProviders() const { return providers_; }

    // ---- Compositor wiring ---------------------------------------------------------------------
    // Installs every callback and watch, fills the output from the saved choice; once, at launch,
    // before the compositor starts.
    void wire();
    ShowCompositor* compositor() const { return compositor_.get(); }
    ShowCompositor* verticalCompositor() const { return verticalCompositor_.get(); }
    CameraPublisher& publisher() const { return *publisher_; }
    // The picture sources both compositors draw from; every source of the program registers here.
    std::shared_ptr<PictureSources> pictures() const { return state_.pictures; }
    CameraExtensionInstaller* installer() const { return installer_.get(); }
    DualProgram* dual() const { return dual_.get(); }
    std::shared_ptr<DualProgram> dualProgram() const { return dual_; }
    // The docked previews the main window places (it owns them then): the program, fed by the
    // camera publisher's preview, and the vertical program.
    OutgoingPreview* dockedPreview();
    OutgoingPreview* verticalPreview();
    // A camera client asked for another size (main thread).
    void cameraClientSize(int width, int height);
    // Stops both compositors and the watches at quit.
    void shutdown();
    // Something a program frame may show changed: resting compositors draw again. The waker
    // does the same from any thread and outlives the wiring.
    void wakeCompositors() const;
    std::function<void()> waker() const;

    // ---- Program frame job and live sources ------------------------------------------------------
    ShowJob compositeJob();
    Rect resolvedLook(const LayoutPiece& piece) const;
    double sourceAspect(const StageFill& source) const;
    std::optional<StageFill> selectedSource() const;
    // The shape a piece shows its source in: the source's aspect through the piece's crop (the
    // stage board fits its views by it).
    double fitAspect(const LayoutPiece& piece) const;

    // ---- On air ---------------------------------------------------------------------------------------
    void syncAirFromLayout();
    // Takes a source out of the live boxes of the active scene and off air (the stored scenes
    // are the caller's).
    void dropFill(const StageFill& fill);
    // The web source of a site with a picked element stands for that element.
    std::vector<LayoutPiece> elementResolved(const std::vector<LayoutPiece>& pieces) const;
    StageFill elementResolved(const StageFill& fill) const;
    void applyLiveLayout();
    std::string layoutLabel() const;
    void refreshAirButtons();
    void refreshShapeNotes();
    void showIdleInfo();
    // The pieces on air now, with the vertical ones while the vertical program draws.
    std::vector<LayoutPiece> airPieces() const;
    // The live copy of the active scene's boxes.
    std::vector<ShowContainer>& containers();
    void ensureContainers() const;
    const ShowLayout& showLayout() const { return showLayout_; }
    void setLayout(const ShowLayout& layout);
    const std::vector<StageFill>& wanted() const { return wanted_; }
    bool webOnAir() const { return webOnAir_; }
    bool pptOnAir() const { return pptOnAir_; }
    const std::optional<std::string>& airSceneID() const { return airSceneID_; }

    // ---- Output placement and demand ---------------------------------------------------------------
    void placeOutput();
    void applyOutput(int width, int height, int fps, bool remember);
    void setOutput(int width, int height, int fps);
    // What the settings' picture section shows of the output format.
    FormatChoices formatChoices() const;
    // The operator's picks; while an output runs they are refused and the choices told again.
    void chooseSize(const QString& value);
    void chooseFPS(int fps);
    // Told whenever the format choices may read differently.
    Signal<> onFormatChange;
    void refreshRecordRate();
    void feedCamera();
    // The main window's visibility changed.
    void keepOutputVisible();
    void keepWindowOnMainDisplay();
    void updateProgramDemand();
    // The main window was shown, hidden, minimised or restored: its docked previews follow.
    void windowSeenChanged();
    double placedAt() const { return placedAt_; }
    // The main compositor's demand as last decided.
    ShowCompositor::Demand demand() const { return demand_; }
    // Tells the format's observers (after the presets or the stored choices changed).
    void refillSizeMenus();
    bool outputsBusy() const;
    // The output's size, rate and quality menus and the shape notes follow an output starting
    // (`busy`) or the last one ending.
    void lockOutputMenus(bool busy);

    // ---- Vertical program ------------------------------------------------------------------------
    ShowJob makeVerticalJob(const ShowJob& landscape);
    const ShowJob& verticalJob() const { return verticalJob_; }
    void applyVerticalPreview();
    std::vector<ShowContainer> activeVerticalBoxes() const;
    std::vector<ShowContainer> editBoxes() const;
    void setEditBoxes(const std::vector<ShowContainer>& boxes);
    void setEditingVertical(bool on);
    bool editingVertical() const { return editingVertical_; }
    void storeActiveSet();
    void saveVerticalSets();
    // The working boxes and the vertical ones are read again from the stored scenes.
    void reloadStoredBoxes();
    void resetVertical();
    void commitVertical(bool save);
    const std::map<std::string, std::vector<ShowContainer>>& verticalSets() const { return verticalSets_; }
    // A scene's own vertical boxes: given, or dropped (the scene derives them again).
    void setVerticalSet(const std::string& sceneID, std::optional<std::vector<ShowContainer>> boxes) {
        if (boxes) verticalSets_[sceneID] = std::move(*boxes);
        else verticalSets_.erase(sceneID);
    }
    bool mainCameraInUse() const { return mainCameraInUse_; }
    // A client watch reported (main thread).
    void mainCameraClients(bool inUse);
    void verticalCameraClients(bool inUse);
    std::string selectedContainerID;
    // The vertical settings page follows the landscape size.
    void wireDualPane(DualSettingsPane& pane);

    // ---- Output windows -------------------------------------------------------------------------------
    void toggleProgramPreview();
    void applyProgramPreviewHidden();
    void toggleProgramWindow();
    void closeProgramWindow();
    QRect programWindowFrame() const;
    void toggleVerticalWindow();
    void closeVerticalWindow();
    void updateFrameBrackets();
    QWidget* programWindow() const { return previewWindow_; }
    QWidget* verticalWindow() const { return verticalWindow_; }
    OutgoingPreview* previewLarge() const { return previewLarge_; }
    OutgoingPreview* verticalLarge() const { return verticalLarge_; }

private:
    void status(const QString& text) const;
    void installLive(ShowCompositor& compositor);
    void wireDual();
    ProgramShell& shell() const { return *providers_->shell; }
    ProgramSlots& captureSlots() const { return *providers_->captureSlots; }
    ProgramOutputs& outputs() const { return *providers_->outputs; }
    void addCards(ShowJob& job, const Rect& content) const;
    std::vector<LayoutPiece> framedPieces(const std::vector<LayoutPiece>& pieces) const;
    bool busy() const;
    void setPreviewOn(bool on);
    // Tells each compositor the largest view its preview shows in, again whenever a view's
    // size changes.
    void updatePreviewShownSize();
    void watchShownSize(OutgoingPreview& view);
    void place(bool occlusion, bool bringForward);
    QWidget* makeLargeWindow(const QString& title, OutgoingPreview*& preview, QSize content);
    std::vector<QRect> screenFrames(int* windowScreen, int* primaryScreen) const;
    std::string graphicsSetForVertical() const;

    ProgramState& state_;
    std::shared_ptr<ProgramProviders> providers_;
    std::shared_ptr<ShowCompositor> compositor_;
    std::shared_ptr<ShowCompositor> verticalCompositor_;
    CameraSink* mainSink_ = nullptr;
    CameraSink* verticalSink_ = nullptr;
    std::unique_ptr<CameraPublisher> publisher_;
    std::unique_ptr<CameraExtensionInstaller> installer_;
    std::unique_ptr<CameraClientWatch> mainWatch_, verticalWatch_;
    // The camera sinks', watches', installer's and publisher's reports.
    Connections cameraLinks_;
    std::shared_ptr<DualProgram> dual_;
    Connections dualLinks_;  // the vertical program's demand, stream and recording reports
    QPointer<OutgoingPreview> dockedPreview_, verticalPreview_;
    std::unique_ptr<QTimer> airDotTimer_;
    bool wired_ = false;
    bool dualWired_ = false;

    // On air.
    ShowLayout showLayout_;
    mutable std::vector<ShowContainer> containers_;
    mutable std::string containersFor_;
    std::vector<StageFill> wanted_;
    bool webOnAir_ = false;
    bool pptOnAir_ = false;
    std::optional<std::string> airSceneID_;

    // Job caches.
    bool graphicsIdleOn_ = false;
    ShowJob verticalJob_;

    // Output.
    double placedAt_ = -1e9;
    ShowCompositor::Demand demand_ = ShowCompositor::Demand::full;
    bool mainCameraInUse_ = false;
    int mainCameraFPS_ = 0;  // the fastest main camera reader's rate

    // Vertical.
    std::map<std::string, std::vector<ShowContainer>> verticalSets_;
    bool editingVertical_ = false;

    // Large windows.
    QPointer<QWidget> previewWindow_, verticalWindow_;
    QPointer<OutgoingPreview> previewLarge_, verticalLarge_;
    const std::function<double()> now_;
    // The state's changes the picture follows.
    Connection stateLink_;
    // Each large window's close, heard while it is the one shown.
    Connection previewClose_, verticalClose_;

    void formatChanged();
    std::weak_ptr<ProgramPreviewView> view_;
    // The vertical settings pane's size question and change report.
    struct DualPaneLink;
    std::shared_ptr<DualPaneLink> dualPane_;  // shared: its type is whole only where it is made
    LifetimeGuard lifetime_;
};

} // namespace korvessa
