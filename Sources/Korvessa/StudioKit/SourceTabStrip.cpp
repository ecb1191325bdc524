#include "Korvessa/StudioKit/SourceTabStrip.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

namespace korvessa {

namespace {

// The chip's rounded wash: stronger for the selected tab.
class Chip : public QWidget {
public:
    Chip(bool selected) : selected_(selected) { setObjectName("sourceTabChip"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SystemColors::withAlpha(SystemColors::label(), selected_ ? 0.12 : 0.035).resolve(this));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }

private:
    bool selected_;
};

QPushButton* plainButton(const QString& title) {
    auto* button = new QPushButton(title);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { border: none; padding: 0px; background: transparent; }");
    return button;
}

} // namespace

SourceTabStrip::SourceTabStrip(QWidget* parent) : QWidget(parent), stack_(new QHBoxLayout), addButton_(plainButton("+")) {
    setFixedHeight(30);
    stack_->setContentsMargins(2, 3, 2, 3);
    stack_->setSpacing(4);
    addButton_->setFont(AppChrome::font(15, QFont::Medium));
    addButton_->setToolTip(QString::fromStdString(L10n::t("tabs.new")));
    addButton_->setFixedSize(24, 24);
    setThemedInk(addButton_, SystemColors::secondaryLabel());
    connect(addButton_, &QPushButton::clicked, this, [this] {
        onNew();
    });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 2, 0);
    layout->setSpacing(4);
    layout->addLayout(stack_, 1);
    layout->addWidget(addButton_, 0, Qt::AlignVCenter);
    stack_->addStretch(1);
}

void SourceTabStrip::setShowsAddButton(bool shows) {
    showsAddButton_ = shows;
    addButton_->setHidden(!shows);
    addButton_->setFixedWidth(shows ? 24 : 0);
}

void SourceTabStrip::update(const std::vector<SourceTabItem>& items) {
    if (items == items_) return;
    items_ = items;
    QPointer<SourceTabStrip> guard(this);
    DispatchQueue::main().async([guard, items] {
        if (guard && guard->items_ == items) guard->rebuild();
    });
}

std::vector<QWidget*> SourceTabStrip::chips() const {
    std::vector<QWidget*> out;
    for (int i = 0; i < stack_->count(); ++i)
        if (QWidget* w = stack_->itemAt(i)->widget(); w && w->objectName() == "sourceTabChip") out.push_back(w);
    return out;
}

void SourceTabStrip::rebuild() {
    ++rebuilds_;
    while (QLayoutItem* item = stack_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (std::size_t i = 0; i < items_.size(); ++i) stack_->addWidget(chip(items_[i], static_cast<int>(i)));
    stack_->addStretch(1);
}

QWidget* SourceTabStrip::chip(const SourceTabItem& item, int index) {
    const QString title = QString::fromStdString(item.title);
    auto* chip = new Chip(item.selected);

    auto* air = plainButton(QString());
    const ThemedColor tint = item.onAir ? SystemColors::green()
                             : item.waiting ? SystemColors::orange()
                                            : SystemColors::tertiaryLabel();
    air->setIcon(themedSymbol("circle.fill", tint));
    air->setIconSize(QSize(7, 7));
    if (air->icon().isNull()) {
        air->setText(QStringLiteral("●"));
        setThemedInk(air, tint);
    }
    air->setAccessibleDescription(QString::fromStdString(L10n::t(item.onAir ? "tabs.air.state.on" : "tabs.air.state.off")));
    air->setToolTip(QString::fromStdString(
        L10n::t(item.onAir ? "tabs.air.live" : item.waiting ? "tabs.air.waiting" : "tabs.air.take", item.title)));
    air->setFixedSize(14, 14);
    air->setObjectName("airToggle");
    connect(air, &QPushButton::clicked, this, [this, index] {
        onAirToggle(index);
    });

    auto* caption = plainButton(title);
    caption->setFont(AppChrome::font(12, item.selected ? QFont::DemiBold : QFont::Normal));
    setThemedInk(caption, item.selected ? SystemColors::label() : SystemColors::secondaryLabel());
    caption->setToolTip(item.tooltip ? QString::fromStdString(*item.tooltip) : title);
    caption->setMinimumWidth(36);
    caption->setMaximumWidth(170);
    caption->setObjectName("caption");
    const QFontMetrics metrics(caption->font());
    caption->setText(metrics.elidedText(title, Qt::ElideRight, 170));
    connect(caption, &QPushButton::clicked, this, [this, index] {
        if (onSelect) onSelect(index);
    });

    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(7, 3, 5, 3);
    row->setSpacing(5);
    row->addWidget(air, 0, Qt::AlignVCenter);
    row->addWidget(caption, 0, Qt::AlignVCenter);
    if (item.closable) {
        auto* close = plainButton(QStringLiteral("×"));
        close->setFont(AppChrome::font(13, QFont::Medium));
        setThemedInk(close, SystemColors::tertiaryLabel());
        close->setToolTip(QString::fromStdString(L10n::t("tabs.close")));
        close->setFixedWidth(16);
        close->setObjectName("close");
        connect(close, &QPushButton::clicked, this, [this, index] {
            if (onClose) onClose(index);
        });
        row->addWidget(close, 0, Qt::AlignVCenter);
    }
    return chip;
}

} // namespace korvessa
