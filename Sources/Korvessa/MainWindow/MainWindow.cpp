// The main window: construction, its state and layout switching, and the language change.

#include "Korvessa/MainWindow/MainWindow.hpp"

#include "Guest/Sources/GuestEntry.hpp"

#include "Korvessa/Decks/DocumentPaneBinding.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/ChoiceCards.hpp"
#include "Korvessa/StudioKit/DeckThumbnailRail.hpp"
#include "Korvessa/MainWindow/MainStatusBar.hpp"
#include "Korvessa/MainWindow/MainTitleStrip.hpp"
#include "Korvessa/MainWindow/OutputBarView.hpp"
#include "Korvessa/StudioKit/PanelDragHandle.hpp"
#include "Korvessa/MainWindow/SceneSidebarHost.hpp"
#include "Korvessa/StudioKit/SourcePlacement.hpp"
#include "Korvessa/MainWindow/SourceTabBar.hpp"
#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Platform/SymbolImages.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Recordings/RecordStateDot.hpp"
#include "Korvessa/Capture/GameWindows.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/Theme/LanguageDirection.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "Korvessa/Theme/ThemedView.hpp"
#include "Korvessa/Web/WebAddressBar.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Capture/ScreenSlotPane.hpp"
#include "Korvessa/StudioKit/LiveBadge.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/SystemMotion.hpp"
#include "Platform/UserDefaults.hpp"

#include <QPointer>
#include <QApplication>
#include <QButtonGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace korvessa {

namespace {

QString l10n(const char* key) { return QString::fromStdString(L10n::t(key)); }

// The window's own symbol images, for the settings tiles.
class WindowSymbols final : public SettingsForm::Symbols {
public:
    QIcon icon(const QString& symbol) const override { return SymbolImages::icon(symbol); }
};

constexpr int besideSidebar = 860;
constexpr int minimumHeight = 680;

QPushButton* iconButton(const QString& symbol, const QString& tip, int width = 0) {
    auto* button = new QPushButton;
    AppChrome::styleIcon(button, symbol, tip);
    if (width > 0) button->setFixedWidth(width);
    return button;
}

QWidget* row(std::initializer_list<QWidget*> views, int spacing, Qt::Alignment align = Qt::AlignVCenter) {
    auto* host = new QWidget;
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* view : views) layout->addWidget(view, 0, align);
    return host;
}

QWidget* column(std::initializer_list<QWidget*> views, int spacing, Qt::Alignment align = Qt::AlignHCenter) {
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* view : views) layout->addWidget(view, 0, align);
    return host;
}

QIcon symbolIcon(const char* symbol) { return SymbolImages::icon(QString::fromLatin1(symbol)); }

} // namespace

// ---- Top bar -----------------------------------------------------------------------------------

QWidget* MainWindow::buildTopBar() {
    // Output row.
    for (QLabel* meter : {recordMeter_.data(), streamMeter_.data()}) {
        meter->setFont(AppChrome::monospacedDigitFont(12));
        setThemedInk(meter, SystemColors::secondaryLabel());
        // Wide enough for the largest format line and a long show's detail on one line;
        // longer texts still wrap.
        OutputBarView::fitMeter(meter);
        meter->setWordWrap(true);
    }

    previewHideButton_ = iconButton("eye.slash", l10n("toolbar.preview.hide.tip"));
    previewLargeButton_ = iconButton("display", l10n("toolbar.preview.large.tip"));
    verticalLargeButton_ = iconButton("iphone", l10n("toolbar.preview.vertical.tip"));
    verticalLargeButton_->setHidden(true);
    previewHideButton_->setObjectName("previewHideButton");
    previewLargeButton_->setObjectName("previewLargeButton");
    verticalLargeButton_->setObjectName("verticalLargeButton");
    connect(previewHideButton_, &QPushButton::clicked, this, [this] { parts_.program.toggleProgramPreview(); });
    connect(previewLargeButton_, &QPushButton::clicked, this, [this] { parts_.program.toggleProgramWindow(); });
    connect(verticalLargeButton_, &QPushButton::clicked, this, [this] { parts_.program.toggleVerticalWindow(); });
    QWidget* previewButtons = column({previewHideButton_, previewLargeButton_, verticalLargeButton_}, 4);

    cameraFeedButton_ = new DeviceToggleButton("video", "video.slash", [this] { parts_.devices.toggleVirtualCamera(); });
    micFeedButton_ = new DeviceToggleButton("mic", "mic.slash", [this] { parts_.devices.toggleVirtualMic(); });
    speakerLightButton_ =
        new DeviceToggleButton("speaker.wave.2", "speaker.slash", [this] { parts_.devices.toggleVirtualSpeaker(); });
    parts_.devices.attachView(*this);
    QWidget* toggles = column({cameraFeedButton_, micFeedButton_, speakerLightButton_}, 4);

    recordDot_->setHidden(!parts_.state.previewHidden);
    // Program share: the docked previews of both programs.
    OutgoingPreview* programPreview = parts_.program.dockedPreview();
    programPreview->setFixedSize(176, 99);
    OutgoingPreview* verticalPreview = parts_.program.verticalPreview();
    verticalPreview->setFixedSize(56, 99);
    verticalPreviewDivider_ = AppChrome::divider(72);
    // The program meters: mute, volume and the mixer from the main window.
    programAudioMeters_ = new ProgramAudioMeters;
    meterLinks_ += programAudioMeters_->onToggleMute.connect([this](KorvessaAudioBus bus) {
        const bool muted = parts_.audioDesk.busControls()[static_cast<std::size_t>(bus.index())].muted;
        parts_.audioDesk.setBus(bus, !muted, std::nullopt);
        owner_.refreshAudioMixerUI();
    });
    meterLinks_ += programAudioMeters_->onAdjustVolume.connect([this](KorvessaAudioBus bus, float volume) {
        parts_.audioDesk.setBus(bus, std::nullopt, volume);
        owner_.refreshAudioMixerUI();
    });
    meterLinks_ += programAudioMeters_->onOpenMixer.connect([this] { owner_.openMixer(); });
    QWidget* outputRow = row({toggles, programPreview, verticalPreviewDivider_.data(), verticalPreview, recordDot_, previewButtons,
                              programAudioMeters_},
                             6);
    outputRow->setObjectName("outputRow");

    // Transport column.
    recordButton_ = new TransportButton(TransportButton::Role::record, l10n("toolbar.record"), [this] { parts_.outputs.startRecording(); });
    recLive_ = new TransportButton(TransportButton::Role::live, "REC");
    pauseButton_ = new TransportButton(TransportButton::Role::pause, l10n("toolbar.pause"), [this] { parts_.outputs.pauseRecording(); });
    resumeButton_ = new TransportButton(TransportButton::Role::resume, l10n("toolbar.resume"), [this] { parts_.outputs.resumeRecording(); });
    stopButton_ = new TransportButton(TransportButton::Role::stop, l10n("toolbar.stop"), [this] { owner_.stopRecording(); });
    streamButton_ = new TransportButton(TransportButton::Role::stream, l10n("toolbar.stream"), [this] { parts_.outputs.startStream(); });
    streamEndButton_ = new TransportButton(TransportButton::Role::end, l10n("toolbar.end"), [this] { parts_.outputs.stopStream(); });
    savedButton_ = new TransportButton(TransportButton::Role::saved, l10n("saved.title"));
    connect(savedButton_, &QPushButton::clicked, this, [this] {
        savedButton_->commitPress([this] { parts_.outputs.openRecordings(); });
    });
    recordButton_->setObjectName("recordButton");
    recLive_->setObjectName("recLive");
    pauseButton_->setObjectName("pauseButton");
    resumeButton_->setObjectName("resumeButton");
    stopButton_->setObjectName("stopButton");
    streamButton_->setObjectName("streamButton");
    streamEndButton_->setObjectName("streamEndButton");
    savedButton_->setObjectName("savedButton");
    for (QWidget* hidden : {static_cast<QWidget*>(recLive_), static_cast<QWidget*>(pauseButton_),
                            static_cast<QWidget*>(resumeButton_), static_cast<QWidget*>(stopButton_),
                            static_cast<QWidget*>(streamEndButton_)})
        hidden->setHidden(true);
    QWidget* recordGroup = row({recordButton_, recLive_, pauseButton_, resumeButton_, stopButton_}, 8);
    QWidget* streamGroup = row({savedButton_, streamButton_, streamEndButton_}, 8);
    static_cast<QHBoxLayout*>(recordGroup->layout())->addStretch(1);
    static_cast<QHBoxLayout*>(streamGroup->layout())->addStretch(1);
    recordGroup_ = recordGroup;
    streamGroup_ = streamGroup;
    fitTransportGroups();
    QWidget* transportColumn =
        column({row({recordGroup, recordMeter_}, 8), row({streamGroup, streamMeter_}, 8)}, 8, Qt::AlignLeft);
    transportColumn->setObjectName("transportColumn");

    // Scenes area.
    scenesButton_ = new QPushButton(l10n("scenes.open"));
    AppChrome::styleRecessed(scenesButton_);
    scenesButton_->setIcon(symbolIcon("rectangle.split.3x1"));
    scenesButton_->setToolTip(l10n("scenes.open"));
    connect(scenesButton_, &QPushButton::clicked, this, [this] { toggleScenesPanel(); });
    scenesPlaceholder_ = row({scenesButton_}, 0);
    static_cast<QHBoxLayout*>(scenesPlaceholder_->layout())->addStretch(1);
    scenesPlaceholder_->setHidden(containersOpen());
    sceneDividerView_ = AppChrome::divider(64);
    barFiller_ = new QWidget;
    barFiller_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    barFiller_->setHidden(true);
    previewDivider_ = AppChrome::divider(64);

    // Tools column.
    mixerButton_ = iconButton("slider.vertical.3", l10n("settings.mixer"), 34);
    settingsGear_ = iconButton("gearshape", l10n("toolbar.settings"), 34);
    commentsChrome_ = iconButton("bubble.left.and.bubble.right", l10n("comments.tip"), 34);
    mixerButton_->setObjectName("mixerButton");
    settingsGear_->setObjectName("settingsButton");
    commentsChrome_->setObjectName("commentsButton");
    soundsChrome_ = iconButton("speaker.wave.3", l10n("soundboard.tip"), 34);
    jinglesChrome_ = iconButton("film", l10n("jingles.tip"), 34);
    callButton_ = iconButton("phone.bubble", l10n("call.tip"), 34);
    callButton_->setObjectName("callTranslationButton");
    pointerChrome_ = iconButton("cursorarrow.rays", l10n("settings.pointer"), 34);
    lensChrome_ = iconButton("magnifyingglass", l10n("settings.lens"), 34);
    pointerChrome_->setCheckable(true);
    pointerChrome_->setChecked(parts_.state.pointerOn);
    lensChrome_->setCheckable(true);
    lensChrome_->setChecked(parts_.state.lensOn);
    connect(mixerButton_, &QPushButton::clicked, this, [this] { owner_.openMixer(); });
    connect(settingsGear_, &QPushButton::clicked, this, [this] { owner_.openSettings(); });
    connect(commentsChrome_, &QPushButton::clicked, this, [this] { owner_.openComments(); });
    soundsChrome_->setObjectName("soundboardButton");
    jinglesChrome_->setObjectName("jinglesButton");
    connect(soundsChrome_, &QPushButton::clicked, this, [this] { owner_.openSoundboard(); });
    connect(jinglesChrome_, &QPushButton::clicked, this, [this] { owner_.openJingles(); });
    connect(callButton_, &QPushButton::clicked, this, [this] { owner_.openCallTranslation(callButton_); });
    // The pointer and lens switches are wired by the presenter desk.
    QWidget* tools = column({row({mixerButton_, soundsChrome_, jinglesChrome_, callButton_}, 6),
                             row({commentsChrome_, settingsGear_}, 6), row({pointerChrome_, lensChrome_}, 6)},
                            4);
    tools->setObjectName("toolsColumn");

    auto* stack = new QWidget;
    stack->setObjectName("transportStack");
    auto* layout = new QHBoxLayout(stack);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setSpacing(8);
    for (QWidget* view : {outputRow, previewDivider_.data(), transportColumn, sceneDividerView_.data(), barFiller_.data(),
                          scenesPlaceholder_.data(), tools})
        layout->addWidget(view, view == barFiller_ ? 1 : 0, Qt::AlignVCenter);
    transportStack_ = stack;
    ThemedView* bar = AppChrome::bar(stack, 6);
    bar->setFixedHeight(111);
    bar->setObjectName("topBar");
    return bar;
}

// ---- Source tabs -------------------------------------------------------------------------------

QWidget* MainWindow::buildSourceTabs() {
    auto* bar = new SourceTabBar(parts_.state.sourceFills);
    bar->setObjectName("sourceTabRow");
    sourceTabRow_ = bar;
    sourceTabButtons_ = bar->tabButtons();
    sourceAirButtons_ = bar->airButtons();
    viewLinks_ += bar->onSelect.connect([this](int index) {
        showSourceTab(index);
        if (tabChoices_) tabChoices_->tabChosen(index);
    });
    viewLinks_ += bar->onAirToggle.connect([this](int index) {
        if (tabChoices_) tabChoices_->airToggled(index);
    });
    // Tabs come and go with the kinds the studio holds.
    tabsWatch_ = parts_.state.onChange.connect([this](ProgramState::Change change) {
        if (change == ProgramState::Change::sourceTabs) followSourceTabs();
    });
    return bar;
}

void MainWindow::followSourceTabs() {
    if (!sourceTabRow_ || sourceTabRow_->fills() == parts_.state.sourceFills) return;
    sourceTabRow_->setFills(parts_.state.sourceFills);
    sourceTabButtons_ = sourceTabRow_->tabButtons();
    sourceAirButtons_ = sourceTabRow_->airButtons();
    if (outputBar_) outputBar_->setAirButtons({sourceAirButtons_.begin(), sourceAirButtons_.end()});
    const int shown = parts_.state.sourceTab;
    if (shown < 0 || shown >= static_cast<int>(parts_.state.sourceFills.size())) showSourceTab(0);
    else sourceTabRow_->highlight(shown);
    parts_.program.refreshAirButtons();
}

void MainWindow::showSourceTab(int index) {
    if (index < 0 || index >= static_cast<int>(parts_.state.sourceFills.size())) return;
    parts_.state.setSourceTab(index);
    QWidget* shown = pane(PictureKind::of(parts_.state.sourceFills[static_cast<std::size_t>(index)])->pane());
    for (QWidget* pane : {webPane_.data(), pptPane_.data(), camPane_.data(), screenPane_.data(), mediaPane_.data(),
                          conferencePane_.data(), guestPane_.data()})
        if (pane) pane->setHidden(pane != shown);
    updatePaneSizing();
    if (sourceTabRow_) sourceTabRow_->highlight(index);
    // Slots share: the shown pane decides which slots capture.
    owner_.sourcePaneChanged();
    if (tabChoices_) tabChoices_->tabShown(index);
}

// ---- Panes -------------------------------------------------------------------------------------

void MainWindow::buildWebPane() {
    addressField_ = new WebAddressBar;
    addressField_->setObjectName("addressField");
    addressField_->setText(QString::fromStdString(UserDefaults::standard().string("korvessa.web.lastURL").value_or("")));
    webGoButton_->setText(l10n("web.go"));
    AppChrome::styleRecessed(webGoButton_);
    webGoButton_->setToolTip(l10n("web.go.tip"));
    elementPickButton_ = new QPushButton(l10n("web.element.show"));
    AppChrome::styleRecessed(elementPickButton_);
    elementPickButton_->setCheckable(true);
    elementPickButton_->setToolTip(l10n("web.element.tip"));
    elementPickButton_->setMinimumWidth(128);
    elementGuideButton_ = new QPushButton(l10n("web.element.guide.hide"));
    AppChrome::styleRecessed(elementGuideButton_);
    elementGuideButton_->setToolTip(l10n("web.element.guide.tip"));
    elementGuideButton_->setHidden(true);
    heartButton_->setFlat(true);
    heartButton_->setCheckable(true);
    tip(heartButton_, "web.favorite.tip");
    heartButton_->setIcon(symbolIcon("heart"));
    webShapeControl_ = SourceShapeControl::control();
    webShapeControl_->setToolTip(l10n("shape.tip.web"));
    const auto shape = UserDefaults::standard().integer("korvessa.web.shape", 0);
    webShapeControl_->setSelectedSegment(shape >= 0 && shape <= 2 ? static_cast<int>(shape) : 0);

    auto web = [this] { notAvailable("feature.web"); };
    std::vector<QWidget*> barViews;
    const std::pair<const char*, const char*> icons[] = {
        {"chevron.backward", "web.back"},
        {"chevron.forward", "web.forward"},
        {"arrow.clockwise", "web.reload"},
        {"1.magnifyingglass", "web.zoom.reset"},
        {"minus.magnifyingglass", "web.zoomOut"},
        {"plus.magnifyingglass", "web.zoomIn"},
        {"minus.viewfinder", "source.zoom.out"},
        {"plus.viewfinder", "source.zoom.in"},
        {"arrow.counterclockwise", "web.frame.reset"},
    };
    for (const auto& [symbol, key] : icons) {
        QPushButton* button = tipped(iconButton(symbol, {}), key);
        connect(button, &QPushButton::clicked, this, [this, web, key = key] {
            if (!webActions_ || !webActions_->command(key)) web();
        });
        barViews.push_back(button);
    }
    favoritesButton_ = tipped(iconButton("star", {}), "favorites.title");
    for (const auto& [button, key] : {std::pair {heartButton_.data(), "web.favorite"}, std::pair {favoritesButton_.data(), "favorites.title"},
                                      std::pair {elementPickButton_.data(), "web.element.show"},
                                      std::pair {elementGuideButton_.data(), "web.element.guide.hide"}})
        connect(button, &QPushButton::clicked, this, [this, web, key = key] {
            if (!webActions_ || !webActions_->command(key)) web();
        });
    auto load = [this, web] {
        if (webActions_) webActions_->load(addressField_->text().toStdString());
        else web();
    };
    connect(webGoButton_, &QPushButton::clicked, this, load);
    connect(addressField_->lineEdit(), &QLineEdit::returnPressed, this, load);
    barViews.insert(barViews.end(), {addressField_.data(), webGoButton_.data(), elementPickButton_.data(),
                                     elementGuideButton_.data(), heartButton_.data(), favoritesButton_.data(), webShapeControl_.data()});
    auto* webBar = new QWidget;
    auto* barLayout = new QHBoxLayout(webBar);
    barLayout->setContentsMargins(8, 6, 8, 0);
    barLayout->setSpacing(8);
    for (QWidget* view : barViews) barLayout->addWidget(view, view == addressField_ ? 1 : 0);

    tabStrip_->setHidden(true);
    webTabStrip_ = new SourceTabStrip;
    webTabStrip_->setObjectName("webTabStrip");

    webSceneCaption_ = new QLabel(l10n("web.scene"));
    webSceneCaption_->setFont(AppChrome::font(12, QFont::DemiBold));
    setThemedInk(webSceneCaption_, SystemColors::secondaryLabel());
    webDeckHost_->setMinimumHeight(360);
    auto* body = new QWidget;
    auto* bodyLayout = new QHBoxLayout(body);
    // The caption keeps off the window's right edge, which would cut its last letter.
    bodyLayout->setContentsMargins(0, 0, 12, 0);
    bodyLayout->setSpacing(10);
    bodyLayout->addWidget(webDeckHost_, 1);
    bodyLayout->addWidget(column({webSceneCaption_}, 6, Qt::AlignTop | Qt::AlignLeft));

    auto* pane = new QWidget;
    pane->setObjectName("webPane");
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(webTabStrip_);
    layout->addWidget(webBar);
    layout->addWidget(body, 1);
    pane->setHidden(true);
    webPane_ = pane;
}

void MainWindow::applyNotesWidth(double width) {
    notesWidth_ = static_cast<int>(std::clamp(width, 200.0, 700.0));
    if (notesColumn_) notesColumn_->setFixedWidth(notesWidth_);
}

void MainWindow::buildDocumentPane() {
    officeTabStrip_ = new SourceTabStrip;
    officeTabStrip_->setObjectName("officeTabStrip");
    notesView_->setObjectName("notesView");
    pptStatus_->setFont(AppChrome::font(12));
    setThemedInk(pptStatus_, SystemColors::secondaryLabel());
    officeViewHost_->setMinimumHeight(360);
    officeViewHost_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    if (notesFontSize_ < 12) notesFontSize_ = 18;
    notesView_->setReadOnly(true);
    notesView_->setFont(AppChrome::font(notesFontSize_));
    notesView_->setFrameShape(QFrame::NoFrame);
    notesHeading_ = new QLabel(l10n("notes.title"));
    notesHeading_->setFont(AppChrome::font(12, QFont::DemiBold));
    setThemedInk(notesHeading_, SystemColors::secondaryLabel());
    auto doc = [this] { notAvailable("feature.documents"); };
    QPushButton* shrink = tipped(iconButton("textformat.size.smaller", {}), "notes.smaller");
    QPushButton* grow = tipped(iconButton("textformat.size.larger", {}), "notes.larger");
    if (!parts_.decks)
        for (QPushButton* b : {shrink, grow}) connect(b, &QPushButton::clicked, this, doc);
    auto* header = row({notesHeading_, shrink, grow}, 4);
    static_cast<QHBoxLayout*>(header->layout())->insertStretch(1, 1);
    auto* notes = new QWidget;
    notes->setObjectName("notesColumn");
    auto* notesLayout = new QVBoxLayout(notes);
    notesLayout->setContentsMargins(8, 0, 0, 0);
    notesLayout->setSpacing(6);
    notesLayout->addWidget(header);
    notesLayout->addWidget(notesView_, 1);
    notes->setHidden(true);
    notesColumn_ = notes;
    double stored = UserDefaults::standard().doubleValue("korvessa.notes.width", 0);
    applyNotesWidth(stored > 0 ? stored : 300);
    notesHandle_ = new PanelDragHandle(notes);
    notesHandle_->setEdge(PanelDragHandle::Edge::left);
    tip(notesHandle_, "notes.resize.tip");
    notesHandle_->setGeometry(0, 0, 7, 10000);
    notesHandle_->setPanel(this);
    notesHandleLinks_ += notesHandle_->onResize.connect([this](double width) { applyNotesWidth(width); });
    notesHandleLinks_ += notesHandle_->onResizeEnd.connect([this] { UserDefaults::standard().set("korvessa.notes.width", notesWidth_); });
    notesHandleLinks_ += notesHandle_->onReset.connect([this] {
        applyNotesWidth(300);
        UserDefaults::standard().set("korvessa.notes.width", 300);
    });

    deckThumbnails_ = new DeckThumbnailRail;
    deckThumbnails_->setObjectName("deckThumbnails");
    deckThumbnails_->setHidden(!UserDefaults::standard().boolValue("korvessa.office.thumbnails.open", false));
    auto* body = new QWidget;
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(12);
    bodyLayout->addWidget(deckThumbnails_);
    bodyLayout->addWidget(officeViewHost_, 1);
    bodyLayout->addWidget(notes);

    slideField_->setPlaceholderText("#");
    tip(slideField_, "deck.slideNumber");
    slideField_->setFont(AppChrome::monospacedDigitFont(13, QFont::Medium));
    slideField_->setAlignment(Qt::AlignCenter);
    slideField_->setFixedWidth(52);
    slideTotal_->setFont(AppChrome::monospacedDigitFont(13, QFont::Medium));
    setThemedInk(slideTotal_, SystemColors::secondaryLabel());
    QPushButton* previous = tipped(iconButton("chevron.left", {}), "deck.previous");
    QPushButton* next = tipped(iconButton("chevron.right", {}), "deck.next");
    QPushButton* find = tipped(iconButton("magnifyingglass", {}), "deck.find");
    deckSidebarButton_ = tipped(iconButton("sidebar.left", {}), "deck.thumbnails");
    deckSidebarButton_->setObjectName("deckThumbnailsButton");
    deckSidebarButton_->setHidden(true);
    QPushButton* zoomOut = tipped(iconButton("minus.viewfinder", {}), "source.zoom.out");
    QPushButton* zoomIn = tipped(iconButton("plus.viewfinder", {}), "source.zoom.in");
    QPushButton* reset = tipped(iconButton("arrow.counterclockwise", {}), "deck.frame.reset");
    if (!parts_.decks)
        for (QPushButton* b : {previous, next, find, deckSidebarButton_.data(), zoomOut, zoomIn, reset})
            connect(b, &QPushButton::clicked, this, doc);
    pptShapeControl_ = SourceShapeControl::control();
    pptShapeControl_->setObjectName("pptShapeControl");
    pptShapeControl_->setToolTip(l10n("shape.tip.slide"));
    // It shows the loaded document's shape; it chooses nothing.
    pptShapeControl_->setEnabled(false);
    QWidget* navigation = row({previous, row({slideField_, slideTotal_}, 4), next, find, deckSidebarButton_}, 8);
    static_cast<QHBoxLayout*>(navigation->layout())->addStretch(1);
    QWidget* framing = row({zoomOut, zoomIn, reset, pptShapeControl_}, 8);
    static_cast<QHBoxLayout*>(framing->layout())->addStretch(1);
    static_cast<QHBoxLayout*>(framing->layout())->addWidget(pptStatus_);
    for (QWidget* r : {navigation, framing}) {
        r->layout()->setContentsMargins(8, 0, 8, 0);
        r->setFixedHeight(32);
    }
    QWidget* deckBar = column({navigation, framing}, 6, {});
    deckBar->layout()->setContentsMargins(0, 4, 0, 4);

    auto* pane = new QWidget;
    pane->setObjectName("pptPane");
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(8);
    layout->addWidget(officeTabStrip_);
    layout->addWidget(AppChrome::bar(deckBar, 4));
    layout->addWidget(body, 1);
    pane->setHidden(true);
    pptPane_ = pane;
    if (parts_.decks)
        documentLinks_ = bindDocumentPane(*parts_.decks, {officeViewHost_, layout, bodyLayout, previous, next, find, deckSidebarButton_, zoomOut, zoomIn,
                                  reset, slideField_, slideTotal_, pptStatus_, notesView_, notesColumn_, deckThumbnails_, officeTabStrip_,
                                  shrink, grow, pptShapeControl_});
}

void MainWindow::buildSourcePanes() {
    auto pane = [](const char* name, std::initializer_list<QWidget*> views, bool insets) {
        auto* host = new QWidget;
        host->setObjectName(name);
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(insets ? 8 : 0, 0, insets ? 8 : 0, 8);
        layout->setSpacing(8);
        for (QWidget* view : views) layout->addWidget(view, view->sizePolicy().verticalStretch());
        host->setHidden(true);
        return host;
    };
    auto grid = [](QWidget* view = nullptr) {
        if (!view) view = new QWidget;
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        policy.setVerticalStretch(1);
        view->setSizePolicy(policy);
        return view;
    };
    addCameraButton_ = new QPushButton(l10n("source.add.camera"));
    addCameraButton_->setObjectName("addCameraButton");
    addCameraButton_->setToolTip(l10n("source.add.camera.tip"));
    AppChrome::styleRecessed(addCameraButton_);
    connect(addCameraButton_, &QPushButton::clicked, this, [this] { parts_.cameras.addSlot(); });
    cameraStrip_ = grid(new SlotGrid);
    camPane_ = pane("camPane", {addCameraButton_, cameraStrip_}, true);
    camPane_->setHidden(false);

    addScreenButton_ = new QPushButton(l10n("source.add.screen"));
    addScreenButton_->setObjectName("addScreenButton");
    addScreenButton_->setToolTip(l10n("source.add.screen.tip"));
    AppChrome::styleRecessed(addScreenButton_);
    connect(addScreenButton_, &QPushButton::clicked, this, [this] { parts_.screens.addSlot(); });
    screenStrip_ = grid(new SlotGrid);
    screenPane_ = pane("screenPane", {addScreenButton_, screenStrip_}, true);

    mediaTabStrip_ = new SourceTabStrip;
    mediaTabStrip_->setObjectName("mediaTabStrip");
    mediaDeckHost_->setMinimumHeight(420);
    QSizePolicy stretch(QSizePolicy::Expanding, QSizePolicy::Expanding);
    stretch.setVerticalStretch(1);
    mediaDeckHost_->setSizePolicy(stretch);
    mediaPane_ = pane("mediaPane", {mediaTabStrip_, mediaDeckHost_}, false);
    conferencePane_ = pane("conferencePane", {grid()}, false);
    // The Guests panel fills this host once the studio wires the guests.
    guestDeckHost_ = grid();
    guestDeckHost_->setObjectName("guestDeckHost");
    auto* guestLayout = new QVBoxLayout(guestDeckHost_);
    guestLayout->setContentsMargins(0, 0, 0, 0);
    guestPane_ = pane("guestPane", {guestDeckHost_}, false);
}

QWidget* MainWindow::buildPaneStack() {
    auto* stack = new QWidget;
    stack->setObjectName("paneStack");
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* pane : {webPane_.data(), pptPane_.data(), camPane_.data(), screenPane_.data(), mediaPane_.data(),
                          conferencePane_.data(), guestPane_.data()})
        layout->addWidget(pane, 1);
    return stack;
}

void MainWindow::installPaneSizing() {
    QRect visible(0, 0, 1440, 900);
    if (QScreen* screen = QGuiApplication::primaryScreen()) visible = screen->availableGeometry();
    const QSize size(std::max(visible.width() - 240, 600), std::max(visible.height() - 18, 600));
    paneSizing_.clear();
    for (QWidget* pane : {webPane_.data(), pptPane_.data(), camPane_.data(), screenPane_.data(), mediaPane_.data(),
                          conferencePane_.data(), guestPane_.data()})
        if (pane) paneSizing_[pane] = size;
}

void MainWindow::updatePaneSizing() {
    // A hidden pane keeps a large fixed size, so the pages and pictures it holds keep rendering
    // sharp; the shown one follows the window through the layout.
    for (const auto& [pane, size] : paneSizing_)
        if (pane->isHidden()) pane->resize(size);
}

// ---- The window --------------------------------------------------------------------------------

void MainWindow::build() {
    if (window_) return;
    QWidget* topBar = buildTopBar();
    sourceTabBar_ = buildSourceTabs();
    outputBar_ = std::make_shared<OutputBarView>(
        OutputBarView::Widgets {recordButton_, recLive_, pauseButton_, resumeButton_, stopButton_, streamButton_,
                                streamEndButton_, recordDot_, recordMeter_, streamMeter_, titleStrip_->record,
                                titleStrip_->stream, previewHideButton_, previewLargeButton_, verticalLargeButton_,
                                programAudioMeters_.data(), verticalPreviewDivider_, nullptr,
                                {sourceAirButtons_.begin(), sourceAirButtons_.end()}},
        true);
    parts_.program.attachView(outputBar_);
    buildWebPane();
    buildDocumentPane();
    buildSourcePanes();
    QWidget* panes = buildPaneStack();
    installPaneSizing();
    updatePaneSizing();

    auto* column = new QWidget;
    column->setObjectName("mainColumn");
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(topBar);
    ThemedView* tabBar = AppChrome::bar(sourceTabBar_, 2);
    tabBar->setFixedHeight(40);
    tabBar->setObjectName("sourceTabBar");
    columnLayout->addWidget(tabBar);
    columnLayout->addSpacing(6);
    columnLayout->addWidget(panes, 1);
    mainColumn_ = column;

    auto* content = new ThemedView(AppChrome::panelFill(), std::nullopt, 0, 0);
    content->setObjectName("contentView");
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(titleStrip_);
    middle_ = new QHBoxLayout;
    middle_->setContentsMargins(0, 0, 0, 0);
    middle_->setSpacing(0);
    middle_->addWidget(mainColumn_, 1);
    contentLayout->addLayout(middle_, 1);
    contentLayout->addWidget(statusBar_);
    content_ = content;
    content->installEventFilter(this);
    sceneSidebar_->setHidden(true);
    viewLinks_ += sceneSidebar_->onReopen.connect([this] { setContainersOpen(true); });
    viewLinks_ += sceneSidebar_->onResize.connect([this](double width) { resizeSidebar(width); });
    viewLinks_ += sceneSidebar_->onResetWidth.connect([this] { resizeSidebar(layoutMode_ == AppLayoutMode::rail ? 168 : 252); });
    viewLinks_ += titleStrip_->onGuest.connect([] { GuestEntry::show(); });

    parts_.program.applyProgramPreviewHidden();

    window_ = new StudioWindow;
    GuestEntry::installAnchor([window = QPointer<QWidget>(window_)]() -> QWidget* { return window.data(); });
    window_->setWindowTitle("Korvessa Studio");
    window_->resize(1100, 760);
    korvessa::applyAppearance(window_, AppAppearance::current());
    window_->setCentralWidget(content);
    if (QMenuBar* bar = owner_.menuBar()) window_->setMenuBar(bar);
    applyAppLayout(AppLayoutMode::current(), false);
    statusBar_->setFormat(parts_.state.outputWidth, parts_.state.outputHeight, parts_.state.outputFPS);
    refreshSceneTitle();
    for (DeviceToggleButton* toggle : {cameraFeedButton_.data(), micFeedButton_.data(), speakerLightButton_.data()})
        toggle->show(DeviceToggleButton::Light::off, QString());
    window_->setMinimumSize(besideSidebar, minimumHeight);
    const LifetimeGuard::Token alive = lifetime_.token();
    windowLinks_ += window_->onCloseRequest.connect([this, alive] {
        if (alive) owner_.windowWillClose();
    });
    windowLinks_ += window_->onFullScreenChange.connect([this, alive](bool fullScreen) {
        if (!alive) return;
        UserDefaults::standard().set("korvessa.window.fullScreen", fullScreen);
    });
    // A minimised window leaves the preview unseen: the output is placed again.
    windowLinks_ += window_->onMiniaturize.connect([this, alive] {
        if (alive) parts_.program.placeOutput();
    });
    // Minimised or hidden, the docked preview is seen by nobody.
    windowLinks_ += window_->onSeenChange.connect([this, alive] {
        if (alive) parts_.program.windowSeenChanged();
    });
    showSourceTab(0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) window_->setGeometry(screen->availableGeometry());
    clampWindowToScreen();
    window_->show();
    window_->raise();
    window_->activateWindow();
    // Program share: a change of the window's visibility places the output again.
    if (QWindow* handle = window_->windowHandle())
        connect(handle, &QWindow::visibilityChanged, this, [this, alive] {
            if (alive) parts_.program.keepOutputVisible();
        });
    if (UserDefaults::standard().boolValue("korvessa.window.fullScreen", false)) {
        DispatchQueue::main().async([this, alive] {
            if (alive && window_ && !window_->isFullScreen()) window_->showFullScreen();
        });
    }
    // Outputs share: the transport, meters and badges follow the outputs.
    outputBar_->setWindow(window_);
    parts_.outputs.attachView(outputBar_);
    localize();

    // Slots share: the slot panes, their menus, and the first look at cameras and displays.
    parts_.cameras.setStrip(cameraStrip_, addCameraButton_);
    parts_.screens.setStrip(screenStrip_, addScreenButton_);
    parts_.cameras.rebuildPanes();
    parts_.screens.rebuildPanes();
    parts_.cameras.refreshMenus();
    parts_.screens.refreshMenu();
    parts_.cameras.adoptNewCameras();
    parts_.screens.adoptNewScreens();
    auto screensChanged = [this, alive] {
        if (alive) parts_.screens.screensChanged();
    };
    auto watchScreen = [this, screensChanged](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, screensChanged);
    };
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [screensChanged, watchScreen](QScreen* screen) {
        watchScreen(screen);
        screensChanged();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, screensChanged);

    // A display slot that captures one application's window is titled with that application.
    StageFill::screenName = [this, alive](const std::string& slotID) -> std::optional<std::string> {
        if (!alive) return std::nullopt;
        const ScreenFeed* feed = parts_.screens.feed(slotID);
        if (!feed || !feed->appKey()) return std::nullopt;
        return GameWindows::name(*feed->appKey());
    };
    // Settings tiles draw the same symbol images as the window's buttons.
    SettingsForm::setSymbols(std::make_shared<WindowSymbols>());
}


// ---- Window state ------------------------------------------------------------------------------

bool MainWindow::containersOpen() const {
    // Absent or not a Bool counts as open.
    const auto value = UserDefaults::standard().object("korvessa.containers.top.open");
    return !(value && value->is_boolean()) || value->get<bool>();
}

void MainWindow::setContainersOpen(bool open) {
    UserDefaults::standard().set("korvessa.containers.top.open", open);
    refreshSidebar(true);
    refreshSceneTitle();
}


void MainWindow::applyAppLayout(AppLayoutMode mode, bool animated) {
    layoutMode_ = mode;
    if (!middle_ || !mainColumn_) return;
    middle_->removeWidget(sceneSidebar_);
    middle_->removeWidget(mainColumn_);
    const bool right = mode == AppLayoutMode::sidebarRight;
    sceneSidebar_->setEdge(right ? SceneSidebarHost::Edge::right : SceneSidebarHost::Edge::left);
    sceneSidebar_->setResizable(mode.resizable());
    if (right) {
        middle_->addWidget(mainColumn_, 1);
        middle_->addWidget(sceneSidebar_);
    } else {
        middle_->addWidget(sceneSidebar_);
        middle_->addWidget(mainColumn_, 1);
    }
    sceneSidebar_->setHidden(false);
    if (barFiller_) barFiller_->setHidden(false);
    if (previewDivider_) previewDivider_->setHidden(false);
    refreshSidebar(animated);
    refreshSceneTitle();
    onAppLayout(mode);
}

double MainWindow::clampedSidebarWidth(double width, AppLayoutMode mode) const {
    if (mode == AppLayoutMode::rail) return 168;
    const double available = window_ && content_ ? content_->width() - besideSidebar : 540;
    const double upper = std::clamp(available, 208.0, 420.0);
    return std::min(upper, std::max(width, 208.0));
}

void MainWindow::resizeSidebar(double width) {
    if (layoutMode_ == AppLayoutMode::rail) return;
    const double clamped = clampedSidebarWidth(width, layoutMode_);
    UserDefaults::standard().set(SceneSidebarHost::widthKey, clamped);
    if (sidebarMotion_) sidebarMotion_->stop();
    sceneSidebar_->setFixedWidth(static_cast<int>(clamped));
    if (window_) window_->setMinimumSize(static_cast<int>(clamped) + besideSidebar, minimumHeight);
}

void MainWindow::refreshSidebar(bool animated) {
    const bool open = containersOpen();
    const int width = static_cast<int>(open ? clampedSidebarWidth(SceneSidebarHost::savedWidth(), layoutMode_)
                                            : SceneSidebarHost::collapsedWidth);
    sceneSidebar_->setCollapsed(!open);
    sceneSidebar_->setResizable(layoutMode_.resizable());
    if (window_) window_->setMinimumSize(width + besideSidebar, minimumHeight);
    if (sidebarMotion_) sidebarMotion_->stop();
    const int from = sceneSidebar_->width();
    // Desktops that turn effects off, or ask for less motion, get the new width at once.
    const bool moves = animated && window_ && window_->isVisible() && sceneSidebar_->isVisible() && from != width &&
                       QApplication::isEffectEnabled(Qt::UI_General) && !SystemMotion::reduced();
    if (!moves) {
        sceneSidebar_->setFixedWidth(width);
        return;
    }
    auto* motion = new QVariantAnimation(this);
    motion->setDuration(200);
    motion->setEasingCurve(QEasingCurve::InOutQuad);
    motion->setStartValue(from);
    motion->setEndValue(width);
    connect(motion, &QVariantAnimation::valueChanged, sceneSidebar_, [sidebar = sceneSidebar_](const QVariant& value) {
        if (sidebar) sidebar->setFixedWidth(value.toInt());
    });
    // A stop before the end (a newer change, a drag) leaves the width to whoever stopped it.
    sidebarMotion_ = motion;
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The sidebar's width is limited by the room beside the main column, which the window first
    // has once it is shown at its size: an open sidebar takes its width from the room it has now,
    // as each reopening does, unless it is sliding.
    if (watched == content_ && event->type() == QEvent::Resize && sceneSidebar_ && containersOpen() &&
        !(sidebarMotion_ && sidebarMotion_->state() == QAbstractAnimation::Running))
        refreshSidebar(false);
    return QObject::eventFilter(watched, event);
}

void MainWindow::clampWindowToScreen() {
    if (!window_ || window_->isFullScreen()) return;
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect visible = screen->availableGeometry();
    const QRect frame = window_->geometry();
    QSize size(std::min(frame.width(), visible.width()), std::min(frame.height(), visible.height()));
    const int x = std::min(visible.right() + 1 - size.width(), std::max(frame.x(), visible.left()));
    const int y = std::min(visible.bottom() + 1 - size.height(), std::max(frame.y(), visible.top()));
    if (QRect(QPoint(x, y), size) == frame) return;
    window_->setGeometry(QRect(visible.center() - QPoint(size.width() / 2, size.height() / 2), size));
}

void MainWindow::refreshSceneTitle() {
    QString scene = l10n("scenes.fallback");
    for (std::size_t i = 0; i < parts_.state.containerSets.size(); ++i)
        if (parts_.state.containerSets[i].id == parts_.state.activeSetID)
            scene = QString::fromStdString(ContainerSets::title(parts_.state.containerSets[i], static_cast<int>(i)));
    if (titleStrip_) titleStrip_->setTitle("Korvessa", scene);
    const bool open = containersOpen();
    if (scenesButton_) scenesButton_->setToolTip(open ? l10n("scenes.close") : l10n("scenes.open"));
    if (sceneDividerView_) sceneDividerView_->setHidden(true);
    if (scenesPlaceholder_) scenesPlaceholder_->setHidden(true);
    if (barFiller_) barFiller_->setHidden(false);
}



void MainWindow::fitTransportGroups() {
    // Each group keeps one width through its states (record; live, pause or resume, stop), so
    // the bar never moves while recording and no caption is cut in a longer language.
    const auto span = [](std::initializer_list<TransportButton*> buttons) {
        int width = 0, count = 0;
        for (TransportButton* button : buttons)
            if (button) width += button->sizeHint().width(), ++count;
        return width + 8 * std::max(0, count - 1);
    };
    if (recordGroup_)
        recordGroup_->setFixedWidth(std::max({252, span({recordButton_}), span({recLive_, pauseButton_, stopButton_}),
                                              span({recLive_, resumeButton_, stopButton_})}));
    if (streamGroup_)
        streamGroup_->setFixedWidth(std::max({252, span({savedButton_, streamButton_}), span({savedButton_, streamEndButton_})}));
}

void MainWindow::localize() {
    if (statusBar_) {
        statusBar_->relocalise();
        if (statusLabel_) statusLabel_->setText(statusBar_->message()->text());
    }
    for (const auto& [view, key] : tips_)
        if (view) view->setToolTip(l10n(key));
    const std::pair<TransportButton*, const char*> captions[] = {
        {recordButton_, "toolbar.record"}, {pauseButton_, "toolbar.pause"},   {resumeButton_, "toolbar.resume"},
        {stopButton_, "toolbar.stop"},     {streamButton_, "toolbar.stream"}, {streamEndButton_, "toolbar.end"},
        {savedButton_, "saved.title"},
    };
    for (const auto& [button, key] : captions)
        if (button) button->setCaption(l10n(key));
    if (recLive_) recLive_->setCaption("REC");
    fitTransportGroups();
    parts_.program.showIdleInfo();
    const std::pair<QWidget*, const char*> tips[] = {
        {recordButton_, "toolbar.record.tip"},   {recLive_, "toolbar.record.tip"}, {pauseButton_, "toolbar.pause.tip"},
        {resumeButton_, "toolbar.resume.tip"},   {stopButton_, "toolbar.stop.tip"}, {streamButton_, "toolbar.stream.tip"},
        {streamEndButton_, "toolbar.end.tip"},   {settingsGear_, "toolbar.settings"}, {savedButton_, "saved.tip"},
        {commentsChrome_, "comments.tip"},       {soundsChrome_, "soundboard.tip"},  {jinglesChrome_, "jingles.tip"},
        {previewHideButton_, "toolbar.preview.hide.tip"}, {previewLargeButton_, "toolbar.preview.large.tip"},
        {verticalLargeButton_, "toolbar.preview.vertical.tip"}, {mixerButton_, "settings.mixer"},
        {callButton_, "call.tip"}, {pointerChrome_, "settings.pointer"}, {lensChrome_, "settings.lens"},
    };
    for (const auto& [view, key] : tips)
        if (view) view->setToolTip(l10n(key));
    if (notesHeading_) notesHeading_->setText(l10n("notes.title"));
    if (scenesButton_) scenesButton_->setText(l10n("scenes.open"));
    if (sourceTabRow_) sourceTabRow_->localize();
    if (sceneSidebar_) sceneSidebar_->retitle();
    if (webShapeControl_) {
        SourceShapeControl::refreshTitles(*webShapeControl_);
        webShapeControl_->setToolTip(l10n("shape.tip.web"));
    }
    if (pptShapeControl_) {
        SourceShapeControl::refreshTitles(*pptShapeControl_);
        pptShapeControl_->setToolTip(l10n("shape.tip.slide"));
    }
    if (webGoButton_) {
        webGoButton_->setText(l10n("web.go"));
        webGoButton_->setToolTip(l10n("web.go.tip"));
    }
    if (elementPickButton_) {
        elementPickButton_->setText(l10n("web.element.show"));
        elementPickButton_->setToolTip(l10n("web.element.tip"));
    }
    if (addCameraButton_) {
        addCameraButton_->setText(l10n("source.add.camera"));
        addCameraButton_->setToolTip(l10n("source.add.camera.tip"));
    }
    if (addScreenButton_) {
        addScreenButton_->setText(l10n("source.add.screen"));
        addScreenButton_->setToolTip(l10n("source.add.screen.tip"));
    }
    if (webSceneCaption_) webSceneCaption_->setText(l10n("web.scene"));
    if (titleStrip_) titleStrip_->guest->setToolTip(l10n("guest.join.tip"));
    if (programAudioMeters_) programAudioMeters_->localize();
    refreshSceneTitle();
    // Program share: the preview buttons follow the preview's state.
    if (outputBar_) outputBar_->localize();
}

// ---- Construction and the view interface --------------------------------------------------------

MainWindow::MainWindow(Parts parts, MainWindowOwner& owner) : parts_(parts), owner_(owner) {
    // The views other shares fill exist before the window is built.
    officeViewHost_ = new ThemedView();
    mediaDeckHost_ = new ThemedView();
    mediaStageHost_ = new ThemedView();
    webDeckHost_ = new ThemedView();
    pptStatus_ = new QLabel;
    notesView_ = new QPlainTextEdit;
    slideField_ = new QLineEdit;
    slideTotal_ = new QLabel;
    tabStrip_ = new QWidget;
    sceneSidebar_ = new SceneSidebarHost;
    recordDot_ = new RecordStateDot;
    recordMeter_ = new QLabel;
    streamMeter_ = new QLabel;
    heartButton_ = new QPushButton;
    webGoButton_ = new QPushButton;
    statusLabel_ = new QLabel;
    statusLabel_->setWordWrap(true);
    titleStrip_ = new MainTitleStrip;
    statusBar_ = new MainStatusBar;
    notesFontSize_ = UserDefaults::standard().doubleValue("korvessa.notes.font", 0);
    // Names to find them by (the window's tests look its parts up like this).
    titleStrip_->setObjectName("titleStrip");
    statusBar_->setObjectName("statusBar");
    sceneSidebar_->setObjectName("sceneSidebar");
    slideField_->setObjectName("slideField");
    pptStatus_->setObjectName("deckStatus");
    recordMeter_->setObjectName("recordMeter");
    streamMeter_->setObjectName("streamMeter");
}

MainWindow::~MainWindow() {
    lifetime_.end();
    tabsWatch_.disconnect();
    delete window_;
    // Views never adopted by a window (a studio that quit before its window was built).
    for (QWidget* view : std::initializer_list<QWidget*> {officeViewHost_, mediaDeckHost_, mediaStageHost_, webDeckHost_,
                                                          pptStatus_, notesView_, slideField_, slideTotal_, tabStrip_,
                                                          sceneSidebar_, recordDot_, recordMeter_, streamMeter_,
                                                          heartButton_, webGoButton_, statusLabel_, titleStrip_, statusBar_})
        if (view && !view->parent()) delete view;
}

void MainWindow::tip(QWidget* view, const char* key) {
    if (!view) return;
    view->setToolTip(l10n(key));
    tips_.emplace_back(view, key);
}

QWidget* MainWindow::windowWidget() const { return window_; }

void MainWindow::showStatus(const QString& text) {
    if (statusLabel_) statusLabel_->setText(text);
    if (statusBar_) statusBar_->show(text);
}

void MainWindow::showStatusText(const StatusText& text) {
    if (statusLabel_) statusLabel_->setText(text.render());
    if (statusBar_) statusBar_->show(text);
}

void MainWindow::endStatus(std::string_view key) {
    if (!statusBar_) return;
    statusBar_->end(key);
    if (statusLabel_) statusLabel_->setText(statusBar_->message()->text());
}

void MainWindow::setFormat(int width, int height, int fps) {
    if (statusBar_) statusBar_->setFormat(width, height, fps);
}

QWidget* MainWindow::pane(const std::string& name) const {
    const std::pair<const char*, QWidget*> panes[] = {{"camera", camPane_},   {"slide", pptPane_},   {"media", mediaPane_},
                                                      {"web", webPane_},      {"screen", screenPane_}, {"conference", conferencePane_},
                                                      {"guest", guestPane_}};
    for (const auto& [named, widget] : panes)
        if (name == named) return widget;
    return nullptr;
}

bool MainWindow::paneShown(StageFill::Kind kind) const {
    QWidget* shown = pane(PictureKind::of(kind)->pane());
    return shown && !shown->isHidden();
}

QWidget* MainWindow::host(Host which) const {
    switch (which) {
    case Host::sceneSidebar: return sceneSidebar_;
    case Host::officeView: return officeViewHost_;
    case Host::mediaDeck: return mediaDeckHost_;
    case Host::mediaStage: return mediaStageHost_;
    case Host::webDeck: return webDeckHost_;
    case Host::webPane: return webPane_;
    case Host::documentPane: return pptPane_;
    case Host::mediaPane: return mediaPane_;
    case Host::conferencePane: return conferencePane_;
    case Host::guestPane: return guestDeckHost_;
    }
    return nullptr;
}

void MainWindow::bringToFront() {
    if (!window_) return;
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// ---- The views it implements ----------------------------------------------------------------------

LiveBadge* MainWindow::cameraBadge() const { return titleStrip_ ? titleStrip_->camera : nullptr; }

ProgramAudioMeters* MainWindow::programAudioMeters() const { return programAudioMeters_; }

DeviceToggleButton* MainWindow::deviceToggle(Device which) const {
    switch (which) {
    case Device::camera: return cameraFeedButton_;
    case Device::mic: return micFeedButton_;
    case Device::speaker: return speakerLightButton_;
    }
    return nullptr;
}

void MainWindow::setTabChoices(Choices* choices) { tabChoices_ = choices; }

QWidget* MainWindow::sourceTabChip(int index) const {
    if (!sourceTabRow_ || index < 0 || index >= static_cast<int>(sourceTabRow_->chips().size())) return nullptr;
    return sourceTabRow_->chips()[static_cast<std::size_t>(index)];
}

SourceTabStrip* MainWindow::tabStrip(Strip which) const {
    switch (which) {
    case Strip::web: return webTabStrip_;
    case Strip::office: return officeTabStrip_;
    case Strip::media: return mediaTabStrip_;
    }
    return nullptr;
}

WebAddressBar* MainWindow::addressBar() const { return addressField_; }
SourceShapeSwitch* MainWindow::webShapeSwitch() const { return webShapeControl_; }
QPushButton* MainWindow::pointerSwitch() const { return pointerChrome_; }
QPushButton* MainWindow::lensSwitch() const { return lensChrome_; }

void MainWindow::embedSceneBoard(QWidget* board) {
    if (sceneSidebar_) sceneSidebar_->embed(board);
}

QWidget* MainWindow::mainColumn() const { return mainColumn_; }
QWidget* MainWindow::titleStrip() const { return titleStrip_; }

MainWindow::WebBar MainWindow::webBar() const {
    return {heartButton_, favoritesButton_, elementPickButton_, elementGuideButton_, webSceneCaption_};
}

void MainWindow::applyAppearance() {
    if (window_) korvessa::applyAppearance(window_, AppAppearance::current());
}

void MainWindow::hide() {
    if (window_) window_->hide();
}

} // namespace korvessa
