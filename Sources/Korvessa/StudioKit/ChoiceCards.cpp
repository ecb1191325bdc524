#include "Korvessa/StudioKit/ChoiceCards.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "Korvessa/Theme/ThemedView.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace korvessa {

namespace {
QColor grey(double white) {
    QColor c;
    c.setRgbF(static_cast<float>(white), static_cast<float>(white), static_cast<float>(white));
    return c;
}
QColor ink(int value, double alpha) { return QColor(value, value, value, static_cast<int>(alpha * 255 + 0.5)); }
QColor at(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
} // namespace

MiniPalette MiniPalette::dark() {
    return {grey(0.10), grey(0.16), grey(0.13), ink(255, 0.14), grey(0.24), grey(0.05), ink(255, 0.16)};
}

MiniPalette MiniPalette::light() {
    return {grey(0.925), grey(0.985), grey(0.955), ink(0, 0.14), Qt::white, grey(0.12), ink(0, 0.12)};
}

namespace MiniWindow {

void drawPerson(QPainter& painter, const QRectF& p, double alpha) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(at(Qt::white, alpha));
    const double s = 0.26 * std::min(p.width(), p.height());
    const double top = p.top() + 0.2 * p.height();
    painter.drawEllipse(QRectF(p.center().x() - s / 2, top, s, s));
    painter.drawRoundedRect(QRectF(p.center().x() - 1.1 * s, top + 1.15 * s, 2.2 * s, p.height()), s, s);
}

int draw(QPainter& painter, const QRectF& r, AppLayoutMode mode, const MiniPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(r, 7, 7);
    painter.setClipPath(outline);
    painter.fillRect(r, palette.background);
    const double W = r.width(), H = r.height();
    const double S = (mode == AppLayoutMode::rail ? 0.15 : 0.25) * W;
    const bool right = mode == AppLayoutMode::sidebarRight;
    const double sideX = right ? r.right() - S : r.left();
    const double contentX = right ? r.left() : r.left() + S;
    painter.fillRect(QRectF(r.left(), r.top(), W, 8), palette.titleBar);
    const QColor dots[] = {SystemColors::red().light, SystemColors::yellow().light, SystemColors::green().light};
    const double dotX[] = {5, 9.6, 14.2};
    for (int i = 0; i < 3; ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dots[i]);
        painter.drawEllipse(QRectF(r.left() + dotX[i], r.top() + 3, 3, 3));
    }
    const QRectF side(sideX, r.top() + 8, S, H - 8);
    painter.fillRect(side, palette.sidebarArea);
    painter.fillRect(QRectF(right ? side.left() : side.right() - 0.5, side.top(), 0.5, side.height()), palette.line);
    const double L = mode == AppLayoutMode::rail ? 2.5 : 4;
    const double CW = S - 2 * L, CH = 0.62 * CW;
    int cards = 0;
    for (double y = side.top() + 5; cards < 4 && y + CH < side.bottom() - 2; y += CH + 3.5, ++cards) {
        const QRectF card(side.left() + L, y, CW, CH);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.sceneCard);
        painter.drawRoundedRect(card, 2.2, 2.2);
        painter.setBrush(palette.picture);
        painter.drawRoundedRect(card.adjusted(1.5, 1.5, -1.5, -1.5), 1.2, 1.2);
        if (cards == 0) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(SystemColors::accent().light, 1.2));
            painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 2.2, 2.2);
        }
    }
    const QRectF content(contentX, r.top() + 8, W - S, H - 8);
    painter.fillRect(QRectF(content.left(), content.top(), content.width(), 19), palette.titleBar);
    painter.setPen(Qt::NoPen);
    const QRectF cameraTile(content.left() + 5, content.top() + 3.5, 20, 12);
    painter.setBrush(palette.picture);
    painter.drawRoundedRect(cameraTile, 2, 2);
    drawPerson(painter, cameraTile, 0.5);
    const QRectF narrow(cameraTile.right() + 3, content.top() + 2.5, 7, 14);
    painter.setBrush(palette.picture);
    painter.drawRoundedRect(narrow, 1.5, 1.5);
    drawPerson(painter, narrow, 0.5);
    painter.setBrush(at(SystemColors::red().light, 0.85));
    painter.drawRoundedRect(QRectF(content.right() - 20, content.top() + 4, 15, 4.5), 2.2, 2.2);
    painter.setBrush(at(SystemColors::purple().light, 0.85));
    painter.drawRoundedRect(QRectF(content.right() - 20, content.top() + 10.5, 15, 4.5), 2.2, 2.2);
    const double c = content.center().x();
    const double widths[] = {12, 9, 9, 9}, lefts[] = {c - 21, c - 6, c + 6, c + 18};
    painter.setBrush(palette.toolbarButton);
    for (int i = 0; i < 4; ++i) painter.drawRoundedRect(QRectF(lefts[i], content.top() + 22, widths[i], 3.5), 1.7, 1.7);
    const QRectF stage(content.left(), content.top() + 28, content.width(), content.height() - 28);
    painter.fillRect(stage, palette.picture);
    drawPerson(painter, stage.adjusted(stage.width() * 0.2, 0, -stage.width() * 0.2, 0), 0.34);
    painter.restore();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    painter.restore();
    return cards;
}

} // namespace MiniWindow

LayoutThumbnail::LayoutThumbnail(AppLayoutMode m, QWidget* parent) : QWidget(parent), mode(m) {}

void LayoutThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    MiniWindow::draw(painter, QRectF(rect()), mode, isDarkAppearance(this) ? MiniPalette::dark() : MiniPalette::light());
}

AppearanceThumbnail::AppearanceThumbnail(AppAppearance k, AppLayoutMode m, QWidget* parent)
    : QWidget(parent), kind(k), mode(m) {}

void AppearanceThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF r(rect());
    if (kind == AppAppearance::dark) {
        MiniWindow::draw(painter, r, mode, MiniPalette::dark());
        return;
    }
    MiniWindow::draw(painter, r, mode, MiniPalette::light());
    if (kind == AppAppearance::light) return;
    // Follow the desktop: a light window whose right part, cut by a slanted line, is dark.
    painter.save();
    QPainterPath cut;
    const double w = r.width();
    cut.moveTo(r.center().x() + 0.12 * w, r.top());
    cut.lineTo(r.right(), r.top());
    cut.lineTo(r.right(), r.bottom());
    cut.lineTo(r.center().x() - 0.12 * w, r.bottom());
    cut.closeSubpath();
    painter.setClipPath(cut);
    MiniWindow::draw(painter, r, mode, MiniPalette::dark());
    painter.restore();
}

ChoiceCard::ChoiceCard(const QString& title, const QString& detail, QWidget* thumbnail, QWidget* parent)
    : QWidget(parent), ring_(new ThemedView(std::nullopt, std::nullopt, 1, 9)), title_(new QLabel(title)) {
    auto* ringLayout = new QVBoxLayout(ring_);
    ringLayout->setContentsMargins(4, 4, 4, 4);
    ringLayout->addWidget(thumbnail);
    title_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(ring_);
    layout->addWidget(title_);
    if (!detail.isEmpty()) {
        detail_ = new QLabel(detail);
        detail_->setWordWrap(true);
        detail_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        detail_->setFont(AppChrome::font(10.5));
        // A wrapped label in a row of cards gets no height for its width: keep room for
        // three lines so longer translations are not cut off.
        detail_->setMinimumHeight(detail_->fontMetrics().lineSpacing() * 3 + 2);
        setThemedInk(detail_, SystemColors::secondaryLabel());
        layout->setSpacing(2);
        layout->insertSpacing(1, 4);
        layout->addWidget(detail_);
    }
    layout->addStretch(1);
    ring_->setMinimumHeight(72);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    paint();
}

void ChoiceCard::setSelected(bool selected) {
    selected_ = selected;
    paint();
}

void ChoiceCard::paint() {
    ring_->setBorder(selected_ ? SystemColors::accent() : ThemedColor::ink(0.16));
    ring_->setBorderWidth(selected_ ? 3 : 1);
    title_->setFont(AppChrome::font(12, selected_ ? QFont::DemiBold : QFont::Medium));
    setAccessibleDescription(selected_ ? "1" : "0");
}

void ChoiceCard::mousePressEvent(QMouseEvent* event) {
    event->accept();
    onClick();
}

ChoiceRow::ChoiceRow(QWidget* parent) : QWidget(parent), layout_(new QHBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    layout_->setAlignment(Qt::AlignTop);
}

void ChoiceRow::add(const std::string& id, ChoiceCard* card) {
    cardLinks_ += card->onClick.connect([this, id] {
        select(id);
        onPick(id);
    });
    cards_.emplace_back(id, card);
    layout_->addWidget(card, 1, Qt::AlignTop);
}

void ChoiceRow::select(const std::string& id) {
    for (auto& [cardID, card] : cards_) card->setSelected(cardID == id);
}

void ChoiceRow::setThumbnailMode(AppLayoutMode mode) {
    for (AppearanceThumbnail* thumbnail : appearanceThumbnails_) {
        thumbnail->mode = mode;
        thumbnail->update();
    }
}

ChoiceRow* ChoiceRow::layouts(AppLayoutMode selected, std::function<void(AppLayoutMode)> pick) {
    auto* row = new ChoiceRow;
    for (AppLayoutMode mode : AppLayoutMode::allCases()) {
        auto* card = new ChoiceCard(QString::fromStdString(L10n::t(mode.titleKey())),
                                    QString::fromStdString(L10n::t(mode.detailKey())), new LayoutThumbnail(mode));
        row->add(std::string(mode.rawValue()), card);
    }
    row->pickLink_ = row->onPick.connect([pick = std::move(pick)](const std::string& id) {
        if (auto mode = AppLayoutMode::fromRawValue(id); mode && pick) pick(*mode);
    });
    row->select(std::string(selected.rawValue()));
    return row;
}

ChoiceRow* ChoiceRow::appearances(AppAppearance selected, AppLayoutMode mode, std::function<void(AppAppearance)> pick) {
    auto* row = new ChoiceRow;
    for (AppAppearance look : AppAppearance::allCases()) {
        auto* thumbnail = new AppearanceThumbnail(look, mode);
        row->appearanceThumbnails_.push_back(thumbnail);
        auto* card = new ChoiceCard(QString::fromStdString(L10n::t(look.titleKey())), QString(), thumbnail);
        card->setFixedWidth(132);
        row->add(std::string(look.rawValue()), card);
    }
    // Appearance cards keep their own width.
    for (int i = 0; i < row->layout_->count(); ++i) row->layout_->setStretch(i, 0);
    row->layout_->addStretch(1);
    row->pickLink_ = row->onPick.connect([pick = std::move(pick)](const std::string& id) {
        if (auto look = AppAppearance::fromRawValue(id); look && pick) pick(*look);
    });
    row->select(std::string(selected.rawValue()));
    return row;
}

} // namespace korvessa
