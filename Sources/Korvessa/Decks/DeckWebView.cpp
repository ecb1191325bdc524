/*
 * Builds the web view for viewer pages and ties three helpers to its lifetime: a handler for the
 * page's audio messages, a cover shown when the renderer ends, and a link to the playback bridge.
 * Messages from the page go through the handler to AppPlayback, and changes of the translation
 * state come back as JavaScript run in the view. The load, run and reload functions each open the
 * engine themselves and return false when it is not available.
 */
#include "Korvessa/Decks/DeckWebView.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaWeb/WebEngine.hpp"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include <QColor>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace korvessa {

// Running it again in the same page stops at the first test, so there is one audio context and one
// observer. Without an audio context class __korvessaApply stays undefined, so callers test for it
// first.
const char* deckPageAudioScript() {
    return R"js((function () {
  if (window.__korvessaAudio) return;
  window.__korvessaAudio = true;
  window.__korvessaTranslate = false;
  var Ctx = window.AudioContext || window.webkitAudioContext;
  if (!Ctx) return;
  var ctx = new Ctx();
  window.__korvessaApply = function () {
    if (window.__korvessaTranslate && ctx.state === "suspended") ctx.resume();
  };
  document.addEventListener("play", function () {
    if (ctx.state === "suspended") ctx.resume();
  }, true);
  try {
    var root = document.documentElement || document.body;
    new MutationObserver(function () {
      if (window.__korvessaTranslate && window.__korvessaApply) window.__korvessaApply();
    }).observe(root, { childList: true, subtree: true });
  } catch (e) {}
})();)js";
}

// Keeps a view on the playback bridge for as long as the view lives.
class PlaybackLink : public QObject {
public:
    using QObject::QObject;
    Connection handle;
};

// The page's "appAudio" handler: the page reaches it through the web channel as
// `channel.objects.appAudio.postMessage(body)`.
class PageAudioHandler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void postMessage(const QJsonObject& body) { AppPlayback::shared().receivePageMessage("appAudio", body); }
};

// Over a view whose renderer ended: what happened, on the page's dark, and a click loads it again.
class RendererStoppedCover : public QWidget {
public:
    explicit RendererStoppedCover(QWidget* view) : QWidget(view), view_(view) {
        // reloadStoppedDeckWebView() finds the cover by this name, so the two strings must stay
        // the same.
        setObjectName("deckRendererStopped");
        setAttribute(Qt::WA_StyledBackground, true);
        setStyleSheet(QStringLiteral("background-color: #2B2B2E;"));
        label_ = new QLabel(this);
        label_->setAlignment(Qt::AlignCenter);
        label_->setWordWrap(true);
        label_->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
        // A child widget does not follow its parent's size by itself; the filter lets the cover
        // hear of the view's resizes.
        view->installEventFilter(this);
        hide();
    }
    void showStopped() {
        label_->setText(QString::fromStdString(L10n::t("web.page.stopped") + "\n" + L10n::t("web.page.clickToReload")));
        // Resizes are ignored while the cover is hidden, so its geometry is brought up to date
        // each time it is shown.
        setGeometry(view_->rect());
        label_->setGeometry(rect().adjusted(24, 24, -24, -24));
        show();
        raise();
    }
    QLabel* label() const { return label_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_ && event->type() == QEvent::Resize && isVisible()) {
            setGeometry(view_->rect());
            label_->setGeometry(rect().adjusted(24, 24, -24, -24));
        }
        // The event is only watched; returning false lets the view handle it as usual.
        return false;
    }
    void mousePressEvent(QMouseEvent*) override { reloadStoppedDeckWebView(view_); }

private:
    QWidget* view_;
    QLabel* label_ = nullptr;
};

// Does nothing for a view whose renderer still runs. Otherwise it hides the cover, so that the
// reloaded page is visible, and returns what the engine's reload reports.
bool reloadStoppedDeckWebView(QWidget* view) {
    auto engine = WebEngine::open();
    if (!view || !engine || !(*engine)->rendererStopped(view)) return false;
    if (QWidget* cover = view->findChild<QWidget*>(QStringLiteral("deckRendererStopped"), Qt::FindDirectChildrenOnly)) cover->hide();
    return (*engine)->reload(view);
}

QWidget* makeDeckWebView(QWidget* parent, std::function<void(bool running)> onRenderer) {
    auto engine = WebEngine::open();
    if (!engine) return nullptr;
    // The playback bridge answers the page's "appAudio" messages.
    QWidget* view = (*engine)->makeView(parent, Qt::black,
                                        {{QStringLiteral("korvessa-page-audio"), QString::fromUtf8(deckPageAudioScript())}},
                                        QStringLiteral("appAudio"), new PageAudioHandler);
    view->resize(1440, 1080);
    // The cover and the playback link are children of the view, so Qt deletes them with it and the
    // caller has only the view to look after.
    auto* cover = new RendererStoppedCover(view);
    (*engine)->watchRenderer(view, [cover, onRenderer = std::move(onRenderer)](bool running) {
        std::fprintf(stderr, "korvessa: deck viewer: the renderer %s\n", running ? "is back" : "ended");
        if (!running) cover->showStopped();
        if (onRenderer) onRenderer(running);
    });
    auto* link = new PlaybackLink(view);
    QPointer<QWidget> guard(view);
    // Shared, because copies of the callback must all see the same flag; a plain captured bool
    // would be separate in each copy.
    auto told = std::make_shared<bool>(false);
    link->handle = AppPlayback::shared().attachPage([guard, told](bool translating) {
        // The bridge tells a new view the current state at once: a page not loaded yet has
        // nothing to hear it, and each page's own script starts with translation off.
        const bool first = !*told;
        *told = true;
        if (!guard || first) return;
        // The order matters: on its first run in a page the script sets translation to false, so
        // the real value has to be assigned after it and applied last. The arg call fills only the
        // second text, not the script.
        runInDeckWebView(guard, QString::fromUtf8(deckPageAudioScript()) +
                                    QStringLiteral("\nwindow.__korvessaTranslate = %1;\n"
                                                   "if (window.__korvessaApply) window.__korvessaApply();")
                                        .arg(translating ? QStringLiteral("true") : QStringLiteral("false")));
    });
    return view;
}

bool loadDeckWebView(QWidget* view, const QUrl& address) {
    auto engine = WebEngine::open();
    return view && engine && (*engine)->load(view, address);
}

bool runInDeckWebView(QWidget* view, const QString& code) {
    auto engine = WebEngine::open();
    return view && engine && (*engine)->runJavaScript(view, code);
}

} // namespace korvessa

#include "DeckWebView.moc"
