/*
 * Runs the pad window: it builds the panel, keeps one tile per pad in step with the board, and
 * turns clicks, keys, drops, menus and dialogs into board calls. The board holds the pads; its
 * onChange runs reload(), which matches tiles, key letters and order_ to it. Progress is polled by
 * a timer that runs only while the panel is shown, and that timer also catches sounds that start
 * or end. The panel owns the widgets and is the context of their Qt connections, so deleting it
 * ends both.
 */
#include "Korvessa/SoundboardWindows/SoundboardDesk.hpp"
#include "Korvessa/StudioKit/StartFolders.hpp"

#include "Korvessa/ControlSurfaces/SoundHotKeys.hpp"
#include "Korvessa/SoundboardWindows/PadGrid.hpp"
#include "Korvessa/SoundboardWindows/ShortcutRecorder.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/SoundboardWindows/EditorForm.hpp"
#include "KorvessaCore/Soundboard/JingleLibrary.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }

// Whether a file's name says it holds sound (by its extension, as the file chooser shows).
bool namesSound(const QString& file) {
    // MatchExtension judges by the name alone and does not open the file; an unknown extension
    // gives a type that is not audio.
    return QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension).name().startsWith("audio/");
}

QString soundFilter() {
    // The button's words without their ellipsis name the filter, and Qt takes the patterns from
    // the parentheses.
    return text("soundboard.add").remove(QChar(0x2026)) +
           " (*.wav *.mp3 *.m4a *.aac *.aif *.aiff *.flac *.ogg *.oga *.opus *.caf *.wma *.mp2 *.ac3)";
}

QSlider* levelSlider(double value, double maximum, int width) {
    auto* slider = new QSlider(Qt::Horizontal);
    // Sliders hold hundredths: a maximum of 1.5 gives 0 to 150, and a value of 0.85 sits at 85.
    // The range has to come before the value, since a new slider ends at 99 and would cut 100
    // down.
    slider->setRange(0, static_cast<int>(std::lround(maximum * 100)));
    slider->setValue(static_cast<int>(std::lround(value * 100)));
    slider->setFixedWidth(width);
    return slider;
}

QIcon swatch(const QString& hex) {
    QPixmap picture(38, 12);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 38, 12), 3, 3);
    p.fillPath(path, padColor(hex));
    return QIcon(picture);
}

} // namespace

// MARK: the panel

SoundboardPanel::SoundboardPanel() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {
    // The panel takes the keyboard itself, while its tiles, buttons and sliders refuse focus, so
    // pad keys keep arriving here after a click on any of them.
    setFocusPolicy(Qt::StrongFocus);
}

void SoundboardPanel::keyPressEvent(QKeyEvent* event) {
    const bool commandHeld = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QString key = event->text().toLower();
    // padKeys() is one long string, so contains() would also accept an empty text or a run such as
    // "qw"; the length test rules those out. Shift is not among the refused modifiers, and
    // lower-casing makes "Q" count as "q".
    if (event->isAutoRepeat() || commandHeld || key.size() != 1 || !SoundboardDesk::padKeys().contains(key)) {
        QWidget::keyPressEvent(event);
        return;
    }
    held_.insert(key);
    onKey(key, true);
}

void SoundboardPanel::keyReleaseEvent(QKeyEvent* event) {
    const QString key = event->text().toLower();
    // Only a key whose press was taken is in held_, so a release without one goes to the base
    // class. Auto-repeat is tested first, which keeps a key that is still down from being erased.
    if (event->isAutoRepeat() || !held_.erase(key)) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    onKey(key, false);
}

void SoundboardPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    onHide();
}

// MARK: the desk

const QString& SoundboardDesk::padKeys() {
    // A key's place is the index of its pad: "1" is pad 0, "q" pad 10 and "l" pad 28. Later pads
    // have no key.
    static const QString keys = QStringLiteral("1234567890qwertyuiopasdfghjkl");
    return keys;
}

SoundboardDesk::SoundboardDesk(Soundboard& board, JingleLibrary& jingles) : board_(board), jingles_(jingles) {
    panel_ = new SoundboardPanel;
    panel_->setObjectName("soundboardPanel");
    panel_->resize(500, 420);
    panel_->setMinimumSize(360, 260);
    // The studio's panels are dark whatever the desktop's theme.
    QPalette dark = panel_->palette();
    dark.setColor(QPalette::Window, QColor(0x23, 0x23, 0x26));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x1b, 0x1b, 0x1d));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    dark.setColor(QPalette::ButtonText, Qt::white);
    panel_->setPalette(dark);
    panel_->setAutoFillBackground(true);
    panelLinks_ += panel_->onKey.connect([this](const QString& key, bool down) { keyEvent(key, down); });
    panelLinks_ += panel_->onHide.connect([this] {
        saveFrame();
        // The link is made before build() creates the timer, so a hide until then finds none.
        if (ticker_) ticker_->stop();
    });
    // Without a usable stored frame the panel is centred, but not before the first show().
    needsCenter_ = !restoreFrame();
    build();
    const LifetimeGuard::Token alive = lifetime_.token();
    boardLinks_ += board_.onChange.connect([this, alive] {
        if (alive) reload();
    });
    boardLinks_ += board_.onNote.connect([this, alive](const std::string& note) {
        if (alive) onStatus(note);
    });
}

SoundboardDesk::~SoundboardDesk() {
    // The board's links go before the widgets, so a change signalled during the teardown does not
    // reach a deleted tile.
    boardLinks_.clear();
    delete panel_;
}

// Refuses only what hot keys and jingles hold. A combination held by another pad or by the
// stop-all key is accepted, because its old holder gives it up when the new one is applied. The
// desk reference stays valid as the recorders sit under the panel, which the desk deletes.
struct SoundboardDesk::TakenByOthers final : ShortcutRecorder::Rule {
    explicit TakenByOthers(const SoundboardDesk& desk) : desk(desk) {}
    bool isTaken(const SoundShortcut& s) const override { return desk.takenByOthers(s); }
    const SoundboardDesk& desk;
};

void SoundboardDesk::build() {
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // resizeGrid() sets the grid's size; a resizable scroll area would set it as well.
    scroll_->setWidgetResizable(false);
    scroll_->setMinimumHeight(120);
    scroll_->setFocusPolicy(Qt::NoFocus);
    grid_ = new PadGridView;
    scroll_->setWidget(grid_);
    panelLinks_ += grid_->onDrop.connect([this](const std::vector<QString>& files) { add(files); });

    // A child of the scroll area and not of the grid, so it stays centred in view and does not
    // scroll; resizeGrid() places it.
    emptyLabel_ = new QLabel(scroll_);
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setStyleSheet("color: rgba(255,255,255,0.55); font-size: 12px;");

    addButton_ = new QPushButton;
    stopButton_ = new QPushButton;
    for (QPushButton* b : {addButton_, stopButton_}) b->setFocusPolicy(Qt::NoFocus);
    QObject::connect(addButton_, &QPushButton::clicked, panel_, [this] {
        auto* dialog = new QFileDialog(panel_, text("soundboard.add"), StartFolders::of(StartFolders::Kind::music), soundFilter());
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::filesSelected, panel_, [this](const QStringList& files) {
            add(std::vector<QString>(files.begin(), files.end()));
        });
        dialog->open();
    });
    QObject::connect(stopButton_, &QPushButton::clicked, panel_, [this] { board_.stopAll(); });

    stopRecorder_ = new ShortcutRecorder(board_.stopShortcut());
    stopRecorder_->setRule(std::make_unique<TakenByOthers>(*this));
    // The pads are searched only when a combination was recorded: an empty one would equal the
    // empty shortcut of every pad without one. Each pad is a copy, so the change counts only once
    // update() hands it back.
    panelLinks_ += stopRecorder_->onChange.connect([this](const std::optional<SoundShortcut>& s) {
        // The stop-all key takes the combination from any pad that had it.
        if (s)
            for (SoundPad pad : board_.pads())
                if (pad.shortcut == s) {
                    pad.shortcut.reset();
                    board_.update(pad);
                }
        board_.setStopShortcut(s);
    });

    monitorCheck_ = new QCheckBox;
    monitorCheck_->setFocusPolicy(Qt::NoFocus);
    QObject::connect(monitorCheck_, &QCheckBox::toggled, panel_, [this](bool on) { board_.setMonitoring(on); });
    volumeLabel_ = new QLabel;
    volume_ = levelSlider(1.0, 1.5, 110);
    volume_->setFocusPolicy(Qt::NoFocus);
    // Connected after the slider has its first value, so building the panel sends no volume.
    // Position 100 is a gain of 1, and 150 the most it gives.
    QObject::connect(volume_, &QSlider::valueChanged, panel_, [this](int value) {
        onBusVolume(static_cast<float>(value) / 100.0f);
    });

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    bar->addWidget(addButton_);
    bar->addWidget(stopButton_);
    bar->addWidget(stopRecorder_);
    bar->addStretch(1);
    bar->addWidget(volumeLabel_);
    bar->addWidget(volume_);

    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    column->addWidget(scroll_, 1);
    column->addWidget(monitorCheck_);
    column->addLayout(bar);

    // The grid follows the visible area's size (the viewport is resized after the scroll area).
    struct Resize : QObject {
        SoundboardDesk* desk;
        explicit Resize(SoundboardDesk* d, QObject* parent) : QObject(parent), desk(d) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Resize) desk->resizeGrid();
            return false;
        }
    };
    // The scroll area owns the filter, which returns false so that the viewport still handles its
    // own event.
    scroll_->viewport()->installEventFilter(new Resize(this, scroll_));

    ticker_ = new QTimer(panel_);
    ticker_->setInterval(50);
    QObject::connect(ticker_, &QTimer::timeout, panel_, [this] { tick(); });
}

// Runs at each show(), so a changed language or stop-all shortcut appears the next time the panel
// opens.
void SoundboardDesk::localize() {
    panel_->setWindowTitle(text("soundboard.title"));
    addButton_->setText(text("soundboard.add"));
    stopButton_->setText(text("soundboard.stopAll"));
    stopRecorder_->setToolTip(text("soundboard.stopShortcut"));
    stopRecorder_->setShortcut(board_.stopShortcut());
    stopRecorder_->showShortcut();
    monitorCheck_->setText(text("soundboard.monitor"));
    {
        // Without the blocker setChecked() would emit toggled and write the value just read back
        // to the board.
        const QSignalBlocker quiet(monitorCheck_);
        monitorCheck_->setChecked(board_.monitoring());
    }
    volumeLabel_->setText(text("soundboard.volume"));
    emptyLabel_->setText(text("soundboard.empty"));
}

void SoundboardDesk::show() {
    localize();
    reload();
    {
        // Blocked so that showing the bus volume does not send it out again through onBusVolume.
        // Without a bus the slider stands at 100.
        const QSignalBlocker quiet(volume_);
        volume_->setValue(static_cast<int>(std::lround((bus_ ? bus_->volume() : 1.0f) * 100)));
    }
    if (needsCenter_) {
        // Centred once only; after that the panel reopens where it was left.
        needsCenter_ = false;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = panel_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            panel_->move(frame.topLeft());
        }
    }
    panel_->show();
    // The bottom row's words differ by language: the window is never narrower than they need,
    // measured once it is on its screen.
    panel_->layout()->activate();
    const int need = std::max(360, panel_->layout()->minimumSize().width());
    panel_->setMinimumWidth(need);
    if (panel_->width() < need) panel_->resize(need, panel_->height());
    panel_->raise();
    panel_->activateWindow();
    // With the focus on the panel itself the pad keys work at once, without a click first.
    panel_->setFocus();
    ticker_->start();
}

void SoundboardDesk::drawAhead() {
    // grab() lays out and paints the hidden panel into a picture that is thrown away, so that work
    // is done before the first show(). It waits for the event loop, does nothing if the panel is
    // already visible, and is dropped if the panel is deleted first.
    QTimer::singleShot(1, panel_, [this] {
        if (panel_->isVisible()) return;
        localize();
        panel_->grab();
    });
}

PadView* SoundboardDesk::makeView(const SoundPad& pad) {
    auto* view = new PadView(pad, grid_);
    Connections& links = padLinks_[pad.id];
    // Drops links left under this id by an earlier tile.
    links.clear();
    links += view->onPress.connect([this](const SoundPad& p) { board_.trigger(p.id, 1.0f); });
    links += view->onRelease.connect([this](const SoundPad& p) {
        // The pad is looked up again because it may have been edited or removed since the press.
        // Only a hold pad stops on release; one-shot and loop pads play on.
        if (const auto now = board_.pad(p.id); now && now->mode == PadMode::hold) board_.stop(now->id);
    });
    view->setMenus(this);
    return view;
}

PadView* SoundboardDesk::view(const std::string& padID) const {
    const auto it = padViews_.find(padID);
    return it == padViews_.end() ? nullptr : it->second;
}

void SoundboardDesk::reload() {
    std::map<std::string, PadView*> views;
    std::vector<PadView*> ordered;
    const auto& pads = board_.pads();
    for (std::size_t i = 0; i < pads.size(); ++i) {
        // A pad that already has a tile keeps it, and with it the pressed state and the links, so
        // a reload between press and release does not lose the release.
        PadView* view = padViews_.count(pads[i].id) ? padViews_[pads[i].id] : makeView(pads[i]);
        view->pad = pads[i];
        view->key = i < static_cast<std::size_t>(padKeys().size()) ? std::optional<QString>(padKeys().mid(static_cast<int>(i), 1))
                                                                   : std::nullopt;
        view->playing = board_.isPlaying(pads[i].id);
        view->update();
        views[pads[i].id] = view;
        ordered.push_back(view);
    }
    for (auto& [id, view] : padViews_)
        if (!views.count(id)) {
            // deleteLater() keeps the tile alive until control is back in the event loop, so a
            // reload started from one of its own mouse handlers does not destroy it in the middle
            // of the call.
            view->deleteLater();
            padLinks_.erase(id);
        }
    padViews_ = std::move(views);
    order_.clear();
    for (const SoundPad& pad : pads) order_.push_back(pad.id);
    // The new list must be in place before resizeGrid(), which counts and places the tiles from
    // it.
    grid_->views = ordered;
    emptyLabel_->setVisible(pads.empty());
    resizeGrid();
}

void SoundboardDesk::resizeGrid() {
    const QSize visible = scroll_->viewport()->size();
    const double w = visible.width();
    // In a visible area of 476 by 300 there are 4 columns: 9 pads need 254, so the grid is 300
    // high and does not scroll, while 13 pads need 336 and do.
    grid_->resize(visible.width(), static_cast<int>(std::max(grid_->neededHeight(w), static_cast<double>(visible.height()))));
    // The grid only grows past the visible height when its pads need it: no scroll bar before.
    grid_->relayout();
    const int labelWidth = std::max(40, scroll_->width() - 40);
    // The width is fixed first, as the wrapped text's height follows from it; only then can the
    // label be centred by its size.
    emptyLabel_->setFixedWidth(labelWidth);
    emptyLabel_->adjustSize();
    emptyLabel_->move((scroll_->width() - emptyLabel_->width()) / 2, (scroll_->height() - emptyLabel_->height()) / 2);
    emptyLabel_->raise();
}

void SoundboardDesk::tick() {
    for (auto& [id, view] : padViews_) {
        const double progress = board_.progress(id);
        // A step of 0.002 moves a bar 100 wide by a fifth of a pixel, so smaller ones are not
        // painted. The tile keeps the last value painted, so small steps add up until they pass
        // the limit.
        if (std::abs(progress - view->progress) > 0.002) {
            view->progress = progress;
            view->update();
        }
        const bool playing = board_.isPlaying(id);
        if (playing != view->playing) {
            view->playing = playing;
            view->update();
        }
    }
}

void SoundboardDesk::keyEvent(const QString& key, bool down) {
    const int i = padKeys().indexOf(key);
    // Keys past the last pad do nothing: with 12 pads "w" plays the last and "e", at index 12, is
    // ignored.
    if (i < 0 || static_cast<std::size_t>(i) >= order_.size()) return;
    const auto pad = board_.pad(order_[static_cast<std::size_t>(i)]);
    if (!pad) return;
    if (down) board_.trigger(pad->id, 1.0f);
    else if (pad->mode == PadMode::hold) board_.stop(pad->id);
}

// Both the file dialog and drops on the grid end here, so the name test also covers drops, which
// pass no dialog filter. Files that are not sound are left out without a message.
void SoundboardDesk::add(const std::vector<QString>& files) {
    std::vector<std::filesystem::path> sounds;
    for (const QString& file : files)
        if (namesSound(file)) sounds.emplace_back(file.toStdString());
    // Copying and reading a long sound takes long: never on the main thread.
    if (!sounds.empty()) board_.addInBackground(std::move(sounds));
}

bool SoundboardDesk::takenByOthers(const SoundShortcut& shortcut) const {
    if (SoundHotKeys::isTaken(shortcut)) return true;
    const auto& jingles = jingles_.jingles();
    // A jingle without a shortcut never matches, since an empty optional does not equal a value.
    return std::any_of(jingles.begin(), jingles.end(), [&](const Jingle& j) { return j.shortcut == shortcut; });
}

QMenu* SoundboardDesk::menu(const std::string& id) {
    auto* menu = new QMenu(panel_);
    auto item = [&](const char* key, std::function<void()> action) {
        QObject::connect(menu->addAction(text(key)), &QAction::triggered, panel_, [this, id, action = std::move(action)] {
            // The pad may have been removed while the menu was open, so each action first checks
            // that it still exists.
            if (board_.pad(id)) action();
        });
    };
    item("soundboard.edit", [this, id] { editPad(id); });
    item("soundboard.replace", [this, id] {
        auto* dialog = new QFileDialog(panel_, text("soundboard.replace"), StartFolders::of(StartFolders::Kind::music), soundFilter());
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The id is captured by value because the menu is gone by the time a file is chosen.
        QObject::connect(dialog, &QFileDialog::fileSelected, panel_,
                         [this, id](const QString& file) { board_.replaceSound(id, file.toStdString()); });
        dialog->open();
    });
    menu->addSeparator();
    // Looked up when the action runs, so a move counts from the pad's place at that moment and not
    // from when the menu was made.
    auto position = [this](const std::string& padID) {
        return static_cast<int>(std::find(order_.begin(), order_.end(), padID) - order_.begin());
    };
    item("soundboard.moveEarlier", [this, id, position] { board_.move(id, position(id) - 1); });
    item("soundboard.moveLater", [this, id, position] { board_.move(id, position(id) + 1); });
    menu->addSeparator();
    item("soundboard.delete", [this, id] { board_.remove(id); });
    return menu;
}

QDialog* SoundboardDesk::editPad(const std::string& id) {
    const auto found = board_.pad(id);
    if (!found) return nullptr;
    // The form is filled from this copy and OK edits another copy of it, so fields without a
    // control go back as they were.
    const SoundPad pad = *found;
    auto* dialog = new QDialog(panel_);
    dialog->setObjectName("padEditor");
    dialog->setWindowTitle(text("soundboard.edit"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* name = new QLineEdit(QString::fromStdString(pad.title));
    name->setObjectName("name");
    name->setFixedWidth(240);
    auto* mode = new QComboBox;
    mode->setObjectName("mode");
    for (PadMode m : {PadMode::oneShot, PadMode::loop, PadMode::hold}) {
        const std::string raw(padModeName(m));
        mode->addItem(QString::fromStdString(L10n::t("soundboard.mode." + raw)), QString::fromStdString(raw));
    }
    // The entries show translated words but carry the mode's raw name, which is what is searched
    // for here and read back on OK. A name not found gives -1, which becomes the first entry.
    mode->setCurrentIndex(std::max(0, mode->findData(QString::fromStdString(std::string(padModeName(pad.mode))))));
    auto* level = levelSlider(pad.volume, 1.5, 240);
    level->setObjectName("level");
    auto* colour = new QComboBox;
    colour->setObjectName("colour");
    colour->setIconSize(QSize(38, 12));
    for (const std::string& hex : SoundPad::palette())
        colour->addItem(swatch(QString::fromStdString(hex)), QString(), QString::fromStdString(hex));
    colour->setCurrentIndex(std::max(0, colour->findData(QString::fromStdString(pad.colorHex))));
    auto* recorder = new ShortcutRecorder(pad.shortcut);
    recorder->setObjectName("shortcut");
    // Holds the recorded combination until OK; cancelling the dialog leaves the board untouched.
    auto* pending = new PendingShortcut(*recorder, dialog);
    recorder->setRule(std::make_unique<TakenByOthers>(*this));

    soundboard::buildEditorForm(dialog, "soundboard.edit", {{"soundboard.name", name}, {"soundboard.modeLabel", mode}, {"soundboard.level", level}, {"soundboard.color", colour}, {"soundboard.shortcut", recorder}});

    const LifetimeGuard::Token alive = lifetime_.token();
    QObject::connect(dialog, &QDialog::accepted, panel_, [=, this] {
        if (!alive) return;
        SoundPad edited = pad;
        // A title left blank or made of spaces keeps the old one.
        const QString title = name->text().trimmed();
        if (!title.isEmpty()) edited.title = title.toStdString();
        edited.mode = padModeFrom(mode->currentData().toString().toStdString()).value_or(PadMode::oneShot);
        // The slider holds hundredths: a level it was not moved from stays exactly as stored.
        if (level->value() != std::lround(pad.volume * 100)) edited.volume = static_cast<float>(level->value()) / 100.0f;
        if (const QString hex = colour->currentData().toString(); !hex.isEmpty()) edited.colorHex = hex.toStdString();
        edited.shortcut = pending->value;
        // Without this test an empty shortcut would equal the empty ones of other pads, and each
        // of those would be updated for nothing.
        if (edited.shortcut) {
            // One owner per combination: other pads and the stop-all key give it up.
            for (SoundPad other : board_.pads())
                if (other.id != edited.id && other.shortcut == edited.shortcut) {
                    other.shortcut.reset();
                    board_.update(other);
                }
            if (board_.stopShortcut() == edited.shortcut) board_.setStopShortcut(std::nullopt);
        }
        // Comes last, once the other holders have let go, so the combination never has two owners
        // on the board.
        board_.update(edited);
    });
    // open() returns at once and the dialog deletes itself on closing, so the returned pointer is
    // good only while it is open.
    dialog->open();
    return dialog;
}

void SoundboardDesk::saveFrame() {
    // geometry() leaves out the window's border, as setGeometry() in restoreFrame() expects; with
    // the border included the panel would shift at each restore.
    const QRect frame = panel_->geometry();
    UserDefaults::standard().set(frameSetting, nlohmann::json::array({frame.x(), frame.y(), frame.width(), frame.height()}));
}

bool SoundboardDesk::restoreFrame() {
    const auto stored = UserDefaults::standard().object(frameSetting);
    if (!stored || !stored->is_array() || stored->size() != 4) return false;
    // All four values are checked before any is read, so a stored text or fraction rejects the
    // whole frame and the panel is centred instead.
    for (const auto& v : *stored)
        if (!v.is_number_integer()) return false;
    const QRect frame((*stored)[0].get<int>(), (*stored)[1].get<int>(), (*stored)[2].get<int>(), (*stored)[3].get<int>());
    // Qt raises a smaller stored size to the panel's minimum, which the constructor has set by
    // now.
    panel_->setGeometry(frame);
    return true;
}

} // namespace korvessa
