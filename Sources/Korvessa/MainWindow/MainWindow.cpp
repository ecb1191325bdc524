// The main window: construction, its state and layout switching, and the language change.

#include "Korvessa/MainWindow/MainWindow.hpp"

#include "Korvessa/Decks/DocumentPaneBinding.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/ChoiceCards.hpp"
#include "Korvessa/StudioKit/DeckThumbnailRail.hpp"
#include "Korvessa/MainWindow/MainStatusBar.hpp"
#include "Korvessa/MainWindow/MainTitleStrip.hpp"
#include "Korvessa/StudioKit/PanelDragHandle.hpp"
#include "Korvessa/MainWindow/SceneSidebarHost.hpp"
#include "Korvessa/StudioKit/SourcePlacement.hpp"
#include "Korvessa/MainWindow/SourceTabBar.hpp"
#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/StudioKit/SymbolImages.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Recordings/RecordStateDot.hpp"
#include "Korvessa/Capture/GameWindows.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/Theme/LanguageDirection.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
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
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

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
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace korvessa {

namespace {

QString l10n(const char* key) { return QString::fromStdString(L10n::t(key)); }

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

void tint(QWidget* label, const ThemedColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour.resolve(label));
    label->setPalette(p);
}

QIcon symbolIcon(const char* symbol) {
    return SymbolImages::tinted(symbol, SystemColors::label().resolve(static_cast<QWidget*>(nullptr)), 28);
}

} // namespace

// ---- Top bar -----------------------------------------------------------------------------------

QWidget* MainWindow::buildTopBar() {
    // Output row.
    for (QLabel* meter : {recordMeter.data(), streamMeter.data()}) {
        meter->setFont(AppChrome::monospacedDigitFont(12));
        tint(meter, SystemColors::secondaryLabel());
        // Wide enough for the largest format line on one line; longer texts still wrap.
        const int formatWidth = meter->fontMetrics().horizontalAdvance(QString::fromUtf8("3840×2160 · 60 fps"));
        meter->setFixedWidth(std::max(132, formatWidth + 12));
        meter->setWordWrap(true);
    }

    previewHideButton = iconButton("eye.slash", l10n("toolbar.preview.hide.tip"));
    previewLargeButton = iconButton("display", l10n("toolbar.preview.large.tip"));
    verticalLargeButton = iconButton("iphone", l10n("toolbar.preview.vertical.tip"));
    verticalLargeButton->setHidden(true);
    connect(previewHideButton, &QPushButton::clicked, this, [this] { parts_.program.toggleProgramPreview(); });
    connect(previewLargeButton, &QPushButton::clicked, this, [this] { parts_.program.toggleProgramWindow(); });
    connect(verticalLargeButton, &QPushButton::clicked, this, [this] { parts_.program.toggleVerticalWindow(); });
    QWidget* previewButtons = column({previewHideButton, previewLargeButton, verticalLargeButton}, 4);

    cameraFeedButton = new DeviceToggleButton("video", "video.slash", [this] { parts_.devices.toggleVirtualCamera(); });
    micFeedButton = new DeviceToggleButton("mic", "mic.slash", [this] { parts_.devices.toggleVirtualMic(); });
    speakerLightButton =
        new DeviceToggleButton("speaker.wave.2", "speaker.slash", [this] { parts_.devices.toggleVirtualSpeaker(); });
    parts_.devices.cameraButton = cameraFeedButton;
    parts_.devices.micButton = micFeedButton;
    parts_.devices.speakerButton = speakerLightButton;
    parts_.devices.cameraBadge = titleStrip->camera;
    QWidget* toggles = column({cameraFeedButton, micFeedButton, speakerLightButton}, 4);

    recordDot->setHidden(!parts_.state.previewHidden);
    // Program share: the docked previews of both programs.
    OutgoingPreview* programPreview = parts_.program.dockedPreview();
    programPreview->setFixedSize(160, 90);
    OutgoingPreview* verticalPreview = parts_.program.verticalPreview();
    verticalPreview->setFixedSize(51, 90);
    QWidget* verticalDivider = AppChrome::divider(72);
    ProgramWiring::Chrome& programChrome = parts_.program.chrome;
    programChrome.previewHideButton = previewHideButton;
    programChrome.previewLargeButton = previewLargeButton;
    programChrome.verticalLargeButton = verticalLargeButton;
    programChrome.recordDot = recordDot;
    programChrome.verticalPreviewDivider = verticalDivider;
    programChrome.recordMeter = recordMeter;
    programChrome.streamMeter = streamMeter;
    // The program meters: mute, volume and the mixer from the main window.
    programAudioMeters = new ProgramAudioMeters;
    programAudioMeters->onToggleMute = [this](KorvessaAudioBus bus) {
        const bool muted = parts_.audioDesk.busControls()[static_cast<std::size_t>(bus.index())].muted;
        parts_.audioDesk.setBus(bus, !muted, std::nullopt);
        owner_.refreshAudioMixerUI();
    };
    programAudioMeters->onAdjustVolume = [this](KorvessaAudioBus bus, float volume) {
        parts_.audioDesk.setBus(bus, std::nullopt, volume);
        owner_.refreshAudioMixerUI();
    };
    programAudioMeters->onOpenMixer = [this] { owner_.openMixer(); };
    programChrome.programMeters = programAudioMeters;
    QWidget* outputRow = row({toggles, AppChrome::divider(72), recordDot, programPreview, verticalDivider, verticalPreview,
                              previewButtons, programAudioMeters},
                             6);
    outputRow->setObjectName("outputRow");

    // Transport column.
    recordButton = new TransportButton(TransportButton::Role::record, l10n("toolbar.record"), [this] { parts_.outputs.startRecording(); });
    recLive = new TransportButton(TransportButton::Role::live, "REC");
    pauseButton = new TransportButton(TransportButton::Role::pause, l10n("toolbar.pause"), [this] { parts_.outputs.pauseRecording(); });
    resumeButton = new TransportButton(TransportButton::Role::resume, l10n("toolbar.resume"), [this] { parts_.outputs.resumeRecording(); });
    stopButton = new TransportButton(TransportButton::Role::stop, l10n("toolbar.stop"), [this] { owner_.stopRecording(); });
    streamButton = new TransportButton(TransportButton::Role::stream, l10n("toolbar.stream"), [this] { parts_.outputs.startStream(); });
    streamEndButton = new TransportButton(TransportButton::Role::end, l10n("toolbar.end"), [this] { parts_.outputs.stopStream(); });
    savedButton = new TransportButton(TransportButton::Role::saved, l10n("saved.title"));
    connect(savedButton, &QPushButton::clicked, this, [this] {
        savedButton->commitPress([this] { parts_.outputs.openRecordings(); });
    });
    for (QWidget* hidden : {static_cast<QWidget*>(recLive), static_cast<QWidget*>(pauseButton),
                            static_cast<QWidget*>(resumeButton), static_cast<QWidget*>(stopButton),
                            static_cast<QWidget*>(streamEndButton)})
        hidden->setHidden(true);
    QWidget* recordGroup = row({recordButton, recLive, pauseButton, resumeButton, stopButton}, 8);
    QWidget* streamGroup = row({savedButton, streamButton, streamEndButton}, 8);
    static_cast<QHBoxLayout*>(recordGroup->layout())->addStretch(1);
    static_cast<QHBoxLayout*>(streamGroup->layout())->addStretch(1);
    recordGroup_ = recordGroup;
    streamGroup_ = streamGroup;
    fitTransportGroups();
    QWidget* transportColumn =
        column({row({recordGroup, recordMeter}, 8), row({streamGroup, streamMeter}, 8)}, 8, Qt::AlignLeft);
    transportColumn->setObjectName("transportColumn");

    // Scenes area.
    scenesButton = new QPushButton(l10n("scenes.open"));
    AppChrome::styleRecessed(scenesButton);
    scenesButton->setIcon(symbolIcon("rectangle.split.3x1"));
    scenesButton->setToolTip(l10n("scenes.open"));
    connect(scenesButton, &QPushButton::clicked, this, [this] { toggleScenesPanel(); });
    scenesPlaceholder = row({scenesButton}, 0);
    static_cast<QHBoxLayout*>(scenesPlaceholder->layout())->addStretch(1);
    scenesPlaceholder->setHidden(containersOpen());
    sceneDividerView = AppChrome::divider(64);
    barFiller = new QWidget;
    barFiller->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    barFiller->setHidden(true);
    previewDivider = AppChrome::divider(64);

    // Tools column.
    mixerButton = iconButton("slider.vertical.3", l10n("settings.mixer"), 34);
    settingsGear = iconButton("gearshape", l10n("toolbar.settings"), 34);
    commentsChrome = iconButton("bubble.left.and.bubble.right", l10n("comments.tip"), 34);
    soundsChrome = iconButton("speaker.wave.3", l10n("soundboard.tip"), 34);
    jinglesChrome = iconButton("film", l10n("jingles.tip"), 34);
    callButton = iconButton("phone.bubble", l10n("call.tip"), 34);
    pointerChrome = iconButton("cursorarrow.rays", l10n("settings.pointer"), 34);
    lensChrome = iconButton("magnifyingglass", l10n("settings.lens"), 34);
    pointerChrome->setCheckable(true);
    pointerChrome->setChecked(parts_.state.pointerOn);
    lensChrome->setCheckable(true);
    lensChrome->setChecked(parts_.state.lensOn);
    connect(mixerButton, &QPushButton::clicked, this, [this] { owner_.openMixer(); });
    connect(settingsGear, &QPushButton::clicked, this, [this] { owner_.openSettings(); });
    connect(commentsChrome, &QPushButton::clicked, this, [this] { notAvailable("feature.comments"); });
    connect(soundsChrome, &QPushButton::clicked, this, [this] { notAvailable("feature.soundboard"); });
    connect(jinglesChrome, &QPushButton::clicked, this, [this] { notAvailable("feature.jingles"); });
    connect(callButton, &QPushButton::clicked, this, [this] { notAvailable("feature.callTranslation"); });
    // The pointer and lens switches are wired by the presenter desk.
    QWidget* tools = column({row({mixerButton, soundsChrome, jinglesChrome, callButton}, 6),
                             row({commentsChrome, settingsGear}, 6), row({pointerChrome, lensChrome}, 6)},
                            4);
    tools->setObjectName("toolsColumn");

    auto* stack = new QWidget;
    stack->setObjectName("transportStack");
    auto* layout = new QHBoxLayout(stack);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setSpacing(8);
    for (QWidget* view : {outputRow, previewDivider.data(), transportColumn, sceneDividerView.data(), barFiller.data(),
                          scenesPlaceholder.data(), tools})
        layout->addWidget(view, view == barFiller ? 1 : 0, Qt::AlignVCenter);
    transportStack = stack;
    ThemedView* bar = AppChrome::bar(stack, 6);
    bar->setFixedHeight(111);
    bar->setObjectName("topBar");
    return bar;
}

// ---- Source tabs -------------------------------------------------------------------------------

QWidget* MainWindow::buildSourceTabs() {
    auto* bar = new SourceTabBar(parts_.state.sourceFills);
    sourceTabRow = bar;
    sourceTabButtons = bar->tabButtons();
    sourceAirButtons = bar->airButtons();
    bar->onSelect = [this](int index) {
        showSourceTab(index);
        if (onSelectSourceTab) onSelectSourceTab(index);
    };
    bar->onAirToggle = [this](int index) {
        if (onToggleSourceAir) onToggleSourceAir(index);
    };
    return bar;
}

void MainWindow::showSourceTab(int index) {
    if (index < 0 || index >= static_cast<int>(parts_.state.sourceFills.size())) return;
    parts_.state.setSourceTab(index);
    QWidget* shown = nullptr;
    switch (parts_.state.sourceFills[static_cast<std::size_t>(index)].kind()) {
    case StageFill::Kind::camera: shown = camPane; break;
    case StageFill::Kind::slide: shown = pptPane; break;
    case StageFill::Kind::media: shown = mediaPane; break;
    case StageFill::Kind::web:
    case StageFill::Kind::elem: shown = webPane; break;
    case StageFill::Kind::screen: shown = screenPane; break;
    case StageFill::Kind::conference: shown = conferencePane; break;
    case StageFill::Kind::guest: shown = guestPane; break;
    }
    for (QWidget* pane : {webPane.data(), pptPane.data(), camPane.data(), screenPane.data(), mediaPane.data(),
                          conferencePane.data(), guestPane.data()})
        if (pane) pane->setHidden(pane != shown);
    updatePaneSizing();
    if (sourceTabRow) sourceTabRow->highlight(index);
    // Slots share: the shown pane decides which slots capture.
    owner_.sourcePaneChanged();
    if (onSourceTabShown) onSourceTabShown(index);
}

// ---- Panes -------------------------------------------------------------------------------------

void MainWindow::buildWebPane() {
    addressField = new WebAddressBar;
    addressField->setObjectName("addressField");
    addressField->setText(QString::fromStdString(UserDefaults::standard().string("korvessa.web.lastURL").value_or("")));
    webGoButton->setText(l10n("web.go"));
    AppChrome::styleRecessed(webGoButton);
    webGoButton->setToolTip(l10n("web.go.tip"));
    elementPickButton = new QPushButton(l10n("web.element.show"));
    AppChrome::styleRecessed(elementPickButton);
    elementPickButton->setCheckable(true);
    elementPickButton->setToolTip(l10n("web.element.tip"));
    elementPickButton->setMinimumWidth(128);
    elementGuideButton = new QPushButton(l10n("web.element.guide.hide"));
    AppChrome::styleRecessed(elementGuideButton);
    elementGuideButton->setToolTip(l10n("web.element.guide.tip"));
    elementGuideButton->setHidden(true);
    heartButton->setFlat(true);
    heartButton->setCheckable(true);
    tip(heartButton, "web.favorite.tip");
    heartButton->setIcon(symbolIcon("heart"));
    webShapeControl = SourceShapeControl::control();
    webShapeControl->setToolTip(l10n("shape.tip.web"));
    const auto shape = UserDefaults::standard().integer("korvessa.web.shape", 0);
    webShapeControl->setSelectedSegment(shape >= 0 && shape <= 2 ? static_cast<int>(shape) : 0);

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
            if (!webActions.command || !webActions.command(key)) web();
        });
        barViews.push_back(button);
    }
    favoritesButton = tipped(iconButton("star", {}), "favorites.title");
    for (const auto& [button, key] : {std::pair {heartButton.data(), "web.favorite"}, std::pair {favoritesButton.data(), "favorites.title"},
                                      std::pair {elementPickButton.data(), "web.element.show"},
                                      std::pair {elementGuideButton.data(), "web.element.guide.hide"}})
        connect(button, &QPushButton::clicked, this, [this, web, key = key] {
            if (!webActions.command || !webActions.command(key)) web();
        });
    auto load = [this, web] {
        if (webActions.load) webActions.load(addressField->text().toStdString());
        else web();
    };
    connect(webGoButton, &QPushButton::clicked, this, load);
    connect(addressField->lineEdit(), &QLineEdit::returnPressed, this, load);
    barViews.insert(barViews.end(), {addressField.data(), webGoButton.data(), elementPickButton.data(),
                                     elementGuideButton.data(), heartButton.data(), favoritesButton.data(), webShapeControl.data()});
    auto* webBar = new QWidget;
    auto* barLayout = new QHBoxLayout(webBar);
    barLayout->setContentsMargins(8, 6, 8, 0);
    barLayout->setSpacing(8);
    for (QWidget* view : barViews) barLayout->addWidget(view, view == addressField ? 1 : 0);

    tabStrip->setHidden(true);
    webTabStrip = new SourceTabStrip;
    webTabStrip->setObjectName("webTabStrip");

    webSceneCaption = new QLabel(l10n("web.scene"));
    webSceneCaption->setFont(AppChrome::font(12, QFont::DemiBold));
    tint(webSceneCaption, SystemColors::secondaryLabel());
    webDeckHost->setMinimumHeight(360);
    auto* body = new QWidget;
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(10);
    bodyLayout->addWidget(webDeckHost, 1);
    bodyLayout->addWidget(column({webSceneCaption}, 6, Qt::AlignTop | Qt::AlignLeft));

    auto* pane = new QWidget;
    pane->setObjectName("webPane");
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(webTabStrip);
    layout->addWidget(webBar);
    layout->addWidget(body, 1);
    pane->setHidden(true);
    webPane = pane;
}

void MainWindow::applyNotesWidth(double width) {
    notesWidth = static_cast<int>(std::clamp(width, 200.0, 700.0));
    if (notesColumn) notesColumn->setFixedWidth(notesWidth);
}

void MainWindow::buildDocumentPane() {
    officeTabStrip = new SourceTabStrip;
    officeTabStrip->setObjectName("officeTabStrip");
    pptStatus->setFont(AppChrome::font(12));
    tint(pptStatus, SystemColors::secondaryLabel());
    officeViewHost->setMinimumHeight(360);
    officeViewHost->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    if (notesFontSize < 12) notesFontSize = 18;
    notesView->setReadOnly(true);
    notesView->setFont(AppChrome::font(notesFontSize));
    notesView->setFrameShape(QFrame::NoFrame);
    notesHeading = new QLabel(l10n("notes.title"));
    notesHeading->setFont(AppChrome::font(12, QFont::DemiBold));
    tint(notesHeading, SystemColors::secondaryLabel());
    auto doc = [this] { notAvailable("feature.documents"); };
    QPushButton* shrink = tipped(iconButton("textformat.size.smaller", {}), "notes.smaller");
    QPushButton* grow = tipped(iconButton("textformat.size.larger", {}), "notes.larger");
    if (!decks)
        for (QPushButton* b : {shrink, grow}) connect(b, &QPushButton::clicked, this, doc);
    auto* header = row({notesHeading, shrink, grow}, 4);
    static_cast<QHBoxLayout*>(header->layout())->insertStretch(1, 1);
    auto* notes = new QWidget;
    notes->setObjectName("notesColumn");
    auto* notesLayout = new QVBoxLayout(notes);
    notesLayout->setContentsMargins(8, 0, 0, 0);
    notesLayout->setSpacing(6);
    notesLayout->addWidget(header);
    notesLayout->addWidget(notesView, 1);
    notes->setHidden(true);
    notesColumn = notes;
    double stored = UserDefaults::standard().doubleValue("korvessa.notes.width", 0);
    applyNotesWidth(stored > 0 ? stored : 300);
    notesHandle = new PanelDragHandle(notes);
    notesHandle->setEdge(PanelDragHandle::Edge::left);
    tip(notesHandle, "notes.resize.tip");
    notesHandle->setGeometry(0, 0, 7, 10000);
    notesHandle->currentSize = [this] { return static_cast<double>(notesWidth); };
    notesHandle->onResize = [this](double width) { applyNotesWidth(width); };
    notesHandle->onResizeEnd = [this] { UserDefaults::standard().set("korvessa.notes.width", notesWidth); };
    notesHandle->onReset = [this] {
        applyNotesWidth(300);
        UserDefaults::standard().set("korvessa.notes.width", 300);
    };

    deckThumbnails = new DeckThumbnailRail;
    deckThumbnails->setHidden(!UserDefaults::standard().boolValue("korvessa.office.thumbnails.open", false));
    auto* body = new QWidget;
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(12);
    bodyLayout->addWidget(deckThumbnails);
    bodyLayout->addWidget(officeViewHost, 1);
    bodyLayout->addWidget(notes);

    slideField->setPlaceholderText("#");
    tip(slideField, "deck.slideNumber");
    slideField->setFont(AppChrome::monospacedDigitFont(13, QFont::Medium));
    slideField->setAlignment(Qt::AlignCenter);
    slideField->setFixedWidth(52);
    slideTotal->setFont(AppChrome::monospacedDigitFont(13, QFont::Medium));
    QPushButton* previous = tipped(iconButton("chevron.left", {}), "deck.previous");
    QPushButton* next = tipped(iconButton("chevron.right", {}), "deck.next");
    QPushButton* find = tipped(iconButton("magnifyingglass", {}), "deck.find");
    deckSidebarButton = tipped(iconButton("sidebar.left", {}), "deck.thumbnails");
    deckSidebarButton->setHidden(true);
    QPushButton* zoomOut = tipped(iconButton("minus.viewfinder", {}), "source.zoom.out");
    QPushButton* zoomIn = tipped(iconButton("plus.viewfinder", {}), "source.zoom.in");
    QPushButton* reset = tipped(iconButton("arrow.counterclockwise", {}), "deck.frame.reset");
    if (!decks)
        for (QPushButton* b : {previous, next, find, deckSidebarButton.data(), zoomOut, zoomIn, reset})
            connect(b, &QPushButton::clicked, this, doc);
    pptShapeControl = SourceShapeControl::control();
    pptShapeControl->setToolTip(l10n("shape.tip.slide"));
    pptShapeControl->setEnabled(false);
    QWidget* navigation = row({previous, row({slideField, slideTotal}, 4), next, find, deckSidebarButton}, 8);
    static_cast<QHBoxLayout*>(navigation->layout())->addStretch(1);
    QWidget* framing = row({zoomOut, zoomIn, reset, pptShapeControl}, 8);
    static_cast<QHBoxLayout*>(framing->layout())->addStretch(1);
    static_cast<QHBoxLayout*>(framing->layout())->addWidget(pptStatus);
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
    layout->addWidget(officeTabStrip);
    layout->addWidget(AppChrome::bar(deckBar, 4));
    layout->addWidget(body, 1);
    pane->setHidden(true);
    pptPane = pane;
    if (decks)
        bindDocumentPane(*decks, {officeViewHost, layout, bodyLayout, previous, next, find, deckSidebarButton, zoomOut, zoomIn,
                                  reset, slideField, slideTotal, pptStatus, notesView, notesColumn, deckThumbnails, officeTabStrip,
                                  shrink, grow});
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
    addCameraButton = new QPushButton(l10n("source.add.camera"));
    addCameraButton->setToolTip(l10n("source.add.camera.tip"));
    AppChrome::styleRecessed(addCameraButton);
    connect(addCameraButton, &QPushButton::clicked, this, [this] { parts_.cameras.addSlot(); });
    cameraStrip = grid(new SlotGrid);
    camPane = pane("camPane", {addCameraButton, cameraStrip}, true);
    camPane->setHidden(false);

    addScreenButton = new QPushButton(l10n("source.add.screen"));
    addScreenButton->setToolTip(l10n("source.add.screen.tip"));
    AppChrome::styleRecessed(addScreenButton);
    connect(addScreenButton, &QPushButton::clicked, this, [this] { parts_.screens.addSlot(); });
    screenStrip = grid(new SlotGrid);
    screenPane = pane("screenPane", {addScreenButton, screenStrip}, true);

    mediaTabStrip = new SourceTabStrip;
    mediaTabStrip->setObjectName("mediaTabStrip");
    mediaDeckHost->setMinimumHeight(420);
    QSizePolicy stretch(QSizePolicy::Expanding, QSizePolicy::Expanding);
    stretch.setVerticalStretch(1);
    mediaDeckHost->setSizePolicy(stretch);
    mediaPane = pane("mediaPane", {mediaTabStrip, mediaDeckHost}, false);
    conferencePane = pane("conferencePane", {grid()}, false);
    guestPane = pane("guestPane", {grid()}, false);
}

QWidget* MainWindow::buildPaneStack() {
    auto* stack = new QWidget;
    stack->setObjectName("paneStack");
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* pane : {webPane.data(), pptPane.data(), camPane.data(), screenPane.data(), mediaPane.data(),
                          conferencePane.data(), guestPane.data()})
        layout->addWidget(pane, 1);
    return stack;
}

void MainWindow::installPaneSizing() {
    QRect visible(0, 0, 1440, 900);
    if (QScreen* screen = QGuiApplication::primaryScreen()) visible = screen->availableGeometry();
    const QSize size(std::max(visible.width() - 240, 600), std::max(visible.height() - 18, 600));
    paneSizing.clear();
    for (QWidget* pane : {webPane.data(), pptPane.data(), camPane.data(), screenPane.data(), mediaPane.data(),
                          conferencePane.data(), guestPane.data()})
        if (pane) paneSizing[pane] = size;
}

void MainWindow::updatePaneSizing() {
    // A hidden pane keeps a large fixed size, so the pages and pictures it holds keep rendering
    // sharp; the shown one follows the window through the layout.
    for (const auto& [pane, size] : paneSizing)
        if (pane->isHidden()) pane->resize(size);
}

// ---- The window --------------------------------------------------------------------------------

void MainWindow::build() {
    if (window_) return;
    QWidget* topBar = buildTopBar();
    sourceTabBar = buildSourceTabs();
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
    ThemedView* tabBar = AppChrome::bar(sourceTabBar, 2);
    tabBar->setFixedHeight(40);
    tabBar->setObjectName("sourceTabBar");
    columnLayout->addWidget(tabBar);
    columnLayout->addSpacing(6);
    columnLayout->addWidget(panes, 1);
    mainColumn = column;

    auto* content = new ThemedView(AppChrome::panelFill(), std::nullopt, 0, 0);
    content->setObjectName("contentView");
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(titleStrip);
    middle_ = new QHBoxLayout;
    middle_->setContentsMargins(0, 0, 0, 0);
    middle_->setSpacing(0);
    middle_->addWidget(mainColumn, 1);
    contentLayout->addLayout(middle_, 1);
    contentLayout->addWidget(statusBar);
    content_ = content;
    sceneSidebar->setHidden(true);
    sceneSidebar->onReopen = [this] { setContainersOpen(true); };
    sceneSidebar->onResize = [this](double width) { resizeSidebar(width); };
    sceneSidebar->onResetWidth = [this] { resizeSidebar(layoutMode_ == AppLayoutMode::rail ? 168 : 252); };
    titleStrip->onGuest = [this] { notAvailable("feature.guestJoin"); };

    parts_.program.applyProgramPreviewHidden();

    window_ = new StudioWindow;
    window_->setWindowTitle("Korvessa Studio");
    window_->resize(1100, 760);
    korvessa::applyAppearance(window_, AppAppearance::current());
    window_->setCentralWidget(content);
    if (QMenuBar* bar = owner_.menuBar()) window_->setMenuBar(bar);
    applyAppLayout(AppLayoutMode::current(), false);
    statusBar->setFormat(parts_.state.outputWidth, parts_.state.outputHeight, parts_.state.outputFPS);
    refreshSceneTitle();
    for (DeviceToggleButton* toggle : {cameraFeedButton.data(), micFeedButton.data(), speakerLightButton.data()})
        toggle->show(DeviceToggleButton::Light::off, QString());
    window_->setMinimumSize(besideSidebar, minimumHeight);
    std::weak_ptr<bool> alive = alive_;
    window_->onCloseRequest = [this, alive] {
        if (alive.lock()) owner_.windowWillClose();
    };
    window_->onFullScreenChange = [this, alive](bool fullScreen) {
        if (!alive.lock()) return;
        UserDefaults::standard().set("korvessa.window.fullScreen", fullScreen);
    };
    // A minimised window leaves the preview unseen: the output is placed again.
    window_->onMiniaturize = [this, alive] {
        if (alive.lock()) parts_.program.placeOutput();
    };
    showSourceTab(0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) window_->setGeometry(screen->availableGeometry());
    clampWindowToScreen();
    window_->show();
    window_->raise();
    window_->activateWindow();
    // Program share: a change of the window's visibility places the output again.
    if (QWindow* handle = window_->windowHandle())
        connect(handle, &QWindow::visibilityChanged, this, [this, alive] {
            if (alive.lock()) parts_.program.keepOutputVisible();
        });
    if (UserDefaults::standard().boolValue("korvessa.window.fullScreen", false)) {
        DispatchQueue::main().async([this, alive] {
            if (alive.lock() && window_ && !window_->isFullScreen()) window_->showFullScreen();
        });
    }
    // Outputs share: the transport, meters and badges follow the outputs.
    auto& chrome = parts_.outputs.chrome;
    chrome.recordButton = recordButton;
    chrome.recLive = recLive;
    chrome.pauseButton = pauseButton;
    chrome.resumeButton = resumeButton;
    chrome.stopButton = stopButton;
    chrome.streamButton = streamButton;
    chrome.streamEndButton = streamEndButton;
    chrome.recordDot = recordDot;
    chrome.recordMeter = recordMeter;
    chrome.streamMeter = streamMeter;
    chrome.recordBadge = titleStrip->record;
    chrome.streamBadge = titleStrip->stream;
    chrome.window = window_;
    chrome.transportAnimated = true;
    localize();

    // Slots share: the slot panes, their menus, and the first look at cameras and displays.
    parts_.cameras.setStrip(cameraStrip, addCameraButton);
    parts_.screens.setStrip(screenStrip, addScreenButton);
    parts_.cameras.rebuildPanes();
    parts_.screens.rebuildPanes();
    parts_.cameras.refreshMenus();
    parts_.screens.refreshMenu();
    parts_.cameras.adoptNewCameras();
    parts_.screens.adoptNewScreens();
    auto screensChanged = [this, alive] {
        if (alive.lock()) parts_.screens.screensChanged();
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
        if (!alive.lock()) return std::nullopt;
        const ScreenFeed* feed = parts_.screens.feed(slotID);
        if (!feed || !feed->appKey()) return std::nullopt;
        return GameWindows::name(*feed->appKey());
    };
    // Settings tiles draw the same symbol images as the window's buttons.
    SettingsForm::setSymbolLookup([](const QString& symbol) { return SymbolImages::icon(symbol); });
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
    if (!middle_ || !mainColumn) return;
    middle_->removeWidget(sceneSidebar);
    middle_->removeWidget(mainColumn);
    const bool right = mode == AppLayoutMode::sidebarRight;
    sceneSidebar->setEdge(right ? SceneSidebarHost::Edge::right : SceneSidebarHost::Edge::left);
    sceneSidebar->setResizable(mode.resizable());
    if (right) {
        middle_->addWidget(mainColumn, 1);
        middle_->addWidget(sceneSidebar);
    } else {
        middle_->addWidget(sceneSidebar);
        middle_->addWidget(mainColumn, 1);
    }
    sceneSidebar->setHidden(false);
    if (barFiller) barFiller->setHidden(false);
    if (previewDivider) previewDivider->setHidden(false);
    refreshSidebar(animated);
    refreshSceneTitle();
    if (onAppLayout) onAppLayout(mode);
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
    sceneSidebar->setFixedWidth(static_cast<int>(clamped));
    if (window_) window_->setMinimumSize(static_cast<int>(clamped) + besideSidebar, minimumHeight);
}

void MainWindow::refreshSidebar(bool) {
    const bool open = containersOpen();
    const double width = open ? clampedSidebarWidth(SceneSidebarHost::savedWidth(), layoutMode_) : 32;
    sceneSidebar->setCollapsed(!open);
    sceneSidebar->setResizable(layoutMode_.resizable());
    sceneSidebar->setFixedWidth(static_cast<int>(width));
    if (window_) window_->setMinimumSize(static_cast<int>(width) + besideSidebar, minimumHeight);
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
    if (titleStrip) titleStrip->setTitle("Korvessa", scene);
    const bool open = containersOpen();
    if (scenesButton) scenesButton->setToolTip(open ? l10n("scenes.close") : l10n("scenes.open"));
    if (sceneDividerView) sceneDividerView->setHidden(true);
    if (scenesPlaceholder) scenesPlaceholder->setHidden(true);
    if (barFiller) barFiller->setHidden(false);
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
        recordGroup_->setFixedWidth(std::max({252, span({recordButton}), span({recLive, pauseButton, stopButton}),
                                              span({recLive, resumeButton, stopButton})}));
    if (streamGroup_)
        streamGroup_->setFixedWidth(std::max({252, span({savedButton, streamButton}), span({savedButton, streamEndButton})}));
}

void MainWindow::localize() {
    for (const auto& [view, key] : tips_)
        if (view) view->setToolTip(l10n(key));
    const std::pair<TransportButton*, const char*> captions[] = {
        {recordButton, "toolbar.record"}, {pauseButton, "toolbar.pause"},   {resumeButton, "toolbar.resume"},
        {stopButton, "toolbar.stop"},     {streamButton, "toolbar.stream"}, {streamEndButton, "toolbar.end"},
        {savedButton, "saved.title"},
    };
    for (const auto& [button, key] : captions)
        if (button) button->setCaption(l10n(key));
    if (recLive) recLive->setCaption("REC");
    fitTransportGroups();
    parts_.program.showIdleInfo();
    const std::pair<QWidget*, const char*> tips[] = {
        {recordButton, "toolbar.record.tip"},   {recLive, "toolbar.record.tip"}, {pauseButton, "toolbar.pause.tip"},
        {resumeButton, "toolbar.resume.tip"},   {stopButton, "toolbar.stop.tip"}, {streamButton, "toolbar.stream.tip"},
        {streamEndButton, "toolbar.end.tip"},   {settingsGear, "toolbar.settings"}, {savedButton, "saved.tip"},
        {commentsChrome, "comments.tip"},       {soundsChrome, "soundboard.tip"},  {jinglesChrome, "jingles.tip"},
        {previewHideButton, "toolbar.preview.hide.tip"}, {previewLargeButton, "toolbar.preview.large.tip"},
        {verticalLargeButton, "toolbar.preview.vertical.tip"}, {mixerButton, "settings.mixer"},
        {callButton, "call.tip"}, {pointerChrome, "settings.pointer"}, {lensChrome, "settings.lens"},
    };
    for (const auto& [view, key] : tips)
        if (view) view->setToolTip(l10n(key));
    if (notesHeading) notesHeading->setText(l10n("notes.title"));
    if (scenesButton) scenesButton->setText(l10n("scenes.open"));
    if (sourceTabRow) sourceTabRow->localize();
    if (sceneSidebar) sceneSidebar->retitle();
    if (webShapeControl) {
        SourceShapeControl::refreshTitles(*webShapeControl);
        webShapeControl->setToolTip(l10n("shape.tip.web"));
    }
    if (pptShapeControl) {
        SourceShapeControl::refreshTitles(*pptShapeControl);
        pptShapeControl->setToolTip(l10n("shape.tip.slide"));
    }
    if (webGoButton) {
        webGoButton->setText(l10n("web.go"));
        webGoButton->setToolTip(l10n("web.go.tip"));
    }
    if (elementPickButton) {
        elementPickButton->setText(l10n("web.element.show"));
        elementPickButton->setToolTip(l10n("web.element.tip"));
    }
    if (addCameraButton) {
        addCameraButton->setText(l10n("source.add.camera"));
        addCameraButton->setToolTip(l10n("source.add.camera.tip"));
    }
    if (addScreenButton) {
        addScreenButton->setText(l10n("source.add.screen"));
        addScreenButton->setToolTip(l10n("source.add.screen.tip"));
    }
    if (webSceneCaption) webSceneCaption->setText(l10n("web.scene"));
    if (titleStrip) titleStrip->guest->setToolTip(l10n("guest.join.tip"));
    if (programAudioMeters) programAudioMeters->localize();
    refreshSceneTitle();
    // Program share: the preview buttons follow the preview's parts_.state.
    parts_.program.refreshProgramPreviewChrome();
}

// ---- Construction and the view interface --------------------------------------------------------

MainWindow::MainWindow(Parts parts, MainWindowOwner& owner) : parts_(parts), owner_(owner) {
    // The views other shares fill exist before the window is built.
    officeViewHost = new ThemedView();
    mediaDeckHost = new ThemedView();
    mediaStageHost = new ThemedView();
    webDeckHost = new ThemedView();
    pptStatus = new QLabel;
    notesView = new QPlainTextEdit;
    slideField = new QLineEdit;
    slideTotal = new QLabel;
    tabStrip = new QWidget;
    sceneSidebar = new SceneSidebarHost;
    recordDot = new RecordStateDot;
    recordMeter = new QLabel;
    streamMeter = new QLabel;
    heartButton = new QPushButton;
    webGoButton = new QPushButton;
    statusLabel = new QLabel;
    statusLabel->setWordWrap(true);
    titleStrip = new MainTitleStrip;
    statusBar = new MainStatusBar;
    notesFontSize = UserDefaults::standard().doubleValue("korvessa.notes.font", 0);
}

MainWindow::~MainWindow() {
    *alive_ = false;
    delete window_;
    // Views never adopted by a window (a studio that quit before its window was built).
    for (QWidget* view : std::initializer_list<QWidget*> {officeViewHost, mediaDeckHost, mediaStageHost, webDeckHost,
                                                          pptStatus, notesView, slideField, slideTotal, tabStrip,
                                                          sceneSidebar, recordDot, recordMeter, streamMeter,
                                                          heartButton, webGoButton, statusLabel, titleStrip, statusBar})
        if (view && !view->parent()) delete view;
}

void MainWindow::tip(QWidget* view, const char* key) {
    if (!view) return;
    view->setToolTip(l10n(key));
    tips_.emplace_back(view, key);
}

QWidget* MainWindow::windowWidget() const { return window_; }

void MainWindow::showStatus(const QString& text) {
    if (statusLabel) statusLabel->setText(text);
    if (statusBar) statusBar->show(text);
}

void MainWindow::notAvailable(const char* featureKey) {
    showStatus(QString::fromStdString(L10n::t("status.notAvailable", L10n::t(featureKey))));
}

void MainWindow::setFormat(int width, int height, int fps) {
    if (statusBar) statusBar->setFormat(width, height, fps);
}

bool MainWindow::paneShown(StageFill::Kind kind) const {
    QWidget* pane = nullptr;
    switch (kind) {
    case StageFill::Kind::camera: pane = camPane; break;
    case StageFill::Kind::slide: pane = pptPane; break;
    case StageFill::Kind::media: pane = mediaPane; break;
    case StageFill::Kind::web:
    case StageFill::Kind::elem: pane = webPane; break;
    case StageFill::Kind::screen: pane = screenPane; break;
    case StageFill::Kind::conference: pane = conferencePane; break;
    case StageFill::Kind::guest: pane = guestPane; break;
    }
    return pane && !pane->isHidden();
}

QWidget* MainWindow::host(Host which) const {
    switch (which) {
    case Host::sceneSidebar: return sceneSidebar;
    case Host::officeView: return officeViewHost;
    case Host::mediaDeck: return mediaDeckHost;
    case Host::mediaStage: return mediaStageHost;
    case Host::webDeck: return webDeckHost;
    case Host::webPane: return webPane;
    case Host::documentPane: return pptPane;
    case Host::mediaPane: return mediaPane;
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

void MainWindow::applyAppearance() {
    if (window_) korvessa::applyAppearance(window_, AppAppearance::current());
}

void MainWindow::hide() {
    if (window_) window_->hide();
}

} // namespace korvessa
