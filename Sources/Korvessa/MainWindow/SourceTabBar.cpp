#include "Korvessa/MainWindow/SourceTabBar.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SourcePlacement.hpp"
#include "Platform/SymbolImages.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"

#include <QHBoxLayout>
#include <QPainter>

namespace korvessa {

namespace {

// A rounded wash painted behind a chip (or the track).
class Wash : public QWidget {
public:
    Wash(double radius) : radius_(radius) {}
    std::optional<ThemedColor> fill;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!fill) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill->resolve(this));
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    double radius_;
};

QString title(const StageFill& fill) {
    // The screen tab never takes a display's name.
    return QString::fromStdString(PictureKind::of(fill)->tabTitle(fill));
}

} // namespace

SourceAirToggle::SourceAirToggle(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(16, 16);
    setObjectName("sourceAir");
    setThemedInk(this, SystemColors::tertiaryLabel());
}

void SourceAirToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::ButtonText));
    const double d = 7;
    painter.drawEllipse(QRectF((width() - d) / 2, (height() - d) / 2, d, d));
}

SourceTabBar::SourceTabBar(const std::vector<StageFill>& fills, QWidget* parent) : QWidget(parent) {
    setObjectName("sourceTabs");
    auto* track = new Wash(8);
    track->fill = AppChrome::trackFill();
    track->setObjectName("sourceTabTrack");
    track_ = track;
    auto* row = new QHBoxLayout(track);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(1);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(8, 2, 8, 2);
    outer->setSpacing(10);
    outer->addStretch(1);
    outer->addWidget(track);
    outer->addStretch(1);
    setFills(fills);
}

void SourceTabBar::setFills(const std::vector<StageFill>& fills) {
    if (fills == fills_ && chips_.size() == fills.size()) return;
    // The old chips go once their own clicks are done.
    for (QWidget* chip : chips_) {
        chip->hide();
        chip->deleteLater();
    }
    chips_.clear();
    tabs_.clear();
    airs_.clear();
    fills_ = fills;
    auto* row = static_cast<QHBoxLayout*>(track_->layout());
    for (std::size_t i = 0; i < fills_.size(); ++i) {
        auto* chip = new Wash(6);
        chip->setObjectName("sourceTabChip");
        auto* tab = new QPushButton;
        tab->setFlat(true);
        tab->setFocusPolicy(Qt::NoFocus);
        tab->setIcon(SymbolImages::icon(QString::fromStdString(PictureKind::of(fills_[i])->tabSymbol())));
        tab->setIconSize(QSize(11, 11));
        tab->setStyleSheet("QPushButton { border: none; padding: 0px; background: transparent; }");
        auto* air = new SourceAirToggle;
        auto* layout = new QHBoxLayout(chip);
        layout->setContentsMargins(8, 3, 7, 3);
        layout->setSpacing(5);
        layout->addWidget(tab, 0, Qt::AlignVCenter);
        layout->addWidget(air, 0, Qt::AlignVCenter);
        row->addWidget(chip);
        const int index = static_cast<int>(i);
        connect(tab, &QPushButton::clicked, this, [this, index] {
            onSelect(index);
        });
        connect(air, &QPushButton::clicked, this, [this, index] {
            onAirToggle(index);
        });
        chips_.push_back(chip);
        tabs_.push_back(tab);
        airs_.push_back(air);
    }
    localize();
    highlight(shown_ < static_cast<int>(fills_.size()) ? shown_ : 0);
}

void SourceTabBar::highlight(int shown) {
    shown_ = shown;
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const bool open = static_cast<int>(i) == shown;
        auto* chip = static_cast<Wash*>(chips_[i]);
        chip->fill = open ? std::optional<ThemedColor>(SystemColors::withAlpha(SystemColors::label(), 0.12)) : std::nullopt;
        chip->update();
        QPushButton* tab = tabs_[i];
        tab->setFont(AppChrome::font(12, open ? QFont::DemiBold : QFont::Medium));
        setThemedInk(tab, open ? SystemColors::label() : SystemColors::secondaryLabel());
        tab->setProperty("open", open);
    }
}

void SourceTabBar::localize() {
    for (std::size_t i = 0; i < fills_.size(); ++i) {
        const QString name = title(fills_[i]);
        tabs_[i]->setText(name);
        tabs_[i]->setAccessibleName(name);
        tabs_[i]->setToolTip(QString::fromStdString(SourcePlacement::sourceTabTip(fills_[i])));
        airs_[i]->setAccessibleName(QString::fromStdString(L10n::t("common.on")));
        airs_[i]->setToolTip(QString::fromStdString(L10n::t("source.air.on", name.toStdString())));
    }
    highlight(shown_);
}

} // namespace korvessa
