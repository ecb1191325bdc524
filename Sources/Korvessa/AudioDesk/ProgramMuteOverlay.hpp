#pragma once
// The badge in the top-right corner of a source's monitor or tab view that shows whether the
// source's bus reaches the virtual microphone; a click toggles the bus's mute, a right-click
// opens the mixer. Its owner sets the bus and mute state, then calls refresh(). Main thread only.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>


class QGraphicsOpacityEffect;
class QToolButton;

namespace korvessa {

class ProgramMuteOverlay : public QWidget {
public:
    explicit ProgramMuteOverlay(QWidget* parent = nullptr);
    ~ProgramMuteOverlay() override;

    // A right-click, and a click on the button with the badge's bus.
    Signal<> onOpenMixer;
    Signal<KorvessaAudioBus> onToggle;

    KorvessaAudioBus bus() const { return bus_; }
    void setBus(KorvessaAudioBus bus) { bus_ = bus; }
    bool isMuted() const { return isMuted_; }
    void setMuted(bool muted) { isMuted_ = muted; }
    bool isCompact() const { return isCompact_; }
    int inset() const { return inset_; }
    void setInset(int inset) { inset_ = inset; }
    // The distance from the host's top when something else holds the top of that corner; the
    // inset when none is set.
    int topInset() const { return topInset_ < 0 ? inset_ : topInset_; }
    void setTopInset(int inset) { topInset_ = inset; }

    // Shows the bus's state: title, symbol, colours, tool tips and opacity; then places itself.
    void refresh();
    // Puts the badge in its host's top-right corner, at least 72 × 26.
    void placeInHost();

    QToolButton* button() const { return button_; }
    double overlayOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void hostLaidOut();
    void watchHost();

    QToolButton* button_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QWidget* host_ = nullptr;
    KorvessaAudioBus bus_ = KorvessaAudioBus::mic;
    bool isMuted_ = false;
    bool isCompact_ = false;
    int inset_ = 10;
    int topInset_ = -1;
    bool placing_ = false;
};

} // namespace korvessa
