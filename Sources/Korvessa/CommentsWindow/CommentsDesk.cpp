#include "Korvessa/CommentsWindow/CommentsDesk.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "KorvessaCore/LiveComments/TwitchChatSource.hpp"
#include "KorvessaCore/LiveComments/YouTubeChatSource.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

namespace {

QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }
QString q(const std::string& s) { return QString::fromStdString(s); }

QString platformTitle(CommentPlatform platform) { return platform == CommentPlatform::twitch ? "Twitch" : "YouTube"; }

QString displayName(const CommentChannel& channel) {
    if (channel.platform == CommentPlatform::twitch) return q(TwitchChatSource::channelName(channel.target));
    YouTubeChatSource reader(channel.target);
    return q(reader.videoIDOfEntry().value_or(reader.target()));
}

QFont messageFont() {
    QFont font;
    font.setPixelSize(13);
    return font;
}

constexpr int rowGap = 4;

// Draws one comment row: platform dot, name line in the author's colour, the wrapped message,
// and the red "ON" mark with a red wash while the comment is on air. Heights come from the
// message alone, so no row is built to be measured.
class CommentRowDelegate : public QStyledItemDelegate {
public:
    explicit CommentRowDelegate(LiveCommentHub& hub, QObject* parent) : QStyledItemDelegate(parent), hub_(hub) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* comment = at(index);
        const int width = option.widget ? option.widget->width() : 400;
        return QSize(width, (comment ? CommentsDesk::rowHeight(comment->text, width) : 40) + rowGap);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* comment = at(index);
        if (!comment) return;
        const auto featured = hub_.featured();
        const bool shown = featured && featured->id == comment->id;
        const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -rowGap);
        const double w = row.width(), h = row.height();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(row.topLeft());
        QPainterPath card;
        card.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
        const QColor red(255, 59, 48);
        if (shown) {
            QColor wash = red, edge = red;
            wash.setAlphaF(0.2f);
            edge.setAlphaF(0.7f);
            painter->fillPath(card, wash);
            painter->strokePath(card, QPen(edge, 1));
        } else {
            painter->fillPath(card, QColor(255, 255, 255, 13));
        }
        painter->setPen(Qt::NoPen);
        painter->setBrush(CommentsDesk::platformColor(comment->platform));
        painter->drawRoundedRect(QRectF(12, 13, 8, 8), 4, 4);
        QFont nameFont;
        nameFont.setPixelSize(12);
        nameFont.setWeight(QFont::DemiBold);
        painter->setFont(nameFont);
        painter->setPen(CommentsDesk::authorColor(*comment));
        const double nameWidth = std::max(w - 68 - (shown ? 28 : 0), 40.0);
        const QRectF nameBox(26, 9, nameWidth, 16);
        painter->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(nameFont).elidedText(CommentsDesk::nameLine(*comment), Qt::ElideRight, static_cast<int>(nameWidth)));
        painter->setFont(messageFont());
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(QRectF(26, 28, std::max(w - 42, 40.0), std::max(h - 34, 16.0)), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                          QString::fromStdString(comment->text));
        if (shown) {
            const QRectF air(w - 38, 11, 26, 14);
            painter->setPen(Qt::NoPen);
            painter->setBrush(red);
            painter->drawRoundedRect(air, 4, 4);
            QFont bold;
            bold.setPixelSize(9);
            bold.setBold(true);
            painter->setFont(bold);
            painter->setPen(Qt::white);
            painter->drawText(air, Qt::AlignCenter, "ON");
        }
        painter->restore();
    }

private:
    const LiveComment* at(const QModelIndex& index) const {
        const auto& comments = hub_.comments();
        const int row = index.row();
        return row >= 0 && row < static_cast<int>(comments.size()) ? &comments[static_cast<std::size_t>(row)] : nullptr;
    }
    LiveCommentHub& hub_;
};

} // namespace

QColor CommentsDesk::color(const std::string& hex) {
    bool ok = false;
    const uint v = QString::fromStdString(hex).toUInt(&ok, 16);
    if (!ok || hex.empty() || hex.front() == '+' || hex.front() == '-') return Qt::white;
    return QColor((v >> 16) & 255, (v >> 8) & 255, v & 255);
}

QColor CommentsDesk::platformColor(CommentPlatform platform) {
    return platform == CommentPlatform::youtube ? QColor(0xFF, 0x3B, 0x30) : QColor(0x91, 0x46, 0xFF);
}

QColor CommentsDesk::authorColor(const LiveComment& comment) {
    return comment.color.size() == 6 ? color(comment.color) : platformColor(comment.platform);
}

QString CommentsDesk::nameLine(const LiveComment& c) {
    QString name = q(c.author);
    if (!c.badges.empty()) {
        QStringList badges;
        for (const auto& b : c.badges) badges << q(b);
        name += "  " + badges.join(" · ");
    }
    if (!c.amount.empty()) name += "  " + q(c.amount);
    return name;
}

int CommentsDesk::rowHeight(const std::string& text, int tableWidth) {
    const int width = std::max(std::max(tableWidth, 200) - 42, 80);
    const QRect measured = QFontMetrics(messageFont()).boundingRect(QRect(0, 0, width, 2000), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                                                                    QString::fromStdString(text));
    return measured.height() + 38;
}

CommentsDesk::CommentsDesk(LiveCommentHub& hub, UserDefaults* defaults)
    : hub_(hub), defaults_(defaults ? *defaults : UserDefaults::standard()) {
    build();
    needsCenter_ = !restoreFrame();
    panel_->installEventFilter(this);
    QPointer<CommentsDesk> self(this);
    hubLinks_ += hub_.onFeed.connect([self](const LiveComment&) {
        if (self) self->feedChanged();
    });
    hubLinks_ += hub_.onStatus.connect([self] {
        if (self) self->refreshChannels();
    });
    hubLinks_ += hub_.onFeatured.connect([self] {
        if (self) self->featuredChanged();
    });
}

CommentsDesk::~CommentsDesk() {
    hubLinks_.clear();
    delete panel_.data();
}

void CommentsDesk::build() {
    auto* w = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    w->setObjectName("commentsWindow");
    w->resize(400, 660);
    w->setMinimumSize(320, 420);
    panel_ = w;
    auto* stack = new QVBoxLayout(w);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(10);

    auto* input = new QHBoxLayout;
    platform_ = new QComboBox;
    for (auto p : {CommentPlatform::twitch, CommentPlatform::youtube}) platform_->addItem(platformTitle(p));
    field_ = new QLineEdit;
    field_->setObjectName("commentsTarget");
    addButton_ = new QPushButton;
    input->addWidget(platform_);
    input->addWidget(field_, 1);
    input->addWidget(addButton_);
    stack->addLayout(input);
    connect(platform_, &QComboBox::currentIndexChanged, this, [this] {
        field_->setPlaceholderText(text(platform_->currentIndex() == 1 ? "comments.youtube.ph" : "comments.twitch.ph"));
    });
    connect(field_, &QLineEdit::returnPressed, this, [this] { addChannel(); });
    connect(addButton_, &QPushButton::clicked, this, [this] { addChannel(); });

    chips_ = new QWidget;
    chipRows_ = new QVBoxLayout(chips_);
    chipRows_->setContentsMargins(0, 0, 0, 0);
    chipRows_->setSpacing(4);
    stack->addWidget(chips_);

    table_ = new QListWidget;
    table_->setObjectName("commentsFeed");
    table_->setMinimumHeight(160);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setWordWrap(true);
    table_->setResizeMode(QListView::Adjust);  // wrapped messages are measured again for a new width
    table_->setItemDelegate(new CommentRowDelegate(hub_, table_));
    table_->setFrameShape(QFrame::NoFrame);
    table_->setStyleSheet("QListWidget { background: transparent; }");
    connect(table_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { rowClicked(table_->row(item)); });
    stack->addWidget(table_, 1);
    emptyLabel_ = new QLabel(table_);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setStyleSheet("color: gray; font-size: 11px;");
    hintLabel_ = new QLabel;
    hintLabel_->setWordWrap(true);
    hintLabel_->setStyleSheet("color: gray; font-size: 11px;");
    stack->addWidget(hintLabel_);

    auto* onAir = new QHBoxLayout;
    shownLabel_ = new QLabel;
    shownLabel_->setObjectName("commentsShown");
    hideButton_ = new QPushButton;
    onAir->addWidget(shownLabel_, 1);
    onAir->addWidget(hideButton_);
    stack->addLayout(onAir);
    connect(hideButton_, &QPushButton::clicked, this, [this] { hub_.hide(); });

    auto* settings = new QHBoxLayout;
    positionLabel_ = new QLabel;
    positionPop_ = new QComboBox;
    hideAfterLabel_ = new QLabel;
    hideAfter_ = new QComboBox;
    for (auto* wgt : std::initializer_list<QWidget*> {positionLabel_, positionPop_, hideAfterLabel_, hideAfter_}) settings->addWidget(wgt);
    settings->addStretch();
    stack->addLayout(settings);
    connect(positionPop_, &QComboBox::activated, this, [this](int i) {
        hub_.setPosition(i == 1 ? LiveCommentHub::Position::top : LiveCommentHub::Position::bottom);
    });
    connect(hideAfter_, &QComboBox::activated, this, [this](int i) {
        hub_.setAutoHide(hideChoices[static_cast<std::size_t>(std::clamp(i, 0, 4))]);
    });

    auto* bottom = new QHBoxLayout;
    commandsCheck_ = new QCheckBox;
    clearButton_ = new QPushButton;
    bottom->addWidget(commandsCheck_);
    bottom->addStretch();
    bottom->addWidget(clearButton_);
    stack->addLayout(bottom);
    connect(commandsCheck_, &QCheckBox::toggled, this, [this](bool on) {
        if (!filling_) hub_.setHidesCommands(on);
    });
    connect(clearButton_, &QPushButton::clicked, this, [this] { clearFeed(); });

    reloadTimer_ = new QTimer(this);
    reloadTimer_->setSingleShot(true);
    reloadTimer_->setInterval(reloadMilliseconds);
    connect(reloadTimer_, &QTimer::timeout, this, [this] { reload(); });
}

void CommentsDesk::localize() {
    filling_ = true;
    panel_->setWindowTitle(text("comments.title"));
    addButton_->setText(text("comments.add"));
    hintLabel_->setText(text("comments.hint"));
    emptyLabel_->setText(text("comments.empty"));
    hideButton_->setText(text("comments.hide"));
    positionLabel_->setText(text("comments.position"));
    hideAfterLabel_->setText(text("comments.autohide"));
    commandsCheck_->setText(text("comments.commands"));
    clearButton_->setText(text("comments.clear"));
    positionPop_->clear();
    positionPop_->addItems({text("comments.bottom"), text("comments.top")});
    hideAfter_->clear();
    for (int seconds : hideChoices)
        hideAfter_->addItem(seconds == 0 ? text("comments.never") : q(L10n::t(L10n::counted("comments.seconds", seconds), seconds)));
    positionPop_->setCurrentIndex(hub_.position() == LiveCommentHub::Position::top ? 1 : 0);
    int chosen = 0;
    for (std::size_t i = 0; i < hideChoices.size(); ++i)
        if (hub_.autoHide() == hideChoices[i]) chosen = static_cast<int>(i);
    hideAfter_->setCurrentIndex(chosen);
    commandsCheck_->setChecked(hub_.hidesCommands());
    field_->setPlaceholderText(text(platform_->currentIndex() == 1 ? "comments.youtube.ph" : "comments.twitch.ph"));
    filling_ = false;
}

void CommentsDesk::show() {
    hub_.start();
    localize();
    refreshChannels();
    reload();
    featuredChanged();
    if (needsCenter_) {
        needsCenter_ = false;
        if (auto* screen = QGuiApplication::primaryScreen())
            panel_->move(screen->availableGeometry().center() - panel_->rect().center());
    }
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void CommentsDesk::hide() {
    if (panel_) panel_->hide();
}

void CommentsDesk::refreshChannels() {
    while (auto* item = chipRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& channels = hub_.channels();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto& channel = channels[i];
        auto* row = new QWidget;
        row->setObjectName(q("chip-" + channel.id()));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        const auto status = hub_.status(channel);
        auto* dot = new QLabel("●");
        const char* colour = status.kind == CommentStatus::Kind::live         ? "#34C759"
                             : status.kind == CommentStatus::Kind::connecting ? "#FFCC00"
                             : status.kind == CommentStatus::Kind::failed     ? "#FF9500"
                                                                              : "#8E8E93";
        dot->setStyleSheet(QString("color: %1; font-size: 10px;").arg(colour));
        auto* title = new QLabel(platformTitle(channel.platform) + " · " + displayName(channel));
        title->setObjectName("title");
        QString said;
        switch (status.kind) {
        case CommentStatus::Kind::stopped: said = text("comments.stopped"); break;
        case CommentStatus::Kind::connecting: said = text("comments.connecting"); break;
        case CommentStatus::Kind::live: said = text("comments.live"); break;
        case CommentStatus::Kind::failed: said = q(status.message); break;
        }
        auto* state = new QLabel(said);
        state->setObjectName("status");
        state->setStyleSheet("color: gray; font-size: 11px;");
        auto* remove = new QToolButton;
        remove->setText("✕");
        remove->setAutoRaise(true);
        remove->setToolTip(text("comments.remove"));
        connect(remove, &QToolButton::clicked, this, [this, i] { removeChannel(i); });
        h->addWidget(dot);
        h->addWidget(title, 1);
        h->addWidget(state);
        h->addWidget(remove);
        chipRows_->addWidget(row);
    }
    chips_->setVisible(!channels.empty());
    emptyLabel_->setVisible(hub_.comments().empty());
}

void CommentsDesk::addChannel() {
    const auto platform = platform_->currentIndex() == 1 ? CommentPlatform::youtube : CommentPlatform::twitch;
    if (hub_.add(platform, field_->text().toStdString())) field_->clear();
    refreshChannels();
}

void CommentsDesk::removeChannel(std::size_t index) {
    if (index >= hub_.channels().size()) return;
    hub_.remove(hub_.channels()[index]);
    refreshChannels();
}

void CommentsDesk::feedChanged() {
    if (!reloadTimer_->isActive()) reloadTimer_->start();
}

void CommentsDesk::reload() {
    ++reloads_;
    auto* bar = table_->verticalScrollBar();
    const bool atEnd = bar->maximum() - bar->value() <= 60;
    const auto& comments = hub_.comments();
    // Rows are drawn from the hub's feed by the delegate; items only count them and carry the
    // text for accessibility.
    const int count = static_cast<int>(comments.size());
    while (table_->count() > count) delete table_->takeItem(table_->count() - 1);
    for (int i = 0; i < count; ++i) {
        const auto& c = comments[static_cast<std::size_t>(i)];
        const QString said = nameLine(c) + "\n" + q(c.text);
        if (auto* item = table_->item(i)) {
            if (item->text() != said) item->setText(said);
        } else {
            table_->addItem(said);
        }
    }
    table_->doItemsLayout();
    table_->viewport()->update();
    emptyLabel_->setVisible(hub_.comments().empty());
    emptyLabel_->setGeometry(24, 0, std::max(table_->width() - 48, 10), table_->height());
    if (atEnd && table_->count() > 0) table_->scrollToBottom();
}

void CommentsDesk::rowClicked(int row) {
    const auto& comments = hub_.comments();
    if (row < 0 || row >= static_cast<int>(comments.size())) return;
    const auto clicked = comments[static_cast<std::size_t>(row)];
    if (auto featured = hub_.featured(); featured && featured->id == clicked.id) hub_.hide();
    else hub_.feature(clicked);
}

void CommentsDesk::clearFeed() {
    hub_.clearComments();
    reload();
    emptyLabel_->setVisible(true);
}

void CommentsDesk::featuredChanged() {
    if (auto featured = hub_.featured()) {
        shownLabel_->setText(q(L10n::t("comments.onscreen", featured->author)));
        shownLabel_->setStyleSheet("color: #FF3B30; font-size: 11px; font-weight: 500;");
        hideButton_->setEnabled(true);
    } else {
        shownLabel_->setText(text("comments.none"));
        shownLabel_->setStyleSheet("color: gray; font-size: 11px; font-weight: 500;");
        hideButton_->setEnabled(false);
    }
    reload();
    onFeaturedChange();
}

bool CommentsDesk::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && panel_->isVisible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Hide))
        saveFrame();
    return QObject::eventFilter(watched, event);
}

void CommentsDesk::saveFrame() {
    const QRect g = panel_->geometry();
    defaults_.set(frameKey, nlohmann::json {{"x", g.x()}, {"y", g.y()}, {"width", g.width()}, {"height", g.height()}});
}

bool CommentsDesk::restoreFrame() {
    const auto stored = defaults_.object(frameKey);
    if (!stored || !stored->is_object()) return false;
    auto read = [&](const char* key) -> std::optional<int> {
        auto it = stored->find(key);
        if (it == stored->end() || !it->is_number_integer()) return std::nullopt;
        return it->get<int>();
    };
    auto x = read("x"), y = read("y"), w = read("width"), h = read("height");
    if (!x || !y || !w || !h || *w < 1 || *h < 1 || *w > 20000 || *h > 20000) return false;
    // A place on a screen that is gone is not restored.
    const QRect frame(*x, *y, *w, *h);
    bool onScreen = false;
    for (auto* screen : QGuiApplication::screens()) onScreen = onScreen || screen->availableGeometry().intersects(frame);
    if (!onScreen) return false;
    panel_->setGeometry(frame.x(), frame.y(), std::max(frame.width(), 320), std::max(frame.height(), 420));
    return true;
}

} // namespace korvessa
