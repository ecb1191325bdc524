/*
 * Builds the small panel view of a visit: the program picture fills it, a status label sits in the
 * middle and a bar of buttons lies near the bottom. The buttons act on the client or the studio
 * and change no look themselves; sync(), registered as the client's observer, redraws buttons,
 * status and bar from the client's state. Pointer enter and leave go through the same sync() by
 * way of hover_, so barShown() alone decides about the bar. The view refers to the studio and its
 * client and must not outlive them.
 */
#include "Guest/Sources/GuestMiniView.hpp"

#include "Guest/Sources/GuestStudioView.hpp"
#include "Guest/Sources/GuestTexts.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QLabel>
#include <QPushButton>

namespace korvessa {

namespace {

// A 26-point disc: red when destructive, bright with a dark symbol when off, dim when on.
void styleButton(QPushButton* b, const char* symbolName, bool off, bool destructive) {
    // Destructive wins over off: the red fill keeps white ink either way, and black ink goes with
    // the bright fill alone.
    b->setIcon(GuestControls::symbol(symbolName, destructive || !off ? QColor(Qt::white) : QColor(Qt::black)));
    b->setIconSize(QSize(14, 14));
    const char* fill = destructive ? "rgb(255,69,58)" : off ? "rgba(255,255,255,230)" : "rgba(255,255,255,51)";
    const char* ink = destructive || !off ? "white" : "black";
    b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border-radius: 13px; border: none;"
                             " font-weight: 600; font-size: 11px; }")
                         .arg(fill, ink));
}

} // namespace

GuestMiniView::GuestMiniView(GuestStudio& studio, QWidget* parent)
    : QWidget(parent), studio_(studio), client_(studio.client()) {
    setObjectName("guestMiniView");
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    program_ = new ProgramView(client_.screen().layer(), this);
    program_->setObjectName("guestMiniProgram");
    // Presses on the picture fall through to this view, which does not handle them, and so reach
    // the panel below, where they start a drag. The status label does the same.
    program_->setAttribute(Qt::WA_TransparentForMouseEvents);
    status_ = new QLabel(this);
    status_->setObjectName("guestMiniStatus");
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignCenter);
    status_->setAttribute(Qt::WA_TransparentForMouseEvents);
    status_->setStyleSheet("QLabel { background: rgba(40,40,40,210); color: white; border-radius: 12px;"
                           " padding: 6px 10px; font-weight: 600; font-size: 11px; }");

    bar_ = new QWidget(this);
    bar_->setObjectName("guestMiniBar");
    // Buttons 26 high with margins of 6 above and below make the bar 38 high, so a radius of 19
    // rounds its ends fully.
    bar_->setStyleSheet("#guestMiniBar { background: rgba(40,40,40,210); border-radius: 19px; }");
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(8);
    auto button = [this, row](const char* name) {
        auto* b = new QPushButton;
        b->setObjectName(name);
        b->setFixedSize(26, 26);
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
        return b;
    };
    mic_ = button("guestMiniMic");
    connect(mic_, &QPushButton::clicked, this, [this] { GuestControls::toggleMicrophone(client_); });
    speakers_ = button("guestMiniSpeakers");
    connect(speakers_, &QPushButton::clicked, this, [this] { GuestControls::toggleSpeakers(client_); });
    camera_ = button("guestMiniCamera");
    connect(camera_, &QPushButton::clicked, this, [this] { GuestControls::toggleCamera(client_); });
    auto* expand = button("guestMiniExpand");
    styleButton(expand, "arrow.down.left.and.arrow.up.right", false, false);
    expand->setToolTip(guestText("studio.expand"));
    // show() takes this view out of the panel while the click is still being handled; the panel
    // therefore hides it now and deletes it later.
    connect(expand, &QPushButton::clicked, this, [this] { studio_.show(); });
    auto* leave = button("guestMiniLeave");
    styleButton(leave, "phone.down.fill", false, true);
    leave->setToolTip(guestText("leave"));
    connect(leave, &QPushButton::clicked, this, [this] { studio_.leaveAndClose(); });

    // The direct sync() gives the buttons, the status and the bar their first state without
    // waiting for a change in the client.
    observer_ = client_.addObserver([this] { sync(); });
    sync();
}

// The observer captures `this`, so it has to be gone before the view is.
GuestMiniView::~GuestMiniView() { client_.removeObserver(observer_); }

bool GuestMiniView::barShown() const { return hover_ || !isCallPhase(client_.phase()); }

void GuestMiniView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hover_ = true;
    sync();
}

void GuestMiniView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hover_ = false;
    sync();
}

void GuestMiniView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void GuestMiniView::sync() {
    const bool call = isCallPhase(client_.phase());
    program_->setVisible(call);
    const QString status = QString::fromStdString(statusText(client_));
    status_->setText(status);
    status_->setVisible(!status.isEmpty());
    const bool micOn = client_.micOn(), speakersOn = client_.speakersOn(), camOn = client_.camOn();
    styleButton(mic_, micOn ? "mic.fill" : "mic.slash.fill", !micOn, false);
    mic_->setToolTip(micOn ? guestText("studio.mute") : guestText("studio.unmute"));
    styleButton(speakers_, speakersOn ? "speaker.wave.2.fill" : "speaker.slash.fill", !speakersOn, false);
    speakers_->setToolTip(speakersOn ? guestText("studio.speakers.mute") : guestText("studio.speakers.unmute"));
    styleButton(camera_, camOn ? "video.fill" : "video.slash.fill", !camOn, false);
    camera_->setToolTip(camOn ? guestText("studio.camera.on") : guestText("studio.camera.off"));
    showBar(barShown());
    place();
}

// The first call creates the effect and sets the bar's state at once, without a fade. Later calls
// start a fade only when the wanted state differs from the present one or from the one being faded
// to, since sync() calls this on client changes that do not concern the bar.
void GuestMiniView::showBar(bool shown) {
    if (!barOpacity_) {
        barOpacity_ = new QGraphicsOpacityEffect(bar_);
        bar_->setGraphicsEffect(barOpacity_);
        barFade_ = new QPropertyAnimation(barOpacity_, "opacity", this);
        barFade_->setDuration(150);
        barFade_->setEasingCurve(QEasingCurve::InOutQuad);
        // Runs after fades in both directions, so it asks barShown() again: the bar is hidden only
        // when it is unwanted now. Hiding it also stops invisible buttons from taking clicks.
        connect(barFade_, &QPropertyAnimation::finished, this, [this] {
            if (!barShown()) bar_->hide();
        });
        barOpacity_->setOpacity(shown ? 1 : 0);
        bar_->setVisible(shown);
        return;
    }
    const double target = shown ? 1 : 0;
    if (barFade_->state() == QAbstractAnimation::Running && barFade_->endValue().toDouble() == target) return;
    if (!barFade_->state() && barOpacity_->opacity() == target && bar_->isVisible() == shown) return;
    barFade_->stop();
    if (shown) bar_->show();
    // Starting at the present opacity lets a fade turn round midway: if the pointer leaves at 0.4,
    // the bar goes from 0.4 to 0 without a jump.
    barFade_->setStartValue(barOpacity_->opacity());
    barFade_->setEndValue(target);
    barFade_->start();
}

void GuestMiniView::place() {
    program_->setGeometry(rect());
    status_->setMaximumWidth(std::max(width() - 24, 60));
    status_->adjustSize();
    status_->move((width() - status_->width()) / 2, (height() - status_->height()) / 2);
    bar_->adjustSize();
    // In a panel of 162 points the 38-point bar starts at 162 - 8 - 38 = 116.
    bar_->move((width() - bar_->width()) / 2, height() - 8 - bar_->height());
    status_->raise();
    bar_->raise();
}

} // namespace korvessa
