#pragma once
// The web view that shows the document server's viewer page (PDF, Word, Excel): page media may
// start without a click, and the page-audio script is injected at document start into every
// frame. Each view joins the page playback bridge: when live translation is switched, the script
// runs again in the view and the page is told through window.__korvessaTranslate and
// window.__korvessaApply(). Main thread.

#include <functional>

class QString;
class QUrl;
class QWidget;

namespace korvessa {

// The page-audio script: defines window.__korvessaAudio, __korvessaTranslate and (with an audio
// context class) __korvessaApply, once per page.
const char* deckPageAudioScript();
// Null when the browser engine does not open (the log says why). When its renderer ends other
// than normally the view says so over its blank page and a click loads it again;
// `onRenderer(false)` and `onRenderer(true)` tell the owner.
QWidget* makeDeckWebView(QWidget* parent = nullptr, std::function<void(bool running)> onRenderer = {});
// Loads the view again when its renderer ended; true when it did.
bool reloadStoppedDeckWebView(QWidget* view);
// False when `view` is not a view made above.
bool loadDeckWebView(QWidget* view, const QUrl& address);
bool runInDeckWebView(QWidget* view, const QString& code);

} // namespace korvessa
