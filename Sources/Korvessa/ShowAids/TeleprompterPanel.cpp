/*
 * Scrolls an editable script at a speed set by a slider, and keeps script, speed and text size in
 * UserDefaults. build() makes the widgets and loads the saved values before any other method
 * touches them. The button and keys lead to playPressed(), which switches between play() and
 * stop(); while playing, the timer calls tick(), which advances offset_ by measured time and
 * copies it to the scroll bar. The script is read-only during play, and that same state decides
 * whether keys pressed in it control the panel or edit the text.
 */
#include "Korvessa/ShowAids/TeleprompterPanel.hpp"

#include "Korvessa/StudioKit/CaptureExclusion.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFrame>
#include <QTimer>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace korvessa {

namespace {

QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }

} // namespace

namespace {
TeleprompterPanel* sharedPanel = nullptr;  // lives as long as the process once made
} // namespace

// The first call creates a QWidget, so it has to come after the QApplication exists and on the GUI
// thread; later calls return the same panel.
TeleprompterPanel& TeleprompterPanel::shared() {
    if (!sharedPanel) sharedPanel = new TeleprompterPanel();
    return *sharedPanel;
}

TeleprompterPanel* TeleprompterPanel::sharedIfMade() { return sharedPanel; }

TeleprompterPanel::TeleprompterPanel() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);  // floats without taking the studio's focus away
    setWindowTitle(text("prompter.title"));
    resize(720, 260);
    setMinimumSize(420, 160);
    // play() and tick() measure time with this clock, whose readings mean nothing until it is
    // started.
    clock_.start();
    build();
    markExcludedFromCapture();
}

TeleprompterPanel::~TeleprompterPanel() = default;

void TeleprompterPanel::build() {
    text_ = new QTextEdit(this);
    // The script is saved and loaded as plain text, so pasted formatting is kept out from the
    // start.
    text_->setAcceptRichText(false);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setLineWrapMode(QTextEdit::WidgetWidth);
    QPalette palette = text_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Qt::white);
    text_->setPalette(palette);
    text_->viewport()->setAutoFillBackground(false);
    text_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: white; }"));
    const auto saved = UserDefaults::standard().string(scriptKey);
    text_->setPlainText(saved ? QString::fromStdString(*saved) : text("prompter.placeholder"));
    // Lets eventFilter() see Escape and the playing keys before the text view handles them itself.
    text_->installEventFilter(this);

    playButton_ = new QPushButton(this);
    connect(playButton_, &QPushButton::clicked, this, [this] { playPressed(); });
    speed_ = new QSlider(Qt::Horizontal, this);
    speed_->setRange(10, 160);
    speed_->setValue(40);
    size_ = new QSlider(Qt::Horizontal, this);
    size_->setRange(18, 72);
    size_->setValue(34);
    for (QSlider* slider : {speed_, size_}) {
        slider->setFixedWidth(110);
        // Using a slider with the mouse leaves keyboard focus where it was, so the arrow keys
        // still reach handleKey() instead of moving the slider.
        slider->setFocusPolicy(Qt::NoFocus);
    }
    speedLabel_ = new QLabel(this);
    sizeLabel_ = new QLabel(this);
    hint_ = new QLabel(this);
    for (QLabel* label : {speedLabel_, sizeLabel_, hint_}) {
        QFont font = label->font();
        font.setPointSize(11);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: rgba(235, 235, 245, 153);"));
    }

    // Saved values first, then the font that follows them.
    auto& defaults = UserDefaults::standard();
    // A missing, zero or negative setting keeps the default of 40; others are rounded and then
    // clamped by the slider's range, so a stored 300 becomes 160.
    if (const double v = defaults.doubleValue(speedKey, 0); v > 0) speed_->setValue(static_cast<int>(std::lround(v)));
    if (const double v = defaults.doubleValue(sizeKey, 0); v > 0) size_->setValue(static_cast<int>(std::lround(v)));
    // Connected after the saved values are in place, so restoring them does not run slid() and
    // write them back.
    connect(speed_, &QSlider::valueChanged, this, [this] { slid(); });
    connect(size_, &QSlider::valueChanged, this, [this] { slid(); });
    connect(text_, &QTextEdit::textChanged, this,
            [this] { UserDefaults::standard().set(scriptKey, text_->toPlainText().toStdString()); });

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->setContentsMargins(12, 0, 12, 10);
    for (QWidget* w : std::initializer_list<QWidget*> {playButton_, speedLabel_, speed_, sizeLabel_, size_, hint_}) row->addWidget(w);
    row->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 26, 0, 0);
    column->setSpacing(8);
    column->addWidget(text_, 1);
    column->addLayout(row);

    // The reading line: where the eyes rest while the script moves.
    marker_ = new QWidget(this);
    marker_->setAttribute(Qt::WA_TransparentForMouseEvents);
    marker_->setStyleSheet(QStringLiteral("background: rgba(255, 204, 0, 140); border-radius: 2px;"));
    // Spans 96 to 136 from the panel's top. The text view starts at 26 and applyFont() gives the
    // document a top margin of 90, so the unscrolled first line begins near 116, beside the
    // marker.
    marker_->setGeometry(10, 26 + 70, 4, 40);
    marker_->raise();

    timer_ = new QTimer(this);
    // Integer division gives 16 ms. The exact interval does not affect the scrolling speed,
    // because tick() measures the time that really passed.
    timer_->setInterval(1000 / 60);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });

    applyFont();
    applyLanguage();
}

// Can run at any time after build(): the button's text is chosen from playing_, so a change of
// language while scrolling still shows the pause label.
void TeleprompterPanel::applyLanguage() {
    setWindowTitle(text("prompter.title"));
    playButton_->setText(text(playing_ ? "prompter.pause" : "prompter.play"));
    speedLabel_->setText(text("prompter.speed"));
    sizeLabel_->setText(text("prompter.size"));
    hint_->setText(text("prompter.hint"));
}

void TeleprompterPanel::applyFont() {
    const int points = size_->value();
    QFont font = QGuiApplication::font();
    font.setPixelSize(points);
    font.setWeight(QFont::DemiBold);
    text_->document()->setDefaultFont(font);
    QTextFrameFormat frame = text_->document()->rootFrame()->frameFormat();
    frame.setLeftMargin(24);
    frame.setRightMargin(24);
    // Blank space above and below the script lets its first and last lines scroll clear of the
    // view's edges.
    frame.setTopMargin(90);
    frame.setBottomMargin(90);
    text_->document()->rootFrame()->setFrameFormat(frame);
    QTextBlockFormat block;
    block.setAlignment(Qt::AlignHCenter);
    // Extra space between lines grows with the text: a size of 34 adds 8.5.
    block.setLineHeight(0.25 * points, QTextBlockFormat::LineDistanceHeight);
    QTextCharFormat chars;
    chars.setFont(font);
    chars.setForeground(Qt::white);
    // Keeps the format changes below from reaching the textChanged handler, which would save the
    // script on each slider step.
    const QSignalBlocker quiet(text_);  // the script itself does not change
    QTextCursor all(text_->document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(block);
    all.mergeCharFormat(chars);
    text_->setCurrentCharFormat(chars);
}

void TeleprompterPanel::slid() {
    auto& defaults = UserDefaults::standard();
    defaults.set(speedKey, static_cast<double>(speed_->value()));
    defaults.set(sizeKey, static_cast<double>(size_->value()));
    applyFont();
}

double TeleprompterPanel::maxOffset() const { return std::max(0, text_->verticalScrollBar()->maximum()); }

// Sets offset_ together with the bar, because tick() advances from offset_ and would otherwise
// jump back to the old position on its next run.
void TeleprompterPanel::scrollTo(double offset) {
    offset_ = offset;
    text_->verticalScrollBar()->setValue(static_cast<int>(std::lround(offset)));
}

void TeleprompterPanel::play() {
    playing_ = true;
    text_->setReadOnly(true);
    offset_ = text_->verticalScrollBar()->value();  // go on from wherever the user scrolled to
    // Restarts the time measurement. Without it the first tick would count the whole pause: 10
    // seconds at speed 40 would skip 400 pixels.
    lastTick_ = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
    timer_->start();
    playButton_->setText(text("prompter.pause"));
}

void TeleprompterPanel::stop() {
    playing_ = false;
    text_->setReadOnly(false);
    timer_->stop();
    playButton_->setText(text("prompter.play"));
}

// Moves by elapsed seconds times the slider's value, in pixels per second. At speed 40 a 16 ms
// tick adds 0.64; offset_ keeps the fraction while the bar gets 1, 1, 2 for 0.64, 1.28, 1.92. The
// limit is read afresh each time, since a new text size or panel width changes the script's
// height. A script that fits entirely has limit 0 and stops on the first tick.
void TeleprompterPanel::tick() {
    const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
    const double dt = now - lastTick_;  // measured, so a late tick moves further
    lastTick_ = now;
    const double limit = maxOffset();
    offset_ = std::min(limit, offset_ + dt * speed_->value());
    text_->verticalScrollBar()->setValue(static_cast<int>(std::lround(offset_)));
    if (offset_ >= limit) stop();
}

void TeleprompterPanel::playPressed() {
    if (!isVisible()) return;
    if (playing_)
        stop();
    else
        play();
}

bool TeleprompterPanel::handleKey(int key) {
    switch (key) {
    case Qt::Key_Space: playPressed(); return true;
    case Qt::Key_Home: scrollTo(0); return true;
    // Down speeds up and Up slows down, in steps of 10 that the slider clamps to 10 and 160: from
    // 155, Down gives 160.
    case Qt::Key_Down: speed_->setValue(speed_->value() + 10); slid(); return true;
    case Qt::Key_Up: speed_->setValue(speed_->value() - 10); slid(); return true;
    default: return false;
    }
}

// Handles keys while the script has focus. Escape closes the panel in both states; the others are
// taken only during play, when the text is read-only. Returning true keeps the key from the text
// view.
bool TeleprompterPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            stop();
            hide();
            return true;
        }
        // While typing, every key belongs to the text.
        if (text_->isReadOnly() && handleKey(key->key())) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Receives keys that the focused child did not use. There is no read-only test here, so Space can
// also start scrolling from a standstill.
void TeleprompterPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        stop();
        hide();
        return;
    }
    if (!handleKey(event->key())) QWidget::keyPressEvent(event);
}

void TeleprompterPanel::toggle(QWidget* near) {
    if (isVisible()) {
        stop();
        hide();
        return;
    }
    // Placed once, so later openings keep the position the operator dragged it to. On a screen
    // 1920 wide starting at 0, the 720 wide panel gets x = 959 - 360 = 599.
    if (!placed_) {
        QScreen* screen = near && near->screen() ? near->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect visible = screen->availableGeometry();
            move(visible.center().x() - width() / 2, visible.top() + 4);
        }
        placed_ = true;
    }
    show();
    raise();
    activateWindow();
}

void TeleprompterPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(28, 28, 30, 242));
}

void TeleprompterPanel::mousePressEvent(QMouseEvent* event) {
    // Remembers where inside the frame the pointer took hold. move() places the frame's corner, so
    // measuring from frameGeometry() avoids a jump by the title bar's height when the drag begins.
    if (event->button() == Qt::LeftButton) dragFrom_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void TeleprompterPanel::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragFrom_);
    QWidget::mouseMoveEvent(event);
}

void TeleprompterPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // X11 properties belong to the native window, so the mark is set again for whichever window is
    // being shown.
    markExcludedFromCapture();
}

// X11 has no way to hide a window from other programs' capture; the studio's own display and
// window capture skip windows that carry this property. The same call puts the panel on every
// workspace.
void TeleprompterPanel::markExcludedFromCapture() { CaptureExclusion::mark(this, true); }

} // namespace korvessa
