#include "Korvessa/StudioKit/DeckThumbnailRail.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/PanelDragHandle.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace korvessa {

DeckThumbView::DeckThumbView(int index, const std::optional<QImage>& image, double aspect, bool selected, QWidget* parent)
    : QWidget(parent), index_(index), selected_(selected), imageView_(new QLabel) {
    imageView_->setScaledContents(true);
    setPicture(image);
    auto* number = new QLabel(QString::fromStdString(L10n::ungrouped(AppLanguage::current(), index + 1.0)));
    number->setFont(AppChrome::monospacedDigitFont(10, QFont::DemiBold));
    setThemedInk(number, SystemColors::secondaryLabel());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    layout->addWidget(imageView_);
    layout->addWidget(number, 0, Qt::AlignHCenter);
    // Height follows the width through the slide's shape.
    const double ratio = 1.0 / std::max(aspect, 0.05);
    imageView_->setMinimumHeight(1);
    setProperty("korvessa.ratio", ratio);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const int w = 200;
    imageView_->setFixedHeight(static_cast<int>(w * ratio));
}

void DeckThumbView::setPicture(const std::optional<QImage>& image) {
    hasPicture_ = image.has_value();
    if (image) imageView_->setPixmap(QPixmap::fromImage(*image));
    else imageView_->clear();
}

void DeckThumbView::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    QWidget::update();
}

void DeckThumbView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    onSelect(index_);
}

void DeckThumbView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = SystemColors::accent().resolve(this);
    QColor fill = accent;
    fill.setAlphaF(0.16f);
    painter.setBrush(selected_ ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter.setPen(QPen(selected_ ? accent : ThemedColor::ink(0.14).resolve(this), selected_ ? 2 : 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
}

DeckThumbnailRail::DeckThumbnailRail(QWidget* parent)
    : ThemedView(AppChrome::sidebarFill(), std::nullopt, 0, 10, parent),
      countLabel_(new QLabel),
      scroll_(new QScrollArea),
      stack_(new QVBoxLayout),
      handle_(new PanelDragHandle(this)) {
    double stored = UserDefaults::standard().doubleValue(widthKey, 0);
    if (!(stored > 0)) stored = defaultWidth;
    setRailWidth(stored);

    auto* header = new QLabel(QString::fromStdString(L10n::t("deck.rail.title")));
    header->setFont(AppChrome::font(12, QFont::DemiBold));
    countLabel_->setFont(AppChrome::monospacedDigitFont(11, QFont::Medium));
    countLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(10, 0, 12, 0);
    headerRow->addWidget(header);
    headerRow->addStretch(1);
    headerRow->addWidget(countLabel_);

    auto* list = new QWidget;
    stack_->setContentsMargins(8, 4, 12, 8);
    stack_->setSpacing(6);
    stack_->addStretch(1);
    list->setLayout(stack_);
    scroll_->setWidget(list);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillNear(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(headerRow);
    layout->addWidget(scroll_, 1);

    handle_->setEdge(PanelDragHandle::Edge::right);
    handle_->setToolTip(QString::fromStdString(L10n::t("deck.rail.resize.tip")));
    handle_->setPanel(this);
    handleLinks_ += handle_->onResize.connect([this](double w) { setRailWidth(w); });
    handleLinks_ += handle_->onResizeEnd.connect([this] { finishResize(); });
    handleLinks_ += handle_->onReset.connect([this] {
        setRailWidth(defaultWidth);
        finishResize();
    });
}

void DeckThumbnailRail::setRailWidth(double width) {
    width_ = std::clamp(width, minWidth, maxWidth);
    setFixedWidth(static_cast<int>(width_));
    handle_->setGeometry(static_cast<int>(width_) - 7, 0, 7, height());
    handle_->raise();
}

void DeckThumbnailRail::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    handle_->setGeometry(width() - 7, 0, 7, height());
    handle_->raise();
    QTimer::singleShot(0, this, [this] { fillNear(); });
}

void DeckThumbnailRail::showEvent(QShowEvent* event) {
    ThemedView::showEvent(event);
    QTimer::singleShot(0, this, [this] { fillNear(); });
}

int DeckThumbnailRail::picturesHeld() const {
    return static_cast<int>(std::count_if(thumbs_.begin(), thumbs_.end(), [](const DeckThumbView* t) { return t->hasPicture(); }));
}

void DeckThumbnailRail::fillNear() {
    if (!source_ || thumbs_.empty()) return;
    const int width = static_cast<int>(width_) - 20;
    // Before the list is laid out (hidden, or just filled), the first few are what it will show.
    if (isVisible())
        if (QWidget* list = scroll_->widget(); list && list->layout()) list->layout()->activate();
    const int viewport = scroll_->viewport()->height();
    const bool laidOut = isVisible() && viewport > 0 && (thumbs_.size() < 2 || thumbs_.back()->y() > thumbs_.front()->y());
    const int top = scroll_->verticalScrollBar()->value();
    const int reach = std::max(viewport, 1) * reachScreens;
    for (DeckThumbView* thumb : thumbs_) {
        const QRect at = thumb->geometry();
        const bool near = laidOut ? at.bottom() >= top - reach && at.top() <= top + viewport + reach : thumb->index() < 8;
        if (!near) {
            if (thumb->hasPicture()) thumb->setPicture(std::nullopt);
            continue;
        }
        if (thumb->hasPicture() || thumb->requested) continue;
        if (source_->making() == DeckThumbnailSource::Making::offMainThread) {
            thumb->requested = true;
            QPointer<DeckThumbView> view = thumb;
            source_->request(thumb->index(), width, [view, source = source_, this](std::optional<QImage> picture) {
                if (!view || source != source_) return;
                view->requested = false;
                view->setPicture(picture);
            });
        } else if (source_->making() == DeckThumbnailSource::Making::atOnce) {
            thumb->setPicture(source_->thumbnail(thumb->index(), width));
        }
    }
}

void DeckThumbnailRail::finishResize() {
    UserDefaults::standard().set(widthKey, width_);
    if (source_) update(source_, currentIndex_);
}

void DeckThumbnailRail::update(std::shared_ptr<const DeckThumbnailSource> source, int current) {
    ++renders_;
    source_ = source;
    currentIndex_ = current;
    const int count = source ? std::max(source->slideCount, 0) : 0;
    countLabel_->setText(count > 0 ? QString::fromStdString(L10n::ungrouped(AppLanguage::current(), static_cast<double>(count))) : QString());
    for (DeckThumbView* thumb : thumbs_) {
        stack_->removeWidget(thumb);
        thumb->deleteLater();
    }
    thumbs_.clear();
    thumbLinks_.clear();
    if (count == 0) return;
    double aspect = source->slideHeight < 2 ? 16.0 / 9.0 : source->slideWidth / source->slideHeight;
    aspect = std::max(aspect, 0.05);
    for (int i = 0; i < count; ++i) {
        auto* thumb = new DeckThumbView(i, std::nullopt, aspect, i == current);
        thumbLinks_ += thumb->onSelect.connect([this](int index) { onSelect(index); });
        stack_->insertWidget(stack_->count() - 1, thumb);
        thumbs_.push_back(thumb);
    }
    fillNear();
}

void DeckThumbnailRail::setCurrent(int index) {
    currentIndex_ = index;
    for (std::size_t j = 0; j < thumbs_.size(); ++j) thumbs_[j]->setSelected(static_cast<int>(j) == index);
}

} // namespace korvessa
