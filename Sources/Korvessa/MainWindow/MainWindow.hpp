#pragma once
// The main window: its widgets, their building, layout switching and language. The window owns
// its widgets; the studio's controllers reach it through `MainView` and the small views it
// implements for them. The window reaches the studio through `MainWindowOwner` and the
// controllers it binds its buttons to.

#include "Korvessa/Board/SceneBoardView.hpp"
#include "Korvessa/Controllers/DeviceLightsView.hpp"
#include "Korvessa/Controllers/MainView.hpp"
#include "Korvessa/MainWindow/MainWindowOwner.hpp"
#include "Korvessa/SourceTabs/SourceTabsView.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/PanelDragHandle.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;

class QVariantAnimation;

namespace korvessa {

class AudioDesk;
class CameraSlots;
class DeckDocuments;
class DeckThumbnailRail;
class MainStatusBar;
class MainTitleStrip;
class OutputBarView;
class OutputControl;
class PanelDragHandle;
class ProgramAudioMeters;
class ProgramWiring;
class RecordStateDot;
class SceneSidebarHost;
class ScreenSlots;
class SourceShapeSwitch;
class SourceTabBar;
class SourceTabStrip;
class StudioWindow;
class ThemedView;
class VirtualDevicePresence;
class WebAddressBar;
class ProgramState;

class MainWindow : public QObject,
                   public MainView,
                   public DeviceLightsView,
                   public SourceTabsView,
                   public SceneBoardView,
                   private PanelDragHandle::Panel {
public:
    // The controllers the window's controls act on; all outlive the window.
    struct Parts {
        ProgramState& state;
        ProgramWiring& program;
        OutputControl& outputs;
        VirtualDevicePresence& devices;
        AudioDesk& audioDesk;
        CameraSlots& cameras;
        ScreenSlots& screens;
        // The document sessions the document pane drives; none in window tests.
        DeckDocuments* decks = nullptr;
    };

    MainWindow(Parts parts, MainWindowOwner& owner);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Builds and shows the window once; hands the controllers the views they keep in step.
    void build();
    StudioWindow* window() const { return window_; }

    // ---- MainView ---------------------------------------------------------------------------
    QWidget* windowWidget() const override;
    void showStatus(const QString& text) override;
    void showStatusText(const StatusText& text) override;
    void endStatus(std::string_view key) override;
    void setFormat(int width, int height, int fps) override;
    void showSourceTab(int index) override;
    bool paneShown(StageFill::Kind kind) const override;
    QWidget* host(Host which) const override;
    void refreshSceneTitle() override;
    void bringToFront() override;

    // ---- The views it implements for the controllers ----------------------------------------
    DeviceToggleButton* deviceToggle(Device which) const override;
    LiveBadge* cameraBadge() const override;
    void setTabChoices(Choices* choices) override;
    QWidget* sourceTabChip(int index) const override;
    SourceTabStrip* tabStrip(Strip which) const override;
    WebAddressBar* addressBar() const override;
    SourceShapeSwitch* webShapeSwitch() const override;
    QPushButton* pointerSwitch() const override;
    QPushButton* lensSwitch() const override;
    void embedSceneBoard(QWidget* board) override;
    QWidget* mainColumn() const override;
    QWidget* titleStrip() const override;

    // ---- What the composition root attaches to the window ------------------------------------
    // The program meters the mixer and the level readings keep in step.
    ProgramAudioMeters* programAudioMeters() const;
    // The web bar's buttons and the scene caption the web sources drive.
    struct WebBar {
        QPushButton* heart = nullptr;
        QPushButton* favorites = nullptr;
        QPushButton* elementPick = nullptr;
        QPushButton* elementGuide = nullptr;
        QLabel* sceneCaption = nullptr;
    };
    WebBar webBar() const;
    // What the web pane's address and page buttons act on once the web sources are installed;
    // `command` gets the button's text key and answers whether it acted.
    class WebActions {
    public:
        virtual ~WebActions() = default;
        virtual void load(const std::string& typed) = 0;
        virtual bool command(const char* key) = 0;
    };
    // Borrowed: it outlives the window.
    void setWebActions(WebActions* actions) { webActions_ = actions; }
    WebActions* webActions() const { return webActions_; }

    // ---- Layout and state -------------------------------------------------------------------
    void applyAppLayout(AppLayoutMode mode, bool animated);
    // Told after each layout mode is applied (the scenes board takes the matching style).
    Signal<AppLayoutMode> onAppLayout;
    void applyAppearance();
    AppLayoutMode layoutMode() const { return layoutMode_; }
    bool containersOpen() const;
    void setContainersOpen(bool open);
    void toggleScenesPanel() { setContainersOpen(!containersOpen()); }
    double clampedSidebarWidth(double width, AppLayoutMode mode) const;
    void resizeSidebar(double width);
    void refreshSidebar(bool animated);
    void clampWindowToScreen();
    // Every text of the window in the current language.
    void localize();
    void hide();
    // The size each pane would have in a window filling the screen; a hidden pane keeps it.
    const std::map<QWidget*, QSize>& paneSizing() const { return paneSizing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildTopBar();
    QWidget* buildSourceTabs();
    // The tab row takes the state's tab list again when it changed.
    void followSourceTabs();
    void buildWebPane();
    void buildDocumentPane();
    void buildSourcePanes();
    QWidget* buildPaneStack();
    void installPaneSizing();
    void updatePaneSizing();
    void applyNotesWidth(double width);
    void fitTransportGroups();
    // Sets a tooltip from a text key and keeps it for the next language change.
    void tip(QWidget* view, const char* key);
    template <class View>
    View* tipped(View* view, const char* key) {
        tip(view, key);
        return view;
    }

    Parts parts_;
    MainWindowOwner& owner_;
    Choices* tabChoices_ = nullptr;
    AppLayoutMode layoutMode_ = AppLayoutMode::sidebar;
    StudioWindow* window_ = nullptr;
    QWidget* content_ = nullptr;
    QPointer<QWidget> recordGroup_, streamGroup_;
    QHBoxLayout* middle_ = nullptr;
    std::vector<std::pair<QPointer<QWidget>, const char*>> tips_;

    // The widgets: the window owns them.
    QPointer<ThemedView> officeViewHost_, mediaDeckHost_, mediaStageHost_, webDeckHost_;
    QPointer<QLabel> pptStatus_, slideTotal_, statusLabel_, recordMeter_, streamMeter_;
    QPointer<QPlainTextEdit> notesView_;
    QPointer<QLineEdit> slideField_;
    QPointer<QWidget> tabStrip_;
    QPointer<SceneSidebarHost> sceneSidebar_;
    QPointer<QVariantAnimation> sidebarMotion_;
    QPointer<RecordStateDot> recordDot_;
    QPointer<QPushButton> heartButton_, webGoButton_, favoritesButton_;
    QPointer<MainTitleStrip> titleStrip_;
    QPointer<MainStatusBar> statusBar_;
    QPointer<QWidget> mainColumn_, transportStack_, barFiller_, previewDivider_, sceneDividerView_, scenesPlaceholder_;
    QPointer<QWidget> verticalPreviewDivider_;
    QPointer<QPushButton> scenesButton_;
    QPointer<TransportButton> recordButton_, recLive_, pauseButton_, resumeButton_, stopButton_, streamButton_,
        streamEndButton_, savedButton_;
    QPointer<DeviceToggleButton> cameraFeedButton_, micFeedButton_, speakerLightButton_;
    QPointer<QPushButton> previewHideButton_, previewLargeButton_, verticalLargeButton_, settingsGear_, commentsChrome_,
        soundsChrome_, jinglesChrome_, callButton_, pointerChrome_, lensChrome_, mixerButton_;
    QPointer<ProgramAudioMeters> programAudioMeters_;
    Connections meterLinks_;
    QPointer<QWidget> sourceTabBar_;
    QPointer<SourceTabBar> sourceTabRow_;
    std::vector<QPushButton*> sourceTabButtons_, sourceAirButtons_;
    Connection tabsWatch_;
    QPointer<QWidget> webPane_, pptPane_, camPane_, screenPane_, mediaPane_, conferencePane_, guestPane_;
    // The pane a kind's tab shows, by the name the kind gives it; null for none.
    QWidget* pane(const std::string& name) const;
    QPointer<QWidget> guestDeckHost_;
    QPointer<SourceTabStrip> officeTabStrip_, webTabStrip_, mediaTabStrip_;
    QPointer<SourceShapeSwitch> webShapeControl_, pptShapeControl_;
    QPointer<QPushButton> elementPickButton_, elementGuideButton_, addCameraButton_, addScreenButton_, deckSidebarButton_;
    QPointer<WebAddressBar> addressField_;
    QPointer<QLabel> notesHeading_, webSceneCaption_;
    QPointer<QWidget> notesColumn_;
    QPointer<PanelDragHandle> notesHandle_;
    Connections notesHandleLinks_;
    // The studio window's close, full-screen, minimise and seen reports.
    Connections windowLinks_;
    // The sidebar host's, the title strip's and the source tab row's reports.
    Connections viewLinks_;
    WebActions* webActions_ = nullptr;
    double panelSize() const override { return static_cast<double>(notesWidth_); }
    QPointer<DeckThumbnailRail> deckThumbnails_;
    QPointer<QWidget> cameraStrip_, screenStrip_;
    std::map<QWidget*, QSize> paneSizing_;
    // The transport, meters and preview buttons as the outputs and the program speak to them.
    std::shared_ptr<OutputBarView> outputBar_;
    // The document pane's bindings to the document sessions.
    Connections documentLinks_;
    int notesWidth_ = 300;
    double notesFontSize_ = 0;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
