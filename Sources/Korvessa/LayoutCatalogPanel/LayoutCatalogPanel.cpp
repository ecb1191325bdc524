#include "Korvessa/LayoutCatalogPanel/LayoutCatalogPanel.hpp"

#include "Korvessa/LayoutCatalogPanel/LayoutCardView.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QWindow>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace korvessa {

namespace {

QString t(const char* key) { return QString::fromStdString(L10n::t(key)); }

// "Open now: 1 camera, 2 screens", each count in its language's plural form.
std::string layoutSources(int cameras, int screens) {
    return L10n::t("layouts.sources", L10n::t(L10n::counted("layouts.sources.cameras", cameras), cameras),
                   L10n::t(L10n::counted("layouts.sources.screens", screens), screens));
}

std::string catalogName(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    const auto index = static_cast<std::size_t>(AppLanguage::current().index());
    return index < names.size() ? names[index] : names.front();
}

std::string trimmedQuery(const QString& text) {
    std::string s = text.toStdString();
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.erase(s.begin());
    while (!s.empty() && blank(s.back())) s.pop_back();
    return s;
}

} // namespace

// ---- Grid -------------------------------------------------------------------------------------------

void LayoutGridView::setSections(std::vector<Section> sections) {
    for (QLabel* header : headers_) delete header;
    headers_.clear();
    for (const Section& section : sections_)
        for (LayoutCardView* card : section.cards) delete card;
    sections_ = std::move(sections);
    for (const Section& section : sections_) {
        auto* header = new QLabel(QString::fromStdString(section.title), this);
        QFont font = header->font();
        font.setPointSize(12);
        font.setWeight(QFont::DemiBold);
        header->setFont(font);
        header->setStyleSheet(QStringLiteral("color: rgba(255,255,255,178);"));
        header->show();
        headers_.push_back(header);
    }
    for (const Section& section : sections_)
        for (LayoutCardView* card : section.cards) {
            card->setParent(this);
            card->show();
        }
    relayout();
}

void LayoutGridView::relayout() {
    const double W = width();
    // The scroll bar beside the grid takes room the columns may count on, as long as the last
    // card of a row still ends inside the grid.
    double room = 0;
    if (QWidget* view = parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(view->parentWidget())) room = std::max(0, area->width() - view->width());
    int columns = std::max(1, int((W + room - 20) / 200));
    while (columns > 1 && 16 + 200 * (columns - 1) + LayoutCardView::cardWidth > W) --columns;
    if (sections_.empty()) {
        contentHeight_ = 32;
    } else {
        double y = 16;
        for (std::size_t s = 0; s < sections_.size(); ++s) {
            headers_[s]->setGeometry(16, int(y), int(std::max(40.0, W - 32)), 18);
            y += 26;
            const auto& cards = sections_[s].cards;
            for (std::size_t j = 0; j < cards.size(); ++j)
                cards[j]->setGeometry(16 + int(j % std::size_t(columns)) * 200, int(y) + int(j / std::size_t(columns)) * 172,
                                      LayoutCardView::cardWidth, LayoutCardView::cardHeight);
            y += std::ceil(double(cards.size()) / columns) * 172 + 8;
        }
        contentHeight_ = y + 16;
    }
    if (std::abs(height() - contentHeight_) > 0.5) resize(width(), int(std::ceil(contentHeight_)));
}

void LayoutGridView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// ---- Panel ------------------------------------------------------------------------------------------

// The window: relays its size to the layout and Up/Down in the search field to the selection.
class LayoutCatalogPanel::Window : public QWidget {
public:
    explicit Window(LayoutCatalogPanel& panel) : panel_(panel) {}
    LayoutCatalogPanel& panel_;
    // Places every control for the window's size and the texts it shows.
    void arrange();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The viewport gets its size only once the scroll area is shown: the grid follows it.
        if (watched == panel_.scroll_->viewport() && event->type() == QEvent::Resize)
            panel_.grid_->resize(static_cast<QResizeEvent*>(event)->size().width(), panel_.grid_->height());
        if (watched == panel_.search_ && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Down || key == Qt::Key_Up) {
                panel_.step(key == Qt::Key_Down ? 1 : -1);
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
};

void LayoutCatalogPanel::Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void LayoutCatalogPanel::Window::arrange() {
    const int W = width(), H = height();
    // Top-down coordinates: the search and chips at the top, the buttons at the bottom.
    panel_.search_->setGeometry(16, 16, std::min(W - 32, 420), 28);
    panel_.fitsChip_->adjustSize();
    const int fitsWidth = panel_.fitsChip_->width() + 8;
    panel_.fitsChip_->setGeometry(W - 16 - fitsWidth, 18, fitsWidth, 24);
    panel_.relayoutChips();
    const int rows = std::max(1, panel_.chipHost_->property("rows").toInt());
    panel_.chipHost_->setGeometry(16, 52, W - 32, rows * 28);
    int right = W - 16;
    for (QPushButton* b : {panel_.newButton_, panel_.applyButton_, panel_.cancelButton_}) {
        b->adjustSize();
        const int w = b->width() + 12;
        b->setGeometry(right - w, H - 14 - 28, w, 28);
        right -= w + 8;
    }
    // The hint wraps beside the buttons and the canvas line sits above it, each as high as its
    // text needs in the language shown.
    const int textWidth = std::max(40, panel_.cancelButton_->x() - 24);
    const int hintHeight = std::max(16, panel_.hintLabel_->heightForWidth(textWidth));
    const int infoHeight = std::max(16, panel_.infoLabel_->sizeHint().height());
    const int hintTop = H - 12 - hintHeight;
    const int infoTop = hintTop - 2 - infoHeight;
    panel_.hintLabel_->setGeometry(16, hintTop, textWidth, hintHeight);
    panel_.infoLabel_->setGeometry(16, infoTop, textWidth, infoHeight);
    const int bottom = std::min(H - 56, infoTop - 6);
    const int scrollHeight = std::max(40, bottom - (52 + rows * 28 + 6));
    panel_.scroll_->setGeometry(0, bottom - scrollHeight, W, scrollHeight);
    panel_.grid_->resize(panel_.scroll_->viewport()->width(), panel_.grid_->height());
    panel_.emptyLabel_->setGeometry(0, panel_.scroll_->geometry().center().y() - 10, W, 20);
}

LayoutCatalogPanel::LayoutCatalogPanel() { build(); }
LayoutCatalogPanel::~LayoutCatalogPanel() = default;

void LayoutCatalogPanel::build() {
    auto* window = new Window(*this);
    window_.reset(window);
    window->setWindowFlag(Qt::Window);
    window->resize(1020, 700);
    window->setMinimumSize(640, 480);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.14f, 0.14f, 0.14f));
    palette.setColor(QPalette::WindowText, Qt::white);
    window->setPalette(palette);
    search_ = new QLineEdit(window);
    search_->installEventFilter(window);
    QObject::connect(search_, &QLineEdit::textChanged, window, [this] { reload(); });
    QObject::connect(search_, &QLineEdit::returnPressed, window, [this] { searchEntered(); });
    fitsChip_ = new QPushButton(window);
    fitsChip_->setCheckable(true);
    QObject::connect(fitsChip_, &QPushButton::toggled, window, [this](bool on) {
        fitsOnly_ = on;
        reload();
    });
    chipHost_ = new QWidget(window);
    scroll_ = new QScrollArea(window);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_ = new LayoutGridView;
    scroll_->setWidget(grid_);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->installEventFilter(window);
    emptyLabel_ = new QLabel(window);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,140); font-size: 13pt;"));
    emptyLabel_->hide();
    infoLabel_ = new QLabel(window);
    infoLabel_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,153); font-size: 11pt;"));
    hintLabel_ = new QLabel(window);
    hintLabel_->setWordWrap(true);
    hintLabel_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    hintLabel_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,115); font-size: 11pt;"));
    newButton_ = new QPushButton(window);
    newButton_->setDefault(true);
    applyButton_ = new QPushButton(window);
    cancelButton_ = new QPushButton(window);
    QObject::connect(newButton_, &QPushButton::clicked, window, [this] { useNew(); });
    QObject::connect(applyButton_, &QPushButton::clicked, window, [this] { useHere(); });
    QObject::connect(cancelButton_, &QPushButton::clicked, window, [this] { close(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, [this] { close(); });
}

void LayoutCatalogPanel::present(QWidget* parent, double aspect, const CatalogSources& sources) {
    parent_ = parent;
    aspect_ = std::isfinite(aspect) && aspect > 0 ? aspect : 16.0 / 9.0;
    sources_ = sources;
    window_->setWindowTitle(t("layouts.title"));
    search_->setPlaceholderText(t("layouts.search"));
    fitsChip_->setText(t("layouts.fits"));
    newButton_->setText(t("layouts.new"));
    applyButton_->setText(t("layouts.apply"));
    cancelButton_->setText(t("common.cancel"));
    hintLabel_->setText(t("layouts.hint"));
    emptyLabel_->setText(t("layouts.empty"));
    infoLabel_->setText(QString::fromStdString(L10n::t("layouts.canvas", LayoutCatalog::canvas(aspect_)) + "   ·   " +
                                               layoutSources(int(sources.cameras.size()), int(sources.screens.size()))));
    rebuildChips();
    static_cast<Window*>(window_.get())->arrange();
    {
        const QSignalBlocker quiet(search_);
        search_->clear();
    }
    category_ = "all";
    {
        const QSignalBlocker quiet(fitsChip_);
        fitsOnly_ = false;
        fitsChip_->setChecked(false);
    }
    selectedID_.reset();
    for (auto& [id, chip] : chipButtons_) chip->setChecked(id == "all");
    reload();
    if (parent_) {
        // Kept top-level (the panel owns its window for the application's life), in front of
        // the parent window and centred on it.
        window_->winId();
        if (QWindow* over = parent_->window()->windowHandle()) window_->windowHandle()->setTransientParent(over);
        const QRect frame = parent_->window()->frameGeometry();
        window_->move(frame.center() - QPoint(window_->width() / 2, window_->height() / 2));
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window_->move(screen->availableGeometry().center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    search_->setFocus();
}

void LayoutCatalogPanel::close() { window_->hide(); }

void LayoutCatalogPanel::rebuildChips() {
    for (auto& [id, chip] : chipButtons_) delete chip;
    chipButtons_.clear();
    std::vector<std::tuple<std::string, std::string, QString>> entries {
        {"all", "square.grid.2x2", t("layouts.all")},
        {"fav", "star.fill", t("layouts.favorites")},
        {"recent", "clock", t("layouts.recent")}};
    for (const CatalogCategory& category : LayoutCatalog::categories())
        entries.emplace_back(category.id, category.symbol, QString::fromStdString(catalogName(category.names)));
    for (const auto& [id, symbol, title] : entries) {
        // A button reads "&" as a shortcut mark ("Meetings & Zoom" showed as "Meetings_Zoom").
        auto* chip = new QPushButton(QString(title).replace(QLatin1Char('&'), QLatin1String("&&")), chipHost_);
        chip->setCheckable(true);
        chip->setIcon(SymbolImages::icon(QString::fromStdString(symbol)));
        chip->setObjectName(QString::fromStdString(id));
        chip->setAccessibleDescription(title);
        const std::string chipID = id;
        QObject::connect(chip, &QPushButton::clicked, window_.get(), [this, chipID] { chooseChip(chipID); });
        chip->show();
        chipButtons_.emplace_back(id, chip);
    }
    relayoutChips();
}

void LayoutCatalogPanel::relayoutChips() {
    const int W = window_->width();
    int x = 0, row = 0;
    bool first = true;
    for (auto& [id, chip] : chipButtons_) {
        chip->adjustSize();
        const int w = chip->width() + 4;
        if (!first && x + w > W - 32) {
            ++row;
            x = 0;
        }
        chip->setGeometry(x, row * 28, w, 24);
        x += w + 6;
        first = false;
    }
    chipHost_->setProperty("rows", row + 1);
}

void LayoutCatalogPanel::chooseChip(const std::string& id) {
    category_ = id.empty() ? "all" : id;
    for (auto& [chipID, chip] : chipButtons_) chip->setChecked(chipID == category_);
    reload();
}

bool LayoutCatalogPanel::fits(const CatalogLayout& layout) const {
    int cameras = 0, screens = 0;
    for (const std::string& role : layout.roles) {
        const auto kind = catalogRoleKind(role);
        if (kind == CatalogRoleKind::cam) ++cameras;
        if (kind == CatalogRoleKind::game || kind == CatalogRoleKind::screen) ++screens;
    }
    return cameras <= std::max<int>(1, int(sources_.cameras.size())) && screens <= std::max<int>(1, int(sources_.screens.size()));
}

void LayoutCatalogPanel::reload() {
    const std::string query = trimmedQuery(search_->text());
    std::vector<CatalogLayout> pool;
    for (const CatalogLayout& layout : LayoutCatalog::layouts())
        if (!fitsOnly_ || fits(layout)) pool.push_back(layout);
    auto listed = [&](const std::vector<std::string>& ids) {
        std::vector<CatalogLayout> out;
        for (const std::string& id : ids) {
            auto found = std::find_if(pool.begin(), pool.end(), [&](const CatalogLayout& l) { return l.id == id; });
            if (found != pool.end()) out.push_back(*found);
        }
        return out;
    };
    struct Listing {
        std::string title;
        std::vector<CatalogLayout> layouts;
    };
    std::vector<Listing> listings;
    if (query.empty() && category_ == "all") {
        listings.push_back({L10n::t("layouts.favorites"), listed(LayoutFavorites::favorites())});
        listings.push_back({L10n::t("layouts.recent"), listed(LayoutFavorites::recent())});
        for (const CatalogCategory& category : LayoutCatalog::categories()) {
            Listing listing {catalogName(category.names), {}};
            for (const CatalogLayout& layout : pool)
                if (layout.category == category.id) listing.layouts.push_back(layout);
            listings.push_back(std::move(listing));
        }
        std::erase_if(listings, [](const Listing& l) { return l.layouts.empty(); });
    } else {
        Listing listing;
        if (category_ == "fav") {
            listing = {L10n::t("layouts.favorites"), listed(LayoutFavorites::favorites())};
        } else if (category_ == "recent") {
            listing = {L10n::t("layouts.recent"), listed(LayoutFavorites::recent())};
        } else if (category_ == "all") {
            listing = {L10n::t("layouts.all"), pool};
        } else {
            const auto category = LayoutCatalog::category(category_);
            listing.title = category ? catalogName(category->names) : L10n::t("layouts.all");
            for (const CatalogLayout& layout : pool)
                if (layout.category == category_) listing.layouts.push_back(layout);
        }
        if (!query.empty()) listing.layouts = LayoutCatalog::search(query, std::nullopt, listing.layouts);
        if (!listing.layouts.empty()) {
            listing.title += "  ·  " + std::to_string(listing.layouts.size());
            listings.push_back(std::move(listing));
        }
    }

    cards_.clear();
    cardLinks_.clear();
    order_.clear();
    std::set<std::string> seen;
    const std::vector<std::string> favourites = LayoutFavorites::favorites();
    std::vector<LayoutGridView::Section> sections;
    for (const Listing& listing : listings) {
        LayoutGridView::Section section {listing.title, {}};
        for (const CatalogLayout& layout : listing.layouts) {
            const bool favourite = std::find(favourites.begin(), favourites.end(), layout.id) != favourites.end();
            auto* card = new LayoutCardView(layout, aspect_, favourite, fits(layout));
            card->isSelected = selectedID_ == layout.id;
            const std::string id = layout.id;
            cardLinks_ += card->onSelect.connect([this, id] { select(id); });
            cardLinks_ += card->onUse.connect([this, layout] {
                close();
                onUse(layout, true);
            });
            cardLinks_ += card->onStar.connect([this, id] { toggleStar(id); });
            cards_[id].push_back(card);
            if (seen.insert(id).second) order_.push_back(layout);
            section.cards.push_back(card);
        }
        sections.push_back(std::move(section));
    }
    grid_->resize(scroll_->viewport()->width(), grid_->height());
    grid_->setSections(std::move(sections));
    emptyLabel_->setVisible(order_.empty());
    if (selectedID_ && std::none_of(order_.begin(), order_.end(), [&](const CatalogLayout& l) { return l.id == *selectedID_; }))
        selectedID_.reset();
    newButton_->setEnabled(selectedID_.has_value());
    applyButton_->setEnabled(selectedID_.has_value());
}

void LayoutCatalogPanel::select(const std::string& id) {
    selectedID_ = id;
    for (auto& [layoutID, cards] : cards_)
        for (LayoutCardView* card : cards) {
            card->isSelected = layoutID == id;
            card->update();
        }
    newButton_->setEnabled(true);
    applyButton_->setEnabled(true);
}

void LayoutCatalogPanel::step(int delta) {
    if (order_.empty()) return;
    const int count = int(order_.size());
    int i = delta <= 0 ? count : -1;
    if (selectedID_)
        for (int k = 0; k < count; ++k)
            if (order_[std::size_t(k)].id == *selectedID_) i = k;
    const int n = std::clamp(i + delta, 0, count - 1);
    const std::string id = order_[std::size_t(n)].id;
    select(id);
    if (auto found = cards_.find(id); found != cards_.end() && !found->second.empty()) {
        const QRect r = found->second.front()->geometry();
        scroll_->ensureVisible(r.center().x(), r.center().y(), 0, r.height() / 2 + 16);
    }
}

void LayoutCatalogPanel::toggleStar(const std::string& id) {
    const bool favourite = LayoutFavorites::toggle(id);
    if (auto found = cards_.find(id); found != cards_.end())
        for (LayoutCardView* card : found->second) {
            card->isFavorite = favourite;
            card->styleStar();
        }
    // Deferred: the star that was pressed belongs to a card the reload replaces.
    if (category_ == "fav" || (search_->text().isEmpty() && category_ == "all"))
        QMetaObject::invokeMethod(window_.get(), [this] { reload(); }, Qt::QueuedConnection);
}

void LayoutCatalogPanel::use(bool newScene) {
    if (!selectedID_) return;
    const std::optional<CatalogLayout> layout = LayoutCatalog::layout(*selectedID_);
    if (!layout) return;
    close();
    onUse(*layout, newScene);
}

void LayoutCatalogPanel::useNew() { use(true); }
void LayoutCatalogPanel::useHere() { use(false); }

void LayoutCatalogPanel::searchEntered() {
    if (!selectedID_) {
        if (order_.empty()) return;
        select(order_.front().id);
    }
    useNew();
}

} // namespace korvessa
