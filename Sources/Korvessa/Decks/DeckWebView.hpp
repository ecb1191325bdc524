#pragma once
// The web view that shows the document server's viewer page (PDF, Word, Excel): page media may
// start without a click, and the page-audio script is injected at document start into every
// frame. Each view joins the page playback bridge: when live translation is switched, the script
// runs again in the view and the page is told through window.__korvessaTranslate and
// window.__korvessaApply(). Main thread.

class QWidget;

namespace korvessa {

// The page-audio script: defines window.__korvessaAudio, __korvessaTranslate and (with an audio
// context class) __korvessaApply, once per page.
const char* deckPageAudioScript();
QWidget* makeDeckWebView(QWidget* parent = nullptr);

} // namespace korvessa
