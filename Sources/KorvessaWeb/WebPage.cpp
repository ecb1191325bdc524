/*
 * Runs a web page off screen and hands out its pictures, sound and messages. WebPage forwards to
 * Impl, which creates a QML view inside a window driven by a render control; the view reports back
 * through the context object `bridge`, and Impl passes the reports to the owner's callbacks. A
 * timer drives tick(), which renders when something changed, and publish() has a worker copy the
 * picture into a pooled buffer. The render target may not be touched during that copy, so
 * finishHandOff() precedes each redraw. A failed start leaves view_ null, and calls that need the
 * view check for it.
 */
#include "KorvessaWeb/WebPage.hpp"

#include "KorvessaWeb/AddressRules.hpp"
#include "KorvessaWeb/PageBridgeScript.hpp"
#include "KorvessaWeb/PageProtocol.hpp"
#include "KorvessaWeb/PageSoundMix.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace korvessa {
namespace {

// The free names in this source (`bridge`, `pageProfile`, `pageBackground` and the script texts)
// are context properties set by the Impl constructor, so a rename must be made in both places. For
// a new window the view asks popupView() for a target, opens the request in it and then calls
// popupOpened(); a null target leaves the request unopened. evaluateWithAnswer() turns null and
// undefined into an empty string, so the owner cannot tell these from an empty result.
constexpr const char* kViewSource = R"QML(
import QtQuick
import QtWebEngine
WebEngineView {
    id: view
    focus: true
    profile: pageProfile
    backgroundColor: pageBackground
    Component.onCompleted: {
        var scripts = [{ name: "korvessa-disguise", sourceCode: disguiseScript,
                         injectionPoint: WebEngineScript.DocumentCreation,
                         worldId: WebEngineScript.MainWorld, runsOnSubFrames: false },
                       { name: "korvessa-bridge", sourceCode: bridgeScript,
                         injectionPoint: WebEngineScript.DocumentCreation,
                         worldId: WebEngineScript.MainWorld, runsOnSubFrames: false }];
        if (startupScript.length > 0)
            scripts.push({ name: "korvessa-startup", sourceCode: startupScript,
                           injectionPoint: WebEngineScript.DocumentCreation,
                           worldId: WebEngineScript.MainWorld, runsOnSubFrames: false });
        userScripts.collection = scripts;
    }
    onJavaScriptConsoleMessage: function(level, message, lineNumber, sourceID) { bridge.console(message) }
    onLoadingChanged: function(info) { bridge.loading(info.status, view.canGoBack, view.canGoForward) }
    onUrlChanged: bridge.address(view.url)
    onTitleChanged: bridge.titled(view.title)
    onNavigationRequested: function(request) {
        if (request.isMainFrame && bridge.blocked(request.url)) request.reject()
    }
    onNewWindowRequested: function(request) {
        var target = bridge.popupView(request.requestedUrl, request.requestedGeometry.width,
                                      request.requestedGeometry.height)
        if (target) { request.openIn(target); bridge.popupOpened() }
    }
    onFeaturePermissionRequested: function(origin, feature) {
        view.grantFeaturePermission(origin, feature, bridge.permit(origin, feature))
    }
    onCertificateError: function(error) { error.rejectCertificate() }
    onWindowCloseRequested: bridge.closeRequested()
    onRenderProcessTerminated: function(status, code) { bridge.rendererEnded(status, code) }
    function evaluateWithAnswer(script, ticket) {
        view.runJavaScript(script, function(result) {
            bridge.answered(ticket, result === undefined || result === null ? "" : String(result))
        })
    }
}
)QML";

QQmlEngine& sharedEngine() {
    // Held by a plain pointer and never deleted, so it is not torn down among the static objects
    // at exit while a page's context may still hang from its root.
    static QQmlEngine* engine = new QQmlEngine();
    return *engine;
}

QQmlComponent& viewComponent() {
    // Compiled once and shared by the pages. After an error create() yields no object, and each
    // page then reports that it is not valid. The file address only names the source in messages
    // and serves as the base of relative addresses.
    static QQmlComponent* component = [] {
        auto* made = new QQmlComponent(&sharedEngine());
        made->setData(kViewSource, QUrl::fromLocalFile(QStringLiteral("/korvessa/WebPageView.qml")));
        if (made->isError()) std::fprintf(stderr, "korvessa: web view: %s\n", made->errorString().toUtf8().constData());
        return made;
    }();
    return *component;
}

std::string bridgeSource(const std::string& token) {
    std::string source(pageBridgeScript);
    const std::string marker = "__KV_TOKEN__";
    // The first marker in the script is replaced by this page's token, the same one that console()
    // hands to parse(). Without it the bridge's messages would be refused.
    if (const auto at = source.find(marker); at != std::string::npos) source.replace(at, marker.size(), token);
    return source;
}

} // namespace

// Holds one page's scene, its state and the way back to its owner. As a QObject it can be the
// `bridge` of the QML source, which calls the Q_INVOKABLE methods by name, so their names and
// parameters must match the calls there. The owner holds this object through impl_, which keeps
// the owner_ reference valid for its lifetime.
class WebPage::Impl : public QObject {
    Q_OBJECT
public:
    Impl(WebPage& owner, Options options, bool popupHost) : owner_(owner), options_(std::move(options)) {
        // Limits are applied before first use: the image and the pool are made in this size, and
        // applyRate() divides by the frame rate.
        options_.width = std::max(options_.width, 2);
        options_.height = std::max(options_.height, 2);
        options_.frameRate = std::clamp(options_.frameRate, 1, 60);
        hidden_ = options_.startsHidden;
        token_ = PageProtocol::makeToken();
        // Shared, because a popup can outlive the page that opened it and still counts itself off
        // when it is destroyed.
        popupCount_ = std::make_shared<int>(0);
        // The owner's callback is looked up at each mix, so it may be set or replaced after
        // construction.
        sound_.onMix = [this](std::span<const float> samples, double rate) {
            if (owner_.onAudio) owner_.onAudio(samples, rate);
        };
        auto profile = WebRuntime::start();
        if (!profile) {
            std::fprintf(stderr, "korvessa: web: %s\n", profile.error().detail.c_str());
            return;
        }
        control_ = std::make_unique<QQuickRenderControl>();
        // This window is never shown. It gives the scene a root and takes events, while the render
        // control decides when it draws.
        window_ = std::make_unique<QQuickWindow>(control_.get());
        window_->setColor(options_.opaqueBackground ? Qt::white : Qt::transparent);
        context_ = new QQmlContext(sharedEngine().rootContext(), this);
        // The properties are set before create(), since the view's bindings and its onCompleted
        // handler read them during creation.
        context_->setContextProperty(QStringLiteral("bridge"), this);
        context_->setContextProperty(QStringLiteral("pageProfile"), *profile);
        context_->setContextProperty(QStringLiteral("bridgeScript"), QString::fromStdString(bridgeSource(token_)));
        context_->setContextProperty(QStringLiteral("startupScript"), QString::fromStdString(options_.startupScript));
        context_->setContextProperty(QStringLiteral("disguiseScript"),
                                     QString::fromStdString(WebRuntime::disguiseScript((*profile)->property("httpUserAgent").toString().toStdString())));
        context_->setContextProperty(QStringLiteral("pageBackground"),
                                     options_.opaqueBackground ? QColor(Qt::white) : QColor(Qt::transparent));
        QObject* made = viewComponent().create(context_);
        view_ = qobject_cast<QQuickItem*>(made);
        if (!view_) {
            // An object of another type than an item is deleted here; deleting null does nothing.
            delete made;
            std::fprintf(stderr, "korvessa: web view could not be made\n");
            return;
        }
        // This places the view in the scene but does not make the window its owner, which is why
        // the destructor deletes it by hand.
        view_->setParentItem(window_->contentItem());
        view_->setProperty("visible", !hidden_);
        applySize();
        // Both signals merely mark the picture as out of date. However many arrive between two
        // ticks, they cost one render.
        connect(control_.get(), &QQuickRenderControl::renderRequested, this, [this] { dirty_ = true; });
        connect(control_.get(), &QQuickRenderControl::sceneChanged, this, [this] { dirty_ = true; });
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        applyRate();
        (void)popupHost;
    }

    ~Impl() override {
        // The timer stops first so that no new render begins. Then the running copy is awaited,
        // because the worker reads the memory of target_. The scene is taken down after that, from
        // the view to the render control.
        timer_.stop();
        finishHandOff();
        delete view_.data();
        window_.reset();
        control_.reset();
    }

    bool valid() const { return view_ != nullptr; }
    QObject* viewObject() const { return view_; }

    // ---- Calls from the view ------------------------------------------------------------------
    Q_INVOKABLE void console(const QString& message) {
        const QByteArray bytes = message.toUtf8();
        // This is a view into `bytes`, which must stay alive until the method ends.
        const std::string_view line(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // Gets each line as it was logged, tagged or not, before any check.
        if (owner_.onRawConsoleMessage) owner_.onRawConsoleMessage(std::string(line));
        if (line.substr(0, PageProtocol::tag.size()) != PageProtocol::tag) return;
        auto parsed = PageProtocol::parse(line, token_);
        if (!parsed) return;  // a page's own line that merely looks like ours
        if (auto block = PageProtocol::soundBlock(*parsed)) {
            sound_.push(block->stream, block->sequence, block->samples, block->rate, HostClock::nowSeconds());
            return;
        }
        if (auto host = PageProtocol::unheardHost(*parsed)) {
            if (owner_.onMediaUnheard) owner_.onMediaUnheard(*host);
            return;
        }
        // Whatever neither reader claimed goes on as JSON text, without the token, which parse()
        // has removed.
        if (owner_.onConsoleMessage) owner_.onConsoleMessage(parsed->dump());
    }
    Q_INVOKABLE void loading(int status, bool canBack, bool canForward) {
        canBack_ = canBack;
        canForward_ = canForward;
        // The statuses are the engine's: 0 started, 1 stopped, 2 succeeded, 3 failed. A load that
        // was stopped therefore reaches onLoadEnd as false.
        loading_ = status == 0;
        // watchReload() compares this count to learn whether a load ended while it waited.
        if (status != 0) ++loadsEnded_;
        // A new document may number its sound blocks from the start again, and a remembered
        // sequence number would make push() drop them.
        if (status == 0) sound_.reset();
        if (owner_.onLoadingChange) owner_.onLoadingChange(loading_);
        if (status != 0 && owner_.onLoadEnd) owner_.onLoadEnd(status == 2);
    }
    Q_INVOKABLE void address(const QUrl& url) {
        url_ = url.toString().toStdString();
        if (owner_.onAddressChange) owner_.onAddressChange(url_);
    }
    Q_INVOKABLE void titled(const QString& title) {
        title_ = title.toStdString();
        if (owner_.onTitleChange) owner_.onTitleChange(title_);
    }
    Q_INVOKABLE bool blocked(const QUrl& url) {
        return AddressRules::isBlockedAdNavigation(url.toString(QUrl::FullyEncoded).toStdString());
    }
    Q_INVOKABLE QObject* popupView(const QUrl& url, int width, int height) {
        const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
        // Drops a popup that an earlier request left without reaching popupOpened().
        pending_.reset();
        if (!address.empty() && AddressRules::isBlockedAdNavigation(address)) return nullptr;
        // Without a receiver, or with maxPopups already open, the address loads in this page and
        // no window is made.
        if (!owner_.onPopupReady || *popupCount_ >= maxPopups) {
            // A blank popup over the limit is refused: loading it here would wipe the page.
            if (!address.empty() && address != "about:blank") owner_.loadURL(address);
            return nullptr;
        }
        const auto size = PageProtocol::ordinaryPopupSize(width, height);
        Options options;
        options.width = size.width;
        options.height = size.height;
        options.frameRate = options_.frameRate;
        pending_.reset(new WebPage(options, true));
        if (!pending_->isValid()) {
            pending_.reset();
            return nullptr;
        }
        pending_->impl_->openedBy_ = popupCount_;
        // Keeps the raw request for askedSize(), while the page itself gets the limited size:
        // asked for 0 by 0, it is made 480 by 640.
        pending_->impl_->asked_ = {width, height};
        pendingAddress_ = address;
        pendingSize_ = size;
        return pending_->impl_->viewObject();
    }
    Q_INVOKABLE void popupOpened() {
        if (!pending_) return;
        ++*popupCount_;
        // Moved out before the callback, so that another popupView() call made during it cannot
        // destroy this popup.
        auto popup = std::move(pending_);
        owner_.onPopupReady(std::move(popup), pendingAddress_, pendingSize_.width, pendingSize_.height);
    }
    Q_INVOKABLE bool permit(const QUrl& origin, int feature) {
        // Camera and microphone only through the owner's answer; nothing else is granted.
        Permission kind = Permission::other;
        if (feature == 0) kind = Permission::microphone;
        else if (feature == 1) kind = Permission::camera;
        else if (feature == 2) kind = Permission::cameraAndMicrophone;
        // With no handler set the answer is no, for camera and microphone as well.
        if (kind == Permission::other || !owner_.onPermission) return false;
        return owner_.onPermission(origin.toString().toStdString(), kind);
    }
    Q_INVOKABLE void answered(int ticket, const QString& text) {
        const auto waiting = answers_.find(ticket);
        if (waiting == answers_.end()) return;
        // Taken out of the map before it is called, so it runs at most once and may itself ask the
        // page something new, which adds to the map.
        auto answer = std::move(waiting->second);
        answers_.erase(waiting);
        answer(text.toStdString());
    }
    Q_INVOKABLE void closeRequested() {
        if (owner_.onCloseRequested) owner_.onCloseRequested();
    }
    // The page's renderer process ended. Anything but a normal end (killed, crashed) leaves the
    // view blank: the picture says so instead, and a click loads the page again.
    Q_INVOKABLE void rendererEnded(int status, int code) {
        // Zero is the engine's status for a normal end.
        if (status == 0) return;
        std::fprintf(stderr, "korvessa: web: the renderer of %s ended (status %d, code %d)\n", url_.c_str(), status, code);
        // From here on tick() draws nothing, so the notice stays until reloadStopped() clears the
        // flag.
        stopped_ = true;
        drawStopped();
        if (owner_.onRendererEnded) owner_.onRendererEnded();
    }
    void drawStopped() {
        // The notice is painted straight into the render target, which a worker may still be
        // copying.
        finishHandOff();
        target_.fill(QColor(0x2B, 0x2B, 0x2E));
        QPainter painter(&target_);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        // A page 720 pixels high gets 30-pixel text; below 336 the minimum of 14 applies.
        font.setPixelSize(std::max(14, options_.height / 24));
        painter.setFont(font);
        const QString text = QString::fromStdString(L10n::t("web.page.stopped") + "\n" + L10n::t("web.page.clickToReload"));
        painter.drawText(QRect(0, 0, options_.width, options_.height), Qt::AlignCenter | Qt::TextWordWrap, text);
        // Painting must be finished before publish() hands the pixels to the worker.
        painter.end();
        publish();
    }
    // A click on a stopped page: load it again; true when that is what the click did.
    bool reloadStopped() {
        if (!stopped_ || !view_) return false;
        stopped_ = false;
        // Makes the next tick render even if the scene signals no change, which replaces the
        // notice.
        dirty_ = true;
        QMetaObject::invokeMethod(view_, "reload");
        if (owner_.onRendererBack) owner_.onRendererBack();
        return true;
    }

    // ---- Rendering ----------------------------------------------------------------------------
    void applySize() {
        window_->setGeometry(0, 0, options_.width, options_.height);
        window_->contentItem()->setSize(QSizeF(options_.width, options_.height));
        view_->setSize(QSizeF(options_.width, options_.height));
        // Assigning target_ below frees the old pixels, so a copy still reading them has to end
        // first.
        finishHandOff();
        target_ = QImage(options_.width, options_.height, QImage::Format_ARGB32_Premultiplied);
        target_.fill(Qt::transparent);
        // The window draws into target_ through this pointer, so the image has to be in place
        // before the next render.
        window_->setRenderTarget(QQuickRenderTarget::fromPaintDevice(&target_));
        // The pool follows the size of the target, because publish() copies whole rows from one to
        // the other.
        pool_ = std::make_unique<PixelBufferPool>(options_.width, options_.height, PixelFormat::bgra);
        dirty_ = true;
    }
    void applyRate() {
        // Rounded to whole milliseconds: 60 frames a second give 17 ms, 30 give 33 ms and 1 gives
        // 1000 ms.
        timer_.setInterval(std::max(1, static_cast<int>(std::lround(1000.0 / options_.frameRate))));
        if (hidden_) timer_.stop();
        else timer_.start();
    }
    // The engine sets its pointer shape on its own item inside the view; the window of a render
    // control never shows it, so the shape is read here and handed to the owner.
    void checkCursor() {
        if (!view_ || !owner_.onCursorChange) return;
        Qt::CursorShape shape = Qt::ArrowCursor;
        std::vector<QQuickItem*> items {view_.data()};
        // Walks the item tree with a stack, without recursion. The first item met whose shape is
        // not the arrow decides; if there is none, the arrow stands.
        while (!items.empty()) {
            QQuickItem* item = items.back();
            items.pop_back();
            if (const Qt::CursorShape own = item->cursor().shape(); own != Qt::ArrowCursor) {
                shape = own;
                break;
            }
            for (QQuickItem* child : item->childItems()) items.push_back(child);
        }
        // The owner hears of changes only, not of each tick.
        if (shape == cursor_) return;
        cursor_ = shape;
        owner_.onCursorChange(shape);
    }
    void tick() {
        // Comes before the early return, so the pointer shape is followed even when there is
        // nothing to draw.
        checkCursor();
        if (!view_ || hidden_ || !dirty_ || stopped_) return;
        // Cleared before rendering, so a change signalled during the render is kept for the next
        // tick.
        dirty_ = false;
        finishHandOff();  // the last picture is copied out before the next is drawn over it
        // QQuickRenderControl expects this order: polishing settles the layout, sync() carries the
        // items' state into the scene graph, and render() draws that state between beginFrame()
        // and endFrame().
        control_->polishItems();
        control_->beginFrame();
        control_->sync();
        control_->render();
        control_->endFrame();
        publish();
    }
    // The picture is copied out of the render target on a worker; the next render waits for
    // the copy (long done at any page rate) so it never draws over a picture being copied.
    void publish() {
        PixelBuffer buffer = pool_->get();
        if (!buffer) return;
        if (!handOff_) handOff_ = std::make_unique<DispatchQueue>("korvessa.web.handoff", QoS::userInteractive);
        auto done = std::make_shared<std::promise<void>>();
        copied_ = done->get_future();
        const std::uint8_t* pixels = target_.constBits();  // never detaches the render target
        // Image and buffer may pad their rows differently, so each has its own stride and rows are
        // copied one by one. A row holds 4 bytes a pixel: 640 pixels make 2560 bytes.
        const std::size_t from = static_cast<std::size_t>(target_.bytesPerLine());
        const std::size_t row = static_cast<std::size_t>(target_.width()) * 4;
        const int rows = target_.height();
        const double captured = HostClock::nowSeconds();
        // Noted at the time of rendering; dropPicture() raises the counter, and the worker then
        // sees that this picture is no longer wanted.
        const long generation = generation_.load();
        ++frames_;
        handOff_->async([this, buffer, pixels, from, row, rows, captured, generation, done]() mutable {
            auto plane = buffer.plane(0);
            const std::size_t stride = buffer.bytesPerRow(0);
            for (int y = 0; y < rows; ++y)
                std::memcpy(plane.data() + static_cast<std::size_t>(y) * stride, pixels + static_cast<std::size_t>(y) * from, row);
            // Signalled as soon as the pixels are copied, so a waiting render is not held up by
            // the publishing below.
            done->set_value();
            if (generation != generation_.load()) return;  // dropped meanwhile
            SourceFrame frame;
            frame.buffer = std::move(buffer);
            frame.captureTime = captured;
            // The picture goes out two ways: pictures_ has it at once from the worker, while
            // onFrame is called later on this object's thread.
            pictures_->publish(frame);
            // Posted to the page itself: what is still queued goes with it.
            QMetaObject::invokeMethod(this, [this, frame] {
                if (owner_.onFrame) owner_.onFrame(frame);
            }, Qt::QueuedConnection);
        });
    }
    void finishHandOff() {
        // A future that holds no state may not be waited on, hence the test. Clearing it
        // afterwards makes a repeated call return at once.
        if (copied_.valid()) copied_.wait();
        copied_ = {};
    }

    WebPage& owner_;
    Options options_;
    std::string token_;
    std::unique_ptr<QQuickRenderControl> control_;
    std::unique_ptr<QQuickWindow> window_;
    QPointer<QQmlContext> context_;
    // A QPointer turns null when the view is deleted, so the checks of view_ also cover a view
    // that has gone.
    QPointer<QQuickItem> view_;
    QImage target_;
    std::unique_ptr<PixelBufferPool> pool_;
    QTimer timer_;
    bool dirty_ = true;
    bool hidden_ = false;
    bool loading_ = false;
    std::uint64_t loadsEnded_ = 0;
    bool canBack_ = false, canForward_ = false;
    bool muted_ = false;
    bool stopped_ = false;  // the renderer ended; the picture says so until a click reloads
    std::string url_, title_;
    long frames_ = 0;
    Qt::CursorShape cursor_ = Qt::ArrowCursor;
    std::shared_ptr<LatestPicture> pictures_ = std::make_shared<LatestPicture>();
    std::atomic<long> generation_ {0};  // moves on when the picture is dropped
    // Valid from the start of a copy until finishHandOff() has waited for it.
    std::future<void> copied_;
    std::unique_ptr<DispatchQueue> handOff_;
    PageSoundMix sound_;
    std::shared_ptr<int> popupCount_;
    std::shared_ptr<int> openedBy_;  // the opener's count of open popups, while this is one
    std::unique_ptr<WebPage> pending_;
    std::string pendingAddress_;
    PageProtocol::PopupSize pendingSize_;
    PageProtocol::PopupSize asked_;  // what the opener asked for, while this is a popup
    // Handlers still waiting for a result, by ticket; answered() removes each as it is called.
    std::map<int, std::function<void(const std::string&)>> answers_;
    int nextTicket_ = 0;
};

WebPage::WebPage(Options options) : WebPage(std::move(options), false) {}

WebPage::WebPage(Options options, bool popupHost) : impl_(std::make_unique<Impl>(*this, std::move(options), popupHost)) {}

WebPage::~WebPage() {
    // For a popup this frees a place under the opener's limit; the test keeps the count from
    // falling below zero.
    if (impl_->openedBy_ && *impl_->openedBy_ > 0) --*impl_->openedBy_;
}

bool WebPage::isValid() const { return impl_->valid(); }

void WebPage::loadURL(const std::string& address) {
    if (address.empty() || !impl_->view_) return;
    // Assigning the view's `url` property is what starts the load.
    impl_->view_->setProperty("url", QUrl(QString::fromStdString(address)));
}

void WebPage::evaluateJavaScript(const std::string& script) {
    if (script.empty() || !impl_->view_) return;
    QMetaObject::invokeMethod(impl_->view_, "runJavaScript", Q_ARG(QString, QString::fromStdString(script)));
}

void WebPage::evaluateJavaScript(const std::string& script, std::function<void(const std::string&)> answer) {
    if (script.empty() || !impl_->view_ || !answer) return;
    const int ticket = ++impl_->nextTicket_;
    // Stored before the script is sent, because answered() finds the handler by its ticket.
    impl_->answers_[ticket] = std::move(answer);
    // A QML function with untyped parameters is exposed as taking QVariant, so both arguments must
    // be passed as that type for the call to be found.
    QMetaObject::invokeMethod(impl_->view_, "evaluateWithAnswer", Q_ARG(QVariant, QString::fromStdString(script)), Q_ARG(QVariant, ticket));
}

std::pair<int, int> WebPage::askedSize() const { return {impl_->asked_.width, impl_->asked_.height}; }

void WebPage::goBack() {
    if (canGoBack()) QMetaObject::invokeMethod(impl_->view_, "goBack");
}
void WebPage::goForward() {
    if (canGoForward()) QMetaObject::invokeMethod(impl_->view_, "goForward");
}
bool WebPage::rendererStopped() const { return impl_->stopped_; }

void WebPage::reload() {
    // A stopped page goes through reloadStopped(), which also clears the flag and tells the owner.
    if (impl_->reloadStopped()) return;
    if (impl_->view_) QMetaObject::invokeMethod(impl_->view_, "reload");
}
// A reload made while the engine still clears its cache can stall with the server's answer
// already in, and the page then shows as loading for good.
void WebPage::reloadAfterClearing() {
    reload();
    watchReload(3);
}

void WebPage::watchReload(int attemptsLeft) {
    // Ends the chain of retries: a start of 3 allows three further reloads, after which the page
    // is left as it is.
    if (!impl_->view_ || attemptsLeft <= 0) return;
    constexpr int kStalledAfterMs = 4000;
    // The view is the timer's context, so the check is dropped if the view goes first. The count
    // of ended loads is captured as it stands now.
    QTimer::singleShot(kStalledAfterMs, impl_->view_, [this, attemptsLeft, ended = impl_->loadsEnded_] {
        // A different count means that some load ended during the wait, and a page that is not
        // loading has nothing to retry.
        if (impl_->loadsEnded_ != ended || !impl_->loading_) return;
        QMetaObject::invokeMethod(impl_->view_, "stop");
        QMetaObject::invokeMethod(impl_->view_, "reload");
        watchReload(attemptsLeft - 1);
    });
}

// Read from the view: its history changes after the load notice that carried the old answer.
bool WebPage::canGoBack() const { return impl_->view_ && impl_->view_->property("canGoBack").toBool(); }
bool WebPage::canGoForward() const { return impl_->view_ && impl_->view_->property("canGoForward").toBool(); }
bool WebPage::isLoading() const { return impl_->loading_; }
std::string WebPage::currentURL() const { return impl_->url_; }
std::string WebPage::title() const { return impl_->title_; }

void WebPage::resize(int width, int height) {
    width = std::max(width, 2);
    height = std::max(height, 2);
    // Compared after the limits are applied. Returning here spares a new target and pool, and with
    // them a picture reset to transparent.
    if (width == impl_->options_.width && height == impl_->options_.height) return;
    impl_->options_.width = width;
    impl_->options_.height = height;
    if (impl_->view_) impl_->applySize();
}
int WebPage::width() const { return impl_->options_.width; }
int WebPage::height() const { return impl_->options_.height; }

void WebPage::setPaintHidden(bool hidden) {
    if (hidden == impl_->hidden_) return;
    impl_->hidden_ = hidden;
    if (!impl_->view_) return;
    impl_->view_->setProperty("visible", !hidden);
    // What changed while the page was hidden was not drawn, so the first tick after showing it
    // must render.
    impl_->dirty_ = true;
    impl_->applyRate();
}
bool WebPage::paintHidden() const { return impl_->hidden_; }

void WebPage::setFrameRate(int fps) {
    impl_->options_.frameRate = std::clamp(fps, 1, 60);
    if (impl_->view_) impl_->applyRate();
}
int WebPage::frameRate() const { return impl_->options_.frameRate; }

void WebPage::setAudioMuted(bool muted) {
    impl_->muted_ = muted;
    if (impl_->view_) impl_->view_->setProperty("audioMuted", muted);
}

double WebPage::zoomLevel() const {
    if (!impl_->view_) return 0;
    const double factor = impl_->view_->property("zoomFactor").toDouble();
    // A level is a power of 1.2, so a factor of 1.44 reads as level 2 and a factor of 1 as level
    // 0.
    return factor > 0 ? std::log(factor) / std::log(1.2) : 0;
}
void WebPage::setZoomLevel(double level) {
    if (!impl_->view_) return;
    // Level 10 would be a factor of about 6.19 and is held at 5.0, which reads back as a level of
    // about 8.8.
    impl_->view_->setProperty("zoomFactor", std::clamp(std::pow(1.2, level), 0.25, 5.0));
    impl_->dirty_ = true;
}
// Starts from the level in effect, so steps beyond a limit do not pile up and the first step back
// shows.
void WebPage::adjustZoomBy(double amount) { setZoomLevel(zoomLevel() + amount); }

void WebPage::setPageFocused(bool focused) {
    if (!impl_->view_) return;
    // The window is never shown, so the system does not activate it and the events are made here.
    // The window is activated and focused before the view takes the focus inside it.
    QEvent activation(focused ? QEvent::WindowActivate : QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(impl_->window_.get(), &activation);
    QFocusEvent event(focused ? QEvent::FocusIn : QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(impl_->window_.get(), &event);
    if (focused) impl_->view_->forceActiveFocus(Qt::OtherFocusReason);
}

void WebPage::sendEvent(QEvent* event) {
    if (!impl_->view_ || !event) return;
    const auto type = event->type();
    // The press that brings a stopped page back is used up here and does not reach the page as a
    // click.
    if (type == QEvent::MouseButtonPress && impl_->reloadStopped()) return;
    // Focus comes before delivery, so the view already has it when the click or key arrives.
    if (type == QEvent::MouseButtonPress || type == QEvent::KeyPress) setPageFocused(true);
    // Delivered at once; the event still belongs to the caller.
    QCoreApplication::sendEvent(impl_->window_.get(), event);
    impl_->dirty_ = true;
}

std::shared_ptr<LatestPicture> WebPage::pictures() const { return impl_->pictures_; }
std::optional<SourceFrame> WebPage::latest() const { return impl_->pictures_->picture(); }
long WebPage::framesRendered() const { return impl_->frames_; }
void WebPage::dropPicture() {
    // The counter moves before the picture is cleared, so a copy that checks it afterwards does
    // not put an old picture back.
    ++impl_->generation_;
    impl_->pictures_->clear();
}
// Keeps the conditions of a timer tick: a page that is hidden, stopped or unchanged is not drawn.
void WebPage::renderNow() { impl_->tick(); }
const std::string& WebPage::token() const { return impl_->token_; }

} // namespace korvessa

#include "WebPage.moc"
