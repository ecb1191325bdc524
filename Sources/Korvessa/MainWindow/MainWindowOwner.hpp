#pragma once
// The main window's questions to the studio that owns it, in a header of their own so that the
// owner's header needs none of the window's.

class QMenuBar;
class QWidget;

namespace korvessa {

// What the window asks of the studio that owns it.
class MainWindowOwner {
public:
    virtual ~MainWindowOwner() = default;
    virtual void openMixer() = 0;
    virtual void openSoundboard() = 0;
    virtual void openJingles() = 0;
    virtual void openSettings() = 0;
    // The live chat window (made at start).
    virtual void openComments() = 0;
    // The call translation panel, next to `anchor`.
    virtual void openCallTranslation(QWidget* anchor) = 0;
    virtual void refreshAudioMixerUI() = 0;
    virtual void stopRecording() = 0;
    // The window's close box: the studio quits.
    virtual void windowWillClose() = 0;
    // A source tab was shown: the slots' capture needs follow the shown pane.
    virtual void sourcePaneChanged() = 0;
    virtual QMenuBar* menuBar() const = 0;
};

} // namespace korvessa
