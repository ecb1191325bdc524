#include "Korvessa/Capture/ScreenSlotPane.hpp"

#include "Korvessa/Capture/CaptureSymbols.hpp"
#include "Korvessa/Capture/ScreenPicture.hpp"
#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QTimer>

#include <cmath>

namespace korvessa {
namespace {

QString screenText(const char* key) { return QString::fromStdString(L10n::t(key)); }

} // namespace

ScreenSlotPane::ScreenSlotPane(std::string slotID, bool canRemove, bool compact, QWidget* parent)
    : QWidget(parent), slotID_(std::move(slotID)) {
    zoom_ = std::make_unique<FrameZoom>(SourceSlotStore::screenCropKey(slotID_), true);
    displayLabel_ = CaptureSymbols::controlLabel(screenText("source.display"), this);
    displayMenu_ = new RefillingMenu(this);
    menuLink_ = displayMenu_->aboutToOpen.connect([this] {
        onMenuOpen();
    });
    const auto controls = CaptureSymbols::paneControls(this, screenText("source.remove.screen"), canRemove, compact,
                                                       {&onZoomOut, &onZoomIn, &onReset, &onRemove});
    zoomOut_ = controls.zoomOut;
    zoomIn_ = controls.zoomIn;
    reset_ = controls.reset;
    removeButton_ = controls.remove;
    moreButton_ = controls.more;
    settings_ = controls.settings;

    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (!compact) {
        row->addWidget(displayLabel_, 0, Qt::AlignVCenter);
        row->addWidget(displayMenu_, 1, Qt::AlignVCenter);
        for (QToolButton* b : {zoomOut_, zoomIn_, reset_}) row->addWidget(b, 0, Qt::AlignVCenter);
    } else {
        displayLabel_->hide();
        row->addWidget(displayMenu_, 1, Qt::AlignVCenter);
        row->addWidget(moreButton_, 0, Qt::AlignVCenter);
        auto* zooms = new QHBoxLayout(settings_);
        zooms->setContentsMargins(14, 12, 14, 12);
        zooms->setSpacing(4);
        for (QToolButton* b : {zoomOut_, zoomIn_, reset_}) {
            b->setParent(settings_);
            zooms->addWidget(b);
        }
    }

    connect(displayMenu_, QOverload<int>::of(&QComboBox::activated), this, [this](int) { onPick(); });
    layoutPane();
}

ScreenSlotPane::~ScreenSlotPane() {
    zoom_.reset();  // its overlay sits on the picture
    // A newer pane may hold the picture by now.
    if (embedded_ && embedded_->parentWidget() == this) {
        embedded_->hide();
        embedded_->setParent(nullptr);
    }
}

void RefillingMenu::showPopup() {
    aboutToOpen();
    QComboBox::showPopup();
}

void ScreenSlotPane::embed(ScreenPicture* picture) {
    if (!picture) return;
    if (picture->parentWidget() != this) {
        picture->setParent(this);
        picture->show();
    }
    embedded_ = picture;
    picture->setGeometry(0, 36, width(), std::max(0, height() - 36));
    zoom_->attach(picture);
    removeButton_->raise();
}

void ScreenSlotPane::applyLanguage() {
    displayLabel_->setText(screenText("source.display"));
    removeButton_->setToolTip(screenText("source.remove.screen"));
    moreButton_->setToolTip(screenText("source.settings"));
}

void ScreenSlotPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPane();
}

void ScreenSlotPane::layoutPane() {
    row_->setGeometry(8, 0, std::max(0, width() - 16), 28);
    removeButton_->setGeometry(width() - 8 - 24, 40, 24, 24);
    if (embedded_) embedded_->setGeometry(0, 36, width(), std::max(0, height() - 36));
    removeButton_->raise();
}

void SlotGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPanes();
}

void SlotGrid::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (event->added() || event->removed()) QTimer::singleShot(0, this, [this] { layoutPanes(); });
}

void SlotGrid::layoutPanes() {
    const auto panes = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    const int n = static_cast<int>(panes.size());
    if (n == 0 || width() <= 2 || height() <= 2) return;
    const int columns = n == 1 ? 1 : n <= 4 ? 2 : 3;
    const int rows = (n + columns - 1) / columns;
    const double cellWidth = std::max(1.0, (width() - 8.0 * (columns - 1)) / columns);
    const double cellHeight = std::max(1.0, (height() - 8.0 * (rows - 1)) / rows);
    for (int i = 0; i < n; ++i) {
        const double x = (cellWidth + 8) * (i % columns), y = (cellHeight + 8) * (i / columns);
        panes[i]->setGeometry(int(std::lround(x)), int(std::lround(y)), int(std::lround(cellWidth)),
                              int(std::lround(cellHeight)));
    }
}

} // namespace korvessa
