#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/StudioKit/QtText.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QPointer>
#include <QTimer>

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/Board/MarginGuideOverlay.hpp"
#include "Korvessa/Board/SceneStillView.hpp"
#include "Korvessa/LooksPanel/CellLookPanel.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

namespace korvessa {

namespace {

bool darkPalette(const QWidget& w) { return w.palette().color(QPalette::Window).lightnessF() < 0.5; }

// The sources a card offers when nobody lists them.
std::vector<StageFill> defaultColumnSources() {
    return {StageFill::camera("cam1"), StageFill::slide(), StageFill::media(), StageFill::web(), StageFill::screen("scr1"),
            StageFill::conference()};
}
} // namespace

SetColumn::SetColumn(std::string setID, QWidget* parent) : QWidget(parent), setID_(std::move(setID)) {
    setAttribute(Qt::WA_NoSystemBackground);
    stage_ = new QWidget(this);
    stage_->setAttribute(Qt::WA_NoSystemBackground);
    stillBack_ = new SceneStillView(SceneStillView::Part::back, stage_);
    stillFront_ = new SceneStillView(SceneStillView::Part::front, stage_);
    board_ = new QWidget(this);
    board_->setAttribute(Qt::WA_NoSystemBackground);
    board_->hide();
    guides_ = new MarginGuideOverlay(this);
    guides_->hide();
    title_ = new QLabel(this);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(12);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    emptyLabel_ = new QLabel(qs(L10n::t("scenes.empty")), this);
    QFont emptyFont = emptyLabel_->font();
    emptyFont.setPointSizeF(12);
    emptyFont.setWeight(QFont::Medium);
    emptyLabel_->setFont(emptyFont);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    emptyLabel_->setForegroundRole(QPalette::PlaceholderText);
    auto button = [this](const char* symbol, const char* tip, void (SetColumn::*action)()) {
        auto* b = new QPushButton(this);
        b->setFlat(true);
        b->setIcon(SymbolImages::icon(symbol));
        if (b->icon().isNull()) b->setText(QString::fromUtf8(symbol == std::string("plus") ? "+" : "−"));
        b->setToolTip(qs(L10n::t(tip)));
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        return b;
    };
    plus_ = button("plus", "scenes.addContainer", &SetColumn::addContainer);
    minus_ = button("minus", "scenes.removeContainer", &SetColumn::removeContainer);
}

void SetColumn::addContainer() {
    onAdd();
}
void SetColumn::removeContainer() {
    onRemove();
}

void SetColumn::setShowsMargins(bool on) {
    if (on == showsMargins_) return;
    showsMargins_ = on;
    for (auto* card : cards_) card->setParent(holder()), card->show();
    restackCards();
    relayout();
    update();
}

void SetColumn::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    QFont font = title_->font();
    font.setPointSizeF(compact ? 10 : 12);
    font.setWeight(active ? QFont::Bold : QFont::DemiBold);
    title_->setFont(font);
    relayout();
    update();
}

void SetColumn::setZoom(double zoom) {
    zoom_ = std::max(zoom, 0.01);
    relayout();
    update();
}

Size SetColumn::unitSize() const { return {width() / zoom_, height() / zoom_}; }

Rect SetColumn::screenRect(std::optional<double> header) const {
    return BoardGeometry::columnScene(unitSize(), header, compact_, showsMargins_, aspect);
}

Rect SetColumn::sceneInBoard() const { return BoardGeometry::sceneInBoard(canvasSize, showsMargins_); }
Size SetColumn::boardSize() const { return BoardGeometry::boardSize(canvasSize, showsMargins_); }

Rect SetColumn::cardScene() const {
    if (showsMargins_) return sceneInBoard();
    const Rect S = screenRect(compact_ ? 18 : 28);
    return {0, 0, S.width, S.height};
}

std::vector<std::string> SetColumn::stackOrder() const {
    std::vector<std::string> ids;
    for (const auto& box : ShowContainers::stacking(boxes)) ids.push_back(box.id);
    return ids;
}

// ---- Showing a scene ---------------------------------------------------------------------------

void SetColumn::apply(const ContainerSet& set, int index, bool isActive, const std::string& selected, double shownAspect) {
    boxes = set.containers;
    active = isActive;
    selectedID = isActive ? selected : "";
    aspect = shownAspect;
    std::string line = ContainerSets::title(set, index);
    if (packageRole)
        line += "  ·  " + L10n::t(*packageRole == 1 ? "scenes.package.badge.closing" : "scenes.package.badge.opening");
    titleName_ = qs(line);
    if (auto shortcut = ShowContainers::shortcut(index)) line = *shortcut + "  " + line;
    titleLine_ = qs(line);
    title_->setText(titleLine_);
    title_->setToolTip(qs(L10n::t("scenes.menu.tip")));
    emptyLabel_->setText(qs(L10n::t("scenes.empty")));
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, active ? this->palette().color(QPalette::Highlight)
                                                  : this->palette().color(QPalette::PlaceholderText));
    title_->setPalette(palette);
    QFont font = title_->font();
    font.setPointSizeF(compact_ ? 10 : 12);
    font.setWeight(active ? QFont::Bold : QFont::DemiBold);
    title_->setFont(font);
    title_->setVisible(!showsMargins_);
    plus_->setVisible(!showsMargins_);
    minus_->setVisible(!showsMargins_);
    syncCards();
    const double s = std::max(chromeScale, 1.0);
    guides_->chromeScale = s;
    QFont emptyFont = emptyLabel_->font();
    emptyFont.setPointSizeF(std::max(12 * s * zoom_, 1.0));
    emptyLabel_->setFont(emptyFont);
    relayout();
    update();
}

ContainerCard* SetColumn::cardFor(const std::string& id) const {
    for (auto* card : cards_)
        if (card->box().id == id) return card;
    return nullptr;
}

ContainerCard* SetColumn::makeCard() {
    auto* card = new ContainerCard(holder());
    card->compact = !showsMargins_;
    card->chromeScale = std::max(chromeScale, 1.0);
    card->zoom = zoom_;
    card->questions = &cardAnswers_;
    // The card's container id is read when a report comes: a card outlives box replacements.
    Connections& links = cardLinks_[card];
    links += card->onBegin.connect([this, card](QPointF p, std::optional<ContainerCorner> corner) { beginDrag(card->box().id, p, corner); });
    links += card->onDrag.connect([this](QPointF p) { continueDrag(p); });
    links += card->onEnd.connect([this] { endDrag(); });
    links += card->onOpen.connect([this, card] { onOpen(card->box().id); });
    links += card->onSceneMenu.connect([this](QPoint at) {
        if (showsMargins_) return;
        onSelect();
        onMenu(at);
    });
    links += card->onToggleSource.connect([this, card](const StageFill& f) { toggle(f, card->box().id); });
    links += card->onFlow.connect([this, card](ContainerFlow flow) { setFlow(flow, card->box().id); });
    links += card->onFit.connect([this, card](bool on) { setFits(on, card->box().id); });
    links += card->onMax.connect([this, card] { maximize(card->box().id); });
    links += card->onMask.connect([this, card](const StageFill& f, ShowImageMask m) { setMask(m, f, card->box().id); });
    links += card->onMaskStyle.connect([this, card](const StageFill& f, const CellMaskStyle& style) { setMaskStyle(style, f, card->box().id); });
    links += card->onPanBegin.connect([this, card] { beginPan(card->box().id); });
    links += card->onReorder.connect([this, card](const std::vector<StageFill>& sources, bool finished) {
        setOrder(sources, card->box().id, finished);
    });
    links += card->onLook.connect([this, card](const StageFill& source, const QRect& near) { openLook(source, card->box().id, near); });
    links += card->onFocus.connect([this](const ShowContainer& box, bool finished) { setFraming(box, finished); });
    links += card->onRemove.connect([this, card] {
        const std::string id = card->box().id;
        QTimer::singleShot(0, this, [this, id] { deleteBox(id); });
    });
    cards_.push_back(card);
    card->show();
    return card;
}

std::optional<std::string> SetColumn::CardAnswers::personName(const std::string& personID) const {
    return column_.questions ? column_.questions->personName(personID) : std::nullopt;
}

bool SetColumn::CardAnswers::canArrange(const ContainerCard& card, StackMove move) const {
    if (!column_.showsMargins_) return true;
    const std::vector<std::string> order = column_.stackOrder();
    return korvessa::apply(move, order, card.box().id) != order;
}

bool SetColumn::CardAnswers::sameSource(const StageFill& a, const StageFill& b) const {
    return column_.questions ? column_.questions->sameSource(a, b) : a == b;
}

void SetColumn::syncCards() {
    std::erase_if(cards_, [this](ContainerCard* card) {
        const bool gone = std::none_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == card->box().id; });
        if (gone) {
            cardLinks_.erase(card);
            editorLinks_.erase(card);
            delete card;
        }
        return gone;
    });
    const auto melted = ShowContainers::melting(boxes);
    const auto offered = questions ? questions->listedSources() : defaultColumnSources();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const ShowContainer& box = boxes[i];
        ContainerCard* card = cardFor(box.id);
        if (!card) card = makeCard();
        card->index = static_cast<int>(i);
        card->aspect = aspect;
        card->chosen = box.id == selectedID && !selectionHidden;
        card->seeThrough = showsMargins_;
        card->compact = !showsMargins_;
        card->canRemove = showsMargins_;
        card->zoom = zoom_;
        // The editor's own menu items and chips show while their reports reach a listener.
        Connections& editor = editorLinks_[card];
        editor.clear();
        if (showsMargins_) {
            if (onApplyAll) editor += card->onApplyAll.connect([this, card] { onApplyAll(card->box().id); });
            editor += card->onArrange.connect([this, card](StackMove move) { restack(korvessa::apply(move, stackOrder(), card->box().id)); });
            if (onPerson) editor += card->onPerson.connect([this, card](const StageFill& f) { onPerson(f, card->box().id); });
        }
        card->availableSources = offered;
        auto feather = melted.find(box.id);
        card->melted = feather == melted.end() ? EdgeFeather {} : feather->second;
        card->setBox(box);
        card->layoutChips();
        card->setToolTip(qs(showsMargins_ ? L10n::t("scenes.card.editor.tip") + "\n" + L10n::t("scenes.pan.tip")
                                          : L10n::t("scenes.card.board.tip")));
        card->update();
    }
    restackCards();
    update();
}

void SetColumn::restackCards() {
    for (const auto& box : ShowContainers::stacking(boxes)) {
        ContainerCard* card = cardFor(box.id);
        if (!card) continue;
        if (card->parentWidget() != holder()) {
            card->setParent(holder());
            card->show();
        }
        card->raise();
    }
    stillFront_->raise();
}

// ---- Layout and drawing ---------------------------------------------------------------------------

void SetColumn::placeCard(ContainerCard* card, const ShowContainer& box) {
    const Rect r = BoardGeometry::placed(box.rect(), cardScene());
    const double holderHeight = showsMargins_ ? unitSize().height : cardScene().height;
    card->setGeometry(BoardSpace::toWidget(r, holderHeight, zoom_).toAlignedRect());
}

Point SetColumn::holderUnits(QPointF p) const {
    const double holderHeight = showsMargins_ ? unitSize().height : cardScene().height;
    return BoardSpace::toUnits(p, holderHeight, zoom_);
}

void SetColumn::relayout() {
    const Size U = unitSize();
    auto place = [&](QWidget* w, const Rect& r) { w->setGeometry(BoardSpace::toWidget(r, U.height, zoom_).toAlignedRect()); };
    if (!showsMargins_) {
        const double W = U.width, H = U.height;
        // The title band is as high as a line of the title's font (its letters were cut at
        // the bottom), and a title longer than the band ends in "…".
        const double line = std::ceil(title_->fontMetrics().height() / std::max(zoom_, 0.01));
        if (compact_) {
            place(title_, {6, H - 2 - std::max(14.0, line), std::max(W - 48, 30.0), std::max(14.0, line)});
            place(plus_, {W - 40, H - 17, 18, 16});
            place(minus_, {W - 21, H - 17, 18, 16});
        } else {
            place(title_, {10, H - 8 - std::max(18.0, line), std::max(W - 78, 40.0), std::max(18.0, line)});
            place(plus_, {W - 60, H - 28, 24, 22});
            place(minus_, {W - 32, H - 28, 24, 22});
        }
        // Where the whole line does not fit, the key goes before the scene's name is cut.
        const QFontMetrics metrics = title_->fontMetrics();
        const QString& shown = metrics.horizontalAdvance(titleLine_) <= title_->width() ? titleLine_ : titleName_;
        title_->setText(metrics.elidedText(shown, Qt::ElideRight, title_->width()));
    }
    const Rect S = showsMargins_ ? sceneInBoard() : screenRect(compact_ ? 18 : 28);
    place(stage_, S);
    stillBack_->setGeometry(stage_->rect());
    stillFront_->setGeometry(stage_->rect());
    if (showsMargins_) {
        board_->setGeometry(rect());
        board_->show();
        board_->raise();
    } else {
        board_->hide();
    }
    placeHosted();
    const bool editor = showsMargins_;
    if (editor) guides_->setGeometry(rect());
    else place(guides_, S);
    guides_->zoom = zoom_;
    guides_->sceneFrame = editor ? std::optional<Rect>(S) : std::nullopt;
    guides_->showsGrid = editor && isEditingDrag;
    guides_->setVisible((editor && !selectionHidden) || !guides_->alignGuides.empty() || (editor && isEditingDrag));
    guides_->chromeScale = std::max(chromeScale, 1.0);
    const ShowContainer* reference = nullptr;
    for (const auto& box : boxes)
        if (box.id == selectedID) reference = &box;
    if (!reference && !boxes.empty()) reference = &boxes.front();
    if (editor && reference) {
        guides_->boxFrame = BoardGeometry::placed(reference->rect(), sceneInBoard());
        guides_->inset = ShowContainers::insets(*reference, canvasSize);
        if (!isEditingDrag) guides_->neighborSpans.clear();
    } else {
        guides_->boxFrame.reset();
        guides_->neighborSpans.clear();
    }
    guides_->raise();
    guides_->update();
    for (const auto& box : ShowContainers::stacking(boxes)) {
        ContainerCard* card = cardFor(box.id);
        if (!card) continue;
        const double s = std::max(chromeScale, 1.0);
        if (std::abs(card->chromeScale - s) > 0.02) {
            card->chromeScale = s;
            card->update();
        }
        card->zoom = zoom_;
        placeCard(card, box);
        card->layoutChips();
        card->layoutGrips();
    }
    emptyLabel_->setHidden(!boxes.empty());
    place(emptyLabel_, S);
    emptyLabel_->raise();
}

void SetColumn::hostGraphics(QWidget* canvas, QWidget* back) {
    if (hostedCanvas_ && hostedCanvas_ != canvas && hostedCanvas_->parentWidget() == this) hostedCanvas_->hide();
    if (hostedBack_ && hostedBack_ != back && hostedBack_->parentWidget() == stage_) hostedBack_->hide();
    if (hostedCanvas_ != canvas) {
        if (hostedCanvas_) hostedCanvas_->removeEventFilter(this);
        hoverCardAt(std::nullopt, {});
        if (canvas) canvas->installEventFilter(this);
    }
    hostedCanvas_ = canvas;
    hostedBack_ = back;
    if (canvas && canvas->parentWidget() != this) canvas->setParent(this);
    if (back && back->parentWidget() != stage_) back->setParent(stage_);
    placeHosted();
}

void SetColumn::placeHosted() {
    const bool hosting = hostedCanvas_ || hostedBack_;
    stillBack_->setVisible(!hosting);
    stillFront_->setVisible(!hosting);
    if (hostedBack_) {
        hostedBack_->setGeometry(stage_->rect());
        hostedBack_->show();
        hostedBack_->stackUnder(stillFront_);
    }
    if (hostedCanvas_) {
        // Kept above the board, which the editor raises over the stage.
        hostedCanvas_->setGeometry(stage_->geometry());
        hostedCanvas_->show();
        hostedCanvas_->raise();
    }
}

void SetColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void SetColumn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = darkPalette(*this);
    const QColor accent = palette().color(QPalette::Highlight);
    const QRectF bounds = rect();
    const double fill = active ? (dark ? 0.22 : 1.0) : (dark ? 0.17 : 0.985);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(float(fill), float(fill), float(fill)));
    p.drawRoundedRect(bounds, 10, 10);
    if (showsMargins_) {
        QColor border = active ? accent : (dark ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 36));
        p.setPen(QPen(border, active ? 2 : 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 10, 10);
    }
    const Size U = unitSize();
    const QRectF S = BoardSpace::toWidget(showsMargins_ ? sceneInBoard() : screenRect(compact_ ? 18 : 28), U.height, zoom_);
    const bool ring = !showsMargins_ && active;
    if (ring) {
        QColor wash = accent;
        wash.setAlphaF(0.16f);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(bounds, 10, 10);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(S, 6, 6);
    p.setBrush(Qt::NoBrush);
    if (ring) {
        p.setPen(QPen(accent, 3.5));
        p.drawRoundedRect(bounds.adjusted(2.5, 2.5, -2.5, -2.5), 8, 8);
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 46), 1));
        p.drawRoundedRect(S.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    // The containers' drop shadows lie under their cards.
    for (const ContainerCard* card : cards_) card->paintFrameShadow(p);
}

void SetColumn::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        onSelect();
        onMenu(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    onEmptyClick();
    onSelect();
}

// The large editor's graphics canvas lies over the cards: a wheel turned over it, on no graphic,
// reaches the column instead of the card under it, which then zooms its picture.
void SetColumn::wheelEvent(QWheelEvent* event) {
    QWidget* under = childAt(event->position().toPoint());
    if (under && !cardHolding(under)) {
        QWidget* cards = holder();
        const QPointF global = event->globalPosition();
        if (ContainerCard* card = cardHolding(cards->childAt(cards->mapFromGlobal(global).toPoint()))) {
            if (card->zoomByWheel(card->mapFromGlobal(global), event->modifiers(), event->angleDelta())) {
                event->accept();
                return;
            }
        }
    }
    event->ignore();
}

ContainerCard* SetColumn::cardHolding(QWidget* widget) const {
    for (; widget; widget = widget->parentWidget())
        for (ContainerCard* card : cards_)
            if (card == widget) return card;
    return nullptr;
}

// The hosted canvas takes the pointer's moves over the cards: the card under the pointer hears of
// them as of its own, so its pan and zoom hint shows there too.
bool SetColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == hostedCanvas_) {
        if (event->type() == QEvent::MouseMove) {
            auto* move = static_cast<QMouseEvent*>(event);
            if (move->buttons() == Qt::NoButton) hoverCardAt(move->globalPosition(), move->modifiers());
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
            hoverCardAt(std::nullopt, {});
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SetColumn::hoverCardAt(std::optional<QPointF> global, Qt::KeyboardModifiers modifiers) {
    ContainerCard* card = nullptr;
    if (global) {
        QWidget* cards = holder();
        card = cardHolding(cards->childAt(cards->mapFromGlobal(*global).toPoint()));
    }
    if (card != hoveredCard_) {
        if (hoveredCard_) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(hoveredCard_, &leave);
        }
        hoveredCard_ = card;
        if (card) {
            const QPointF at = card->mapFromGlobal(*global);
            QEnterEvent enter(at, at, *global);
            QApplication::sendEvent(card, &enter);
        }
    }
    if (card) {
        const QPointF at = card->mapFromGlobal(*global);
        QMouseEvent move(QEvent::MouseMove, at, *global, Qt::NoButton, Qt::NoButton, modifiers);
        QApplication::sendEvent(card, &move);
    }
}

void SetColumn::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    onEmptyClick();
    onSelect();
    onDetail();
}

// ---- Moves and resizes -----------------------------------------------------------------------------

ShowContainer SetColumn::clampToBoard(const ShowContainer& box) const {
    return BoardGeometry::clampToBoard(box, canvasSize, chromeScale, showsMargins_);
}

void SetColumn::beginDrag(const std::string& id, QPointF point, std::optional<ContainerCorner> corner) {
    auto found = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == id; });
    if (found == boxes.end()) return;
    onWillEdit(boxes);
    isEditingDrag = true;
    drag_ = Drag {id, corner, holderUnits(point), *found};
    QApplication::setOverrideCursor(Qt::ClosedHandCursor);
    onChoose(id);
    relayout();
}

void SetColumn::continueDrag(QPointF point) {
    if (!drag_) return;
    const Rect R = cardScene();
    const Point now = holderUnits(point);
    const double dx = (now.x - drag_->start.x) / std::max(R.width, 1.0);
    const double dy = (now.y - drag_->start.y) / std::max(R.height, 1.0);
    ShowContainer box = clampToBoard(BoardGeometry::dragged(drag_->startBox, drag_->corner, dx, dy));
    std::vector<ShowContainer> others;
    for (const auto& b : boxes)
        if (b.id != drag_->id) others.push_back(b);
    const Size snapCanvas = BoardGeometry::snapCanvas(canvasSize, showsMargins_, R);
    const auto mode = drag_->corner ? ShowContainers::SnapMode::resizing(*drag_->corner) : ShowContainers::SnapMode::move();
    box = ShowContainers::snapped(box, others, snapCanvas, mode, BoardGeometry::snapThresholdPx,
                                  [this](const ShowContainer& c) { return clampToBoard(c); });
    auto found = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == drag_->id; });
    if (found != boxes.end()) *found = box;
    if (ContainerCard* card = cardFor(drag_->id)) {
        card->setBox(box);
        placeCard(card, box);
    }
    updateFeathers();
    guides_->alignGuides = ShowContainers::alignGuides(box, others, snapCanvas, BoardGeometry::alignTolerancePx);
    guides_->showsGrid = showsMargins_;
    guides_->setVisible(!(guides_->alignGuides.empty() && (!showsMargins_ || selectionHidden)));
    if (showsMargins_) {
        guides_->boxFrame = BoardGeometry::placed(box.rect(), sceneInBoard());
        guides_->inset = ShowContainers::insets(box, canvasSize);
        guides_->neighborSpans = ShowContainers::neighborGaps(box, others, canvasSize, guides_->sceneFrame.value_or(sceneInBoard()));
    }
    guides_->update();
    onBoxes(boxes, drag_->id, false);
}

void SetColumn::endDrag() {
    const std::optional<std::string> id = drag_ ? std::optional(drag_->id) : std::nullopt;
    drag_.reset();
    isEditingDrag = false;
    guides_->neighborSpans.clear();
    guides_->alignGuides.clear();
    guides_->showsGrid = false;
    guides_->setVisible(showsMargins_ && !selectionHidden);
    guides_->update();
    if (id) onBoxes(boxes, *id, true);
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void SetColumn::updateFeathers() {
    const auto melted = ShowContainers::melting(boxes);
    for (auto* card : cards_) {
        auto found = melted.find(card->box().id);
        const EdgeFeather feather = found == melted.end() ? EdgeFeather {} : found->second;
        if (!(feather == card->melted)) {
            card->melted = feather;
            card->update();
        }
    }
}

// ---- Edits -------------------------------------------------------------------------------------

void SetColumn::edit(const std::string& id, const std::function<bool(ShowContainer&)>& change) {
    auto found = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == id; });
    if (found == boxes.end()) return;
    ShowContainer next = *found;
    if (!change(next) || next == *found) return;
    onWillEdit(boxes);
    *found = next;
    syncCards();
    relayout();
    onBoxes(boxes, id, true);
}

void SetColumn::toggle(const StageFill& source, const std::string& id) {
    edit(id, [&](ShowContainer& box) {
        if (auto shown = std::find(box.fills.begin(), box.fills.end(), source); shown != box.fills.end()) {
            box.fills.erase(shown);
            // A container keeps showing something while it holds a source off air.
            if (box.fills.empty() && !box.waiting.empty()) {
                box.fills.push_back(box.waiting.front());
                box.waiting.erase(box.waiting.begin());
            }
        } else if (auto kept = std::find(box.waiting.begin(), box.waiting.end(), source); kept != box.waiting.end()) {
            // Unticking a source kept off air takes it out of the container.
            box.waiting.erase(kept);
        } else {
            box.fills.push_back(source);
        }
        return true;
    });
}

void SetColumn::setFlow(ContainerFlow flow, const std::string& id) {
    edit(id, [&](ShowContainer& box) { return box.flow = flow, true; });
}

void SetColumn::setFits(bool fits, const std::string& id) {
    edit(id, [&](ShowContainer& box) { return box.fit = fits, true; });
}

void SetColumn::maximize(const std::string& id) {
    bool changed = false;
    edit(id, [&](ShowContainer& box) {
        // An empty container has nothing to fill the scene with.
        if (box.fills.empty()) return false;
        ShowContainer full = box;
        full.setRect({0, 0, 1, 1});
        full.fit = false;
        full = clampToBoard(full);
        changed = !(full == box);
        box = full;
        return changed;
    });
    if (!changed) return;
    onMaximized();
}

void SetColumn::setMask(ShowImageMask mask, const StageFill& source, const std::string& id) {
    edit(id, [&](ShowContainer& box) {
        if (mask == ShowImageMask::none) box.masks.erase(source.token());
        else box.masks[source.token()] = mask;
        return true;
    });
}

void SetColumn::setMaskStyle(const CellMaskStyle& style, const StageFill& source, const std::string& id) {
    edit(id, [&](ShowContainer& box) {
        // The default look needs no entry.
        if (style == CellMaskStyle {}) box.maskStyles.erase(source.token());
        else box.maskStyles[source.token()] = style;
        return true;
    });
}

void SetColumn::beginPan(const std::string& id) {
    if (std::none_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == id; })) return;
    onWillEdit(boxes);
    isEditingDrag = true;
}

void SetColumn::setFraming(const ShowContainer& from, bool finished) {
    auto found = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == from.id; });
    if (found != boxes.end()) {
        found->focus = from.focus;
        found->zoom = from.zoom;
        if (ContainerCard* card = cardFor(from.id)) card->setBox(*found);
    }
    if (finished) isEditingDrag = false;
    onBoxes(boxes, from.id, finished);
}

void SetColumn::setOrder(const std::vector<StageFill>& sources, const std::string& id, bool finished) {
    auto found = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == id; });
    if (found == boxes.end()) return;
    found->fills = sources;
    if (finished) isEditingDrag = false;
    onBoxes(boxes, id, finished);
}

void SetColumn::setFrame(const CellFrame& frame, const StageFill& source, const std::string& id, bool finished) {
    auto found = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == id; });
    if (found == boxes.end()) return;
    if (!frameEditing) {
        onWillEdit(boxes);
        frameEditing = true;
    }
    if (finished) frameEditing = false;
    // A frame too thin and too faint to draw is no frame.
    if (!frame.isVisible()) found->cellFrames.erase(source.token());
    else found->cellFrames[source.token()] = frame;
    if (ContainerCard* card = cardFor(id)) card->setBox(*found);
    onBoxes(boxes, id, finished);
}

void SetColumn::openLook(const StageFill& source, const std::string& id, const QRect& near) {
    auto found = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == id; });
    if (found == boxes.end()) return;
    const int index = static_cast<int>(found - boxes.begin());
    const std::string title = ShowContainers::title(*found, index) + " · " + source.localizedTitle();
    const std::string token = source.token();
    const CellFrame frame = found->cellFrames.contains(token) ? found->cellFrames.at(token) : CellFrame {};
    const std::optional<std::string> camera =
        PictureKind::of(source)->framesDevice() ? std::optional<std::string>(source.id()) : std::nullopt;
    CellLookPanel::shared().show(camera, QString::fromStdString(title), frame, near,
                                 [self = QPointer<SetColumn>(this), source, id](const CellFrame& changed, bool finished) {
                                     if (self) self->setFrame(changed, source, id, finished);
                                 });
}

void SetColumn::deleteBox(const std::string& id) {
    auto found = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == id; });
    if (found == boxes.end()) return;
    onWillEdit(boxes);
    boxes.erase(found);
    if (selectedID == id) selectedID = boxes.empty() ? "" : boxes.front().id;
    syncCards();
    relayout();
    onBoxes(boxes, selectedID, true);
}

void SetColumn::restack(const std::vector<std::string>& backToFront) {
    // Only a new order of exactly these containers is an edit.
    std::vector<std::string> given = backToFront, ids;
    for (const auto& box : boxes) ids.push_back(box.id);
    std::sort(given.begin(), given.end());
    std::sort(ids.begin(), ids.end());
    if (given != ids || backToFront == stackOrder()) return;
    onWillEdit(boxes);
    boxes = ShowContainers::restacked(boxes, backToFront);
    for (auto* card : cards_)
        for (const auto& box : boxes)
            if (box.id == card->box().id) card->setBox(box);
    restackCards();
    relayout();
    onBoxes(boxes, selectedID, true);
}

void SetColumn::setPerson(const std::optional<std::string>& personID, const std::string& token, const std::string& id) {
    savesNow = true;
    edit(id, [&](ShowContainer& box) {
        if (personID) box.people[token] = *personID;
        else box.people.erase(token);
        return true;
    });
    savesNow = false;
}

void SetColumn::choose(const std::string& id) {
    if (std::none_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == id; })) return;
    selectedID = id;
    syncCards();
    relayout();
    onChoose(id);
}

// ---- Live previews -----------------------------------------------------------------------------

void SetColumn::refreshPreviews(const std::function<std::optional<SourcePicture>(const StageFill&)>& given) {
    const Questions* asked = questions;
    if (!given && !asked) return;
    const auto provider = [&](const StageFill& source) { return given ? given(source) : asked->sourcePreview(source); };
    for (auto* card : cards_) {
        PictureMap next;
        for (const auto& source : card->box().fills)
            if (auto picture = provider(source)) next[source] = *picture;
        const auto& now = card->pictures();
        bool same = next.size() == now.size();
        for (auto it = next.begin(); same && it != next.end(); ++it) {
            auto there = now.find(it->first);
            same = there != now.end() && BoardSpace::samePicture(there->second, it->second);
        }
        if (!same) card->setPictures(std::move(next));
    }
}

void SetColumn::setLens(const std::optional<ProgramLens>& newLens) {
    lens = newLens;
    for (auto* card : cards_) card->setLens(newLens);
}

void SetColumn::empty(bool stills) {
    for (auto* card : cards_)
        if (!card->pictures().empty()) card->setPictures({});
    if (stills) {
        stillBack_->clear();
        stillFront_->clear();
    }
}

} // namespace korvessa
