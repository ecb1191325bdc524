/*
 * Builds the popup's rows from the store and turns clicks into store calls. The store keeps the
 * pages; a row carries only its page's id, and selected() turns that id back into the store's
 * entry. Edits, deletes and moves go to the store, whose change signal comes back into refresh(),
 * which rebuilds the rows and selects the same id again. That rebuild runs before the store call
 * returns, so the actions copy what they need from the entry first.
 */
#include "Korvessa/Web/FavoritesPanel.hpp"

#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "Korvessa/Web/FavoritesStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvessa {
namespace {

QString l10n(const char* key) { return QString::fromStdString(L10n::t(key)); }

// Builds the widget that refresh() sets on a list item. The list takes ownership there, so the
// next clear() deletes it with its item.
QWidget* row(const FavoritePage& page) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(1);
    auto* title = new QLabel;
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    // The metrics are read after setFont, so the 300 pixel limit is measured in the font that is
    // drawn.
    title->setText(title->fontMetrics().elidedText(QString::fromStdString(page.title), Qt::ElideRight, 300));
    auto* address = new QLabel;
    QFont addressFont = address->font();
    addressFont.setPixelSize(11);
    address->setFont(addressFont);
    // Cutting in the middle keeps both the start and the end of a long address readable.
    address->setText(address->fontMetrics().elidedText(QString::fromStdString(page.url), Qt::ElideMiddle, 300));
    setThemedInk(address, SystemColors::secondaryLabel());
    layout->addWidget(title);
    layout->addWidget(address);
    return view;
}

// The edit question: title and address in one small dialog.
std::optional<std::pair<std::string, std::string>> askEditInDialog(QWidget* parent, const FavoritePage& page) {
    QDialog dialog(parent);
    dialog.setWindowTitle(l10n("favorites.edit.message"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* info = new QLabel(l10n("favorites.edit.info"));
    auto* title = new QLineEdit(QString::fromStdString(page.title));
    title->setPlaceholderText(l10n("favorites.field.title"));
    auto* address = new QLineEdit(QString::fromStdString(page.url));
    address->setPlaceholderText(l10n("favorites.field.address"));
    title->setMinimumWidth(280);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(l10n("common.save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(l10n("common.cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    for (QWidget* view : {static_cast<QWidget*>(info), static_cast<QWidget*>(title), static_cast<QWidget*>(address),
                          static_cast<QWidget*>(buttons)})
        layout->addWidget(view);
    // exec() runs its own event loop until the dialog closes. Cancel, Escape and closing the
    // window all give nullopt, which editSelected() takes as no change. The texts go back as
    // typed; the store's update() trims them and ignores a blank address.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return std::pair {title->text().toStdString(), address->text().toStdString()};
}

bool askDeleteInDialog(QWidget* parent, const FavoritePage& page) {
    QMessageBox box(QMessageBox::Warning, l10n("favorites.delete.message"), l10n("favorites.delete.message"), QMessageBox::NoButton, parent);
    box.setInformativeText(QString::fromStdString(page.title));
    QPushButton* remove = box.addButton(l10n("common.delete"), QMessageBox::DestructiveRole);
    box.addButton(l10n("common.cancel"), QMessageBox::RejectRole);
    box.exec();
    // Cancel is the sole reject button, so Escape or closing the box reports it too, and both
    // count as no.
    return box.clickedButton() == remove;
}

} // namespace

FavoritesPanel::FavoritesPanel(FavoritesStore& store, std::function<void(const std::string&)> openURL, QWidget* parent)
    : QWidget(parent, Qt::Popup), store_(store), openURL_(std::move(openURL)) {
    setObjectName("favoritesPanel");
    setFixedSize(340, 380);
    list_ = new QListWidget;
    list_->setObjectName("favoritesList");
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setAccessibleName(l10n("favorites.title"));
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { openSelected(); });
    // The label is a child of the list but sits in no layout, so refresh() has to size and centre
    // it by hand.
    empty_ = new QLabel(l10n("favorites.empty"), list_);
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setMaximumWidth(260);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    const struct {
        const char* symbol;
        const char* tip;
        std::function<void()> action;
    } actions[] = {
        {"pencil", "favorites.edit", [this] { editSelected(); }},
        {"trash", "favorites.delete", [this] { deleteSelected(); }},
        {"chevron.up", "favorites.moveUp", [this] { moveSelected(-1); }},
        {"chevron.down", "favorites.moveDown", [this] { moveSelected(1); }},
    };
    for (const auto& action : actions) {
        auto* button = new QToolButton;
        button->setIcon(themedSymbol(action.symbol, SystemColors::label()));
        // Without an icon the button would be blank, so it shows its tip as text instead.
        if (button->icon().isNull()) button->setText(l10n(action.tip));
        button->setIconSize(QSize(12, 12));
        button->setAutoRaise(true);
        button->setToolTip(l10n(action.tip));
        button->setAccessibleName(l10n(action.tip));
        // The connection keeps its own copy of the function, so the local table may end with the
        // constructor.
        connect(button, &QToolButton::clicked, this, action.action);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    storeLink_ = store_.onChange.connect([this] { refresh(); });
    refresh();
}

FavoritesPanel::~FavoritesPanel() = default;

void FavoritesPanel::refresh() {
    // Must be read before clear(), because selected() goes through the list's current item. A page
    // just removed from the store is no longer found, so keep stays empty and no row is selected
    // again.
    const QString keep = selected() ? QString::fromStdString(selected()->id) : QString();
    list_->clear();
    for (const FavoritePage& page : store_.items()) {
        auto* item = new QListWidgetItem(list_);
        item->setData(Qt::UserRole, QString::fromStdString(page.id));
        item->setData(Qt::AccessibleTextRole, QString::fromStdString(page.title));
        item->setSizeHint(QSize(300, 36));
        list_->setItemWidget(item, row(page));
        if (item->data(Qt::UserRole).toString() == keep) list_->setCurrentItem(item);
    }
    empty_->setHidden(!store_.items().empty());
    empty_->adjustSize();
    // With margins of 8 the list is 324 wide once laid out, so a label of 260 starts at x = 32.
    empty_->move((list_->width() - empty_->width()) / 2, (list_->height() - empty_->height()) / 2);
}

// Gives null when nothing is selected or the row's id has left the store. The pointer leads to the
// store's entry, so it must not be used after a call that changes the store.
const FavoritePage* FavoritesPanel::selected() const {
    const QListWidgetItem* item = list_ ? list_->currentItem() : nullptr;
    // Qt keeps the current item and the selection apart; a row that is current but not highlighted
    // does not count.
    if (!item || !item->isSelected()) return nullptr;
    const std::string id = item->data(Qt::UserRole).toString().toStdString();
    for (const FavoritePage& page : store_.items())
        if (page.id == id) return &page;
    return nullptr;
}

void FavoritesPanel::toggleUnder(QWidget* anchor) {
    if (isVisible()) {
        hide();
        return;
    }
    // Centres the panel below the anchor: for an anchor 40 wide, 20 - 170 puts the left edge 150
    // pixels left of the anchor's.
    if (anchor) move(anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, anchor->height())));
    show();
    // Runs after show(), when the layout has given the list its real size; the empty label would
    // be centred on a stale size otherwise.
    refresh();
}

void FavoritesPanel::openSelected() {
    if (const FavoritePage* page = selected(); page && openURL_) openURL_(page->url);
}

void FavoritesPanel::editSelected() {
    const FavoritePage* page = selected();
    if (!page) return;
    // The question may run an event loop in which the store changes, so the dialog and the update
    // work on a copy.
    const FavoritePage copy = *page;
    const auto answer = questions_ ? questions_->edit(copy) : askEditInDialog(this, copy);
    if (answer) store_.update(copy.id, answer->first, answer->second);
}

void FavoritesPanel::deleteSelected() {
    const FavoritePage* page = selected();
    if (!page) return;
    const FavoritePage copy = *page;
    // The copy matters for remove() as well: it takes the id by reference, and an id inside the
    // list could change while entries shift during the erase.
    if (questions_ ? questions_->remove(copy) : askDeleteInDialog(this, copy)) store_.remove(copy.id);
}

void FavoritesPanel::moveSelected(int by) {
    const FavoritePage* page = selected();
    if (!page) return;
    // The move swaps entries in place, so a reference to page->id would name the neighbour
    // afterwards.
    const std::string id = page->id;
    store_.move(id, by);
    // The move has rebuilt the rows, so the page is looked up again by id. ClearAndSelect makes
    // the row both current and selected, as selected() demands, so repeated clicks keep moving the
    // same page.
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->data(Qt::UserRole).toString().toStdString() == id) list_->setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
}

} // namespace korvessa
