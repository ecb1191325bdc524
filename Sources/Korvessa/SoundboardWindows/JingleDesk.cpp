/*
 * Shows the jingle library as a list of rows and passes the operator's actions back to it.
 * reload() throws the rows away and builds them anew from the library; it runs on opening, on the
 * library's change signal and after actions taken here. Row buttons raise signals that JingleDesk
 * connects to the library, and edit() writes its result back when the dialog is accepted.
 * Callbacks hold a token from lifetime_ and do nothing once the desk is gone. The panel's position
 * is saved on hiding and restored at construction.
 */
#include "Korvessa/SoundboardWindows/JingleDesk.hpp"
#include "Korvessa/StudioKit/StartFolders.hpp"

#include "Korvessa/ControlSurfaces/SoundHotKeys.hpp"
#include "Korvessa/SoundboardWindows/ShortcutRecorder.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/SoundboardWindows/EditorForm.hpp"
#include "KorvessaCore/Soundboard/JingleLibrary.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "Platform/UserDefaults.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

QString jingleText(const char* key) { return QString::fromStdString(L10n::t(key)); }

QPushButton* rowButton(const QString& title, int width) {
    auto* button = new QPushButton(title);
    button->setFixedWidth(width);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// A title cut with an ellipsis at whatever width the row gives it.
class ElidedTitle final : public QLabel {
public:
    // The Ignored width policy stops a long title from forcing the row wider; the label takes
    // whatever space is left, and the tooltip shows the full title.
    explicit ElidedTitle(QString text) : full_(std::move(text)) {
        setObjectName("title");
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(full_);
    }

protected:
    // Cuts from full_ and not from the text on show, so letters come back when the row widens.
    // Setting the text here does not start a resize loop, as the layout ignores this label's
    // preferred width.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};

// Turns the window's hide event into a signal, so that JingleDesk, which is not a widget itself,
// can save the frame.
class JinglePanel : public QWidget {
public:
    JinglePanel() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {}
    Signal<> onHide;

protected:
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        onHide();
    }
};

} // namespace

// Holds its own copy of the jingle and takes `playing` once: a row is not updated when playback
// changes but replaced by reload(). Its buttons only raise signals and know nothing of the
// library.
JingleRow::JingleRow(const Jingle& j, bool playing, QWidget* parent) : QWidget(parent), jingle(j) {
    setMinimumHeight(36);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(6);
    auto* title = new ElidedTitle(QString::fromStdString(jingle.title));
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    shortcutLabel = new QLabel(jingle.shortcut ? QString::fromStdString(jingle.shortcut->label()) : QStringLiteral("—"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(8.5);
    shortcutLabel->setFont(mono);
    shortcutLabel->setFixedWidth(88);
    shortcutLabel->setStyleSheet("color: rgba(255,255,255,0.55);");
    playButton = rowButton(playing ? QStringLiteral("■") : QStringLiteral("▶"), 34);
    stopButton = rowButton(QStringLiteral("■"), 30);
    stopButton->setVisible(playing);
    auto* editButton = rowButton(QStringLiteral("✎"), 30);
    auto* deleteButton = rowButton(QStringLiteral("⌫"), 30);
    layout->addWidget(title, 1);
    layout->addWidget(shortcutLabel);
    layout->addWidget(playButton);
    layout->addWidget(stopButton);
    layout->addWidget(editButton);
    layout->addWidget(deleteButton);
    connect(playButton, &QPushButton::clicked, this, [this] { onPlay(); });
    connect(stopButton, &QPushButton::clicked, this, [this] { onStop(); });
    connect(editButton, &QPushButton::clicked, this, [this] { onEdit(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { onDelete(); });
}

JingleDesk::JingleDesk(JingleLibrary& library, Soundboard& board) : library_(library), board_(board) {
    auto* panel = new JinglePanel;
    panel_ = panel;
    panel_->setObjectName("jinglesPanel");
    panel_->resize(520, 360);
    panel_->setMinimumSize(420, 220);
    QPalette dark = panel_->palette();
    dark.setColor(QPalette::Window, QColor(0x23, 0x23, 0x26));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x1b, 0x1b, 0x1d));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    dark.setColor(QPalette::ButtonText, Qt::white);
    panel_->setPalette(dark);
    panel_->setAutoFillBackground(true);
    // Hiding is the moment the frame is saved, whether the window was closed or hidden by code.
    panelLink_ = panel->onHide.connect([this] { saveFrame(); });
    // Without a usable stored frame, centring waits for the first show().
    needsCenter_ = !restoreFrame();

    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(4);
    listLayout_->addStretch(1);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(list_);
    // A child of the scroll area and not of the list, so it floats over the list and does not
    // scroll with it.
    emptyLabel_ = new QLabel(scroll_);
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setStyleSheet("color: rgba(255,255,255,0.55); font-size: 12px;");
    addButton_ = rowButton(QString(), 0);
    // rowButton() fixed the width at 0; lifting both limits lets the layout size the button to its
    // text, which show() fills in. The same goes for the stop button below.
    addButton_->setMinimumWidth(0);
    addButton_->setMaximumWidth(QWIDGETSIZE_MAX);
    stopButton_ = rowButton(QString(), 0);
    stopButton_->setMinimumWidth(0);
    stopButton_->setMaximumWidth(QWIDGETSIZE_MAX);
    QObject::connect(addButton_, &QPushButton::clicked, panel_, [this] {
        auto* dialog = new QFileDialog(panel_, jingleText("jingles.add"), StartFolders::of(StartFolders::Kind::videos), "Video (*.mp4 *.m4v *.mov *.mkv *.webm *.avi)");
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::filesSelected, panel_, [this](const QStringList& files) {
            add(std::vector<QString>(files.begin(), files.end()));
        });
        // Returns at once; the chosen files arrive later through filesSelected, and the dialog
        // deletes itself on closing.
        dialog->open();
    });
    QObject::connect(stopButton_, &QPushButton::clicked, panel_, [this] { stopOnAir(); });
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    bar->addWidget(addButton_);
    bar->addWidget(stopButton_);
    bar->addStretch(1);
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(scroll_, 1);
    column->addLayout(bar);

    // The empty list's note stays centred over the visible area.
    struct Centre : QObject {
        JingleDesk* desk;
        explicit Centre(JingleDesk* d, QObject* parent) : QObject(parent), desk(d) {}
        // Returns false so that the viewport still handles the resize itself.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Resize) desk->placeEmptyLabel();
            return false;
        }
    };
    // The filter object is a child of scroll_ and goes away with the panel.
    scroll_->viewport()->installEventFilter(new Centre(this, scroll_));

    const LifetimeGuard::Token alive = lifetime_.token();
    libraryLinks_ += library_.onChange.connect([this, alive] {
        if (alive) reload();
    });
    // A note shows in the empty list's label (seen while the list is empty).
    libraryLinks_ += library_.onNote.connect([this, alive](const std::string& note) {
        if (!alive) return;
        emptyLabel_->setText(QString::fromStdString(note));
        placeEmptyLabel();
    });
}

// The library links are cut first, so no change or note can reach widgets that are being
// destroyed. Deleting the panel then deletes its children: the list, the rows and any open dialog.
JingleDesk::~JingleDesk() {
    libraryLinks_.clear();
    delete panel_;
}

// Texts are looked up on each opening, so a changed language shows the next time. This also
// replaces a library note left in the empty label.
void JingleDesk::show() {
    panel_->setWindowTitle(jingleText("jingles.title"));
    addButton_->setText(jingleText("jingles.add"));
    stopButton_->setText(jingleText("jingles.stop"));
    emptyLabel_->setText(jingleText("jingles.empty"));
    reload();
    if (needsCenter_) {
        needsCenter_ = false;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = panel_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            panel_->move(frame.topLeft());
        }
    }
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

// Rows are hidden at once but deleted later, because a reload can start inside a click on one of
// their own buttons, and deleting that button during its signal would crash.
void JingleDesk::reload() {
    for (JingleRow* row : rows_) {
        listLayout_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    rowLinks_.clear();
    const bool onAir = library_.clipOnAir();
    const LifetimeGuard::Token alive = lifetime_.token();
    for (const Jingle& jingle : library_.jingles()) {
        const bool playing = onAir && library_.currentID == jingle.id;
        auto* row = new JingleRow(jingle, playing, list_);
        // Copied, because the handlers outlive this loop and the library's list may have changed
        // by the time of a click.
        const std::string id = jingle.id;
        rowLinks_ += row->onPlay.connect([this, alive, id] {
            if (!alive) return;
            library_.play(id);
            reload();
        });
        rowLinks_ += row->onStop.connect([this, alive] {
            if (alive) stopOnAir();
        });
        // Captures the whole jingle, so the editor opens with the values this row was built from.
        rowLinks_ += row->onEdit.connect([this, alive, jingle] {
            if (alive) edit(jingle);
        });
        // Has no reload() of its own; the rows follow through the library's change signal.
        rowLinks_ += row->onDelete.connect([this, alive, id] {
            if (alive) library_.remove(id);
        });
        // The last item is the stretch that pushes rows to the top, so each row goes in just
        // before it: with two rows the count is 3 and the next goes in at index 2.
        listLayout_->insertWidget(listLayout_->count() - 1, row);
        rows_.push_back(row);
    }
    emptyLabel_->setVisible(rows_.empty());
    placeEmptyLabel();
}

// The width has to be fixed before adjustSize(), which then works out the height of the wrapped
// text. A scroll area 496 wide gives a label of 456 at x = 20; very narrow ones still get 40.
void JingleDesk::placeEmptyLabel() {
    emptyLabel_->setFixedWidth(std::max(40, scroll_->width() - 40));
    emptyLabel_->adjustSize();
    emptyLabel_->move((scroll_->width() - emptyLabel_->width()) / 2, (scroll_->height() - emptyLabel_->height()) / 2);
    emptyLabel_->raise();
}

// Hands the whole selection to the library in one call, then rebuilds the rows.
void JingleDesk::add(const std::vector<QString>& files) {
    std::vector<std::filesystem::path> clips;
    for (const QString& file : files) clips.emplace_back(file.toStdString());
    library_.add(clips);
    reload();
}

void JingleDesk::stopOnAir() {
    library_.stopOnAir();
    reload();
}

// Refused: a global hot key, a pad's or another jingle's combination.
struct JingleDesk::TakenByOthers final : ShortcutRecorder::Rule {
    TakenByOthers(const JingleDesk& desk, std::string id) : desk(desk), id(std::move(id)) {}
    // Looks at the pads and jingles as they are at the moment of the check. The edited jingle is
    // skipped by id, so recording its present combination again is not refused by its own entry.
    // Entries without a shortcut never match, since an empty optional is unequal to any value.
    bool isTaken(const SoundShortcut& s) const override {
        if (SoundHotKeys::isTaken(s)) return true;
        for (const SoundPad& pad : desk.board_.pads())
            if (pad.shortcut == s) return true;
        for (const Jingle& other : desk.library_.jingles())
            if (other.id != id && other.shortcut == s) return true;
        return false;
    }
    // A reference is enough: the recorder that owns this rule sits in a dialog under the panel,
    // which the desk deletes in its destructor.
    const JingleDesk& desk;
    const std::string id;
};

// Opens the editor without waiting and returns it while it is still open. The jingle is changed
// only on OK; Cancel drops the input. The dialog deletes itself on closing, so the returned
// pointer must not be used after that.
QDialog* JingleDesk::edit(const Jingle& jingle) {
    auto* dialog = new QDialog(panel_);
    dialog->setObjectName("jingleEditor");
    dialog->setWindowTitle(jingleText("jingles.edit"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* name = new QLineEdit(QString::fromStdString(jingle.title));
    name->setObjectName("name");
    name->setFixedWidth(230);
    auto* volume = new QSlider(Qt::Horizontal);
    volume->setObjectName("volume");
    volume->setRange(0, 100);
    volume->setValue(static_cast<int>(std::lround(jingle.volume * 100)));
    volume->setFixedWidth(230);
    auto* recorder = new ShortcutRecorder(jingle.shortcut);
    recorder->setObjectName("shortcut");
    auto* pending = new PendingShortcut(*recorder, dialog);
    recorder->setRule(std::make_unique<TakenByOthers>(*this, jingle.id));
    soundboard::buildEditorForm(dialog, "jingles.edit", {{"jingles.name", name}, {"jingles.volume", volume}, {"jingles.shortcut", recorder}});
    const LifetimeGuard::Token alive = lifetime_.token();
    QObject::connect(dialog, &QDialog::accepted, panel_, [=, this] {
        if (!alive) return;
        // Starts from the copy captured when the dialog opened, so the id and the fields the form
        // does not show carry over.
        Jingle edited = jingle;
        // A name that is blank after trimming keeps the old title: "  News " becomes "News", while
        // spaces alone change nothing.
        if (const QString title = name->text().trimmed(); !title.isEmpty()) edited.title = title.toStdString();
        // The slider holds whole percents, so an untouched one must not overwrite a finer value: a
        // stored 0.333 shows as 33 and would otherwise come back as 0.33.
        if (volume->value() != std::lround(jingle.volume * 100)) edited.volume = static_cast<float>(volume->value()) / 100.0f;
        edited.shortcut = pending->value;
        library_.update(edited);
        reload();
    });
    dialog->open();
    return dialog;
}

// Stores x, y, width and height without the window's decorations, the same rectangle that
// setGeometry() takes in restoreFrame().
void JingleDesk::saveFrame() {
    const QRect frame = panel_->geometry();
    UserDefaults::standard().set(frameSetting, nlohmann::json::array({frame.x(), frame.y(), frame.width(), frame.height()}));
}

// Accepts exactly four integers and otherwise returns false, which leads to centring. The types
// are checked first because get<int>() throws on a value that is not a number. A stored size below
// the panel's minimum is raised to it, as the constructor sets the minimum before calling this.
bool JingleDesk::restoreFrame() {
    const auto stored = UserDefaults::standard().object(frameSetting);
    if (!stored || !stored->is_array() || stored->size() != 4) return false;
    for (const auto& v : *stored)
        if (!v.is_number_integer()) return false;
    panel_->setGeometry((*stored)[0].get<int>(), (*stored)[1].get<int>(), (*stored)[2].get<int>(), (*stored)[3].get<int>());
    return true;
}

} // namespace korvessa
