#pragma once
// A peak meter: a bar over three colour zones on a scale linear in decibels from -60 dBFS
// (empty) to 0 dBFS (full), with instant rises, a gentle fall and a red veil while muted. The
// owner sets the level at the meter rate; the view repaints only when the drawn length moves.

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <array>

namespace korvessa {

class PeakMeterView : public QWidget {
public:
    PeakMeterView(bool vertical, QSizeF inset, QWidget* parent = nullptr);

    float level() const { return level_; }
    void setLevel(float level);
    bool muted() const { return muted_; }
    void setMuted(bool muted);

    bool vertical() const { return vertical_; }
    QSizeF inset() const { return inset_; }
    float displayLinear() const { return displayLinear_; }
    double reach() const { return reach_; }
    // Redraws the bar from displayLinear when the view can be seen.
    void place();

    // Where the full-colour bar is drawn and where zone k lies, in the view's coordinates.
    QRectF barRect() const { return fill_; }
    QRectF zoneRect(int k) const { return zones_.at(static_cast<std::size_t>(k)); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRectF track() const;
    void layoutZones();

    const bool vertical_;
    const QSizeF inset_;
    float level_ = 0;
    bool muted_ = false;
    float displayLinear_ = 0;
    double reach_ = -1;
    QRectF fill_;
    std::array<QRectF, 3> zones_ {};
};

// The horizontal meter of the mixer rows and guest tiles.
class LevelMeter : public PeakMeterView {
public:
    explicit LevelMeter(QWidget* parent = nullptr) : PeakMeterView(false, QSizeF(0.5, 1), parent) {}
    QSize sizeHint() const override { return {140, 12}; }
};

// The upright meter of the main window; its bar grows from the bottom.
class VerticalLevelMeter : public PeakMeterView {
public:
    explicit VerticalLevelMeter(QWidget* parent = nullptr) : PeakMeterView(true, QSizeF(0.5, 0.5), parent) {}
};

} // namespace korvessa
