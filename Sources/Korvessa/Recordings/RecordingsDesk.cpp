#include "Korvessa/Recordings/RecordingsDesk.hpp"

#include "Korvessa/Recordings/CutEditorHost.hpp"
#include "Korvessa/Recordings/MoviePlayer.hpp"
#include "Korvessa/Recordings/RecordingsFolder.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/StudioKit/ModalDialogs.hpp"
#include "Korvessa/StudioKit/SharedOperations.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QImage>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QSlider>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvessa {

namespace {

QString deskText(const char* key) { return QString::fromStdString(L10n::t(key)); }

constexpr int kListWidth = 260, kRailWidth = 36;
constexpr int kAudioRetries = 25;  // 5 s of 0.2 s waits for a movie to publish its tracks

// A symbol from the studio's icon table, else the style's nearest standard icon.
QIcon symbol(const char* name, QStyle::StandardPixmap fallback) {
    const QIcon icon = SettingsForm::symbolIcon(QString::fromLatin1(name));
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

// The preview: the player's picture fitted on black, with a button that shows it full screen
// and the player's own inline controls along the bottom (play or pause, and a scrub bar).
class PreviewView : public QWidget {
public:
    PreviewView(MoviePlayer& player, QWidget* parent) : QWidget(parent), player_(player) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        fullScreen_ = new QToolButton(this);
        fullScreen_->setAutoRaise(true);
        fullScreen_->setIcon(symbol("arrow.up.left.and.arrow.down.right", QStyle::SP_TitleBarMaxButton));
        connect(fullScreen_, &QToolButton::clicked, this, [this] { toggleFullScreen(); });

        bar_ = new QWidget(this);
        bar_->setObjectName("previewControls");
        bar_->setStyleSheet("QWidget#previewControls { background: rgba(236, 236, 236, 200); border-radius: 6px; }");
        play_ = new QToolButton(bar_);
        play_->setObjectName("preview.play");
        play_->setAutoRaise(true);
        connect(play_, &QToolButton::clicked, this, [this] {
            // The inline button plays at normal speed; the window's transport keeps its own rate.
            player_.setRate(player_.rate() != 0 ? 0.0f : 1.0f);
        });
        scrub_ = new QSlider(Qt::Horizontal, bar_);
        scrub_->setObjectName("preview.scrub");
        scrub_->setRange(0, kScrubSteps);
        scrub_->setEnabled(false);
        // Any move of the bar but the player's own (a drag, a click on the groove, the keys) seeks.
        connect(scrub_, &QSlider::valueChanged, this, [this](int value) {
            if (following_) return;
            if (const auto length = player_.duration(); length && *length > 0)
                player_.seek(*length * value / kScrubSteps);
        });
        connect(&player_, &MoviePlayer::rateChanged, this, [this] { refreshButton(); });
        connect(&player_, &MoviePlayer::statusChanged, this, [this] {
            refreshButton();
            refreshScrub();
        });
        connect(&player_, &MoviePlayer::frameChanged, this, [this] { refreshScrub(); });
        refreshButton();
    }
    static constexpr int kScrubSteps = 1000;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        const QImage& frame = player_.frame();
        if (frame.isNull()) return;
        const QSizeF fitted = QSizeF(frame.size()).scaled(size(), Qt::KeepAspectRatio);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), frame);
    }
    void resizeEvent(QResizeEvent*) override {
        fullScreen_->setGeometry(width() - 32, 4, 28, 28);
        bar_->setGeometry(8, height() - 36, std::max(60, width() - 16), 28);
        play_->setGeometry(2, 2, 24, 24);
        scrub_->setGeometry(32, 4, std::max(20, bar_->width() - 40), 20);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && isWindow()) toggleFullScreen();
    }

private:
    // The button follows the rate and the item; the bar follows every frame.
    void refreshButton() {
        const bool ready = player_.status() == MoviePlayer::Status::ready;
        const bool playing = player_.rate() != 0;
        play_->setIcon(playing ? symbol("pause.fill", QStyle::SP_MediaPause) : symbol("play.fill", QStyle::SP_MediaPlay));
        play_->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
        play_->setEnabled(ready);
        scrub_->setEnabled(ready);
    }
    void refreshScrub() {
        const bool ready = player_.status() == MoviePlayer::Status::ready;
        const auto length = player_.duration();
        if (!scrub_->isSliderDown()) {
            const double at = ready && length && *length > 0 ? player_.currentTime() / *length : 0;
            following_ = true;
            scrub_->setValue(static_cast<int>(std::lround(std::clamp(at, 0.0, 1.0) * kScrubSteps)));
            following_ = false;
        }
    }
    void toggleFullScreen() {
        if (isWindow()) {
            setWindowFlag(Qt::Window, false);
            setGeometry(home_);
            QWidget::show();
        } else {
            home_ = geometry();
            setWindowFlag(Qt::Window, true);
            showFullScreen();
        }
    }
    MoviePlayer& player_;
    QToolButton* fullScreen_ = nullptr;
    QWidget* bar_ = nullptr;
    QToolButton* play_ = nullptr;
    QSlider* scrub_ = nullptr;
    bool following_ = false;  // the bar is following the player, not asking it to seek
    QRect home_;
};

std::optional<QString> askName(QWidget* parent, const QString& current) {
    QDialog dialog(parent);
    dialog.setWindowTitle(deskText("saved.rename.title"));
    auto* column = new QVBoxLayout(&dialog);
    column->addWidget(new QLabel(deskText("saved.rename.title")));
    auto* field = new QLineEdit(current);
    field->setFixedSize(280, 24);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(deskText("common.save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(deskText("common.cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return field->text();
}

bool askTrash(QWidget* parent, const QString& name) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(L10n::t("saved.delete.title", name.toStdString())));
    box.setInformativeText(deskText("saved.delete.body"));
    QPushButton* trash = box.addButton(deskText("common.delete"), QMessageBox::DestructiveRole);
    box.addButton(deskText("common.cancel"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == trash;
}

} // namespace

RecordingsDesk::RecordingsDesk(QWidget* parent) : QWidget(parent) { build(); }

RecordingsDesk::~RecordingsDesk() {
    lifetime_.end();  // a reading coming back finds no list to fill
    if (clockTimer_) clockTimer_->stop();
}

// --- construction ---

void RecordingsDesk::build() {
    setAutoFillBackground(true);
    player_ = new MoviePlayer(this);

    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setHandleWidth(1);
    split_->setChildrenCollapsible(false);
    leading_ = new QWidget;
    stage_ = new QWidget;
    split_->addWidget(leading_);
    split_->addWidget(stage_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    leading_->setMinimumWidth(kRailWidth);

    rail_ = new QWidget(leading_);
    rail_->setAutoFillBackground(true);
    rail_->setBackgroundRole(QPalette::Button);
    showListButton_ = new QToolButton(rail_);
    showListButton_->setAutoRaise(true);
    showListButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(showListButton_, &QToolButton::clicked, this, [this] { toggleSidebar(); });

    navigator_ = new QWidget(leading_);
    listLabel_ = new QLabel(navigator_);
    hideListButton_ = new QToolButton(navigator_);
    hideListButton_->setAutoRaise(true);
    connect(hideListButton_, &QToolButton::clicked, this, [this] { toggleSidebar(); });
    table_ = new QTableWidget(0, 1, navigator_);
    table_->horizontalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(48);
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { playSelected(); });
    connect(table_, &QTableWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        table_->setProperty("clickedRow", table_->rowAt(at.y()));
        if (menu_) menu_->exec(table_->viewport()->mapToGlobal(at));
        table_->setProperty("clickedRow", -1);
    });
    emptyLabel_ = new QLabel(navigator_);
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setForegroundRole(QPalette::PlaceholderText);

    preview_ = new PreviewView(*player_, stage_);
    connect(player_, &MoviePlayer::frameChanged, preview_, qOverload<>(&QWidget::update));
    connect(player_, &MoviePlayer::rateChanged, this, [this] { refreshPlayButton(); });
    connect(player_, &MoviePlayer::statusChanged, this, [this] {
        if (player_->status() == MoviePlayer::Status::ready) fillAudioMenu();
    });
    cutterButton_ = new QPushButton(stage_);
    connect(cutterButton_, &QPushButton::clicked, this, [this] { openEditor(); });
    doneButton_ = new QPushButton(stage_);
    doneButton_->hide();
    connect(doneButton_, &QPushButton::clicked, this, [this] { closeEditor(); });
    buildTransport();

    for (QWidget* pane : {leading_, stage_, navigator_}) pane->installEventFilter(this);

    // The clock: four times a second.
    clockTimer_ = new QTimer(this);
    clockTimer_->setInterval(250);
    connect(clockTimer_, &QTimer::timeout, this, [this] { clock(); });
    clockTimer_->start();

    buildMenu();
    applyLanguage();
    refreshChrome();
}

void RecordingsDesk::buildTransport() {
    transport_ = new QWidget(stage_);
    auto* row = new QHBoxLayout(transport_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto symbolButton = [&](const char* name, QStyle::StandardPixmap fallback, void (RecordingsDesk::*action)()) {
        auto* button = new QToolButton;
        button->setAutoRaise(true);
        button->setIcon(symbol(name, fallback));
        connect(button, &QToolButton::clicked, this, action);
        row->addWidget(button);
        symbolButtons_.push_back(button);
        return button;
    };
    auto textButton = [&](const char* title, void (RecordingsDesk::*action)()) {
        auto* button = new QPushButton(QString::fromLatin1(title));
        connect(button, &QPushButton::clicked, this, action);
        row->addWidget(button);
        textButtons_.push_back(button);
    };
    row->addStretch(1);
    symbolButton("backward.end.fill", QStyle::SP_MediaSkipBackward, &RecordingsDesk::goStart);
    symbolButton("backward.fill", QStyle::SP_MediaSeekBackward, &RecordingsDesk::rewind);
    textButton("-10s", &RecordingsDesk::skipBack);
    playButton_ = symbolButton("play.fill", QStyle::SP_MediaPlay, &RecordingsDesk::togglePlay);
    textButton("+10s", &RecordingsDesk::skipForward);
    symbolButton("forward.fill", QStyle::SP_MediaSeekForward, &RecordingsDesk::fastForward);
    symbolButton("forward.end.fill", QStyle::SP_MediaSkipForward, &RecordingsDesk::goEnd);
    timeLabel_ = new QLabel(QStringLiteral("00:00"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    mono.setWeight(QFont::Medium);
    timeLabel_->setFont(mono);
    timeLabel_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(timeLabel_);
    audioMenu_ = new QComboBox;
    QFont small = audioMenu_->font();
    small.setPixelSize(11);
    audioMenu_->setFont(small);
    audioMenu_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    audioMenu_->hide();
    connect(audioMenu_, &QComboBox::activated, this, [this](int index) { pickAudio(index); });
    row->addWidget(audioMenu_);
    row->addStretch(1);
}

void RecordingsDesk::buildMenu() {
    if (!menu_) menu_ = new QMenu(this);
    menu_->clear();
    menu_->addAction(deskText("saved.play"), this, [this] { playSelected(); });
    menu_->addAction(deskText("saved.cutter"), this, [this] { openEditor(); });
    QAction* side = menu_->addAction(deskText(listOpen_ ? "saved.sidebar.hide" : "saved.sidebar.show"), this, [this] { toggleSidebar(); });
    side->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    menu_->addAction(deskText("saved.rename"), this, [this] { renameSelected(); });
    menu_->addAction(deskText("common.delete"), this, [this] { deleteSelected(); });
    menu_->addSeparator();
    menu_->addAction(deskText("saved.reveal"), this, [this] { revealFolder(); });
    menu_->addAction(deskText("common.choose"), this, [this] { chooseFolder(); });
}

void RecordingsDesk::applyLanguage() {
    QFont heading = listLabel_->font();
    heading.setPixelSize(13);
    heading.setWeight(QFont::DemiBold);
    listLabel_->setFont(heading);
    listLabel_->setText(deskText("saved.sidebar"));
    emptyLabel_->setText(deskText("saved.empty"));
    cutterButton_->setText(deskText("saved.cutter"));
    doneButton_->setText(deskText("saved.done"));
    hideListButton_->setToolTip(deskText("saved.sidebar.hide"));
    hideListButton_->setAccessibleName(deskText("saved.sidebar.hide"));
    hideListButton_->setIcon(symbol("chevron.left", QStyle::SP_ArrowLeft));
    showListButton_->setToolTip(deskText("saved.sidebar.show"));
    showListButton_->setAccessibleName(deskText("saved.sidebar.show"));
    showListButton_->setIcon(symbol("sidebar.left", QStyle::SP_ArrowRight));
    if (studioWindow_) studioWindow_->setWindowTitle(deskText("saved.title"));
    buildMenu();
    const char* symbolTips[] = {"saved.begin", "saved.rewind", "saved.play", "saved.fast", "saved.end"};
    for (std::size_t i = 0; i < symbolButtons_.size() && i < std::size(symbolTips); ++i) {
        symbolButtons_[i]->setToolTip(deskText(symbolTips[i]));
        symbolButtons_[i]->setAccessibleName(deskText(symbolTips[i]));
    }
    const char* textTips[] = {"saved.skip.back", "saved.skip.forward"};
    for (std::size_t i = 0; i < textButtons_.size() && i < std::size(textTips); ++i) textButtons_[i]->setToolTip(deskText(textTips[i]));
    audioMenu_->setToolTip(deskText("saved.audio.tip"));
    if (audioMenu_->count() > 1) {
        audioMenu_->setItemText(0, deskText("saved.audio.original"));
        audioMenu_->setItemText(1, deskText("saved.audio.translation"));
    }
    refreshPlayButton();
    if (host_ && !editor_)
        if (auto* label = host_->findChild<QLabel*>()) label->setText(deskText("saved.cutter.unavailable"));
    if (studioWindow_ && studioWindow_->isVisible()) reload(std::nullopt);
}

// --- window ---

void RecordingsDesk::discardWindow() {
    setParent(nullptr);
    studioWindow_->close();
    studioWindow_->deleteLater();
    studioWindow_ = nullptr;
}

void RecordingsDesk::makeWindow() {
    if (!studioWindow_) {
        studioWindow_ = new QMainWindow;
        // Opened, it comes up over the floating panels (the soundboard) rather than under them.
        ModalDialogs::keepInFrontWhileActive(studioWindow_);
        studioWindow_->setMinimumSize(960, 620);
        studioWindow_->setCentralWidget(this);
        studioWindow_->resize(1280, 800);
    }
    studioWindow_->setWindowTitle(deskText("saved.title"));
}

void RecordingsDesk::drawWindowAhead() {
    makeWindow();
    if (!studioWindow_->isVisible()) studioWindow_->grab();
}

void RecordingsDesk::show(QWidget* near) {
    if (studioWindow_ && !studioWindow_->findChildren<QToolBar*>().isEmpty()) discardWindow();
    makeWindow();
    watchFolder();

    if (near) {
        const QRect ref = near->frameGeometry();
        const int height = 800;
        int x = ref.center().x() - 640;
        int bottom = ref.center().y() + 400;  // the window's lower edge
        if (QScreen* screen = near->screen() ? near->screen() : QGuiApplication::primaryScreen()) {
            const QRect visible = screen->availableGeometry();
            // Limits of the lower-left corner; 980 and 640 rather than the window's size, and
            // the right and top limits win on a small screen.
            x = std::max(x, visible.left() + 20);
            x = std::min(x, visible.right() + 1 - 980);
            bottom = std::min(bottom, visible.bottom() + 1 - 20);
            bottom = std::max(bottom, visible.top() + 640);
        }
        studioWindow_->move(x, bottom - height);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        studioWindow_->move(screen->availableGeometry().center() - QPoint(640, 400));
    }
    studioWindow_->show();
    studioWindow_->raise();
    studioWindow_->activateWindow();
    clock();
    // The window's frame first, its list in a turn of its own: built, shown and filled in one
    // turn, the opening held the main thread past a frame. A timer rather than a posted call, as
    // a posted call runs in the same pass of the event loop as the events posted by the show.
    fillPending_ = true;
    fillArmed_ = true;
    refreshChrome();
    QTimer::singleShot(1, this, [this] { fillAfterVisible(); });
}

void RecordingsDesk::fillAfterVisible() {
    if (!fillArmed_) return;
    fillArmed_ = false;
    layoutDesk();
    applySplit();
    ++readAsked_;
    readFolder();
    QTimer::singleShot(0, this, [this] {
        layoutDesk();
        applySplit();
        update();
    });
    // The cut editor's view is built once the window has painted, in a turn of its own, so that
    // a click on the editor shows it rather than also building it; built in the opening turn, it
    // held that turn (and the first paint behind it) past a frame.
    armAfterPaint_ = true;
}

void RecordingsDesk::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!armAfterPaint_) return;
    armAfterPaint_ = false;
    // A timer rather than a posted call: the studio always has events posted, and a call posted
    // from the paint runs in the same pass of the event loop as the paint.
    QTimer::singleShot(1, this, [this] {
        if (!studioWindow_ || !studioWindow_->isVisible() || !CutEditorHost::available()) return;
        armStudio();
        drawEditorAhead();
    });
}

void RecordingsDesk::drawEditorAhead() {
    // The hidden editor drawn once off screen, a part in each turn, so that its first showing
    // finds the fonts, glyphs and symbols it draws with loaded: loading them in the click's turn
    // held it past a frame.
    if (!host_ || host_->isVisible()) return;
    std::vector<QPointer<QWidget>> parts;
    for (QWidget* content : host_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        for (QWidget* part : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!part->isHidden()) parts.emplace_back(part);
    drawAhead(std::make_shared<std::vector<QPointer<QWidget>>>(std::move(parts)), 0);
}

void RecordingsDesk::drawAhead(std::shared_ptr<std::vector<QPointer<QWidget>>> parts, std::size_t next) {
    if (next >= parts->size() || !host_ || host_->isVisible()) return;
    if (QWidget* part = (*parts)[next]; part && !part->size().isEmpty()) {
        QImage scratch(part->size(), QImage::Format_ARGB32_Premultiplied);
        part->render(&scratch);
    }
    QTimer::singleShot(1, this, [this, parts, next] { drawAhead(parts, next + 1); });
}

void RecordingsDesk::watchFolder() {
    delete folderWatch_;
    folderWatch_ = nullptr;
    const std::string path = folder();
    if (path.empty()) return;
    folderWatch_ = new QFileSystemWatcher(this);
    if (!folderWatch_->addPath(QString::fromStdString(path))) return;  // refreshes only when asked
    connect(folderWatch_, &QFileSystemWatcher::directoryChanged, this, [this] { reload(std::nullopt); });
}

// --- layout ---

int RecordingsDesk::dividerPosition() const { return split_->sizes().value(0); }

void RecordingsDesk::applySplit() {
    int width = std::max(split_->width(), this->width());
    if (studioWindow_) width = std::max(width, studioWindow_->width());
    if (width > 80) {
        const int divider = listOpen_ ? kListWidth : kRailWidth;
        split_->setSizes({divider, std::max(0, width - divider - split_->handleWidth())});
    }
    layoutDesk();
}

void RecordingsDesk::toggleSidebar() {
    listOpen_ = !listOpen_;
    applySplit();
    refreshChrome();
    buildMenu();
}

void RecordingsDesk::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    split_->setGeometry(rect());
    layoutDesk();
}

void RecordingsDesk::hideEvent(QHideEvent* event) {
    if (editor_) editor_->pause();
    player_->pause();
    player_->releaseSound();
    refreshPlayButton();
    QWidget::hideEvent(event);
}

bool RecordingsDesk::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && (watched == leading_ || watched == stage_ || watched == navigator_)) layoutDesk();
    return QWidget::eventFilter(watched, event);
}

void RecordingsDesk::layoutDesk() {
    split_->setGeometry(rect());
    const QRect L = leading_->rect();
    rail_->setVisible(!listOpen_);
    navigator_->setVisible(listOpen_);
    if (listOpen_) {
        navigator_->setGeometry(L);
        const int w = L.width(), h = L.height();
        hideListButton_->setGeometry(std::max(4, w - 28), 4, 24, 24);
        listLabel_->setGeometry(12, 6, std::max(40, w - 44), 22);
        const int listHeight = std::max(40, h - 32);
        table_->setGeometry(0, h - listHeight, w, listHeight);
        emptyLabel_->setGeometry(table_->geometry().adjusted(16, 32, -16, -32));
    } else {
        rail_->setGeometry(L);
        showListButton_->setGeometry(4, 4, 28, 28);
    }
    const QRect S = stage_->rect().adjusted(12, 12, -12, -12);
    const int cutterWidth = std::max(148, cutterButton_->sizeHint().width() + 20);
    cutterButton_->setGeometry(S.right() + 1 - cutterWidth, S.top() + 4, cutterWidth, 28);
    const int doneWidth = std::max(80, doneButton_->sizeHint().width() + 20);
    doneButton_->setGeometry(S.right() + 1 - doneWidth, S.top() + 4, doneWidth, 28);
    const int belowPreview = editing_ ? 12 : 12 + 44;
    preview_->setGeometry(S.left(), S.top() + 40, S.width(), std::max(40, stage_->height() - belowPreview - S.top() - 40));
    if (host_) host_->setGeometry(0, 48, stage_->width(), std::max(40, stage_->height() - 48));
    transport_->setGeometry(S.left(), S.bottom() + 1 - 32, S.width(), 32);
}

void RecordingsDesk::refreshChrome() {
    const bool selection = selectedURL().has_value();
    preview_->setVisible(!editing_);
    transport_->setVisible(!editing_);
    if (host_) host_->setVisible(editing_);
    cutterButton_->setVisible(selection && !editing_);
    cutterButton_->setEnabled(selection);
    doneButton_->setVisible(editing_);
    // Not before the folder is read: an opening window would say it is empty.
    emptyLabel_->setVisible(listOpen_ && items_.empty() && !fillPending_);
    layoutDesk();
}

// --- list ---

std::optional<std::filesystem::path> RecordingsDesk::selectedURL() const {
    int row = table_->currentRow();
    if (table_->selectedItems().isEmpty()) row = -1;
    if (row < 0) row = table_->property("clickedRow").isValid() ? table_->property("clickedRow").toInt() : -1;
    if (row < 0 || row >= static_cast<int>(items_.size())) return std::nullopt;
    return items_[static_cast<std::size_t>(row)].url;
}

void RecordingsDesk::reload(const std::optional<std::filesystem::path>& wanted) {
    // The fill that is coming selects this.
    if (wanted) pendingSelection_ = wanted;
    // The window is opening: its fill in the next turn reads the folder.
    if (fillArmed_) return;
    ++readAsked_;
    readFolder();
}

void RecordingsDesk::readFolder() {
    // One reading out at a time: any number of changes meanwhile make one more after it. An
    // opening window reads in its fill's turn.
    if (fillArmed_ || readingOut_ || readSent_ == readAsked_) return;
    readingOut_ = true;
    readSent_ = readAsked_;
    RecordingsFolder::scanLater(folder(), lifetime_.bind([this, sent = readSent_](std::vector<RecordingFile> files) {
        readingOut_ = false;
        // The folder was asked for again after this reading went out, or the window opened
        // since: the next one tells.
        if (sent != readAsked_ || fillArmed_) {
            readFolder();
            return;
        }
        fill(std::move(files));
    }));
}

void RecordingsDesk::fill(std::vector<RecordingFile> files) {
    const bool opening = std::exchange(fillPending_, false);
    const std::optional<std::filesystem::path> wanted = std::exchange(pendingSelection_, std::nullopt);
    const int previousRow = table_->selectedItems().isEmpty() ? -1 : table_->currentRow();
    filling_ = true;
    items_ = std::move(files);
    table_->clearContents();
    table_->setRowCount(static_cast<int>(items_.size()));
    for (int row = 0; row < static_cast<int>(items_.size()); ++row) {
        table_->setItem(row, 0, new QTableWidgetItem);
        fillRow(row);
    }
    table_->clearSelection();
    filling_ = false;

    auto select = [&](int row) {
        filling_ = true;
        table_->setCurrentCell(row, 0);
        table_->selectRow(row);
        filling_ = false;
    };
    int wantedRow = -1;
    if (wanted)
        for (int row = 0; row < static_cast<int>(items_.size()); ++row)
            if (items_[static_cast<std::size_t>(row)].url == *wanted) wantedRow = row;
    if (wantedRow >= 0) {
        select(wantedRow);
        lastSelected_ = *wanted;
        load(*wanted, false);
    } else if (previousRow >= 0 && previousRow < static_cast<int>(items_.size())) {
        // The same position stays selected; the preview keeps what it shows.
        select(previousRow);
        lastSelected_ = items_[static_cast<std::size_t>(previousRow)].url;
    } else if (!items_.empty()) {
        select(0);
        lastSelected_ = items_.front().url;
        const bool editorEmpty = !editor_ || !editor_->videoURL();
        if (!previewURL_ && editorEmpty) load(items_.front().url, false);
    } else {
        lastSelected_.reset();
    }
    refreshRowEmphasis();
    refreshChrome();
    if (!opening) return;
    if (!previewURL_ && !items_.empty()) load(items_.front().url, false);
    // An empty folder is read once more in the next turn.
    if (items_.empty())
        QTimer::singleShot(0, this, [this] {
            if (items_.empty()) reload(std::nullopt);
        });
}

namespace {

// A row's size as the status line and the recording meter write it, so that a file has one size
// (its date: RecordingsDesk::rowDates).
QString rowSize(std::int64_t bytes) { return QString::fromStdString(L10n::leftToRight(RecordingTexts::byteCount(bytes))); }

const QString kRowSeparator = QStringLiteral("  ·  ");

} // namespace

void RecordingsDesk::fillRow(int row) {
    const RecordingFile& file = items_[static_cast<std::size_t>(row)];
    auto* cell = new QWidget;
    auto* picture = new QLabel(cell);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setFixedSize(64, 36);
    picture->setAlignment(Qt::AlignCenter);
    picture->setStyleSheet(QStringLiteral("background: black; border-radius: 4px;"));
    auto* label = new QLabel(cell);
    label->setObjectName(QStringLiteral("label"));
    const QStringList dates = rowDates(file.date);
    const QString size = rowSize(file.bytes);
    label->setText(QString::fromStdString(file.name) + QLatin1Char('\n') + dates.value(0) + kRowSeparator + size);
    label->setToolTip(QString::fromStdString(file.name));
    label->setProperty("dates", dates);
    label->setProperty("rowSize", size);
    auto* rowLayout = new QHBoxLayout(cell);
    rowLayout->setContentsMargins(2, 0, 2, 0);
    rowLayout->setSpacing(8);
    rowLayout->addWidget(picture, 0, Qt::AlignVCenter);
    rowLayout->addWidget(label, 1, Qt::AlignVCenter);
    auto setPicture = [picture = QPointer<QLabel>(picture)](const QImage& image) {
        if (picture) picture->setPixmap(QPixmap::fromImage(image.scaled(64, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    };
    const QString key = RecordingsFolder::thumbnailKey(file);
    if (auto cached = RecordingsFolder::cachedFirstFrame(key))
        setPicture(*cached);
    else
        RecordingsFolder::loadFirstFrame(file, setPicture);
    table_->setCellWidget(row, 0, cell);
}

void RecordingsDesk::refreshRowEmphasis() {
    const int selected = table_->selectedItems().isEmpty() ? -1 : table_->currentRow();
    for (int row = 0; row < table_->rowCount(); ++row) {
        QWidget* cell = table_->cellWidget(row, 0);
        auto* label = cell ? cell->findChild<QLabel*>(QStringLiteral("label")) : nullptr;
        if (!label) continue;
        QFont font = label->font();
        font.setPixelSize(12);
        font.setWeight(row == selected ? QFont::DemiBold : QFont::Normal);
        label->setFont(font);
        label->setForegroundRole(row == selected ? QPalette::WindowText : QPalette::PlaceholderText);
        // A long name gives way in the middle. The date takes the first of its forms that leaves
        // the time of day and the size whole beside it; only a list too narrow for the time alone
        // cuts the line.
        const QFontMetrics metrics(font);
        const int room = std::max(40, table_->viewport()->width() - 2 - 64 - 8 - 2);
        const QString size = label->property("rowSize").toString();
        QStringList dates = label->property("dates").toStringList();
        if (dates.isEmpty()) dates.append(QString());
        QString detail;
        for (const QString& when : dates) {
            detail = when + kRowSeparator + size;
            if (metrics.horizontalAdvance(detail) <= room) break;
        }
        label->setText(metrics.elidedText(label->toolTip(), Qt::ElideMiddle, room) + QLatin1Char('\n') +
                       metrics.elidedText(detail, Qt::ElideMiddle, room));
    }
}

void RecordingsDesk::selectionChanged() {
    refreshRowEmphasis();
    if (filling_) return;
    const auto url = selectedURL();
    if (url && url != lastSelected_) load(*url, false);
    lastSelected_ = url;
    refreshChrome();
}

void RecordingsDesk::playSelected() {
    if (const auto url = selectedURL()) load(*url, true);
}

void RecordingsDesk::renameSelected() {
    const auto url = selectedURL();
    if (!url) return;
    const QString current = QString::fromStdString(url->stem().string());
    const auto answer = questions_ ? questions_->newName(current) : askName(this, current);
    if (!answer) return;
    const QString stem = answer->trimmed();
    if (stem.isEmpty()) return;
    auto renamed = RecordingsFolder::rename(*url, stem);
    if (!renamed) {
        const Error& error = renamed.error();
        // A refusal of the file system shows in the system's own words.
        if (error.code == "recordings.invalidName") onStatus(StatusText::of("saved.rename.invalid"));
        else if (error.code == "recordings.exists") onStatus(StatusText::of("saved.rename.exists"));
        else onStatus(StatusText().runOn(error.detail));
        return;
    }
    fileActionDone();
    const std::filesystem::path target = *renamed;
    previewURL_ = target;
    player_->setItem(target);
    inspectAudio();
    if (editing_ && editor_) editor_->load(target);
    reload(target);
}

void RecordingsDesk::deleteSelected() {
    const auto url = selectedURL();
    if (!url) return;
    const QString name = QString::fromStdString(url->filename().string());
    if (!(questions_ ? questions_->confirmTrash(name) : askTrash(this, name))) return;
    const auto trashed = RecordingsFolder::moveToTrash(folder(), *url);
    const bool moved = trashed.hasValue();
    const std::string error = moved ? std::string() : trashed.error().detail;
    DispatchQueue::main().async([desk = QPointer<RecordingsDesk>(this), url = *url, moved, error] {
        if (!desk) return;
        if (moved) desk->fileActionDone();
        else desk->onStatus(StatusText().runOn(error));
        if (desk->previewURL_ == url) {
            desk->player_->setItem(std::nullopt);
            desk->previewURL_.reset();
            desk->inspectAudio();
        }
        desk->reload(std::nullopt);
    });
}

void RecordingsDesk::fileActionDone() {
    // What an earlier rename refused no longer holds once a file action went through.
    for (const char* key : {"saved.rename.exists", "saved.rename.invalid"}) onStatusEnd(key);
}

void RecordingsDesk::revealFolder() {
    const std::string path = folder();
    if (!path.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void RecordingsDesk::chooseFolder() { onChooseFolder(); }

std::string RecordingsDesk::folder() const { return owner_ ? owner_->recordingsFolder() : std::string(); }

// --- preview and transport ---

void RecordingsDesk::load(const std::filesystem::path& url, bool play) {
    if (editing_) {
        armStudio();
        if (!editor_) return;
        if (editor_->videoURL() != url) editor_->load(url);
        if (play != editor_->isPlaying()) editor_->togglePlay();
        refreshChrome();
        return;
    }
    if (previewURL_ != url) {
        preferTranslation_ = false;
        player_->setItem(url);
        player_->seek(0);
        previewURL_ = url;
        rate_ = 1;
    }
    inspectAudio();
    player_->setRate(play ? (rate_ != 0 ? rate_ : 1) : 0);
    refreshPlayButton();
    refreshChrome();
}

namespace {

// A row's date forms in one language, longest first (RecordingsDesk::rowDates).
struct RowDateFormats {
    std::string language;
    std::unique_ptr<icu::DateFormat> medium, mediumThisYear, numeric, numericThisYear, time;
};

// The language's own pattern for the fields of `skeleton` ("MMMdjmm": month, day, hour, minute).
std::unique_ptr<icu::DateFormat> skeletonFormat(const char* skeleton, const icu::Locale& locale) {
    UErrorCode error = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, error));
    if (U_FAILURE(error) || !generator) return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), error);
    if (U_FAILURE(error)) return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, error);
    return U_FAILURE(error) ? nullptr : std::move(format);
}

const RowDateFormats& rowDateFormats() {
    static RowDateFormats formats;
    const std::string language(AppLanguage::current().rawValue());
    if (formats.language != language) {
        const icu::Locale locale(language.c_str());
        formats.medium.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
        formats.mediumThisYear = skeletonFormat("MMMdjmm", locale);
        formats.numeric.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, locale));
        formats.numericThisYear = skeletonFormat("Mdjmm", locale);
        formats.time.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
        formats.language = language;
    }
    return formats;
}

QString formatted(const icu::DateFormat& format, const QDateTime& date) {
    icu::UnicodeString text;
    format.format(static_cast<UDate>(date.toMSecsSinceEpoch()), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

} // namespace

QStringList RecordingsDesk::rowDates(const QDateTime& date) {
    if (!date.isValid()) return {};
    // The studio's language in its medium date and short time ("May 1, 2024, 11:00 AM"), not the
    // system's locale: Qt's own short form gives only digits for the date.
    const RowDateFormats& formats = rowDateFormats();
    if (!formats.medium) return {QLocale(QString::fromStdString(formats.language)).toString(date, QLocale::ShortFormat)};
    const bool thisYear = date.date().year() == QDate::currentDate().year();
    QStringList out;
    for (const icu::DateFormat* format : {formats.medium.get(), thisYear ? formats.mediumThisYear.get() : nullptr, formats.numeric.get(),
                                          thisYear ? formats.numericThisYear.get() : nullptr, formats.time.get()}) {
        if (!format) continue;
        const QString text = formatted(*format, date);
        if (!out.contains(text)) out.append(text);
    }
    return out;
}

QString RecordingsDesk::rowDate(const QDateTime& date) { return rowDates(date).value(0); }

QString RecordingsDesk::clockText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const auto whole = static_cast<long long>(seconds);
    return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

void RecordingsDesk::clock() {
    // Hidden (made ahead at launch, or closed), the window has no time to show.
    if (!isVisible()) return;
    timeLabel_->setText(clockText(player_->currentTime()));
    refreshPlayButton();
}

void RecordingsDesk::refreshPlayButton() {
    if (!playButton_) return;
    const bool playing = player_->rate() != 0;
    playButton_->setIcon(playing ? symbol("pause.fill", QStyle::SP_MediaPause) : symbol("play.fill", QStyle::SP_MediaPlay));
    playButton_->setAccessibleName(QString::fromLatin1(playing ? "Pause" : "Play"));
}

void RecordingsDesk::togglePlay() {
    if (player_->rate() != 0)
        player_->pause();
    else
        player_->setRate(rate_ != 0 ? std::fabs(rate_) : 1);
    refreshPlayButton();
}

void RecordingsDesk::skip(double seconds) {
    double target = std::max(0.0, player_->currentTime() + seconds);
    if (const auto duration = player_->duration(); duration && target > *duration) target = *duration;
    player_->seek(target);
    clock();
}

void RecordingsDesk::rewind() {
    rate_ = -2;
    player_->setRate(-2);
    refreshPlayButton();
}

void RecordingsDesk::fastForward() {
    rate_ = 2;
    player_->setRate(2);
    refreshPlayButton();
}

void RecordingsDesk::goStart() {
    player_->seek(0);
    clock();
}

void RecordingsDesk::goEnd() {
    const auto duration = player_->duration();
    if (!player_->item() || !duration) return;
    player_->seek(*duration);
    player_->pause();
    refreshPlayButton();
    clock();
}

// --- cut editor ---

void RecordingsDesk::armStudio() {
    if (!editor_) editor_ = CutEditorHost::make(*player_);
    if (host_) return;
    if (editor_) {
        host_ = editor_->view();
        host_->setParent(stage_);
    } else {
        // Said plainly rather than an empty pane.
        host_ = new QWidget(stage_);
        auto* column = new QVBoxLayout(host_);
        auto* label = new QLabel(deskText("saved.cutter.unavailable"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    host_->setVisible(editing_);
    cutterButton_->raise();
    doneButton_->raise();
    layoutDesk();
}

void RecordingsDesk::openEditor() {
    const auto url = selectedURL();
    if (!url) return;
    player_->pause();
    // The window draws the editor in a turn of its own, showing what it showed until then: the
    // editor loaded, shown and drawn in the click's turn held the main thread past a frame.
    const QPointer<QMainWindow> window = studioWindow_;
    const bool drawLater = window && window->isVisible() && window->updatesEnabled();
    if (drawLater) window->setUpdatesEnabled(false);
    editing_ = true;
    listOpenBeforeEditing_ = listOpen_;
    if (listOpen_) {
        listOpen_ = false;
        applySplit();
        buildMenu();
    }
    armStudio();
    if (editor_) editor_->load(*url);
    refreshChrome();
    if (drawLater)
        QTimer::singleShot(1, this, [window] {
            if (window) window->setUpdatesEnabled(true);
        });
}

void RecordingsDesk::closeEditor() {
    const double t = editor_ ? editor_->currentTime() : 0;
    if (editor_) editor_->pause();
    editing_ = false;
    if (listOpenBeforeEditing_ && !listOpen_) {
        listOpen_ = true;
        applySplit();
        buildMenu();
    }
    if (const auto url = selectedURL()) {
        if (previewURL_ != *url) {
            player_->setItem(*url);
            previewURL_ = *url;
        }
        player_->seek(t);
    }
    inspectAudio();
    refreshChrome();
}

// --- sound tracks ---

void RecordingsDesk::inspectAudio() {
    ++audioInspection_;  // drops any earlier inspection's pending work
    if (!player_->item()) {
        audioMenu_->hide();
        audioMenu_->clear();
        return;
    }
    if (player_->status() == MoviePlayer::Status::ready) fillAudioMenu();
}

void RecordingsDesk::fillAudioMenu() {
    const auto tracks = player_->audioTracks();
    if (tracks.size() < 2) {
        audioMenu_->hide();
        audioMenu_->clear();
        return;
    }
    if (audioMenu_->count() == 2) {
        audioMenu_->setItemText(0, deskText("saved.audio.original"));
        audioMenu_->setItemText(1, deskText("saved.audio.translation"));
    } else {
        audioMenu_->clear();
        audioMenu_->addItem(deskText("saved.audio.original"));
        audioMenu_->addItem(deskText("saved.audio.translation"));
    }
    audioMenu_->setToolTip(deskText("saved.audio.tip"));
    audioMenu_->setCurrentIndex(preferTranslation_ ? 1 : 0);
    audioMenu_->show();
    applyAudio(preferTranslation_, 0);
}

void RecordingsDesk::pickAudio(int index) {
    preferTranslation_ = index == 1;
    if (player_->item()) applyAudio(preferTranslation_, 0);
}

void RecordingsDesk::applyAudio(bool dub, int attempt) {
    const auto tracks = player_->audioTracks();
    // A movie that has not published its tracks yet gets a few more chances while it is
    // still the one shown.
    if (player_->status() != MoviePlayer::Status::ready) {
        if (attempt >= kAudioRetries || !player_->item()) return;
        const int inspection = audioInspection_;
        QTimer::singleShot(200, this, [this, dub, attempt, inspection] {
            if (inspection == audioInspection_) applyAudio(dub, attempt + 1);
        });
        return;
    }
    if (tracks.empty()) return;
    int mix = tracks.front().trackID;
    int translation = tracks.size() > 1 ? tracks[1].trackID : tracks.front().trackID;
    for (const auto& track : tracks) {
        const QString title = QString::fromStdString(track.title).toLower();
        if (title.contains(QStringLiteral("translat")) || title.contains(QStringLiteral("çevir")))
            translation = track.trackID;
        else if (title.contains(QStringLiteral("original")) || title.contains(QStringLiteral("orijinal")))
            mix = track.trackID;
    }
    for (const auto& track : tracks)
        player_->setTrackEnabled(track.trackID, track.trackID == mix ? !dub : (dub && track.trackID == translation));
}

} // namespace korvessa
