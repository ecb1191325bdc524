#include "Korvessa/PortraitSettings/PortraitSettingsView.hpp"
#include "Korvessa/StudioKit/StartFolders.hpp"

#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/PortraitSettings/PortraitMicMonitor.hpp"
#include "Korvessa/PortraitSettings/PortraitTestCamera.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Looks/CameraLooks.hpp"
#include "KorvessaCore/Portrait/LivePortraitBridge.hpp"
#include "KorvessaCore/Portrait/LivePortraitPrefs.hpp"
#include "KorvessaCore/Portrait/LivePortraitWeights.hpp"
#include "KorvessaCore/Portrait/PortraitCatalog.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace korvessa {
namespace {

constexpr const char* monitorKey = "korvessa.lp.monitorVoice";
using Kind = LivePortraitWeights::Status::Kind;

QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }
template <typename... Args>
QString text(const char* key, const Args&... args) {
    return QString::fromStdString(L10n::t(key, args...));
}

double now() { return HostClock::nowSeconds(); }

bool fileExists(const std::optional<std::string>& path) {
    std::error_code ec;
    return path && std::filesystem::is_regular_file(*path, ec);
}

std::vector<PortraitCatalog::Preset> catalog() {
    auto all = PortraitCatalog::presets();
    for (auto& p : PortraitCatalog::userPortraits()) all.push_back(p);
    return all;
}

QPushButton* makeButton(const QString& title) {
    auto* button = new QPushButton(title);
    QFont font = button->font();
    font.setPointSize(12);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    return button;
}

QLabel* secondary(int points, bool medium) {
    auto* label = new QLabel;
    QFont font = label->font();
    font.setPointSize(points);
    if (medium) font.setWeight(QFont::Medium);
    label->setFont(font);
    QPalette palette = label->palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.6);  // the secondary label colour
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QWidget* stack(Qt::Orientation orientation, const std::vector<QWidget*>& views, int spacing) {
    auto* box = new QWidget;
    QBoxLayout* layout = orientation == Qt::Vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(box))
                                                      : static_cast<QBoxLayout*>(new QHBoxLayout(box));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* v : views) layout->addWidget(v, 0, orientation == Qt::Vertical ? Qt::AlignLeft : Qt::AlignTop);
    return box;
}

QWidget* labeledRow(const char* key, QWidget* control, bool spacer) {
    auto* label = new QLabel(text(key));
    QFont font = label->font();
    font.setPointSize(13);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    std::vector<QWidget*> views = {label};
    if (spacer) views.push_back(SettingsForm::spacer());
    views.push_back(control);
    return SettingsForm::wrap(views);
}

QWidget* buttonRow(const std::vector<QWidget*>& buttons) {
    std::vector<QWidget*> views = {SettingsForm::spacer()};
    views.insert(views.end(), buttons.begin(), buttons.end());
    return SettingsForm::wrap(views);
}

void showPicture(QLabel* label, const QImage& image) {
    if (!label) return;
    if (image.isNull()) {
        label->clear();
        return;
    }
    label->setPixmap(QPixmap::fromImage(image.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

} // namespace

// ---- Test block ---------------------------------------------------------------------------------

PortraitTestBlock::PortraitTestBlock(QWidget* parent) : QWidget(parent) {}

bool PortraitTestBlock::currentlyVisible() const { return window() && window()->isVisible() && isVisible(); }

void PortraitTestBlock::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (watchedWindow_ != window()) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        if (watchedWindow_) watchedWindow_->installEventFilter(this);
    }
    onVisibility(currentlyVisible());
}

void PortraitTestBlock::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    onVisibility(false);
}

bool PortraitTestBlock::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ && event->type() == QEvent::Close) onVisibility(false);
    return QWidget::eventFilter(watched, event);
}

// ---- The view -----------------------------------------------------------------------------------

struct PortraitSettingsView::ProbeMotion final : PortraitTestCamera::MotionListener {
    explicit ProbeMotion(PortraitDelayProbe& probe) : probe(probe) {}
    // The capture's thread: only the probe, which locks itself.
    void moved(double time, double energy) override { probe.addVideo(time, energy); }
    PortraitDelayProbe& probe;
};

PortraitSettingsView::PortraitSettingsView(Services services) : services_(std::move(services)) {
    if (!services_.cameras) services_.cameras = CameraBackend::v4l2();
    if (!services_.bridge) services_.bridge = LivePortraitBridge::shared();
    if (!services_.weights) services_.weights = &LivePortraitWeights::shared();
    testCamera_ = std::make_unique<PortraitTestCamera>(services_.cameras, services_.bridge);
    motion_ = std::make_unique<ProbeMotion>(probe_);
    testCamera_->setMotionListener(motion_.get());
    monitor_ = std::make_unique<PortraitMicMonitor>([host = services_.host, alive = lifetime_.token()] {
        if (!alive || !host) return LivePortraitPrefs::audioDelayMs();
        return host->baseMicDelayMs() + LivePortraitPrefs::audioDelayMs();
    });
    monitor_->useOutput = services_.monitorOutput;
    build();
    syncSelectionFromLooks();
    rebuildThumbs();
    refreshPreview();
    refreshWeights();
    services_.weights->refresh(false);

    const LifetimeGuard::Token alive = lifetime_.token();
    auto on = [this, alive](const char* name, std::function<void()> run) {
        observers_.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, &DispatchQueue::main(), [alive, run](const Notification&) {
                if (alive) run();
            }));
    };
    on(PortraitCatalog::didChangeNotification, [this] {
        syncSelectionFromLooks();
        rebuildThumbs();
        refreshPreview();
        refreshWeights();
    });
    on(LivePortraitWeights::didChangeNotification, [this] { refreshWeights(); });
    on(CameraLooks::didChangeNotification, [this] {
        syncSelectionFromLooks();
        refreshTestButtons();
    });
    on(LivePortraitPrefs::didChangeNotification, [this] { refreshSync(); });
    // Cameras coming and going.
    cameraWatch_ = services_.cameras->watchDevices([this, alive] {
        DispatchQueue::main().async([this, alive] {
            if (alive) reloadCameras();
        });
    });
}

PortraitSettingsView::~PortraitSettingsView() {
    lifetime_.end();
    testCamera_->setMotionListener(nullptr);
    observers_.clear();
    cameraWatch_.reset();
    if (testTimer_) testTimer_->stop();
    if (measureTimer_) measureTimer_->stop();
    if (measuring_ && services_.host) services_.host->setMicTap(std::nullopt);
    if (services_.host) services_.host->setMonitorTap(std::nullopt);
    monitor_->stop();
    if (testing_) {
        testCamera_->stop();
        services_.bridge->endTest();
    }
    testCamera_.reset();
    // The sections belong to the window; a section still without one goes with the view.
    for (const auto& section : sections_)
        if (section && !section->parent()) delete section.data();
}

void PortraitSettingsView::build() {
    preview = new QLabel;
    preview->setFixedSize(220, 220);
    preview->setAlignment(Qt::AlignCenter);
    preview->setStyleSheet("background: rgba(0,0,0,89); border-radius: 10px;");
    previewTitle = secondary(12, true);

    thumbs = new QWidget;
    youImage = new QLabel;
    portraitImage = new QLabel;
    for (QLabel* image : {youImage.data(), portraitImage.data()}) {
        image->setFixedSize(280, 180);
        image->setAlignment(Qt::AlignCenter);
        image->setStyleSheet("background: rgba(0,0,0,89); border-radius: 10px;");
    }
    testStatus = secondary(12, false);
    syncStatus = secondary(12, false);
    for (QLabel* label : {testStatus.data(), syncStatus.data()}) {
        label->setWordWrap(true);
        label->setMaximumWidth(580);
    }
    cameraPopup = new QComboBox;
    QObject::connect(cameraPopup, QOverload<int>::of(&QComboBox::activated), this, [this](int) {
        setStatus(testStatus, {});
        refreshTestButtons();
    });
    testButton = makeButton({});
    activateButton = makeButton({});
    measureButton = makeButton({});
    resetSyncButton = makeButton({});
    downloadButton = makeButton(text("settings.portrait.weights.download"));
    addButton = makeButton(text("look.portrait.pick"));
    removeButton = makeButton(text("settings.portrait.remove"));
    QObject::connect(testButton, &QPushButton::clicked, this, [this] { toggleTest(); });
    QObject::connect(activateButton, &QPushButton::clicked, this, [this] { activatePortrait(); });
    QObject::connect(measureButton, &QPushButton::clicked, this, [this] { toggleMeasure(); });
    QObject::connect(resetSyncButton, &QPushButton::clicked, this, [this] { resetSync(); });
    QObject::connect(downloadButton, &QPushButton::clicked, this, [this] { downloadWeights(); });
    QObject::connect(addButton, &QPushButton::clicked, this, [this] { addPortrait(); });
    QObject::connect(removeButton, &QPushButton::clicked, this, [this] { removeSelected(); });

    monitorCheck = new QCheckBox(text("settings.portrait.test.hear.title"));
    const auto stored = UserDefaults::standard().object(monitorKey);
    monitorCheck->setChecked(!stored || !stored->is_boolean() || stored->get<bool>());
    QObject::connect(monitorCheck, &QCheckBox::toggled, this, [this](bool on) {
        UserDefaults::standard().set(monitorKey, on);
        updateMonitor();
    });

    syncSlider = new QSlider(Qt::Horizontal);
    syncSlider->setRange(0, 3000);
    syncSlider->setValue(0);
    syncSlider->setTickPosition(QSlider::TicksBelow);
    syncSlider->setTickInterval(500);
    syncSlider->setMinimumWidth(240);
    QObject::connect(syncSlider, &QSlider::valueChanged, this, [this](int value) { setSyncFromSlider(value); });
    syncLabel = secondary(12, true);
    syncLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    syncLabel->setFixedWidth(72);
    QFont digits = syncLabel->font();
    digits.setFamily("monospace");
    syncLabel->setFont(digits);

    weightsLabel = new QLabel;
    QFont weightsFont = weightsLabel->font();
    weightsFont.setPointSize(13);
    weightsFont.setWeight(QFont::Medium);
    weightsLabel->setFont(weightsFont);
    // Longer in some languages than the row: a second line, not a cut-off sentence.
    weightsLabel->setWordWrap(true);
    weightsBar = new QProgressBar;
    weightsBar->setRange(0, 1000);
    weightsBar->setTextVisible(false);
    weightsBar->setFixedSize(360, 8);

    framesLink_ = testCamera_->onFrames.connect([this](QImage camera, std::optional<QImage> portrait) {
        if (!testing_) return;
        showPicture(youImage, camera);
        if (portrait) showPicture(portraitImage, *portrait);
    });
    refreshSync();
    reloadCameras();
    refreshTestButtons();
}

std::vector<QWidget*> PortraitSettingsView::sections() {
    if (!sections_.empty()) {
        std::vector<QWidget*> out;
        for (const auto& section : sections_) out.push_back(section);
        return out;
    }
    auto note = [](const char* key) { return SettingsForm::note(text(key)); };

    QWidget* previewBlock = stack(Qt::Vertical, {preview, previewTitle}, 8);
    auto* strip = new QScrollArea;
    strip->setFrameShape(QFrame::NoFrame);
    strip->setFixedHeight(96);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidget(thumbs);
    strip->setWidgetResizable(false);
    strip->setStyleSheet("QScrollArea { background: transparent; }");

    testBlock = new PortraitTestBlock;
    auto* testLayout = new QVBoxLayout(testBlock);
    testLayout->setContentsMargins(0, 0, 0, 0);
    testLayout->setSpacing(8);
    auto column = [](QLabel* image, const char* key) {
        QLabel* caption = secondary(12, true);
        caption->setText(text(key));
        return stack(Qt::Vertical, {image, caption}, 6);
    };
    testLayout->addWidget(stack(Qt::Horizontal, {column(youImage, "settings.portrait.test.you"),
                                                 column(portraitImage, "settings.portrait.test.result")},
                                16));
    testLayout->addWidget(testStatus);
    visibilityLink_ = testBlock->onVisibility.connect([this](bool visible) {
        if (visible) reloadCameras();
        else if (testing_) stopTest();
    });

    QWidget* delay = stack(Qt::Horizontal, {syncSlider, syncLabel}, 10);
    delay->setMinimumWidth(220);
    QWidget* weightsBlock = stack(Qt::Vertical, {weightsBar}, 6);
    // The state takes the row's width, so a longer one wraps onto a second line.
    static_cast<QBoxLayout*>(weightsBlock->layout())->insertWidget(0, weightsLabel);

    const std::vector<QWidget*> made = {
        SettingsForm::section(text("settings.group.portrait.preview"), note("settings.portrait.preview.note"),
                              {SettingsForm::wrap({previewBlock})}),
        SettingsForm::section(text("settings.group.portrait.library"), note("settings.portrait.library.note"),
                              {SettingsForm::wrap({strip}), buttonRow({addButton, removeButton})}),
        SettingsForm::section(text("settings.group.portrait.test"), note("settings.portrait.test.note"),
                              {labeledRow("settings.portrait.test.camera", cameraPopup, true), SettingsForm::wrap({testBlock}),
                               labeledRow("settings.portrait.test.hear", monitorCheck, true),
                               buttonRow({testButton, activateButton})}),
        SettingsForm::section(text("settings.group.portrait.sync"), note("settings.portrait.sync.note"),
                              {labeledRow("settings.portrait.sync.delay", delay, false), SettingsForm::wrap({syncStatus}),
                               buttonRow({measureButton, resetSyncButton})}),
        SettingsForm::section(text("settings.group.portrait.weights"), note("settings.portrait.weights.note"),
                              {SettingsForm::wrap({weightsBlock}), buttonRow({downloadButton})}),
    };
    for (QWidget* section : made) sections_.emplace_back(section);
    return made;
}

void PortraitSettingsView::setStatus(QLabel* label, const QString& value) {
    if (label) label->setText(value);
}

bool PortraitSettingsView::modelsReady() const { return services_.weights->status().kind == Kind::ready; }

// ---- Portraits ----------------------------------------------------------------------------------

void PortraitSettingsView::syncSelectionFromLooks() {
    // Until the user picks one here, the page shows the portrait the chosen camera wears, else
    // the one picked here last (also in an earlier launch, also with no camera to wear it).
    if (!pickedHere_) {
        if (auto worn = wornPortrait(); fileExists(worn)) selectedPath_ = worn;
        else if (auto picked = UserDefaults::standard().string(pickedKey); !fileExists(selectedPath_) && fileExists(picked))
            selectedPath_ = picked;
    }
    if (fileExists(selectedPath_)) return;
    const auto all = catalog();
    selectedPath_ = all.empty() ? std::nullopt : std::optional<std::string>(all.front().path);
}

std::optional<std::string> PortraitSettingsView::wornPortrait() const {
    const auto device = chosenDeviceID();
    if (!device || !services_.host) return std::nullopt;
    for (const auto& slot : services_.host->slotsForDevice(*device)) {
        const CameraLook look = CameraLooks::shared().look(slot);
        if (look.portraitEnabled && !look.portraitPath.empty()) return look.portraitPath;
    }
    return std::nullopt;
}

void PortraitSettingsView::rebuildThumbs() {
    if (!thumbs) return;
    for (QObject* child : thumbs->children())
        if (auto* w = qobject_cast<QWidget*>(child)) w->deleteLater();
    const auto all = catalog();
    int x = 0;
    for (const auto& entry : all) {
        auto* button = new QToolButton(thumbs);
        const auto image = PortraitCatalog::thumbnail(entry.path, 72);
        QImage picture = image ? *image : QImage(72, 72, QImage::Format_ARGB32_Premultiplied);
        if (!image) picture.fill(Qt::transparent);
        button->setIcon(QIcon(QPixmap::fromImage(picture)));
        button->setIconSize(QSize(68, 68));
        button->setFixedSize(72, 72);
        button->setGeometry(x, 0, 72, 72);
        button->setToolTip(QString::fromStdString(entry.name));
        button->setObjectName(QString::fromStdString(entry.path));
        const bool chosen = selectedPath_ && *selectedPath_ == entry.path;
        button->setStyleSheet(chosen ? "QToolButton { border: 2px solid palette(highlight); border-radius: 8px; }"
                                     : "QToolButton { border: 1px solid rgba(255,255,255,38); border-radius: 8px; }");
        button->setProperty("chosen", chosen);
        const std::string path = entry.path;
        QObject::connect(button, &QToolButton::clicked, this, [this, path] { pickThumb(path); });
        button->show();
        x += 80;
    }
    thumbs->setFixedSize(80 * static_cast<int>(all.size()), 80);
}

void PortraitSettingsView::refreshPreview() {
    if (!preview || !previewTitle) return;
    if (fileExists(selectedPath_)) {
        QImage image(QString::fromStdString(*selectedPath_));
        showPicture(preview, image);
        QString title = QString::fromStdString(std::filesystem::path(*selectedPath_).filename().string());
        for (const auto& entry : catalog())
            if (entry.path == *selectedPath_) {
                title = QString::fromStdString(entry.name);
                break;
            }
        previewTitle->setText(title);
    } else {
        preview->clear();
        previewTitle->setText(text("settings.portrait.preview.empty"));
    }
}

void PortraitSettingsView::pickThumb(const std::string& path) {
    if (path.empty()) return;
    selectedPath_ = path;
    pickedHere_ = true;
    UserDefaults::standard().set(pickedKey, path);
    rebuildThumbs();
    refreshPreview();
    if (testing_) {
        if (portraitImage) portraitImage->clear();
        services_.bridge->beginTest(path);
        testStarted_ = now();
    }
    refreshTestButtons();
}

void PortraitSettingsView::addPortrait(const std::optional<std::string>& chosenFile) {
    std::string file;
    if (chosenFile) {
        file = *chosenFile;
    } else {
        const QString picked = QFileDialog::getOpenFileName(nullptr, text("look.portrait.pick"), StartFolders::of(StartFolders::Kind::pictures),
                                                            "Images (*.jpg *.jpeg *.png *.webp *.heic)");
        file = picked.toStdString();
    }
    if (file.empty()) return;
    const auto stored = PortraitCatalog::importUserPortrait(file);
    if (!stored) return;
    selectedPath_ = stored->string();
    UserDefaults::standard().set(pickedKey, *selectedPath_);
    pickedHere_ = true;
    syncSelectionFromLooks();
    rebuildThumbs();
    refreshPreview();
    refreshWeights();
}

void PortraitSettingsView::removeSelected() {
    if (!selectedPath_) return;
    for (const auto& entry : PortraitCatalog::userPortraits()) {
        if (entry.path != *selectedPath_) continue;
        PortraitCatalog::removeUserPortrait(entry.id);
        const auto all = catalog();
        selectedPath_ = all.empty() ? std::nullopt : std::optional<std::string>(all.front().path);
        syncSelectionFromLooks();
        rebuildThumbs();
        refreshPreview();
        refreshWeights();
        return;
    }
}

// ---- Cameras and the test -----------------------------------------------------------------------

std::optional<std::string> PortraitSettingsView::chosenDeviceID() const {
    if (!cameraPopup || cameraPopup->currentIndex() < 0) return std::nullopt;
    const QVariant data = cameraPopup->currentData();
    if (data.typeId() != QMetaType::QString) return std::nullopt;
    return data.toString().toStdString();
}

void PortraitSettingsView::reloadCameras() {
    if (!cameraPopup) return;
    std::optional<std::string> wanted = chosenDeviceID();
    if (!wanted && services_.host) wanted = services_.host->defaultDeviceID();
    cameraPopup->clear();
    const auto devices = CameraController::usableDevices(services_.cameras->devices());
    if (devices.empty()) {
        cameraPopup->addItem(text("settings.portrait.test.nocamera"));
        cameraPopup->setEnabled(false);
    } else {
        for (const auto& d : devices) cameraPopup->addItem(QString::fromStdString(d.name), QString::fromStdString(d.uniqueID));
        cameraPopup->setEnabled(!testing_);
        if (wanted) {
            const int index = cameraPopup->findData(QString::fromStdString(*wanted));
            if (index >= 0) cameraPopup->setCurrentIndex(index);
        }
    }
    const auto before = selectedPath_;
    syncSelectionFromLooks();
    if (selectedPath_ != before) {
        rebuildThumbs();
        refreshPreview();
    }
    refreshTestButtons();
}

bool PortraitSettingsView::activeOnTarget() const {
    const auto device = chosenDeviceID();
    if (!device || !services_.host || !selectedPath_) return false;
    const auto slotIDs = services_.host->slotsForDevice(*device);
    if (slotIDs.empty()) return false;
    for (const auto& slot : slotIDs) {
        const CameraLook look = CameraLooks::shared().look(slot);
        if (!look.portraitEnabled || look.portraitPath.empty() || look.portraitPath != *selectedPath_) return false;
    }
    return true;
}

void PortraitSettingsView::refreshTestButtons() {
    if (!testButton || !activateButton || !testStatus || !cameraPopup) return;
    const bool ready = modelsReady();
    const auto device = chosenDeviceID();
    testButton->setText(text(testing_ ? "settings.portrait.test.stop" : "settings.portrait.test.start"));
    testButton->setEnabled(testing_ || (device && ready && fileExists(selectedPath_)));
    const auto framesOK = services_.bridge->status().framesOK;
    const bool active = activeOnTarget();
    activateButton->setText(text(active ? "settings.portrait.test.turnoff" : "settings.portrait.test.activate"));
    activateButton->setEnabled(active || (testing_ && framesOK > 0));
    if (!testing_) {
        if (!ready) setStatus(testStatus, text("settings.portrait.test.needModels"));
        else if (!device) setStatus(testStatus, text("settings.portrait.test.nocamera"));
        else if (active) {
            // The message of the switch that just turned it on stays readable.
            if (testStatus->text() != text("settings.portrait.test.activated"))
                setStatus(testStatus, text("settings.portrait.test.isActive"));
        } else if (testStatus->text().isEmpty() || testStatus->text() == text("settings.portrait.test.needModels")) {
            setStatus(testStatus, text("settings.portrait.test.idle"));
        }
    }
    cameraPopup->setEnabled(device.has_value() && !testing_);
    refreshSync();
}

void PortraitSettingsView::toggleTest() {
    if (testing_) stopTest();
    else startTest();
}

void PortraitSettingsView::startTest() {
    const auto device = chosenDeviceID();
    if (testing_ || !device || !selectedPath_ || !modelsReady()) return;
    const CameraAccess access = services_.cameras->access();
    if (access == CameraAccess::denied || access == CameraAccess::restricted) {
        setStatus(testStatus, text("settings.portrait.test.denied"));
        return;
    }
    if (access == CameraAccess::notDetermined) {
        const LifetimeGuard::Token alive = lifetime_.token();
        services_.cameras->requestAccess([this, alive](bool granted) {
            DispatchQueue::main().async([this, alive, granted] {
                if (!alive) return;
                if (granted) startTest();
                else setStatus(testStatus, text("settings.portrait.test.denied"));
            });
        });
        return;
    }
    testing_ = true;
    updateMonitor();
    testStarted_ = now();
    if (youImage) youImage->clear();
    if (portraitImage) portraitImage->clear();
    setStatus(testStatus, text("settings.portrait.test.starting"));
    services_.bridge->beginTest(*selectedPath_);
    const LifetimeGuard::Token alive = lifetime_.token();
    testCamera_->start(*device, [this, alive](bool ok) {
        if (!alive || ok) return;
        stopTest();
        setStatus(testStatus, text("settings.portrait.test.camfail"));
    });
    if (testTimer_) testTimer_->deleteLater();
    testTimer_ = new QTimer(this);
    QObject::connect(testTimer_, &QTimer::timeout, this, [this] { tickTest(); });
    testTimer_->start(500);
    refreshTestButtons();
}

void PortraitSettingsView::tickTest() {
    if (!testing_) return;
    const auto s = services_.bridge->status();
    if (s.failure && !s.sourceReady) {
        const std::string why = s.failure->code == "portrait.setSourceFailed" || s.failure->code == "portrait.frameFailed"
                                    ? L10n::errorText(s.failure->code) + " (" + s.failure->detail + ")"
                                    : L10n::errorText(s.failure->code);
        setStatus(testStatus, text("settings.portrait.test.error", why));
    } else if (s.framesOK >= 1) {
        setStatus(testStatus, text("settings.portrait.test.live"));
    } else if (s.sourceReady && s.framesFail > 0) {
        setStatus(testStatus, text("settings.portrait.test.noface"));
    } else if (now() - testStarted_ > 45) {
        setStatus(testStatus, text("settings.portrait.test.slow"));
    } else {
        setStatus(testStatus, text("settings.portrait.test.starting"));
    }
    refreshTestButtons();
}

void PortraitSettingsView::stopTest() {
    if (!testing_) return;
    cancelMeasure(std::nullopt);
    testing_ = false;
    updateMonitor();
    if (testTimer_) {
        testTimer_->stop();
        testTimer_->deleteLater();
    }
    testCamera_->stop();
    services_.bridge->endTest();
    if (youImage) youImage->clear();
    if (portraitImage) portraitImage->clear();
    setStatus(testStatus, text("settings.portrait.test.idle"));
    refreshTestButtons();
}

void PortraitSettingsView::activatePortrait() {
    const auto device = chosenDeviceID();
    if (!device || !services_.host) return;
    const auto slotIDs = services_.host->slotsForDevice(*device);
    if (slotIDs.empty()) return;
    const bool wasActive = activeOnTarget();
    if (testing_) stopTest();
    for (const auto& slot : slotIDs) {
        CameraLook look = CameraLooks::shared().look(slot);
        if (wasActive) {
            look.portraitEnabled = false;
            look.portraitPath.clear();
        } else {
            look.portraitEnabled = true;
            look.portraitPath = selectedPath_.value_or("");
            const auto stored = UserDefaults::standard().string(LivePortraitPrefs::profileKey);
            look.portraitProfile = stored && LivePortraitPrefs::isProfile(*stored) ? *stored : "turbo";
        }
        CameraLooks::shared().set(look, slot);
    }
    setStatus(testStatus, text(wasActive ? "settings.portrait.test.turnedOff" : "settings.portrait.test.activated"));
    refreshTestButtons();
}

void PortraitSettingsView::updateMonitor() {
    if (testing_ && !measuring_ && monitorCheck && monitorCheck->isChecked()) {
        monitor_->setEnabled(true);
        if (services_.host) {
            PortraitMicMonitor* monitor = monitor_.get();
            // Stamped by the block's own time: the delay line is kept against the clock.
            services_.host->setMonitorTap(VoiceTap([monitor](std::span<const float> samples, double rate, std::int64_t hostNanos) {
                const auto length = static_cast<std::int64_t>(static_cast<double>(samples.size()) * 1e9 / rate);
                monitor->push(samples, rate, hostNanos + length);
            }));
        }
    } else {
        if (services_.host) services_.host->setMonitorTap(std::nullopt);
        monitor_->stop();
    }
}

// ---- Delay --------------------------------------------------------------------------------------

QString PortraitSettingsView::delayTitle(double ms) {
    if (ms <= 0) return "0 ms";
    return QString("+%1 ms").arg(static_cast<long long>(std::llround(ms)));
}

void PortraitSettingsView::refreshSync() {
    if (!syncSlider || !syncLabel || !measureButton || !resetSyncButton || !syncStatus) return;
    const double d = LivePortraitPrefs::audioDelayMs();
    if (std::abs(syncSlider->value() - d) > 0.5) {
        const QSignalBlocker quiet(syncSlider);
        syncSlider->setValue(static_cast<int>(std::lround(d)));
    }
    syncLabel->setText(delayTitle(d));
    measureButton->setText(text(measuring_ ? "settings.portrait.sync.cancel" : "settings.portrait.sync.measure"));
    measureButton->setEnabled(measuring_ || (testing_ && services_.bridge->status().framesOK > 0));
    resetSyncButton->setText(text("settings.portrait.sync.reset"));
    resetSyncButton->setEnabled(d > 0 && !measuring_);
    syncSlider->setEnabled(!measuring_);
    if (!measuring_ && syncStatus->text().isEmpty()) setStatus(syncStatus, text("settings.portrait.sync.hint"));
}

void PortraitSettingsView::setSyncFromSlider(int value) {
    const int v = static_cast<int>(std::lround(value / 10.0)) * 10;
    if (syncSlider && syncSlider->value() != v) {
        const QSignalBlocker quiet(syncSlider);
        syncSlider->setValue(v);
    }
    setStatus(syncStatus, {});
    LivePortraitPrefs::setAudioDelayMs(v);
    refreshSync();
}

void PortraitSettingsView::resetSync() {
    setStatus(syncStatus, {});
    LivePortraitPrefs::setAudioDelayMs(0);
    refreshSync();
}

void PortraitSettingsView::toggleMeasure() {
    if (measuring_) cancelMeasure(text("settings.portrait.sync.hint"));
    else startMeasure();
}

void PortraitSettingsView::startMeasure() {
    if (!testing_ || measuring_ || services_.bridge->status().framesOK < 1) return;
    measuring_ = true;
    updateMonitor();
    measureStarted_ = now();
    probe_.begin(measureStarted_);
    if (services_.host) {
        const LifetimeGuard::Token alive = lifetime_.token();
        PortraitDelayProbe* probe = &probe_;
        services_.host->setMicTap(LevelTap([alive, probe](float rms, double time) {
            if (alive) probe->addAudio(time, rms);
        }));
    }
    if (measureTimer_) measureTimer_->deleteLater();
    measureTimer_ = new QTimer(this);
    QObject::connect(measureTimer_, &QTimer::timeout, this, [this] { tickMeasure(); });
    measureTimer_->start(200);
    tickMeasure();
    refreshSync();
}

void PortraitSettingsView::tickMeasure() {
    if (!measuring_) return;
    const double e = now() - measureStarted_;
    if (e < 10) {
        setStatus(syncStatus, text("settings.portrait.sync.speak", static_cast<long long>(std::ceil(10 - e))));
    } else if (e < 13.5) {
        if (services_.host) services_.host->setMicTap(std::nullopt);
        setStatus(syncStatus, text("settings.portrait.sync.wait"));
    } else {
        measuring_ = false;
        updateMonitor();
        if (measureTimer_) {
            measureTimer_->stop();
            measureTimer_->deleteLater();
        }
        if (services_.host) services_.host->setMicTap(std::nullopt);
        finishMeasure(probe_.finish());
    }
}

void PortraitSettingsView::finishMeasure(const PortraitDelayProbe::Outcome& outcome) {
    if (const auto* m = std::get_if<PortraitDelayProbe::Measured>(&outcome)) {
        LivePortraitPrefs::setAudioDelayMs(m->delayMs);
        const long long ms = m->delayMs;
        setStatus(syncStatus, text(m->score >= 0.4 ? "settings.portrait.sync.done" : "settings.portrait.sync.doneLow", ms, ms));
    } else {
        switch (std::get<PortraitDelayProbe::Failure>(outcome)) {
        case PortraitDelayProbe::Failure::noVoice: setStatus(syncStatus, text("settings.portrait.sync.noVoice")); break;
        case PortraitDelayProbe::Failure::noMotion: setStatus(syncStatus, text("settings.portrait.sync.noMotion")); break;
        case PortraitDelayProbe::Failure::unclear: setStatus(syncStatus, text("settings.portrait.sync.unclear")); break;
        }
    }
    refreshSync();
}

void PortraitSettingsView::cancelMeasure(const std::optional<QString>& message) {
    if (!measuring_) return;
    measuring_ = false;
    updateMonitor();
    if (measureTimer_) {
        measureTimer_->stop();
        measureTimer_->deleteLater();
    }
    if (services_.host) services_.host->setMicTap(std::nullopt);
    probe_.cancel();
    setStatus(syncStatus, message.value_or(QString()));
    refreshSync();
}

// ---- Weights ------------------------------------------------------------------------------------

void PortraitSettingsView::refreshWeights() {
    if (!weightsLabel || !weightsBar || !downloadButton) return;
    const auto s = services_.weights->status();
    const long long percent = std::llround(s.progress * 100);
    switch (s.kind) {
    case Kind::checking:
        weightsLabel->setText(text("settings.portrait.weights.checking"));
        weightsBar->hide();
        downloadButton->setText(text("settings.portrait.weights.download"));
        downloadButton->setEnabled(false);
        break;
    case Kind::missing:
        weightsLabel->setText(text("settings.portrait.weights.missing"));
        weightsBar->hide();
        downloadButton->setText(text("settings.portrait.weights.download"));
        downloadButton->setEnabled(true);
        break;
    case Kind::downloading:
        weightsLabel->setText(text("settings.portrait.weights.progress", percent));
        weightsBar->show();
        weightsBar->setValue(static_cast<int>(std::lround(s.progress * 1000)));
        downloadButton->setText(text("settings.portrait.weights.pause"));
        downloadButton->setEnabled(true);
        break;
    case Kind::paused:
        weightsLabel->setText(text("settings.portrait.weights.paused", percent));
        weightsBar->show();
        weightsBar->setValue(static_cast<int>(std::lround(s.progress * 1000)));
        downloadButton->setText(text("settings.portrait.weights.resume"));
        downloadButton->setEnabled(true);
        break;
    case Kind::ready:
        weightsLabel->setText(text("settings.portrait.weights.ready"));
        weightsBar->show();
        weightsBar->setValue(1000);
        downloadButton->setText(text("settings.portrait.weights.ready"));
        downloadButton->setEnabled(false);
        break;
    case Kind::failed:
        weightsLabel->setText(text("settings.portrait.weights.failed", L10n::errorText(s.failure.code)));
        weightsBar->hide();
        downloadButton->setText(text("settings.portrait.weights.retry"));
        downloadButton->setEnabled(true);
        break;
    }
    refreshTestButtons();
}

void PortraitSettingsView::downloadWeights() {
    switch (services_.weights->status().kind) {
    case Kind::paused:
    case Kind::failed:
    case Kind::missing: services_.weights->startDownload(); break;
    case Kind::downloading: services_.weights->pauseDownload(); break;
    case Kind::checking:
    case Kind::ready: break;
    }
    refreshWeights();
}

} // namespace korvessa
