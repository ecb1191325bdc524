/*
 * Shows the layouts of one picture shape as a grid of live cards and turns clicks, drags and tool
 * buttons into signals for the owner. A reload finds the nearest shape and hands it to show, which
 * rebuilds the cards, the selection and the tool states. The card list and the layout list run in
 * parallel, so a drag moves the entry in both before the order is stored. One layout pass places
 * all the children and runs again after a change of size, language, order or content. Showing and
 * hiding the library starts and stops the live previews and the refresh timer.
 */
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"

#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTimer>

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/StudioKit/QtText.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

namespace {

QPushButton* toolButton(QWidget* parent, const char* symbol, const std::string& key) {
    auto* b = new QPushButton(qs(L10n::t(key)), parent);
    b->setIcon(SymbolImages::icon(symbol));
    b->setToolTip(qs(L10n::t(key + ".tip")));
    QFont f = b->font();
    f.setPointSizeF(12);
    f.setWeight(QFont::Medium);
    b->setFont(f);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}
} // namespace

LayoutLibrary::LayoutLibrary(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    setPalette(palette);
    header_ = new QWidget(this);
    footer_ = new QWidget(this);
    title_ = new QLabel(qs(L10n::t("library.title")), header_);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(20);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    summary_ = new QLabel(header_);
    QFont summaryFont = summary_->font();
    summaryFont.setPointSizeF(12);
    summary_->setFont(summaryFont);
    summary_->setWordWrap(true);
    summary_->setForegroundRole(QPalette::PlaceholderText);
    shapes_ = new QTabBar(header_);
    for (const auto& aspect : ShowLayouts::aspects()) shapes_->addTab(qs(aspect.title));
    shapes_->hide();
    // Qt sends tabBarClicked for the pointer only, so setCurrentIndex in reload does not come back
    // through here and build the cards twice. A click beside the tabs arrives with index -1, which
    // the range check drops.
    connect(shapes_, &QTabBar::tabBarClicked, this, [this](int index) {
        if (recording || index < 0 || index >= int(ShowLayouts::aspects().size())) return;
        show(ShowLayouts::aspects()[std::size_t(index)].ratio, activeID_, std::nullopt);
    });
    back_ = toolButton(header_, "chevron.backward", "library.back");
    done_ = toolButton(header_, "checkmark", "library.done");
    for (QPushButton* b : {back_, done_})
        connect(b, &QPushButton::clicked, this, [this] {
            if (onClose) onClose();
        });
    const std::pair<const char*, const char*> tools[] = {{"new", "plus"},       {"edit", "square.and.pencil"},
                                                          {"duplicate", "plus.square.on.square"}, {"rename", "pencil"},
                                                          {"reset", "arrow.counterclockwise"},    {"delete", "trash"}};
    for (auto [name, symbol] : tools) {
        auto* b = toolButton(footer_, symbol, std::string("library.") + name);
        // Held as a std::string so that the handler compares text; two const char pointers would
        // be compared by address.
        const std::string which = name;
        connect(b, &QPushButton::clicked, this, [this, which] {
            if (recording) return;
            if (which == "new") {
                if (onNew) onNew();
                return;
            }
            // The id is empty before the first show and when the shape has no layouts, and the
            // remaining tools need a layout to act on.
            if (selectedID_.empty()) return;
            const auto& call = which == "edit" ? onEdit : which == "duplicate" ? onDuplicate : which == "rename" ? onRename
                                                        : which == "reset"     ? onReset
                                                                               : onDelete;
            if (call) call(selectedID_);
        });
        tools_.emplace_back(name, b);
    }
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because setWidget hands the canvas to the scroll area, which then owns
    // it.
    canvas_ = new QWidget;
    scroll_->setWidget(canvas_);
    // Calls the base version: the library's own setVisible would also run the preview handling and
    // send onVisibility.
    QWidget::setVisible(false);
    // Comes last because it sets texts and geometry on the widgets made above.
    applyLanguage();
}

void LayoutLibrary::applyLanguage() {
    title_->setText(qs(L10n::t("library.title")));
    back_->setText(qs(L10n::t("library.back")));
    done_->setText(qs(L10n::t("library.done")));
    // Both close the library, so they share one tip.
    back_->setToolTip(qs(L10n::t("library.back.tip")));
    done_->setToolTip(qs(L10n::t("library.back.tip")));
    // The stored name is also the tail of the text key: "edit" reads library.edit and
    // library.edit.tip.
    for (const auto& [name, button] : tools_) {
        button->setText(qs(L10n::t("library." + name)));
        button->setToolTip(qs(L10n::t("library." + name + ".tip")));
    }
    const auto& aspects = ShowLayouts::aspects();
    for (int i = 0; i < shapes_->count() && i < int(aspects.size()); ++i) shapes_->setTabText(i, qs(aspects[std::size_t(i)].title));
    refreshSummary();
    updateTools();
    layoutCards();
}

void LayoutLibrary::refreshSummary() {
    if (!shown_) {
        summary_->setText(qs(L10n::t("library.summary.start")));
        return;
    }
    const LayoutAspect shape = ShowLayouts::nearest(shownRatio_);
    summary_->setText(qs(L10n::t(recording ? "library.summary.locked" : "library.summary.free", shape.title)));
}

// Gives null for a name outside the footer's tool row; back and done are not part of that row.
QPushButton* LayoutLibrary::tool(const std::string& name) const {
    for (const auto& [n, b] : tools_)
        if (n == name) return b;
    return nullptr;
}

// Accepts a free aspect and snaps it to the nearest known shape, so the marked tab and the cards
// agree.
void LayoutLibrary::reload(const std::string& active, const std::optional<std::string>& select, double aspect) {
    const LayoutAspect shape = ShowLayouts::nearest(aspect);
    const auto& all = ShowLayouts::aspects();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].id == shape.id) shapes_->setCurrentIndex(int(i));
    show(shape.ratio, active, select);
}

// Makes all cards anew, even for the same shape, so card pointers taken from cards() before the
// call must not be used after it.
void LayoutLibrary::show(double shapeRatio, const std::string& active, const std::optional<std::string>& select) {
    const LayoutAspect shape = ShowLayouts::nearest(shapeRatio);
    shownRatio_ = shape.ratio;
    layouts_ = ShowLayouts::forCamera(shape.ratio);
    shown_ = true;
    refreshSummary();
    activeID_ = active;
    auto has = [&](const std::string& id) {
        return std::any_of(layouts_.begin(), layouts_.end(), [&](const ShowLayout& l) { return l.id == id; });
    };
    // The selection falls back in steps: the requested id, the present selection, the active
    // layout, the first layout. With layouts a, b and c, no request, an old selection x and b
    // active, x is not in the list, so b is selected. The empty branch keeps the present
    // selection.
    if (select && has(*select)) selectedID_ = *select;
    else if (has(selectedID_)) {
    } else if (has(active)) selectedID_ = active;
    else selectedID_ = layouts_.empty() ? "" : layouts_.front().id;
    // The links go before the cards, since the drag handler holds a pointer to its card.
    cardLinks_.clear();
    for (auto* card : cards_) {
        card->detach();
        delete card;
    }
    cards_.clear();
    for (const auto& layout : layouts_) {
        auto* card = new LayoutCard(layout, live, canvas_);
        const std::string id = layout.id;
        card->onAir = id == activeID_;
        card->chosen = id == selectedID_;
        cardLinks_ += card->onPick.connect([this, id] { pick(id); });
        cardLinks_ += card->onOpen.connect([this, id] {
            // While recording, a double click does not open the editor; a single click still
            // reaches pick, which has no such check.
            if (recording) return;
            selectedID_ = id;
            onEdit(id);
        });
        // The card reports window coordinates, and mapping them to the canvas takes the scroll
        // position into account.
        cardLinks_ += card->onDrag.connect([this, id, card](QPoint windowPoint) { moveCard(id, canvas_->mapFrom(card->window(), windowPoint)); });
        cardLinks_ += card->onDragEnd.connect([this] { finishDrag(); });
        // In a hidden library the new cards stay unbound until setVisible attaches them.
        if (isVisible()) card->attach();
        card->show();
        cards_.push_back(card);
    }
    updateTools();
    renumber();
    layoutCards();
    if (isVisible()) refreshPictures();
}

// Recording disables the whole row. Otherwise a built-in layout can be edited and duplicated, and
// reset once it has stored edits, while an operator's own layout can be renamed and deleted
// instead of reset. The recording flag is a plain field, so the buttons follow it only when this
// runs.
void LayoutLibrary::updateTools() {
    const auto edits = ShowLayouts::edits();
    const bool builtin = ShowLayouts::isBuiltin(selectedID_);
    for (const auto& [name, button] : tools_) {
        bool on = !recording;
        if (name == "edit" || name == "duplicate") on = on && !selectedID_.empty();
        if (name == "rename" || name == "delete") on = on && !selectedID_.empty() && !builtin;
        if (name == "reset") on = on && builtin && edits.contains(selectedID_);
        button->setEnabled(on);
    }
}

// Marks the layout as selected and on air at once, without waiting for an answer from the owner.
// The signal goes out last, so listeners that ask the library find the new state.
void LayoutLibrary::pick(const std::string& id) {
    selectedID_ = id;
    for (auto* card : cards_) {
        card->chosen = card->onAir = card->layoutID() == id;
        card->update();
    }
    activeID_ = id;
    updateTools();
    if (onUse) onUse(id);
}

void LayoutLibrary::renumber() {
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        // The first nine cards get the labels 1 to 9; from the tenth on there is none.
        cards_[i]->shortcut = i < 9 ? std::optional<int>(int(i) + 1) : std::nullopt;
        cards_[i]->update();
    }
}

void LayoutLibrary::moveCard(const std::string& id, QPointF point) {
    draggingID_ = id;
    dragPoint_ = point;
    auto found = std::find_if(cards_.begin(), cards_.end(), [&](LayoutCard* c) { return c->layoutID() == id; });
    if (found == cards_.end()) return;
    // Uses the same grid inputs as layoutCards, so the slot under the pointer is the slot that is
    // drawn.
    const auto grid = BoardGeometry::libraryGrid(scroll_->viewport()->width(), width());
    const int target = grid.index({point.x(), point.y()}, int(cards_.size()));
    const int from = int(found - cards_.begin());
    if (target != from) {
        LayoutCard* card = *found;
        cards_.erase(found);
        // The target counts positions after the removal: dragging a in a, b, c, d to index 2
        // leaves b, c, d and then gives b, c, a, d. The layout list below gets the same move,
        // because finishDrag takes the order from it.
        cards_.insert(cards_.begin() + target, card);
        ShowLayout layout = layouts_[std::size_t(from)];
        layouts_.erase(layouts_.begin() + from);
        layouts_.insert(layouts_.begin() + target, layout);
        // Keeps the dragged card above the neighbours it passes over.
        card->raise();
        renumber();
    }
    layoutCards();
}

void LayoutLibrary::finishDrag() {
    // An end without a preceding drag step leaves the stored order alone and sends no signal.
    if (!draggingID_) return;
    // Cleared before the layout pass, so the card drops from the pointer into its grid slot.
    draggingID_.reset();
    dragPoint_.reset();
    std::vector<std::string> ids;
    for (const auto& layout : layouts_) ids.push_back(layout.id);
    UserDefaults::standard().set(ShowLayouts::orderKey, BoardGeometry::orderText(ShowLayouts::loadOrder(), shownRatio_, ids));
    renumber();
    layoutCards();
    if (onReordered) onReordered();
}

void LayoutLibrary::refreshPictures() {
    for (auto* card : cards_) card->refreshPictures();
}

void LayoutLibrary::startThumbs() {
    // A non-null timer means that the refresh is running, so repeated calls do not add a second
    // one.
    if (thumbTimer_) return;
    thumbTimer_ = new QTimer(this);
    thumbTimer_->setInterval(2000);
    connect(thumbTimer_, &QTimer::timeout, this, &LayoutLibrary::refreshPictures);
    thumbTimer_->start();
    // The timer's first tick is two seconds away, so the first refresh is made directly.
    refreshPictures();
}

void LayoutLibrary::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (!visible) {
        delete thumbTimer_;
        // Must be null again, as startThumbs takes any other value for a running timer.
        thumbTimer_ = nullptr;
        for (auto* card : cards_) card->detach();
    } else {
        for (auto* card : cards_) card->attach();
        startThumbs();
    }
    if (onVisibility) onVisibility(visible);
}

void LayoutLibrary::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCards();
}

void LayoutLibrary::layoutCards() {
    const int W = width(), H = height();
    // Two lines of the summary under the title; the header grows where the font needs more.
    const int summaryHeight = 2 * summary_->fontMetrics().lineSpacing();
    // With a line spacing of 15 the sum is 46 + 30 + 2 = 78 and the minimum of 80 holds; with 20
    // it is 88 and the header grows.
    const int headerHeight = std::max(80, 46 + summaryHeight + 2);
    header_->setGeometry(0, 0, W, headerHeight);
    footer_->setGeometry(0, H - 52, W, 52);
    scroll_->setGeometry(0, headerHeight, W, std::max(H - headerHeight - 52, 0));
    // The header and the tool row are laid out left to right, then mirrored for a right-to-left
    // language.
    const bool mirrored = isRightToLeft();
    // In a 800 wide library, a widget 100 wide meant for x 20 goes to 680 when mirrored, keeping
    // its 20 points from the opposite edge.
    auto place = [&](QWidget* widget, int x, int y, int w, int h) { widget->setGeometry(mirrored ? W - x - w : x, y, w, h); };
    done_->adjustSize();
    back_->adjustSize();
    // Both buttons are placed from the right edge inwards, so their widths must be settled by
    // adjustSize first; the summary then ends 12 points before the back button.
    const int doneX = W - 16 - done_->width(), backX = doneX - 8 - back_->width();
    place(title_, 20, 16, std::max(W - 260, 100), 28);
    place(done_, doneX, (headerHeight - done_->height()) / 2, done_->width(), done_->height());
    place(back_, backX, (headerHeight - back_->height()) / 2, back_->width(), back_->height());
    place(summary_, 20, 46, std::max(backX - 12 - 20, 40), summaryHeight);
    int x = 16;
    for (const auto& [name, button] : tools_) {
        const int w = std::max(button->sizeHint().width() + 10, 44);
        place(button, x, 52 - 10 - 30, w, 30);
        x += w + 8;
    }
    const auto grid = BoardGeometry::libraryGrid(scroll_->viewport()->width(), W);
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        Point origin = grid.origin(int(i));
        // The dragged card is centred on the pointer instead of taking its slot: a 200 by 120 card
        // with the pointer at 300, 200 starts at 200, 140.
        if (draggingID_ && dragPoint_ && cards_[i]->layoutID() == *draggingID_)
            origin = {dragPoint_->x() - grid.cardWidth / 2, dragPoint_->y() - grid.cardHeight / 2};
        cards_[i]->setGeometry(QRectF(origin.x, origin.y, grid.cardWidth, grid.cardHeight).toRect());
    }
    canvas_->resize(std::max(scroll_->viewport()->width(), W),
                    int(grid.canvasHeight(int(cards_.size()), scroll_->viewport()->height())));
}

} // namespace korvessa
