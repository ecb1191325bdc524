#pragma once
// The main window: its widgets, their building, layout switching and language. The studio's
// controllers reach it through `MainView`; the window reaches the studio through
// `MainWindowOwner` and the controllers it binds its buttons to.

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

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

namespace korvessa {

class AudioDesk;
class CameraSlots;
class DeckDocuments;
class DeckThumbnailRail;
class MainStatusBar;
class MainTitleStrip;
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

// What the studio's controllers may ask of the main window.
class MainView {
public:
    // Places inside the window where a share puts its own views.
    enum class Host { sceneSidebar, officeView, mediaDeck, mediaStage, webDeck, webPane, documentPane, mediaPane };

    virtual ~MainView() = default;
    // The top-level window (dialogs and placement); null before the window is built.
    virtual QWidget* windowWidget() const = 0;
    virtual void showStatus(const QString& text) = 0;
    // A feature whose share is not in this build: one message in the user's language.
    virtual void notAvailable(const char* featureKey) = 0;
    virtual void setFormat(int width, int height, int fps) = 0;
    virtual void showSourceTab(int index) = 0;
    virtual bool paneShown(StageFill::Kind kind) const = 0;
    virtual QWidget* host(Host which) const = 0;
    // The title strip's scene name and the scenes button follow the active scene.
    virtual void refreshSceneTitle() = 0;
    virtual void bringToFront() = 0;
};

// What the window asks of the studio that owns it.
class MainWindowOwner {
public:
    virtual ~MainWindowOwner() = default;
    virtual void openMixer() = 0;
    virtual void openSettings() = 0;
    virtual void refreshAudioMixerUI() = 0;
    virtual void stopRecording() = 0;
    // The window's close box: the studio quits.
    virtual void windowWillClose() = 0;
    // A source tab was shown: the slots' capture needs follow the shown pane.
    virtual void sourcePaneChanged() = 0;
    virtual QMenuBar* menuBar() const = 0;
};

class MainWindow : public QObject, public MainView {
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
    };

    MainWindow(Parts parts, MainWindowOwner& owner);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Builds and shows the window once; binds the controllers' chrome to its controls.
    void build();
    StudioWindow* window() const { return window_; }

    // ---- MainView ---------------------------------------------------------------------------
    QWidget* windowWidget() const override;
    void showStatus(const QString& text) override;
    void notAvailable(const char* featureKey) override;
    void setFormat(int width, int height, int fps) override;
    void showSourceTab(int index) override;
    bool paneShown(StageFill::Kind kind) const override;
    QWidget* host(Host which) const override;
    void refreshSceneTitle() override;
    void bringToFront() override;

    // ---- Layout and state -------------------------------------------------------------------
    void applyAppLayout(AppLayoutMode mode, bool animated);
    // Told after each layout mode is applied (the scenes board takes the matching style).
    std::function<void(AppLayoutMode)> onAppLayout;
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

    // The web pane's address and page buttons act through these once the web sources are
    // installed; `command` gets the button's text key and answers whether it acted.
    struct WebActions {
        std::function<void(const std::string& typed)> load;
        std::function<bool(const char* key)> command;
    };
    WebActions webActions;

    // ---- Widgets (the window owns them; tests and the chrome binding read them) -------------
    QPointer<ThemedView> officeViewHost, mediaDeckHost, mediaStageHost, webDeckHost;
    QPointer<QLabel> pptStatus, slideTotal, statusLabel, recordMeter, streamMeter;
    QPointer<QPlainTextEdit> notesView;
    QPointer<QLineEdit> slideField;
    QPointer<QWidget> tabStrip;
    QPointer<SceneSidebarHost> sceneSidebar;
    QPointer<RecordStateDot> recordDot;
    QPointer<QPushButton> heartButton, webGoButton, favoritesButton;
    QPointer<MainTitleStrip> titleStrip;
    QPointer<MainStatusBar> statusBar;
    QPointer<QWidget> mainColumn, transportStack, barFiller, previewDivider, sceneDividerView, scenesPlaceholder;
    QPointer<QPushButton> scenesButton;
    QPointer<TransportButton> recordButton, recLive, pauseButton, resumeButton, stopButton, streamButton,
        streamEndButton, savedButton;
    QPointer<DeviceToggleButton> cameraFeedButton, micFeedButton, speakerLightButton;
    QPointer<QPushButton> previewHideButton, previewLargeButton, verticalLargeButton, settingsGear, commentsChrome,
        soundsChrome, jinglesChrome, callButton, pointerChrome, lensChrome, mixerButton;
    QPointer<ProgramAudioMeters> programAudioMeters;
    QPointer<QWidget> sourceTabBar;
    QPointer<SourceTabBar> sourceTabRow;
    std::vector<QPushButton*> sourceTabButtons, sourceAirButtons;
    // The tab row's choices: a tab chosen with the mouse (after it is shown), an air toggle, and
    // every tab shown (by any path).
    std::function<void(int)> onSelectSourceTab, onToggleSourceAir, onSourceTabShown;
    QPointer<QWidget> webPane, pptPane, camPane, screenPane, mediaPane, conferencePane, guestPane;
    QPointer<SourceTabStrip> officeTabStrip, webTabStrip, mediaTabStrip;
    QPointer<SourceShapeSwitch> webShapeControl, pptShapeControl;
    QPointer<QPushButton> elementPickButton, elementGuideButton, addCameraButton, addScreenButton, deckSidebarButton;
    QPointer<WebAddressBar> addressField;
    QPointer<QLabel> notesHeading, webSceneCaption;
    QPointer<QWidget> notesColumn;
    QPointer<PanelDragHandle> notesHandle;
    QPointer<DeckThumbnailRail> deckThumbnails;
    // The document sessions the document pane drives; set before build(), none in window tests.
    DeckDocuments* decks = nullptr;
    QPointer<QWidget> cameraStrip, screenStrip;
    // The size each pane would have in a window filling the screen; a hidden pane keeps it.
    std::map<QWidget*, QSize> paneSizing;
    int notesWidth = 300;
    double notesFontSize = 0;

private:
    QWidget* buildTopBar();
    QWidget* buildSourceTabs();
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
    AppLayoutMode layoutMode_ = AppLayoutMode::sidebar;
    StudioWindow* window_ = nullptr;
    QWidget* content_ = nullptr;
    QPointer<QWidget> recordGroup_, streamGroup_;
    QHBoxLayout* middle_ = nullptr;
    std::vector<std::pair<QPointer<QWidget>, const char*>> tips_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvessa
