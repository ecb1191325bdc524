#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"

#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

namespace korvessa {

SourceAirStrip::SourceAirStrip(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 255, 10));
    setPalette(palette);
    caption_ = new QLabel(this);
    caption_->setForegroundRole(QPalette::PlaceholderText);
    libraryButton_ = new QPushButton(QString::fromStdString(L10n::t("strip.library")), this);
    libraryButton_->setToolTip(QString::fromStdString(L10n::t("strip.library.tip")));
    connect(libraryButton_, &QPushButton::clicked, this, [this] { onOpenLibrary(); });
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(false);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document_ = new QWidget;
    scroll_->setWidget(document_);
    QWidget::setVisible(false);
}

void SourceAirStrip::show(std::vector<ShowLayout> layouts, const std::string& active, const std::set<std::string>& lit,
                          const std::string& note) {
    caption_->setText(QString::fromStdString(note));
    layouts_ = std::move(layouts);
    cardLinks_.clear();
    for (auto* card : cards_) {
        card->detach();
        delete card;
    }
    cards_.clear();
    for (const auto& layout : layouts_) {
        auto* card = new LayoutCard(layout, live, document_);
        card->showsSourceChips = true;
        card->litSources = lit;
        card->onAir = card->chosen = layout.id == active;
        const std::string id = layout.id;
        cardLinks_ += card->onPick.connect([this, id] { onPick(id); });
        if (isVisible()) card->attach();
        card->show();
        cards_.push_back(card);
    }
    scroll_->setHidden(layouts_.empty());
    layoutStrip();
    if (isVisible()) refreshPictures();
}

void SourceAirStrip::refreshPictures() {
    for (auto* card : cards_) card->refreshPictures();
}

void SourceAirStrip::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (!visible) {
        delete thumbTimer_;
        thumbTimer_ = nullptr;
        for (auto* card : cards_) card->detach();
        return;
    }
    for (auto* card : cards_) card->attach();
    if (!thumbTimer_) {
        thumbTimer_ = new QTimer(this);
        thumbTimer_->setInterval(1000);
        connect(thumbTimer_, &QTimer::timeout, this, &SourceAirStrip::refreshPictures);
        thumbTimer_->start();
        refreshPictures();
    }
}

void SourceAirStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutStrip();
}

void SourceAirStrip::layoutStrip() {
    const int W = width();
    const int bw = std::max(libraryButton_->sizeHint().width() + 8, 84);
    // y-up (W − bw − 8, H − 30, bw, 24) is 6 from the top.
    libraryButton_->setGeometry(W - bw - 8, 6, bw, 24);
    caption_->setGeometry(12, 10, std::max(libraryButton_->x() - 20 - 12, 40), 18);
    const int below = 6 + 24 + 4;
    scroll_->setGeometry(0, below, W, std::max(height() - below, 0));
    const double CH = scroll_->maximumViewportSize().height();
    const double ch = BoardGeometry::stripCardHeight(CH);
    double x = 8;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const double cw = BoardGeometry::stripCardWidth(ch, layouts_[i].aspect);
        cards_[i]->setGeometry(QRectF(x, CH - 4 - ch, cw, ch).toRect());
        x += cw + 10;
    }
    const double end = cards_.empty() ? 12 : x - 10 + 14;
    document_->resize(int(std::max(end, double(scroll_->maximumViewportSize().width()))), int(CH));
}

} // namespace korvessa
