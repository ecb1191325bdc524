#include "Korvessa/Decks/DeckWebView.hpp"

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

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
    view->page()->setBackgroundColor(Qt::black);
    view->resize(1440, 1080);
    return view;
}

} // namespace korvessa
