/*
 * Shows the scene's layers as a list and reports what the operator does with them as signals; it
 * never changes a layer itself. update is the way in: it takes the rows and the selected key,
 * rebuilds the list only when the rows differ, and then sets the selection with its own signals
 * muted. Picks, drags, renames, toggles and menu choices go out carrying a row key or a layer id,
 * and the new state is expected back through update. List items, rows_ and names_ share one index,
 * which reload sets up.
 */
#include "Korvessa/SceneEditor/StudioLayersView.hpp"

#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvessa {

namespace {
QString layersText(const char* key) { return QString::fromStdString(L10n::t(key)); }
QString qs(const std::string& s) { return QString::fromStdString(s); }
} // namespace

// Identifies a row across rebuilds, when its index may change. Rows with an id use a prefix of
// exactly two characters, which drop relies on to split "g:42" into "g:" and "42". The
// background's "bg" does not start with "b:", so it is never taken for a box.
std::string StudioLayerRow::key() const {
    switch (kind) {
    case Kind::header: return "h:" + title;
    case Kind::hint: return "hint";
    case Kind::graphic: return "g:" + id;
    case Kind::plate: return "p:" + id;
    case Kind::box: return "b:" + id;
    case Kind::background: return "bg";
    }
    return {};
}

// The list: drags carry the row's key and land through the view's own rules.
class StudioLayersView::Table : public QListWidget {
public:
    explicit Table(StudioLayersView& owner) : QListWidget(&owner), owner_(owner) {}

protected:
    // A row that may not be dragged gives data without a key, which dropEvent then ignores.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
        auto* data = new QMimeData;
        if (!items.isEmpty()) {
            const int r = row(items.front());
            if (r >= 0 && r < int(owner_.rows_.size()) && owner_.rows_[std::size_t(r)].draggable())
                data->setData(dragType, QByteArray::fromStdString(owner_.rows_[std::size_t(r)].key()));
        }
        return data;
    }
    // The list accepts only drags that carry one of these types, so the row key's type must be
    // named here.
    QStringList mimeTypes() const override { return {QString::fromLatin1(dragType)}; }
    void dropEvent(QDropEvent* event) override {
        const std::string key = event->mimeData()->data(dragType).toStdString();
        const QModelIndex at = indexAt(event->position().toPoint());
        // The target is the gap to insert at, counted in rows: the row itself when dropped on it
        // or above it, one more when below it, and the row count when dropped past the last row.
        int target = at.isValid() ? at.row() : count();
        if (at.isValid() && dropIndicatorPosition() == QAbstractItemView::BelowItem) ++target;
        // The editor rebuilds the rows; nothing moves here.
        event->setDropAction(Qt::IgnoreAction);
        // With a move action the list would delete the dragged row itself once the drag ends,
        // leaving items and rows_ out of step.
        event->accept();
        if (!key.empty()) owner_.drop(key, target);
    }
    // Off the rows the index is -1, which showMenu turns away.
    void contextMenuEvent(QContextMenuEvent* event) override { owner_.showMenu(indexAt(event->pos()).row(), event->globalPos()); }

private:
    StudioLayersView& owner_;
};

// A graphic's name: the first click on it picks the layer, as a click anywhere on its row
// does; on the picked layer a click starts renaming it.
class StudioLayersView::NameField : public QLineEdit {
public:
    NameField(const QString& text, QWidget* parent, QListWidget& table, int row)
        : QLineEdit(text, parent), table_(table), row_(row), name_(text) {
        // The focus policy doubles as the picked state: NoFocus means the row is not picked and
        // clicks must not start an edit. A new field starts unpicked until markPicked runs.
        setFocusPolicy(Qt::NoFocus);
        // A name longer than the row reads from its start, not from the caret left at its end.
        setCursorPosition(0);
    }
    void setPicked(bool picked) {
        setFocusPolicy(picked ? Qt::ClickFocus : Qt::NoFocus);
        setCursor(picked ? Qt::IBeamCursor : Qt::ArrowCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (focusPolicy() == Qt::NoFocus) {
            // Selecting the row leads through selectionChanged to setPicked, so the next click
            // edits. This one returns before QLineEdit sees it and so only picks.
            table_.setCurrentRow(row_);
            table_.scrollToItem(table_.item(row_));
            event->accept();
            return;
        }
        QLineEdit::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (focusPolicy() == Qt::NoFocus) return event->accept();
        QLineEdit::mouseDoubleClickEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        // Renamed from the whole name.
        setText(name_);
        QLineEdit::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        // The base class comes first: it emits editingFinished, whose handler reads text(), and
        // that must still be the full name. Only then is the name kept and the display shortened.
        QLineEdit::focusOutEvent(event);
        name_ = text();
        shorten();
    }
    void resizeEvent(QResizeEvent* event) override {
        QLineEdit::resizeEvent(event);
        // While the field is being edited its text is what the operator typed, and shortening
        // would overwrite it.
        if (!hasFocus()) shorten();
    }

private:
    // A name longer than its room ends in an ellipsis, before the row's symbols.
    void shorten() {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect room = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
        setText(fontMetrics().elidedText(name_, Qt::ElideRight, room.width() - 4));
        setCursorPosition(0);
    }

    QListWidget& table_;
    const int row_;
    QString name_;
};

StudioLayersView::StudioLayersView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(4);
    heading_ = new QLabel(this);
    QFont font = heading_->font();
    font.setPointSize(11);
    font.setBold(true);
    heading_->setFont(font);
    heading_->setContentsMargins(14, 0, 14, 0);
    layout->addWidget(heading_);
    table_ = new Table(*this);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Internal moves take drags from this list alone; what a drop does is decided by the table's
    // dropEvent.
    table_->setDragDropMode(QAbstractItemView::InternalMove);
    table_->setDefaultDropAction(Qt::MoveAction);
    layout->addWidget(table_, 1);
    // Fires for changes made by code as well as by the operator, which is why update mutes it.
    connect(table_, &QListWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    auto button = [&](const char* symbol, const char* fallback, std::function<void()> action) {
        auto* b = new QPushButton(footer);
        b->setIcon(SymbolImages::icon(symbol));
        // The plain glyph stands in when no icon is found, so the button is never blank.
        if (b->icon().isNull()) b->setText(QString::fromUtf8(fallback));
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [action] { action(); });
        row->addWidget(b);
        return b;
    };
    duplicate_ = button("plus.square.on.square", "⧉", [this] { onDuplicate(); });
    forward_ = button("arrow.up", "↑", [this] { onArrange(1); });
    backward_ = button("arrow.down", "↓", [this] { onArrange(-1); });
    delete_ = button("trash", "✕", [this] { onDelete(); });
    row->addStretch(1);
    footer->setFixedHeight(34);
    layout->addWidget(footer);
    // Needs the heading and all four buttons to exist already.
    applyLanguage();
    // An empty key disables the four buttons until something is picked.
    update({}, {});
}

// Until that update the list still shows its old items while rows_ is empty. Code that turns a
// list row into an index must therefore check it against rows_.size().
void StudioLayersView::applyLanguage() {
    heading_->setText(layersText("studio.layers").toUpper());
    duplicate_->setToolTip(layersText("studio.duplicate"));
    delete_->setToolTip(layersText("studio.delete"));
    forward_->setToolTip(layersText("studio.forward"));
    backward_->setToolTip(layersText("studio.backward"));
    // The next update reloads every row with the new texts.
    rows_.clear();
}

// Half-open range of the rows whose key has this prefix, or {0, 0} when there are none. Keys h:A,
// g:1, g:2, bg with prefix "g:" give {1, 3}. Rows of one prefix must stand together, as anything
// between them would be counted in.
std::pair<int, int> StudioLayersView::range(const std::string& prefix) const {
    int first = -1, last = -1;
    for (int i = 0; i < int(rows_.size()); ++i)
        if (rows_[std::size_t(i)].key().starts_with(prefix)) {
            if (first < 0) first = i;
            last = i;
        }
    return first < 0 ? std::pair {0, 0} : std::pair {first, last + 1};
}

// During a rename the call is dropped whole, rows and key alike, and nothing is queued; the list
// catches up at the next update.
void StudioLayersView::update(const std::vector<StudioLayerRow>& rows, const std::string& key) {
    // A name being typed keeps the list as it is.
    if (QWidget* focus = QApplication::focusWidget(); focus && qobject_cast<QLineEdit*>(focus) && table_->isAncestorOf(focus)) return;
    // Rebuilding and selecting below fire the list's selection signal, which would otherwise go
    // out through onPick as if the operator had clicked.
    muting_ = true;
    // Equal rows keep their widgets and the scroll position; only the selection is brought up to
    // date.
    if (!(rows == rows_)) {
        rows_ = rows;
        reload();
    }
    selectedKey_ = key;
    int found = -1;
    for (int i = 0; i < int(rows_.size()); ++i)
        if (rows_[std::size_t(i)].key() == key) found = i;
    if (found >= 0) {
        // Both checks are needed: clearSelection removes the highlight but leaves the current row,
        // so the right row can be current without being selected.
        if (table_->currentRow() != found || !table_->item(found)->isSelected()) {
            table_->setCurrentRow(found);
            table_->scrollToItem(table_->item(found));
        }
    } else {
        table_->clearSelection();
    }
    muting_ = false;
    // Needed even when the key is unchanged, because fields made by reload start unpicked.
    markPicked();
    // Only graphics and boxes can be duplicated, deleted or moved; for a plate, the background or
    // no selection the buttons are off.
    const bool acts = key.starts_with("g:") || key.starts_with("b:");
    for (QPushButton* b : {duplicate_, delete_, forward_, backward_}) b->setEnabled(acts);
}

void StudioLayersView::reload() {
    table_->clear();
    // Clearing the list destroys its cells, so the old field pointers are dropped here. Rows other
    // than graphics keep a null entry.
    names_.assign(rows_.size(), nullptr);
    for (int i = 0; i < int(rows_.size()); ++i) {
        const StudioLayerRow& r = rows_[std::size_t(i)];
        // Creating the item with the list as parent appends it, so item i belongs to rows_[i].
        auto* item = new QListWidgetItem(table_);
        Qt::ItemFlags flags = Qt::ItemIsEnabled;
        if (r.selectable()) flags |= Qt::ItemIsSelectable;
        if (r.draggable()) flags |= Qt::ItemIsDragEnabled;
        // Every row takes drops, headers included, so the list offers a target everywhere; drop
        // then refuses those outside the dragged row's group.
        flags |= Qt::ItemIsDropEnabled;
        item->setFlags(flags);
        auto* cell = new QWidget;
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(4);
        if (r.kind == StudioLayerRow::Kind::header || r.kind == StudioLayerRow::Kind::hint) {
            auto* label = new QLabel(r.kind == StudioLayerRow::Kind::header ? qs(r.title).toUpper() : qs(r.title), cell);
            QFont font = label->font();
            font.setPointSize(r.kind == StudioLayerRow::Kind::header ? 10 : 11);
            font.setBold(r.kind == StudioLayerRow::Kind::header);
            label->setFont(font);
            label->setWordWrap(r.kind == StudioLayerRow::Kind::hint);
            label->setForegroundRole(QPalette::PlaceholderText);
            row->addWidget(label, 1);
            int height = 24;
            if (r.kind == StudioLayerRow::Kind::hint) {
                // As many lines as the text takes at the list's width, in any language.
                const int viewport = table_->viewport()->width();
                // Before the first layout the viewport can be too narrow to measure by, so the
                // view's own width is used instead. A viewport of 200 leaves 188 for the text, and
                // 40 is the least it is measured with.
                const int wide = (viewport > 60 ? viewport : width() - 8) - 8 - 4;
                const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, std::max(wide, 40), 4000),
                                                                     Qt::TextWordWrap, label->text());
                height = std::max(44, needed.height() + 12);
            }
            item->setSizeHint(QSize(0, height));
        } else {
            const char* symbol = r.kind == StudioLayerRow::Kind::plate     ? "person.text.rectangle"
                                 : r.kind == StudioLayerRow::Kind::box        ? "rectangle.dashed"
                                 : r.kind == StudioLayerRow::Kind::background ? "photo.on.rectangle"
                                                                              : r.symbol.c_str();
            auto* icon = new QLabel(cell);
            icon->setPixmap(SymbolImages::icon(QString::fromUtf8(symbol)).pixmap(16, 16));
            icon->setFixedSize(18, 16);
            row->addWidget(icon);
            if (r.kind == StudioLayerRow::Kind::graphic) {
                auto* name = new NameField(qs(r.title), cell, *table_, i);
                name->setObjectName(QStringLiteral("layerName"));
                name->setFrame(false);
                name->setStyleSheet(QStringLiteral("background: transparent;"));
                if (!r.visible) name->setForegroundRole(QPalette::PlaceholderText);
                cell->setToolTip(layersText("studio.rename.tip"));
                connect(name, &QLineEdit::editingFinished, this, [this, i, name] {
                    // Enter can finish an edit and the later loss of focus finish it again.
                    // Clearing the flag after the first makes sure that one edit sends one rename,
                    // and an untouched name sends none.
                    if (!name->isModified()) return;
                    name->setModified(false);
                    rename(i, name->text().toStdString());
                });
                row->addWidget(name, 1);
                names_[std::size_t(i)] = name;
                // Adds a small button whose `state` is true for the ordinary condition, drawn in
                // faint white; false is drawn in orange to stand out.
                auto toggle = [&](const char* on, const char* off, bool state, const char* tip,
                                  const Signal<const std::string&>* action) {
                    auto* b = new QToolButton(cell);
                    b->setAutoRaise(true);
                    b->setIcon(SymbolImages::tinted(state ? on : off, state ? QColor(255, 255, 255, 140) : QColor(255, 149, 0), 14));
                    b->setToolTip(layersText(tip));
                    b->setAccessibleDescription(layersText(tip));
                    b->setFixedSize(20, 18);
                    b->setObjectName(QString::fromLatin1(tip));
                    // Copied, because rows_ may have been replaced by the time the button is
                    // clicked.
                    const std::string id = r.id;
                    connect(b, &QToolButton::clicked, this, [action, id] { (*action)(id); });
                    row->addWidget(b);
                };
                toggle("eye", "eye.slash", r.visible, "studio.visible", &onToggleVisible);
                // The state is inverted so that an unlocked layer counts as ordinary and a locked
                // one shows the orange closed lock.
                toggle("lock.open", "lock.fill", !r.locked, "studio.lock", &onToggleLock);
            } else {
                auto* label = new QLabel(qs(r.title), cell);
                if (r.kind == StudioLayerRow::Kind::plate) cell->setToolTip(qs(r.owner));
                row->addWidget(label, 1);
            }
            item->setSizeHint(QSize(0, 28));
        }
        // The list owns the cell from here and deletes it with the item.
        table_->setItemWidget(item, cell);
    }
}

void StudioLayersView::selectionChanged() {
    if (muting_) return;
    const int r = table_->currentRow();
    // Headers, hints or a list without matching rows report nothing, and selectedKey_ stays as it
    // was.
    if (r < 0 || r >= int(rows_.size()) || !rows_[std::size_t(r)].selectable()) return;
    const std::string key = rows_[std::size_t(r)].key();
    if (key == selectedKey_) return;
    // Set before the calls below: markPicked compares against it, and a handler of onPick may call
    // back into update.
    selectedKey_ = key;
    markPicked();
    onPick(key);
}

void StudioLayersView::markPicked() {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i]) names_[i]->setPicked(i < rows_.size() && rows_[i].key() == selectedKey_);
}

void StudioLayersView::rename(int row, const std::string& text) {
    if (row < 0 || row >= int(rows_.size()) || rows_[std::size_t(row)].kind != StudioLayerRow::Kind::graphic) return;
    // The id is taken now, since the row index may mean another layer when the timer fires. Having
    // the view as context cancels the call if the view goes first.
    const std::string id = rows_[std::size_t(row)].id;
    // Later: never inside the list's own end of editing.
    QTimer::singleShot(0, this, [this, id, text] { onRename(id, text); });
}

// Turns a dropped row into a new order of its group and sends that order out; the list itself
// stays as it is. Returns false, sending nothing, when the target lies outside the group or the
// key no longer matches a row.
bool StudioLayersView::drop(const std::string& key, int target) {
    if (key.size() < 2) return false;
    const std::string prefix = key.substr(0, 2);
    const auto [lo, hi] = range(prefix);
    // The upper end is allowed, as it means the gap after the group's last row.
    if (lo == hi || target < lo || target > hi) return false;
    std::vector<std::string> ids;
    for (int i = lo; i < hi; ++i) ids.push_back(rows_[std::size_t(i)].id);
    const auto found = std::find(ids.begin(), ids.end(), key.substr(2));
    if (found == ids.end()) return false;
    const int from = int(found - ids.begin());
    ids.erase(found);
    int to = target - lo;
    // Taking the row out moves later gaps down by one. With a, b, c in rows 1 to 3, dragging a to
    // gap 3 gives 2, then 1, and the order b, a, c.
    if (from < to) --to;
    to = std::clamp(to, 0, int(ids.size()));
    // Dropping a row where it already was gives the same order, and it is still sent; the receiver
    // has to cope with that.
    ids.insert(ids.begin() + to, key.substr(2));
    if (prefix == "b:") onReorderBoxes(ids);
    else onReorder(ids);
    return true;
}

void StudioLayersView::showMenu(int row, QPoint globalPos) {
    if (row < 0 || row >= int(rows_.size())) return;
    const StudioLayerRow& r = rows_[std::size_t(row)];
    if (r.kind != StudioLayerRow::Kind::graphic && r.kind != StudioLayerRow::Kind::box) return;
    // Copied, as the menu runs its own event loop and an update during it could replace the rows
    // that `r` refers to.
    const std::string key = r.key();
    QMenu menu;
    const std::pair<StackMove, const char*> moves[] = {{StackMove::toFront, "studio.order.front"},
                                                       {StackMove::forward, "studio.order.forward"},
                                                       {StackMove::backward, "studio.order.backward"},
                                                       {StackMove::toBack, "studio.order.back"}};
    for (const auto& [move, title] : moves) {
        QAction* action = menu.addAction(layersText(title));
        // With nobody set to answer, every move is disabled.
        action->setEnabled(questions && questions->canStack(key, move));
        const StackMove m = move;
        connect(action, &QAction::triggered, this, [this, key, m] { onStack(key, m); });
    }
    menu.addSeparator();
    QAction* all = menu.addAction(SymbolImages::icon("rectangle.on.rectangle"), layersText("studio.applyAll"));
    connect(all, &QAction::triggered, this, [this, key] { onApplyAll(key); });
    // Blocks until the menu closes; the chosen action's signal goes out before it returns, while
    // the local menu still exists.
    menu.exec(globalPos);
}

} // namespace korvessa
