#include "Korvessa/Decks/DeckWebView.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"

#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <memory>

namespace korvessa {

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

namespace {
QString webChannelScript() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

QWidget* makeDeckWebView(QWidget* parent) {
    auto* view = new QWebEngineView(parent);
    view->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    QWebEngineScript script;
    script.setName(QStringLiteral("korvessa-page-audio"));
    script.setSourceCode(QString::fromUtf8(deckPageAudioScript()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(true);
    script.setWorldId(QWebEngineScript::MainWorld);
    view->page()->scripts().insert(script);
    // The playback bridge answers the page's "appAudio" messages, replacing any earlier handler.
    auto* channel = view->page()->webChannel() ? view->page()->webChannel() : new QWebChannel(view->page());
    if (QObject* earlier = channel->registeredObjects().value(QStringLiteral("appAudio"))) channel->deregisterObject(earlier);
    channel->registerObject(QStringLiteral("appAudio"), new PageAudioHandler(channel));
    view->page()->setWebChannel(channel, QWebEngineScript::MainWorld);
    QWebEngineScript transport;
    transport.setName(QStringLiteral("korvessa-web-channel"));
    transport.setSourceCode(webChannelScript());
    transport.setInjectionPoint(QWebEngineScript::DocumentCreation);
    transport.setRunsOnSubFrames(true);
    transport.setWorldId(QWebEngineScript::MainWorld);
    view->page()->scripts().insert(transport);
    view->page()->setBackgroundColor(Qt::black);
    view->resize(1440, 1080);
    auto* link = new PlaybackLink(view);
    QPointer<QWebEngineView> guard(view);
    auto told = std::make_shared<bool>(false);
    link->handle = AppPlayback::shared().attachPage([guard, told](bool translating) {
        // The bridge tells a new view the current state at once: a page not loaded yet has
        // nothing to hear it, and each page's own script starts with translation off.
        const bool first = !*told;
        *told = true;
        if (!guard || first) return;
        guard->page()->runJavaScript(QString::fromUtf8(deckPageAudioScript()) +
                                     QStringLiteral("\nwindow.__korvessaTranslate = %1;\n"
                                                    "if (window.__korvessaApply) window.__korvessaApply();")
                                         .arg(translating ? QStringLiteral("true") : QStringLiteral("false")));
    });
    return view;
}

} // namespace korvessa

#include "DeckWebView.moc"
