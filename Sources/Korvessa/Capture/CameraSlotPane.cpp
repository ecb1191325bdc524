#include "Korvessa/Capture/CameraSlotPane.hpp"

#include "Korvessa/Capture/CameraLookService.hpp"
#include "Korvessa/Capture/CameraMonitor.hpp"
#include "Korvessa/Capture/CaptureSymbols.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace korvessa {
namespace {

const QColor systemOrange(255, 149, 0);

QString cameraText(const char* key) { return QString::fromStdString(L10n::t(key)); }

QString sizeLabel(int width, int height) {
    return QString::fromStdString(L10n::leftToRight(QString("%1\u00D7%2").arg(width).arg(height).toStdString()));
}

} // namespace

QString CameraSlotPane::formatName(const std::string& code) {
    static const std::pair<const char*, const char*> names[] = {
        {"420v", "NV12"}, {"420f", "NV12"}, {"yuvs", "YUY2"}, {"2vuy", "UYVY"},
        {"dmb1", "MJPEG"}, {"BGRA", "BGRA"}, {"avc1", "H.264"}, {"hvc1", "HEVC"}};
    for (const auto& [from, to] : names)
        if (code == from) return to;
    return QString::fromStdString(code).trimmed();
}

CameraSlotPane::CameraSlotPane(std::string slotID, bool canRemove, bool compact, QWidget* parent)
    : QWidget(parent), slotID_(std::move(slotID)), canRemove_(canRemove), compact_(compact) {
    setAttribute(Qt::WA_StyledBackground);
    deviceLabel_ = CaptureSymbols::controlLabel(cameraText("source.device"), this);
    resolutionLabel_ = CaptureSymbols::controlLabel(cameraText("source.resolution"), this);
    deviceMenu_ = new QComboBox(this);
    deviceMenu_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    resolutionMenu_ = new QComboBox(this);
    // The menus grow with their longest entry, filled after the pane is first shown.
    for (QComboBox* menu : {deviceMenu_, resolutionMenu_}) {
        menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        menu->setMinimumContentsLength(8);
    }
    shapeControl_ = SourceShapeControl::control(this);
    shapeControl_->setToolTip(cameraText("shape.tip.camera"));
    const auto controls = CaptureSymbols::paneControls(this, cameraText("source.remove.camera"), canRemove, compact,
                                                       {&onZoomOut, &onZoomIn, &onReset, &onRemove});
    zoomOut_ = controls.zoomOut;
    zoomIn_ = controls.zoomIn;
    reset_ = controls.reset;
    removeButton_ = controls.remove;
    moreButton_ = controls.more;
    settings_ = controls.settings;



    monitorHost_ = new QWidget(this);

    // The row: every control, or only the device and the settings button when compact.
    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    settings_->setMinimumWidth(260);
    if (!compact) {
        for (QWidget* w : std::initializer_list<QWidget*> {deviceLabel_, deviceMenu_, resolutionLabel_, resolutionMenu_,
                                                            shapeControl_, zoomOut_, zoomIn_, reset_})
            row->addWidget(w, 0, Qt::AlignVCenter);
        row->addStretch(1);
        deviceMenu_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        deviceLabel_->hide();
        row->addWidget(deviceMenu_, 1, Qt::AlignVCenter);
        row->addWidget(moreButton_, 0, Qt::AlignVCenter);
        auto* stack = new QVBoxLayout(settings_);
        stack->setContentsMargins(14, 12, 14, 12);
        stack->setSpacing(10);
        auto* resolutionRow = new QHBoxLayout;
        resolutionRow->setSpacing(8);
        resolutionLabel_->setParent(settings_);
        resolutionMenu_->setParent(settings_);
        resolutionRow->addWidget(resolutionLabel_);
        resolutionRow->addWidget(resolutionMenu_);
        stack->addLayout(resolutionRow);
        shapeControl_->setParent(settings_);
        stack->addWidget(shapeControl_, 0, Qt::AlignLeading);
        auto* zooms = new QHBoxLayout;
        zooms->setSpacing(4);
        for (QToolButton* b : {zoomOut_, zoomIn_, reset_}) {
            b->setParent(settings_);
            zooms->addWidget(b);
        }
        zooms->addStretch(1);
        stack->addLayout(zooms);
    }

    liveBadge_ = new QLabel(this);
    QFont badgeFont = liveBadge_->font();
    badgeFont.setPointSizeF(11);
    badgeFont.setWeight(QFont::Medium);
    badgeFont.setStyleHint(QFont::Monospace);
    liveBadge_->setFont(badgeFont);
    setBadgeColour(Qt::white);
    liveBadge_->hide();

    filterButton_ = new QToolButton(this);
    filterButton_->setAutoRaise(true);
    filterButton_->setIconSize(QSize(12, 12));
    filterButton_->setToolTip(cameraText("look.quick"));
    filterButton_->setAccessibleName(cameraText("look.quick"));
    filterButton_->setStyleSheet("QToolButton { border-radius: 12px; background: rgba(31, 31, 31, 204); }");
    refreshFilterButton();

    connect(deviceMenu_, QOverload<int>::of(&QComboBox::activated), this, [this](int) { onPick(); });
    connect(resolutionMenu_, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { onPickResolution(); });
    connect(shapeControl_->group(), &QButtonGroup::idClicked, this, [this](int) { onShape(); });
    connect(filterButton_, &QToolButton::clicked, this, [this] { showFilters(); });

    QPointer<CameraSlotPane> self(this);
    looksObserver_ = NotificationCenter::defaultCenter().addObserver(
        CameraLookService::didChangeNotification, nullptr, &DispatchQueue::main(), [self](const Notification& n) {
            if (!self) return;
            const auto id = n.userInfo.find("id");
            if (id != n.userInfo.end() && id->is_string() && id->get<std::string>() == self->slotID_)
                self->refreshFilterButton();
        });
    layoutPane();
}

CameraSlotPane::~CameraSlotPane() {
    // The monitor belongs to its camera, which outlives the pane.
    if (embedded_) {
        embedded_->hide();
        embedded_->setParent(nullptr);
    }
}

void CameraSlotPane::embed(CameraMonitor* monitor) {
    for (QWidget* child : monitorHost_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != monitor) child->setParent(nullptr);
    embedded_ = monitor;
    if (!monitor) return;
    monitor->setParent(monitorHost_);
    monitor->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    monitor->show();
    layoutMonitor();
    liveBadge_->raise();
    removeButton_->raise();
    filterButton_->raise();
}

void CameraSlotPane::pinAspect(double ratio) {
    pinnedAspect_.reset();
    if (embedded_) pinnedAspect_ = std::max(ratio, 0.05);
    layoutMonitor();
}

void CameraSlotPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPane();
}

void CameraSlotPane::layoutPane() {
    row_->setGeometry(8, 0, std::max(0, width() - 16), 28);
    monitorHost_->setGeometry(0, 36, width(), std::max(0, height() - 36));
    const QRect host = monitorHost_->geometry();
    removeButton_->setGeometry(host.right() + 1 - 8 - 24, host.top() + 8, 24, 24);
    const int lookInset = removeButton_->isHidden() ? 8 : 40;
    filterButton_->setGeometry(host.right() + 1 - lookInset - 24, host.top() + 8, 24, 24);
    liveBadge_->adjustSize();
    const int maxBadge = filterButton_->x() - 8 - (host.left() + 8);
    liveBadge_->setGeometry(host.left() + 8, host.top() + 8, std::max(0, std::min(liveBadge_->width(), maxBadge)),
                            liveBadge_->height());
    layoutMonitor();
    liveBadge_->raise();
    removeButton_->raise();
    filterButton_->raise();
}

void CameraSlotPane::layoutMonitor() {
    if (!embedded_) return;
    const QRect host = monitorHost_->rect();
    QRect frame = host;
    if (pinnedAspect_) {
        const double ratio = *pinnedAspect_;
        int w = host.width(), h = int(std::lround(w / ratio));
        if (h > host.height()) {
            h = host.height();
            w = int(std::lround(h * ratio));
        }
        frame = QRect((host.width() - w) / 2, (host.height() - h) / 2, w, h);
    }
    embedded_->setGeometry(frame);
}

void CameraSlotPane::showLive(const CameraLiveInfo& info) {
    if (info.width <= 0 || info.height <= 0) {
        liveBadge_->setText("  " + cameraText("source.live.none") + "  ");
        setBadgeColour(systemOrange);
        liveBadge_->setToolTip({});
        liveBadge_->show();
        layoutPane();
        return;
    }
    const QString rate = QString::fromStdString(L10n::ungrouped(AppLanguage::current(), std::round(info.fps)));
    QString format = formatName(info.pixelFormat);
    const QString native = formatName(info.nativeFormat);
    if (!native.isEmpty() && native != format) format = native;
    const QStringList parts {sizeLabel(info.width, info.height), rate + " fps", format};
    const bool differs =
        info.formatWidth >= 1 && (info.width != info.formatWidth || info.height != info.formatHeight);
    liveBadge_->setText("  " + parts.join(QString("  \u00B7  ")) + "  ");
    const QColor colour = differs ? systemOrange : QColor(Qt::white);
    setBadgeColour(colour);
    QString tip = QString::fromStdString(L10n::t("source.live.tip", info.deviceName,
                                                 sizeLabel(info.width, info.height).toStdString(), rate.toStdString()));
    if (differs)
        tip += "\n" + QString::fromStdString(
                          L10n::t("source.live.differs", sizeLabel(info.formatWidth, info.formatHeight).toStdString()));
    liveBadge_->setToolTip(tip);
    liveBadge_->show();
    layoutPane();
}

void CameraSlotPane::setBadgeColour(const QColor& colour) {
    badgeColour_ = colour;
    liveBadge_->setStyleSheet("QLabel { color: " + colour.name() +
                              "; background: rgba(20, 20, 20, 199); border-radius: 6px; }");
}

void CameraSlotPane::applyLanguage() {
    deviceLabel_->setText(cameraText("source.device"));
    resolutionLabel_->setText(cameraText("source.resolution"));
    SourceShapeControl::refreshTitles(*shapeControl_);
    shapeControl_->setToolTip(cameraText("shape.tip.camera"));
    moreButton_->setToolTip(cameraText("source.settings"));
    removeButton_->setToolTip(cameraText("source.remove.camera"));
    filterButton_->setToolTip(cameraText("look.quick"));
}

} // namespace korvessa
