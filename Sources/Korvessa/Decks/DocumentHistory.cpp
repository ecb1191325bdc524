#include "Korvessa/Decks/DocumentHistory.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/SecondaryClickFilter.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QToolButton>

namespace korvessa {

namespace {
QString historyText(const char* key) { return QString::fromStdString(L10n::t(key)); }
} // namespace

DocumentHistoryStore::DocumentHistoryStore() {
    auto stored = UserDefaults::standard().object(key);
    std::vector<DocumentHistoryItem> loaded;
    if (stored && stored->is_array()) {
        for (const auto& entry : *stored) {
            if (!entry.is_object() || !entry.contains("id") || !entry.contains("name") || !entry.contains("bookmark") ||
                !entry.contains("path") || !entry["id"].is_string() || !entry["name"].is_string() ||
                !entry["bookmark"].is_string() || !entry["path"].is_string()) {
                loaded.clear();
                break;
            }
            const QUuid id = QUuid::fromString(QString::fromStdString(entry["id"].get<std::string>()));
            if (id.isNull()) {
                loaded.clear();
                break;
            }
            loaded.push_back({id, entry["name"], entry["bookmark"], entry["path"]});
        }
    }
    for (auto& item : loaded) {
        auto file = resolve(item);
        if (!file) continue;
        item.name = file->filename().string();
        item.path = file->string();
        items.push_back(item);
    }
    save();
}

std::optional<std::filesystem::path> DocumentHistoryStore::resolve(const DocumentHistoryItem& item) {
    std::error_code ec;
    const std::filesystem::path path(item.path);
    if (!item.path.empty() && std::filesystem::is_regular_file(path, ec)) return path;
    return std::nullopt;
}

void DocumentHistoryStore::remember(const std::filesystem::path& file) {
    const std::string path = file.string();
    auto match = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.path == path; });
    if (match == items.end()) {
        items.insert(items.begin(), {QUuid::createUuid(), file.filename().string(), {}, path});
        if (items.size() > limit) items.resize(limit);
    } else {
        match->name = file.filename().string();
        match->path = path;
        const auto first = match - items.begin();
        items.erase(std::remove_if(items.begin() + first + 1, items.end(), [&](const auto& i) { return i.path == path; }), items.end());
    }
    save();
}

void DocumentHistoryStore::save() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items)
        list.push_back({{"id", item.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
                        {"name", item.name},
                        {"bookmark", item.bookmark},
                        {"path", item.path}});
    UserDefaults::standard().set(key, std::move(list));
    onChange();
}

// ---- Rail --------------------------------------------------------------------------------

DocumentHistoryRail::DocumentHistoryRail(QWidget* parent) : QWidget(parent) {
    const auto stored = UserDefaults::standard().object(openKey);
    listOpen_ = !(stored && stored->is_boolean()) || stored->get<bool>();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    setPalette(pal);

    navigator_ = new QWidget(this);
    rail_ = new QWidget(this);
    listLabel_ = new QLabel(navigator_);
    QFont title = listLabel_->font();
    title.setPointSize(12);
    title.setWeight(QFont::DemiBold);
    listLabel_->setFont(title);
    auto button = [&](QWidget* parentWidget, const char* text, void (DocumentHistoryRail::*action)()) {
        auto* b = new QToolButton(parentWidget);
        b->setText(QString::fromUtf8(text));
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this, action);
        return b;
    };
    hideButton_ = button(navigator_, "\u2039", &DocumentHistoryRail::toggle);
    showButton_ = button(rail_, "\u2630", &DocumentHistoryRail::toggle);
    addButton_ = new QToolButton(navigator_);
    addButton_->setText(QStringLiteral("+"));
    addButton_->setAutoRaise(true);
    connect(addButton_, &QToolButton::clicked, this, [this] { onAdd(); });
    removeButton_ = button(navigator_, "\u2212", &DocumentHistoryRail::removeSelected);
    emptyLabel_ = new QLabel(navigator_);
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    table_ = new QListWidget(navigator_);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setUniformItemSizes(true);
    table_->viewport()->installEventFilter(new SecondaryClickFilter(table_));
    connect(table_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!quiet_) openRow(row);
    });
    connect(table_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { openRow(table_->row(item)); });
    // The empty text lies over the list's frame: above it, or the list's background hides it.
    emptyLabel_->raise();
    storeLink_ = store_.onChange.connect([this] { reload(); });
    applyLanguage();
    reload();
}

QString DocumentHistoryRail::rowText(const std::string& name) {
    const QString text = QString::fromStdString(name);
    const QString ext = QString::fromStdString(std::filesystem::path(name).extension().string()).mid(1);
    if (ext.isEmpty()) return text;
    return ext.toUpper() + QStringLiteral("  \u00B7  ") + text;
}

void DocumentHistoryRail::reload() {
    quiet_ = true;
    const int selected = table_->currentRow();
    table_->clear();
    for (const auto& item : store_.items) {
        auto* row = new QListWidgetItem(rowText(item.name), table_);
        row->setSizeHint(QSize(0, 28));
        row->setToolTip(QString::fromStdString(item.path));
    }
    if (selected >= 0 && selected < table_->count()) table_->setCurrentRow(selected);
    quiet_ = false;
    relayout();
}

void DocumentHistoryRail::relayout() {
    setFixedWidth(listOpen_ ? 220 : 36);
    const int W = width(), H = height();
    navigator_->setVisible(listOpen_);
    rail_->setVisible(!listOpen_);
    emptyLabel_->setVisible(listOpen_ && store_.items.empty());
    if (listOpen_) {
        navigator_->setGeometry(0, 0, W, H);
        listLabel_->setGeometry(10, 8, std::max(W - 100, 40), 20);
        removeButton_->setGeometry(W - 28, 6, 24, 24);
        addButton_->setGeometry(W - 54, 6, 24, 24);
        hideButton_->setGeometry(W - 80, 6, 24, 24);
        const int listHeight = std::max(H - 32, 40);
        table_->setGeometry(0, H - listHeight, W, listHeight);
        emptyLabel_->setGeometry(table_->geometry().adjusted(12, 24, -12, -24));
    } else {
        rail_->setGeometry(0, 0, W, H);
        showButton_->setGeometry(4, 4, 28, 28);
    }
}

void DocumentHistoryRail::resizeEvent(QResizeEvent*) { relayout(); }

void DocumentHistoryRail::openRow(int row) {
    if (row < 0 || row >= static_cast<int>(store_.items.size())) return;
    auto file = DocumentHistoryStore::resolve(store_.items[static_cast<std::size_t>(row)]);
    if (file) onPick(*file);
}

void DocumentHistoryRail::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: openRow(table_->currentRow()); return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete: removeSelected(); return;
    default: QWidget::keyPressEvent(event);
    }
}

void DocumentHistoryRail::removeSelected() {
    const int row = table_->currentRow();
    if (row < 0 || row >= static_cast<int>(store_.items.size())) return;
    store_.items.erase(store_.items.begin() + row);
    store_.save();
}

void DocumentHistoryRail::toggle() {
    listOpen_ = !listOpen_;
    UserDefaults::standard().set(openKey, listOpen_);
    relayout();
    if (parentWidget()) parentWidget()->updateGeometry();
}

void DocumentHistoryRail::remember(const std::filesystem::path& file) {
    store_.remember(file);
    quiet_ = true;
    for (std::size_t i = 0; i < store_.items.size(); ++i)
        if (store_.items[i].path == file.string()) {
            table_->setCurrentRow(static_cast<int>(i));
            break;
        }
    quiet_ = false;
}

void DocumentHistoryRail::applyLanguage() {
    listLabel_->setText(historyText("office.history"));
    emptyLabel_->setText(historyText("office.history.empty"));
    hideButton_->setToolTip(historyText("office.history.hide"));
    showButton_->setToolTip(historyText("office.history.show"));
    addButton_->setToolTip(historyText("office.history.add"));
    removeButton_->setToolTip(historyText("office.history.remove"));
}

} // namespace korvessa
