#pragma once
// The strip under the video: a header (title, duration, badges, zoom controls) above a
// horizontally scrollable, zoomable track that shows the ruler, keyframes, every cut, the In/Out
// selection, the edge handles, the playhead and a hover line. It reads the model and changes it
// only through the model's operations (the pointer gesture). The owner calls `refresh()` when
// the model changes. Main thread.

#include "KorvessaCut/TimelineGeometry.hpp"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QScrollArea;

namespace korvessa {

class CutIconButton;
class CutSectionLabel;
class TimelineGesture;
class TimelineModel;
class TimelineScrollBridge;
class TimelineTrack;

class TimelineView : public QWidget {
public:
    explicit TimelineView(TimelineModel& model, QWidget* parent = nullptr);
    ~TimelineView() override;

    // Re-reads the model; a new duration (a new file) returns the zoom to 1.
    void refresh();
    // The playhead moved: only the strips it leaves and enters are drawn again.
    void refreshTime();

    double zoom() const { return zoom_; }
    double zoomLimit() const;
    QString zoomLabel() const { return TimelineGeometry::zoomLabel(zoom_); }
    // The zoom steps of the controls, the keys and the wheel; each held within the bounds.
    void zoomIn();
    void zoomOut();
    void zoomToFit();
    // From the wheel with Option (Alt) held: in for d > 0, out for d < 0, nothing within ±0.1.
    void zoomByDelta(double delta);
    // Pans the visible part; a positive delta moves it toward the start. Stops at both ends.
    void pan(double delta);

    TimelineLayout layout() const;
    QScrollArea* scrollArea() const { return scrollArea_; }
    TimelineTrack* track() const { return track_; }
    std::optional<double> hoverX() const;

    // Header pieces, for the window's keyboard and for tests.
    CutIconButton* zoomOutButton() const { return zoomOutButton_; }
    CutIconButton* zoomInButton() const { return zoomInButton_; }
    QWidget* fitButton() const { return fitButton_; }
    QWidget* rangesBadge() const { return rangesBadge_; }
    QWidget* previewBadge() const { return previewBadge_; }
    QWidget* edgePill() const { return edgePill_; }
    CutSectionLabel* sectionLabel() const { return sectionLabel_; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setZoom(double zoom, bool clamp);
    void applyContentWidth();
    void centrePlayheadLater();
    void refreshHeader();

    TimelineModel& model_;
    double zoom_ = 1;
    double lastDuration_ = -1;
    CutSectionLabel* sectionLabel_;
    QWidget* rangesBadge_;
    QWidget* previewBadge_;
    QWidget* edgePill_;
    CutIconButton* zoomOutButton_;
    QLabel* zoomLabel_;
    CutIconButton* zoomInButton_;
    QWidget* fitButton_;
    QScrollArea* scrollArea_;
    QWidget* trackOutline_;
    TimelineTrack* track_;
    std::unique_ptr<TimelineScrollBridge> bridge_;
};

// The track content: the layers in one painting pass, the pointer gesture and the hover line.
class TimelineTrack : public QWidget {
public:
    TimelineTrack(TimelineModel& model, QWidget* parent = nullptr);
    ~TimelineTrack() override;

    void setLayoutWidth(double width);
    TimelineLayout layout() const;
    std::optional<double> hoverX() const { return hoverX_; }
    const TimelineGesture& gesture() const { return *gesture_; }
    void playheadMoved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TimelineModel& model_;
    std::unique_ptr<TimelineGesture> gesture_;
    std::optional<QPointF> pressedAt_;
    std::optional<double> hoverX_;
    std::optional<double> playheadX_;  // where the last paint drew it
};

} // namespace korvessa
