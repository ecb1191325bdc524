#include "Korvessa/SourceIcons/SourceIconSettings.hpp"
#include "Korvessa/StudioKit/StartFolders.hpp"

#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace korvessa {

namespace {

QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }

void styleButton(QPushButton* button) {
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
}

QPushButton* makeButton(const QString& title) {
    auto* button = new QPushButton(title);
    styleButton(button);
    return button;
}

NotificationObserver observeIcons(QWidget* owner, std::function<void()> handler) {
    QPointer<QWidget> guard(owner);
    return NotificationCenter::defaultCenter().addObserver(SourceIconStore::didChangeNotification, nullptr, nullptr,
                                                           [guard, handler](const Notification&) {
                                                               if (guard) handler();
                                                           });
}

} // namespace

SourceIconTile::SourceIconTile(int side, QWidget* parent) : QWidget(parent), side_(side) { setFixedSize(side, side); }

void SourceIconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double radius = side_ * 0.24;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    painter.fillPath(shape, kind.tint());
    const QColor ink = kind == SourceKind::slide ? QColor(Qt::black) : QColor(Qt::white);
    if (auto image = (store ? store : &SourceIconStore::shared())->image(iconID, ink)) {
        const double inset = side_ * 0.18;
        painter.drawImage(QRectF(rect()).adjusted(inset, inset, -inset, -inset), *image);
    }
    if (selected) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), radius, radius);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
        painter.drawPath(ring);
    }
}

SourceIconCell::SourceIconCell(SourceIconEntry entry, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), tile_(new SourceIconTile(50, this)) {
    setFixedSize(50, 50);
    tile_->move(0, 0);
    tile_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(entry_.name);
    if (!entry_.kind) {
        // The remove badge, drawn above the tile so the user can see it.
        auto* badge = new QWidget(this);
        badge->setObjectName("removeBadge");
        badge->setGeometry(badgeRect());
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        struct Painter : QObject {
            using QObject::QObject;
            bool eventFilter(QObject* object, QEvent* event) override {
                if (event->type() != QEvent::Paint) return false;
                auto* w = static_cast<QWidget*>(object);
                QPainter p(w);
                p.setRenderHint(QPainter::Antialiasing);
                const QRectF r = QRectF(w->rect()).adjusted(1, 1, -1, -1);
                p.setBrush(QColor::fromRgbF(0, 0, 0, 0.72f));
                p.setPen(Qt::NoPen);
                p.drawEllipse(r);
                p.setPen(QPen(Qt::white, 1.5));
                p.drawLine(QPointF(r.left() + 4.5, r.top() + 4.5), QPointF(r.right() - 4.5, r.bottom() - 4.5));
                p.drawLine(QPointF(r.left() + 4.5, r.bottom() - 4.5), QPointF(r.right() - 4.5, r.top() + 4.5));
                return true;
            }
        };
        badge->installEventFilter(new Painter(badge));
        badge->raise();
    }
}

void SourceIconCell::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (!entry_.kind && badgeRect().contains(event->position().toPoint())) {
        onRemove();
    } else {
        onPick();
    }
}

void SourceIconCell::contextMenuEvent(QContextMenuEvent* event) {
    if (entry_.kind) return;  // built-ins cannot be removed
    QMenu menu(this);
    QAction* remove = menu.addAction(text("settings.sourceIcons.remove"));
    QObject::connect(remove, &QAction::triggered, [this] { onRemove(); });
    menu.exec(event->globalPos());
}

SourceIconPicker::SourceIconPicker(SourceKind kind, SourceIconStore& store, QWidget* parent)
    : QWidget(parent), kind_(kind), store_(store) {
    setFixedSize(368, 420);
    heading_ = new QLabel(kind.title(), this);
    QFont headingFont;
    headingFont.setPixelSize(13);
    headingFont.setWeight(QFont::DemiBold);
    heading_->setFont(headingFont);
    heading_->setGeometry(14, 420 - 390 - 18, 340, 18);

    scroll_ = new QScrollArea(this);
    scroll_->setGeometry(0, 420 - 48 - 334, 368, 334);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->viewport()->setAutoFillBackground(false);
    grid_ = new QWidget;
    grid_->setAutoFillBackground(false);
    scroll_->setWidget(grid_);
    scroll_->setWidgetResizable(false);

    addButton_ = makeButton(text("settings.sourceIcons.add"));
    addButton_->setParent(this);
    addButton_->setIcon(SettingsForm::symbolIcon("plus"));
    addButton_->setToolTip(text("settings.sourceIcons.add.tip"));
    addButton_->adjustSize();
    addButton_->move(14, 420 - 12 - addButton_->height());
    QObject::connect(addButton_, &QPushButton::clicked, [this] { addIcon(); });

    resetButton_ = makeButton(text("settings.sourceIcons.default"));
    resetButton_->setParent(this);
    resetButton_->adjustSize();
    resetButton_->move(354 - resetButton_->width(), 420 - 12 - resetButton_->height());
    QObject::connect(resetButton_, &QPushButton::clicked, [this] { resetKind(); });

    rebuild();
    observer_ = observeIcons(this, [this] { rebuild(); });
}

std::vector<SourceIconCell*> SourceIconPicker::cells() const {
    std::vector<SourceIconCell*> out;
    for (QObject* child : grid_->children())
        if (auto* cell = dynamic_cast<SourceIconCell*>(child)) out.push_back(cell);
    return out;
}

void SourceIconPicker::rebuild() {
    const std::string current = store_.iconID(kind_);
    resetButton_->setEnabled(!store_.isDefault(kind_));
    for (QObject* child : grid_->children())
        if (auto* w = qobject_cast<QWidget*>(child)) w->deleteLater(), w->hide(), w->setParent(nullptr);
    cellLinks_.clear();
    const auto entries = store_.library(kind_);
    const int n = static_cast<int>(entries.size());
    const int rows = (n + 5) / 6;
    int height = rows * 50 + 28 + (n > 6 ? (rows - 1) * 8 : 0);
    height = std::max(height, scroll_->height());
    grid_->setFixedSize(scroll_->width(), height);
    for (int i = 0; i < n; ++i) {
        const auto& entry = entries[static_cast<std::size_t>(i)];
        auto* cell = new SourceIconCell(entry, grid_);
        const int column = i % 6, row = i / 6;
        cell->move(14 + column * 58, 14 + row * 58);
        cell->tile()->store = &store_;
        cell->tile()->kind = kind_;
        cell->tile()->iconID = entry.id;
        cell->tile()->selected = entry.id == current;
        const std::string id = entry.id;
        SourceIconStore* store = &store_;
        const SourceKind kind = kind_;
        cellLinks_ += cell->onPick.connect([store, id, kind] { store->choose(id, kind); });
        cellLinks_ += cell->onRemove.connect([store, id] {
            store->removeCustom(id);
            NotificationCenter::defaultCenter().post(SourceIconStore::didChangeNotification);
        });
        cell->show();
    }
    scroll_->verticalScrollBar()->setValue(0);
}

void SourceIconPicker::resetKind() { store_.resetChoice(kind_); }

std::vector<QString> SourceIconPicker::addFiles(const std::vector<std::filesystem::path>& files) {
    std::vector<QString> failed;
    std::optional<SourceIconEntry> last;
    for (const auto& file : files) {
        try {
            last = store_.addCustom(file);
        } catch (const std::exception&) {
            failed.push_back(QString::fromStdString(file.filename().string()));
        }
    }
    if (last) store_.choose(last->id, kind_);
    NotificationCenter::defaultCenter().post(SourceIconStore::didChangeNotification);
    return failed;
}

void SourceIconPicker::addIcon() {
    std::vector<std::filesystem::path> files;
    QFileDialog dialog(this, text("settings.sourceIcons.add"), StartFolders::of(StartFolders::Kind::pictures));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setLabelText(QFileDialog::Accept, text("settings.sourceIcons.add"));
    dialog.setNameFilter(text("settings.sourceIcons.add.tip") + " (*.svg *.png *.pdf *.jpg *.jpeg *.heic *.heif *.tif *.tiff)");
    if (dialog.exec() != QDialog::Accepted) return;
    for (const QString& name : dialog.selectedFiles()) files.emplace_back(name.toStdString());
    if (files.empty()) return;
    const auto failed = addFiles(files);
    if (failed.empty()) return;
    QStringList names;
    for (const auto& name : failed) names << name;
    QMessageBox alert(this);
    alert.setText(text("settings.sourceIcons.failed"));
    alert.setInformativeText(names.join('\n'));
    alert.exec();
}

SourceIconRow::SourceIconRow(SourceKind kind, SourceIconStore& store, QWidget* parent)
    : QWidget(parent), kind_(kind), store_(store), preview_(new SourceIconTile(34)),
      change_(makeButton(text("settings.sourceIcons.change"))) {
    auto* label = new QLabel(kind.title());
    QFont font;
    font.setPixelSize(13);
    label->setFont(font);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(12);
    layout->addWidget(preview_, 0, Qt::AlignVCenter);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(change_, 0, Qt::AlignVCenter);
    setMinimumHeight(50);
    QObject::connect(change_, &QPushButton::clicked, [this] { showPicker(); });
    refresh();
    observer_ = observeIcons(this, [this] { refresh(); });
}

void SourceIconRow::refresh() {
    preview_->store = &store_;
    preview_->kind = kind_;
    preview_->iconID = store_.iconID(kind_);
    preview_->update();
}

void SourceIconRow::showPicker() {
    if (popover_) popover_->close();
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SourceIconPicker(kind_, store_));
    popup->adjustSize();
    // Beside the button's right edge.
    const QPoint anchor = change_->mapToGlobal(QPoint(change_->width(), change_->height() / 2));
    popup->move(anchor.x() + 6, anchor.y() - popup->height() / 2);
    popover_ = popup;
    popup->show();
}

QWidget* SourceIconSettings::section(SourceIconStore& store) {
    auto* reset = makeButton(text("settings.sourceIcons.resetAll"));
    reset->setObjectName("sourceIconsResetAll");
    SourceIconStore* target = &store;
    QObject::connect(reset, &QPushButton::clicked, [target] { SourceIconSettingsActions::resetAll(*target); });
    std::vector<QWidget*> rows;
    for (SourceKind kind : SourceKind::allCases()) rows.push_back(new SourceIconRow(kind, store));
    rows.push_back(SettingsForm::wrap({SettingsForm::spacer(), reset}));
    return SettingsForm::section(text("settings.sourceIcons.title"), SettingsForm::note(text("settings.sourceIcons.note")),
                                 rows);
}

void SourceIconSettingsActions::resetAll(SourceIconStore& store) { store.resetAllChoices(); }

} // namespace korvessa
