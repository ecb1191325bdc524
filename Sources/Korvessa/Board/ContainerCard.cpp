#include "Korvessa/Board/ContainerCard.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/SourceIcons/SourceIconStore.hpp"
#include "Korvessa/StudioKit/QtText.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "KorvessaCore/GraphicsRender/MaskOutline.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsEnums.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

namespace {
// A menu or button title shown as it is written: an ampersand is not a mnemonic.
QString shown(const QString& text) { return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }
QString shown(const std::string& text) { return shown(QString::fromStdString(text)); }

// Where a source's picture lies in its cell and which part of it shows (y-up units of the cell).
struct Placement {
    Rect frame;
    Rect shown;
};
Placement placement(const Rect& cell, const SourcePicture& picture, bool fit, Point focus, double zoom) {
    const Rect& visible = picture.look;
    if (fit) {
        const double aspect = picture.aspect * visible.width / std::max(visible.height, 0.0001);
        return {CameraFraming::videoRect(aspect, cell), visible};
    }
    const double fill = cell.height > 1 ? cell.width / cell.height : cell.width;
    if (!(fill > 0) || !(visible.height > 0)) return {cell, visible};
    const Size part = picture.shown(fill, zoom);
    const double w = visible.width * part.width, h = visible.height * part.height;
    return {cell,
            {visible.minX() + std::clamp(focus.x, 0.0, 1.0) * (visible.width - w),
             visible.minY() + std::clamp(focus.y, 0.0, 1.0) * (visible.height - h), w, h}};
}
} // namespace

ContainerCard::ContainerCard(QWidget* parent) : QWidget(parent) {
    // Moves without a button show whether a picture can be panned.
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    buildChips();
}

void ContainerCard::setBox(const ShowContainer& box) {
    if (box == box_) return;
    const bool sourcesChanged = box.fills != box_.fills || box.waiting != box_.waiting || box.flow != box_.flow;
    box_ = box;
    if (sourcesChanged) refreshSourceControls();
    layoutChips();
    layoutGrips();
    update();
}

void ContainerCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChips();
    layoutGrips();
}

// ---- Chips and the source popover ----------------------------------------------------------------

void ContainerCard::buildChips() {
    addButton_ = new QPushButton(this);
    addButton_->setObjectName(QStringLiteral("sources"));
    connect(addButton_, &QPushButton::clicked, this, [this] { showSources(); });
    removeButton_ = new QPushButton(this);
    removeButton_->setObjectName(QStringLiteral("remove"));
    connect(removeButton_, &QPushButton::clicked, this, [this] { onRemove(); });
    fitCheck_ = new QCheckBox(this);
    connect(fitCheck_, &QCheckBox::clicked, this, [this](bool on) { onFit(on); });
    maxButton_ = new QPushButton(this);
    connect(maxButton_, &QPushButton::clicked, this, [this] { onMax(); });
    for (QWidget* chip : std::initializer_list<QWidget*> {addButton_, removeButton_, fitCheck_, maxButton_}) {
        chip->setCursor(Qt::PointingHandCursor);
        chip->hide();
    }

    popover_ = new QFrame(this, Qt::Popup);
    popover_->setObjectName(QStringLiteral("sourcePopover"));
    popover_->setFrameShape(QFrame::StyledPanel);
    // The popover keeps the light appearance in the dark studio; its boxes and buttons inherit it.
    popover_->setPalette(lightPalette());
    popover_->setAutoFillBackground(true);
    sourceStack_ = new QVBoxLayout(popover_);
    sourceStack_->setSpacing(6);
    sourceStack_->setContentsMargins(14, 12, 14, 12);
    auto* separator = new QFrame(popover_);
    separator->setObjectName(QStringLiteral("source.separator"));
    separator->setFrameShape(QFrame::HLine);
    sourceStack_->addWidget(separator);
    auto* flows = new QHBoxLayout;
    flows->setSpacing(6);
    for (const char* title : {"Horizontal", "Vertical"}) {
        auto* button = new QPushButton(QString::fromLatin1(title), popover_);
        button->setCheckable(true);
        QFont font = button->font();
        font.setPixelSize(12);
        font.setWeight(QFont::DemiBold);
        button->setFont(font);
        const ContainerFlow flow = flowButtons_.empty() ? ContainerFlow::horizontal : ContainerFlow::vertical;
        connect(button, &QPushButton::clicked, this, [this, flow] { onFlow(flow); });
        flows->addWidget(button);
        flowButtons_.push_back(button);
    }
    flows->addStretch(1);
    sourceStack_->addLayout(flows);
    sourceStack_->addStretch(1);
    popover_->resize(260, 300);
    refreshSourceControls();
}

std::vector<StageFill> ContainerCard::offeredSources() const {
    std::vector<StageFill> offered = availableSources;
    for (const auto* list : {&box_.fills, &box_.waiting})
        for (const StageFill& source : *list)
            if (std::find(offered.begin(), offered.end(), source) == offered.end()) offered.push_back(source);
    return offered;
}

QString ContainerCard::sourceTitle(const StageFill& source) const {
    QString title = qs(source.localizedTitle());
    if (std::find(box_.waiting.begin(), box_.waiting.end(), source) != box_.waiting.end())
        title += QStringLiteral(" · ") + qs(L10n::t("scenes.standby"));
    return title;
}

void ContainerCard::refreshSourceControls() {
    for (QCheckBox* check : sourceChecks_) delete check;
    sourceChecks_.clear();
    const std::vector<StageFill> offered = offeredSources();
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const StageFill& source = offered[i];
        auto* check = new QCheckBox(shown(sourceTitle(source)), popover_);
        QFont font = check->font();
        font.setPixelSize(13);
        font.setWeight(QFont::Medium);
        check->setFont(font);
        const bool kept = std::find(box_.fills.begin(), box_.fills.end(), source) != box_.fills.end() ||
                          std::find(box_.waiting.begin(), box_.waiting.end(), source) != box_.waiting.end();
        check->setChecked(kept);
        // Each box stands for its place in the offered list when it was built.
        connect(check, &QCheckBox::clicked, this, [this, i] {
            const std::vector<StageFill> now = offeredSources();
            if (i < now.size())
                onToggleSource(now[i]);
        });
        sourceChecks_.push_back(check);
        sourceStack_->insertWidget(static_cast<int>(i), check);
    }
    if (flowButtons_.size() == 2) {
        flowButtons_[0]->setChecked(box_.flow == ContainerFlow::horizontal);
        flowButtons_[1]->setChecked(box_.flow == ContainerFlow::vertical);
    }
    popover_->setFixedSize(260, 80 + 28 * static_cast<int>(std::max<std::size_t>(1, offered.size())));
}

void ContainerCard::showSources() {
    refreshSourceControls();
    // Under the sources chip, its trailing edge on the chip's.
    const QPoint below = addButton_->mapToGlobal(QPoint(addButton_->width(), addButton_->height()));
    QPoint at(below.x() - popover_->width(), below.y() + 2);
    // Near the screen's lower edge it opens above the chip instead, and it never leaves the
    // screen: the flow buttons at its foot stay in reach.
    if (const QScreen* screen = addButton_->screen()) {
        const QRect room = screen->availableGeometry();
        if (at.y() + popover_->height() > room.bottom() + 1) {
            const int above = addButton_->mapToGlobal(QPoint(0, 0)).y() - 2 - popover_->height();
            at.setY(above >= room.top() ? above : room.bottom() + 1 - popover_->height());
        }
        at.setY(std::max(at.y(), room.top()));
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - popover_->width())));
    }
    popover_->move(at);
    popover_->show();
}

void ContainerCard::paintChips(double side) {
    const double k = std::max(chromeScale, 1.0) * zoom;
    const QString chip = QStringLiteral("background: rgba(20, 20, 20, 235); color: white; border: %1px solid white; border-radius: %2px;")
                             .arg(1.5 * k, 0, 'f', 1)
                             .arg(side * 0.5, 0, 'f', 1);
    const QString tip = qs(L10n::t("scenes.sources.toggle"));
    addButton_->setToolTip(tip);
    addButton_->setAccessibleName(tip);
    QFont bold = font();
    bold.setPixelSize(std::max(1, int(std::lround(std::max(10.0, side * 0.42)))));
    bold.setBold(true);
    addButton_->setFont(bold);
    addButton_->setText(QStringLiteral("+/\u2212"));
    addButton_->setStyleSheet(QStringLiteral("QPushButton { %1 padding: 0; }").arg(chip));
    const QString removeTip = qs(L10n::t("scenes.removeContainer"));
    removeButton_->setToolTip(removeTip);
    removeButton_->setAccessibleName(removeTip);
    const int symbol = int(std::max(10.0, side * 0.42));
    removeButton_->setIcon(SymbolImages::tinted("xmark", Qt::white, symbol));
    removeButton_->setIconSize(QSize(symbol, symbol));
    removeButton_->setStyleSheet(QStringLiteral("QPushButton { %1 padding: 0; }").arg(chip));
    QFont semibold = font();
    semibold.setPixelSize(std::max(1, int(std::lround(std::max(11.0, side * 0.5)))));
    semibold.setWeight(QFont::DemiBold);
    for (auto [widget, title, tipKey] : {std::tuple<QAbstractButton*, const char*, const char*> {fitCheck_, "scenes.fit", "scenes.fit.tip"},
                                         std::tuple<QAbstractButton*, const char*, const char*> {maxButton_, "scenes.max", "scenes.max.tip"}}) {
        widget->setText(qs(L10n::t(title)));
        widget->setToolTip(qs(L10n::t(tipKey)));
        widget->setFont(semibold);
        widget->setStyleSheet(QStringLiteral("%1 { %2 padding: 0 %3px; }")
                                  .arg(widget == fitCheck_ ? QStringLiteral("QCheckBox") : QStringLiteral("QPushButton"), chip)
                                  .arg(side * 0.25, 0, 'f', 1));
    }
    // The box of "Fit" in white on the dark chip: hollow when off, filled when on.
    fitCheck_->setStyleSheet(fitCheck_->styleSheet() +
                             QStringLiteral(" QCheckBox::indicator { width: %1px; height: %1px; border: %2px solid white; border-radius: %3px; }"
                                            " QCheckBox::indicator:checked { background: white; }")
                                 .arg(side * 0.4, 0, 'f', 1)
                                 .arg(std::max(1.0, k), 0, 'f', 1)
                                 .arg(side * 0.08, 0, 'f', 1));
}

void ContainerCard::layoutChips() {
    addButton_->setHidden(compact);
    removeButton_->setHidden(compact || !canRemove);
    if (compact) {
        fitCheck_->hide();
        maxButton_->hide();
        return;
    }
    const double k = std::max(chromeScale, 1.0) * zoom;
    const double W = width(), m = 6 * k, e = 22 * k, f = 30 * k;
    // A change of size or language paints the chips again, once.
    const std::string stamp = std::to_string(std::lround(10 * e)) + "|" + L10n::t("scenes.fit") + "|" + L10n::t("scenes.max");
    if (stamp != chipStamp_) {
        chipStamp_ = stamp;
        paintChips(e);
    }
    auto place = [](QWidget* chip, const QRectF& frame) {
        const QRect at = frame.toRect();
        if (chip->geometry() != at) chip->setGeometry(at);
    };
    const QRectF sources(W - f - m, m, f, e);
    const QRectF remove(W - f - e - 2 * m, m, e, e);
    place(addButton_, sources);
    place(removeButton_, remove);
    fitCheck_->setChecked(box_.fit);
    const double fitWidth = fitCheck_->sizeHint().width() + 14 * k;
    const double maxWidth = maxButton_->sizeHint().width() + 14 * k;
    const QRectF anchor = removeButton_->isHidden() ? sources : remove;
    const QRectF fit(anchor.left() - m - fitWidth, m, fitWidth, e);
    const QRectF max(fit.left() - m - maxWidth, m, maxWidth, e);
    // A narrow card gives up "Max" first, then "Fit".
    const bool fitShown = fit.left() >= m;
    place(fitCheck_, fit);
    place(maxButton_, max);
    fitCheck_->setVisible(fitShown);
    maxButton_->setVisible(fitShown && max.left() >= m);
    for (QWidget* chip : std::initializer_list<QWidget*> {addButton_, removeButton_, fitCheck_, maxButton_}) chip->raise();
}

// ---- Reorder grips -------------------------------------------------------------------------------

CellGrip::CellGrip(ContainerCard* card, std::string source) : QWidget(card), token(std::move(source)), card_(card) {
    setToolTip(qs(L10n::t("scenes.reorder.tip")));
    setCursor(Qt::OpenHandCursor);
}

void CellGrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(Qt::white, std::max(1.5, 1.5 * chromeScale)));
    p.setBrush(QColor::fromRgbF(0.08f, 0.08f, 0.08f, 0.92f));
    p.drawRoundedRect(all, all.height() / 2, all.height() / 2);
    const int side = int(std::max(10.0, 0.46 * height()));
    const QIcon icon = SymbolImages::tinted(horizontal ? "arrow.left.arrow.right" : "arrow.up.arrow.down", Qt::white, side);
    const QRect mark(QPoint(0, 0), QSize(side, side));
    if (!icon.isNull()) {
        icon.paint(&p, mark.translated(rect().center() - mark.center()));
        return;
    }
    // Two arrows along the flow when the icon theme has none.
    p.setPen(QPen(Qt::white, 1.5));
    const QPointF c = QRectF(rect()).center();
    const double r = side / 2.0;
    const QPointF a = horizontal ? QPointF(c.x() - r, c.y()) : QPointF(c.x(), c.y() - r);
    const QPointF b = horizontal ? QPointF(c.x() + r, c.y()) : QPointF(c.x(), c.y() + r);
    p.drawLine(a, b);
    const QPointF across = horizontal ? QPointF(0, r / 2) : QPointF(r / 2, 0);
    const QPointF along = horizontal ? QPointF(r / 2, 0) : QPointF(0, r / 2);
    p.drawLine(a, a + along + across);
    p.drawLine(a, a + along - across);
    p.drawLine(b, b - along + across);
    p.drawLine(b, b - along - across);
}

void CellGrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) card_->beginReorder(token);
}

void CellGrip::mouseMoveEvent(QMouseEvent* event) { card_->continueReorder(mapToParent(event->position())); }

void CellGrip::mouseReleaseEvent(QMouseEvent*) { card_->endReorder(); }

void ContainerCard::layoutPersonChips() {
    const bool wanted = !compact && onPerson;
    std::vector<std::string> tokens;
    if (wanted)
        for (const StageFill& f : box_.fills) tokens.push_back(f.token());
    for (auto& [token, chip] : personChips_)
        if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) chip->hide();
    if (!wanted) return;
    const double s = std::max(chromeScale, 1.0) * zoom;
    const double H = 22 * s, g = 6 * s;
    QFont font = this->font();
    font.setPixelSize(std::max(1, int(std::lround(std::max(11.0 * zoom, 0.46 * H)))));
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double rightLimit = width() - g;
    const std::size_t cells = ShowContainers::cells(static_cast<int>(box_.fills.size()), box_.flow).size();
    for (std::size_t k = 0; k < box_.fills.size() && k < cells; ++k) {
        const std::string& token = tokens[k];
        if (std::find(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(k), token) != tokens.begin() + static_cast<std::ptrdiff_t>(k))
            continue;  // a source listed twice carries one chip, on its first cell
        QPushButton*& chip = personChips_[token];
        if (!chip) {
            chip = new QPushButton(this);
            chip->setObjectName(QString::fromStdString(token));
            chip->setFlat(true);
            chip->setCursor(Qt::PointingHandCursor);
            chip->setToolTip(qs(L10n::t("nameplate.tip")));
            connect(chip, &QPushButton::clicked, this, [this, token] {
                for (const StageFill& f : box_.fills)
                    if (f.token() == token) {
                        onPerson(f);
                        return;
                    }
            });
        }
        // The directory's name when the picture has a person it knows, else the invitation.
        std::optional<std::string> name;
        if (auto id = box_.people.find(token); id != box_.people.end() && questions) name = questions->personName(id->second);
        const bool assigned = name.has_value();
        const QString title = assigned ? qs(*name) : qs(L10n::t("nameplate.add"));
        const std::string stamp = title.toStdString() + "|" + (assigned ? "true" : "false") + "|" + std::to_string(int(H * 10));
        if (chipStamps_[token] != stamp) {
            chipStamps_[token] = stamp;
            chip->setFont(font);
            const QString fill = assigned ? QStringLiteral("rgba(26, 87, 158, 242)") : QStringLiteral("rgba(20, 20, 20, 235)");
            chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: %2px solid white; border-radius: %3px;"
                                               " padding: 0 %4px; text-align: left; }")
                                    .arg(fill)
                                    .arg(1.5 * std::max(chromeScale, 1.0) * zoom, 0, 'f', 1)
                                    .arg(H / 2, 0, 'f', 1)
                                    .arg(H * 0.3, 0, 'f', 1));
            const QIcon icon = SymbolImages::tinted(assigned ? "person.text.rectangle.fill" : "person.text.rectangle", Qt::white,
                                                    int(std::max(11.0, 0.46 * H)));
            chip->setIcon(icon);
            chip->setIconSize(QSize(int(0.46 * H), int(0.46 * H)));
            chip->setAccessibleName(title);
            chip->setText(QStringLiteral(" ") + shown(title));
        }
        const QRectF c = cellRect(k);
        const double textWidth = metrics.horizontalAdvance(title);
        const double w = std::min(std::max(2 * H, c.width() - 2 * g), 1.9 * H + textWidth);
        double x = c.center().x() - w / 2;
        // The last picture's chip keeps clear of the card's right edge.
        if (k + 1 == box_.fills.size() && rightLimit - w < x) x = rightLimit - w;
        x = std::max(x, c.left() + g);
        QRect frame = QRectF(x, c.top() + g, w, H).toRect();
        // Below the card's own chips (Max, Fit, sources, remove) where it would lie over them.
        for (const QWidget* top : std::initializer_list<const QWidget*> {maxButton_, fitCheck_, addButton_, removeButton_})
            if (!top->isHidden() && frame.intersects(top->geometry())) frame.moveTop(top->geometry().bottom() + 1 + int(g / 2));
        if (chip->geometry() != frame) chip->setGeometry(frame);
        chip->show();
        chip->raise();
    }
}

void ContainerCard::layoutGrips() {
    layoutPersonChips();
    const bool wanted = !compact && box_.fills.size() >= 2;
    std::vector<std::string> tokens;
    if (wanted)
        for (const StageFill& f : box_.fills) tokens.push_back(f.token());
    for (auto& [token, grip] : grips_)
        if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) grip->hide();
    if (!wanted) return;
    const double k = std::max(chromeScale, 1.0) * zoom;
    const double m = 6 * k, h = 22 * k, u = 1.6 * h;
    const std::size_t cells = ShowContainers::cells(static_cast<int>(box_.fills.size()), box_.flow).size();
    for (std::size_t i = 0; i < box_.fills.size() && i < cells; ++i) {
        const std::string& token = tokens[i];
        CellGrip*& grip = grips_[token];
        if (!grip) grip = new CellGrip(this, token);
        grip->horizontal = box_.flow == ContainerFlow::horizontal;
        grip->chromeScale = k;
        const QRectF r = cellRect(i);
        // Centred at the bottom of its cell.
        const QRect frame = QRectF(r.center().x() - u / 2, r.bottom() - m - h, u, h).toRect();
        if (grip->geometry() != frame) grip->setGeometry(frame);
        grip->setVisible(r.width() >= u + 2 * m && r.height() >= 2 * h + 2 * m);
        grip->raise();
        grip->update();
    }
}

void ContainerCard::beginReorder(const std::string& token) {
    if (box_.fills.size() < 2) return;
    auto found = std::find_if(box_.fills.begin(), box_.fills.end(), [&](const StageFill& f) { return f.token() == token; });
    if (found == box_.fills.end()) return;
    reordering_ = *found;
    onPanBegin();
    setCursor(Qt::ClosedHandCursor);
    updateHover(std::nullopt, altHeld_);
}

void ContainerCard::continueReorder(QPointF p) {
    if (!reordering_ || width() <= 1 || height() <= 1) return;
    auto found = std::find(box_.fills.begin(), box_.fills.end(), *reordering_);
    if (found == box_.fills.end()) return;
    const auto i = static_cast<std::size_t>(found - box_.fills.begin());
    const auto n = static_cast<long>(box_.fills.size());
    // Stacked cells run from the top; side-by-side ones from the left.
    const double f = box_.flow == ContainerFlow::vertical ? p.y() / height() : p.x() / width();
    const auto k = static_cast<std::size_t>(std::clamp(static_cast<long>(std::floor(f * double(n))), 0L, n - 1));
    if (k == i) return;
    ShowContainer next = box_;
    const StageFill moved = next.fills[i];
    next.fills.erase(next.fills.begin() + static_cast<std::ptrdiff_t>(i));
    next.fills.insert(next.fills.begin() + static_cast<std::ptrdiff_t>(k), moved);
    setBox(next);
    onReorder(box_.fills, false);
}

void ContainerCard::endReorder() {
    if (!reordering_) return;
    reordering_.reset();
    unsetCursor();
    updateHover(std::nullopt, altHeld_);
    onReorder(box_.fills, true);
}

void ContainerCard::openLook(const StageFill& source) {
    auto found = std::find(box_.fills.begin(), box_.fills.end(), source);
    if (found == box_.fills.end() || !window()) return;
    const QRectF cell = cellRect(static_cast<std::size_t>(found - box_.fills.begin()));
    if (cell.isEmpty()) return;
    const QRect near(mapToGlobal(cell.topLeft().toPoint()), cell.size().toSize());
    onLook(source, near);
}

void ContainerCard::setPictures(PictureMap pictures) {
    pictures_ = std::move(pictures);
    ++pictureUpdates_;
    update();
}

void ContainerCard::setLens(const std::optional<ProgramLens>& lens) {
    // The pulse hands the lens to every card each time: only a change repaints.
    const auto same = [](const ProgramLens& a, const ProgramLens& b) {
        return a.source == b.source && a.point.x == b.point.x && a.point.y == b.point.y && a.shape == b.shape &&
               a.size.width == b.size.width && a.size.height == b.size.height && a.zoom == b.zoom;
    };
    if (lens_.has_value() == lens.has_value() && (!lens || same(*lens_, *lens))) return;
    lens_ = lens;
    update();
}

QRectF ContainerCard::cellRect(std::size_t i) const {
    const auto cells = ShowContainers::cells(static_cast<int>(box_.fills.size()), box_.flow);
    if (i >= cells.size()) return {};
    return BoardSpace::toWidget(BoardGeometry::placed(cells[i], {0, 0, double(width()), double(height())}), height());
}

std::optional<std::size_t> ContainerCard::cellAt(QPointF point) const {
    for (std::size_t i = 0; i < box_.fills.size(); ++i)
        if (cellRect(i).contains(point)) return i;
    return std::nullopt;
}

std::optional<std::size_t> ContainerCard::zoomableCell(QPointF point) const {
    if (compact || box_.fit) return std::nullopt;
    const auto cell = cellAt(point);
    if (!cell || !pictures_.contains(box_.fills[*cell])) return std::nullopt;
    const QRectF r = cellRect(*cell);
    if (r.width() <= 1 || r.height() <= 1) return std::nullopt;
    return cell;
}

std::optional<std::size_t> ContainerCard::croppedCell(QPointF point) const {
    const auto cell = zoomableCell(point);
    if (!cell) return std::nullopt;
    const auto found = pictures_.find(box_.fills[*cell]);
    const QRectF r = cellRect(*cell);
    const std::string token = box_.fills[*cell].token();
    const double zoomFactor = box_.zoom.contains(token) ? box_.zoom.at(token) : 1;
    const Size part = found->second.shown(r.width() / r.height(), zoomFactor);
    if (part.width < 0.999 || part.height < 0.999) return cell;
    return std::nullopt;
}

std::optional<ContainerCorner> ContainerCard::cornerGrip(QPointF p) const {
    if (compact) return std::nullopt;
    const double s = std::max(chromeScale, 1.0) * zoom;
    const double side = 12 * s, in = 4 * s, grow = 6 * s;
    const double W = width(), H = height();
    // y-up card coordinates, corners tried in their declared order.
    const Point q {p.x(), H - p.y()};
    for (ContainerCorner c : {ContainerCorner::bottomLeft, ContainerCorner::bottomRight, ContainerCorner::topLeft,
                              ContainerCorner::topRight}) {
        const bool left = c == ContainerCorner::bottomLeft || c == ContainerCorner::topLeft;
        const bool bottom = c == ContainerCorner::bottomLeft || c == ContainerCorner::bottomRight;
        const double x = left ? in : W - side - in, y = bottom ? in : H - side - in;
        if (q.x >= x - grow && q.x <= x + side + grow && q.y >= y - grow && q.y <= y + side + grow) return c;
    }
    return std::nullopt;
}

QPointF ContainerCard::inHolder(QPointF cardPoint) const { return parentWidget() ? mapToParent(cardPoint) : cardPoint; }

void ContainerCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double k = std::max(chromeScale, 1.0) * zoom;
    const QRectF all = rect();
    const double radius = compact ? 3 : 6 * k;
    QPainterPath clip;
    clip.addRoundedRect(all, radius, radius);
    p.save();
    p.setClipPath(clip);
    p.setOpacity(std::clamp(box_.opacity, 0.05, 1.0));
    if (!seeThrough) p.fillRect(all, QColor(28, 28, 30));
    if (box_.fills.empty()) {
        // An empty container still shows where it is, faintly over the scene in the editor.
        const float white = compact ? 0.18f : (seeThrough ? 1.0f : 0.12f);
        p.fillRect(all, QColor::fromRgbF(white, white, white, !compact && seeThrough ? 0.06f : 1.0f));
        if (!compact && all.width() > 12 * k && all.height() > 8 * k) {
            QFont font = p.font();
            font.setPointSizeF(12 * k);
            font.setWeight(QFont::DemiBold);
            p.setFont(font);
            // Light ink like the card's other texts: the field is dark in either appearance.
            p.setPen(QColor(255, 255, 255, 115));
            p.drawText(all, Qt::AlignCenter, QFontMetrics(font).elidedText(QStringLiteral("Empty"), Qt::ElideRight, int(all.width())));
        }
    }
    const auto cells = ShowContainers::cells(static_cast<int>(box_.fills.size()), box_.flow);
    const Rect bounds {0, 0, all.width(), all.height()};
    // Output pixels at 1080 lines in card points, for the cells' borders and shadows.
    const double px = all.height() / std::max(box_.h, 0.01) / 1080;
    struct LensSource {
        const QImage* image;
        Rect box;
        Rect shown;
        Rect look;
    };
    std::optional<LensSource> lensSource;
    for (std::size_t i = 0; i < box_.fills.size() && i < cells.size(); ++i) {
        const StageFill& source = box_.fills[i];
        const Rect cell = BoardGeometry::placed(cells[i], bounds);
        auto found = pictures_.find(source);
        const QImage* image = found == pictures_.end() ? nullptr : BoardSpace::imageOf(found->second);
        if (image && !image->isNull()) {
            if (!seeThrough) p.fillRect(BoardSpace::toWidget(cell, all.height()), Qt::black);
            const std::string token = source.token();
            const auto focus = box_.focus.contains(token) ? box_.focus.at(token) : Point {0.5, 0.5};
            const double zoomFactor = box_.zoom.contains(token) ? box_.zoom.at(token) : 1;
            const Placement placed = placement(cell, found->second, box_.fit, focus, zoomFactor);
            const Rect from = BoardGeometry::pictureSource(placed.shown, {double(image->width()), double(image->height())});
            const QRectF target = BoardSpace::toWidget(placed.frame, all.height());
            const ShowImageMask mask = box_.masks.contains(token) ? box_.masks.at(token) : ShowImageMask::none;
            const CellMaskStyle style = box_.maskStyles.contains(token) ? box_.maskStyles.at(token) : CellMaskStyle {};
            const CellFrame frame = box_.cellFrames.contains(token) ? box_.cellFrames.at(token) : CellFrame {};
            const Rect outline = MaskOutline::styledOutline(mask, placed.frame, style);
            const double corner = MaskOutline::styledCorner(mask, outline, style);
            const QRectF outlineRect = BoardSpace::toWidget(outline, all.height());
            const QPainterPath shape = ShowGraphicRaster::maskPath(mask, outlineRect, corner);
            // The shadow under the cell's shape, falling downward.
            if (frame.shadow >= 0.01) {
                const double spread = frame.shadow * std::min(outline.width, outline.height) * 0.06 + 4 * px;
                const double blur = std::max(0.45 * spread, 0.5);
                p.save();
                p.setPen(Qt::NoPen);
                p.translate(0, 0.35 * spread);
                // A soft edge from a few widening rings, then the core.
                for (int ring = 3; ring >= 1; --ring) {
                    p.setBrush(Qt::NoBrush);
                    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, float(frame.shadow * 0.65 / 4)), blur * ring * 0.66, Qt::SolidLine,
                                  Qt::RoundCap, Qt::RoundJoin));
                    p.drawPath(shape);
                }
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgbF(0, 0, 0, float(std::min(frame.shadow * 0.65, 1.0))));
                p.drawPath(shape);
                p.restore();
            }
            // Feathered only on the container's outer edges this cell touches.
            EdgeFeather feather = ShowContainers::outerEdges(cells[i], melted);
            const bool masked = mask != ShowImageMask::none;
            if (!feather.isZero()) {
                const double sx = all.width() / std::max(box_.w, 0.01), sy = all.height() / std::max(box_.h, 0.01);
                feather.left *= sx;
                feather.right *= sx;
                feather.bottom *= sy;
                feather.top *= sy;
                const QRect layerRect = target.toAlignedRect().intersected(all.toAlignedRect());
                if (!layerRect.isEmpty()) {
                    QImage layer(layerRect.size(), QImage::Format_ARGB32_Premultiplied);
                    layer.fill(Qt::transparent);
                    QPainter lp(&layer);
                    lp.setRenderHint(QPainter::SmoothPixmapTransform);
                    lp.translate(-layerRect.topLeft());
                    if (masked) lp.setClipPath(shape);
                    lp.drawImage(target, *image, QRectF(from.x, from.y, from.width, from.height));
                    lp.setClipping(false);
                    BoardSpace::fadeEdges(lp, cell.width > 0 ? BoardSpace::toWidget(cell, all.height()) : target, feather);
                    lp.end();
                    p.drawImage(layerRect.topLeft(), layer);
                }
            } else if (masked) {
                p.save();
                p.setClipPath(shape, Qt::IntersectClip);
                p.drawImage(target, *image, QRectF(from.x, from.y, from.width, from.height));
                p.restore();
            } else {
                p.drawImage(target, *image, QRectF(from.x, from.y, from.width, from.height));
            }
            // The cell's own outline, wholly inside its shape.
            const double lw = frame.border * px;
            if (lw >= 0.3) {
                const Rect inset {outline.x + lw / 2, outline.y + lw / 2, std::max(outline.width - lw, 0.0), std::max(outline.height - lw, 0.0)};
                const QPainterPath line = ShowGraphicRaster::maskPath(mask, BoardSpace::toWidget(inset, all.height()), corner);
                p.save();
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(ShowGraphicRaster::readColor(frame.borderHex).value_or(Qt::white), lw));
                p.drawPath(line);
                p.restore();
            }
            if (lens_ && (questions ? questions->sameSource(lens_->source, source) : lens_->source == source)) lensSource = LensSource {image, placed.frame, placed.shown, found->second.look};
        } else {
            // No picture: the source's colour with its icon and name, light ink except on a slide.
            QColor colour = BoardSpace::sourceColour(source);
            if (seeThrough && !compact) colour.setAlphaF(0.72f);
            const QRectF r = BoardSpace::toWidget(cell, all.height());
            p.fillRect(r, colour);
            const QColor ink = PictureKind::of(source)->darkInk() ? Qt::black : Qt::white;
            if (compact) {
                if (r.width() >= 18 && r.height() >= 18) drawBadge(p, source, r, ink, false);
            } else if (UserDefaults::standard().boolValue("korvessa.livePreviewOthers")) {
                const double R = std::min(14 * k, std::max(10 * k, 0.22 * r.height()));
                drawLabel(p, qs(source.localizedTitle()), r, ink, R);
                if (r.height() > 4.5 * R) {
                    QColor faint = ink;
                    faint.setAlphaF(0.6f);
                    drawLabel(p, qs(L10n::t("preview.none")), QRectF(r.left(), r.center().y() + 0.9 * R, r.width(), R), faint, 0.72 * R);
                }
            } else {
                drawBadge(p, source, r, ink, true);
            }
        }
    }
    // The presenter's lens over the picture it magnifies.
    if (lens_ && lensSource) {
        const double kk = std::max(chromeScale, 1.0);
        // The lens point is in the source as shown; its crop places it in the picture, as the
        // program's lens does.
        const Rect& look = lensSource->look;
        const Point centre {look.x + lens_->point.x * look.width, look.y + lens_->point.y * look.height};
        if (const auto place = BoardGeometry::lensPlace(centre, lens_->size, lens_->zoom, lens_->shape == LensShape::circle,
                                                        lensSource->box, lensSource->shown, all.width(), kk)) {
            const QImage& image = *lensSource->image;
            const Rect from = BoardGeometry::pictureSource(place->part, {double(image.width()), double(image.height())});
            const QRectF rim = BoardSpace::toWidget(place->rim, all.height());
            const QRectF frame = BoardSpace::toWidget(place->frame, all.height());
            p.save();
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 115));
            p.drawRoundedRect(rim, place->rimRadius, place->rimRadius);
            QPainterPath round;
            round.addRoundedRect(frame, place->radius, place->radius);
            p.setClipPath(round, Qt::IntersectClip);
            p.drawImage(frame, image, QRectF(from.x, from.y, from.width, from.height));
            p.setClipping(false);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(Qt::white, 2 * kk));
            p.drawRoundedRect(frame, place->radius, place->radius);
            p.restore();
        }
    }
    p.restore();
    paintFrame(p);
    const QColor accent = palette().color(QPalette::Highlight);
    if (compact) {
        // A board tile is a plain plan of its cells with an outline: its scene's name is the
        // tile's own caption, so the card adds no title.
        p.setBrush(Qt::NoBrush);
        if (chosen) {
            p.setPen(QPen(accent, 2 * k));
            p.drawRoundedRect(all.adjusted(k, k, -k, -k), radius, radius);
        } else {
            p.setPen(QPen(QColor(255, 255, 255, 90), 1));
            p.drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        }
        return;
    }
    // Each picture's name in its top-left corner.
    for (std::size_t i = 0; i < box_.fills.size() && i < cells.size(); ++i) {
        auto found = pictures_.find(box_.fills[i]);
        const QImage* image = found == pictures_.end() ? nullptr : BoardSpace::imageOf(found->second);
        if (image && !image->isNull()) drawTag(p, qs(box_.fills[i].localizedTitle()), cellRect(i));
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(chosen ? QPen(accent, 3 * k) : QPen(QColor::fromRgbF(1, 1, 1, 0.28f), 1.5 * k));
    p.drawRoundedRect(all.adjusted(k, k, -k, -k), radius, radius);
    drawTitle(p);
    if (chosen) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        const double side = 12 * k, in = 4 * k;
        for (QPointF at : {QPointF(in, in), QPointF(all.width() - side - in, in), QPointF(in, all.height() - side - in),
                           QPointF(all.width() - side - in, all.height() - side - in)})
            p.drawRoundedRect(QRectF(at, QSizeF(side, side)), 2 * k, 2 * k);
    }
    std::optional<StageFill> hinted = hoverSource_;
    if (pan_)
        for (const StageFill& f : box_.fills)
            if (f.token() == pan_->token) hinted = f;
    if (hinted) drawPanHint(p, *hinted);
}

QFont ContainerCard::chromeFont(QPainter& p, double size) const {
    QFont font = this->font();
    // Sizes are in card pixels whatever the screen's dots per inch.
    const int dpi = p.device() ? p.device()->logicalDpiY() : logicalDpiY();
    font.setPointSizeF(std::max(size, 0.5) * 72.0 / std::max(dpi, 1));
    font.setWeight(QFont::DemiBold);
    return font;
}

void ContainerCard::drawLabel(QPainter& p, const QString& text, const QRectF& r, const QColor& color, double size) const {
    const double k = std::max(chromeScale, 1.0) * zoom;
    if (!(r.width() > 12 * k && r.height() > 8 * k)) return;
    const QFont font = chromeFont(p, std::max(size, 9 * k));
    const QFontMetricsF metrics(font);
    const double h = metrics.height();
    p.save();
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(r.left(), r.center().y() - h / 2, r.width(), h), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               metrics.elidedText(text, Qt::ElideRight, r.width()));
    p.restore();
}

void ContainerCard::drawBadge(QPainter& p, const StageFill& source, const QRectF& r, const QColor& ink, bool named) const {
    const double k = std::max(chromeScale, 1.0) * zoom;
    const double i = std::clamp(0.46 * std::min(r.width(), r.height()), 12 * k, 96 * k);
    const double t = std::clamp(0.3 * i, 10 * k, 16 * k);
    const bool nameShown = named && r.height() > i + 3.2 * t && 4 * t < r.width();
    const double block = i + (nameShown ? 0.5 * t + 1.3 * t : 0);
    const double top = r.center().y() - block / 2;
    if (const auto kind = SourceKind::forFill(source.kindName())) {
        SourceIconStore& icons = SourceIconStore::shared();
        if (const auto icon = icons.image(icons.iconID(*kind), ink); icon && !icon->isNull()) {
            const double side = std::min(r.width() - 4 * k, i);
            if (side > 0) {
                p.save();
                p.setOpacity(p.opacity() * 0.95);
                p.drawImage(QRectF(r.center().x() - side / 2, top + (i - side) / 2, side, side), *icon);
                p.restore();
            }
        }
    }
    if (nameShown) {
        QColor faint = ink;
        faint.setAlphaF(0.85f);
        drawLabel(p, qs(source.localizedTitle()), QRectF(r.left(), top + i + 0.5 * t, r.width(), 1.3 * t), faint, t);
    }
}

void ContainerCard::drawTag(QPainter& p, const QString& text, const QRectF& cell) const {
    const double k = std::max(chromeScale, 1.0) * zoom;
    const QFont font = chromeFont(p, 10 * k);
    const QFontMetricsF metrics(font);
    const double tw = metrics.horizontalAdvance(text), th = metrics.height(), u = 4 * k;
    const QRectF tag(cell.left() + u, cell.top() + u, std::min(std::max(cell.width() - 2 * u, 0.0), tw + 2 * u), th + u);
    if (!(tag.width() > 12 * k && cell.height() > 2 * tag.height())) return;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
    p.drawRoundedRect(tag, 3 * k, 3 * k);
    p.setFont(font);
    p.setPen(Qt::white);
    const QRectF inner = tag.adjusted(u, u / 2, -u, -u / 2);
    p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, metrics.elidedText(text, Qt::ElideRight, inner.width()));
    p.restore();
}

void ContainerCard::drawTitle(QPainter& p) const {
    const double k = std::max(chromeScale, 1.0) * zoom;
    const double W = width(), H = height();
    // Along the bottom edge, clear of the chips at the top.
    const QRectF label(22 * k, H - 22 * k, std::max(20.0, W - 44 * k), 16 * k);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.45f));
    p.drawRoundedRect(label.adjusted(-4 * k, -2 * k, 4 * k, 2 * k), 4 * k, 4 * k);
    p.restore();
    drawLabel(p, qs(ShowContainers::title(box_, index)), label, Qt::white, 11 * k);
}

void ContainerCard::drawPanHint(QPainter& p, const StageFill& source) const {
    const double k = std::max(chromeScale, 1.0) * zoom;
    const auto at = std::find(box_.fills.begin(), box_.fills.end(), source);
    const std::size_t cells = ShowContainers::cells(static_cast<int>(box_.fills.size()), box_.flow).size();
    if (at == box_.fills.end() || static_cast<std::size_t>(at - box_.fills.begin()) >= cells) return;
    const QRectF r = cellRect(static_cast<std::size_t>(at - box_.fills.begin()));
    const auto found = pictures_.find(source);
    if (found == pictures_.end() || r.width() <= 1 || r.height() <= 1) return;
    const std::string token = source.token();
    const double z = box_.zoom.contains(token) ? box_.zoom.at(token) : 1;
    const Size part = box_.fit ? Size {1, 1} : found->second.shown(r.width() / r.height(), z);
    const QString prefix =
        z > 1.005 ? QString::fromStdString(L10n::number(AppLanguage::current(), z, 1)) + QString::fromUtf8("\u00d7  \u00b7  ") : QString();
    const bool wide = part.width < 0.999, high = part.height < 0.999;
    const QString arrow = wide && high ? QStringLiteral("\u2725") : wide ? QStringLiteral("\u2194") : high ? QStringLiteral("\u2195") : QString();
    QString text;
    bool emphasised = false;
    if (arrow.isEmpty()) {
        text = prefix + qs(L10n::t("scenes.zoom.hint"));
    } else if (altHeld_ || pan_) {
        text = arrow + QStringLiteral("  ") + qs(L10n::t("scenes.pan.active"));
        emphasised = true;
    } else {
        text = prefix + QStringLiteral("Alt  +  ") + arrow + QStringLiteral("  ") + qs(L10n::t("scenes.pan.hint")) + QStringLiteral("  \u00b7  ") +
               qs(L10n::t("scenes.zoom.hint"));
    }
    const QFont font = chromeFont(p, 12 * k);
    const QFontMetricsF metrics(font);
    const double tw = metrics.horizontalAdvance(text), th = metrics.height(), px = 10 * k, py = 5 * k;
    const QRectF pill(r.center().x() - tw / 2 - px, r.center().y() - th / 2 - py, tw + 2 * px, th + 2 * py);
    if (!(pill.width() < r.width() - 8 * k && pill.height() < r.height() - 8 * k)) return;
    QColor fill = emphasised ? palette().color(QPalette::Highlight) : QColor(Qt::black);
    fill.setAlphaF(emphasised ? 0.85f : 0.6f);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(pill.left() + px, pill.top() + py, tw + 1, th), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    p.restore();
}

namespace {
// Seconds on one clock for every card, so frames of one style move together.
double frameClock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
QColor frameColour(const std::string& hex, double opacity) {
    QColor c = ShowGraphicRaster::readColor(hex).value_or(Qt::white);
    c.setAlphaF(float(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
    return c;
}
} // namespace

void ContainerCard::paintFrame(QPainter& p) {
    const ContainerFrame& frame = box_.frame;
    const BoardGeometry::FramePlace place =
        BoardGeometry::framePlace(frame, box_.opacity, {double(width()), double(height())}, box_.h);
    if (place.period && !frameTimer_) {
        frameTimer_ = new QTimer(this);
        frameTimer_->setInterval(1000 / 30);
        connect(frameTimer_, &QTimer::timeout, this, [this] {
            if (isVisible()) update();
        });
    }
    if (frameTimer_) {
        if (place.period && isVisible() && !frameTimer_->isActive()) frameTimer_->start();
        else if (!place.period && frameTimer_->isActive()) frameTimer_->stop();
    }
    if (!place.ring) return;
    // 0 ... 1 through one cycle of the motion; 0 without motion.
    const double phase = place.period ? std::fmod(frameClock(), *place.period) / *place.period : 0;
    const double there = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase);  // 0 → 1 → 0
    const QRectF ring = BoardSpace::toWidget(place.path, height());
    const QColor c1 = frameColour(frame.colorHex, 1), c2 = frameColour(frame.color2Hex, 1);
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setOpacity(place.opacity);
    switch (frame.style) {
    case ContainerFrameStyle::solid:
    case ContainerFrameStyle::glow: {
        if (place.glowOpacity > 0) {
            // The halo breathes between 0.45 and 1.25 of its strength while it moves.
            const double strength = place.glowOpacity / std::max(place.opacity, 1e-6) * (place.period ? 0.45 + 0.8 * there : 1);
            for (int step = 4; step >= 1; --step) {
                QColor halo = c1;
                halo.setAlphaF(float(std::clamp(strength / 4, 0.0, 1.0)));
                p.setPen(QPen(halo, place.line + place.glowRadius * step / 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawRoundedRect(ring, place.radius, place.radius);
            }
        }
        p.setPen(QPen(c1, place.line));
        p.drawRoundedRect(ring, place.radius, place.radius);
        break;
    }
    case ContainerFrameStyle::gradient: {
        const QRectF all = rect();
        const auto at = [&](double x, double y) { return QPointF(all.width() * x, all.height() * (1 - y)); };
        // At rest the band lies across the diagonal; moving, it slides along it and back.
        QLinearGradient g = place.period ? QLinearGradient(at(-0.8 + 1.6 * there, -0.6 + 1.2 * there), at(0.2 + 1.6 * there, 0.4 + 1.2 * there))
                                         : QLinearGradient(at(-0.3, -0.2), at(1.3, 1.2));
        g.setColorAt(0, c1);
        g.setColorAt(0.5, c2);
        g.setColorAt(1, c1);
        p.setPen(QPen(QBrush(g), place.line));
        p.drawRoundedRect(ring, place.radius, place.radius);
        break;
    }
    case ContainerFrameStyle::flowing: {
        // The colours turn once round the card per cycle.
        QConicalGradient g(rect().center(), 90 - 360 * phase);
        g.setColorAt(0, c1);
        g.setColorAt(0.25, c2);
        g.setColorAt(0.5, c1);
        g.setColorAt(0.75, c2);
        g.setColorAt(1, c1);
        p.setPen(QPen(QBrush(g), place.line));
        p.drawRoundedRect(ring, place.radius, place.radius);
        break;
    }
    }
    p.restore();
}

void ContainerCard::paintFrameShadow(QPainter& p) const {
    const BoardGeometry::FramePlace place =
        BoardGeometry::framePlace(box_.frame, box_.opacity, {double(width()), double(height())}, box_.h);
    if (!place.shadow || !isVisible()) return;
    const QRectF card = QRectF(geometry()).translated(0, place.shadowOffset);
    const double blur = std::max(place.shadowRadius, 0.5);
    p.save();
    p.setBrush(Qt::NoBrush);
    // A soft edge from a few widening rings, then the core.
    for (int ring = 3; ring >= 1; --ring) {
        p.setPen(QPen(QColor::fromRgbF(0, 0, 0, float(place.shadowOpacity / 4)), blur * ring * 0.66, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        p.drawRoundedRect(card, place.radius, place.radius);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, float(std::min(place.shadowOpacity, 1.0))));
    p.drawRoundedRect(card, place.radius, place.radius);
    p.restore();
}

void ContainerCard::mousePressEvent(QMouseEvent* event) {
    menuOpenedByPress_ = false;
    // The menu opens on the press: over the large editor's graphics canvas the press is passed
    // on to the card, but the context-menu event that follows it is not.
    if (event->button() == Qt::RightButton && !compact) {
        menuOpenedByPress_ = true;
        showEditMenu(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF p = event->position();
    if (event->modifiers() & Qt::AltModifier) {
        if (auto cell = croppedCell(p)) {
            const std::string token = box_.fills[*cell].token();
            pan_ = Pan {token, p, box_.focus.contains(token) ? box_.focus.at(token) : Point {0.5, 0.5}};
            setCursor(Qt::ClosedHandCursor);
            update();
            onPanBegin();
            return;
        }
    }
    // Ctrl-drag on a picture moves it along the cells, as its grip does.
    if ((event->modifiers() & Qt::ControlModifier) && !compact && box_.fills.size() >= 2)
        if (auto cell = cellAt(p)) {
            beginReorder(box_.fills[*cell].token());
            return;
        }
    if (!parentWidget()) return;
    pressed_ = true;
    onBegin(inHolder(p), compact ? std::nullopt : cornerGrip(p));
}

void ContainerCard::mouseMoveEvent(QMouseEvent* event) {
    if (reordering_) continueReorder(event->position());
    else if (pan_) panTo(event->position(), false);
    else if (pressed_) {
        onDrag(inHolder(event->position()));
    } else {
        updateHover(event->position(), event->modifiers() & Qt::AltModifier);
    }
}

void ContainerCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (!compact && !watchingAlt_) {
        qApp->installEventFilter(this);
        watchingAlt_ = true;
    }
    updateHover(event->position(), QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
}

void ContainerCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (watchingAlt_) {
        qApp->removeEventFilter(this);
        watchingAlt_ = false;
    }
    hoverPoint_.reset();
    if (hoverSource_ && !reordering_) {
        hoverSource_.reset();
        update();
    }
    if (!pan_ && !reordering_) unsetCursor();
}

bool ContainerCard::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
        updateHover(std::nullopt, event->type() == QEvent::KeyPress);
    return QWidget::eventFilter(watched, event);
}

void ContainerCard::updateHover(std::optional<QPointF> point, bool alt) {
    if (point) hoverPoint_ = point;
    std::optional<StageFill> hovered = reordering_;
    if (!hovered && hoverPoint_)
        if (const auto cell = zoomableCell(*hoverPoint_)) hovered = box_.fills[*cell];
    if (hovered != hoverSource_ || alt != altHeld_) {
        hoverSource_ = hovered;
        altHeld_ = alt;
        update();
    }
    if (pan_ || reordering_) return;
    if (alt && hoverPoint_ && croppedCell(*hoverPoint_)) setCursor(Qt::OpenHandCursor);
    else unsetCursor();
}

void ContainerCard::mouseReleaseEvent(QMouseEvent* event) {
    if (reordering_) {
        endReorder();
        return;
    }
    if (pan_) {
        panTo(event->position(), true);
        pan_.reset();
        update();
        updateHover(event->position(), event->modifiers() & Qt::AltModifier);
        return;
    }
    if (!pressed_) return;
    pressed_ = false;
    onEnd();
}

void ContainerCard::panTo(QPointF point, bool finished) {
    auto source = std::find_if(box_.fills.begin(), box_.fills.end(), [&](const StageFill& f) { return f.token() == pan_->token; });
    if (source == box_.fills.end()) return;
    const std::size_t i = static_cast<std::size_t>(source - box_.fills.begin());
    auto found = pictures_.find(*source);
    const QRectF cell = cellRect(i);
    ShowContainer next = box_;
    if (found != pictures_.end() && !box_.fit && cell.width() > 1 && cell.height() > 1) {
        const double zoomFactor = box_.zoom.contains(pan_->token) ? box_.zoom.at(pan_->token) : 1;
        const Size part = found->second.shown(cell.width() / cell.height(), zoomFactor);
        Point focus = pan_->focus;
        const QPointF d = point - pan_->start;
        // Dragging the picture right shows more of its left side; screen y runs down.
        if (part.width < 1) focus.x = std::clamp(focus.x - d.x() / cell.width() * part.width / (1 - part.width), 0.0, 1.0);
        if (part.height < 1) focus.y = std::clamp(focus.y + d.y() / cell.height() * part.height / (1 - part.height), 0.0, 1.0);
        next.focus[pan_->token] = focus;
    }
    onFocus(next, finished);
}

void ContainerCard::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (event->modifiers() & Qt::AltModifier) {
        if (auto cell = croppedCell(event->position())) {
            const std::string token = box_.fills[*cell].token();
            ShowContainer next = box_;
            next.focus.erase(token);
            next.zoom.erase(token);
            onPanBegin();
            onFocus(next, true);
        }
        return;
    }
    onOpen();
}

void ContainerCard::wheelEvent(QWheelEvent* event) {
    auto cell = zoomableCell(event->position());
    if (!(event->modifiers() & Qt::ControlModifier) || !cell) {
        event->ignore();
        return;
    }
    zoomByWheel(event->position(), event->modifiers(), event->angleDelta());
    event->accept();
}

bool ContainerCard::zoomByWheel(QPointF point, Qt::KeyboardModifiers modifiers, QPoint angleDelta) {
    auto cell = zoomableCell(point);
    if (!(modifiers & Qt::ControlModifier) || !cell) return false;
    const std::string token = box_.fills[*cell].token();
    ShowContainer next = box_;
    const double now = box_.zoom.contains(token) ? box_.zoom.at(token) : 1;
    const double zoomFactor = std::clamp(now * std::pow(1.0015, angleDelta.y()), 1.0, ShowContainers::maxZoom);
    if (std::abs(zoomFactor - now) < 1e-6) return false;
    if (zoomFactor <= 1.0001) next.zoom.erase(token);
    else next.zoom[token] = zoomFactor;
    onPanBegin();
    onFocus(next, true);
    return true;
}

void ContainerCard::contextMenuEvent(QContextMenuEvent* event) {
    if (compact) {
        onSceneMenu(event->globalPos());
        return;
    }
    if (event->reason() == QContextMenuEvent::Mouse && std::exchange(menuOpenedByPress_, false)) return;
    showEditMenu(event->globalPos());
}

void ContainerCard::openMaskAdjust(const StageFill& source) {
    if (std::find(box_.fills.begin(), box_.fills.end(), source) == box_.fills.end()) return;
    const std::string token = source.token();
    const ShowImageMask mask = box_.masks.contains(token) ? box_.masks.at(token) : ShowImageMask::none;
    if (mask == ShowImageMask::none) return;
    const CellMaskStyle style = box_.maskStyles.contains(token) ? box_.maskStyles.at(token) : CellMaskStyle {};
    QDialog panel(window());
    panel.setObjectName("maskAdjust");
    panel.setWindowTitle(qs(L10n::t("mask.adjust")));
    auto* layout = new QVBoxLayout(&panel);
    layout->setSpacing(8);
    auto* heading = new QLabel(qs(L10n::t("mask.adjust")));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    layout->addWidget(new QLabel(qs(title(mask) + " · " + L10n::t("scenes.cellMask"))));
    // Sliders in thousandths of their range; each value label follows its slider.
    struct Row {
        QSlider* slider;
        double low, high;
        double value() const { return low + (high - low) * slider->value() / 1000.0; }
    };
    const auto row = [&](const char* key, double low, double high, double initial, bool enabled, QString shown,
                         std::function<QString(double)> format) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* label = new QLabel(qs(L10n::t(key)));
        label->setFixedWidth(110);
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(key);
        slider->setRange(0, 1000);
        slider->setFixedWidth(150);
        slider->setValue(int(std::lround((std::clamp(initial, low, high) - low) / (high - low) * 1000)));
        slider->setEnabled(enabled);
        auto* value = new QLabel(shown);
        value->setObjectName(QString::fromUtf8(key) + ".value");
        value->setFixedWidth(64);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        const Row r {slider, low, high};
        connect(slider, &QSlider::valueChanged, value, [r, value, format] { value->setText(format(r.value())); });
        line->addWidget(label);
        line->addWidget(slider);
        line->addWidget(value);
        layout->addLayout(line);
        return r;
    };
    const auto percent = [](double v) { return QString::fromStdString(L10n::percent(v)); };
    const auto ratio = [](double v) { return QString::fromStdString(L10n::number(AppLanguage::current(), v, 2)) + QStringLiteral(":1"); };
    const double aspect = style.aspect > 0.01 ? style.aspect : 1.7778;
    const Row corner = row("mask.corner", 0, 0.5, style.corner, mask == ShowImageMask::rounded, percent(style.corner), percent);
    const Row scale = row("mask.shapeSize", 0.2, 1, style.scale, true, percent(style.scale), percent);
    const Row ellipse = row("mask.ellipseShape", 0.25, 4, aspect, mask == ShowImageMask::ellipse, ratio(aspect), ratio);
    auto* cellShape = new QCheckBox(qs(L10n::t("mask.cellShape")));
    cellShape->setObjectName("mask.cellShape");
    cellShape->setChecked(style.aspect <= 0.01);
    cellShape->setEnabled(mask == ShowImageMask::ellipse);
    layout->addWidget(cellShape);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(qs(L10n::t("common.ok")), QDialogButtonBox::AcceptRole);
    buttons->addButton(qs(L10n::t("common.cancel")), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, &panel, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &panel, &QDialog::reject);
    layout->addWidget(buttons);
    if (panel.exec() != QDialog::Accepted) return;
    CellMaskStyle next = style;
    next.corner = corner.value();
    next.scale = scale.value();
    if (mask == ShowImageMask::ellipse) next.aspect = cellShape->isChecked() ? 0 : ellipse.value();
    onMaskStyle(source, next);
}

void ContainerCard::showEditMenu(QPoint globalPos) {
    QMenu menu(this);
    QMenu* sources = menu.addMenu(shown(L10n::t("studio.sources")));
    for (const auto& source : offeredSources()) {
        QAction* item = sources->addAction(shown(sourceTitle(source)));
        item->setCheckable(true);
        item->setChecked(std::find(box_.fills.begin(), box_.fills.end(), source) != box_.fills.end() ||
                         std::find(box_.waiting.begin(), box_.waiting.end(), source) != box_.waiting.end());
        connect(item, &QAction::triggered, this, [this, source] { onToggleSource(source); });
    }
    menu.addSeparator();
    for (auto [flow, key] : {std::pair {ContainerFlow::horizontal, "studio.flow.horizontal"},
                             std::pair {ContainerFlow::vertical, "studio.flow.vertical"}}) {
        QAction* item = menu.addAction(shown(L10n::t(key)));
        item->setCheckable(true);
        item->setChecked(box_.flow == flow);
        connect(item, &QAction::triggered, this, [this, flow] { onFlow(flow); });
    }
    QAction* fit = menu.addAction(shown(L10n::t("scenes.fit")));
    fit->setCheckable(true);
    fit->setChecked(box_.fit);
    connect(fit, &QAction::triggered, this, [this](bool on) { onFit(on); });
    connect(menu.addAction(shown(L10n::t("scenes.max"))), &QAction::triggered, this, [this] { onMax(); });
    if (auto cell = cellAt(mapFromGlobal(globalPos))) {
        const StageFill source = box_.fills[*cell];
        QMenu* masks = menu.addMenu(shown(L10n::t("scenes.cellMask")));
        const std::string token = source.token();
        const ShowImageMask now = box_.masks.contains(token) ? box_.masks.at(token) : ShowImageMask::none;
        for (std::size_t m = 0; m < EnumNames<ShowImageMask>::names.size(); ++m) {
            const auto mask = static_cast<ShowImageMask>(m);
            QAction* item = masks->addAction(shown(L10n::t("mask." + std::string(rawValue(mask)))));
            item->setCheckable(true);
            item->setChecked(mask == now);
            connect(item, &QAction::triggered, this, [this, source, mask] { onMask(source, mask); });
        }
        if (now != ShowImageMask::none) {
            const CellMaskStyle style = box_.maskStyles.contains(token) ? box_.maskStyles.at(token) : CellMaskStyle {};
            const auto percent = [](double v) { return QString::fromStdString(L10n::percent(v)); };
            const auto values = [&](const char* key, BoardGeometry::MaskStyleKey which, double current,
                                    const std::vector<std::pair<QString, double>>& items) {
                QMenu* sub = masks->addMenu(shown(L10n::t(key)));
                for (const auto& [title, value] : items) {
                    QAction* item = sub->addAction(shown(title));
                    item->setCheckable(true);
                    item->setChecked(std::abs(value - current) < 0.001);
                    connect(item, &QAction::triggered, this, [this, source, style, which, value] { onMaskStyle(source, BoardGeometry::adjustedMaskStyle(style, which, value)); });
                }
            };
            masks->addSeparator();
            if (now == ShowImageMask::ellipse)
                values("mask.ellipseShape", BoardGeometry::MaskStyleKey::aspect, style.aspect,
                       {{qs(L10n::t("mask.cellShape")), 0}, {"1:1", 1}, {"16:9", 16.0 / 9.0}, {"4:3", 4.0 / 3.0}, {"9:16", 0.5625}});
            if (now == ShowImageMask::rounded) {
                std::vector<std::pair<QString, double>> corners;
                for (double v : {0.0, 0.06, 0.12, 0.2, 0.3, 0.4, 0.5}) corners.emplace_back(percent(v), v);
                values("mask.corner", BoardGeometry::MaskStyleKey::radius, style.corner, corners);
            }
            std::vector<std::pair<QString, double>> sizes;
            for (double v : {1.0, 0.9, 0.8, 0.7, 0.6}) sizes.emplace_back(percent(v), v);
            values("mask.shapeSize", BoardGeometry::MaskStyleKey::scale, style.scale, sizes);
            connect(masks->addAction(shown(L10n::t("mask.adjust"))), &QAction::triggered, this, [this, source] { openMaskAdjust(source); });
        }
        if (onLook) {
            menu.addSeparator();
            const char* key = PictureKind::of(source)->framesDevice() ? "scenes.cellLook.camera" : "scenes.cellLook";
            connect(menu.addAction(shown(L10n::t(key))), &QAction::triggered, this, [this, source] { openLook(source); });
        }
        if (onPerson) {
            QAction* person = menu.addAction(SymbolImages::icon("person.text.rectangle"), shown(L10n::t("nameplate.menu")));
            connect(person, &QAction::triggered, this, [this, source] { onPerson(source); });
        }
    }
    menu.addSeparator();
    for (auto [move, key] : {std::pair {StackMove::toFront, "studio.order.front"},
                             std::pair {StackMove::forward, "studio.order.forward"},
                             std::pair {StackMove::backward, "studio.order.backward"},
                             std::pair {StackMove::toBack, "studio.order.back"}}) {
        QAction* item = menu.addAction(shown(L10n::t(key)));
        item->setEnabled(!questions || questions->canArrange(*this, move));
        connect(item, &QAction::triggered, this, [this, move] { onArrange(move); });
    }
    if (onApplyAll) connect(menu.addAction(shown(L10n::t("studio.applyAll"))), &QAction::triggered, this, [this] { onApplyAll(); });
    if (canRemove) {
        menu.addSeparator();
        connect(menu.addAction(shown(L10n::t("studio.delete"))), &QAction::triggered, this, [this] { onRemove(); });
    }
    menu.exec(globalPos);
}

} // namespace korvessa
