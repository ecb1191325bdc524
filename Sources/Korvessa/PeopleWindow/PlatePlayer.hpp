#pragma once
// The small nameplate views that only draw: the player, which replays the nameplate's entrance
// on demand (optionally in a loop, pausing between runs), and a design tile, which shows one
// design applied to the current person and reports a click as a pick. Both draw through the
// shared nameplate painter. Main thread only.

#include <functional>
#include <optional>

#include <QWidget>

#include "KorvessaCore/People/PeopleModel.hpp"
#include "Platform/Signal.hpp"

class QTimer;

namespace korvessa {

class PlatePlayer : public QWidget {
    Q_OBJECT
public:
    // `clock`: monotonic seconds (the steady clock unless a test hands in its own).
    explicit PlatePlayer(QWidget* parent = nullptr, std::function<double()> clock = {});
    ~PlatePlayer() override;

    // Owner-set state; the owner marks the view for redrawing.
    Person person;
    bool tall = false;
    NameplateGroup group = NameplateGroup::person;
    bool loops = false;
    // True when the owner starts a run, false when playing stops.
    Signal<bool> onPlayState;
    // When the current run started or will start (seconds of `now()`); none when not playing.
    std::optional<double> playStart;
    double now() const { return clock_(); }

    void startPulse();
    void stopPlaying();
    bool pulsing() const { return timer_ != nullptr; }
    // The pause between looped runs: the person's gap when above 0.04 s (at most 4 s), else 0.9 s.
    static double loopPause(double gapSeconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void finished();
    const std::function<double()> clock_;
    QTimer* timer_ = nullptr;
};

class StyleTile : public QWidget {
    Q_OBJECT
public:
    explicit StyleTile(NameplateTemplate templ, QWidget* parent = nullptr);

    NameplateTemplate templ() const { return templ_; }
    Person person;
    NameplateGroup group = NameplateGroup::person;
    bool picked = false;
    Signal<NameplateTemplate> onPick;
    // How many times the tile drew a nameplate (for the window's repaint coalescing).
    int paints() const { return paints_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    NameplateTemplate templ_;
    int paints_ = 0;
};

} // namespace korvessa
