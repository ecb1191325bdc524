#pragma once
// A compact strip repeating the live translation controls over a pane: a one-line status and a
// start/stop button; starting asks to confirm the playback language pair in a small popup. It
// also carries the microphone pair, the voice gender and the voice, which its owner may place.
// The bar decides nothing: its owner mirrors the main controls into it (reflect) and takes its
// changes and start/stop requests through its two signals. Main thread.

#include "KorvessaCore/Translation/TranslateSession.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace korvessa {

class TranslationBar : public QWidget {
public:
    explicit TranslationBar(QWidget* parent = nullptr);

    Signal<TranslationBar&, QComboBox*> onChange;  // the bar, the menu changed
    Signal<> onToggle;

    struct State {
        std::string micFrom, micTo, playFrom, playTo, gender;
        std::vector<TranslateSession::Voice> voices;
        std::string voice;  // preferred
        bool live = false;
        std::string status;
    };
    void reflect(const State& state);
    // Every text again, in the language now chosen.
    void applyLanguage();
    // An empty text keeps a single space, so the line keeps its height.
    void setStatus(const std::string& text);

    QComboBox *micFromMenu, *micToMenu, *playFromMenu, *playToMenu, *genderMenu, *voiceMenu;
    QPushButton* startButton;
    QLabel* statusLabel;
    QFrame* popover;
    bool live() const { return live_; }

    // The button: stops while live, else opens the confirmation (only inside a shown window).
    void toggle();
    void confirmStart();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStatus();
    void changed(QComboBox* menu);
    void refillVoices(const std::string& preferring);
    static void select(QComboBox* menu, const std::string& code);

    std::vector<TranslateSession::Voice> voices_;
    bool reflecting_ = false;
    bool live_ = false;
    QString status_ = QStringLiteral(" ");
    QLabel* playbackLabel_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
};

} // namespace korvessa
