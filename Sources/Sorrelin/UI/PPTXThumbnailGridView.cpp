#include "Sorrelin/UI/PPTXThumbnailGridView.hpp"

#include "Sorrelin/UI/PPTXSlideView.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

namespace sorrelin {

namespace {

constexpr int kGridMargin = 16;
constexpr int kPictureHeight = 150;
constexpr int kRowSpacing = 16;
constexpr int kCornerRadius = 8;

} // namespace

PPTXThumbnailGridView::ThumbnailView::ThumbnailView(const Slide& slide, std::shared_ptr<PPTXDocument> document,
                                                    std::int64_t index, std::function<void()> action,
                                                    QWidget* parent)
    : QAbstractButton(parent), index_(index) {
    auto ui = document ? PPTXSlideViewUI::forDocument(std::move(document), index) : PPTXSlideViewUI::forSlide(slide);
    picture_ = ui.renderingQuality(RenderingQuality::low).body().makeView(this);
    picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    number_ = new QLabel(QCoreApplication::translate("PPTXThumbnailGridView", "Slide %1").arg(index), this);
    QFont headline = number_->font();
    headline.setBold(true);
    number_->setFont(headline);
    number_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (slide.title) {
        title_ = new QLabel(*slide.title, this);
        QFont caption = title_->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        title_->setFont(caption);
        title_->setForegroundRole(QPalette::PlaceholderText);
        title_->setWordWrap(true);
        title_->setMaximumHeight(QFontMetrics(caption).lineSpacing() * 2);
        title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QString PPTXThumbnailGridView::ThumbnailView::caption() const {
    return title_ ? number_->text() + u'\n' + title_->text() : number_->text();
}

void PPTXThumbnailGridView::ThumbnailView::setSelected(bool selected) {
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

QSize PPTXThumbnailGridView::ThumbnailView::sizeHint() const {
    const int captionHeight = number_->sizeHint().height() + (title_ ? 4 + title_->maximumHeight() : 0);
    return {200, kPictureHeight + 8 + captionHeight};
}

void PPTXThumbnailGridView::ThumbnailView::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    const int w = width();
    // The picture sits inside the outline so that the selection ring stays visible.
    const QRect picture(3, 3, std::max(w - 6, 1), kPictureHeight - 6);
    picture_->setGeometry(picture);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, picture.width(), picture.height()), kCornerRadius - 2, kCornerRadius - 2);
    picture_->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    int y = kPictureHeight + 8;
    number_->setGeometry(0, y, w, number_->sizeHint().height());
    y += number_->sizeHint().height() + 4;
    if (title_) {
        title_->setGeometry(0, y, w, title_->maximumHeight());
    }
}

void PPTXThumbnailGridView::ThumbnailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen outline(selected_ ? palette().color(QPalette::Highlight) : QColor(Qt::transparent));
    outline.setWidth(3);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1.5, 1.5, width() - 3, kPictureHeight - 3), kCornerRadius, kCornerRadius);
}

PPTXThumbnailGridView::PPTXThumbnailGridView(PPTXManager& manager, QWidget* parent)
    : QScrollArea(parent), manager_(manager) {
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    content_ = new QWidget;
    setWidget(content_);
    connect(&manager_, &PPTXManager::didChange, this, [this] {
        rebuild();
        updateSelection();
    });
    rebuild();
    updateSelection();
}

void PPTXThumbnailGridView::rebuild() {
    if (builtFor_ == manager_.document() && builtCount_ == manager_.slideCount()) {
        return;
    }
    for (auto* cell : cells_) {
        delete cell;
    }
    cells_.clear();
    const auto slides = manager_.allSlides();
    for (std::size_t i = 0; i < slides.size(); ++i) {
        const auto number = static_cast<std::int64_t>(i) + 1;
        auto* cell = new ThumbnailView(slides[i], manager_.document(), number,
                                       [this, number] { manager_.goToSlide(number); }, content_);
        cell->show();
        cells_.push_back(cell);
    }
    builtFor_ = manager_.document();
    builtCount_ = manager_.slideCount();
    relayout();
}

void PPTXThumbnailGridView::updateSelection() {
    for (auto* cell : cells_) {
        cell->setSelected(cell->index() == manager_.currentSlideIndex());
    }
}

void PPTXThumbnailGridView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    relayout();
}

void PPTXThumbnailGridView::relayout() {
    const int available = std::max(viewport()->width() - 2 * kGridMargin, columns.minimumWidth);
    columnCount_ = std::max(1, (available + columns.spacing) / (columns.minimumWidth + columns.spacing));
    const int columnWidth =
        std::min(columns.maximumWidth, (available - columns.spacing * (columnCount_ - 1)) / columnCount_);
    const int used = columnCount_ * columnWidth + columns.spacing * (columnCount_ - 1);
    const int left = kGridMargin + (available - used) / 2;
    int y = kGridMargin;
    int rowHeight = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const int column = static_cast<int>(i) % columnCount_;
        if (column == 0 && i > 0) {
            y += rowHeight + kRowSpacing;
            rowHeight = 0;
        }
        const QSize hint = cells_[i]->sizeHint();
        cells_[i]->setGeometry(left + column * (columnWidth + columns.spacing), y, columnWidth, hint.height());
        rowHeight = std::max(rowHeight, hint.height());
    }
    const int height = cells_.empty() ? 2 * kGridMargin : y + rowHeight + kGridMargin;
    content_->resize(viewport()->width(), height);
}

} // namespace sorrelin
