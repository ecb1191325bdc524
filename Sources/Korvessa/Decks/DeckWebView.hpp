#pragma once
// The web view that shows the document server's viewer page (PDF, Word, Excel): page media may
// start without a click, and the page-audio script is injected at document start into every
// frame. Main thread.

class QWidget;

namespace korvessa {

// The page-audio script: defines window.__korvessaAudio, __korvessaTranslate and (with an audio
// context class) __korvessaApply, once per page.
const char* deckPageAudioScript();
QWidget* makeDeckWebView(QWidget* parent = nullptr);

} // namespace korvessa
