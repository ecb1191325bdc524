#pragma once
// The controls that move the playhead and mark the selection: the frame-step cluster of the top
// bar, and the transport bar under the viewer (play button, playhead time and duration, the
// In/Out mark cluster, Add and Clear, the status message). Both narrow at fixed widths. The
// owner calls `refresh()` when the model changes. Main thread.

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace korvessa {

class CutIconButton;
class CutTextButton;
class CutTimecodeField;
class EdgeMarkButton;
class TransportModel;

class TransportCluster : public QWidget {
public:
    explicit TransportCluster(TransportModel& model, QWidget* parent = nullptr);

    void refresh();
    // Compact leaves out the ten-second steps (a top bar narrower than 780 points).
    void setCompact(bool compact);
    bool isCompact() const { return compact_; }
    QPushButton* playButton() const { return play_; }
    // The buttons shown, left to right, by symbol or title (the play button reads "play").
    std::vector<QString> shownButtons() const;

private:
    TransportModel& model_;
    bool compact_ = false;
    std::vector<QWidget*> buttons_;
    QWidget* back10_;
    QWidget* forward10_;
    QPushButton* play_;
};

class TransportBar : public QWidget {
public:
    explicit TransportBar(TransportModel& model, QWidget* parent = nullptr);

    void refresh();
    // The playhead moved: only the time field.
    void refreshTime();

    // The forms at the current width.
    bool showsLabels() const;
    bool showsStatus() const;
    int rowSpacing() const;
    int fieldWidth() const;

    QPushButton* playButton() const { return play_; }
    QLabel* timeLabel() const { return time_; }
    QLabel* durationLabel() const { return duration_; }
    EdgeMarkButton* inButton() const { return inButton_; }
    EdgeMarkButton* outButton() const { return outButton_; }
    CutTimecodeField* inField() const { return inField_; }
    CutTimecodeField* outField() const { return outField_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* clearButton() const { return clear_; }
    QLabel* statusLabel() const { return status_; }
    // The status is on a line of its own under the controls (the bar taller by it).
    bool statusOnOwnLine() const { return statusOwnLine_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyWidth();
    void placeStatus(bool ownLine);

    TransportModel& model_;
    QHBoxLayout* row_;
    QPushButton* play_;
    QLabel* time_;
    QLabel* duration_;
    QWidget* marks_;
    EdgeMarkButton* inButton_;
    CutTimecodeField* inField_;
    QLabel* arrow_;
    EdgeMarkButton* outButton_;
    CutTimecodeField* outField_;
    QPushButton* add_;
    QPushButton* clear_;
    QLabel* status_;
    QHBoxLayout* statusLine_;
    bool statusOwnLine_ = false;
};

} // namespace korvessa
