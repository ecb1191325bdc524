/*
 * Puts a popup's page in a top-level window that owns it and deletes itself on close. Sizes and
 * pinches go from the view to the page through signals, while frames, titles, cursor shapes, close
 * requests and sound come back through callbacks set on the page. A static list of guarded
 * pointers is how the rest of the program finds open popups. On both ways out the view lets go of
 * the page before the page is destroyed.
 */
#include "Korvessa/Web/WebPopupWindow.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/Web/WebPageView.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaWeb/WebPage.hpp"

#include <QCloseEvent>
#include <QEvent>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace korvessa {
namespace {

// Entries turn null by themselves when their window is destroyed, so a window deleted by any route
// never leaves a dangling pointer here.
std::vector<QPointer<WebPopupWindow>>& openWindows() {
    static std::vector<QPointer<WebPopupWindow>> windows;
    return windows;
}

} // namespace

WebPopupWindow* WebPopupWindow::open(std::unique_ptr<WebPage> page, const std::string& address, int width, int height) {
    if (!page) return nullptr;
    auto* window = new WebPopupWindow(std::move(page), address, width, height);
    openWindows().emplace_back(window);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

std::vector<WebPopupWindow*> WebPopupWindow::sessions() {
    std::vector<WebPopupWindow*> out;
    for (const auto& window : openWindows())
        if (window) out.push_back(window.data());
    return out;
}

void WebPopupWindow::closeAll() {
    // Walks the copy that sessions() returns, because each destructor calls forget(), which erases
    // from the real list.
    for (WebPopupWindow* window : sessions()) delete window;
    openWindows().clear();
}

void WebPopupWindow::forget() {
    auto& windows = openWindows();
    windows.erase(std::remove_if(windows.begin(), windows.end(), [this](const QPointer<WebPopupWindow>& w) { return !w || w == this; }),
                  windows.end());
}

WebPopupWindow::WebPopupWindow(std::unique_ptr<WebPage> page, const std::string& address, int width, int height)
    : QWidget(nullptr, Qt::Window), page_(std::move(page)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("webPopup");
    const QUrl url(QString::fromStdString(address));
    setWindowTitle(!address.empty() && url.isValid() && !url.host().isEmpty() ? url.host()
                                                                               : QString::fromStdString(L10n::t("web.popup.chat")));
    // Wins over the size asked for: a popup wanting 200 by 200 opens at 320 by 360.
    setMinimumSize(320, 360);
    view_ = new WebPageView;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(width, height);

    WebPage* raw = page_.get();
    QPointer<WebPageView> view = view_;
    viewLinks_ += view_->onResize.connect([raw](int w, int h) { raw->resize(w, h); });
    viewLinks_ += view_->onPinchZoom.connect([raw](double amount) { raw->adjustZoomBy(amount); });
    raw->onFrame = [view](const SourceFrame&) {
        if (view) view->update();
    };
    raw->onTitleChange = [this](const std::string& title) {
        if (!title.empty()) setWindowTitle(QString::fromStdString(title));
    };
    raw->onCursorChange = [view](Qt::CursorShape shape) {
        if (view) view->applyCursor(shape);
    };
    // window.close() from the page closes its window.
    raw->onCloseRequested = [self = QPointer<WebPopupWindow>(this)] {
        if (self) self->close();
    };
    // Popup sound always goes to the web bus, whoever opened it.
    raw->onAudio = [](std::span<const float> stereo, double rate) { AppPlayback::shared().hearPage(stereo, rate, KorvessaAudioBus::web); };
    raw->resize(width, height);
    raw->setPageFocused(true);
    raw->setFrameRate(60);
    raw->setAudioMuted(false);
    raw->setPaintHidden(false);
    view_->setPage(raw);
}

WebPopupWindow::~WebPopupWindow() {
    forget();
    // The view is a child widget, destroyed only by the QWidget base after this body, so it has to
    // drop the page before the reset below.
    if (view_) view_->setPage(nullptr);
    page_.reset();
}

void WebPopupWindow::closeEvent(QCloseEvent* event) {
    // The page goes with its window (deleted on close); it is silent and unlisted from now on.
    view_->setPage(nullptr);
    if (page_) {
        page_->onAudio = nullptr;
        page_->setPaintHidden(true);
    }
    // Deletion on close is deferred, so the window leaves the list here and sessions() stops
    // returning it at once. The destructor's second call then finds nothing to erase.
    forget();
    QWidget::closeEvent(event);
}

void WebPopupWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Acts on gaining activation only; losing it does not take the focus from the page here.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && page_) {
        view_->setFocus(Qt::ActiveWindowFocusReason);
        page_->setPageFocused(true);
    }
}

} // namespace korvessa
