/*
 * Holds the guest's one studio and moves its view between two top-level widgets: the full window
 * and the mini panel that floats over the main window. show() and shrink() empty one of them and
 * put a freshly built view into the other, while the client lives in GuestStudio and carries the
 * visit across the change. The window and panel are kept hidden for reuse. Closing the window or
 * leaving ends the visit; shrinking does not. The studio also watches the main window's moves, so
 * that the panel follows it.
 */
#include "Guest/Sources/GuestStudio.hpp"

#include "Guest/Sources/GuestMiniView.hpp"
#include "Guest/Sources/GuestStudioView.hpp"
#include "Guest/Sources/GuestTexts.hpp"
#include "Guest/Sources/StudioMedia.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace korvessa {

namespace {

// cameraInfo() indexes this table by the value of StudioCamera, so the rows must stay in the order
// of that enum.
constexpr StudioCameraInfo kCameras[] = {
    {"horizontal", "8F3E2A10-6C4B-4E1A-9D27-0A5B1C8E4F21", "Korvessa Virtual Camera", "studio.horizontal"},
    {"vertical", "C41D7E52-9B08-4F63-A2D1-5E7B3A90F816", "Korvessa Vertical Camera", "studio.vertical"},
};
constexpr const char* kFrameKey = "KorvessaGuestStudio.frame";

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(30, 30, 30));
    p.setColor(QPalette::WindowText, QColor(235, 235, 235));
    p.setColor(QPalette::Base, QColor(45, 45, 45));
    p.setColor(QPalette::AlternateBase, QColor(55, 55, 55));
    p.setColor(QPalette::Text, QColor(235, 235, 235));
    p.setColor(QPalette::Button, QColor(60, 60, 60));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(50, 50, 50));
    p.setColor(QPalette::ToolTipText, QColor(235, 235, 235));
    return p;
}

class GuestWindow final : public QWidget {
public:
    explicit GuestWindow(GuestStudio& studio) : studio_(studio) {
        setWindowTitle(QString::fromStdString(L("studio.title")));
        setMinimumSize(860, 600);
        setPalette(darkPalette());
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        resize(1100, 760);
        const auto saved = UserDefaults::standard().string(kFrameKey);
        // The size set above stands when no frame is stored or the stored one cannot be restored;
        // the window is then centred. On a free area of 1920 by 1080 at the origin, the centres
        // (959, 539) and (549, 379) put it at (410, 160).
        if (!saved || !restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)))) {
            if (QScreen* screen = QGuiApplication::primaryScreen())
                move(screen->availableGeometry().center() - rect().center());
        }
    }
    void setContent(QWidget* content) {
        while (QLayoutItem* item = layout()->takeAt(0)) {
            if (QWidget* old = item->widget()) {
                // Later: the old view may be the one whose button led here.
                old->hide();
                // Without a parent the old view is no longer found by studioView() while it waits
                // for its deletion.
                old->setParent(nullptr);
                old->deleteLater();
            }
            // takeAt() hands over the layout item only; deleting it does not delete the widget,
            // which is dealt with above.
            delete item;
        }
        if (content) layout()->addWidget(content);
    }

protected:
    // Only a real close comes here. The hide() calls in shrink() and leaveAndClose() send no close
    // event, so shrinking leaves the visit running.
    void closeEvent(QCloseEvent* event) override {
        saveFrame();
        event->accept();
        studio_.windowWillClose();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        // The default size and the restore are applied while the window is hidden and must not
        // overwrite the stored frame.
        if (isVisible()) saveFrame();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (isVisible()) saveFrame();
    }

private:
    // The geometry is binary, so it is stored as Base64 text and decoded again in the constructor.
    void saveFrame() { UserDefaults::standard().set(kFrameKey, saveGeometry().toBase64().toStdString()); }
    GuestStudio& studio_;
};

// Frameless, above the main window, never taking focus; dragged by its background.
class MiniPanel final : public QWidget {
public:
    // The main window is the parent: the panel stays above it and is deleted with it.
    explicit MiniPanel(QWidget* anchor)
        : QWidget(anchor, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setFocusPolicy(Qt::NoFocus);
        setPalette(darkPalette());
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
        setMinimumSize(200, 113);
        setMaximumSize(640, 360);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    void setContent(QWidget* content) {
        while (QLayoutItem* item = layout()->takeAt(0)) {
            if (QWidget* old = item->widget()) {
                // Later: the old view may be the one whose button led here.
                old->hide();
                old->setParent(nullptr);
                old->deleteLater();
            }
            delete item;
        }
        if (content) layout()->addWidget(content);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Remembers where in the panel the press fell. Each move then subtracts this offset from
        // the pointer's position, so the panel does not jump to put its corner under the pointer.
        if (event->button() == Qt::LeftButton) grab_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - grab_);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The panel keeps the program's 16:9.
        const int height = (width() * 9 + 8) / 16;
        // The resize sends another event, in which the height already fits, so it ends there.
        // Widths from 200 to 640 give heights from 113 to 360, which are the panel's own limits,
        // so the correction is never clipped.
        if (std::abs(height - this->height()) > 1) resize(width(), height);
    }

private:
    QPoint grab_;
};

} // namespace

const StudioCameraInfo& cameraInfo(StudioCamera camera) { return kCameras[static_cast<int>(camera)]; }

// The text is left empty once the visit is live and the host's picture has been seen; the mini
// view hides its label then. A missing slot is reported before a missing picture.
std::string statusText(const GuestClient& client) {
    switch (client.phase()) {
    case GuestPhase::idle: return L("studio.idle");
    case GuestPhase::waiting: return L("phase.waiting");
    case GuestPhase::connecting: return L("phase.connecting");
    case GuestPhase::live:
        if (client.waitingForSlot()) return L("phase.live.slot");
        return client.hostPictureSeen() ? std::string() : L("phase.live.wait");
    case GuestPhase::reconnecting: return L("phase.reconnecting");
    case GuestPhase::denied: return L("phase.denied");
    case GuestPhase::banned: return L("phase.banned");
    case GuestPhase::kicked: return L("phase.kicked");
    case GuestPhase::closed: return L("phase.closed");
    case GuestPhase::notFound: return L("phase.notFound");
    case GuestPhase::busy: return L("phase.busy");
    case GuestPhase::noAccess: {
        const std::string& detail = client.noAccessDetail();
        // rfind() from position 0 tests the start of the text alone. These prefixes must agree
        // with the wording the client puts in noAccessDetail(); an unknown one falls to the
        // general message.
        auto begins = [&detail](std::string_view prefix) { return detail.rfind(prefix, 0) == 0; };
        if (begins("camera permission")) return L("access.camera");
        if (begins("microphone permission")) return L("access.microphone");
        if (begins("microphone device")) return L("studio.mic.missing");
        if (begins("engine start")) return L("access.audio");
        return L("phase.noAccess");
    }
    case GuestPhase::failed: return L("phase.failed");
    }
    return {};
}

namespace {
GuestStudio* sharedStudio = nullptr;
// Keeps an anchor installed before the studio exists; shared() hands it over when it creates the
// studio.
std::function<QWidget*()>& pendingAnchor() {
    static std::function<QWidget*()> anchor;
    return anchor;
}
} // namespace

GuestStudio& GuestStudio::shared() {
    if (!sharedStudio) {
        // Runs before the camera and audio parts are made, so neither exists yet at this point.
        restrictGuestCaptureToTheStudio();
        GuestClient::Parts parts;
        parts.service = std::make_shared<HttpsGuestService>();
        parts.camera = makeStudioCamera();
        parts.audio = makeStudioAudio();
        sharedStudio = new GuestStudio(GuestClient::create(std::move(parts)));
        sharedStudio->anchorWindow = pendingAnchor();
    }
    return *sharedStudio;
}

GuestStudio* GuestStudio::existing() { return sharedStudio; }

void GuestStudio::installAnchor(std::function<QWidget*()> anchor) {
    // Copied first and moved afterwards, since the move leaves the argument without its function.
    if (sharedStudio) sharedStudio->anchorWindow = anchor;
    pendingAnchor() = std::move(anchor);
}

GuestStudio::GuestStudio(std::shared_ptr<GuestClient> client) : client_(std::move(client)) {
    UserDefaults& defaults = UserDefaults::standard();
    form_.name = defaults.string("korvessa.guest.name").value_or("");
    form_.cameraID = defaults.string("korvessa.guest.camera").value_or("");
    client_->onAttention = [this] {
        QApplication::beep();
        QWidget* shown = mini_ && mini_->isVisible() ? mini_.data() : window_.data();
        if (shown) QApplication::alert(shown, 0);
    };
}

GuestStudio::~GuestStudio() {
    // The client is shared and may live on, so the callback that captures this studio is cleared
    // first. The widgets go next, while client_ still exists: the mini view's destructor removes
    // its observer from it.
    client_->onAttention = nullptr;
    delete mini_.data();
    delete window_.data();
}

GuestStudioView* GuestStudio::studioView() const {
    return window_ ? window_->findChild<GuestStudioView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

GuestMiniView* GuestStudio::miniView() const {
    return mini_ ? mini_->findChild<GuestMiniView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Also serves when the window is already open: its content is replaced by a new view and the
// window comes to the front.
void GuestStudio::show() {
    if (mini_) {
        static_cast<MiniPanel*>(mini_.data())->setContent(nullptr);
        mini_->hide();
    }
    if (!window_) window_ = new GuestWindow(*this);
    auto* window = static_cast<GuestWindow*>(window_.data());
    window->setContent(new GuestStudioView(*this));
    window->show();
    window->raise();
    window->activateWindow();
}

void GuestStudio::shrink() {
    QWidget* anchor = anchorWindow ? anchorWindow() : nullptr;
    // Without a main window to float over, nothing changes and the studio window stays as it is.
    if (!anchor) return;
    if (window_) {
        window_->hide();
        static_cast<GuestWindow*>(window_.data())->setContent(nullptr);
    }
    // The panel is bound to the main window it was made for, so another anchor needs a new panel.
    if (mini_ && miniAnchor_ != anchor) {
        delete mini_.data();
        mini_ = nullptr;
    }
    if (!mini_) {
        mini_ = new MiniPanel(anchor);
        // The event filter moves along with the panel, from the former anchor to the new one.
        if (miniAnchor_) miniAnchor_->removeEventFilter(this);
        miniAnchor_ = anchor;
        anchor->installEventFilter(this);
    }
    auto* panel = static_cast<MiniPanel*>(mini_.data());
    panel->setContent(new GuestMiniView(*this));
    // 288 by 162 is exactly 16:9, so the panel's own correction leaves it alone. placeMini()
    // counts on the same width.
    panel->resize(288, 162);
    placeMini(anchor);
    panel->show();
    panel->raise();
}

void GuestStudio::placeMini(QWidget* anchor) {
    const QRect frame = anchor->frameGeometry();
    // QRect::right() is left + width - 1, hence the 1. A main window at x 100 and 1400 wide has
    // right() 1499, so the panel starts at 1500 - 288 - 12 = 1200, 12 points inside the edge.
    mini_->move(frame.right() + 1 - 288 - 12, frame.top() + 46);
    anchorAt_ = frame.topLeft();
}

bool GuestStudio::eventFilter(QObject* watched, QEvent* event) {
    // The panel travels with the main window, as a child window would.
    if (watched == miniAnchor_ && event->type() == QEvent::Move && mini_) {
        const QPoint now = miniAnchor_->frameGeometry().topLeft();
        // Shifts the panel by the distance the main window moved rather than placing it anew, so a
        // spot the guest dragged it to is kept: from x 100 to 130, the panel goes 30 to the right.
        // anchorAt_ must follow, or the next move would add the same distance again.
        mini_->move(mini_->pos() + (now - anchorAt_));
        anchorAt_ = now;
    }
    return QObject::eventFilter(watched, event);
}

void GuestStudio::leaveAndClose() {
    // Needed here because hiding the window below does not pass through closeEvent().
    client_->leave();
    if (mini_) {
        static_cast<MiniPanel*>(mini_.data())->setContent(nullptr);
        mini_->hide();
    }
    if (window_) {
        window_->hide();
        static_cast<GuestWindow*>(window_.data())->setContent(nullptr);
    }
}

void GuestStudio::windowWillClose() { client_->leave(); }

} // namespace korvessa
