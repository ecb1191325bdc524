#pragma once
// The strip that shows the current playback subtitle over the main window: frameless, kept out
// of the studio's own captures, dragged by its background. Its place is kept relative to the
// main window's bottom middle, follows the main window when it moves and survives restarts.
// Main thread.

#include "Platform/NotificationCenter.hpp"

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <utility>

class QLabel;
class QTimer;
class QWidget;

namespace korvessa {

class PlaybackSubtitles;

class PlaybackSubtitleWindow : public QObject {
public:
    explicit PlaybackSubtitleWindow(PlaybackSubtitles& subtitles);
    ~PlaybackSubtitleWindow() override;

    // The main window; set when it is built, then `refresh`.
    void setHost(QWidget* host);
    // Shows, updates or hides the strip after the line, the settings or the host changed.
    void refresh();

    QWidget* panel() const { return panel_; }
    QLabel* label() const { return label_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showNow(const QString& text);
    void place();
    void remember();
    void armExpiry();
    void hide();

    PlaybackSubtitles& subtitles_;
    QPointer<QWidget> host_;
    QWidget* panel_ = nullptr;
    QLabel* label_ = nullptr;
    QTimer* timer_ = nullptr;
    NotificationObserver sentence_;
    std::pair<double, double> offset_;
    bool placing_ = false;
    bool attached_ = false;
    QPoint dragFrom_;
    bool dragging_ = false;
};

} // namespace korvessa
